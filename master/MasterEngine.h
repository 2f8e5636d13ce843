#pragma once

#include <atomic>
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
// Thread safety: every public operation but isAvailable takes the engine's mutex for its whole
// run, HTTP requests included. The engine's mutex comes after the task-group
// and monitor mutexes in the master's lock order; nothing here calls back into
// the monitor. HTTP failures are caught and logged on the "MasterEngine"
// logger; none reaches the caller.
class MasterEngine {
public:
    // Makes the HTTP client and reads "device.major" (required). Throws the
    // configuration's Poco::NotFoundException when the key is missing, and
    // Poco::Exception for a port outside 1..65535; no record exists then.
    // deviceRetrySeconds: the least time between two device queries of an
    // engine whose device is still unknown (values below 1 count as 1).
    MasterEngine(const std::string& ipAddress, int port, int communicationTimeout, int heartbeatTimeout,
                 int networkByteOrder, int deviceRetrySeconds);

    MasterEngine(const MasterEngine&) = delete;
    MasterEngine& operator=(const MasterEngine&) = delete;

    // Asks the engine for its device and stores what it returns. Available
    // (and heartbeat now) when the device's major is at least the minimum;
    // unavailable on an insufficient major, a reply without a device or any
    // failure.
    void checkEngineStatus();

    // A later status upload. An engine whose device is still unknown is first
    // asked again, at most once per retry interval. With a sufficient device,
    // takes the upload's task count, message and status and renews the
    // heartbeat; otherwise the engine becomes unavailable and nothing else
    // changes. A null info is ignored.
    void updateStatus(const std::shared_ptr<EngineSystemInfo>& info);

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

    // A new summary: address, port, availability, message, task count and
    // the same Device object; version stays empty.
    std::shared_ptr<MasterEngineInfo> getMasterEngineInfo();

    std::shared_ptr<Device> getDevice();
    // Takes no lock: answers at once also while an HTTP request runs.
    bool isAvailable();
    int getNumberOfTask();
    std::string getEngineMessage();

    const std::string& getIpAddress() const { return _ipAddress; }
    int getPort() const { return _port; }

private:
    // The device query; the caller holds _mutex.
    void queryDevice();
    bool hasSufficientDevice() const;

    const std::string _ipAddress;
    const int _port;
    const int _heartbeatTimeout;

    // Written under _mutex; read without it by isAvailable, so the monitor's
    // choice of an engine never waits for another engine's upload.
    std::atomic<bool> _available;

    // Guarded by _mutex:
    std::string _engineMessage;
    int _numberOfTask;
    std::shared_ptr<Device> _device;
    Poco::Mutex _mutex;
    Poco::Clock _lastHeartbeat;
    Poco::Clock _lastDeviceQuery;

    const std::shared_ptr<MasterHTTPClient> _client;
    const int _minimumMajor;
    const Poco::Clock::ClockDiff _deviceRetry;
    Poco::Logger& _logger;
};

}  // namespace vexa_server
