/*
 * Defines the route strings declared in the header, each as a static const std::string built
 * during static initialisation. Code that runs during static initialisation in another file must
 * not read them, since C++ leaves the order of initialisation across files unspecified.
 */
#include "net/RequestPaths.h"

namespace vexa_server {

// Paths are matched exactly, so "/binary/kernel" matches neither "/binary/kernel_list" nor
// "/binary/kernel/".
const std::string RequestPaths::BINARY_MODULE_LIST = "/binary/module_list";
const std::string RequestPaths::BINARY_KERNEL_LIST = "/binary/kernel_list";
const std::string RequestPaths::BINARY_KERNEL = "/binary/kernel";
const std::string RequestPaths::BINARY_RUN_JOB = "/binary/run_job";
const std::string RequestPaths::BINARY_RUN_JOB_ASYNC = "/binary/run_job_async";
const std::string RequestPaths::BINARY_JOB_STATUS = "/binary/job_status";
const std::string RequestPaths::BINARY_JOB_RESULT = "/binary/job_result";
const std::string RequestPaths::BINARY_UPLOAD_MODULE = "/binary/upload_module";
const std::string RequestPaths::BINARY_UPLOAD_KERNEL_LIST = "/binary/upload_kernel_list";
const std::string RequestPaths::BINARY_REMOVE_MODULE = "/binary/remove_module";
const std::string RequestPaths::BINARY_REMOVE_KERNEL_LIST = "/binary/remove_kernel_list";
const std::string RequestPaths::BINARY_REMOVE_KERNEL = "/binary/remove_kernel";
const std::string RequestPaths::BINARY_DEVICE_LIST = "/binary/device_list";

// Several JSON routes share a final name with binary ones; only the prefix tells them apart.
const std::string RequestPaths::JSON_JOB_STATUS_LIST = "/json/job_status_list";
const std::string RequestPaths::JSON_JOB_STATUS = "/json/job_status";
const std::string RequestPaths::JSON_DEVICE_LIST = "/json/device_list";
const std::string RequestPaths::JSON_DEVICE = "/json/device";
const std::string RequestPaths::JSON_MODULE_LIST = "/json/module_list";
const std::string RequestPaths::JSON_KERNEL_LIST = "/json/kernel_list";
const std::string RequestPaths::JSON_KERNEL = "/json/kernel";
const std::string RequestPaths::JSON_SYSTEM_INFO = "/json/system_info";

// With exact matching, adding the missing leading slash here would stop these two paths matching
// what engines send.
const std::string RequestPaths::ENGINE_UPLOAD_TASK_RESULT_LIST = "binary/upload_task_result_list";
const std::string RequestPaths::ENGINE_UPLOAD_SYSTEM_INFO = "binary/upload_system_info";
// This path belongs to the engine port yet keeps the leading slash of the client routes.
const std::string RequestPaths::BINARY_DOWNLOAD_MODULE = "/binary/download_module";

}  // namespace vexa_server
