/*
 * Keeps one engine's state and makes every HTTP call to it through request(), which counts the
 * call as in flight, takes the request mutex, checks the stop flag and only then runs the call.
 * The device query starts from checkEngineStatus() or, as a retry, from updateStatus(); a
 * _deviceQueryRunning flag, set and cleared under the state mutex, lets only one run at a time,
 * and its outcome decides availability. Status reports, heartbeat checks and the getters read and
 * write the same fields under the state mutex, which is never held across a request.
 */
#include "master/MasterEngine.h"

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include "model/Settings.h"
#include "master/TaskGroup.h"
#include "model/Printable.h"

namespace vexa_server {

namespace {

// The reason logged for a request that the stop kept from being sent.
const char* const kRefusedText = "Request not sent: the server is stopping";

}  // namespace

// The retry interval is kept in the microseconds of Poco::Clock: deviceRetrySeconds 0 becomes
// max(1, 0) = 1 and then 1,000,000.
MasterEngine::MasterEngine(const std::string& ipAddress, int port, int communicationTimeout, int heartbeatTimeout,
                           int networkByteOrder, int deviceRetrySeconds)
    : _ipAddress(ipAddress),
      _port(port),
      _heartbeatTimeout(heartbeatTimeout),
      _available(false),
      _numberOfTask(0),
      _requests(0),
      _deviceQueryRunning(false),
      _refusing(false),
      _availableWhenRefused(false),
      _client(std::make_shared<MasterHTTPClient>(ipAddress, port, communicationTimeout, networkByteOrder != 0)),
      _minimumMajor(Settings::deviceMajor()),
      _deviceRetry(Poco::Clock::ClockDiff(std::max(1, deviceRetrySeconds)) * 1000000),
      _logger(Poco::Logger::get("MasterEngine")) {}

template <class Call>
bool MasterEngine::request(Call call) {
    {
        // Counted before the wait for the request mutex, so getReadiness() already reports Busy
        // while this call is queued behind another.
        Poco::Mutex::ScopedLock state(_stateMutex);
        ++_requests;
    }
    // Counted out after the request mutex is released, also when call throws.
    struct Counted {
        MasterEngine& engine;
        ~Counted() {
            Poco::Mutex::ScopedLock state(engine._stateMutex);
            --engine._requests;
        }
    } counted{*this};
    // Declared after counted, so this lock is released first and the count drops only afterwards.
    Poco::Mutex::ScopedLock lock(_requestMutex);
    // Tested once the mutex is taken: a request that waited behind another
    // when the stop began does not start either.
    if (refusesRequests()) return false;
    // An exception from call leaves through here after both guards unwind; callers catch it.
    call();
    return true;
}

void MasterEngine::checkEngineStatus() {
    {
        Poco::Mutex::ScopedLock lock(_stateMutex);
        // A second caller returns at once; queryDevice() clears the flag when it ends.
        if (_deviceQueryRunning) return;
        _deviceQueryRunning = true;
    }
    queryDevice();
}

void MasterEngine::queryDevice() {
    std::shared_ptr<Device> device;
    bool answered = false;
    bool refused = false;
    std::string failure;
    try {
        // request() returns false only when the stop refused the call, and answered stays false if
        // getEngineDevice() throws.
        refused = !request([&] { device = _client->getEngineDevice(); });
        answered = !refused;
        if (refused) failure = kRefusedText;
    } catch (const Poco::Exception& e) {
        failure = printable(e.displayText());
    } catch (...) {
        failure = "unexpected exception";
    }
    {
        Poco::Mutex::ScopedLock lock(_stateMutex);
        // A query that was never sent learnt nothing about the engine.
        if (!refused) {
            if (answered) _device = device;
            // A reply without a Device still counts as answered: _device becomes empty, _available
            // false, and nothing is logged.
            _available = answered && hasSufficientDevice();
            // Without this a heartbeat left over from long ago would let the next checkHeartbeat()
            // disable the engine at once.
            if (_available) _lastHeartbeat.update();
        }
        _deviceQueryRunning = false;
        // The retry interval counts from here: a query that hangs until its
        // deadline is not followed by another at once.
        _lastDeviceQueryEnd.update();
    }
    // Only refused or failed queries are logged; an insufficient or missing device is not.
    if (answered) return;
    _logger.error(Poco::format("Failed to check engine status. Engine IpAddress: %s port: %d %s",
                               printable(_ipAddress), _port, failure));
}

bool MasterEngine::hasSufficientDevice() const { return _device && _device->getMajor() >= _minimumMajor; }

void MasterEngine::updateStatus(const std::shared_ptr<EngineSystemInfo>& info, const Poco::Clock& received) {
    if (!info) return;
    bool ask = false;
    {
        Poco::Mutex::ScopedLock lock(_stateMutex);
        // An engine that was not ready for the first query (still starting, or
        // slow) gets another chance instead of staying unavailable for good.
        if (!_device && !_deviceQueryRunning && _lastDeviceQueryEnd.isElapsed(_deviceRetry)) {
            _deviceQueryRunning = true;
            ask = true;
        }
    }
    // Runs without the state mutex, so this report's thread may be held for up to the
    // communication time-out.
    if (ask) queryDevice();
    // Taken again after the query so the test below sees any device it just stored.
    Poco::Mutex::ScopedLock lock(_stateMutex);
    if (hasSufficientDevice()) {
        _numberOfTask = info->getNumberOfTask();
        _engineMessage = info->getSystemMessage();
        _available = info->getSystemStatus();
        // A report older than the heartbeat set by a device query does not move it back.
        if (_lastHeartbeat < received) _lastHeartbeat = received;
    } else {
        _available = false;
    }
}

void MasterEngine::checkHeartbeat() { checkHeartbeat(Poco::Clock()); }

void MasterEngine::checkHeartbeat(const Poco::Clock& now) {
    {
        Poco::Mutex::ScopedLock lock(_stateMutex);
        if (!_available) return;
        // Microseconds cut to whole seconds: 9.9 s of silence with a time-out of 10 gives 9, and
        // the engine stays available.
        const Poco::Clock::ClockDiff seconds = (now - _lastHeartbeat) / 1000000;
        if (seconds < _heartbeatTimeout) return;
        _available = false;
    }
    // Logged after the state mutex is released.
    _logger.error(Poco::format("Engine heartbeat timeout. Engine IpAddress: %s port: %d has been disabled",
                               printable(_ipAddress), _port));
}

void MasterEngine::uploadTaskGroup(const std::shared_ptr<TaskGroup>& group) {
    if (!group) return;
    const auto failed = [&](const std::string& reason) {
        _logger.error(Poco::format(
            "Failed to check engine status. Job name: %s uuid: %s group id: %.0f IpAddress: %s port : %d %s",
            printable(quoted(group->getJobName())), printable(group->getJobUuid()),
            static_cast<double>(group->getGroupId()), printable(_ipAddress), _port, reason));
    };
    const bool sent = request([&] {
        // Tested after the request mutex is taken, so an engine disabled while this call waited is
        // sent nothing; sent is then still true and nothing is logged.
        if (!isAvailable()) return;
        try {
            _client->uploadTaskList(group->getTaskList());
            // Reached only when the upload returned without throwing.
            group->setState(2);
        } catch (const Poco::Exception& e) {
            failed(printable(e.displayText()));
        } catch (...) {
            failed("unexpected exception");
        }
    });
    if (!sent) failed(kRefusedText);
}

void MasterEngine::cleanModule() {
    const auto failed = [&](const std::string& reason) {
        _logger.error(Poco::format("Failed clean module request. Engine IpAddress: %s port: %d %s",
                                   printable(_ipAddress), _port, reason));
    };
    // Not gated on availability: an unavailable engine is asked too.
    const bool sent = request([&] {
        try {
            _client->cleanModule();
        } catch (const Poco::Exception& e) {
            failed(printable(e.displayText()));
        } catch (...) {
            failed("unexpected exception");
        }
    });
    if (!sent) failed(kRefusedText);
}

void MasterEngine::refuseRequests() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    // Only the first call takes the snapshot; later calls keep it.
    if (!_refusing) _availableWhenRefused = _available;
    _refusing = true;
}

bool MasterEngine::refusesRequests() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    return _refusing;
}

bool MasterEngine::wasAvailableWhenRefused() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    return _availableWhenRefused;
}

std::shared_ptr<MasterEngineInfo> MasterEngine::getMasterEngineInfo() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    auto info = std::make_shared<MasterEngineInfo>(_ipAddress, _port, _available);
    info->setEngineMessage(_engineMessage);
    info->setNumberOfTask(_numberOfTask);
    info->setDevice(_device);
    return info;
}

std::shared_ptr<Device> MasterEngine::getDevice() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    return _device;
}

bool MasterEngine::isAvailable() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    return _available;
}

MasterEngine::Readiness MasterEngine::getReadiness() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    if (!_available) return Readiness::Unavailable;
    // _requests includes calls still waiting for the request mutex, not only the one being sent.
    return _requests > 0 ? Readiness::Busy : Readiness::Free;
}

int MasterEngine::getNumberOfTask() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    return _numberOfTask;
}

std::string MasterEngine::getEngineMessage() {
    Poco::Mutex::ScopedLock lock(_stateMutex);
    return _engineMessage;
}

}  // namespace vexa_server
