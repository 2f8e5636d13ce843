// Replies of the program that close their connection while bytes of the
// request are still unread or on their way: each arrives whole, however
// late the rest of the request comes.

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "ServerProgram.h"
#include "model/Module.h"
#include "model/ModuleFile.h"

namespace {

const char* const kUser = "u";
const char* const kPassword = "p";
// "u:p" in Base64.
const char* const kAuthorization = "Authorization: Basic dTpw\r\n";

constexpr std::size_t kFileBytes = 32 << 20;
constexpr std::size_t kModuleBytes = 16 << 20;

// Sends first, then after a pause rest, and reads everything the program
// sends until it ends the connection. A send the program's end refuses stops
// the sending, not the reading.
std::string exchangeInTwoParts(Poco::UInt16 port, const std::string& first, const std::string& rest) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    try {
        socket.sendBytes(first.data(), static_cast<int>(first.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        socket.sendBytes(rest.data(), static_cast<int>(rest.size()));
    } catch (const Poco::Exception&) {
    }
    std::string received;
    std::vector<char> buffer(1 << 16);
    try {
        for (int n; (n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
            received.append(buffer.data(), static_cast<std::size_t>(n));
        }
    } catch (const Poco::Exception& exc) {
        ADD_FAILURE() << "after " << received.size() << " bytes: " << exc.displayText();
    }
    return received;
}

std::string chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zX\r\n", bytes.size());
    return size + bytes + "\r\n";
}

}  // namespace

TEST(ClosingReplies, ArriveWholeWhileTheRequestIsStillUnread) {
    ServerProgram program;
    program.keys()["security.scheme"] = "basic";
    program.keys()["security.basic.username"] = kUser;
    program.keys()["security.basic.password"] = kPassword;
    program.start();
    std::ofstream(program.path("data/web/big.bin"), std::ios::binary) << std::string(kFileBytes, 'b');
    vexa_server::Module module("closing", "1.0", 3);
    vexa_server::ModuleFile file("closing.ptx", 0, 0, std::vector<char>(kModuleBytes, 'm'));
    const auto upload = servertest::call(program.clientPort(), "POST", "/binary/upload_module",
                                         servertest::bytesOf(module) + servertest::bytesOf(file),
                                         servertest::Credentials{true, kUser, kPassword});
    ASSERT_TRUE(upload.succeeded()) << upload.error();
    vexa_server::ModuleFile wanted("", 0, 0);
    const std::string download = servertest::bytesOf(module) + servertest::bytesOf(wanted);
    const std::string host = "Host: 127.0.0.1\r\n";

    enum class Reply { File, Module, Refusal };
    struct ClosingCase {
        const char* what;
        Poco::UInt16 port;
        std::string first;
        std::string rest;
        Reply reply;
    };
    const ClosingCase cases[] = {
        {"a static file before its request's body", program.clientPort(),
         "POST /big.bin HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", "0123456789",
         Reply::File},
        {"a module before its chunked request's end", program.enginePort(),
         "POST /binary/download_module HTTP/1.1\r\n" + host + kAuthorization +
             "Transfer-Encoding: chunked\r\n\r\n" + chunk(download),
         "0\r\n\r\n", Reply::Module},
        {"a refusal before a large body", program.clientPort(),
         "POST /binary/upload_module HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(8 << 20) +
             "\r\n\r\n",
         std::string(8 << 20, 'x'), Reply::Refusal},
    };
    for (int round = 0; round < 3; ++round) {
        for (const ClosingCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            const std::string received = exchangeInTwoParts(c.port, c.first, c.rest);
            const std::vector<HttpReply> replies = splitReplies(received);
            ASSERT_EQ(1u, replies.size()) << received.substr(0, 300);
            const HttpReply& reply = replies[0];
            EXPECT_EQ(200, reply.status);
            EXPECT_EQ("Close", reply.header("Connection"));
            if (c.reply == Reply::File) {
                EXPECT_EQ(kFileBytes, reply.body.size());
                continue;
            }
            const std::string chunkedEnd = "0\r\n\r\n";
            ASSERT_EQ(chunkedEnd, received.substr(received.size() - chunkedEnd.size())) << "cut short";
            const auto envelope = envelopeOf(reply, true);
            if (c.reply == Reply::Module) {
                ASSERT_FALSE(envelope->getStatus()) << envelope->getError();
                const auto moduleFile = std::dynamic_pointer_cast<vexa_server::ModuleFile>(envelope->getEntity());
                ASSERT_TRUE(moduleFile);
                EXPECT_EQ(kModuleBytes, moduleFile->getSize());
            } else {
                EXPECT_EQ("Failed upload module request. Request authentication error.", envelope->getError());
            }
        }
    }
    EXPECT_EQ(0, program.stop());
}
