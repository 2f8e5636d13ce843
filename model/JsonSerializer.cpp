/*
 * Turns model entities into Poco JSON trees and writes those trees to text by its own rules. Each
 * serialize overload builds one object whose keys come out sorted and which ends with the constant
 * error and status pair; list entities wrap their items' forms under "list". The AsList and
 * Summaries variants give flatter shapes of the same data. Job status forms are built from one
 * snapshot, so a form never mixes two states. The writer walks objects, arrays and scalars
 * recursively, escapes texts, repairs ill-formed UTF-8 and writes non-finite numbers as 0.
 */
#include "model/JsonSerializer.h"

#include <cmath>
#include <cstdint>

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>

#include "model/DataType.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/ExecutionStatus.h"
#include "model/JobStatus.h"
#include "model/JobStatusList.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/MasterEngineInfo.h"
#include "model/MasterSystemInfo.h"
#include "model/Module.h"
#include "model/ModuleList.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Response.h"
#include "model/TaskStatus.h"

namespace VEXA_NS {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// A new object in the default, key-sorting mode.
Object::Ptr newObject() { return new Object(); }

// Arrays keep their elements in the order they are added.
Array::Ptr newArray() { return new Array(); }

// The constant pair on every entity form but the envelope's.
void setStatusPair(Object::Ptr object) {
    // The status here is an int and is written as the number 0, unlike the envelope's char.
    object->set("error", std::string());
    object->set("status", 0);
}

void refuseKernelWithoutParameters(const Kernel& kernel) {
    // Both kernel forms refuse such a kernel before they build anything.
    if (kernel.getParameterList().empty()) {
        throw Poco::Exception("Failed kernel serialize. Kernel parameters list is empty");
    }
}

Object::Ptr kernelSummary(const Kernel& kernel) {
    // Used both inside a full kernel form and on its own in the summary lists.
    Object::Ptr summary = newObject();
    summary->set("kernelDescription", kernel.getDescription());
    summary->set("kernelName", kernel.getName());
    summary->set("moduleName", kernel.getModuleName());
    summary->set("moduleType", kernel.getModuleType());
    summary->set("moduleVersion", kernel.getModuleVersion());
    return summary;
}

// Takes a snapshot rather than the JobStatus, so every field shown comes from one reading.
Object::Ptr jobSummary(const JobStatus::Snapshot& job) {
    Object::Ptr summary = newObject();
    summary->set("endTimestamp", job.endTimestamp);
    summary->set("execution", job.execution);
    summary->set("executionError", job.executionError);
    // The status number is shown as its text name.
    summary->set("executionStatus", executionStatusToString(job.executionStatus));
    summary->set("jobName", job.jobName);
    summary->set("startTimestamp", job.startTimestamp);
    summary->set("uuid", job.uuid);
    return summary;
}

// form(*item) for each item, in list order. An empty pointer fails the form
// as a whole.
template <class Items, class Form>
Array::Ptr forms(const Items& items, Form form) {
    Array::Ptr list = newArray();
    for (const auto& item : items) {
        // The throw leaves the partly filled array to be released, so no half list reaches the
        // caller.
        if (!item) throw Poco::Exception("Failed JSON serialize. List item is empty");
        list->add(form(*item));
    }
    return list;
}

// The entity form of each item, in list order.
template <class Items>
Array::Ptr entityForms(JsonSerializer& serializer, const Items& items) {
    // Overload resolution on each item's type picks which serialize runs.
    return forms(items, [&serializer](const auto& item) { return serializer.serialize(item); });
}

// The shape every list entity shares: "list" and the status pair.
Object::Ptr listForm(const Array::Ptr& list) {
    Object::Ptr root = newObject();
    root->set("list", list);
    setStatusPair(root);
    return root;
}

// Parameters are listed in the kernel's list order, not sorted by their order field.
Array::Ptr parameterForms(JsonSerializer& serializer, const Kernel& kernel) {
    return entityForms(serializer, kernel.getParameterList());
}

Array::Ptr taskStatusForms(JsonSerializer& serializer, const JobStatus::Snapshot& job) {
    // Reads the snapshot's list, so task statuses appended after the snapshot was taken are not
    // shown.
    return entityForms(serializer, job.taskStatusList);
}

Object::Ptr engineEntry(const MasterEngineInfo& engine) {
    Object::Ptr entry = newObject();
    // Read once, so the test and both uses see the same pointer.
    const std::shared_ptr<Device> device = engine.getDevice();
    // Without a device both keys are empty texts, so "deviceId" is then a
    // string where it is otherwise a number; clients rely on that shape.
    if (device) {
        // With a device, deviceId keeps the device's own number type.
        entry->set("deviceId", device->getId());
        entry->set("deviceName", device->getName());
    } else {
        entry->set("deviceId", std::string());
        entry->set("deviceName", std::string());
    }
    entry->set("engineMessage", engine.getEngineMessage());
    entry->set("engineStatus", std::string(engine.getEngineStatus() ? "On" : "off"));
    entry->set("ipAddress", engine.getIpAddress());
    entry->set("numberOfTask", engine.getNumberOfTask());
    entry->set("port", engine.getPort());
    return entry;
}

// One labelled device property: {"key":label,"value":value}.
void addProperty(Array::Ptr list, const std::string& label, const Poco::Dynamic::Var& value) {
    Object::Ptr property = newObject();
    property->set("key", label);
    property->set("value", value);
    list->add(property);
}

}  // namespace

Poco::JSON::Object::Ptr JsonSerializer::serialize(const Response& response) {
    Object::Ptr root = newObject();
    root->set("error", response.getError());
    root->set("status", static_cast<char>(response.getStatus() ? 1 : 0));
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const Device& device) {
    Object::Ptr root = newObject();
    // The object sorts its keys, so the order of these calls does not show in the text.
    root->set("asyncEngineCount", device.getAsyncEngineCount());
    root->set("canMapHostMemory", device.getCanMapHostMemory());
    root->set("clockRate", device.getClockRate());
    root->set("concurrentKernels", device.getConcurrentKernels());
    root->set("deviceOverlap", device.getDeviceOverlap());
    root->set("id", device.getId());
    root->set("integrated", device.getIntegrated());
    root->set("ipAddress", device.getIpAddress());
    root->set("kernelExecTimeoutEnabled", device.getKernelExecTimeoutEnabled());
    root->set("major", device.getMajor());
    root->set("maxGridSizeX", device.getMaxGridSizeX());
    root->set("maxGridSizeY", device.getMaxGridSizeY());
    root->set("maxGridSizeZ", device.getMaxGridSizeZ());
    root->set("maxThreadsDimX", device.getMaxThreadsDimX());
    root->set("maxThreadsDimY", device.getMaxThreadsDimY());
    root->set("maxThreadsDimZ", device.getMaxThreadsDimZ());
    root->set("maxThreadsPerBlock", device.getMaxThreadsPerBlock());
    root->set("maxThreadsPerMultiProcessor", device.getMaxThreadsPerMultiProcessor());
    root->set("minor", device.getMinor());
    root->set("multiProcessorCount", device.getMultiProcessorCount());
    root->set("name", device.getName());
    root->set("port", device.getPort());
    root->set("regsPerBlock", device.getRegsPerBlock());
    root->set("sharedMemPerBlock", device.getSharedMemPerBlock());
    root->set("totalConstMem", device.getTotalConstMem());
    root->set("totalGlobalMem", device.getTotalGlobalMem());
    root->set("warpSize", device.getWarpSize());
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const Module& module) {
    Object::Ptr root = newObject();
    root->set("moduleDescription", module.getDescription());
    root->set("moduleName", module.getName());
    root->set("moduleType", module.getType());
    root->set("moduleVersion", module.getVersion());
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const Parameter& parameter) {
    Object::Ptr root = newObject();
    root->set("dataType", dataTypeToString(parameter.getDataType()));
    root->set("order", parameter.getOrder());
    root->set("parameterDescription", parameter.getDescription());
    root->set("parameterName", parameter.getName());
    root->set("parameterType", parameterTypeToString(parameter.getParameterType()));
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const Kernel& kernel) {
    refuseKernelWithoutParameters(kernel);
    Object::Ptr root = kernelSummary(kernel);
    // Key sorting places parameterList after moduleVersion and before status.
    root->set("parameterList", parameterForms(*this, kernel));
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const TaskStatus& taskStatus) {
    Object::Ptr root = newObject();
    // The execution value goes through writeDouble like every double, so a NaN run time shows as
    // 0.
    root->set("execution", taskStatus.getExecution());
    root->set("executionError", taskStatus.getExecutionError());
    root->set("executionStatus", executionStatusToString(taskStatus.getExecutionStatus()));
    root->set("ipAddress", taskStatus.getIpAddress());
    root->set("port", taskStatus.getPort());
    root->set("startTimestamp", taskStatus.getStartTimestamp());
    root->set("taskName", taskStatus.getTaskName());
    root->set("uuid", taskStatus.getUuid());
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const JobStatus& jobStatus) {
    // One snapshot feeds both the summary keys and the task list, so they agree even while the job
    // moves on.
    const JobStatus::Snapshot job = jobStatus.getSnapshot();
    Object::Ptr root = jobSummary(job);
    root->set("taskStatusList", taskStatusForms(*this, job));
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const MasterEngineInfo& engineInfo) {
    Object::Ptr root = newObject();
    // Without a device the key is left out entirely, whereas the list form writes empty texts.
    if (const std::shared_ptr<Device> device = engineInfo.getDevice()) root->set("device", serialize(*device));
    root->set("engineMessage", engineInfo.getEngineMessage());
    root->set("engineStatus", std::string(engineInfo.getEngineStatus() ? "On" : "Off"));
    root->set("ipAddress", engineInfo.getIpAddress());
    root->set("numberOfTask", engineInfo.getNumberOfTask());
    root->set("port", engineInfo.getPort());
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const MasterSystemInfo& systemInfo) {
    Object::Ptr root = newObject();
    // Each engine gets its full form here, nested device included.
    root->set("masterEngineInfoList", entityForms(*this, systemInfo.getMasterEngineInfoList()));
    root->set("systemStatus", systemInfo.getSystemStatus());
    root->set("systemVersion", systemInfo.getSystemVersion());
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const DeviceList& deviceList) {
    // The four list entities differ only in which items they pass; an empty list gives "list":[]
    // with the status pair.
    return listForm(entityForms(*this, deviceList.getDeviceList()));
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const JobStatusList& jobStatusList) {
    return listForm(entityForms(*this, jobStatusList.getJobStatusList()));
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const KernelList& kernelList) {
    return listForm(entityForms(*this, kernelList.getKernelList()));
}

Poco::JSON::Object::Ptr JsonSerializer::serialize(const ModuleList& moduleList) {
    return listForm(entityForms(*this, moduleList.getModules()));
}

Poco::JSON::Object::Ptr JsonSerializer::serializeDeviceProperties(const Device& device) {
    Array::Ptr properties = newArray();
    // These property objects sort their keys too, so each is written key first, then value; the
    // array keeps the order of these calls.
    addProperty(properties, "ipAddress", device.getIpAddress());
    addProperty(properties, "port", device.getPort());
    addProperty(properties, "id", device.getId());
    addProperty(properties, "name", device.getName());
    addProperty(properties, "major", device.getMajor());
    addProperty(properties, "minor", device.getMinor());
    addProperty(properties, "total global memory", device.getTotalGlobalMem());
    addProperty(properties, "multiProcessor count", device.getMultiProcessorCount());
    addProperty(properties, "clock rate", device.getClockRate());
    addProperty(properties, "total constant memory", device.getTotalConstMem());
    addProperty(properties, "shared memory per block", device.getSharedMemPerBlock());
    addProperty(properties, "registers per block", device.getRegsPerBlock());
    addProperty(properties, "warp size", device.getWarpSize());
    addProperty(properties, "max threads per multiProcessor", device.getMaxThreadsPerMultiProcessor());
    addProperty(properties, "max threads per block", device.getMaxThreadsPerBlock());
    addProperty(properties, "max threads dim X", device.getMaxThreadsDimX());
    addProperty(properties, "max threads dim Y", device.getMaxThreadsDimY());
    addProperty(properties, "max threads dim Z", device.getMaxThreadsDimZ());
    addProperty(properties, "max grid size X", device.getMaxGridSizeX());
    addProperty(properties, "max grid size Y", device.getMaxGridSizeY());
    addProperty(properties, "max grid size Z", device.getMaxGridSizeZ());
    addProperty(properties, "device overlap", device.getDeviceOverlap());
    addProperty(properties, "async engine count", device.getAsyncEngineCount());
    addProperty(properties, "kernel exec timeout enabled", device.getKernelExecTimeoutEnabled());
    addProperty(properties, "integrated", device.getIntegrated());
    addProperty(properties, "can map host memory", device.getCanMapHostMemory());
    addProperty(properties, "concurrent kernels", device.getConcurrentKernels());
    Object::Ptr root = newObject();
    root->set("devicePropertyList", properties);
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serializeKernelAsList(const Kernel& kernel) {
    refuseKernelWithoutParameters(kernel);
    Object::Ptr root = newObject();
    Array::Ptr summaries = newArray();
    // The one summary is placed in a one-element array under kernelList, beside the full parameter
    // list.
    summaries->add(kernelSummary(kernel));
    root->set("kernelList", summaries);
    root->set("parameterList", parameterForms(*this, kernel));
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serializeKernelSummaries(const KernelList& kernelList) {
    // Summaries only: parameters are not listed, and a kernel without parameters is not refused
    // here.
    return listForm(forms(kernelList.getKernelList(), kernelSummary));
}

Poco::JSON::Object::Ptr JsonSerializer::serializeJobStatusAsList(const JobStatus& jobStatus) {
    // One snapshot serves both arrays, as in the full form.
    const JobStatus::Snapshot job = jobStatus.getSnapshot();
    Object::Ptr root = newObject();
    Array::Ptr summaries = newArray();
    summaries->add(jobSummary(job));
    root->set("jobStatusList", summaries);
    root->set("taskStatusList", taskStatusForms(*this, job));
    setStatusPair(root);
    return root;
}

Poco::JSON::Object::Ptr JsonSerializer::serializeJobStatusSummaries(const JobStatusList& jobStatusList) {
    return listForm(forms(jobStatusList.getJobStatusList(),
                          [](const JobStatus& jobStatus) { return jobSummary(jobStatus.getSummarySnapshot()); }));
}

Poco::JSON::Object::Ptr JsonSerializer::serializeMasterSystemInfoAsList(const MasterSystemInfo& systemInfo) {
    Object::Ptr root = newObject();
    // Uses flat engine entries with the device fields inlined, rather than the nested engine
    // forms.
    root->set("masterEngineInfoList", forms(systemInfo.getMasterEngineInfoList(), engineEntry));
    Object::Ptr summary = newObject();
    summary->set("systemStatus", systemInfo.getSystemStatus());
    summary->set("systemVersion", systemInfo.getSystemVersion());
    Array::Ptr summaries = newArray();
    // The system fields go into a one-element array under masterSystemInfoList.
    summaries->add(summary);
    root->set("masterSystemInfoList", summaries);
    setStatusPair(root);
    return root;
}

void JsonSerializer::setValue(Poco::JSON::Object::Ptr object, const std::string& key,
                              const Poco::Dynamic::Var& value) {
    // These three setters are plain wrappers over Object::set, for callers that build their own
    // trees.
    object->set(key, value);
}

void JsonSerializer::setArray(Poco::JSON::Object::Ptr object, const std::string& key,
                              const Poco::JSON::Array::Ptr& array) {
    object->set(key, array);
}

void JsonSerializer::setObject(Poco::JSON::Object::Ptr object, const std::string& key,
                               const Poco::JSON::Object::Ptr& nested) {
    object->set(key, nested);
}

void JsonSerializer::addNameValue(Poco::JSON::Array::Ptr array, const std::string& name,
                                  const Poco::Dynamic::Var& value) {
    // This object keeps the order in which keys are set rather than sorting them.
    Object::Ptr pair = new Object(Poco::JSON_PRESERVE_KEY_ORDER);
    pair->set("name", name);
    pair->set("value", value);
    array->add(pair);
}

std::string JsonSerializer::toString(const Poco::JSON::Object::Ptr& root) {
    std::string out;
    // A null root yields an empty string, not the text null.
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
    // Gives just the escaped, double-quoted text, the same as any string value inside a tree.
    writeString(out, text);
    return out;
}

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
const char kReplacement[] = "\xEF\xBF\xBD";

// What begins at a byte of 0x80 or above: a well-formed UTF-8 sequence (2 to
// 4 bytes), or else the maximal ill-formed subsequence there (1 to 3 bytes):
// the longest start of a well-formed sequence, or the first byte alone when
// none begins there. The bounds on each byte are those of well-formed UTF-8,
// so overlong forms, surrogates and code points past U+10FFFF are
// ill-formed.
struct Utf8Sequence {
    std::size_t length;
    bool wellFormed;
};

Utf8Sequence utf8SequenceAt(const std::string& text, std::size_t at) {
    // Called only for bytes of 0x80 and above, with at inside the text.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // Bounds of the byte after the lead; every later one lies in 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could start only overlong two-byte forms, so they fall to the ill-formed branch
    // together with F5 to FF and the continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0 or more, which rules out overlong three-byte forms;
        // after ED it must be at most 9F, which rules out surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 the second byte must be 90 or more, which rules out overlong forms; after F4 it
        // may be at most 8F, which keeps the code point at or below U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Handles a text that ends mid-sequence: E2 82 at the end gives length 2, so one
        // replacement covers both bytes.
        if (at + i >= text.size()) return {i, false};
        const auto byte = static_cast<unsigned char>(text[at + i]);
        // The returned length counts only the bytes that fitted: E0 80 gives 1, so the 80 is
        // looked at again and gets its own replacement.
        if (byte < low || byte > high) return {i, false};
        // The special bounds hold for the second byte only.
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

}  // namespace

// The tree is written here rather than by Object::stringify: POCO 1.11 leaves
// "/" unescaped and would write a NaN as nan, which no JSON parser reads.
// Texts are kept as any peer sent them, and strict readers refuse a JSON text
// that is not UTF-8: each ill-formed subsequence is written as one U+FFFD,
// the practice of the Unicode standard and of browsers' decoders.
void JsonSerializer::writeString(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    // Reserves for the plain case; escapes and replacements may still grow the string.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Bytes below 0x80 are ASCII and are handled one by one below.
        const char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const Utf8Sequence sequence = utf8SequenceAt(text, at);
            if (sequence.wellFormed) {
                out.append(text, at, sequence.length);
            } else {
                // One U+FFFD stands for the whole ill-formed part, however many bytes it spans.
                out += kReplacement;
            }
            // The length is at least 1, so this never wraps; together with the loop's increment,
            // the scan moves past the whole sequence.
            at += sequence.length - 1;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            // Every slash becomes \/, so "</" never appears unescaped in the text.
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

void JsonSerializer::writeDouble(std::string& out, double value) {
    // An engine may report a NaN or an infinite run time; JSON has no text
    // for either, and a reply must always parse.
    if (!std::isfinite(value)) {
        // NaN and both infinities are all written as 0.
        out += '0';
        return;
    }
    // Shortest text that reads back as the same double; -0 shows as 0.
    out += Poco::NumberFormatter::format(value);
}

void JsonSerializer::writeObject(std::string& out, const Poco::JSON::Object& object) {
    out += '{';
    bool first = true;
    // getNames gives the keys in byte order, or in the order they were set
    // for an object that keeps that order.
    for (const std::string& key : object.getNames()) {
        // No spaces or newlines are written between members.
        if (!first) out += ',';
        first = false;
        writeString(out, key);
        out += ':';
        // Each value is written by its kind through write, which recurses into nested objects and
        // arrays.
        write(out, object.get(key));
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
    // An empty Var and a null object or array pointer each become null.
    if (value.isEmpty()) {
        out += "null";
    } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        const auto& object = value.extract<Poco::JSON::Object::Ptr>();
        if (object) writeObject(out, *object); else out += "null";
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array) writeArray(out, *array); else out += "null";
    } else if (value.type() == typeid(char)) {
        writeString(out, std::string(1, value.extract<char>()));
    } else if (value.isString()) {
        writeString(out, value.extract<std::string>());
    } else if (value.isBoolean()) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (value.isInteger()) {
        // Signed and unsigned values take separate 64-bit paths, so 18446744073709551615 held in a
        // UInt64 is not written as a negative number.
        if (value.isSigned()) {
            out += Poco::NumberFormatter::format(value.convert<Poco::Int64>());
        } else {
            out += Poco::NumberFormatter::format(value.convert<Poco::UInt64>());
        }
    } else if (value.isNumeric()) {
        // The remaining numeric types go through writeDouble and its non-finite rule.
        writeDouble(out, value.convert<double>());
    } else {
        // Anything else fails the whole text: the exception passes through toString, so no partial
        // output is returned.
        throw Poco::Exception("Failed JSON serialize. Unsupported value type");
    }
}

}  // namespace VEXA_NS
