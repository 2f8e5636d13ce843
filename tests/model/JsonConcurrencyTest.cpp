#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "model/JobStatus.h"
#include "model/JobStatusList.h"
#include "model/TaskStatus.h"

using namespace vexa_server;

namespace {

constexpr int kTasks = 200;

// The job as one form shows it: its error text and the names of its tasks.
struct Seen {
    std::string executionError;
    std::vector<std::string> taskNames;
};

Seen readForm(const std::string& text, const char* taskListKey) {
    Poco::JSON::Object::Ptr root = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
    Seen seen;
    Poco::JSON::Object::Ptr job = root;
    if (root->has("jobStatusList")) job = root->getArray("jobStatusList")->getObject(0);
    seen.executionError = job->getValue<std::string>("executionError");
    Poco::JSON::Array::Ptr tasks = root->getArray(taskListKey);
    for (std::size_t i = 0; i < tasks->size(); ++i) {
        seen.taskNames.push_back(tasks->getObject(i)->getValue<std::string>("taskName"));
    }
    return seen;
}

}  // namespace

// A driver thread announces each task in the error text and then appends its
// status, while readers take both JSON forms. A form read in one piece always
// shows the tasks 0..n-1 in order, with n equal to the announced count or one
// less; a form read field by field could show more tasks than announced.
TEST(JobStatusJsonConcurrency, FormsTakenWhileTaskStatusesAreAppendedAreConsistent) {
    auto status = std::make_shared<JobStatus>("job", "uuid");
    JobStatusList list;
    list.addJobStatus(status);
    std::atomic<bool> done{false};
    std::atomic<int> forms{0};
    std::atomic<bool> readersGone{false};
    std::atomic<int> faults{0};

    std::thread driver([&] {
        for (int i = 0; i < kTasks; ++i) {
            status->setExecutionError(std::to_string(i + 1));
            auto task = std::make_shared<TaskStatus>(std::to_string(i), "u");
            task->setExecution(i * 0.5);
            status->addTaskStatus(task);
            status->setExecution(i);
            // Go on once a reader has taken another form, so that appends
            // land while forms are being built rather than all before.
            const int seen = forms.load();
            while (forms.load() == seen && !readersGone) std::this_thread::yield();
        }
        done = true;
    });

    auto reader = [&](bool listForm) {
        int lastCount = 0;
        while (!done) {
            try {
                const Seen seen = listForm ? readForm(status->toListJSON(), "taskStatusList")
                                           : readForm(status->toJSON(), "taskStatusList");
                Poco::JSON::Parser().parse(list.toListJSON());
                const int count = static_cast<int>(seen.taskNames.size());
                const int announced = seen.executionError.empty() ? 0 : std::stoi(seen.executionError);
                bool inOrder = true;
                for (int i = 0; i < count; ++i) inOrder = inOrder && seen.taskNames[i] == std::to_string(i);
                if (!inOrder || count < lastCount || (count != announced && count != announced - 1)) ++faults;
                lastCount = count;
                ++forms;
            } catch (const std::exception&) {
                // A text that does not parse is a fault like any other.
                ++faults;
                break;
            }
        }
        readersGone = true;
    };
    std::thread fullForms(reader, false);
    std::thread listForms(reader, true);
    driver.join();
    fullForms.join();
    listForms.join();

    EXPECT_EQ(0, faults.load());
    const Seen last = readForm(status->toJSON(), "taskStatusList");
    EXPECT_EQ(static_cast<std::size_t>(kTasks), last.taskNames.size());
    EXPECT_EQ(std::to_string(kTasks), last.executionError);
}
