#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "model/Entity.h"
#include "model/Kernel.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// Several kernels at once, in insertion order.
//
// Wire form: int32 count, then count Kernel forms.
//
// No locks: built by one thread, afterwards only read. Copying the list
// copies the vector; the kernels themselves are shared.
class KernelList : public Entity {
public:
    KernelList() = default;
    KernelList(const KernelList& other) = default;

    // Appends kernel; throws Poco::Exception for an empty pointer.
    void addKernel(const std::shared_ptr<Kernel>& kernel);

    std::vector<std::shared_ptr<Kernel>>& getKernelList() { return _kernelList; }
    const std::vector<std::shared_ptr<Kernel>>& getKernelList() const { return _kernelList; }

    // True when every kernel is there and passes validate(false), checked in
    // order up to the first failure; an empty list is valid.
    bool validate() const;

#ifdef VEXA_SERVER_BUILD
    // "list" of Kernel forms; fails as a whole when one kernel is empty or
    // has no parameters.
    std::string toJSON() override;
    // "list" of kernel summaries, without parameters; every kernel is shown,
    // and an empty one fails the whole form.
    std::string toListJSON() const;
#endif

    // Throws Poco::Exception when a kernel of the list is empty.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads a list; kernel failures propagate. A count of 0 or less gives an
    // empty list; the list grows only as kernels actually arrive.
    static std::shared_ptr<KernelList> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::vector<std::shared_ptr<Kernel>> _kernelList;
};

}  // namespace VEXA_NS
