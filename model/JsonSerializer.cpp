#include "model/JsonSerializer.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>

#include "model/Response.h"

namespace VEXA_NS {

Poco::JSON::Object::Ptr JsonSerializer::serialize(Response& response) {
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object();
    root->set("error", response.getError());
    root->set("status", std::string(1, response.getStatus() ? '\x01' : '\x00'));
    return root;
}

std::string JsonSerializer::toString(const Poco::JSON::Object::Ptr& root) {
    std::string out;
    if (root) writeObject(out, *root);
    return out;
}

std::string JsonSerializer::toString(const Poco::JSON::Array::Ptr& root) {
    std::string out;
    if (root) writeArray(out, *root);
    return out;
}

std::string JsonSerializer::quote(const std::string& text) {
    std::string out;
    writeString(out, text);
    return out;
}

void JsonSerializer::writeString(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void JsonSerializer::writeObject(std::string& out, const Poco::JSON::Object& object) {
    out += '{';
    bool first = true;
    // The object keeps its keys in a std::map, so this walk is in byte order.
    for (const auto& member : object) {
        if (!first) out += ',';
        first = false;
        writeString(out, member.first);
        out += ':';
        write(out, member.second);
    }
    out += '}';
}

void JsonSerializer::writeArray(std::string& out, const Poco::JSON::Array& array) {
    out += '[';
    bool first = true;
    for (const auto& element : array) {
        if (!first) out += ',';
        first = false;
        write(out, element);
    }
    out += ']';
}

void JsonSerializer::write(std::string& out, const Poco::Dynamic::Var& value) {
    if (value.isEmpty()) {
        out += "null";
    } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        const auto& object = value.extract<Poco::JSON::Object::Ptr>();
        if (object) writeObject(out, *object); else out += "null";
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array) writeArray(out, *array); else out += "null";
    } else if (value.isString()) {
        writeString(out, value.extract<std::string>());
    } else if (value.isBoolean()) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (value.isInteger()) {
        if (value.isSigned()) {
            out += Poco::NumberFormatter::format(value.convert<Poco::Int64>());
        } else {
            out += Poco::NumberFormatter::format(value.convert<Poco::UInt64>());
        }
    } else if (value.isNumeric()) {
        out += Poco::NumberFormatter::format(value.convert<double>());
    } else {
        throw Poco::Exception("Failed JSON serialize. Unsupported value type");
    }
}

}  // namespace VEXA_NS
