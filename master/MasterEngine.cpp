#include "master/MasterEngine.h"

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include "model/Config.h"
#include "master/TaskGroup.h"
#include "model/Printable.h"

namespace vexa_server {

MasterEngine::MasterEngine(const std::string& ipAddress, int port, int communicationTimeout, int heartbeatTimeout,
                           int networkByteOrder, int deviceRetrySeconds)
    : _ipAddress(ipAddress),
      _port(port),
      _heartbeatTimeout(heartbeatTimeout),
      _available(false),
      _numberOfTask(0),
      _client(std::make_shared<MasterHTTPClient>(ipAddress, port, communicationTimeout, networkByteOrder != 0)),
      _minimumMajor(Config::get().getInt("device.major")),
      _deviceRetry(Poco::Clock::ClockDiff(std::max(1, deviceRetrySeconds)) * 1000000),
      _logger(Poco::Logger::get("MasterEngine")) {}

void MasterEngine::checkEngineStatus() {
    Poco::Mutex::ScopedLock lock(_mutex);
    queryDevice();
}

void MasterEngine::queryDevice() {
    _lastDeviceQuery.update();
    try {
        _device = _client->getEngineDevice();
        _available = hasSufficientDevice();
        if (_available) _lastHeartbeat.update();
    } catch (const Poco::Exception& e) {
        _logger.error(Poco::format("Failed to check engine status. Engine IpAddress: %s port: %d %s",
                                   printable(_ipAddress), _port, printable(e.displayText())));
        _available = false;
    } catch (...) {
        _logger.error(Poco::format("Failed to check engine status. Engine IpAddress: %s port: %d unexpected exception",
                                   printable(_ipAddress), _port));
        _available = false;
    }
}

bool MasterEngine::hasSufficientDevice() const { return _device && _device->getMajor() >= _minimumMajor; }

void MasterEngine::updateStatus(const std::shared_ptr<EngineSystemInfo>& info) {
    if (!info) return;
    Poco::Mutex::ScopedLock lock(_mutex);
    // An engine that was not ready for the first query (still starting, or
    // slow) gets another chance instead of staying unavailable for good.
    if (!_device && _lastDeviceQuery.isElapsed(_deviceRetry)) queryDevice();
    if (hasSufficientDevice()) {
        _numberOfTask = info->getNumberOfTask();
        _engineMessage = info->getSystemMessage();
        _available = info->getSystemStatus();
        _lastHeartbeat.update();
    } else {
        _available = false;
    }
}

void MasterEngine::checkHeartbeat() { checkHeartbeat(Poco::Clock()); }

void MasterEngine::checkHeartbeat(const Poco::Clock& now) {
    Poco::Mutex::ScopedLock lock(_mutex);
    if (!_available) return;
    const Poco::Clock::ClockDiff seconds = (now - _lastHeartbeat) / 1000000;
    if (seconds >= _heartbeatTimeout) {
        _logger.error(Poco::format("Engine heartbeat timeout. Engine IpAddress: %s port: %d has been disabled",
                                   printable(_ipAddress), _port));
        _available = false;
    }
}

void MasterEngine::uploadTaskGroup(const std::shared_ptr<TaskGroup>& group) {
    if (!group) return;
    Poco::Mutex::ScopedLock lock(_mutex);
    if (!_available) return;
    try {
        _client->uploadTaskList(group->getTaskList());
        group->setState(2);
    } catch (const Poco::Exception& e) {
        _logger.error(Poco::format(
            "Failed to check engine status. Job name: %s uuid: %s group id: %.0f IpAddress: %s port : %d %s",
            printable(group->getJobName()), printable(group->getJobUuid()), static_cast<double>(group->getGroupId()),
            printable(_ipAddress), _port, printable(e.displayText())));
    } catch (...) {
        _logger.error(Poco::format(
            "Failed to check engine status. Job name: %s uuid: %s group id: %.0f IpAddress: %s port : %d unexpected "
            "exception",
            printable(group->getJobName()), printable(group->getJobUuid()), static_cast<double>(group->getGroupId()),
            printable(_ipAddress), _port));
    }
}

void MasterEngine::cleanModule() {
    Poco::Mutex::ScopedLock lock(_mutex);
    try {
        _client->cleanModule();
    } catch (const Poco::Exception& e) {
        _logger.error(Poco::format("Failed clean module request. Engine IpAddress: %s port: %d %s",
                                   printable(_ipAddress), _port, printable(e.displayText())));
    } catch (...) {
        _logger.error(Poco::format("Failed clean module request. Engine IpAddress: %s port: %d unexpected exception",
                                   printable(_ipAddress), _port));
    }
}

std::shared_ptr<MasterEngineInfo> MasterEngine::getMasterEngineInfo() {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto info = std::make_shared<MasterEngineInfo>(_ipAddress, _port, _available.load());
    info->setEngineMessage(_engineMessage);
    info->setNumberOfTask(_numberOfTask);
    info->setDevice(_device);
    return info;
}

std::shared_ptr<Device> MasterEngine::getDevice() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _device;
}

bool MasterEngine::isAvailable() { return _available.load(); }

int MasterEngine::getNumberOfTask() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _numberOfTask;
}

std::string MasterEngine::getEngineMessage() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _engineMessage;
}

}  // namespace vexa_server
