#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Condition.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>
#include <Poco/Types.h>

#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"

namespace vexa_server {
class EngineHTTPClient;
}

namespace vexa_test {

// A stand-in for an engine program, for tests: an HTTP server on 127.0.0.1 on
// an ephemeral port with its own thread pool, answering the engine paths with
// reply envelopes in the byte order it was made with. Each path's answer can
// be switched per test; every request is recorded (method, target, headers,
// body bytes) before it is answered.
//
// A task list it takes (upload reply Ok) is read from the body, kept, and,
// after the reply has gone out, turned into a TaskGroupResultList that is
// handed to the result handler on the server thread. The tasks' values are
// computed from their inputs, so a test can check real data: each
// input-output value comes back with every element doubled, and each output
// value with every element set to the sum of the task's numeric scalar
// inputs. An upload body that is no task list is answered with an error
// envelope.
//
// Connected to a master (connectToMaster), it speaks to the master's engine
// port as an engine does, through EngineHTTPClient: it registers, sends a
// heartbeat at a fixed pace, and uploads the report of each task list it
// takes instead of handing it to the result handler. Reports and heartbeats
// go from a thread of its own, never from the thread that answers the
// master, which may still wait for that answer to end.
//
// Thread-safe: setters, requests() and waitForRequests() may be called while
// the server threads answer. The destructor stops the heartbeat, releases
// hanging handlers, stops the server and joins its threads.
class StandInEngine {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The first header of that name (case-insensitive), or empty.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    // What the engine does with a request.
    enum class Reply {
        Ok,          // an envelope with error flag 0 (and the entity, for the GET paths)
        NoEntity,    // error flag 0, entity type 0
        OtherEntity, // error flag 0 with an entity of another class than asked
        Error,       // error flag 1 and errorText()
        Hang,        // accepts, reads the request and sends nothing until released
        Close,       // reads the request and closes the connection without a reply
        Trickle,     // the Ok reply, one byte at a time with a pause between bytes
        BareCounts,  // a Kernel envelope of arrays sent as bare counts (setBareCounts)
        Cut          // the first half of the Ok reply under the whole one's Content-Length, then close
    };

    // What the engine reports for a task list it has taken.
    enum class Results {
        Complete,  // one result and one status (state 2) per task
        TooFew,    // the last task's result and status left out
        WrongIds,  // the group id plus one
        Failures,  // every task failed (state 3)
        Nothing,   // no report at all
        Counts,    // as Complete, but every output value sent as a bare count (its length alone)
        ByteArrays, // as Complete, but every input-output array comes back as a byte array of as many
                    // elements (each doubled value cut to a byte): a result of another type than sent
        Larger,     // as Complete, but every output array returned as a byte array of setLargerOutputs() bytes
        OtherType,  // as Complete, but every output array returned as an int array of its length
        Repeated,   // as Complete, but every output returned setRepeats() times, each as the job sent it
        Described,  // as Complete, with one more parameter, "extra", that the task lacks: no value and a
                    // description of setExtraDescription() bytes
        RepeatedEntries,   // as Complete, but each task's result and status followed by setRepeats() more of each
        RepeatedStatuses,  // as Complete, but each task's status followed by setRepeats() more
        Renamed,    // as Complete, but each result and status named "bogus-" and its task's name
        Reversed    // as Complete, but the results, and the statuses, in the reverse of the tasks' order
    };

    using ResultHandler = std::function<void(const std::shared_ptr<vexa_server::TaskGroupResultList>&)>;

    // How the reply body is framed.
    enum class Framing { ContentLength, Chunked, CloseDelimited };

    explicit StandInEngine(bool networkByteOrder);
    ~StandInEngine();

    StandInEngine(const StandInEngine&) = delete;
    StandInEngine& operator=(const StandInEngine&) = delete;

    Poco::UInt16 port() const { return _port; }
    bool networkByteOrder() const { return _networkByteOrder; }

    // Stops listening; connections to port() are then refused.
    void stop();

    void setUploadReply(Reply reply);
    void setDeviceReply(Reply reply);
    void setClearReply(Reply reply);
    void setSystemInfoReply(Reply reply);
    void setFraming(Framing framing);
    // The major compute capability of the device the engine reports.
    void setDeviceMajor(int major);
    // The name of the device the engine reports ("Stand-in GPU" by default).
    void setDeviceName(const std::string& name);
    // The text of error envelopes.
    void setErrorText(const std::string& text);
    // Pause between two bytes of a Trickle reply.
    void setTricklePause(long milliseconds);
    // The shape of a BareCounts reply: arrays of bytesEach bytes each.
    void setBareCounts(int arrays, int bytesEach);

    void setResults(Results results);
    // The length of each output array of a Larger report, with its elements.
    void setLargerOutputs(int bytes);
    // How often a Repeated, RepeatedEntries or RepeatedStatuses report repeats.
    void setRepeats(int times);
    // The length of the description of a Described report's extra parameter.
    void setExtraDescription(int bytes);
    void setResultHandler(ResultHandler handler);

    // The report the engine makes for list, as it would send it.
    std::shared_ptr<vexa_server::TaskGroupResultList> makeResults(vexa_server::TaskList& list,
                                                                  Results results) const;

    // Every task list taken so far, in arrival order.
    std::vector<std::shared_ptr<vexa_server::TaskList>> taskLists() const;

    // Lets every hanging handler end (without a reply); later Hang requests
    // return at once.
    void releaseHung();

    // Registers with the master's engine port at host:port (one system
    // information upload, which throws what EngineHTTPClient throws), then
    // sends the same report every heartbeatMs from a thread of its own.
    // From then on task results go to the master. The client reads the
    // security keys of the configuration as an engine's does.
    void connectToMaster(const std::string& host, int port, long heartbeatMs, int timeoutSeconds = 5);

    // Sends one system information report now.
    void sendHeartbeat();

    // Heartbeats and result uploads the master took, and the text of the
    // last one that failed (empty when none did).
    int heartbeatsSent() const;
    int resultListsSent() const;
    std::string lastMasterError() const;

    std::vector<Request> requests() const;
    // Requests so far to that target.
    std::size_t count(const std::string& target) const;
    // Waits until at least count requests were recorded; false on time-out.
    bool waitForRequests(std::size_t count, long milliseconds) const;

private:
    class Handler;
    class Factory;
    friend class Handler;

    struct Settings {
        Reply upload = Reply::Ok;
        Reply device = Reply::Ok;
        Reply clear = Reply::Ok;
        Reply systemInfo = Reply::Ok;
        Framing framing = Framing::ContentLength;
        int deviceMajor = 7;
        std::string deviceName = "Stand-in GPU";
        std::string errorText = "stand-in failure";
        long tricklePauseMs = 200;
        int bareArrays = 4;
        int bareBytesEach = 1 << 20;
        Results results = Results::Complete;
        int largerOutputBytes = 1 << 20;
        int repeats = 3;
        int extraDescriptionBytes = 1 << 20;
        ResultHandler resultHandler;
    };

    Settings settings() const;
    void record(Request request);
    void keep(const std::shared_ptr<vexa_server::TaskList>& list);
    // Hands a report on: to the master when connected, else to the handler.
    void deliver(const std::shared_ptr<vexa_server::TaskGroupResultList>& report, const Settings& settings);
    // Sends queued reports and, every heartbeatMs, a heartbeat; after the
    // stop flag it sends what is still queued and ends.
    void masterLoop(long heartbeatMs);
    void stopHeartbeat();

    const bool _networkByteOrder;
    Poco::UInt16 _port;
    Poco::Event _released;  // ends Hang handlers
    Poco::Event _stopping;  // ends Trickle replies

    // Guarded by _mutex.
    mutable Poco::Mutex _mutex;
    Settings _settings;
    std::vector<Request> _requests;
    std::vector<std::shared_ptr<vexa_server::TaskList>> _taskLists;
    mutable Poco::Condition _recorded;
    std::shared_ptr<vexa_server::EngineHTTPClient> _master;
    int _heartbeatsSent = 0;
    int _resultListsSent = 0;
    std::string _lastMasterError;
    std::deque<std::shared_ptr<vexa_server::TaskGroupResultList>> _outbox;
    bool _masterStopping = false;
    Poco::Condition _masterWork;  // a report queued, or the stop flag set

    std::thread _heartbeat;

    Poco::ThreadPool _pool;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    bool _stopped;
};

}  // namespace vexa_test
