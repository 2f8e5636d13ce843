/*
 * Exercises HostGpuBackend against the refusals and error texts of the CUDA runtime: device and
 * pinned allocation, copies checked against the blocks they touch, planned failures with
 * per-operation call counts, error texts, and modules loaded from files. Each test builds its own
 * backend and checks the returned codes, where 0 is success and constants such as kInvalidValue or
 * kDriverInvalidImage are refusals. The last tests swap the process-wide backend through
 * setCurrent and current.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gpu/DriverErrorNames.h"
#include "gpu/HostGpuBackend.h"

using vexa_server::DriverErrorNames;
using vexa_server::GpuBackend;
using vexa_server::HostGpuBackend;

TEST(HostGpuBackend, CopiesMoveBytesThroughDeviceMemory) {
    HostGpuBackend gpu;
    void* device = nullptr;
    ASSERT_EQ(0, gpu.allocateDevice(&device, 8));
    ASSERT_NE(nullptr, device);
    const char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char out[8] = {};
    EXPECT_EQ(0, gpu.copy(device, in, 8, GpuBackend::COPY_HOST_TO_DEVICE));
    // The read-back uses copyAsync with a null stream, so the blocking and the asynchronous copy
    // both carry the same bytes.
    EXPECT_EQ(0, gpu.copyAsync(out, device, 8, GpuBackend::COPY_DEVICE_TO_HOST, nullptr));
    EXPECT_EQ(0, std::memcmp(in, out, 8));
    // Part of a block, at an offset.
    EXPECT_EQ(0, gpu.copy(out, static_cast<char*>(device) + 6, 2, GpuBackend::COPY_DEVICE_TO_HOST));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(0, gpu.freeDevice(device));
    // deviceBlocks counts device blocks still held, so zero here shows the free released the
    // block.
    EXPECT_EQ(0u, gpu.deviceBlocks());
}

TEST(HostGpuBackend, RefusesWhatTheRuntimeWouldRefuse) {
    HostGpuBackend gpu;
    void* device = nullptr;
    void* pinned = nullptr;
    ASSERT_EQ(0, gpu.allocateDevice(&device, 4));
    ASSERT_EQ(0, gpu.allocatePinned(&pinned, 4));
    char host[8] = {};
    char* d = static_cast<char*>(device);
    // The calls run in listed order while the array is built; since each must be refused, both
    // blocks are still live for the frees below.
    const struct {
        const char* what;
        int result;
    } cases[] = {
        {"copy past the end of a device block", gpu.copy(d + 1, host, 4, GpuBackend::COPY_HOST_TO_DEVICE)},
        {"host memory as the device side", gpu.copy(host, host + 4, 4, GpuBackend::COPY_DEVICE_TO_HOST)},
        {"pinned memory as the device side", gpu.copy(pinned, host, 4, GpuBackend::COPY_HOST_TO_DEVICE)},
        {"unknown copy kind", gpu.copy(d, host, 4, static_cast<GpuBackend::CopyKind>(3))},
        {"device block freed as pinned", gpu.freePinned(device)},
        {"pinned block freed as device", gpu.freeDevice(pinned)},
        {"a pointer inside a block", gpu.freeDevice(d + 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(HostGpuBackend::kInvalidValue, c.result) << c.what;

    EXPECT_EQ(0, gpu.freeDevice(device));
    // A second free of the same pointer is refused, while nullptr is accepted by both frees below.
    EXPECT_EQ(HostGpuBackend::kInvalidValue, gpu.freeDevice(device)) << "double free";
    EXPECT_EQ(0, gpu.freePinned(pinned));
    EXPECT_EQ(0, gpu.freeDevice(nullptr));
    EXPECT_EQ(0, gpu.freePinned(nullptr));
}

TEST(HostGpuBackend, PlannedFailureHitsOnlyTheNextCallAndIsCounted) {
    HostGpuBackend gpu;
    void* device = nullptr;
    // failNext hits only the next call of that operation: it returns the given code, leaves the
    // out pointer null and records no block.
    gpu.failNext(HostGpuBackend::ALLOCATE_DEVICE, 2);
    EXPECT_EQ(2, gpu.allocateDevice(&device, 4));
    EXPECT_EQ(nullptr, device);
    EXPECT_EQ(0u, gpu.deviceBlocks());
    EXPECT_EQ(0, gpu.allocateDevice(&device, 4));
    // The failed call is counted too, and counts are kept apart per operation.
    EXPECT_EQ(2, gpu.calls(HostGpuBackend::ALLOCATE_DEVICE));
    EXPECT_EQ(0, gpu.calls(HostGpuBackend::ALLOCATE_PINNED));

    gpu.failNext(HostGpuBackend::FREE_DEVICE, 700);
    EXPECT_EQ(700, gpu.freeDevice(device));
    EXPECT_EQ(1u, gpu.deviceBlocks()) << "a failed free keeps the block";
    EXPECT_EQ(0, gpu.freeDevice(device));
}

TEST(HostGpuBackend, ErrorTextsAreTheRuntimes) {
    HostGpuBackend gpu;
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "no error"},
        {1, "invalid argument"},
        {2, "out of memory"},
        {100, "no CUDA-capable device is detected"},
        {700, "an illegal memory access was encountered"},
        {12345, "unrecognized error code"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, gpu.errorText(c.code)) << c.code;
}

TEST(HostGpuBackend, ModulesLoadFromTheirFilesAndUnloadOnce) {
    HostGpuBackend gpu;
    const std::string path = testing::TempDir() + "host_gpu_backend_module.bin";
    // Eight bytes written with an explicit length, so the embedded zero byte reaches the file and
    // the image compares in full.
    std::ofstream(path, std::ios::binary) << std::string("\x7f" "ELF\0img", 8);

    GpuBackend::Module module = nullptr;
    ASSERT_EQ(0, gpu.loadModule(&module, path));
    EXPECT_EQ(std::string("\x7f" "ELF\0img", 8), gpu.moduleImage(module));
    EXPECT_EQ(1u, gpu.loadedModules());
    EXPECT_EQ(0, gpu.unloadModule(module));
    // Unloading the same handle again gives the driver's invalid-handle code, checked by name
    // against the driver table.
    EXPECT_EQ(HostGpuBackend::kDriverInvalidHandle, gpu.unloadModule(module));
    EXPECT_EQ("CUDA_ERROR_INVALID_HANDLE", DriverErrorNames::name(HostGpuBackend::kDriverInvalidHandle));

    // An empty file is refused as an invalid image.
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    EXPECT_EQ(HostGpuBackend::kDriverInvalidImage, gpu.loadModule(&module, path));
    // A planned refusal holds for a usable image too, and loads nothing.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "usable image";
    gpu.failNext(HostGpuBackend::LOAD_MODULE, HostGpuBackend::kDriverInvalidImage);
    EXPECT_EQ(HostGpuBackend::kDriverInvalidImage, gpu.loadModule(&module, path));
    EXPECT_EQ(0u, gpu.loadedModules());
    std::remove(path.c_str());
    // With the file removed, loading reports file-not-found instead.
    EXPECT_EQ(HostGpuBackend::kDriverFileNotFound, gpu.loadModule(&module, path));
    EXPECT_EQ("CUDA_ERROR_FILE_NOT_FOUND", DriverErrorNames::name(HostGpuBackend::kDriverFileNotFound));
    // Four loads were made, the three refused ones included.
    EXPECT_EQ(4, gpu.calls(HostGpuBackend::LOAD_MODULE));
}

TEST(GpuBackend, CurrentIsTheInstalledBackendUntilItIsRemoved) {
    const auto installed = std::make_shared<HostGpuBackend>();
    const auto before = GpuBackend::current();
    GpuBackend::setCurrent(installed);
    EXPECT_EQ(installed, GpuBackend::current());
    // Passing nullptr goes back to the default rather than leaving no backend.
    GpuBackend::setCurrent(nullptr);
    EXPECT_EQ(before, GpuBackend::current()) << "the default stays the same object";
}

#ifndef VEXA_GPU_CUDA
// Built only without the CUDA backend, where current() must give a HostGpuBackend.
TEST(GpuBackend, DefaultIsTheHostBackendWithoutCuda) {
    EXPECT_NE(nullptr, dynamic_cast<HostGpuBackend*>(GpuBackend::current().get()));
}
#endif
