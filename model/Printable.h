#pragma once

#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// text with every control byte (below 0x20, and 0x7F) written as \xNN, for
// log lines that carry what a peer sent: a name with a line break must not
// forge a log line, nor an escape byte reach a terminal. Replies and stored
// entities keep the original text; only what is logged goes through here.
// A peer's text is cut by quoted() before it joins a log line.
// Never throws but std::bad_alloc.
std::string printable(const std::string& text);

// A text a peer sent, as error texts, reply texts and log lines quote it:
// the text itself when it is at most Limits::kQuotedText bytes long, else
// its first Limits::kQuotedText bytes (fewer where that would split a UTF-8
// sequence) followed by "...(N bytes)", N being the whole text's length. A
// name or an engine's error text may be as long as a request; the texts that
// mention it must not each copy it whole. Stored entities keep the whole
// text. Never throws but std::bad_alloc.
std::string quoted(const std::string& text);

}  // namespace VEXA_NS
