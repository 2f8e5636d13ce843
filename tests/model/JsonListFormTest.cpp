/*
 * Checks the list forms that toListJSON writes for a device, a kernel, kernel lists, job statuses,
 * job status lists and the system info against exact texts built from the samples of
 * JsonTestUtil.h. Every case runs through expectForms, which compares the whole text and then
 * parses it back. The expected texts keep the writer's rules: keys of an object come out in byte
 * order, "/" is written as "\/", and each top-level form carries "error" and "status" beside its
 * lists.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/JobStatusList.h"
#include "model/KernelList.h"
#include "model/MasterSystemInfo.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/JsonTestUtil.h"

using namespace vexa_server;
using codec_test::failureOf;
using json_test::expectForms;

// A device's list form is an array of key/value pairs in a fixed order, not byte order:
// "ipAddress", "port" and then "id" lead. Its labels are spaced words, unlike the field names of
// its entity form. The three 64-bit sample values appear whole, so a narrowing to 32 bits would
// change the text.
TEST(JsonListForm, DeviceAsTwentySevenLabelledPropertiesInFixedOrder) {
    expectForms({
        {"device", [] { return json_test::sampleDevice()->toListJSON(); },
         R"({"devicePropertyList":[{"key":"ipAddress","value":"10.0.0.7"},{"key":"port","value":8081},)"
         R"({"key":"id","value":3},{"key":"name","value":"GPU\/1"},{"key":"major","value":7},)"
         R"({"key":"minor","value":5},{"key":"total global memory","value":8589934592},)"
         R"({"key":"multiProcessor count","value":40},{"key":"clock rate","value":1590000},)"
         R"({"key":"total constant memory","value":4294967297},{"key":"shared memory per block","value":4294967298},)"
         R"({"key":"registers per block","value":65536},{"key":"warp size","value":32},)"
         R"({"key":"max threads per multiProcessor","value":1536},{"key":"max threads per block","value":1024},)"
         R"({"key":"max threads dim X","value":1023},{"key":"max threads dim Y","value":1022},)"
         R"({"key":"max threads dim Z","value":64},{"key":"max grid size X","value":2147483647},)"
         R"({"key":"max grid size Y","value":65535},{"key":"max grid size Z","value":65534},)"
         R"({"key":"device overlap","value":11},{"key":"async engine count","value":12},)"
         R"({"key":"kernel exec timeout enabled","value":13},{"key":"integrated","value":14},)"
         R"({"key":"can map host memory","value":15},{"key":"concurrent kernels","value":16}],)"
         R"("error":"","status":0})"},
    });
}

// The kernel appears once as a summary, which has no "error", "status" or parameters of its own,
// in a one-element "kernelList". Its parameters sit in "parameterList" in their full entity forms,
// each with its own "error" and "status".
TEST(JsonListForm, KernelSummaryBesideItsParameters) {
    expectForms({
        {"kernel", [] { return json_test::sampleKernel()->toListJSON(); },
         R"({"error":"","kernelList":[)" + json_test::kKernelSummary + R"(],"parameterList":[)" +
             json_test::kFirstParameterForm + "," + json_test::kSecondParameterForm + R"(],"status":0})"},
    });
}

// The list of summaries does not look at parameters, so a kernel without any
// is listed; on its own it has no form.
TEST(JsonListForm, KernelSummariesShowKernelsWithoutParameters) {
    auto bare = std::make_shared<Kernel>("k/1", "m", "2", 0, "");
    auto list = std::make_shared<KernelList>();
    list->addKernel(json_test::sampleKernel());
    list->addKernel(bare);
    // The bare kernel's summary shows moduleType 0 and the escaped name "k\/1". An empty list
    // still writes "list":[] rather than leaving the key out.
    expectForms({
        {"kernel list", [&] { return list->toListJSON(); },
         R"({"error":"","list":[)" + json_test::kKernelSummary +
             R"(,{"kernelDescription":"","kernelName":"k\/1","moduleName":"m","moduleType":0,"moduleVersion":"2"}],)"
             R"("status":0})"},
        {"empty kernel list", [] { return KernelList().toListJSON(); }, R"({"error":"","list":[],"status":0})"},
    });
    // failureOf gives the message of the exception that the lambda throws.
    EXPECT_EQ("Failed kernel serialize. Kernel parameters list is empty", failureOf([&] { bare->toListJSON(); }));
}

// A single job pairs its summary with the full forms of its task statuses. A queued job with no
// tasks still writes "taskStatusList":[]. The list of jobs uses only the summaries, under the key
// "list".
TEST(JsonListForm, JobSummaryBesideItsTaskStatuses) {
    auto list = std::make_shared<JobStatusList>();
    list->addJobStatus(json_test::sampleJobStatus());
    // Built from a name and a uuid only, this job writes kQueuedJobSummary: "In Queue", empty
    // timestamps and execution 0.
    list->addJobStatus(std::make_shared<JobStatus>("j", "u"));
    expectForms({
        {"job with a task", [] { return json_test::sampleJobStatus()->toListJSON(); },
         R"({"error":"","jobStatusList":[)" + json_test::kJobSummary + R"(],"status":0,"taskStatusList":[)" +
             json_test::kTaskStatusForm + "]}"},
        {"queued job", [] { return JobStatus("j", "u").toListJSON(); },
         R"({"error":"","jobStatusList":[)" + json_test::kQueuedJobSummary + R"(],"status":0,"taskStatusList":[]})"},
        {"job status list", [&] { return list->toListJSON(); },
         R"({"error":"","list":[)" + json_test::kJobSummary + "," + json_test::kQueuedJobSummary + R"(],"status":0})"},
        {"empty job status list", [] { return JobStatusList().toListJSON(); }, R"({"error":"","list":[],"status":0})"},
    });
}

// An engine entry names its device by id and name; without a device both are
// empty texts, and an engine that is off shows "off" in small letters.
TEST(JsonListForm, SystemSummaryBesideItsEngineEntries) {
    // The device of this engine has id 0, so the case checks that a real id of 0 is written as the
    // number 0 and not as the empty text of a missing device.
    auto deviceZero = std::make_shared<MasterEngineInfo>("10.0.0.9", 8083, true);
    deviceZero->setDevice(json_test::sampleDevice(0));
    auto system = std::make_shared<MasterSystemInfo>("1.0.2", "Running");
    // The entries are written in the order of this list, not sorted.
    system->setMasterEngineInfoList({json_test::engineWithDevice(), json_test::engineWithoutDevice(), deviceZero});
    // The entity form of an engine that is off, kEngineWithoutDeviceForm, writes "Off", so the two
    // forms differ in case. A system without engines still writes its one-element
    // masterSystemInfoList.
    expectForms({
        {"system", [&] { return system->toListJSON(); },
         R"({"error":"","masterEngineInfoList":[)"
         R"({"deviceId":3,"deviceName":"GPU\/1","engineMessage":"ready","engineStatus":"On","ipAddress":"10.0.0.7",)"
         R"("numberOfTask":4,"port":8081},)"
         R"({"deviceId":"","deviceName":"","engineMessage":"","engineStatus":"off","ipAddress":"10.0.0.8",)"
         R"("numberOfTask":0,"port":8082},)"
         R"({"deviceId":0,"deviceName":"GPU\/1","engineMessage":"","engineStatus":"On","ipAddress":"10.0.0.9",)"
         R"("numberOfTask":0,"port":8083}],)"
         R"("masterSystemInfoList":[{"systemStatus":"Running","systemVersion":"1.0.2"}],"status":0})"},
        {"system without engines", [] { return MasterSystemInfo("v", "s").toListJSON(); },
         R"({"error":"","masterEngineInfoList":[],"masterSystemInfoList":[{"systemStatus":"s","systemVersion":"v"}],)"
         R"("status":0})"},
    });
}
