/*
 * Holds shared Device pointers, reorders them by global memory or multiprocessor count, and writes
 * or reads them as an int count followed by each Device body. The reader owes the read budget for
 * the list, then for each entry before that entry's body is read.
 */
#include "model/DeviceList.h"

#include <algorithm>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

void DeviceList::addDevice(const std::shared_ptr<Device>& device) {
    if (!device) throw Poco::Exception("Failed add device to device list. Device is empty");
    _deviceList.push_back(device);
}

void DeviceList::sortByTotalGlobalMem() {
    // std::sort is not stable, and > puts larger values first: memories 8, 16 and 4 end as 16, 8,
    // 4.
    std::sort(_deviceList.begin(), _deviceList.end(),
              [](const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b) {
                  return a->getTotalGlobalMem() > b->getTotalGlobalMem();
              });
}

void DeviceList::sortByMultiProcessorCount() {
    std::sort(_deviceList.begin(), _deviceList.end(),
              [](const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b) {
                  return a->getMultiProcessorCount() > b->getMultiProcessorCount();
              });
}

void DeviceList::serializeBinary(std::ostream& out, bool networkByteOrder) {
    // The size is cast to int to match the int32 count the reader expects.
    BinaryParser(out, networkByteOrder).serialize(static_cast<int>(_deviceList.size()));
    for (const auto& device : _deviceList) device->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<DeviceList> DeviceList::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<DeviceList>());
    int count = 0;
    BinaryParser(in, networkByteOrder).deserialize(count);
    auto list = std::make_shared<DeviceList>();
    for (int i = 0; i < count; ++i) {
        // Each entry is owed before its body is read, so a failing body leaves the entries already
        // added.
        ReadBudget::owe(ReadBudget::kListEntry);
        list->_deviceList.push_back(Device::deserializeBinary(in, networkByteOrder));
    }
    return list;
}

#ifdef VEXA_SERVER_BUILD
std::string DeviceList::toJSON() { return JsonSerializer::text(*this); }
#endif

}  // namespace VEXA_NS
