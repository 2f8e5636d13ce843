// What an engine may return for a task: values of the data type and length
// the job declared for each parameter, nothing else.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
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

// The declared data type is taken from the value itself, so declaration and value always agree in
// shape.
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
    // Has no value of its own. It names the global value "shared", which groupOf adds to the list
    // as 3 doubles, so a returned "g" is measured against that global value.
    auto global = std::make_shared<Parameter>("g", 4, vexa_server::DATA_TYPE_DOUBLE_ARRAY,
                                              vexa_server::PARAMETER_TYPE_INPUT);
    global->setGlobalValue("shared");
    // The cases below use these indexes: 0 "in" (8 bytes), 1 "out" (4 ints), 2 "text" ("hello", 5
    // characters), 3 "n" (a scalar int), 4 "g".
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
    // Gives "g" the 3-element double array of the global value it names, so an unchanged list fits
    // the job exactly.
    returned[4]->setValue(std::make_shared<vexa_server::ValueDoubleArray>(3, "g"));
    return returned;
}

// Builds tasks "task0", "task1" and so on. jobParameters is called once per task, so no two
// kernels share Parameter objects.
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

// A text may come back shorter than declared ("hi" against "hello") but not longer. Arrays and
// scalars must match in type and length exactly. Order, missing parameters and missing values are
// all accepted.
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
             // The case's label calls this the same size; the different type alone is enough to
             // fail "in".
             p[0] = parameter("in", 0, vexa_server::PARAMETER_TYPE_INPUT,
                              std::make_shared<vexa_server::ValueIntArray>(2, "in"));
         }, "in"},
        {"a scalar returned as another type", [](Parameters& p) {
             // The scalar int is replaced by a 4-byte array, which fails "n" on type.
             p[3] = parameter("n", 3, vexa_server::PARAMETER_TYPE_INPUT,
                              std::make_shared<vexa_server::ValueByteArray>(4, "n"));
         }, "n"},
        {"a text returned longer", [](Parameters& p) {
             // 12 characters against the declared 5, so the text is longer than the job's and
             // fails.
             p[2] = parameter("text", 2, vexa_server::PARAMETER_TYPE_INPUT_OUTPUT,
                              std::make_shared<vexa_server::ValueString>("hello, world", "text"));
         }, "text"},
        {"a global value returned longer", [](Parameters& p) {
             // 4 doubles against the global value's 3, so "g" fails even though its declared
             // parameter has no value.
             p[4]->setValue(std::make_shared<vexa_server::ValueDoubleArray>(4, "g"));
         }, "g"},
        {"a parameter the task does not have", [](Parameters& p) {
             p.push_back(parameter("extra", 5, vexa_server::PARAMETER_TYPE_OUTPUT,
                                   std::make_shared<vexa_server::ValueByteArray>(1, "extra")));
         }, "extra"},
        {"in reverse order", [](Parameters& p) { std::reverse(p.begin(), p.end()); }, ""},
        {"with parameters left out", [](Parameters& p) { p.erase(p.begin() + 1, p.begin() + 3); }, ""},
        {"a parameter returned twice", [](Parameters& p) {
             // A second "out" of the right shape still fails, because the task's one "out" is
             // already taken by the first.
             p.push_back(parameter("out", 1, vexa_server::PARAMETER_TYPE_OUTPUT,
                                   std::make_shared<vexa_server::ValueIntArray>(4, "out")));
         }, "out"},
        {"a parameter returned again without a value", [](Parameters& p) {
             // Inserted at the front without a value, this "n" claims the task's "n" first. The
             // valued "n" later in the list then has nothing left to match, and the failure names
             // "n".
             p.insert(p.begin(), std::make_shared<Parameter>("n", 3, vexa_server::DATA_TYPE_INT,
                                                             vexa_server::PARAMETER_TYPE_INPUT, ""));
         }, "n"},
        {"a parameter the task does not have, without a value", [](Parameters& p) {
             // Carries no value, yet a name the task lacks still fails.
             p.push_back(std::make_shared<Parameter>("extra", 5, vexa_server::DATA_TYPE_BYTE_ARRAY,
                                                     vexa_server::PARAMETER_TYPE_OUTPUT, std::string(4096, 'd')));
         }, "extra"},
    };
    // Each case starts from a fresh two-task group, and only task0's answer is changed, so task1
    // shows that a failure stays with its own task.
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

        // failMismatches returns how many tasks it failed, which is 0 or 1 here.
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
            // Matched as a substring, since the stored error may carry more text around it.
            EXPECT_NE(std::string::npos, first.getExecutionError().find(text)) << first.getExecutionError();
            // A failed task's returned parameters are cleared.
            EXPECT_TRUE(first.getParameterList().empty()) << "the failed task's values are kept";
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, firstStatus.getExecutionStatus());
            // The result and the status carry the same error text.
            EXPECT_EQ(first.getExecutionError(), firstStatus.getExecutionError());
        }
        // The other task keeps what it returned.
        EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, result.getTaskResultList()[1]->getExecutionStatus());
        // The untouched task keeps all 5 of its returned parameters.
        EXPECT_EQ(5u, result.getTaskResultList()[1]->getParameterList().size());
    }
}

TEST(ReturnedValueCheck, ParametersOfOneNameAreEachTakenOnce) {
    // A kernel may name two parameters alike: each returned one stands for
    // one of them.
    const auto twoOfOneName = [] {
        return Parameters{
            parameter("x", 0, vexa_server::PARAMETER_TYPE_INPUT, std::make_shared<vexa_server::ValueInt>(1, "x")),
            parameter("x", 1, vexa_server::PARAMETER_TYPE_OUTPUT,
                      std::make_shared<vexa_server::ValueIntArray>(4, "x")),
        };
    };
    const struct {
        const char* what;
        Parameters returned;
        bool fails;
    } cases[] = {
        {"each once, in order", twoOfOneName(), false},
        {"each once, then the first again", [&] {
             Parameters p = twoOfOneName();
             // Three returned parameters meet two declared "x": the first two take one each, and
             // the repeated first has none left, so the task fails.
             p.push_back(twoOfOneName()[0]);
             return p;
         }(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A single task with no global value. Results are added without statuses or execution
        // statuses.
        auto list = std::make_shared<vexa_server::TaskList>(1, "job", "uuid", 1, 1, 1, 1, 1, 1, 0, 0);
        auto kernel = std::make_shared<vexa_server::Kernel>("fill", "module", "1.0", 3, "");
        for (const auto& p : twoOfOneName()) kernel->addParameter(p);
        list->addTask(std::make_shared<vexa_server::Task>("task", kernel, 1, 1, 1, 1, 1, 1, 0), 0);
        vexa_server::TaskGroupResultList result(1, "job", "uuid");
        result.addTaskResult(std::make_shared<vexa_server::TaskResult>("task", "id", c.returned));
        EXPECT_EQ(c.fails ? 1u : 0u, ReturnedValueCheck::failMismatches(result, *list));
    }
}

// A list answering tasks "task0", "task1" ... each as declared, in order,
// from the engine at 192.0.2.9.
std::unique_ptr<vexa_server::TaskGroupResultList> answered(int tasks) {
    // Every status carries the engine's address and port, so the test below can check that the
    // check leaves them alone.
    auto result = std::make_unique<vexa_server::TaskGroupResultList>(1, "job", "uuid");
    for (int t = 0; t < tasks; ++t) {
        const std::string name = "task" + std::to_string(t);
        auto taskResult = std::make_shared<vexa_server::TaskResult>(name, "engine id", returnedAsDeclared());
        taskResult->setExecutionStatus(vexa_server::EXECUTION_SUCCESS);
        result->addTaskResult(taskResult);
        auto status = std::make_shared<vexa_server::TaskStatus>(name, "engine id");
        status->setExecutionStatus(vexa_server::EXECUTION_SUCCESS);
        status->setIpAddress("192.0.2.9");
        status->setPort(7000);
        result->addTaskStatus(status);
    }
    return result;
}

// Entries are checked by position against the group's tasks. When a result and a status at the
// same position both name another task, the result's text is the one used.
TEST(ReturnedValueCheck, EntriesNamingAnotherTaskFailTheirTaskUnderItsOwnName) {
    using List = vexa_server::TaskGroupResultList;
    const std::string longName(1000, 'b');
    const struct {
        const char* what;
        std::function<std::unique_ptr<List>()> list;
        // The error text of each task; empty when it keeps its result.
        std::vector<std::string> errors;
    } cases[] = {
        {"as returned in order", [] { return answered(2); }, {"", ""}},
        {"a result renamed", [] {
             auto list = answered(2);
             list->setTaskResult(0, std::make_shared<vexa_server::TaskResult>("bogus-task0", "id",
                                                                              returnedAsDeclared()));
             return list;
         }, {ReturnedValueCheck::otherResultText("bogus-task0"), ""}},
        {"a status renamed", [] {
             auto list = answered(2);
             auto status = std::make_shared<vexa_server::TaskStatus>("bogus-task1", "id");
             status->setIpAddress("192.0.2.9");
             status->setPort(7000);
             list->setTaskStatus(1, status);
             return list;
         }, {"", ReturnedValueCheck::otherStatusText("bogus-task1")}},
        {"results and statuses in reverse order", [] {
             auto in = answered(2);
             auto list = std::make_unique<List>(1, "job", "uuid");
             for (int t = 1; t >= 0; --t) {
                 list->addTaskResult(in->getTaskResultList()[t]);
                 list->addTaskStatus(in->getTaskStatusList()[t]);
             }
             return list;
         }, {ReturnedValueCheck::otherResultText("task1"), ReturnedValueCheck::otherResultText("task0")}},
        {"statuses in reverse order", [] {
             auto in = answered(2);
             auto list = std::make_unique<List>(1, "job", "uuid");
             for (int t = 0; t < 2; ++t) list->addTaskResult(in->getTaskResultList()[t]);
             for (int t = 1; t >= 0; --t) list->addTaskStatus(in->getTaskStatusList()[t]);
             return list;
         }, {ReturnedValueCheck::otherStatusText("task1"), ReturnedValueCheck::otherStatusText("task0")}},
        {"a result of a long name", [&] {
             auto list = answered(2);
             list->setTaskResult(1, std::make_shared<vexa_server::TaskResult>(longName, "id", returnedAsDeclared()));
             return list;
         }, {"", ReturnedValueCheck::otherResultText(longName)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto group = groupOf(2);
        auto result = c.list();
        std::size_t failing = 0;
        // The expected number of failed tasks is the count of non-empty error texts in the case.
        for (const auto& error : c.errors) failing += error.empty() ? 0 : 1;
        EXPECT_EQ(failing, ReturnedValueCheck::failMismatches(*result, *group));
        // The check never adds or removes entries; each list keeps one entry per task.
        ASSERT_EQ(2u, result->getTaskResultList().size());
        ASSERT_EQ(2u, result->getTaskStatusList().size());
        for (std::size_t t = 0; t < 2; ++t) {
            SCOPED_TRACE(t);
            const auto& task = *group->getTaskList()[t];
            const auto& taskResult = *result->getTaskResultList()[t];
            const auto& status = *result->getTaskStatusList()[t];
            // Under its own name, whatever the engine named it.
            EXPECT_EQ(task.getName(), taskResult.getTaskName());
            EXPECT_EQ(task.getName(), status.getTaskName());
            // Still the engine's: the handler gave every status the address
            // the list came from.
            EXPECT_EQ("192.0.2.9", status.getIpAddress());
            EXPECT_EQ(7000, status.getPort());
            if (c.errors[t].empty()) {
                EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, taskResult.getExecutionStatus());
                EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, status.getExecutionStatus());
                EXPECT_EQ(5u, taskResult.getParameterList().size());
                continue;
            }
            const std::string text = "Failed to set task result Error: " + c.errors[t];
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, taskResult.getExecutionStatus());
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, status.getExecutionStatus());
            for (const std::string& error : {taskResult.getExecutionError(), status.getExecutionError()}) {
                // rfind lands at error.size() - text.size() only when the expected text ends the
                // error.
                EXPECT_EQ(error.size() - text.size(), error.rfind(text)) << error;
            }
            EXPECT_TRUE(taskResult.getParameterList().empty()) << "the failed task's values are kept";
        }
    }
    // Long names are cut short in the text, and the marker records the full length, here 1000
    // bytes.
    EXPECT_NE(std::string::npos, ReturnedValueCheck::otherResultText(longName).find("...(1000 bytes)"));
}

// More entries than the group has tasks makes failMismatches throw instead of failing tasks.
TEST(ReturnedValueCheck, EntriesBeyondTheGroupsTasksRefuseTheListUnchanged) {
    const struct {
        const char* what;
        bool extraResult;
        bool extraStatus;
    } cases[] = {
        {"a result more", true, false},
        {"a status more", false, true},
        {"a result and a status more", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto group = groupOf(1);
        const auto two = answered(2);
        auto result = std::make_unique<vexa_server::TaskGroupResultList>(1, "job", "uuid");
        result->addTaskResult(two->getTaskResultList()[0]);
        if (c.extraResult) result->addTaskResult(two->getTaskResultList()[1]);
        result->addTaskStatus(two->getTaskStatusList()[0]);
        if (c.extraStatus) result->addTaskStatus(two->getTaskStatusList()[1]);
        // A value that does not fit, which the check would otherwise fail.
        result->getTaskResultList()[0]->getParameterList()[1]->setValue(
            std::make_shared<vexa_server::ValueIntArray>(5, "out"));
        // The throw must come before any change: the oversized "out" in the first result would
        // otherwise fail its task.
        try {
            ReturnedValueCheck::failMismatches(*result, *group);
            ADD_FAILURE() << "the list was taken";
        } catch (const Poco::Exception& e) {
            // The exception's message is exactly kSurplusText.
            EXPECT_EQ(ReturnedValueCheck::kSurplusText, e.message());
        }
        // Every entry is untouched: still successful, with all 5 parameters, including the
        // oversized "out".
        for (const auto& taskResult : result->getTaskResultList()) {
            EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, taskResult->getExecutionStatus());
            EXPECT_EQ(5u, taskResult->getParameterList().size());
        }
        for (const auto& status : result->getTaskStatusList()) {
            EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, status->getExecutionStatus());
        }
    }
}

}  // namespace
