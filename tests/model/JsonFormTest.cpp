/*
 * Pins the JSON text of each model class that has a form. A compile-time check makes sure each
 * such class declares its own toJSON. Each form, read through an Entity pointer, must parse with
 * status 0 and an empty error. The later tests give expectForms cases made of a name, a call and
 * the exact expected text, reusing sample objects and form strings from JsonTestUtil; keys come
 * out in alphabetical order, with error and status among them. The failing cases check that a
 * refused parameter or kernel fails every form that encloses it, with the same message.
 */
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "model/DeviceList.h"
#include "model/JobStatusList.h"
#include "model/KernelList.h"
#include "model/MasterSystemInfo.h"
#include "model/Module.h"
#include "model/ModuleList.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/JsonTestUtil.h"

using namespace vexa_server;
using codec_test::failureOf;
using json_test::expectForms;
using json_test::FormCase;

namespace {

// Every list class with no items writes this same text: an empty "list" array beside error and
// status.
const std::string kEmptyList = R"({"error":"","list":[],"status":0})";

// True when T declares toJSON itself rather than inheriting Entity's empty one.
template <class T>
constexpr bool kOwnsToJson = std::is_same<decltype(&T::toJSON), std::string (T::*)()>::value;

}  // namespace

// A class whose form is missing would answer clients with an empty body: the
// build stops instead, and each form read through Entity is a real object.
TEST(JsonForm, EveryClassWithAFormOverridesToJson) {
    // &T::toJSON has type std::string (T::*)() only when T declares toJSON itself. An inherited
    // one is a pointer to Entity's member, and a const or differently typed toJSON also fails to
    // match, so the build stops.
    static_assert(kOwnsToJson<Device> && kOwnsToJson<DeviceList> && kOwnsToJson<Module> &&
                      kOwnsToJson<ModuleList> && kOwnsToJson<Parameter> && kOwnsToJson<Kernel> &&
                      kOwnsToJson<KernelList> && kOwnsToJson<TaskStatus> && kOwnsToJson<JobStatus> &&
                      kOwnsToJson<JobStatusList> && kOwnsToJson<MasterEngineInfo> &&
                      kOwnsToJson<MasterSystemInfo>,
                  "a class with a JSON form inherits Entity's empty toJSON");
    // Holds one object of each class as an Entity pointer, so each call is made through the base
    // class.
    const std::vector<std::shared_ptr<Entity>> entities = {
        json_test::sampleDevice(),
        std::make_shared<DeviceList>(),
        std::make_shared<Module>("m", "1", 1),
        std::make_shared<ModuleList>(),
        std::make_shared<Parameter>("p", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT),
        json_test::sampleKernel(),
        std::make_shared<KernelList>(),
        json_test::sampleTaskStatus(),
        json_test::sampleJobStatus(),
        std::make_shared<JobStatusList>(),
        json_test::engineWithoutDevice(),
        std::make_shared<MasterSystemInfo>("v", "s"),
    };
    for (const auto& entity : entities) {
        const std::string text = entity->toJSON();
        // typeid of the pointed-to object names the class in a failure message; its text is
        // implementation-defined.
        const std::string what = typeid(*entity).name();
        ASSERT_FALSE(text.empty()) << what;
        Poco::JSON::Object::Ptr root = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        EXPECT_EQ(0, root->getValue<int>("status")) << what;
        EXPECT_EQ("", root->getValue<std::string>("error")) << what;
    }
}

// The list holds the sample device and then a fresh Device(0). The fresh device's form, blank,
// shows every number as 0 and every text as "", with all 27 fields in alphabetical key order.
TEST(JsonForm, DeviceAndDeviceList) {
    auto list = std::make_shared<DeviceList>();
    list->addDevice(json_test::sampleDevice());
    list->addDevice(std::make_shared<Device>(0));
    const std::string blank =
        R"({"asyncEngineCount":0,"canMapHostMemory":0,"clockRate":0,"concurrentKernels":0,"deviceOverlap":0,)"
        R"("error":"","id":0,"integrated":0,"ipAddress":"","kernelExecTimeoutEnabled":0,"major":0,"maxGridSizeX":0,)"
        R"("maxGridSizeY":0,"maxGridSizeZ":0,"maxThreadsDimX":0,"maxThreadsDimY":0,"maxThreadsDimZ":0,)"
        R"("maxThreadsPerBlock":0,"maxThreadsPerMultiProcessor":0,"minor":0,"multiProcessorCount":0,"name":"",)"
        R"("port":0,"regsPerBlock":0,"sharedMemPerBlock":0,"status":0,"totalConstMem":0,"totalGlobalMem":0,)"
        R"("warpSize":0})";
    expectForms({
        {"device", [] { return json_test::sampleDevice()->toJSON(); }, json_test::kDeviceForm},
        {"device list", [&] { return list->toJSON(); },
         R"({"error":"","list":[)" + json_test::kDeviceForm + "," + blank + R"(],"status":0})"},
        {"empty device list", [] { return DeviceList().toJSON(); }, kEmptyList},
    });
}

// Module items are joined with commas inside "list". The three-argument Module gets an empty
// description, and the slash in "sys/lib" is written escaped as "\/".
TEST(JsonForm, ModuleAndModuleList) {
    auto list = std::make_shared<ModuleList>();
    list->addModule(std::make_shared<Module>("m", "1.0", 3, "d"));
    list->addModule(std::make_shared<Module>("sys/lib", "2", 0));
    const std::string module =
        R"({"error":"","moduleDescription":"d","moduleName":"m","moduleType":3,"moduleVersion":"1.0","status":0})";
    expectForms({
        {"module", [] { return Module("m", "1.0", 3, "d").toJSON(); }, module},
        {"module list", [&] { return list->toJSON(); },
         R"({"error":"","list":[)" + module +
             R"(,{"error":"","moduleDescription":"","moduleName":"sys\/lib","moduleType":0,"moduleVersion":"2",)"
             R"("status":0}],"status":0})"},
        {"empty module list", [] { return ModuleList().toJSON(); }, kEmptyList},
    });
}

// Data and parameter types appear as text, not codes. Each case builds a parameter with order 7
// and description "x". The sample kernel's two parameters add one bound to a global and one with
// its own value.
TEST(JsonForm, ParameterShowsTheTextsOfItsTypes) {
    struct Case {
        int dataType;
        int parameterType;
        std::string dataTypeText;
        std::string parameterTypeText;
    };
    const std::vector<Case> cases = {
        {DATA_TYPE_BYTE, PARAMETER_TYPE_INPUT, "Byte", "Input"},
        {DATA_TYPE_LONG_ARRAY, PARAMETER_TYPE_INPUT_OUTPUT, "Long array", "Input_Output"},
        {DATA_TYPE_STRING, PARAMETER_TYPE_OUTPUT, "String", "Output"},
        {DATA_TYPE_DOUBLE, PARAMETER_TYPE_INPUT, "Double", "Input"},
    };
    std::vector<FormCase> forms;
    for (const auto& c : cases) {
        forms.push_back({c.dataTypeText + " " + c.parameterTypeText,
                         [c] { return Parameter("p", 7, c.dataType, c.parameterType, "x").toJSON(); },
                         R"({"dataType":")" + c.dataTypeText +
                             R"(","error":"","order":7,"parameterDescription":"x","parameterName":"p",)"
                             R"("parameterType":")" +
                             c.parameterTypeText + R"(","status":0})"});
    }
    auto kernel = json_test::sampleKernel();
    forms.push_back({"with a global value name", [kernel] { return kernel->getParameterList()[0]->toJSON(); },
                     json_test::kFirstParameterForm});
    forms.push_back({"with a value", [kernel] { return kernel->getParameterList()[1]->toJSON(); },
                     json_test::kSecondParameterForm});
    expectForms(forms);
}

// A type without a text fails the parameter's form and every form around it.
TEST(JsonForm, TypeWithoutTextFailsEveryEnclosingForm) {
    // Codes 12 and 0 as data types, and 0 and 4 as parameter types, have no text. Adding such a
    // parameter to a kernel and the kernel to a list still succeeds; only the forms fail, the
    // kernel's list form included.
    struct Case {
        int dataType;
        int parameterType;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {12, PARAMETER_TYPE_INPUT, "Failed to convert  data type to string"},
        {0, PARAMETER_TYPE_OUTPUT, "Failed to convert  data type to string"},
        {DATA_TYPE_INT, 0, "Failed to convert  parameter type to string"},
        {DATA_TYPE_INT, 4, "Failed to convert  parameter type to string"},
    };
    for (const auto& c : cases) {
        auto parameter = std::make_shared<Parameter>("p", 0, c.dataType, c.parameterType);
        auto kernel = std::make_shared<Kernel>("k", "m", "1", 1, "");
        kernel->addParameter(parameter);
        KernelList list;
        list.addKernel(kernel);
        EXPECT_EQ(c.failure, failureOf([&] { parameter->toJSON(); })) << c.dataType << "/" << c.parameterType;
        EXPECT_EQ(c.failure, failureOf([&] { kernel->toJSON(); }));
        EXPECT_EQ(c.failure, failureOf([&] { kernel->toListJSON(); }));
        EXPECT_EQ(c.failure, failureOf([&] { list.toJSON(); }));
    }
}

// The same sample kernel added twice appears twice, so the list keeps duplicates.
TEST(JsonForm, KernelAndKernelList) {
    auto list = std::make_shared<KernelList>();
    list->addKernel(json_test::sampleKernel());
    list->addKernel(json_test::sampleKernel());
    expectForms({
        {"kernel", [] { return json_test::sampleKernel()->toJSON(); }, json_test::kKernelForm},
        {"kernel list", [&] { return list->toJSON(); },
         R"({"error":"","list":[)" + json_test::kKernelForm + "," + json_test::kKernelForm + R"(],"status":0})"},
        {"empty kernel list", [] { return KernelList().toJSON(); }, kEmptyList},
    });
}

// A kernel with no parameters is added without complaint, but its form is refused, and so is the
// list's, even though the first kernel is valid.
TEST(JsonForm, KernelWithoutParametersHasNoForm) {
    const std::string refusal = "Failed kernel serialize. Kernel parameters list is empty";
    auto bare = std::make_shared<Kernel>("k", "m", "1", 1, "");
    KernelList list;
    list.addKernel(json_test::sampleKernel());
    list.addKernel(bare);
    EXPECT_EQ(refusal, failureOf([&] { bare->toJSON(); }));
    EXPECT_EQ(refusal, failureOf([&] { list.toJSON(); }));
}

// A fresh TaskStatus shows zero execution, empty texts and port 0; only executionStatus changes
// from case to case.
TEST(JsonForm, TaskStatusShowsItsExecutionStatusText) {
    struct Case {
        int code;
        std::string text;
    };
    // Every code other than 0, 1 and 2 shows as a failure.
    const std::vector<Case> cases = {
        {0, "In Queue"}, {1, "In Progress"}, {2, "Success"}, {3, "Failed"}, {7, "Failed"}, {-1, "Failed"},
    };
    std::vector<FormCase> forms;
    for (const auto& c : cases) {
        forms.push_back({c.text + " " + std::to_string(c.code),
                         [c] {
                             TaskStatus status("t", "u");
                             status.setExecutionStatus(c.code);
                             return status.toJSON();
                         },
                         R"({"error":"","execution":0,"executionError":"","executionStatus":")" + c.text +
                             R"(","ipAddress":"","port":0,"startTimestamp":"","status":0,"taskName":"t","uuid":"u"})"});
    }
    forms.push_back({"ran on an engine", [] { return json_test::sampleTaskStatus()->toJSON(); },
                     json_test::kTaskStatusForm});
    forms.push_back({"run time not a number", [] { return json_test::failedTaskStatus()->toJSON(); },
                     json_test::kFailedTaskStatusForm});
    expectForms(forms);
}

// The failed job's error text contains quotes, which its form escapes as \". Code 3 shows as
// "Failed" alongside its failed task, and the list shows the sample job, then the queued one, in
// the order they were added.
TEST(JsonForm, JobStatusWithAndWithoutTasksAndJobStatusList) {
    auto list = std::make_shared<JobStatusList>();
    list->addJobStatus(json_test::sampleJobStatus());
    list->addJobStatus(std::make_shared<JobStatus>("j", "u"));
    auto failed = std::make_shared<JobStatus>("j", "u");
    failed->setExecutionStatus(3);
    failed->setExecutionError("Task \"t2\" failed");
    failed->addTaskStatus(json_test::failedTaskStatus());
    expectForms({
        {"job with a task", [] { return json_test::sampleJobStatus()->toJSON(); }, json_test::kJobStatusForm},
        {"queued job", [] { return JobStatus("j", "u").toJSON(); }, json_test::kQueuedJobStatusForm},
        {"failed job", [&] { return failed->toJSON(); },
         R"({"endTimestamp":"","error":"","execution":0,"executionError":"Task \"t2\" failed",)"
         R"("executionStatus":"Failed","jobName":"j","startTimestamp":"","status":0,"taskStatusList":[)" +
             json_test::kFailedTaskStatusForm + R"(],"uuid":"u"})"},
        {"job status list", [&] { return list->toJSON(); },
         R"({"error":"","list":[)" + json_test::kJobStatusForm + "," + json_test::kQueuedJobStatusForm +
             R"(],"status":0})"},
        {"empty job status list", [] { return JobStatusList().toJSON(); }, kEmptyList},
    });
}

// The system form embeds each engine's own form in "masterEngineInfoList" in the order set, and
// writes an empty array when no engines are set.
TEST(JsonForm, EngineAndSystemInformation) {
    auto system = std::make_shared<MasterSystemInfo>("1.0.2", "Running");
    system->setMasterEngineInfoList({json_test::engineWithDevice(), json_test::engineWithoutDevice()});
    expectForms({
        {"engine with a device", [] { return json_test::engineWithDevice()->toJSON(); },
         json_test::kEngineWithDeviceForm},
        {"engine off without a device", [] { return json_test::engineWithoutDevice()->toJSON(); },
         json_test::kEngineWithoutDeviceForm},
        {"system", [&] { return system->toJSON(); },
         R"({"error":"","masterEngineInfoList":[)" + json_test::kEngineWithDeviceForm + "," +
             json_test::kEngineWithoutDeviceForm + R"(],"status":0,"systemStatus":"Running","systemVersion":"1.0.2"})"},
        {"system without engines", [] { return MasterSystemInfo("v", "s").toJSON(); },
         R"({"error":"","masterEngineInfoList":[],"status":0,"systemStatus":"s","systemVersion":"v"})"},
    });
}
