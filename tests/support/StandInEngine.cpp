/*
 * Runs an HTTP server on a free loopback port that imitates an engine for tests. Each request is
 * recorded first, then answered from a snapshot of the settings: the Reply chosen for its target
 * can make the answer normal, slow, cut, closed, hung, an error or a malformed envelope. Uploaded
 * task lists are parsed, kept and turned by makeResults into result reports shaped by the Results
 * setting, which deliver either queues for the master thread or hands to the test's result
 * handler. connectToMaster starts that thread, which sends heartbeats and queued reports through
 * an EngineHTTPClient. One mutex guards settings, requests, outbox and counters, and no lock is
 * held across a network call.
 */
#include "tests/support/StandInEngine.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <type_traits>
#include <sstream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Clock.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include "catalogue/EngineHTTPClient.h"
#include "model/DataType.h"
#include "model/Device.h"
#include "model/EngineSystemInfo.h"
#include "model/EntityType.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Response.h"
#include "model/SerializedForm.h"
#include "model/Task.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/ValueByteArray.h"
#include "model/ValueIntArray.h"
#include "tests/support/BareCountReply.h"

namespace vexa_test {

namespace {

// A hanging handler gives up after this long even if never released, so a
// forgotten release cannot stall a test run.
constexpr long kHangLimitMs = 60000;

using vexa_server::DataType;
using vexa_server::Value;

// Calls f on every element of a numeric value, as a double; f returns the new
// element. Strings and values without data are left alone.
template <class F>
void forEachElement(Value& value, F f) {
    void* data = value.getData();
    if (!data) return;
    const int type = value.getDataType();
    // Every type up to DATA_TYPE_DOUBLE is taken as a scalar of one element; others use getLength,
    // so the float array {1, 2, 3, 4} visits four elements.
    const int n = type <= vexa_server::DATA_TYPE_DOUBLE ? 1 : value.getLength();
    auto apply = [&](auto* elements) {
        for (int i = 0; i < n; ++i) {
            using T = std::remove_pointer_t<decltype(elements)>;
            // f sees each element as a double and its result is cast back to the element's own
            // type, so for int elements a result of 2.5 is stored as 2.
            elements[i] = static_cast<T>(f(static_cast<double>(elements[i])));
        }
    };
    // Scalar and array of one kind share a case because only the element count differs; any other
    // type falls to default and is left untouched.
    switch (type) {
    case vexa_server::DATA_TYPE_BYTE:
    case vexa_server::DATA_TYPE_BYTE_ARRAY:
        apply(static_cast<char*>(data));
        break;
    case vexa_server::DATA_TYPE_INT:
    case vexa_server::DATA_TYPE_INT_ARRAY:
        apply(static_cast<int*>(data));
        break;
    case vexa_server::DATA_TYPE_LONG:
    case vexa_server::DATA_TYPE_LONG_ARRAY:
        apply(static_cast<std::int64_t*>(data));
        break;
    case vexa_server::DATA_TYPE_FLOAT:
    case vexa_server::DATA_TYPE_FLOAT_ARRAY:
        apply(static_cast<float*>(data));
        break;
    case vexa_server::DATA_TYPE_DOUBLE:
    case vexa_server::DATA_TYPE_DOUBLE_ARRAY:
        apply(static_cast<double*>(data));
        break;
    default:
        break;
    }
}

// The parameter with its array value turned into a byte array of as many
// elements, each cut from the old one's: the same parameter of another type.
// Any other parameter is returned as it is.
std::shared_ptr<vexa_server::Parameter> retypedAsBytes(const std::shared_ptr<vexa_server::Parameter>& parameter) {
    const std::shared_ptr<Value> value = parameter->getValue();
    const int type = value ? value->getDataType() : 0;
    // Only types from the byte array to the double array are converted; a parameter without a
    // value or without a buffer comes back as the same pointer, unchanged.
    if (!value || !value->getData() || type < vexa_server::DATA_TYPE_BYTE_ARRAY ||
        type > vexa_server::DATA_TYPE_DOUBLE_ARRAY) {
        return parameter;
    }
    std::vector<char> bytes;
    // The callback returns v so the old value keeps its elements; each is only copied out as a
    // char, 2.0 becoming 2.
    forEachElement(*value, [&](double v) {
        bytes.push_back(static_cast<char>(v));
        return v;
    });
    // A new Parameter with the old name, order, kind and description but DATA_TYPE_BYTE_ARRAY, so
    // the parameter passed in is not changed.
    auto retyped = std::make_shared<vexa_server::Parameter>(
        parameter->getName(), parameter->getOrder(), vexa_server::DATA_TYPE_BYTE_ARRAY,
        parameter->getParameterType(), parameter->getDescription());
    retyped->setValue(
        std::make_shared<vexa_server::ValueByteArray>(bytes.data(), value->getLength(), value->getName()));
    return retyped;
}

}  // namespace

// Header names compare without case, as HTTP defines them; the first match wins and a missing
// header gives an empty string, which hasHeader tells apart from an empty value.
std::string StandInEngine::Request::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (Poco::icompare(h.first, name) == 0) return h.second;
    }
    return std::string();
}

bool StandInEngine::Request::hasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (Poco::icompare(h.first, name) == 0) return true;
    }
    return false;
}

namespace {

// Larger declared bodies are read without reserving, so a false length costs nothing.
constexpr Poco::Int64 kMaxReservedBody = Poco::Int64(1) << 30;

}  // namespace

// Made fresh for each request; handleRequest records the request before anything else, so requests
// answered with a 404, a hang or a close are counted too.
class StandInEngine::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(StandInEngine& engine) : _engine(engine) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        Request recorded;
        recorded.method = request.getMethod();
        recorded.target = request.getURI();
        recorded.version = request.getVersion();
        for (const auto& h : request) recorded.headers.emplace_back(h.first, h.second);
        // Sized once up front: growing a large body step by step costs a
        // fresh mapping, and its page faults, at every doubling.
        if (request.hasContentLength() && request.getContentLength64() > 0 &&
            request.getContentLength64() <= kMaxReservedBody) {
            recorded.body.reserve(static_cast<std::size_t>(request.getContentLength64()));
        }
        // The whole body is read before any reply, so even a request that gets no answer is
        // recorded complete.
        Poco::StreamCopier::copyToString(request.stream(), recorded.body);
        // Copies, because recorded is moved into the engine's list two lines on.
        const std::string target = recorded.target;
        const std::string requestBody = recorded.body;
        _engine.record(std::move(recorded));

        // One snapshot under the mutex: a test changing settings during this request cannot mix
        // old and new values within one reply.
        const Settings settings = _engine.settings();
        using vexa_server::Response;
        std::shared_ptr<Response> envelope;
        Reply reply;
        std::shared_ptr<vexa_server::TaskList> taken;
        // Only an upload to be answered normally or slowly is parsed; a parse failure becomes an
        // error envelope rather than an HTTP error, and taken stays empty so no results follow.
        if (target == "/binary/upload_task_list") {
            reply = settings.upload;
            envelope = std::make_shared<Response>();
            if (reply == Reply::Ok || reply == Reply::Trickle) {
                try {
                    std::istringstream in(requestBody);
                    taken = vexa_server::TaskList::deserializeBinary(in, _engine._networkByteOrder);
                } catch (const Poco::Exception& e) {
                    envelope->setStatus(true);
                    envelope->setError("Failed to read task list. " + e.displayText());
                }
            }
        } else if (target == "/binary/device") {
            reply = settings.device;
            // The device reports this engine's own port, with name and major version from the
            // settings and fixed sizes otherwise.
            auto device = std::make_shared<vexa_server::Device>(0);
            device->setIpAddress("127.0.0.1");
            device->setPort(_engine.port());
            device->setName(settings.deviceName);
            device->setMajor(settings.deviceMajor);
            device->setTotalGlobalMem(std::int64_t(8) << 30);
            device->setMultiProcessorCount(16);
            device->setWarpSize(32);
            device->setMaxThreadsPerBlock(1024);
            envelope = std::make_shared<Response>(vexa_server::ENTITY_DEVICE, device);
        } else if (target == "/binary/clear_module") {
            reply = settings.clear;
            envelope = std::make_shared<Response>();
        } else if (target == "/binary/system_info") {
            reply = settings.systemInfo;
            auto info = std::make_shared<vexa_server::EngineSystemInfo>(_engine.port(), "stand-in 1.0");
            info->setSystemStatus(true);
            info->setSystemMessage("ready");
            envelope = std::make_shared<Response>(vexa_server::ENTITY_ENGINE_SYSTEM_INFO, info);
        } else {
            // Unknown targets get an empty 404 and skip the Reply switch, though they were
            // recorded above.
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.setContentLength(0);
            response.send();
            return;
        }

        switch (reply) {
        case Reply::Hang:
            // Waits until releaseHung or stop sets _released, or kHangLimitMs at most, then ends
            // the connection without sending anything.
            _engine._released.tryWait(kHangLimitMs);
            response.setKeepAlive(false);
            return;
        case Reply::Close:
            // Returning without a reply on a connection that may not be kept
            // makes the server close it.
            response.setKeepAlive(false);
            return;
        case Reply::NoEntity:
            // The reply stays a valid envelope but carries no entity.
            envelope = std::make_shared<Response>();
            break;
        case Reply::OtherEntity:
            // Puts in an entity of the wrong kind for the target: a device target gets system
            // info, every other target a device.
            if (envelope->getEntityType() == vexa_server::ENTITY_DEVICE) {
                envelope = std::make_shared<Response>(vexa_server::ENTITY_ENGINE_SYSTEM_INFO,
                                                      std::make_shared<vexa_server::EngineSystemInfo>(1, "other"));
            } else {
                envelope = std::make_shared<Response>(vexa_server::ENTITY_DEVICE,
                                                      std::make_shared<vexa_server::Device>(1));
            }
            break;
        case Reply::Error:
            envelope = std::make_shared<Response>();
            envelope->setStatus(true);
            envelope->setError(settings.errorText);
            break;
        case Reply::BareCounts:
            // Skips the envelope entirely: the raw bytes of BareCountReply go out with the
            // configured framing and no pause.
            send(response,
                 BareCountReply::bytes(settings.bareArrays, settings.bareBytesEach, _engine._networkByteOrder), -1,
                 settings.framing);
            return;
        case Reply::Ok:
        case Reply::Trickle:
        case Reply::Cut:
            break;
        }
        const std::string body = vexa_server::SerializedForm::of(*envelope, _engine._networkByteOrder);
        // Declares the full length but writes only half and closes, so the client sees a truncated
        // body; a 40-byte body sends 20.
        if (reply == Reply::Cut) {
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.setKeepAlive(false);
            response.send().write(body.data(), static_cast<std::streamsize>(body.size() / 2));
            return;
        }
        // Results are built only after the reply has gone out, so the client has its answer before
        // any report is queued or handed over.
        send(response, body, reply == Reply::Trickle ? settings.tricklePauseMs : -1, settings.framing);
        if (!taken) return;
        // The parsed list is kept even under Results::Nothing, so taskLists() shows every accepted
        // upload.
        _engine.keep(taken);
        if (settings.results == Results::Nothing) return;
        // makeResults runs on this request's thread; deliver then queues the report for the master
        // thread or calls the result handler here.
        _engine.deliver(_engine.makeResults(*taken, settings.results), settings);
    }

private:
    void send(Poco::Net::HTTPServerResponse& response, const std::string& body, long pauseMs,
                     Framing framing) {
        response.setContentType("application/octet-stream");
        // A non-negative pause means trickle: the length is set up front, headers are flushed,
        // then each byte waits pauseMs and is flushed alone, so 100 bytes at 50 ms take about five
        // seconds.
        if (pauseMs >= 0) {
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            std::ostream& out = response.send();
            out.flush();
            for (char c : body) {
                // Ends early when the engine stops or the peer has gone.
                if (_engine._stopping.tryWait(pauseMs) || !out) return;
                out.put(c);
                out.flush();
            }
            return;
        }
        // Otherwise the framing decides how the end of the body is marked: by its length, by
        // chunks, or by closing the connection.
        switch (framing) {
        case Framing::ContentLength:
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            break;
        case Framing::Chunked:
            response.setChunkedTransferEncoding(true);
            break;
        case Framing::CloseDelimited:
            response.setKeepAlive(false);
            break;
        }
        std::ostream& out = response.send();
        // Two writes, so that a chunked reply has more than one chunk.
        const std::size_t half = body.size() / 2;
        out.write(body.data(), static_cast<std::streamsize>(half));
        out.flush();
        out.write(body.data() + half, static_cast<std::streamsize>(body.size() - half));
    }

    StandInEngine& _engine;
};

class StandInEngine::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(StandInEngine& engine) : _engine(engine) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // Every handler is bound to this engine, so all of them share its settings, recorded
        // requests and kept task lists.
        return new Handler(_engine);
    }

private:
    StandInEngine& _engine;
};

StandInEngine::StandInEngine(bool networkByteOrder)
    : _networkByteOrder(networkByteOrder),
      _port(0),
      _released(false),
      _stopping(false),
      _pool(2, 8),
      _stopped(false) {
    // A reply written to a client that has gone must fail the write, not
    // end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // Port 0 lets the system pick a free port, which is read back before the server starts so
    // port() is valid at once.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    _port = socket.address().port();
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    // Up to eight requests run at once, matching the eight threads the pool may grow to; 64 more
    // connections may wait in the queue.
    params->setMaxThreads(8);
    params->setMaxQueued(64);
    _server.reset(new Poco::Net::HTTPServer(new Factory(*this), _pool, socket, params));
    _server->start();
}

StandInEngine::~StandInEngine() {
    // stop first, so no handler is hung or trickling, then the pool's threads are joined.
    stop();
    _pool.joinAll();
}

void StandInEngine::stop() {
    // stopHeartbeat runs on every call, even a repeated one; the rest runs only once.
    stopHeartbeat();
    if (_stopped) return;
    _stopped = true;
    // Setting both events first lets hung and trickling handlers return, so stopAll(true) is not
    // held up by them.
    _released.set();
    _stopping.set();
    _server->stopAll(true);
    // Only destroying the server closes its listening socket.
    _server.reset();
}

void StandInEngine::setUploadReply(Reply reply) {
    // Each setter changes only the shared settings under the mutex; a request already in progress
    // keeps the snapshot it took.
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.upload = reply;
}

void StandInEngine::setDeviceReply(Reply reply) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.device = reply;
}

void StandInEngine::setClearReply(Reply reply) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.clear = reply;
}

void StandInEngine::setSystemInfoReply(Reply reply) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.systemInfo = reply;
}

void StandInEngine::setFraming(Framing framing) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.framing = framing;
}

void StandInEngine::setDeviceMajor(int major) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.deviceMajor = major;
}

void StandInEngine::setDeviceName(const std::string& name) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.deviceName = name;
}

void StandInEngine::setErrorText(const std::string& text) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.errorText = text;
}

void StandInEngine::setTricklePause(long milliseconds) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.tricklePauseMs = milliseconds;
}

void StandInEngine::setBareCounts(int arrays, int bytesEach) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.bareArrays = arrays;
    _settings.bareBytesEach = bytesEach;
}

void StandInEngine::setResults(Results results) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.results = results;
}

void StandInEngine::setLargerOutputs(int bytes) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.largerOutputBytes = bytes;
}

void StandInEngine::setRepeats(int times) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.repeats = times;
}

void StandInEngine::setExtraDescription(int bytes) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.extraDescriptionBytes = bytes;
}

void StandInEngine::setResultHandler(ResultHandler handler) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _settings.resultHandler = std::move(handler);
}

std::shared_ptr<vexa_server::TaskGroupResultList> StandInEngine::makeResults(vexa_server::TaskList& list,
                                                                             Results results) const {
    using namespace vexa_server;
    // WrongIds reports under the next group id, 7 becoming 8, so the report matches no list that
    // was sent.
    const std::int64_t groupId = list.getGroupId() + (results == Results::WrongIds ? 1 : 0);
    auto report = std::make_shared<TaskGroupResultList>(groupId, list.getJobName(), list.getJobUuid());
    // A fresh snapshot for largerOutputBytes, repeats and extraDescriptionBytes, read once for the
    // whole report.
    const Settings now = settings();
    std::vector<std::shared_ptr<TaskResult>> taskResults;
    std::vector<std::shared_ptr<TaskStatus>> taskStatuses;
    auto& tasks = list.getTaskList();
    // TooFew leaves out the last task; an empty list reports none, so size() - 1 is never taken on
    // zero.
    const std::size_t reported = results == Results::TooFew && !tasks.empty() ? tasks.size() - 1 : tasks.size();
    for (std::size_t t = 0; t < reported; ++t) {
        Task& task = *tasks[t];
        std::vector<std::shared_ptr<Parameter>> parameters;
        if (task.getKernel()) {
            // Sum of the task's scalar input values, which every plain output element is set to;
            // in the sample list task 2 has factor 3, so its outputs become 3.
            double scalarSum = 0;
            for (const auto& p : task.getKernel()->getParameterList()) {
                const bool scalar = p->getDataType() >= DATA_TYPE_BYTE && p->getDataType() <= DATA_TYPE_DOUBLE;
                if (p->getParameterType() == PARAMETER_TYPE_INPUT && scalar && p->getValue()) {
                    forEachElement(*p->getValue(), [&](double v) {
                        scalarSum += v;
                        return v;
                    });
                }
            }
            for (const auto& p : task.getKernel()->getParameterList()) {
                auto copy = p->getCopy();
                // Input-output values are doubled in place, the sample {1, 2, 3, 4} coming back as
                // {2, 4, 6, 8}; ByteArrays then reports them as a byte array of the same length.
                if (copy->getValue() && p->getParameterType() == PARAMETER_TYPE_INPUT_OUTPUT) {
                    forEachElement(*copy->getValue(), [](double v) { return v * 2; });
                    if (results == Results::ByteArrays) copy = retypedAsBytes(copy);
                } else if (copy->getValue() && p->getParameterType() == PARAMETER_TYPE_OUTPUT) {
                    // Outputs: Larger and OtherType swap in a value of another size or type,
                    // Counts drops the buffer, and otherwise each element becomes the scalar sum;
                    // an output of length 0 always takes the last branch.
                    const int length = copy->getValue()->getLength();
                    if ((results == Results::Larger || results == Results::OtherType) && length > 0) {
                        // Not what the job sent for it: another length, or another type.
                        std::shared_ptr<Value> other;
                        if (results == Results::Larger) {
                            other = std::make_shared<ValueByteArray>(now.largerOutputBytes, p->getName());
                        } else {
                            other = std::make_shared<ValueIntArray>(length, p->getName());
                        }
                        copy = std::make_shared<Parameter>(p->getName(), p->getOrder(), other->getDataType(),
                                                           p->getParameterType(), p->getDescription());
                        copy->setValue(other);
                    } else if (results == Results::Counts && length > 0) {
                        // A value without its buffer is written as its length alone.
                        copy->getValue()->freeHostMemory();
                    } else {
                        forEachElement(*copy->getValue(), [&](double) { return scalarSum; });
                    }
                }
                parameters.push_back(copy);
                // The same object each time: the engine's memory stays small.
                if (results == Results::Repeated && p->getParameterType() == PARAMETER_TYPE_OUTPUT) {
                    // Repeated adds repeats - 1 more references to each output, so repeats = 3
                    // gives three entries and 1 or less gives only the one.
                    for (int r = 1; r < now.repeats; ++r) parameters.push_back(copy);
                }
            }
            // Described appends one byte-array output named extra, ordered after all the others,
            // with no value given to it and a description of extraDescriptionBytes letters 'd'.
            if (results == Results::Described) {
                const int order = static_cast<int>(parameters.size());
                parameters.push_back(std::make_shared<Parameter>(
                    "extra", order, DATA_TYPE_BYTE_ARRAY, PARAMETER_TYPE_OUTPUT,
                    std::string(static_cast<std::size_t>(now.extraDescriptionBytes), 'd')));
            }
        }
        // Renamed changes only the name, so the master sees a name it did not send alongside the
        // real uuid.
        const std::string name = (results == Results::Renamed ? "bogus-" : "") + task.getName();
        auto result = std::make_shared<TaskResult>(name, task.getUuid(), parameters);
        auto status = std::make_shared<TaskStatus>(name, task.getUuid());
        // The status gives this engine's loopback address and port, starts now and claims a
        // nominal execution time of 0.001.
        status->setStartTimestamp(Poco::Timestamp());
        status->setExecution(0.001);
        status->setIpAddress("127.0.0.1");
        status->setPort(_port);
        if (results == Results::Failures) {
            result->setFailed("Failed to run task", "stand-in failure");
            status->setFailed("Failed to run task", "stand-in failure");
        } else {
            result->setExecutionStatus(2);
            status->setExecutionStatus(2);
        }
        // RepeatedEntries adds the same result and status repeats more times, RepeatedStatuses
        // only the status; with repeats = 2 one task gives three statuses.
        const int repeats = results == Results::RepeatedEntries || results == Results::RepeatedStatuses ? now.repeats : 0;
        for (int r = 0; r <= repeats; ++r) {
            if (r == 0 || results == Results::RepeatedEntries) taskResults.push_back(result);
            taskStatuses.push_back(status);
        }
    }
    // Reversed lists tasks last to first, in the results and in the statuses alike.
    if (results == Results::Reversed) {
        std::reverse(taskResults.begin(), taskResults.end());
        std::reverse(taskStatuses.begin(), taskStatuses.end());
    }
    for (const auto& result : taskResults) report->addTaskResult(result);
    for (const auto& status : taskStatuses) report->addTaskStatus(status);
    return report;
}

std::vector<std::shared_ptr<vexa_server::TaskList>> StandInEngine::taskLists() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    // A copy of the vector, so the caller can walk it while handlers add more.
    return _taskLists;
}

void StandInEngine::keep(const std::shared_ptr<vexa_server::TaskList>& list) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _taskLists.push_back(list);
}

void StandInEngine::releaseHung() { _released.set(); }

void StandInEngine::connectToMaster(const std::string& host, int port, long heartbeatMs, int timeoutSeconds) {
    // Any earlier master thread is stopped first, so only one loop ever runs.
    stopHeartbeat();
    auto client = std::make_shared<vexa_server::EngineHTTPClient>(host, port, timeoutSeconds, _networkByteOrder);
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _master = client;
        _masterStopping = false;
    }
    // The first heartbeat goes out on the caller's thread, so a failure throws here and the loop
    // thread is not started.
    sendHeartbeat();
    _heartbeat = std::thread([this, heartbeatMs] { masterLoop(heartbeatMs); });
}

void StandInEngine::sendHeartbeat() {
    std::shared_ptr<vexa_server::EngineHTTPClient> client;
    auto info = std::make_shared<vexa_server::EngineSystemInfo>(_port, "stand-in 1.0");
    info->setSystemStatus(true);
    info->setSystemMessage("ready");
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        client = _master;
    }
    // No master is set before connectToMaster, so this throws instead of calling through a null
    // client.
    if (!client) throw Poco::IllegalStateException("The stand-in engine is not connected to a master");
    // The master asks a new engine for its device while this call waits, so
    // no lock of ours is held here.
    client->uploadSystemInfo(info);
    Poco::Mutex::ScopedLock lock(_mutex);
    // Counted only when uploadSystemInfo returned without throwing.
    ++_heartbeatsSent;
}

void StandInEngine::masterLoop(long heartbeatMs) {
    Poco::Clock nextBeat;
    // nextBeat is in microseconds: heartbeatMs after the beat connectToMaster has just sent.
    nextBeat += heartbeatMs * 1000;
    for (;;) {
        std::shared_ptr<vexa_server::TaskGroupResultList> report;
        std::shared_ptr<vexa_server::EngineHTTPClient> client;
        {
            Poco::Mutex::ScopedLock lock(_mutex);
            // Sleeps on _masterWork until a report is queued, stop is asked or the beat is due;
            // the wait releases _mutex so deliver can queue meanwhile, and 250 ms left waits at
            // most 250 ms.
            while (!_masterStopping && _outbox.empty()) {
                const long left = static_cast<long>((nextBeat - Poco::Clock()) / 1000);
                if (left <= 0) break;
                _masterWork.tryWait(_mutex, left);
            }
            // On stop, queued reports are still sent; the loop returns only once the outbox is
            // empty.
            if (_masterStopping && _outbox.empty()) return;
            if (!_outbox.empty()) {
                report = _outbox.front();
                _outbox.pop_front();
            }
            client = _master;
        }
        try {
            // A queued report goes before a due heartbeat; nextBeat is unchanged, so the beat
            // follows on the next pass.
            if (report) {
                client->uploadTaskGroupResultList(report);
                Poco::Mutex::ScopedLock lock(_mutex);
                ++_resultListsSent;
            } else {
                // The next beat is timed from the start of this one, before the send.
                nextBeat = Poco::Clock();
                nextBeat += heartbeatMs * 1000;
                sendHeartbeat();
            }
        } catch (const Poco::Exception& e) {
            Poco::Mutex::ScopedLock lock(_mutex);
            _lastMasterError = e.displayText();
        }
    }
}

// Sets the flag and wakes the loop, then joins it; with no thread running it only leaves
// _masterStopping set, which connectToMaster clears again.
void StandInEngine::stopHeartbeat() {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _masterStopping = true;
    }
    _masterWork.broadcast();
    if (_heartbeat.joinable()) _heartbeat.join();
}

// With a master connected the report joins the outbox for the master thread; otherwise the handler
// from the request's snapshot runs on this thread, and with no handler the report is dropped.
void StandInEngine::deliver(const std::shared_ptr<vexa_server::TaskGroupResultList>& report,
                            const Settings& settings) {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (_master) {
            _outbox.push_back(report);
            _masterWork.broadcast();
            return;
        }
    }
    if (settings.resultHandler) settings.resultHandler(report);
}

int StandInEngine::heartbeatsSent() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _heartbeatsSent;
}

int StandInEngine::resultListsSent() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _resultListsSent;
}

std::string StandInEngine::lastMasterError() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _lastMasterError;
}

StandInEngine::Settings StandInEngine::settings() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _settings;
}

void StandInEngine::record(Request request) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _requests.push_back(std::move(request));
    // Wakes waitForRequests so it checks the count again.
    _recorded.broadcast();
}

std::vector<StandInEngine::Request> StandInEngine::requests() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _requests;
}

std::size_t StandInEngine::count(const std::string& target) const {
    Poco::Mutex::ScopedLock lock(_mutex);
    std::size_t n = 0;
    // Exact matches against the full request URI, so a target with a query string counts apart.
    for (const auto& r : _requests) n += r.target == target ? 1 : 0;
    return n;
}

// Every wait is the time left since the call began, so unrelated wakeups do not stretch the
// deadline: 1000 ms with 300 gone waits at most 700 more. On timeout it still reports whether the
// count was reached.
bool StandInEngine::waitForRequests(std::size_t count, long milliseconds) const {
    Poco::Timestamp start;
    Poco::Mutex::ScopedLock lock(_mutex);
    while (_requests.size() < count) {
        const long left = milliseconds - static_cast<long>(start.elapsed() / 1000);
        if (left <= 0 || !_recorded.tryWait(_mutex, left)) return _requests.size() >= count;
    }
    return true;
}

}  // namespace vexa_test
