#include <gtest/gtest.h>

#include "samples/WireSamples.h"

namespace {

// The client build of model/ must speak the master's forms byte for byte:
// same writes, and each build reads what the other wrote and writes it again
// unchanged.
class ClientServerWire : public ::testing::TestWithParam<bool> {};

TEST_P(ClientServerWire, BothBuildsWriteTheSameBytes) {
    const bool networkByteOrder = GetParam();
    const auto server = vexa_server::samples::written(networkByteOrder);
    const auto client = vexa::samples::written(networkByteOrder);
    ASSERT_EQ(server.size(), client.size());
    for (std::size_t i = 0; i < server.size(); ++i) {
        ASSERT_EQ(server[i].kind, client[i].kind);
        EXPECT_EQ(server[i].bytes, client[i].bytes) << server[i].kind;
    }
}

TEST_P(ClientServerWire, EachBuildRewritesTheOthersBytesUnchanged) {
    const bool networkByteOrder = GetParam();
    for (const auto& sample : vexa_server::samples::written(networkByteOrder)) {
        EXPECT_EQ(sample.bytes, vexa::samples::rewritten(sample.kind, sample.bytes, networkByteOrder))
            << "server-written " << sample.kind;
    }
    for (const auto& sample : vexa::samples::written(networkByteOrder)) {
        EXPECT_EQ(sample.bytes, vexa_server::samples::rewritten(sample.kind, sample.bytes, networkByteOrder))
            << "client-written " << sample.kind;
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ClientServerWire, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NetworkOrder" : "NativeOrder";
                         });

}  // namespace
