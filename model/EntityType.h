#pragma once

#include "model/Namespace.h"

namespace VEXA_NS {

// Code of the entity that a reply envelope carries, written as one byte.
enum EntityType {
    ENTITY_NONE = 0,
    ENTITY_DEVICE = 1,
    ENTITY_DEVICE_LIST = 2,
    ENTITY_JOB_RESULT = 3,
    ENTITY_JOB_STATUS = 4,
    ENTITY_JOB_STATUS_LIST = 5,
    ENTITY_KERNEL = 6,
    ENTITY_KERNEL_LIST = 7,
    ENTITY_MODULE = 8,
    ENTITY_MODULE_LIST = 9,
    ENTITY_TASK_GROUP_RESULT_LIST = 10,
    ENTITY_ENGINE_SYSTEM_INFO = 11,
    ENTITY_MODULE_FILE = 12
};

}  // namespace VEXA_NS
