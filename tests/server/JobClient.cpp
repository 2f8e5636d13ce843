/*
 * A test client that sends jobs and job queries to the client port's binary API over one
 * kept-alive HTTP session. The public calls build the target and body. exchangeOnce sends the
 * request and decodes the reply envelope straight from the connection. exchange retries once on a
 * fresh connection when a reused one fails before any reply arrives. scaleJob builds jobs of
 * "scale" kernels to send through these calls.
 */
#include "tests/server/JobClient.h"

#include <limits>
#include <numeric>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/SerializedForm.h"
#include "model/Task.h"
#include "model/ValueIntArray.h"

// The session always targets loopback; the time-out applies to each connect, send and receive.
JobClient::JobClient(Poco::UInt16 clientPort, bool networkByteOrder, long timeoutSeconds)
    : _networkByteOrder(networkByteOrder), _session("127.0.0.1", clientPort) {
    _session.setKeepAlive(true);
    _session.setTimeout(Poco::Timespan(timeoutSeconds, 0));
}

// Uses the same byte order that exchangeOnce decodes replies in.
std::string JobClient::bytesOf(vexa_server::Job& job) const {
    return vexa_server::SerializedForm::of(job, _networkByteOrder);
}

std::shared_ptr<vexa_server::Response> JobClient::runJob(vexa_server::Job& job) {
    return post("/binary/run_job", bytesOf(job));
}

std::shared_ptr<vexa_server::Response> JobClient::runJobAsync(vexa_server::Job& job) {
    return post("/binary/run_job_async", bytesOf(job));
}

std::shared_ptr<vexa_server::Response> JobClient::jobStatus(const std::string& uuid) {
    std::string query;
    // Escapes '&', '=', '+', '?' and '#' along with what URI::encode always escapes, so a uuid
    // cannot end the query value or start another parameter.
    Poco::URI::encode(uuid, "&=+?#", query);
    return exchange(Poco::Net::HTTPRequest::HTTP_GET, "/binary/job_status?uuid=" + query, std::string());
}

std::shared_ptr<vexa_server::Response> JobClient::jobResult(const std::string& uuid) {
    std::string query;
    Poco::URI::encode(uuid, "&=+?#", query);
    return exchange(Poco::Net::HTTPRequest::HTTP_GET, "/binary/job_result?uuid=" + query, std::string());
}

std::shared_ptr<vexa_server::Response> JobClient::post(const std::string& path, const std::string& body) {
    return exchange(Poco::Net::HTTPRequest::HTTP_POST, path, body);
}

std::shared_ptr<vexa_server::Response> JobClient::exchange(const std::string& method, const std::string& target,
                                                           const std::string& body) {
    // The server closes a kept-alive connection that stays idle (sooner when
    // its port is crowded): a request sent on it then fails before any reply
    // byte, never having reached a handler, and goes once more on a new one.
    const bool reused = _session.connected();
    // Set true only once a reply head has been received.
    bool answered = false;
    try {
        return exchangeOnce(method, target, body, answered);
    } catch (const Poco::IOException&) {
        // A failure on a fresh connection, or one after the reply head came, is rethrown. There
        // the request may have reached a handler, so it is not resent.
        if (!reused || answered) throw;
    }
    // Drops the stale connection, so the next sendRequest connects afresh.
    _session.reset();
    return exchangeOnce(method, target, body, answered);
}

std::shared_ptr<vexa_server::Response> JobClient::exchangeOnce(const std::string& method, const std::string& target,
                                                               const std::string& body, bool& answered) {
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    // A GET carries no content type or length.
    if (method == Poco::Net::HTTPRequest::HTTP_POST) {
        request.setContentType("application/octet-stream");
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));
    }
    std::ostream& out = _session.sendRequest(request);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    Poco::Net::HTTPResponse response;
    std::istream& in = _session.receiveResponse(response);
    answered = true;
    // Records whether the server agreed to keep the connection.
    _keptAlive = response.getKeepAlive();
    // Read straight from the connection, as the client library does; what
    // follows the envelope is drained so the connection can carry the next
    // request, and a connection left inside a body is never used again.
    try {
        auto envelope = vexa_server::Response::deserializeBinary(in, _networkByteOrder);
        // Drains what follows the envelope to the end of the reply stream, so the connection is
        // positioned at the next reply.
        in.ignore(std::numeric_limits<std::streamsize>::max());
        return envelope;
    } catch (...) {
        // Any decoding failure leaves the connection mid-body, so it is dropped before rethrowing.
        _session.reset();
        throw;
    }
}

std::shared_ptr<vexa_server::Job> JobClient::scaleJob(const std::string& name, const std::string& module, int tasks,
                                                      int count) {
    auto job = std::make_shared<vexa_server::Job>(name, 1, 1, 1, 1, 1, 1, 0);
    for (int t = 0; t < tasks; ++t) {
        auto kernel = std::make_shared<vexa_server::Kernel>("scale", module, "1.0", 3, "");
        std::vector<int> data(static_cast<std::size_t>(count));
        // Task t holds count consecutive ints starting at 1000 * t: task 2 with count 3 holds
        // 2000, 2001 and 2002. Tasks never share values while count is at most 1000.
        std::iota(data.begin(), data.end(), 1000 * t);
        // The in-out data is parameter 0 and the output is parameter 1, each an int array of count
        // elements.
        auto inOut = std::make_shared<vexa_server::Parameter>("data", 0, vexa_server::DATA_TYPE_INT_ARRAY,
                                                              vexa_server::PARAMETER_TYPE_INPUT_OUTPUT, "");
        inOut->setValue(std::make_shared<vexa_server::ValueIntArray>(data.data(), count, "data"));
        kernel->addParameter(inOut);
        auto output = std::make_shared<vexa_server::Parameter>("out", 1, vexa_server::DATA_TYPE_INT_ARRAY,
                                                               vexa_server::PARAMETER_TYPE_OUTPUT, "");
        // The output value is sized to count but given no data.
        output->setValue(std::make_shared<vexa_server::ValueIntArray>(count, "out"));
        kernel->addParameter(output);
        job->addTask(std::make_shared<vexa_server::Task>("task" + std::to_string(t), kernel, 1, 1, 1, 1, 1, 1, 0));
    }
    return job;
}
