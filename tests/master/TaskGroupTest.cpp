/*
 * Checks TaskGroup. A group built over a TaskList starts waiting and reads its id, job name and
 * job uuid through that list. A copy keeps the state and shares the list, but drops the result.
 * setError finishes the group and writes one failure entry per task into whichever job status and
 * job result records a MasterJobResultManager holds. The store is passed explicitly, passed as
 * null, or taken from the MasterManager singleton by the two-argument overload.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/TaskGroup.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/Printable.h"
#include "model/Task.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskResultList.h"
#include "model/TaskStatus.h"
#include "model/TaskStatusList.h"

using namespace vexa_server;

namespace {

const std::string kJobUuid = "6c1f0e3a-2b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Builds group 3 for job "job" under kJobUuid with two tasks, "first" then "second", each with its
// own kernel. The tests rely on that order when they pair tasks with store entries by index.
std::shared_ptr<TaskGroup> groupOfTwoTasks() {
    auto list = std::make_shared<TaskList>(3, "job", kJobUuid, 1, 1, 1, 1, 1, 1, 0, TASK_LIST_ORDINARY);
    for (const char* name : {"first", "second"}) {
        auto kernel = std::make_shared<Kernel>("k", "m", "1", 1, "");
        list->addTask(std::make_shared<Task>(name, kernel, 1, 1, 1, 1, 1, 1, 0), 0);
    }
    return std::make_shared<TaskGroup>(list);
}

// A long task name is quoted cut.
std::string failureText(const Task& task) {
    // Rebuilds the whole text setError is expected to write for one task: the uuid, the quoted
    // name, then the message and the error joined by " Error: ", using the strings the tests pass.
    return "Task id: " + task.getUuid() + " name: " + quoted(task.getName()) +
           " Failed to run task group Error: Error to upload task group to engine";
}

}  // namespace

TEST(TaskGroup, StartsWaitingAndReadsThroughItsList) {
    auto group = groupOfTwoTasks();
    EXPECT_EQ(TASK_GROUP_WAITING, group->getState());
    EXPECT_EQ(3, group->getGroupId());
    EXPECT_EQ("job", group->getJobName());
    EXPECT_EQ(kJobUuid, group->getJobUuid());
    EXPECT_FALSE(group->getResult());

    group->setState(TASK_GROUP_UPLOADED);
    group->setResult(std::make_shared<TaskGroupResultList>(3, "job", kJobUuid));
    // The copy is taken after a state and a result are set, to show which of them carry over.
    TaskGroup copy(*group);
    EXPECT_EQ(TASK_GROUP_UPLOADED, copy.getState());
    // Pointer equality: the copy shares the same TaskList instead of holding its own.
    EXPECT_EQ(group->getTaskList(), copy.getTaskList());
    // The result is not carried into the copy even though the source has one.
    EXPECT_FALSE(copy.getResult());
}

TEST(TaskGroup, SetErrorFailsEveryTaskInWhateverTheStoreStillHolds) {
    struct Case {
        const char* name;
        bool status;
        bool result;
    };
    // All four combinations of which records exist, so a missing record is shown to be skipped
    // without stopping the group from finishing.
    const std::vector<Case> cases = {
        {"both", true, true}, {"status only", true, false}, {"result only", false, true}, {"neither", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MasterJobResultManager store;
        std::shared_ptr<JobStatus> status = c.status ? store.addJobStatus("job", kJobUuid) : nullptr;
        std::shared_ptr<JobResult> result = c.result ? store.addJobResult("job", kJobUuid) : nullptr;
        auto group = groupOfTwoTasks();
        group->setState(TASK_GROUP_UPLOADED);

        // The store is passed directly, so these cases do not depend on the MasterManager
        // singleton.
        group->setError("Failed to run task group", "Error to upload task group to engine", &store);

        EXPECT_EQ(TASK_GROUP_FINISHED, group->getState());
        const auto& tasks = group->getTaskList()->getTaskList();
        if (status) {
            const auto entries = status->getTaskStatusList()->getTaskStatusList();
            // One entry is appended per task, in the group's task order.
            ASSERT_EQ(tasks.size(), entries.size());
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                EXPECT_EQ(tasks[i]->getName(), entries[i]->getTaskName());
                EXPECT_EQ(tasks[i]->getUuid(), entries[i]->getUuid());
                // Each entry gets code 3 and an execution value of 0.0.
                EXPECT_EQ(3, entries[i]->getExecutionStatus());
                EXPECT_EQ(failureText(*tasks[i]), entries[i]->getExecutionError());
                EXPECT_EQ(0.0, entries[i]->getExecution());
                EXPECT_FALSE(entries[i]->getStartTimestamp().empty());
                // The group failed at one moment.
                EXPECT_EQ(entries[0]->getStartTimestamp(), entries[i]->getStartTimestamp());
            }
        }
        if (result) {
            const auto entries = result->getTaskResultList()->getTaskResultList();
            ASSERT_EQ(tasks.size(), entries.size());
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                EXPECT_EQ(tasks[i]->getUuid(), entries[i]->getUuid());
                EXPECT_EQ(3, entries[i]->getExecutionStatus());
                EXPECT_EQ(failureText(*tasks[i]), entries[i]->getExecutionError());
                EXPECT_TRUE(entries[i]->getParameterList().empty());
            }
        }
    }
}

TEST(TaskGroup, SetErrorQuotesALongTaskNameCut) {
    MasterJobResultManager store;
    auto status = store.addJobStatus("job", kJobUuid);
    auto result = store.addJobResult("job", kJobUuid);
    // A 1000-byte name, long enough that quoted cuts it and appends its length.
    const std::string name(1000, 'n');
    auto list = std::make_shared<TaskList>(3, "job", kJobUuid, 1, 1, 1, 1, 1, 1, 0, TASK_LIST_ORDINARY);
    auto task = std::make_shared<Task>(name, std::make_shared<Kernel>("k", "m", "1", 1, ""), 1, 1, 1, 1, 1, 1, 0);
    list->addTask(task, 0);
    TaskGroup group(list);

    group.setError("Failed to run task group", "Error to upload task group to engine", &store);

    const std::string expected = failureText(*task);
    // Guards the helper: the expected text must really hold the cut form, or the checks below
    // would compare two uncut strings.
    ASSERT_NE(std::string::npos, expected.find("...(1000 bytes)"));
    const auto statuses = status->getTaskStatusList()->getTaskStatusList();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(expected, statuses[0]->getExecutionError());
    // Only the error text is cut; the status entry keeps the full name.
    EXPECT_EQ(name, statuses[0]->getTaskName());
    const auto results = result->getTaskResultList()->getTaskResultList();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(expected, results[0]->getExecutionError());
}

TEST(TaskGroup, SetErrorWithoutAStoreStillFinishesTheGroup) {
    auto group = groupOfTwoTasks();
    // With no store nothing is written, yet the state still moves to finished, even from waiting.
    group->setError("m", "e", nullptr);
    EXPECT_EQ(TASK_GROUP_FINISHED, group->getState());
}

TEST(TaskGroup, SetErrorReachesTheMastersStore) {
    MasterManager* manager = MasterManager::getInstance();
    // The singleton keeps its store for the whole process, so a worker is started only when none
    // exists yet. Records added here stay in that shared store.
    if (!manager->getJobResultManager()) manager->startWorker(std::make_unique<MasterJobResultManager>());
    MasterJobResultManager* store = manager->getJobResultManager();
    auto status = store->addJobStatus("job", kJobUuid);
    auto result = store->addJobResult("job", kJobUuid);

    auto group = groupOfTwoTasks();
    // Without a store argument, setError writes into the singleton's store, so each record gains
    // one entry per task.
    group->setError("Failed to run task group", "Error to upload task group to engine");

    EXPECT_EQ(TASK_GROUP_FINISHED, group->getState());
    EXPECT_EQ(2u, status->getTaskStatusList()->getTaskStatusList().size());
    EXPECT_EQ(2u, result->getTaskResultList()->getTaskResultList().size());
}
