#include "master/MasterMonitor.h"

#include <vector>

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "model/Printable.h"

namespace vexa_server {

namespace {

const std::string SYSTEM_VERSION = "0.3.1";

// A zero pause would make the watchdog spin; a zero time-out would mean no
// time-out at all.
int atLeastOneSecond(int value, const char* key) {
    if (value >= 1) return value;
    Poco::Logger::get("MasterMonitor")
        .warning(Poco::format("Configuration value %s %d is below 1 second; 1 second is used", std::string(key), value));
    return 1;
}

}  // namespace

MasterMonitor::MasterMonitor(int heartbeatCheckTimeout, int communicationTimeout, int heartbeatTimeout,
                             int networkByteOrder)
    : MasterWorker("MasterMonitor", "Run engines status monitor thread", "Master monitor thread unexpected exception",
                   1000),
      _heartbeatCheckTimeout(atLeastOneSecond(heartbeatCheckTimeout, "heartbeat.check.timeout")),
      _communicationTimeout(atLeastOneSecond(communicationTimeout, "communication.timeout")),
      _heartbeatTimeout(heartbeatTimeout),
      _networkByteOrder(networkByteOrder),
      _cursor(0),
      _engineCount(0) {}

MasterMonitor::~MasterMonitor() = default;

std::string MasterMonitor::keyOf(const std::string& ipAddress, int port) {
    return ipAddress + ":" + std::to_string(port);
}

bool MasterMonitor::runPass() {
    for (int i = 0; i < _heartbeatCheckTimeout; ++i) {
        if (isStopped()) return false;
        // Waits like a one-second sleep, but a stop ends it at once.
        waitForWork(1000);
    }
    if (isStopped()) return false;
    checkEngines();
    return true;
}

void MasterMonitor::updateEngineStatus(const std::shared_ptr<EngineSystemInfo>& info) {
    if (!info) throw Poco::Exception("Failed to update engine status. Engine system information is empty");
    Poco::Mutex::ScopedLock lock(_mutex);
    const std::string key = keyOf(info->getIpAddress(), info->getPort());
    auto found = _enginesByKey.find(key);
    if (found != _enginesByKey.end()) {
        found->second->updateStatus(info);
        return;
    }
    logger().information(Poco::format("New engine status has been received. IP Address: %s Port: %d",
                                      printable(info->getIpAddress()), info->getPort()));
    auto engine = std::make_shared<MasterEngine>(info->getIpAddress(), info->getPort(), _communicationTimeout,
                                                 _heartbeatTimeout, _networkByteOrder, _heartbeatCheckTimeout);
    engine->checkEngineStatus();
    _enginesByKey[key] = engine;
    _enginesByIndex[_engineCount] = engine;
    ++_engineCount;
    logger().warning(Poco::format("New engine has been registered. IP Address: %s Port: %d",
                                  printable(info->getIpAddress()), info->getPort()));
}

std::shared_ptr<MasterEngine> MasterMonitor::getNextAvailableEngine() {
    Poco::Mutex::ScopedLock lock(_mutex);
    for (int probed = 0; probed < _engineCount; ++probed) {
        const auto& engine = _enginesByIndex.at(_cursor);
        _cursor = (_cursor + 1) % _engineCount;
        if (engine->isAvailable()) return engine;
    }
    return nullptr;
}

bool MasterMonitor::hasAvailableEngine() { return getAvailableEngineCount() > 0; }

int MasterMonitor::getAvailableEngineCount() {
    Poco::Mutex::ScopedLock lock(_mutex);
    int count = 0;
    for (const auto& entry : _enginesByIndex) count += entry.second->isAvailable() ? 1 : 0;
    return count;
}

void MasterMonitor::checkEngines() {
    Poco::Mutex::ScopedLock lock(_mutex);
    for (int i = 0; i < _engineCount; ++i) _enginesByIndex.at(i)->checkHeartbeat();
}

std::shared_ptr<DeviceList> MasterMonitor::getDeviceList() {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto list = std::make_shared<DeviceList>();
    for (int i = 0; i < _engineCount; ++i) {
        auto device = _enginesByIndex.at(i)->getDevice();
        if (device) list->addDevice(device);
    }
    return list;
}

std::shared_ptr<Device> MasterMonitor::getDevice(const std::string& ipAddress, int port) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto found = _enginesByKey.find(keyOf(ipAddress, port));
    return found == _enginesByKey.end() ? nullptr : found->second->getDevice();
}

std::shared_ptr<MasterEngine> MasterMonitor::getEngine(const std::string& ipAddress, int port) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto found = _enginesByKey.find(keyOf(ipAddress, port));
    return found == _enginesByKey.end() ? nullptr : found->second;
}

std::shared_ptr<MasterSystemInfo> MasterMonitor::getSystemInfo() {
    Poco::Mutex::ScopedLock lock(_mutex);
    std::string status = "Success";
    std::vector<std::shared_ptr<MasterEngineInfo>> engines;
    for (int i = 0; i < _engineCount; ++i) {
        auto info = _enginesByIndex.at(i)->getMasterEngineInfo();
        if (!info->getDevice()) continue;
        if (!info->getEngineStatus()) status = "Some engines are not available";
        engines.push_back(info);
    }
    auto systemInfo = std::make_shared<MasterSystemInfo>(SYSTEM_VERSION, status);
    systemInfo->setMasterEngineInfoList(engines);
    return systemInfo;
}

void MasterMonitor::cleanModules() {
    Poco::Mutex::ScopedLock lock(_mutex);
    for (int i = 0; i < _engineCount; ++i) {
        const auto& engine = _enginesByIndex.at(i);
        if (engine->isAvailable()) engine->cleanModule();
    }
}

}  // namespace vexa_server
