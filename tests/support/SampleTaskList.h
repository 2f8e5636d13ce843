#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/TaskList.h"

namespace vexa_test {

// A task list as the master would send it: `tasks` tasks of one kernel
// "scale" (module "stand-in" 1.0, type 1), each with three parameters:
//   "factor" int input, task index + 1;
//   "data"   float array input-output, {1, 2, 3, 4};
//   "out"    double array output, four zeros.
std::shared_ptr<vexa_server::TaskList> makeSampleTaskList(std::int64_t groupId, int tasks,
                                                          const std::string& jobName = "sample job",
                                                          const std::string& jobUuid = "sample-uuid");

}  // namespace vexa_test
