#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// A binary form as one string of exactly its size. A first pass only counts
// the bytes, without copying array data; the second writes them into memory
// allocated once. A growing string stream copies a large form several times
// into ever larger blocks and once more out of the stream, and every fresh
// block has to be paged in anew. Should the second pass write another size
// (an object changed in between), its own bytes are still what is returned.
class SerializedForm {
public:
    // What serialize writes to the stream it is given; it is called twice.
    static std::string write(const std::function<void(std::ostream&)>& serialize);

    // The binary form of anything with serializeBinary(std::ostream&, bool).
    template <class T>
    static std::string of(T& object, bool networkByteOrder) {
        return write([&](std::ostream& out) { object.serializeBinary(out, networkByteOrder); });
    }
};

}  // namespace VEXA_NS
