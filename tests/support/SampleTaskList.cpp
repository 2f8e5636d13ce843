/*
 * Builds a task list for tests by repeating one recipe: each pass makes its own kernel, three
 * parameters and their values, wraps the kernel in a Task and appends it with its parameter count,
 * so no two tasks share a parameter object.
 */
#include "tests/support/SampleTaskList.h"

#include <vector>

#include "model/DataType.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"

namespace vexa_test {

using namespace vexa_server;

std::shared_ptr<TaskList> makeSampleTaskList(std::int64_t groupId, int tasks, const std::string& jobName,
                                             const std::string& jobUuid) {
    auto list = std::make_shared<TaskList>(groupId, jobName, jobUuid, 1, 1, 1, 4, 1, 1, 0, 0);
    for (int i = 0; i < tasks; ++i) {
        auto kernel = std::make_shared<Kernel>("scale", "stand-in", "1.0", 1, "test kernel");
        auto factor = std::make_shared<Parameter>("factor", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT);
        // Index plus one, so the first task's factor is 1 and the third's is 3; no task gets zero.
        factor->setValue(std::make_shared<ValueInt>(i + 1, "factor"));
        auto data = std::make_shared<Parameter>("data", 1, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_INPUT_OUTPUT);
        const std::vector<float> floats = {1, 2, 3, 4};
        data->setValue(std::make_shared<ValueFloatArray>(floats.data(), 4, "data"));
        auto out = std::make_shared<Parameter>("out", 2, DATA_TYPE_DOUBLE_ARRAY, PARAMETER_TYPE_OUTPUT);
        const std::vector<double> zeros(4, 0.0);
        out->setValue(std::make_shared<ValueDoubleArray>(zeros.data(), 4, "out"));
        kernel->addParameter(factor);
        kernel->addParameter(data);
        kernel->addParameter(out);
        auto task = std::make_shared<Task>("task " + std::to_string(i), kernel, 1, 1, 1, 4, 1, 1, 0);
        // getParametersSize is read only after the three addParameter calls, so the count passed
        // along covers all of them.
        list->addTask(task, task->getParametersSize());
    }
    return list;
}

}  // namespace vexa_test
