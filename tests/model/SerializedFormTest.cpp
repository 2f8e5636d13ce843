/*
 * Checks that SerializedForm gives the same bytes as writing to a string stream, for a large task
 * list and for two Response envelopes, in both byte orders. SerializedForm::write calls its writer
 * twice and must return exactly what the second call wrote, even when that differs in size from
 * the first. The writes are made by single characters or in uneven blocks around a chunk, which
 * the case names put at 4096 bytes. An exception thrown by the writer must come out of write with
 * its type unchanged.
 */
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/EntityType.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Response.h"
#include "model/SerializedForm.h"
#include "model/TaskList.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "tests/model/CodecTestUtil.h"

using namespace vexa_server;
using codec_test::bytesOf;

namespace {

// Many small items around one array far larger than the writer's chunk.
std::shared_ptr<TaskList> listWithLargeArray() {
    auto list = std::make_shared<TaskList>(3, "job", "0f1e2d3c-0000-4000-8000-000000000002", 1, 1, 1, 64, 1, 1,
                                           256, TASK_LIST_CONCURRENT);
    // 300000 floats make 1,200,000 bytes, many times the chunk, while the 200 small tasks add many
    // short writes.
    std::vector<float> data(300000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i) * 0.5f;
    list->addGlobalValue(std::make_shared<ValueFloatArray>(data.data(), static_cast<int>(data.size()), "big"));
    for (int i = 0; i < 200; ++i) {
        auto kernel = std::make_shared<Kernel>("scale", "blas", "2", 2, "");
        auto parameter = std::make_shared<Parameter>("n", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
        parameter->setValue(std::make_shared<ValueInt>(i, "n"));
        kernel->addParameter(parameter);
        list->addTask(std::make_shared<Task>("t" + std::to_string(i), kernel, 1, 1, 1, 32, 1, 1, 0), i);
    }
    return list;
}

TEST(SerializedForm, WritesWhatAStringStreamWrites) {
    auto kernels = std::make_shared<KernelList>();
    kernels->addKernel(std::make_shared<Kernel>("sort", "sortnetwork", "1.0", 0, "a kernel"));
    Response envelope(ENTITY_KERNEL_LIST, kernels);
    Response failed;
    failed.setStatus(true);
    failed.setError("Failed to get kernel list. Module parameter is empty");
    auto list = listWithLargeArray();

    for (bool networkByteOrder : {false, true}) {
        SCOPED_TRACE(networkByteOrder ? "network byte order" : "native byte order");
        // bytesOf is the plain stream write that the form must match in each byte order.
        EXPECT_EQ(bytesOf(*list, networkByteOrder), SerializedForm::of(*list, networkByteOrder));
        EXPECT_EQ(bytesOf(envelope, networkByteOrder), SerializedForm::of(envelope, networkByteOrder));
        EXPECT_EQ(bytesOf(failed, networkByteOrder), SerializedForm::of(failed, networkByteOrder));
    }
}

// Writes of every size around the chunk, by single characters and by blocks;
// the second pass may write more or less than the first counted.
TEST(SerializedForm, ReturnsExactlyTheSecondPassBytes) {
    const struct {
        const char* name;
        std::size_t first;
        std::size_t second;
        bool byCharacter;
    } cases[] = {
        {"nothing", 0, 0, false},
        {"one character", 1, 1, true},
        {"a chunk less one, by characters", 4095, 4095, true},
        {"a chunk, by characters", 4096, 4096, true},
        {"a chunk and one", 4097, 4097, false},
        {"two chunks and a bit", 8200, 8200, false},
        {"more than counted", 100, 70000, false},
        {"less than counted", 70000, 100, false},
        {"more than counted, by characters", 10, 9000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pass = 0;
        std::string expected;
        const std::string bytes = SerializedForm::write([&](std::ostream& out) {
            // The first call writes c.first bytes and the second c.second, so a case can make the
            // second pass longer or shorter than the first.
            const std::size_t n = ++pass == 1 ? c.first : c.second;
            std::string block(n, '\0');
            // The letter depends on pass as well as on i, so the two passes write different bytes
            // and returning the first pass's output would fail.
            for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + (i * 7 + pass) % 26);
            if (pass == 2) expected = block;
            if (c.byCharacter) {
                for (char ch : block) out.put(ch);
            } else {
                // Uneven pieces, so that some cross the chunk's end.
                std::size_t done = 0;
                // Pieces grow as 1, 4, 13, 40, 121, 364, 1093, 3280. Their running total reaches
                // 1636 and then 4916, so the 3280-byte piece crosses the 4096 boundary.
                for (std::size_t piece = 1; done < n; piece = piece * 3 + 1) {
                    const std::size_t m = std::min(piece, n - done);
                    out.write(block.data() + done, static_cast<std::streamsize>(m));
                    done += m;
                }
            }
            EXPECT_TRUE(out.good());
        });
        // The writer must be called exactly twice, whatever the sizes.
        EXPECT_EQ(2, pass);
        EXPECT_EQ(expected, bytes);
    }
}

TEST(SerializedForm, AFailingWriterPassesItsExceptionOn) {
    // The writer has already written text when it throws, and write must still pass the
    // std::runtime_error on.
    EXPECT_THROW(SerializedForm::write([](std::ostream& out) {
                     out << "partial";
                     throw std::runtime_error("refused");
                 }),
                 std::runtime_error);
}

}  // namespace
