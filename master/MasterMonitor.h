#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/Mutex.h>

#include "master/MasterEngine.h"
#include "master/MasterWorker.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/MasterSystemInfo.h"

namespace vexa_server {

// The registry of engines and their heartbeat watchdog. Each status upload of
// an engine registers it (first upload, with a device query) or refreshes its
// record; engines whose uploads stop are disabled by the watchdog pass; the
// dispatcher takes available engines in turn. Engines are never removed.
//
// Thread safety: every public operation may be called from any thread. The
// monitor mutex guards the engine maps and the rotation only and is never
// held during a request to an engine nor while one is awaited; each engine's
// state is read under that engine's own state mutex (see MasterEngine; the
// lock order is in MasterManager.h). Views, engine choice, heartbeat checks
// and reports therefore never wait for a slow engine. Two operations make
// requests themselves, on the caller's thread, each bounded by the
// communication time-out: updateEngineStatus (the device query of an engine
// whose device is unknown) and cleanModules (one clear request per available
// engine, each after that engine's request in flight). Once
// refuseEngineRequests() or stop() was called, no request to any engine
// starts any more (MasterEngine::refuseRequests).
class MasterMonitor : public MasterWorker {
public:
    // Seconds each. A heartbeat check time-out or communication time-out
    // below 1 is taken as 1, with a warning on the "MasterMonitor" logger.
    MasterMonitor(int heartbeatCheckTimeout, int communicationTimeout, int heartbeatTimeout, int networkByteOrder);
    ~MasterMonitor() override;

    // Registers the engine of info (key: ipAddress ":" port) or applies the
    // upload to its record; the upload counts as a heartbeat from the moment
    // of this call. A new engine is entered in the maps at once, unavailable
    // and without a device, and its device is then queried on this thread
    // without the monitor mutex; the rest of its first upload is not applied.
    // Throws (and registers nothing) when the engine record cannot be made:
    // the configuration's exception for a missing "device.major", a
    // Poco::Exception for a port outside 1..65535 or a null info.
    void updateEngineStatus(const std::shared_ptr<EngineSystemInfo>& info);

    // The next available engine in registration order, starting after the
    // one last returned; empty when none is available. Engines in passOver
    // (those a task group has already tried) are taken only when no other is
    // available; within each of the two sets, an engine with a request in
    // flight only when none of the set is free.
    std::shared_ptr<MasterEngine> getNextAvailableEngine(
        const std::vector<std::shared_ptr<MasterEngine>>& passOver = {});
    bool hasAvailableEngine();
    // How many engines are available now.
    int getAvailableEngineCount();

    // One heartbeat check of every engine, in registration order.
    void checkEngines();

    // The devices of all engines that have one, in registration order (the
    // records' own Device objects). Never null.
    std::shared_ptr<DeviceList> getDeviceList();
    // Empty when the engine is not registered or has no device.
    std::shared_ptr<Device> getDevice(const std::string& ipAddress, int port);
    std::shared_ptr<MasterEngine> getEngine(const std::string& ipAddress, int port);

    // "Success", or "Some engines are not available" when an engine that has
    // a device is unavailable; one entry per engine that has a device.
    std::shared_ptr<MasterSystemInfo> getSystemInfo();

    // Asks every available engine to clear its modules; failures are logged
    // by the engine and the next engine is asked. Once the stop has begun,
    // each engine available then is logged as not asked, also one whose
    // heartbeat has lapsed since.
    void cleanModules();

    // The first step of the stop: every engine, and every engine registered
    // later, refuses to start a request (MasterEngine::refuseRequests);
    // requests already under way run to their ends. Takes the monitor mutex,
    // then each engine's state mutex.
    void refuseEngineRequests();
    bool refusesEngineRequests();

    // Refuses engine requests, then sets the stop flag.
    void stop() override;

protected:
    // Waits the heartbeat check time-out in steps of one second, then checks
    // the engines. Returns false once the stop flag is set.
    bool runPass() override;

private:
    static std::string keyOf(const std::string& ipAddress, int port);

    // Every engine, in registration order; takes the monitor mutex.
    std::vector<std::shared_ptr<MasterEngine>> allEngines();

    const int _heartbeatCheckTimeout;
    const int _communicationTimeout;
    const int _heartbeatTimeout;
    const int _networkByteOrder;

    // Guarded by _mutex. Both maps hold the same engines; the indices in use
    // are exactly 0 to _engineCount - 1. The records' own fields are not.
    // Whether engine requests are refused.
    bool _refusing;
    int _cursor;
    int _engineCount;
    std::unordered_map<std::string, std::shared_ptr<MasterEngine>> _enginesByKey;
    std::unordered_map<int, std::shared_ptr<MasterEngine>> _enginesByIndex;
    Poco::Mutex _mutex;
};

}  // namespace vexa_server
