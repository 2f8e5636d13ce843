// What an engine may return for a task: values of the data type and length
// the job declared for each parameter, nothing else.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "master/ReturnedValueCheck.h"
#include "model/DataType.h"
#include "model/ExecutionStatus.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/ValueByteArray.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "model/ValueString.h"

namespace {

using vexa_server::Parameter;
using vexa_server::ReturnedValueCheck;
using vexa_server::Value;
using Parameters = std::vector<std::shared_ptr<Parameter>>;

std::shared_ptr<Parameter> parameter(const std::string& name, int order, int type,
                                     const std::shared_ptr<Value>& value) {
    auto made = std::make_shared<Parameter>(name, order, value->getDataType(), type, "");
    made->setValue(value);
    return made;
}

// The job's task: a byte array input, an int array output, a text and a
// scalar, and an input that names the global value "shared", a double array
// of 3 elements.
Parameters jobParameters() {
    auto global = std::make_shared<Parameter>("g", 4, vexa_server::DATA_TYPE_DOUBLE_ARRAY,
                                              vexa_server::PARAMETER_TYPE_INPUT);
    global->setGlobalValue("shared");
    return {
        parameter("in", 0, vexa_server::PARAMETER_TYPE_INPUT, std::make_shared<vexa_server::ValueByteArray>(8, "in")),
        parameter("out", 1, vexa_server::PARAMETER_TYPE_OUTPUT, std::make_shared<vexa_server::ValueIntArray>(4, "out")),
        parameter("text", 2, vexa_server::PARAMETER_TYPE_INPUT_OUTPUT,
                  std::make_shared<vexa_server::ValueString>("hello", "text")),
        parameter("n", 3, vexa_server::PARAMETER_TYPE_INPUT, std::make_shared<vexa_server::ValueInt>(7, "n")),
        global,
    };
}

// The engine's answer as the job declared it: each parameter with a value of
// the same shape, the global one with the global value's.
Parameters returnedAsDeclared() {
    Parameters returned = jobParameters();
    returned[4]->setValue(std::make_shared<vexa_server::ValueDoubleArray>(3, "g"));
    return returned;
}

std::shared_ptr<vexa_server::TaskList> groupOf(int tasks) {
    auto list = std::make_shared<vexa_server::TaskList>(1, "job", "uuid", 1, 1, 1, 1, 1, 1, 0, 0);
    for (int t = 0; t < tasks; ++t) {
        auto kernel = std::make_shared<vexa_server::Kernel>("fill", "module", "1.0", 3, "");
        for (const auto& p : jobParameters()) kernel->addParameter(p);
        list->addTask(std::make_shared<vexa_server::Task>("task" + std::to_string(t), kernel, 1, 1, 1, 1, 1, 1, 0),
                      0);
    }
    list->addGlobalValue(std::make_shared<vexa_server::ValueDoubleArray>(3, "shared"));
    return list;
}

TEST(ReturnedValueCheck, AValueOfAnotherShapeThanTheJobsFailsItsTask) {
    const struct {
        const char* what;
        // Changes the returned parameters of the group's first task.
        std::function<void(Parameters&)> change;
        // The parameter the failure names; empty when the task keeps its result.
        std::string failed;
    } cases[] = {
        {"as declared", [](Parameters&) {}, ""},
        {"without values", [](Parameters& p) { for (auto& each : p) each->getValue().reset(); }, ""},
        {"in another order", [](Parameters& p) { std::swap(p[0], p[1]); }, ""},
        {"a text returned shorter", [](Parameters& p) {
             p[2] = parameter("text", 2, vexa_server::PARAMETER_TYPE_INPUT_OUTPUT,
                              std::make_shared<vexa_server::ValueString>("hi", "text"));
         }, ""},
        {"an array returned longer", [](Parameters& p) {
             p[1] = parameter("out", 1, vexa_server::PARAMETER_TYPE_OUTPUT,
                              std::make_shared<vexa_server::ValueIntArray>(5, "out"));
         }, "out"},
        {"an array returned shorter", [](Parameters& p) {
             p[0] = parameter("in", 0, vexa_server::PARAMETER_TYPE_INPUT,
                              std::make_shared<vexa_server::ValueByteArray>(7, "in"));
         }, "in"},
        {"an array returned as another type of the same size", [](Parameters& p) {
             p[0] = parameter("in", 0, vexa_server::PARAMETER_TYPE_INPUT,
                              std::make_shared<vexa_server::ValueIntArray>(2, "in"));
         }, "in"},
        {"a scalar returned as another type", [](Parameters& p) {
             p[3] = parameter("n", 3, vexa_server::PARAMETER_TYPE_INPUT,
                              std::make_shared<vexa_server::ValueByteArray>(4, "n"));
         }, "n"},
        {"a text returned longer", [](Parameters& p) {
             p[2] = parameter("text", 2, vexa_server::PARAMETER_TYPE_INPUT_OUTPUT,
                              std::make_shared<vexa_server::ValueString>("hello, world", "text"));
         }, "text"},
        {"a global value returned longer", [](Parameters& p) {
             p[4]->setValue(std::make_shared<vexa_server::ValueDoubleArray>(4, "g"));
         }, "g"},
        {"a parameter the task does not have", [](Parameters& p) {
             p.push_back(parameter("extra", 5, vexa_server::PARAMETER_TYPE_OUTPUT,
                                   std::make_shared<vexa_server::ValueByteArray>(1, "extra")));
         }, "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = groupOf(2);
        vexa_server::TaskGroupResultList result(1, "job", "uuid");
        for (int t = 0; t < 2; ++t) {
            Parameters returned = returnedAsDeclared();
            if (t == 0) c.change(returned);
            auto taskResult = std::make_shared<vexa_server::TaskResult>("task" + std::to_string(t), "id", returned);
            taskResult->setExecutionStatus(vexa_server::EXECUTION_SUCCESS);
            result.addTaskResult(taskResult);
            auto status = std::make_shared<vexa_server::TaskStatus>("task" + std::to_string(t), "id");
            status->setExecutionStatus(vexa_server::EXECUTION_SUCCESS);
            result.addTaskStatus(status);
        }

        EXPECT_EQ(c.failed.empty() ? 0u : 1u, ReturnedValueCheck::failMismatches(result, *list));
        const auto& first = *result.getTaskResultList()[0];
        const auto& firstStatus = *result.getTaskStatusList()[0];
        if (c.failed.empty()) {
            EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, first.getExecutionStatus()) << first.getExecutionError();
            EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, firstStatus.getExecutionStatus());
        } else {
            const std::string text = "Failed to set task result Error: Returned value of kernel parameter " +
                                     c.failed + " differs from the job's value in data type or length";
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, first.getExecutionStatus());
            EXPECT_NE(std::string::npos, first.getExecutionError().find(text)) << first.getExecutionError();
            EXPECT_TRUE(first.getParameterList().empty()) << "the failed task's values are kept";
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, firstStatus.getExecutionStatus());
            EXPECT_EQ(first.getExecutionError(), firstStatus.getExecutionError());
        }
        // The other task keeps what it returned.
        EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, result.getTaskResultList()[1]->getExecutionStatus());
        EXPECT_EQ(5u, result.getTaskResultList()[1]->getParameterList().size());
    }
}

TEST(ReturnedValueCheck, AResultForNoTaskOfTheGroupKeepsNoValues) {
    auto list = groupOf(1);
    vexa_server::TaskGroupResultList result(1, "job", "uuid");
    for (int t = 0; t < 2; ++t) {
        result.addTaskResult(std::make_shared<vexa_server::TaskResult>("task", "id", returnedAsDeclared()));
    }
    EXPECT_EQ(1u, ReturnedValueCheck::failMismatches(result, *list));
    EXPECT_EQ(vexa_server::EXECUTION_IN_QUEUE, result.getTaskResultList()[0]->getExecutionStatus());
    EXPECT_EQ(vexa_server::EXECUTION_FAILED, result.getTaskResultList()[1]->getExecutionStatus());
    EXPECT_TRUE(result.getTaskResultList()[1]->getParameterList().empty());
}

}  // namespace
