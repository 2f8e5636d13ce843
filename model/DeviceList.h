#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "model/Device.h"
#include "model/Entity.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// The devices of all engines, in insertion order. The Device objects are
// shared, not copied.
//
// No lock: filled by the thread that creates it before it is handed on.
class DeviceList : public Entity {
public:
    DeviceList() = default;
    ~DeviceList() override = default;

    // Appends one device. A null pointer is refused with a Poco::Exception,
    // so that every element can be written and compared.
    void addDevice(const std::shared_ptr<Device>& device);
    const std::vector<std::shared_ptr<Device>>& getDeviceList() const { return _deviceList; }

    // Largest first, compared as signed numbers; equal values end in any order.
    void sortByTotalGlobalMem();
    void sortByMultiProcessorCount();

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" "", and "list" of Device forms.
    std::string toJSON() override;
#endif

    // The count as an int32 item, then each Device body in list order.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the count and then that many Device bodies; a count of 0 or less
    // reads none. The list grows as bodies arrive, so a count larger than the
    // bytes behind it costs no memory before the read fails. Codec failures
    // propagate and nothing is returned then.
    static std::shared_ptr<DeviceList> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::vector<std::shared_ptr<Device>> _deviceList;
};

}  // namespace VEXA_NS
