#pragma once

#include <atomic>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPRequest.h>

namespace vexa_server {

// Decides whether a request that changes the catalogue or hands out module
// files may proceed, from the settings read once at creation:
//   "security.scheme"  "none" (the default) lets every request through;
//                      "basic" asks for HTTP Basic credentials; the word is
//                      compared without regard to case;
//                      any other word refuses every request, so that a typo
//                      never turns the check off;
//   "security.basic.username", "security.basic.password"
//                      required with "basic"; the password is taken as
//                      written (no ${...} expansion) and never logged.
// Creation logs the outcome once on the "RequestAuthenticator" logger: a
// warning for "none", an error for an unknown word.
//
// Thread safety: instance() from any thread; after construction the object
// is only read, so authenticate() needs no lock.
class RequestAuthenticator {
public:
    enum class Scheme { NONE, BASIC, UNKNOWN };

    // The process-wide authenticator, created on first use and never
    // destroyed. A failed creation (a missing key with "basic") passes the
    // configuration's NotFoundException out and leaves nothing, so the next
    // call tries again.
    static RequestAuthenticator* instance();

    // Reads the keys above and logs the outcome. The server uses instance();
    // tests make authenticators of their own.
    RequestAuthenticator();
    RequestAuthenticator(const RequestAuthenticator&) = delete;
    RequestAuthenticator& operator=(const RequestAuthenticator&) = delete;

    Scheme scheme() const { return _scheme; }

    // True when the request may proceed: always with "none", never with an
    // unknown scheme; with "basic" when its "Authorization" header carries
    // Basic credentials whose user name and password equal the configured
    // ones exactly (compared in constant time). A request without the header
    // is refused; a header of another scheme throws the framework's
    // NotAuthenticatedException ("Basic authentication expected"), and
    // undecodable credentials its decoding exception.
    bool authenticate(const Poco::Net::HTTPRequest& request) const;

private:
    static std::atomic<RequestAuthenticator*> _instance;
    static Poco::Mutex& instanceMutex();

    Scheme _scheme;
    std::string _username;
    std::string _password;
};

}  // namespace vexa_server
