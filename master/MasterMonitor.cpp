#include "master/MasterMonitor.h"

#include <algorithm>
#include <vector>

#include <Poco/Clock.h>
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
      _refusing(false),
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
    // Taken before any wait: the engine's silence ends when its report
    // arrives, not when the master gets round to it.
    const Poco::Clock received;
    if (!info) throw Poco::Exception("Failed to update engine status. Engine system information is empty");
    const std::string key = keyOf(info->getIpAddress(), info->getPort());
    std::shared_ptr<MasterEngine> engine;
    bool registering = false;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        auto found = _enginesByKey.find(key);
        if (found != _enginesByKey.end()) {
            engine = found->second;
        } else {
            logger().information(Poco::format("New engine status has been received. IP Address: %s Port: %d",
                                              printable(info->getIpAddress()), info->getPort()));
            // Entered before its device query, so that its later reports find
            // it and start no second query; without a device it is neither
            // listed nor chosen meanwhile.
            engine = std::make_shared<MasterEngine>(info->getIpAddress(), info->getPort(), _communicationTimeout,
                                                    _heartbeatTimeout, _networkByteOrder, _heartbeatCheckTimeout);
            if (_refusing) engine->refuseRequests();
            _enginesByKey[key] = engine;
            _enginesByIndex[_engineCount] = engine;
            ++_engineCount;
            registering = true;
        }
    }
    if (!registering) {
        engine->updateStatus(info, received);
        return;
    }
    engine->checkEngineStatus();
    logger().warning(Poco::format("New engine has been registered. IP Address: %s Port: %d",
                                  printable(info->getIpAddress()), info->getPort()));
}

std::vector<std::shared_ptr<MasterEngine>> MasterMonitor::allEngines() {
    Poco::Mutex::ScopedLock lock(_mutex);
    std::vector<std::shared_ptr<MasterEngine>> engines;
    engines.reserve(static_cast<std::size_t>(_engineCount));
    for (int i = 0; i < _engineCount; ++i) engines.push_back(_enginesByIndex.at(i));
    return engines;
}

std::shared_ptr<MasterEngine> MasterMonitor::getNextAvailableEngine(
    const std::vector<std::shared_ptr<MasterEngine>>& passOver) {
    Poco::Mutex::ScopedLock lock(_mutex);
    // Ranks, best first: untried and free, untried and busy, tried and free,
    // tried and busy. The first engine of the best rank from the cursor on
    // is taken, so engines of one rank still take turns.
    constexpr int kNone = 4;
    int best = -1;
    int bestRank = kNone;
    for (int probed = 0; probed < _engineCount && bestRank > 0; ++probed) {
        const int index = (_cursor + probed) % _engineCount;
        const auto& engine = _enginesByIndex.at(index);
        const MasterEngine::Readiness readiness = engine->getReadiness();
        if (readiness == MasterEngine::Readiness::Unavailable) continue;
        const bool tried = std::find(passOver.begin(), passOver.end(), engine) != passOver.end();
        const int rank = (tried ? 2 : 0) + (readiness == MasterEngine::Readiness::Busy ? 1 : 0);
        if (rank < bestRank) {
            best = index;
            bestRank = rank;
        }
    }
    if (best < 0) return nullptr;
    _cursor = (best + 1) % _engineCount;
    return _enginesByIndex.at(best);
}

bool MasterMonitor::hasAvailableEngine() { return getAvailableEngineCount() > 0; }

int MasterMonitor::getAvailableEngineCount() {
    int count = 0;
    for (const auto& engine : allEngines()) count += engine->isAvailable() ? 1 : 0;
    return count;
}

void MasterMonitor::checkEngines() {
    for (const auto& engine : allEngines()) engine->checkHeartbeat();
}

std::shared_ptr<DeviceList> MasterMonitor::getDeviceList() {
    auto list = std::make_shared<DeviceList>();
    for (const auto& engine : allEngines()) {
        auto device = engine->getDevice();
        if (device) list->addDevice(device);
    }
    return list;
}

std::shared_ptr<Device> MasterMonitor::getDevice(const std::string& ipAddress, int port) {
    auto engine = getEngine(ipAddress, port);
    return engine ? engine->getDevice() : nullptr;
}

std::shared_ptr<MasterEngine> MasterMonitor::getEngine(const std::string& ipAddress, int port) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto found = _enginesByKey.find(keyOf(ipAddress, port));
    return found == _enginesByKey.end() ? nullptr : found->second;
}

std::shared_ptr<MasterSystemInfo> MasterMonitor::getSystemInfo() {
    std::string status = "Success";
    std::vector<std::shared_ptr<MasterEngineInfo>> engines;
    for (const auto& engine : allEngines()) {
        auto info = engine->getMasterEngineInfo();
        if (!info->getDevice()) continue;
        if (!info->getEngineStatus()) status = "Some engines are not available";
        engines.push_back(info);
    }
    auto systemInfo = std::make_shared<MasterSystemInfo>(SYSTEM_VERSION, status);
    systemInfo->setMasterEngineInfoList(engines);
    return systemInfo;
}

void MasterMonitor::cleanModules() {
    for (const auto& engine : allEngines()) {
        // An engine whose heartbeat lapsed while the stop waited would have
        // been asked but for the stop: its refused request is logged too.
        if (engine->isAvailable() || engine->wasAvailableWhenRefused()) engine->cleanModule();
    }
}

void MasterMonitor::refuseEngineRequests() {
    Poco::Mutex::ScopedLock lock(_mutex);
    _refusing = true;
    for (int i = 0; i < _engineCount; ++i) _enginesByIndex.at(i)->refuseRequests();
}

bool MasterMonitor::refusesEngineRequests() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _refusing;
}

void MasterMonitor::stop() {
    refuseEngineRequests();
    MasterWorker::stop();
}

}  // namespace vexa_server
