/*
 * Writes and reads one engine's GPU description as a fixed sequence of 27 tagged items through
 * BinaryParser and, in the server build, renders it as JSON. The reader takes items purely by
 * position, so serializeBinary and deserializeBinary must list the same items in the same order.
 * deserializeBinary owes the read budget first, then rebuilds the Device from that sequence.
 */
#include "model/Device.h"

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

Device::Device(int id) : _id(id) {}

// Items are written in exactly the order deserializeBinary reads them. Changing, adding or
// dropping one here without the same change there shifts every later item, so the reader fails or
// fills the wrong fields.
void Device::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    // Address and port lead the body, ahead of the id.
    parser.serialize(_ipAddress);
    parser.serialize(_port);
    parser.serialize(_id);
    parser.serialize(_name);
    parser.serialize(_major);
    parser.serialize(_minor);
    parser.serialize(_totalGlobalMem);
    parser.serialize(_multiProcessorCount);
    parser.serialize(_clockRate);
    parser.serialize(_totalConstMem);
    parser.serialize(_sharedMemPerBlock);
    // regsPerBlock goes before warpSize here and in the reader alike.
    parser.serialize(_regsPerBlock);
    parser.serialize(_warpSize);
    parser.serialize(_maxThreadsPerMultiProcessor);
    parser.serialize(_maxThreadsPerBlock);
    parser.serialize(_maxThreadsDimX);
    parser.serialize(_maxThreadsDimY);
    parser.serialize(_maxThreadsDimZ);
    parser.serialize(_maxGridSizeX);
    parser.serialize(_maxGridSizeY);
    parser.serialize(_maxGridSizeZ);
    parser.serialize(_deviceOverlap);
    parser.serialize(_asyncEngineCount);
    parser.serialize(_kernelExecTimeoutEnabled);
    parser.serialize(_integrated);
    parser.serialize(_canMapHostMemory);
    parser.serialize(_concurrentKernels);
}

std::shared_ptr<Device> Device::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // The cost of one shared Device is owed before any item is read.
    ReadBudget::owe(ReadBudget::sharedObject<Device>());
    BinaryParser parser(in, networkByteOrder);
    // The id is fixed at construction, so the items ahead of it are held
    // until it has been read.
    std::string ipAddress;
    int port = 0;
    int id = 0;
    parser.deserialize(ipAddress);
    parser.deserialize(port);
    parser.deserialize(id);
    auto device = std::make_shared<Device>(id);
    device->_ipAddress = ipAddress;
    device->_port = port;
    // From the name on, items go straight into the new object. If one fails, the exception leaves
    // the partly filled device to be released with its shared pointer.
    parser.deserialize(device->_name);
    parser.deserialize(device->_major);
    parser.deserialize(device->_minor);
    parser.deserialize(device->_totalGlobalMem);
    parser.deserialize(device->_multiProcessorCount);
    parser.deserialize(device->_clockRate);
    parser.deserialize(device->_totalConstMem);
    parser.deserialize(device->_sharedMemPerBlock);
    parser.deserialize(device->_regsPerBlock);
    parser.deserialize(device->_warpSize);
    parser.deserialize(device->_maxThreadsPerMultiProcessor);
    parser.deserialize(device->_maxThreadsPerBlock);
    parser.deserialize(device->_maxThreadsDimX);
    parser.deserialize(device->_maxThreadsDimY);
    parser.deserialize(device->_maxThreadsDimZ);
    parser.deserialize(device->_maxGridSizeX);
    parser.deserialize(device->_maxGridSizeY);
    parser.deserialize(device->_maxGridSizeZ);
    parser.deserialize(device->_deviceOverlap);
    parser.deserialize(device->_asyncEngineCount);
    parser.deserialize(device->_kernelExecTimeoutEnabled);
    parser.deserialize(device->_integrated);
    parser.deserialize(device->_canMapHostMemory);
    parser.deserialize(device->_concurrentKernels);
    return device;
}

#ifdef VEXA_SERVER_BUILD
// The full object form, as JsonSerializer writes a Device.
std::string Device::toJSON() { return JsonSerializer::text(*this); }

std::string Device::toListJSON() const {
    // The same device through serializeDeviceProperties, giving the labelled property list instead
    // of the full object form.
    return JsonSerializer::text(*this, &JsonSerializer::serializeDeviceProperties);
}
#endif

}  // namespace VEXA_NS
