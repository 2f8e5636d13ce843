/*
 * Holds kernels in insertion order and carries them across the binary wire and, in server builds,
 * into JSON. When reading, the list is charged to ReadBudget once, and each entry is charged
 * before its Kernel body is read. Every kernel read goes through addKernel, which keeps null
 * pointers out; a list filled through the non-const getKernelList can still hold one.
 */
#include "model/KernelList.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

void KernelList::addKernel(const std::shared_ptr<Kernel>& kernel) {
    if (!kernel) throw Poco::Exception("Failed add kernel. Kernel is empty");
    _kernelList.push_back(kernel);
}

bool KernelList::validate() const {
    for (const auto& kernel : _kernelList) {
        if (!kernel || !kernel->validate(false)) return false;
    }
    return true;
}

void KernelList::serializeBinary(std::ostream& out, bool networkByteOrder) {
    // The count is written before the kernels are checked, so a null kernel throws after the count
    // and any earlier kernel bodies are already on the stream.
    BinaryParser(out, networkByteOrder).serialize(static_cast<int>(_kernelList.size()));
    for (const auto& kernel : _kernelList) {
        if (!kernel) throw Poco::Exception("Failed serialize kernel list. Empty kernel");
        kernel->serializeBinary(out, networkByteOrder);
    }
}

std::shared_ptr<KernelList> KernelList::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<KernelList>());
    int count = 0;
    BinaryParser(in, networkByteOrder).deserialize(count);
    auto list = std::make_shared<KernelList>();
    // No reserve: the count is the sender's word, not bytes that arrived.
    for (int i = 0; i < count; ++i) {
        ReadBudget::owe(ReadBudget::kListEntry);
        list->addKernel(Kernel::deserializeBinary(in, networkByteOrder));
    }
    return list;
}

#ifdef VEXA_SERVER_BUILD
std::string KernelList::toJSON() { return JsonSerializer::text(*this); }

std::string KernelList::toListJSON() const {
    return JsonSerializer::text(*this, &JsonSerializer::serializeKernelSummaries);
}
#endif

}  // namespace VEXA_NS
