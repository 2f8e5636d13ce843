/*
 * Checks the binary envelope a Response writes around an optional entity in network and native
 * byte order. It also checks that an entity type given without an entity is refused, that the JSON
 * text is escaped as the system escapes it, and the key order and number form of JsonSerializer.
 * Each binary case compares whole byte vectors, so any change in item order or width fails.
 */
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/JsonSerializer.h"
#include "model/Response.h"

using namespace vexa_server;

namespace {

// Writes one int32 item; stands in for a real entity in envelope tests.
class IntEntity : public Entity {
public:
    // Writes the single number 7 through BinaryParser, so an envelope's expected bytes end with
    // one known, fixed item.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override {
        BinaryParser(out, networkByteOrder).serialize(7);
    }
};

// Collects what serializeBinary writes into unsigned bytes, so the expectations can be written as
// small numbers and characters.
std::vector<unsigned char> envelope(Response& response, bool networkByteOrder) {
    std::ostringstream out;
    response.serializeBinary(out, networkByteOrder);
    const std::string s = out.str();
    return std::vector<unsigned char>(s.begin(), s.end());
}

}  // namespace

TEST(Response, FailedEnvelopeHasGoldenBytes) {
    Response response;
    response.setStatus(true);
    response.setError("abc");
    EXPECT_EQ((std::vector<unsigned char>{1, 1, 11, 0, 0, 0, 3, 'a', 'b', 'c', 1, 0}), envelope(response, true));
    // Only the four bytes before 'abc' differ between the orders: 0,0,0,3 in network order and
    // 3,0,0,0 in native order, which assumes a little-endian host.
    EXPECT_EQ((std::vector<unsigned char>{1, 1, 11, 3, 0, 0, 0, 'a', 'b', 'c', 1, 0}), envelope(response, false));
}

TEST(Response, EntityFollowsTheThreeItems) {
    Response response(4, std::make_shared<IntEntity>());
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 11, 0, 0, 0, 0, 1, 4, 2, 0, 0, 0, 7}), envelope(response, true));
}

TEST(Response, TypeWithoutEntityIsRefused) {
    // Entity type 6 with no entity must throw instead of writing an envelope with nothing after
    // its items.
    Response response(6, nullptr);
    std::ostringstream out;
    EXPECT_THROW(response.serializeBinary(out, true), Poco::Exception);
}

TEST(Response, JsonFormEscapesLikeTheSystem) {
    struct Case {
        bool failed;
        std::string error;
        std::string json;
    };
    const std::vector<Case> cases = {
        {true, "x", R"({"error":"x","status":"\u0001"})"},
        {false, "", R"({"error":"","status":"\u0000"})"},
        {true, "a/b", R"({"error":"a\/b","status":"\u0001"})"},
        {true, "q\"b\\", R"({"error":"q\"b\\","status":"\u0001"})"},
        {true, "\b\f\n\r\t\x01\x1f", R"({"error":"\b\f\n\r\t\u0001\u001f","status":"\u0001"})"},
        {true, "caf\xc3\xa9", "{\"error\":\"caf\xc3\xa9\",\"status\":\"\\u0001\"}"},
    };
    for (const auto& c : cases) {
        Response response;
        response.setStatus(c.failed);
        response.setError(c.error);
        EXPECT_EQ(c.json, response.toJSON()) << c.error;
    }
}

// Keys come out sorted by bytes, so executionError follows execution; 1e15 is written as 1e+15,
// and the Int64 keeps every digit.
TEST(JsonSerializer, KeysInByteOrderAndNumbersCompact) {
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object();
    root->set("status", 0);
    root->set("executionError", "");
    root->set("execution", 1.5);
    root->set("big", Poco::Int64(-9000000000));
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    list->add(1e15);
    list->add(0.25);
    root->set("list", list);
    EXPECT_EQ(R"({"big":-9000000000,"execution":1.5,"executionError":"","list":[1e+15,0.25],"status":0})",
              JsonSerializer().toString(root));
}
