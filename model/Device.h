#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/Entity.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// One engine's GPU as the engine reports it: the engine's address and port,
// the device's id on that engine, and the runtime's device properties of the
// same names (three-element ones split into X, Y and Z).
//
// No lock: filled by the thread that creates it before it is handed on, and
// not changed afterwards.
class Device : public Entity {
public:
    // Texts start empty and every other number at 0.
    explicit Device(int id);
    ~Device() override = default;

    const std::string& getIpAddress() const { return _ipAddress; }
    void setIpAddress(const std::string& ipAddress) { _ipAddress = ipAddress; }
    int getPort() const { return _port; }
    void setPort(int port) { _port = port; }
    int getId() const { return _id; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    int getMajor() const { return _major; }
    void setMajor(int major) { _major = major; }
    int getMinor() const { return _minor; }
    void setMinor(int minor) { _minor = minor; }
    std::int64_t getTotalGlobalMem() const { return _totalGlobalMem; }
    void setTotalGlobalMem(std::int64_t totalGlobalMem) { _totalGlobalMem = totalGlobalMem; }
    int getMultiProcessorCount() const { return _multiProcessorCount; }
    void setMultiProcessorCount(int multiProcessorCount) { _multiProcessorCount = multiProcessorCount; }
    int getClockRate() const { return _clockRate; }
    void setClockRate(int clockRate) { _clockRate = clockRate; }
    std::int64_t getTotalConstMem() const { return _totalConstMem; }
    void setTotalConstMem(std::int64_t totalConstMem) { _totalConstMem = totalConstMem; }
    std::int64_t getSharedMemPerBlock() const { return _sharedMemPerBlock; }
    void setSharedMemPerBlock(std::int64_t sharedMemPerBlock) { _sharedMemPerBlock = sharedMemPerBlock; }
    int getWarpSize() const { return _warpSize; }
    void setWarpSize(int warpSize) { _warpSize = warpSize; }
    int getMaxThreadsPerMultiProcessor() const { return _maxThreadsPerMultiProcessor; }
    void setMaxThreadsPerMultiProcessor(int maxThreadsPerMultiProcessor) { _maxThreadsPerMultiProcessor = maxThreadsPerMultiProcessor; }
    int getMaxThreadsPerBlock() const { return _maxThreadsPerBlock; }
    void setMaxThreadsPerBlock(int maxThreadsPerBlock) { _maxThreadsPerBlock = maxThreadsPerBlock; }
    int getRegsPerBlock() const { return _regsPerBlock; }
    void setRegsPerBlock(int regsPerBlock) { _regsPerBlock = regsPerBlock; }
    int getMaxThreadsDimX() const { return _maxThreadsDimX; }
    void setMaxThreadsDimX(int maxThreadsDimX) { _maxThreadsDimX = maxThreadsDimX; }
    int getMaxThreadsDimY() const { return _maxThreadsDimY; }
    void setMaxThreadsDimY(int maxThreadsDimY) { _maxThreadsDimY = maxThreadsDimY; }
    int getMaxThreadsDimZ() const { return _maxThreadsDimZ; }
    void setMaxThreadsDimZ(int maxThreadsDimZ) { _maxThreadsDimZ = maxThreadsDimZ; }
    int getMaxGridSizeX() const { return _maxGridSizeX; }
    void setMaxGridSizeX(int maxGridSizeX) { _maxGridSizeX = maxGridSizeX; }
    int getMaxGridSizeY() const { return _maxGridSizeY; }
    void setMaxGridSizeY(int maxGridSizeY) { _maxGridSizeY = maxGridSizeY; }
    int getMaxGridSizeZ() const { return _maxGridSizeZ; }
    void setMaxGridSizeZ(int maxGridSizeZ) { _maxGridSizeZ = maxGridSizeZ; }
    int getDeviceOverlap() const { return _deviceOverlap; }
    void setDeviceOverlap(int deviceOverlap) { _deviceOverlap = deviceOverlap; }
    int getAsyncEngineCount() const { return _asyncEngineCount; }
    void setAsyncEngineCount(int asyncEngineCount) { _asyncEngineCount = asyncEngineCount; }
    int getKernelExecTimeoutEnabled() const { return _kernelExecTimeoutEnabled; }
    void setKernelExecTimeoutEnabled(int kernelExecTimeoutEnabled) { _kernelExecTimeoutEnabled = kernelExecTimeoutEnabled; }
    int getIntegrated() const { return _integrated; }
    void setIntegrated(int integrated) { _integrated = integrated; }
    int getCanMapHostMemory() const { return _canMapHostMemory; }
    void setCanMapHostMemory(int canMapHostMemory) { _canMapHostMemory = canMapHostMemory; }
    int getConcurrentKernels() const { return _concurrentKernels; }
    void setConcurrentKernels(int concurrentKernels) { _concurrentKernels = concurrentKernels; }

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" "".
    std::string toJSON() override;
    // The device as 27 labelled properties.
    std::string toListJSON() const;
#endif

    // 27 items; the wire puts id third and regsPerBlock before warpSize,
    // unlike the declared order. Codec failures propagate.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the 27 items of serializeBinary. Throws the codec's
    // Poco::Exception on a short or mistyped body; nothing is returned then.
    static std::shared_ptr<Device> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::string _ipAddress;
    int _port = 0;
    std::string _name;
    int _major = 0;
    int _minor = 0;
    std::int64_t _totalGlobalMem = 0;
    int _multiProcessorCount = 0;
    int _clockRate = 0;
    std::int64_t _totalConstMem = 0;
    std::int64_t _sharedMemPerBlock = 0;
    int _warpSize = 0;
    int _maxThreadsPerMultiProcessor = 0;
    int _maxThreadsPerBlock = 0;
    int _regsPerBlock = 0;
    int _maxThreadsDimX = 0;
    int _maxThreadsDimY = 0;
    int _maxThreadsDimZ = 0;
    int _maxGridSizeX = 0;
    int _maxGridSizeY = 0;
    int _maxGridSizeZ = 0;
    int _deviceOverlap = 0;
    int _asyncEngineCount = 0;
    int _kernelExecTimeoutEnabled = 0;
    int _integrated = 0;
    int _canMapHostMemory = 0;
    int _concurrentKernels = 0;
    const int _id;
};

}  // namespace VEXA_NS
