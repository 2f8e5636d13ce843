// Uploads a module and its kernel list to a master, runs one job on it, first
// synchronously, then asynchronously with its status polled, and prints the
// results. Usage:
//   run_job HOST PORT MODULE_FILE [NETWORK_BYTE_ORDER(0|1) [USER PASSWORD]]
// NETWORK_BYTE_ORDER must be the master's communication.network.byte.order;
// it defaults to 0, as in the configuration scripts/run-server.sh writes.
// Ends with status 0 when both runs succeeded and gave x back as it was sent
// (a float array of 4 elements), else with a message and status 1 (2 for a
// wrong command line).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <Poco/Exception.h>

#include "client/VexaManager.h"
#include "model/DataType.h"
#include "model/ExecutionStatus.h"
#include "model/ParameterType.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"

namespace {

// Elements of x.
constexpr int kLength = 4;

// The kernel "scale" of module "example" 1.0 (type 1): n elements of x.
std::shared_ptr<vexa::Kernel> scaleKernel() {
    auto kernel = std::make_shared<vexa::Kernel>("scale", "example", "1.0", 1, "scales x in place");
    kernel->addParameter(
        std::make_shared<vexa::Parameter>("n", 0, vexa::DATA_TYPE_INT, vexa::PARAMETER_TYPE_INPUT, "count"));
    kernel->addParameter(std::make_shared<vexa::Parameter>("x", 1, vexa::DATA_TYPE_FLOAT_ARRAY,
                                                           vexa::PARAMETER_TYPE_INPUT_OUTPUT, "data"));
    return kernel;
}

std::shared_ptr<vexa::Job> scaleJob() {
    const float x[kLength] = {1.0f, 2.0f, 3.0f, 4.0f};
    auto kernel = scaleKernel();
    kernel->setParameterValue("n", std::make_shared<vexa::ValueInt>(kLength, "n"));
    kernel->setParameterValue("x", std::make_shared<vexa::ValueFloatArray>(x, kLength, "x"));
    auto job = std::make_shared<vexa::Job>("example job", 1, 1, 1, kLength, 1, 1, 0);
    job->addTask(std::make_shared<vexa::Task>("scale x", kernel, 1, 1, 1, kLength, 1, 1, 0));
    return job;
}

// Prints the task's x and tells whether the job succeeded with it. Every
// step is checked before it is used: a result that lacks the task or its
// parameter x throws (main reports it); the parameter may lack its value, an
// array value its data, and an engine may return x with another type or
// length than the job sent.
bool show(const std::string& how, const std::shared_ptr<vexa::JobResult>& result) {
    if (!result) {
        std::cout << how << ": no result" << std::endl;
        return false;
    }
    std::cout << how << ": status " << result->getExecutionStatus() << " " << result->getExecutionError();
    if (result->getExecutionStatus() != vexa::EXECUTION_SUCCESS) {
        std::cout << std::endl;
        return false;
    }
    const auto fail = [&](const std::string& what) {
        std::cout << std::endl;
        std::cerr << how << ": " << what << std::endl;
        return false;
    };
    auto x = result->getTaskResult("scale x")->getParameterByName("x")->getValue();
    if (!x || !x->getData()) return fail(std::string("x came back without ") + (x ? "data" : "a value"));
    if (x->getDataType() != vexa::DATA_TYPE_FLOAT_ARRAY) {
        return fail("x came back as data type " + std::to_string(x->getDataType()) + ", not a float array (" +
                    std::to_string(vexa::DATA_TYPE_FLOAT_ARRAY) + ")");
    }
    if (x->getLength() != kLength) {
        return fail("x came back with " + std::to_string(x->getLength()) + " elements, not " +
                    std::to_string(kLength));
    }
    const float* data = static_cast<const float*>(x->getData());
    std::cout << " x =";
    for (int i = 0; i < kLength; ++i) std::cout << ' ' << data[i];
    std::cout << std::endl;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5 && argc != 7) {
        std::cerr << "usage: run_job HOST PORT MODULE_FILE [NETWORK_BYTE_ORDER [USER PASSWORD]]" << std::endl;
        return 2;
    }
    const bool networkByteOrder = argc >= 5 && std::string(argv[4]) != "0";
    const std::string user = argc == 7 ? argv[5] : "";
    const std::string password = argc == 7 ? argv[6] : "";
    // 60 s: runJob holds its connection until the job has ended.
    vexa::VexaManager manager(argv[1], std::atoi(argv[2]), user, password, 60, networkByteOrder);
    try {
        manager.uploadModule(std::make_shared<vexa::Module>("example", "1.0", 1, "example module"), argv[3]);
        auto kernels = std::make_shared<vexa::KernelList>();
        kernels->addKernel(scaleKernel());
        manager.uploadKernelList(kernels);

        auto job = scaleJob();
        const bool syncDone = show("runJob", manager.runJob(job));

        auto again = scaleJob();
        auto status = manager.runJobAsync(again);
        if (!status) throw Poco::Exception("no job status");
        const std::string uuid = status->getUuid();
        for (int polls = 0; !status->isJobFinished(); ++polls) {
            if (polls == 600) throw Poco::Exception("job still running after a minute: " + uuid);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            status = manager.getJobStatus(uuid);
            if (!status) throw Poco::Exception("job status gone: " + uuid);
        }
        std::cout << "job status: " << status->getExecutionStatus() << std::endl;
        const bool asyncDone = show("runJobAsync", manager.getJobResult(uuid));
        return syncDone && asyncDone ? 0 : 1;
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
        return 1;
    }
}
