#pragma once

#include <memory>
#include <string>

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Clock.h>

#include "master/MasterHTTPClient.h"
#include "model/Device.h"
#include "model/EngineSystemInfo.h"
#include "model/MasterEngineInfo.h"

namespace vexa_server {

class TaskGroup;

// The master's record of one engine: its address and port, its GPU, whether
// it may receive work, its last message and task count, and the HTTP client
// through which the master calls it. Records are created by MasterMonitor and
// never removed.
//
// Thread safety: two mutexes (their place in the master's lock order is in
// MasterManager.h). The request mutex keeps the engine's HTTP requests (device
// query, task list upload, clear request) one at a time and is held across
// each, so a caller of those three may wait up to the communication time-out
// for another request to end. The state mutex guards the record's fields and
// is held for a few instructions only, never across a request or while
// waiting for another lock: every other operation answers at once, whatever
// request is in flight. Nothing here calls back into the monitor. HTTP
// failures are caught and logged on the "MasterEngine" logger; none reaches
// the caller. Once refuseRequests() was called no request starts any more,
// also none that was waiting for the request mutex: each of the three is
// logged as failed and changes nothing in the record.
class MasterEngine {
public:
    // Whether an engine can take work now: unavailable; available with no
    // request in flight or waiting for one; available but busy with one.
    enum class Readiness { Unavailable, Free, Busy };

    // Makes the HTTP client and reads "device.major" (required). Throws the
    // configuration's Poco::NotFoundException when the key is missing, and
    // Poco::Exception for a port outside 1..65535; no record exists then.
    // deviceRetrySeconds: the least time from the end of one device query of
    // an engine whose device is still unknown to the start of the next
    // (values below 1 count as 1).
    MasterEngine(const std::string& ipAddress, int port, int communicationTimeout, int heartbeatTimeout,
                 int networkByteOrder, int deviceRetrySeconds);

    MasterEngine(const MasterEngine&) = delete;
    MasterEngine& operator=(const MasterEngine&) = delete;

    // Asks the engine for its device and stores what it returns. Available
    // (and heartbeat now) when the device's major is at least the minimum;
    // unavailable on an insufficient major, a reply without a device or any
    // failure. Does nothing while another device query of this engine runs.
    void checkEngineStatus();

    // A later status report, received at the time given. An engine whose
    // device is still unknown is first asked again, on this thread, unless a
    // query runs already or the last one ended less than the retry interval
    // ago. With a sufficient device, takes the report's task count, message
    // and status, and the heartbeat becomes the time the report was received
    // (never earlier than it was); otherwise the engine becomes unavailable
    // and nothing else changes. A null info is ignored.
    void updateStatus(const std::shared_ptr<EngineSystemInfo>& info, const Poco::Clock& received);

    // Disables an available engine whose last heartbeat is at least the
    // heartbeat time-out (whole seconds) old. Silence is measured on the
    // monotonic clock: a step of the wall clock changes nothing.
    void checkHeartbeat();
    // The same, measured up to now.
    void checkHeartbeat(const Poco::Clock& now);

    // Uploads the group's task list when the engine is available and sets the
    // group's state to 2 on success. On failure the state stays as it was
    // and the engine stays available.
    void uploadTaskGroup(const std::shared_ptr<TaskGroup>& group);

    // Asks the engine to clear its modules; a failure is only logged.
    void cleanModule();

    // From now on every request to the engine is refused before it is sent
    // (see above); one already under way runs to its end. For the stop.
    void refuseRequests();
    bool refusesRequests();
    // Whether the engine was available when requests began to be refused.
    // Its heartbeat may lapse while the stop waits (the engine port takes
    // no more reports), yet the stop, not the engine, keeps requests from it.
    bool wasAvailableWhenRefused();

    // A new summary: address, port, availability, message, task count and
    // the same Device object; version stays empty.
    std::shared_ptr<MasterEngineInfo> getMasterEngineInfo();

    std::shared_ptr<Device> getDevice();
    bool isAvailable();
    Readiness getReadiness();
    int getNumberOfTask();
    std::string getEngineMessage();

    const std::string& getIpAddress() const { return _ipAddress; }
    int getPort() const { return _port; }

private:
    // Runs call under the request mutex; the engine counts as busy from
    // before the wait for that mutex until after its release. False, with
    // call not run, when requests are refused by the time the mutex is
    // taken.
    template <class Call>
    bool request(Call call);

    // The device query and the storing of its outcome. The caller has set
    // _deviceQueryRunning; it is cleared here. Holds no lock when called.
    void queryDevice();
    // Caller holds _stateMutex.
    bool hasSufficientDevice() const;

    const std::string _ipAddress;
    const int _port;
    const int _heartbeatTimeout;

    // Guarded by _stateMutex: availability, the engine's last message and
    // task count, its device, the last heartbeat, the requests in flight or
    // waiting for the request mutex, whether a device query runs and when
    // the last one ended, whether requests are refused and whether the
    // engine was available then.
    bool _available;
    std::string _engineMessage;
    int _numberOfTask;
    std::shared_ptr<Device> _device;
    Poco::Clock _lastHeartbeat;
    int _requests;
    bool _deviceQueryRunning;
    Poco::Clock _lastDeviceQueryEnd;
    bool _refusing;
    bool _availableWhenRefused;
    Poco::Mutex _stateMutex;

    // Held across each HTTP request to the engine.
    Poco::Mutex _requestMutex;

    const std::shared_ptr<MasterHTTPClient> _client;
    const int _minimumMajor;
    const Poco::Clock::ClockDiff _deviceRetry;
    Poco::Logger& _logger;
};

}  // namespace vexa_server
