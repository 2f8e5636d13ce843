#pragma once

#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "model/Namespace.h"

namespace VEXA_NS {

class Response;

// The one writer of JSON text. For an entity it builds a tree of POCO JSON
// objects (keys in ascending byte order) and arrays (list order), then turns
// the tree into compact text with the system's string escapes: quotation
// mark, backslash and solidus are escaped, control characters become \b, \f,
// \n, \r, \t or \u00XX. Stateless: made on the caller's stack for one text;
// any number of threads may use their own at once.
class JsonSerializer {
public:
    // The envelope's form: "error" text and "status" as a one-character string.
    Poco::JSON::Object::Ptr serialize(Response& response);

    // Compact text of a tree: no blanks, no line breaks, no final newline.
    std::string toString(const Poco::JSON::Object::Ptr& root);
    std::string toString(const Poco::JSON::Array::Ptr& root);

    // A text as a JSON string literal, quotes included.
    static std::string quote(const std::string& text);

private:
    static void write(std::string& out, const Poco::Dynamic::Var& value);
    static void writeObject(std::string& out, const Poco::JSON::Object& object);
    static void writeArray(std::string& out, const Poco::JSON::Array& array);
    static void writeString(std::string& out, const std::string& text);
};

}  // namespace VEXA_NS
