/*
 * Each sample builder returns a fresh shared_ptr per call, so a test may change what it gets
 * without affecting other tests. Each k...Form or k...Summary constant is the exact text that the
 * matching form must write. Where one form nests another, the constant is built by concatenation:
 * kKernelForm holds both parameter forms, kJobStatusForm holds the task form, and
 * kEngineWithDeviceForm holds kDeviceForm. expectForms runs each FormCase and checks both the text
 * and that the text parses. The constants are namespace-scope const strings, so each file that
 * includes this header gets its own copy.
 */
#pragma once

// Sample entities and their exact JSON texts, shared by the tests of the
// entity forms and of the list forms.

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "model/DataType.h"
#include "model/Device.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/MasterEngineInfo.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/TaskStatus.h"
#include "model/ValueInt.h"

namespace json_test {

using namespace vexa_server;

// One form of one entity and the text it must give.
struct FormCase {
    std::string what;
    // Deferred so that the form is produced inside expectForms's loop, and so a test's lambda may
    // capture its locals by reference.
    std::function<std::string()> form;
    std::string expected;
};

// Fails the test unless text is JSON that a standard parser reads back.
inline void expectParses(const std::string& text, const std::string& what) {
    // Only Poco::Exception is caught. ADD_FAILURE records the failure without ending the test, so
    // later cases still run.
    try {
        Poco::JSON::Parser().parse(text);
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << what << ": the text does not parse: " << e.displayText() << "\n" << text;
    }
}

// EXPECT_EQ does not stop the loop, so every case is compared and parsed even after a mismatch.
inline void expectForms(const std::vector<FormCase>& cases) {
    for (const auto& c : cases) {
        const std::string text = c.form();
        EXPECT_EQ(c.expected, text) << c.what;
        expectParses(text, c.what);
    }
}

// Every field a different value, the 64-bit ones beyond 32 bits, so that a
// swapped or narrowed field shows.
inline std::shared_ptr<Device> sampleDevice(int id = 3) {
    // The default id is 3, the id the expected texts hold. Passing 0 makes the device used to
    // check a real id of 0.
    auto device = std::make_shared<Device>(id);
    device->setIpAddress("10.0.0.7");
    device->setPort(8081);
    device->setName("GPU/1");
    device->setMajor(7);
    device->setMinor(5);
    // This value and the two 64-bit values below exceed 2^32 - 1, so truncating them to 32 bits
    // would change the text.
    device->setTotalGlobalMem(8589934592LL);
    device->setMultiProcessorCount(40);
    device->setClockRate(1590000);
    device->setTotalConstMem(4294967297LL);
    device->setSharedMemPerBlock(4294967298LL);
    device->setRegsPerBlock(65536);
    device->setWarpSize(32);
    device->setMaxThreadsPerMultiProcessor(1536);
    device->setMaxThreadsPerBlock(1024);
    device->setMaxThreadsDimX(1023);
    device->setMaxThreadsDimY(1022);
    device->setMaxThreadsDimZ(64);
    device->setMaxGridSizeX(2147483647);
    device->setMaxGridSizeY(65535);
    device->setMaxGridSizeZ(65534);
    device->setDeviceOverlap(11);
    device->setAsyncEngineCount(12);
    device->setKernelExecTimeoutEnabled(13);
    device->setIntegrated(14);
    device->setCanMapHostMemory(15);
    device->setConcurrentKernels(16);
    return device;
}

// Keys are in byte order, and the name "GPU/1" is written "GPU\/1".
const std::string kDeviceForm =
    R"({"asyncEngineCount":12,"canMapHostMemory":15,"clockRate":1590000,"concurrentKernels":16,)"
    R"("deviceOverlap":11,"error":"","id":3,"integrated":14,"ipAddress":"10.0.0.7","kernelExecTimeoutEnabled":13,)"
    R"("major":7,"maxGridSizeX":2147483647,"maxGridSizeY":65535,"maxGridSizeZ":65534,"maxThreadsDimX":1023,)"
    R"("maxThreadsDimY":1022,"maxThreadsDimZ":64,"maxThreadsPerBlock":1024,"maxThreadsPerMultiProcessor":1536,)"
    R"("minor":5,"multiProcessorCount":40,"name":"GPU\/1","port":8081,"regsPerBlock":65536,)"
    R"("sharedMemPerBlock":4294967298,"status":0,"totalConstMem":4294967297,"totalGlobalMem":8589934592,)"
    R"("warpSize":32})";

// A kernel with two parameters; they hold a global value name and a value,
// which the forms leave out.
inline std::shared_ptr<Kernel> sampleKernel() {
    // The module type is 3. The description "in/put" below makes kFirstParameterForm show the "\/"
    // escape.
    auto kernel = std::make_shared<Kernel>("add", "math", "1.0", 3, "adds");
    auto input = std::make_shared<Parameter>("a", 0, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_INPUT, "in/put");
    input->setGlobalValue("shared");
    kernel->addParameter(input);
    auto count = std::make_shared<Parameter>("n", 1, DATA_TYPE_INT, PARAMETER_TYPE_OUTPUT, "count");
    count->setValue(std::make_shared<ValueInt>(5, "n"));
    kernel->addParameter(count);
    return kernel;
}

// The data type and parameter type are written as words ("Float array", "Input"), not as numbers.
const std::string kFirstParameterForm =
    R"({"dataType":"Float array","error":"","order":0,"parameterDescription":"in\/put","parameterName":"a",)"
    R"("parameterType":"Input","status":0})";
const std::string kSecondParameterForm =
    R"({"dataType":"Int","error":"","order":1,"parameterDescription":"count","parameterName":"n",)"
    R"("parameterType":"Output","status":0})";
// A kernel's summary: no "error", no "status" and no parameters. The list forms use it as an
// element.
const std::string kKernelSummary =
    R"({"kernelDescription":"adds","kernelName":"add","moduleName":"math","moduleType":3,"moduleVersion":"1.0"})";
const std::string kKernelForm = R"({"error":"","kernelDescription":"adds","kernelName":"add","moduleName":"math",)"
                                R"("moduleType":3,"moduleVersion":"1.0","parameterList":[)" +
                                kFirstParameterForm + "," + kSecondParameterForm + R"(],"status":0})";

inline std::shared_ptr<TaskStatus> sampleTaskStatus() {
    auto task = std::make_shared<TaskStatus>("t1", "u1");
    // Execution status 2 is written as "Success" in kTaskStatusForm, and the run time 1.5 keeps
    // its fraction.
    task->setExecutionStatus(2);
    task->setStartTimestamp("14-12-2026 13:00:00.000");
    task->setExecution(1.5);
    task->setIpAddress("10.0.0.7");
    task->setPort(8081);
    return task;
}

const std::string kTaskStatusForm =
    R"({"error":"","execution":1.5,"executionError":"","executionStatus":"Success","ipAddress":"10.0.0.7",)"
    R"("port":8081,"startTimestamp":"14-12-2026 13:00:00.000","status":0,"taskName":"t1","uuid":"u1"})";

// A failed task whose engine reported a run time JSON has no text for.
inline std::shared_ptr<TaskStatus> failedTaskStatus() {
    auto task = std::make_shared<TaskStatus>("t2", "u2");
    // Status 3 is written as "Failed". The address and port are never set, so the form shows ""
    // and 0.
    task->setExecutionStatus(3);
    task->setExecutionError("boom");
    // The NaN is written as "execution":0, following the double rule that JsonSerializerTest
    // checks.
    task->setExecution(std::numeric_limits<double>::quiet_NaN());
    return task;
}

const std::string kFailedTaskStatusForm =
    R"({"error":"","execution":0,"executionError":"boom","executionStatus":"Failed","ipAddress":"",)"
    R"("port":0,"startTimestamp":"","status":0,"taskName":"t2","uuid":"u2"})";

// A finished job with one task status.
inline std::shared_ptr<JobStatus> sampleJobStatus() {
    // The name "job/1" shows the escape, and the run time 2.0 is written as "2".
    auto job = std::make_shared<JobStatus>("job/1", "uuid-1");
    job->setExecutionStatus(2);
    job->setStartTimestamp("14-12-2026 13:00:00.000");
    job->setEndTimestamp("14-12-2026 13:00:02.000");
    job->setExecution(2.0);
    job->addTaskStatus(sampleTaskStatus());
    return job;
}

// A job's summary: the entity form without "error", "status" and "taskStatusList".
const std::string kJobSummary =
    R"({"endTimestamp":"14-12-2026 13:00:02.000","execution":2,"executionError":"","executionStatus":"Success",)"
    R"("jobName":"job\/1","startTimestamp":"14-12-2026 13:00:00.000","uuid":"uuid-1"})";
// The full form nests kTaskStatusForm whole, with its own "error" and "status" inside.
const std::string kJobStatusForm =
    R"({"endTimestamp":"14-12-2026 13:00:02.000","error":"","execution":2,"executionError":"",)"
    R"("executionStatus":"Success","jobName":"job\/1","startTimestamp":"14-12-2026 13:00:00.000","status":0,)"
    R"("taskStatusList":[)" +
    kTaskStatusForm + R"(],"uuid":"uuid-1"})";

// A fresh job: no task statuses yet.
const std::string kQueuedJobSummary =
    R"({"endTimestamp":"","execution":0,"executionError":"","executionStatus":"In Queue","jobName":"j",)"
    R"("startTimestamp":"","uuid":"u"})";
// A fresh status still writes its empty "taskStatusList":[] and "In Queue".
const std::string kQueuedJobStatusForm =
    R"({"endTimestamp":"","error":"","execution":0,"executionError":"","executionStatus":"In Queue",)"
    R"("jobName":"j","startTimestamp":"","status":0,"taskStatusList":[],"uuid":"u"})";

// An engine that is on, with the sample device; its version shows nowhere.
inline std::shared_ptr<MasterEngineInfo> engineWithDevice() {
    // The third constructor argument true makes the engine status "On" in both the entity form and
    // the list form.
    auto engine = std::make_shared<MasterEngineInfo>("10.0.0.7", 8081, true);
    engine->setDevice(sampleDevice());
    engine->setEngineMessage("ready");
    engine->setNumberOfTask(4);
    engine->setVersion("2.1");
    return engine;
}

// An engine that is off and has no device.
inline std::shared_ptr<MasterEngineInfo> engineWithoutDevice() {
    // Built with false, so the entity form writes "Off".
    auto engine = std::make_shared<MasterEngineInfo>("10.0.0.8", 8082, false);
    engine->setVersion("2.1");
    return engine;
}

// The device is nested as its full entity form, with its own "error" and "status".
const std::string kEngineWithDeviceForm = R"({"device":)" + kDeviceForm +
                                          R"(,"engineMessage":"ready","engineStatus":"On","error":"",)"
                                          R"("ipAddress":"10.0.0.7","numberOfTask":4,"port":8081,"status":0})";
// With no device the key "device" is left out, whereas the list form writes empty texts for
// "deviceId" and "deviceName".
const std::string kEngineWithoutDeviceForm =
    R"({"engineMessage":"","engineStatus":"Off","error":"","ipAddress":"10.0.0.8","numberOfTask":0,"port":8082,)"
    R"("status":0})";

}  // namespace json_test
