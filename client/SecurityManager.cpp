#include "client/SecurityManager.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>

namespace vexa {

SecurityManager& SecurityManager::getManager() {
    // Made once, thread-safely, on first use, and never destroyed, so that
    // calls made while the process exits still find it.
    static SecurityManager* const manager = new SecurityManager();
    return *manager;
}

void SecurityManager::setCredentials(Poco::Net::HTTPRequest& request, const std::string& user,
                                     const std::string& password) const {
    Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
}

}  // namespace vexa
