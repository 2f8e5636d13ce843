#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>
#include <Poco/Types.h>

#include "model/EngineSystemInfo.h"
#include "model/TaskGroupResultList.h"

namespace vexa_test {

// A stand-in for the master's engine port, for tests of the engine's side:
// an HTTP server on 127.0.0.1 on an ephemeral port that takes system
// information and result lists and serves module files from memory, with
// reply envelopes in the byte order it was made with. Every request is
// recorded before it is answered.
//
// Thread-safe: setters and readers may be called while requests arrive.
class StandInMaster {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string contentType;
        std::string authorization;  // the Authorization header, or empty
        std::string body;
    };

    // What the master answers on every path.
    enum class Reply {
        Ok,         // success; a download gets its file or the store's error text
        Error,      // error flag 1 and errorText
        NoEntity,   // error flag 0 and entity type 0
        Hang        // reads the request and sends nothing until the stand-in goes
    };

    explicit StandInMaster(bool networkByteOrder);
    ~StandInMaster();

    StandInMaster(const StandInMaster&) = delete;
    StandInMaster& operator=(const StandInMaster&) = delete;

    Poco::UInt16 port() const { return _port; }

    void setReply(Reply reply);
    void setErrorText(const std::string& text);
    // Refuses every request without these Basic credentials with an error
    // envelope, as the master refuses a download.
    void requireCredentials(const std::string& username, const std::string& password);

    // The file served for a module; for type 2 one per major and minor.
    void addModuleFile(const std::string& name, const std::string& version, int type, const std::string& bytes,
                       int major = 0, int minor = 0);

    std::vector<Request> requests() const;
    // Requests so far to that target.
    std::size_t count(const std::string& target) const;
    std::vector<std::shared_ptr<vexa_server::EngineSystemInfo>> systemInfos() const;
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> resultLists() const;

private:
    class Handler;
    class Factory;

    const bool _networkByteOrder;
    Poco::UInt16 _port;
    Poco::Event _stopping;

    // Guarded by _mutex.
    mutable Poco::Mutex _mutex;
    Reply _reply;
    std::string _errorText;
    std::string _credentials;  // "user:password", or empty when none are needed
    std::map<std::string, std::string> _files;
    std::vector<Request> _requests;
    std::vector<std::shared_ptr<vexa_server::EngineSystemInfo>> _systemInfos;
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> _resultLists;

    Poco::ThreadPool _pool;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};

}  // namespace vexa_test
