/*
 * Tests the request authenticator built from security settings. make turns a Settings value into
 * three configuration keys, each present or absent, and constructs a fresh authenticator while
 * they exist; requestWith and basic build the POST requests it judges. A table of cases checks
 * whether each scheme and header passes, is refused or throws. Other tests check that a basic
 * scheme missing its user or password cannot be constructed, that construction logs exactly one
 * line whose priority follows the scheme and never contains the password, and that concurrent
 * calls to instance return one shared object.
 */
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include "InProcessMaster.h"
#include "server/RequestAuthenticator.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"

namespace {

using vexa_server::RequestAuthenticator;
using vexa_test::ConfigKey;

// The settings of one authenticator; an empty scheme and the has flags leave
// keys out.
struct Settings {
    // Empty makes the security.scheme key absent; any other text is passed through exactly as
    // written, in any case and even with control bytes.
    std::string scheme;
    // When false, the username key is made absent and user is ignored; hasPassword does the same
    // for the password key.
    bool hasUser = true;
    bool hasPassword = true;
    // These defaults match basic("admin:s3cret"), the credentials most cases send.
    std::string user = "admin";
    std::string password = "s3cret";
};

// The authenticator these settings make, built while they are in place.
std::unique_ptr<RequestAuthenticator> make(const Settings& settings) {
    // The three keys are named locals, so they live until the return statement has finished and
    // the constructor has run; a key made as a temporary would already be gone by then.
    const ConfigKey scheme = settings.scheme.empty() ? ConfigKey::absent("security.scheme")
                                                     : ConfigKey("security.scheme", settings.scheme);
    const ConfigKey user = settings.hasUser ? ConfigKey("security.basic.username", settings.user)
                                            : ConfigKey::absent("security.basic.username");
    const ConfigKey password = settings.hasPassword ? ConfigKey("security.basic.password", settings.password)
                                                    : ConfigKey::absent("security.basic.password");
    // The constructor takes no arguments, so every setting it reads has to be in place through the
    // keys above.
    return std::unique_ptr<RequestAuthenticator>(new RequestAuthenticator());
}

// close writes the last partial group with its padding; for "admin:x", 7 bytes, the seventh byte
// is only written then, giving 12 characters in all.
std::string base64(const std::string& text) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << text;
    encoder.close();
    return out.str();
}

// A request whose "Authorization" header is header; none when empty.
Poco::Net::HTTPRequest requestWith(const std::string& header) {
    // Every request is a POST to the same path, so only the header differs between cases.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/binary/upload_module");
    if (!header.empty()) request.set("Authorization", header);
    return request;
}

// For "admin:s3cret", 12 bytes, this gives "Basic " followed by 16 characters with no padding.
std::string basic(const std::string& userAndPassword) { return "Basic " + base64(userAndPassword); }

// Pass means authenticate returns true, Refuse means it returns false, and Throw means it throws
// NotAuthenticatedException.
enum class Outcome { Pass, Refuse, Throw };

struct Case {
    const char* name;
    Settings settings;
    std::string header;
    Outcome outcome;
};

// The scheme word matches in any case, both in the setting and in the header. Under basic, a
// header naming another scheme throws instead of returning false, and an unknown scheme refuses
// even correct credentials. The ${...} in a password is compared literally, not expanded.
TEST(RequestAuthenticator, DecidesEachRequestFromTheSchemeAndTheCredentials) {
    const std::vector<Case> cases = {
        {"no keys at all: none", {"", false, false}, "", Outcome::Pass},
        {"none ignores any header", {"none"}, "Bearer whatever", Outcome::Pass},
        {"NONE in capitals is none", {"NONE"}, "", Outcome::Pass},
        {"basic, right credentials", {"basic"}, basic("admin:s3cret"), Outcome::Pass},
        {"scheme word of the setting in any case", {"Basic"}, basic("admin:s3cret"), Outcome::Pass},
        {"scheme word of the header in any case", {"basic"}, "BASIC " + base64("admin:s3cret"), Outcome::Pass},
        {"no header", {"basic"}, "", Outcome::Refuse},
        {"setting in capitals still checks", {"BASIC"}, "", Outcome::Refuse},
        {"wrong password", {"basic"}, basic("admin:s3creT"), Outcome::Refuse},
        {"password prefix", {"basic"}, basic("admin:s3cre"), Outcome::Refuse},
        {"password longer", {"basic"}, basic("admin:s3cret!"), Outcome::Refuse},
        {"wrong user", {"basic"}, basic("Admin:s3cret"), Outcome::Refuse},
        {"no colon", {"basic"}, basic("admins3cret"), Outcome::Refuse},
        {"empty password configured, empty given", {"basic", true, true, "admin", ""}, basic("admin:"),
         Outcome::Pass},
        {"empty password configured, one given", {"basic", true, true, "admin", ""}, basic("admin:x"),
         Outcome::Refuse},
        {"colons belong to the password", {"basic", true, true, "admin", "a:b"}, basic("admin:a:b"), Outcome::Pass},
        {"password read as written", {"basic", true, true, "admin", "p${security.scheme}"},
         basic("admin:p${security.scheme}"), Outcome::Pass},
        {"another scheme in the header", {"basic"}, "Bearer abc", Outcome::Throw},
        {"unknown scheme refuses right credentials", {"basci"}, basic("admin:s3cret"), Outcome::Refuse},
        {"unknown scheme refuses without header", {"token"}, "", Outcome::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new authenticator per case, so no case depends on an earlier one.
        auto authenticator = make(c.settings);
        const Poco::Net::HTTPRequest request = requestWith(c.header);
        switch (c.outcome) {
            case Outcome::Pass:
                EXPECT_TRUE(authenticator->authenticate(request));
                break;
            case Outcome::Refuse:
                EXPECT_FALSE(authenticator->authenticate(request));
                break;
            case Outcome::Throw:
                EXPECT_THROW(authenticator->authenticate(request), Poco::Net::NotAuthenticatedException);
                break;
        }
    }
}

TEST(RequestAuthenticator, BasicWithoutUserOrPasswordFailsToBeMade) {
    // Construction itself throws when basic lacks either key, before any request is seen.
    EXPECT_THROW(make({"basic", false, true}), Poco::NotFoundException);
    EXPECT_THROW(make({"basic", true, false}), Poco::NotFoundException);
    // Other schemes never read them.
    EXPECT_NO_THROW(make({"none", false, false}));
    EXPECT_NO_THROW(make({"other", false, false}));
}

TEST(RequestAuthenticator, CreationSaysOnceWhatTheSchemeMeansAndNeverLogsThePassword) {
    struct LogCase {
        std::string scheme;
        RequestAuthenticator::Scheme parsed;
        Poco::Message::Priority priority;
        std::string part;
    };
    // The third scheme ends in a newline: it parses as UNKNOWN, and the log quotes it with the
    // newline written as \x0A, so one setting cannot split the log line.
    const std::vector<LogCase> cases = {
        {"none", RequestAuthenticator::Scheme::NONE, Poco::Message::PRIO_WARNING, "open to anyone"},
        {"basic", RequestAuthenticator::Scheme::BASIC, Poco::Message::PRIO_INFORMATION, "basic"},
        {"bsaic\n", RequestAuthenticator::Scheme::UNKNOWN, Poco::Message::PRIO_ERROR, "\"bsaic\\x0A\""},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.scheme);
        // The capture is made before make, so it sees the construction message; a new capture per
        // case keeps the lines apart.
        LogCapture log("RequestAuthenticator");
        auto authenticator = make({c.scheme, true, true, "admin", "pw-never-logged"});
        EXPECT_EQ(c.parsed, authenticator->scheme());
        const auto lines = log.lines();
        // ASSERT ends the case when the count is not exactly one, so lines[0] below is never out
        // of range.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.priority, lines[0].priority);
        EXPECT_NE(std::string::npos, lines[0].text.find(c.part)) << lines[0].text;
        EXPECT_EQ(std::string::npos, lines[0].text.find("pw-never-logged"));
    }
}

TEST(RequestAuthenticator, ConcurrentFirstUsesShareOneInstance) {
    // The process's settings, which the handler tests rely on.
    servertest::startMaster();
    // Each thread writes only its own slot, so the writes do not race, and the joins finish before
    // any slot is read.
    std::vector<RequestAuthenticator*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = RequestAuthenticator::instance(); });
    }
    for (auto& thread : threads) thread.join();
    // The set collapses equal pointers, so a size of 1 means all eight threads got the same
    // object; the next check rules out all of them being null.
    EXPECT_EQ(1u, std::set<RequestAuthenticator*>(seen.begin(), seen.end()).size());
    EXPECT_NE(nullptr, seen[0]);
}

}  // namespace
