#pragma once

#include <string>

namespace Poco {
namespace Net {
class HTTPRequest;
}  // namespace Net
}  // namespace Poco

namespace vexa {

// Puts the user's credentials on a request to the master's client port, in
// the HTTP "Basic" scheme that the master checks.
//
// One process-wide object, created on first use and never destroyed. It
// keeps no state of its own, so any number of threads may use it at once.
class SecurityManager {
public:
    static SecurityManager& getManager();

    // Sets the request's Authorization header to "Basic " and the base64 form
    // of "user:password", replacing any credentials it held. Call it last,
    // just before the request is sent.
    void setCredentials(Poco::Net::HTTPRequest& request, const std::string& user,
                        const std::string& password) const;

    SecurityManager(const SecurityManager&) = delete;
    SecurityManager& operator=(const SecurityManager&) = delete;

private:
    SecurityManager() = default;
    ~SecurityManager() = default;
};

}  // namespace vexa
