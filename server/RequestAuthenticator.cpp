/*
 * Builds one process-wide authenticator lazily. It reads the scheme and Basic credentials from
 * Config once, and authenticate() then checks each request against them. User name and password
 * are compared in time that does not depend on where they differ.
 */
#include "server/RequestAuthenticator.h"

#include <cstddef>

#include <Poco/Logger.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/String.h>

#include "model/Config.h"
#include "model/Printable.h"

namespace vexa_server {

namespace {

const char* const kLogger = "RequestAuthenticator";

// Time depends on the lengths only, never on where the texts differ.
bool sameInConstantTime(const std::string& given, const std::string& expected) {
    // x ^ y is zero only when x == y, so different lengths already make the result false.
    std::size_t difference = given.size() ^ expected.size();
    // The loop runs given.size() times whatever expected holds. For given "abc" and expected "ab",
    // index 2 reads expected's NUL, and 3 ^ 2 = 1 has already set a bit.
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Index size() of a string is its terminating NUL.
        const char other = expected[i < expected.size() ? i : expected.size()];
        // Bits are OR-ed in and never cleared, with no early exit, so every byte is looked at.
        difference |= static_cast<unsigned char>(given[i] ^ other);
    }
    return difference == 0;
}

}  // namespace

std::atomic<RequestAuthenticator*> RequestAuthenticator::_instance{nullptr};

Poco::Mutex& RequestAuthenticator::instanceMutex() {
    static Poco::Mutex mutex;
    return mutex;
}

RequestAuthenticator* RequestAuthenticator::instance() {
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // finished fields.
    RequestAuthenticator* authenticator = _instance.load(std::memory_order_acquire);
    if (!authenticator) {
        Poco::Mutex::ScopedLock lock(instanceMutex());
        // Re-read under the lock, since another thread may have created the instance between the
        // first load and the lock.
        authenticator = _instance.load(std::memory_order_relaxed);
        if (!authenticator) {
            // Published only once built: a throwing constructor leaves null.
            authenticator = new RequestAuthenticator();
            _instance.store(authenticator, std::memory_order_release);
        }
    }
    return authenticator;
}

RequestAuthenticator::RequestAuthenticator() : _scheme(Scheme::NONE) {
    const Poco::Util::AbstractConfiguration& config = Config::get();
    const std::string scheme = config.getString("security.scheme", "none");
    Poco::Logger& log = Poco::Logger::get(kLogger);
    if (Poco::icompare(scheme, "basic") == 0) {
        _username = config.getString("security.basic.username");
        _password = config.getRawString("security.basic.password");
        _scheme = Scheme::BASIC;
        log.information("Request authentication scheme: basic");
    } else if (Poco::icompare(scheme, "none") == 0) {
        log.warning(
            "Request authentication scheme is none: module upload, removal and download are open to anyone who "
            "reaches the ports");
    } else {
        // Any word other than none or basic lands here, so authenticate() refuses everything
        // rather than letting requests through.
        _scheme = Scheme::UNKNOWN;
        log.error("Unknown request authentication scheme \"" + printable(scheme) +
                  "\" (security.scheme must be none or basic): every module upload, removal and download is "
                  "refused");
    }
}

bool RequestAuthenticator::authenticate(const Poco::Net::HTTPRequest& request) const {
    switch (_scheme) {
        case Scheme::NONE:
            return true;
        case Scheme::UNKNOWN:
            return false;
        case Scheme::BASIC:
            break;
    }
    // With basic, a request without an Authorization header is refused before anything is parsed.
    if (!request.hasCredentials()) return false;
    const Poco::Net::HTTPBasicCredentials credentials(request);
    // Both compared, so the time does not tell which one was wrong.
    const bool user = sameInConstantTime(credentials.getUsername(), _username);
    const bool password = sameInConstantTime(credentials.getPassword(), _password);
    return user && password;
}

}  // namespace vexa_server
