#pragma once

// Checks shared by the server's and the client's build of model/: the
// containers that refuse an empty element, as every container does.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/model/CodecTestUtil.h"

namespace empty_element {

// Adding an empty parameter, kernel or module fails with the container's
// text and leaves the container as it was; a list that holds an empty
// element all the same is no valid definition and is not written.
template <class Kernel, class KernelList, class ModuleList, class Module>
void expectRefused() {
    Kernel kernel("k", "m", "1", 1, "");
    KernelList kernels;
    ModuleList modules;
    const struct {
        const char* call;
        std::function<void()> run;
        std::string message;
    } adds[] = {
        {"addParameter", [&] { kernel.addParameter(nullptr); }, "Failed add parameter. Parameter is empty"},
        {"addKernel", [&] { kernels.addKernel(nullptr); }, "Failed add kernel. Kernel is empty"},
        {"addModule", [&] { modules.addModule(nullptr); }, "Failed add module. Module is empty"},
    };
    for (const auto& c : adds) EXPECT_EQ(c.message, codec_test::failureOf(c.run)) << c.call;
    EXPECT_TRUE(kernel.getParameterList().empty());
    EXPECT_TRUE(kernels.getKernelList().empty());
    EXPECT_TRUE(modules.getModules().empty());

    kernels.getKernelList().push_back(nullptr);
    modules.addModule(std::make_shared<Module>("m", "1", 1));
    modules.getModules().push_back(nullptr);
    EXPECT_FALSE(kernels.validate());
    EXPECT_EQ("Failed serialize kernel list. Empty kernel",
              codec_test::failureOf([&] { codec_test::bytesOf(kernels, true); }));
    EXPECT_EQ("Failed serialize module list. Empty module",
              codec_test::failureOf([&] { codec_test::bytesOf(modules, true); }));
}

}  // namespace empty_element
