#pragma once

#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "model/Namespace.h"

namespace VEXA_NS {

class Device;
class DeviceList;
class JobStatus;
class JobStatusList;
class Kernel;
class KernelList;
class MasterEngineInfo;
class MasterSystemInfo;
class Module;
class ModuleList;
class Parameter;
class Response;
class TaskStatus;

// The one writer of JSON text. For an entity it builds a tree of POCO JSON
// objects (keys in ascending byte order) and arrays (list order), then turns
// the tree into compact text with the system's string escapes: quotation
// mark, backslash and solidus are escaped, control characters become \b, \f,
// \n, \r, \t or \u00XX, other bytes pass through, except that the text is
// always UTF-8: each maximal ill-formed subsequence of a text (a byte that
// begins no UTF-8 sequence, or the start of one cut short) is written as one
// U+FFFD, while the entity keeps its bytes. Doubles take their shortest
// form (2, 0.25, 1e+15); a NaN or an infinity is written as 0 so that the text
// always parses. A char value is written as a one-character string.
//
// Every entity form but the envelope's carries "status" 0 and "error" "".
// Summaries, device property objects and engine entries carry neither.
//
// Stateless: made on the caller's stack for one text; any number of threads
// may use their own at once. Entities are only read; a JobStatus is read under
// one hold of its own mutex (JobStatus::getSnapshot, or getSummarySnapshot
// where no task is shown). Nothing is caught: an exception reaches the caller
// and no text is produced.
class JsonSerializer {
public:
    // The envelope's form: "error" text and "status" as a one-character string.
    Poco::JSON::Object::Ptr serialize(const Response& response);

    // The entity forms. A kernel without parameters has no form: Kernel and
    // KernelList throw Poco::Exception "Failed kernel serialize. Kernel
    // parameters list is empty". A parameter whose data type or parameter type
    // has no text fails with the conversion's exception.
    Poco::JSON::Object::Ptr serialize(const Device& device);
    Poco::JSON::Object::Ptr serialize(const Module& module);
    Poco::JSON::Object::Ptr serialize(const Parameter& parameter);
    Poco::JSON::Object::Ptr serialize(const Kernel& kernel);
    Poco::JSON::Object::Ptr serialize(const TaskStatus& taskStatus);
    Poco::JSON::Object::Ptr serialize(const JobStatus& jobStatus);
    Poco::JSON::Object::Ptr serialize(const MasterEngineInfo& engineInfo);
    Poco::JSON::Object::Ptr serialize(const MasterSystemInfo& systemInfo);
    Poco::JSON::Object::Ptr serialize(const DeviceList& deviceList);
    Poco::JSON::Object::Ptr serialize(const JobStatusList& jobStatusList);
    Poco::JSON::Object::Ptr serialize(const KernelList& kernelList);
    Poco::JSON::Object::Ptr serialize(const ModuleList& moduleList);

    // The list forms. "devicePropertyList": 27 {"key","value"} objects in a
    // fixed order.
    Poco::JSON::Object::Ptr serializeDeviceProperties(const Device& device);
    // "kernelList" holds the kernel's summary, "parameterList" its Parameter
    // forms; a kernel without parameters is refused as in serialize(Kernel).
    Poco::JSON::Object::Ptr serializeKernelAsList(const Kernel& kernel);
    // "list" of kernel summaries; kernels without parameters are shown too.
    Poco::JSON::Object::Ptr serializeKernelSummaries(const KernelList& kernelList);
    // "jobStatusList" holds the job's summary, "taskStatusList" its
    // TaskStatus forms, both from one reading of the job status.
    Poco::JSON::Object::Ptr serializeJobStatusAsList(const JobStatus& jobStatus);
    // "list" of job summaries, each from one reading of its job status.
    Poco::JSON::Object::Ptr serializeJobStatusSummaries(const JobStatusList& jobStatusList);
    // "masterSystemInfoList" holds the system summary, "masterEngineInfoList"
    // one engine entry per engine.
    Poco::JSON::Object::Ptr serializeMasterSystemInfoAsList(const MasterSystemInfo& systemInfo);

    // Sets key; a second set of the same key replaces the value.
    void setValue(Poco::JSON::Object::Ptr object, const std::string& key, const Poco::Dynamic::Var& value);
    void setArray(Poco::JSON::Object::Ptr object, const std::string& key, const Poco::JSON::Array::Ptr& array);
    void setObject(Poco::JSON::Object::Ptr object, const std::string& key,
                   const Poco::JSON::Object::Ptr& nested);
    // Appends {"name":name,"value":value}; that object keeps its keys in the
    // order they were set.
    void addNameValue(Poco::JSON::Array::Ptr array, const std::string& name, const Poco::Dynamic::Var& value);

    // Compact text of a tree: no blanks, no line breaks, no final newline.
    // Values may be objects, arrays, texts, chars, booleans, integers and
    // floating-point numbers (an empty Var is null); any other kind throws
    // Poco::Exception "Failed JSON serialize. Unsupported value type".
    std::string toString(const Poco::JSON::Object::Ptr& root);
    std::string toString(const Poco::JSON::Array::Ptr& root);

    // A text as a JSON string literal, quotes included.
    static std::string quote(const std::string& text);

    // The compact text of entity's form, or of the form that member gives:
    // the whole body of an entity's toJSON or toListJSON.
    template <class T>
    static std::string text(const T& entity) {
        return text(entity, &JsonSerializer::serialize);
    }
    template <class T>
    static std::string text(const T& entity, Poco::JSON::Object::Ptr (JsonSerializer::*form)(const T&)) {
        JsonSerializer serializer;
        return serializer.toString((serializer.*form)(entity));
    }

private:
    static void write(std::string& out, const Poco::Dynamic::Var& value);
    static void writeObject(std::string& out, const Poco::JSON::Object& object);
    static void writeArray(std::string& out, const Poco::JSON::Array& array);
    static void writeString(std::string& out, const std::string& text);
    static void writeDouble(std::string& out, double value);
};

}  // namespace VEXA_NS
