#pragma once

#include <string>

namespace vexa_server {

// The request paths of both ports, compared for exact equality with the
// decoded path of a request target. Two engine paths have no leading slash:
// engines send them that way.
struct RequestPaths {
    // Client port, binary API.
    static const std::string BINARY_MODULE_LIST;
    static const std::string BINARY_KERNEL_LIST;
    static const std::string BINARY_KERNEL;
    static const std::string BINARY_RUN_JOB;
    static const std::string BINARY_RUN_JOB_ASYNC;
    static const std::string BINARY_JOB_STATUS;
    static const std::string BINARY_JOB_RESULT;
    static const std::string BINARY_UPLOAD_MODULE;
    static const std::string BINARY_UPLOAD_KERNEL_LIST;
    static const std::string BINARY_REMOVE_MODULE;
    static const std::string BINARY_REMOVE_KERNEL_LIST;
    static const std::string BINARY_REMOVE_KERNEL;
    static const std::string BINARY_DEVICE_LIST;

    // Client port, JSON API.
    static const std::string JSON_JOB_STATUS_LIST;
    static const std::string JSON_JOB_STATUS;
    static const std::string JSON_DEVICE_LIST;
    static const std::string JSON_DEVICE;
    static const std::string JSON_MODULE_LIST;
    static const std::string JSON_KERNEL_LIST;
    static const std::string JSON_KERNEL;
    static const std::string JSON_SYSTEM_INFO;

    // Engine port.
    static const std::string ENGINE_UPLOAD_TASK_RESULT_LIST;
    static const std::string ENGINE_UPLOAD_SYSTEM_INFO;
    static const std::string BINARY_DOWNLOAD_MODULE;
};

}  // namespace vexa_server
