#pragma once

#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// text with every control byte (below 0x20, and 0x7F) written as \xNN, for
// log lines that carry what a peer sent: a name with a line break must not
// forge a log line, nor an escape byte reach a terminal. Replies and stored
// entities keep the original text; only what is logged goes through here.
// Never throws but std::bad_alloc.
std::string printable(const std::string& text);

}  // namespace VEXA_NS
