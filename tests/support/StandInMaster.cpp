#include "tests/support/StandInMaster.h"

#include <csignal>
#include <sstream>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

#include "model/EntityType.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/Response.h"
#include "model/SerializedForm.h"

namespace vexa_test {

namespace {

// A hanging request gives up after this long, so a test cannot stall.
constexpr long kHangLimitMs = 60000;

// Builds the key shared by addModuleFile and downloads: ("k","1.0",2,7,5) gives "k_1.0_2_sm75",
// while type 1 ignores major and minor, so ("k","1.0",1,7,5) gives "k_1.0_1".
std::string fileKey(const std::string& name, const std::string& version, int type, int major, int minor) {
    std::string key = name + "_" + version + "_" + std::to_string(type);
    if (type == 2) key += "_sm" + std::to_string(major) + std::to_string(minor);
    return key;
}

}  // namespace

class StandInMaster::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(StandInMaster& master) : _master(master) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        using vexa_server::Response;
        Request recorded;
        recorded.method = request.getMethod();
        recorded.target = request.getURI();
        recorded.contentType = request.getContentType();
        recorded.authorization = request.get("Authorization", "");
        // The body is read in full before any reply is chosen, so requests() shows it even for
        // Hang or refused requests.
        Poco::StreamCopier::copyToString(request.stream(), recorded.body);
        // A copy kept for answer(), since recorded is moved into the shared list below.
        const Request seen = recorded;

        Reply reply;
        std::string errorText;
        bool authorized = true;
        {
            // Recording and reading the settings under one lock gives each request a consistent
            // reply mode and credential set, even while a test changes them.
            Poco::Mutex::ScopedLock lock(_master._mutex);
            _master._requests.push_back(std::move(recorded));
            reply = _master._reply;
            errorText = _master._errorText;
            // Empty credentials mean no check. Otherwise a request with no Basic credentials, or
            // with a different user:password pair, is refused.
            if (!_master._credentials.empty()) {
                authorized = false;
                if (request.hasCredentials()) {
                    Poco::Net::HTTPBasicCredentials given(request);
                    authorized = given.getUsername() + ":" + given.getPassword() == _master._credentials;
                }
            }
        }
        // The handler waits until the destructor sets _stopping or kHangLimitMs passes, then
        // returns without writing a body, with keep-alive off.
        if (reply == Reply::Hang) {
            _master._stopping.tryWait(kHangLimitMs);
            response.setKeepAlive(false);
            return;
        }

        auto envelope = std::make_shared<Response>();
        // Credentials are checked before the reply mode, so a refused request gets the
        // authentication text even under Error. NoEntity keeps the default-constructed envelope.
        if (!authorized) {
            envelope->setStatus(true);
            envelope->setError("Failed download module request. Request authentication error.");
        } else if (reply == Reply::Error) {
            envelope->setStatus(true);
            envelope->setError(errorText);
        } else if (reply == Reply::Ok) {
            envelope = answer(seen);
        }
        const std::string body = vexa_server::SerializedForm::of(*envelope, _master._networkByteOrder);
        response.setContentType("application/octet-stream");
        response.sendBuffer(body.data(), body.size());
    }

private:
    std::shared_ptr<vexa_server::Response> answer(const Request& seen) {
        using namespace vexa_server;
        auto envelope = std::make_shared<Response>();
        std::istringstream in(seen.body);
        const bool order = _master._networkByteOrder;
        try {
            // Decoded objects are stored only on the Ok path, so systemInfos() and resultLists()
            // hold only what was read without error.
            if (seen.target == "binary/upload_system_info") {
                auto info = EngineSystemInfo::deserializeBinary(in, order);
                Poco::Mutex::ScopedLock lock(_master._mutex);
                _master._systemInfos.push_back(info);
            } else if (seen.target == "binary/upload_task_result_list") {
                auto list = TaskGroupResultList::deserializeBinary(in, order);
                Poco::Mutex::ScopedLock lock(_master._mutex);
                _master._resultLists.push_back(list);
            } else if (seen.target == "/binary/download_module") {
                // A download body is a Module followed by a ModuleFile, read in that order from
                // one stream. The requested major and minor matter only for type 2.
                auto module = Module::deserializeBinary(in, order);
                auto requested = ModuleFile::deserializeBinary(in, order);
                const bool perCapability = module->getType() == 2;
                const int major = perCapability ? requested->getMajor() : 0;
                const int minor = perCapability ? requested->getMinor() : 0;
                const std::string key = fileKey(module->getName(), module->getVersion(), module->getType(), major, minor);
                Poco::Mutex::ScopedLock lock(_master._mutex);
                auto found = _master._files.find(key);
                // An unknown key yields an error envelope that names the key it looked for.
                if (found == _master._files.end()) {
                    envelope->setStatus(true);
                    envelope->setError("Failed to process download module request. Exception: Failed download "
                                       "module. Can not file module file: " + key);
                } else {
                    // The stored bytes are copied into the vector ModuleFile takes, and the file
                    // is served under the path "store/" plus the key.
                    const std::vector<char> data(found->second.begin(), found->second.end());
                    envelope = std::make_shared<Response>(
                        ENTITY_MODULE_FILE, std::make_shared<ModuleFile>("store/" + key, major, minor, data));
                }
            } else {
                envelope->setStatus(true);
                envelope->setError("Unknown path " + seen.target);
            }
        } catch (const Poco::Exception& e) {
            envelope = std::make_shared<Response>();
            envelope->setStatus(true);
            envelope->setError("Failed to read request. " + e.displayText());
        }
        return envelope;
    }

    StandInMaster& _master;
};

class StandInMaster::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(StandInMaster& master) : _master(master) {}
    // Each request gets its own handler, and every handler refers back to the one master.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(_master);
    }

private:
    StandInMaster& _master;
};

StandInMaster::StandInMaster(bool networkByteOrder)
    : _networkByteOrder(networkByteOrder),
      _port(0),
      _stopping(false),
      _reply(Reply::Ok),
      _errorText("stand-in master failure"),
      _pool(2, 8) {
    // Ignoring SIGPIPE, for the whole process, keeps a test alive when a client closes before its
    // reply is written.
    std::signal(SIGPIPE, SIG_IGN);
    // Binding port 0 lets the system pick a free port, which is read here before the server takes
    // the socket.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    _port = socket.address().port();
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    _server.reset(new Poco::Net::HTTPServer(new Factory(*this), _pool, socket, params));
    _server->start();
}

StandInMaster::~StandInMaster() {
    // Setting _stopping first wakes hanging handlers, so stopping the server and joining the pool
    // do not wait out kHangLimitMs.
    _stopping.set();
    _server->stopAll(true);
    _server.reset();
    _pool.joinAll();
}

void StandInMaster::setReply(Reply reply) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _reply = reply;
}

void StandInMaster::setErrorText(const std::string& text) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _errorText = text;
}

void StandInMaster::requireCredentials(const std::string& username, const std::string& password) {
    Poco::Mutex::ScopedLock lock(_mutex);
    _credentials = username + ":" + password;
}

void StandInMaster::addModuleFile(const std::string& name, const std::string& version, int type,
                                  const std::string& bytes, int major, int minor) {
    Poco::Mutex::ScopedLock lock(_mutex);
    // A second file under the same key replaces the first.
    _files[fileKey(name, version, type, major, minor)] = bytes;
}

std::vector<StandInMaster::Request> StandInMaster::requests() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _requests;
}

std::size_t StandInMaster::count(const std::string& target) const {
    Poco::Mutex::ScopedLock lock(_mutex);
    std::size_t n = 0;
    // Targets must match exactly, query string included.
    for (const auto& r : _requests) n += r.target == target ? 1 : 0;
    return n;
}

std::vector<std::shared_ptr<vexa_server::EngineSystemInfo>> StandInMaster::systemInfos() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _systemInfos;
}

std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> StandInMaster::resultLists() const {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _resultLists;
}

}  // namespace vexa_test
