#include "server/VexaServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/PatternFormatter.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IniFileConfiguration.h>
#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/PropertyFileConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include "catalogue/DataManager.h"
#include "catalogue/ModuleLoader.h"
#include "master/MasterJobManager.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "model/Config.h"
#include "model/Settings.h"
#include "server/BoundedServerSocket.h"
#include "server/ClientRequestHandlerFactory.h"
#include "server/ConnectionRegistry.h"
#include "server/EngineRequestHandlerFactory.h"
#include "server/HttpConnection.h"
#include "server/HttpConnectionFactory.h"
#include "server/LogFileChannel.h"
#include "server/RequestAuthenticator.h"
#include "server/TerminationWatch.h"

using Poco::Util::AbstractConfiguration;
using Poco::Util::Application;

namespace {

const char* const kLogFileName = "VexaServer.log";
// Archives of the log kept beside it when "log.archives" is not set.
constexpr int kDefaultLogArchives = 10;

// Each port has its own pool: a synchronous job run holds a client-port
// thread until engines upload results on the engine port, so engine requests
// must never wait behind client requests. A kept-alive connection holds its
// thread between requests too: the client pool serves 64 waiting keep-alive
// synchronous clients with as many threads left for everyone else, and the
// engine pool as many kept-alive engines. Threads start only when needed.
constexpr int kPoolMinThreads = 2;
constexpr int kClientPoolMaxThreads = 128;
constexpr int kEnginePoolMaxThreads = 64;
// Connections accepted while every thread is busy wait in this queue; beyond
// it they are closed.
constexpr int kMaxQueuedConnections = 256;
constexpr int kListenBacklog = 256;
// A kept-alive connection gives its thread back after this long without a
// request, or after kCrowdedIdle while every thread of its port is taken.
constexpr std::chrono::seconds kKeepAliveIdle(5);
constexpr std::chrono::milliseconds kCrowdedIdle(250);
// At the stop, requests in progress get this long to end before the sockets
// of their connections are shut down.
constexpr std::chrono::seconds kStopGrace(3);
// A port's thread that finds no connection waiting for it goes back to the
// pool after this long (all but the port's last one). The server's stop
// wakes only one waiting thread, and the pool's joinAll() waits for the
// others to see this time out.
constexpr std::chrono::milliseconds kThreadIdle(100);

// The program file itself, so that a copy or a link elsewhere finds the
// configuration beside the real file.
Poco::Path programPath(const AbstractConfiguration& config) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) return Poco::Path(std::string(buffer, static_cast<std::size_t>(n)));
    return Poco::Path(config.getString("application.path"));
}

AbstractConfiguration::Ptr openConfiguration(const std::string& extension, const std::string& path) {
    if (extension == "properties") return new Poco::Util::PropertyFileConfiguration(path);
    if (extension == "ini") return new Poco::Util::IniFileConfiguration(path);
    if (extension == "json") return new Poco::Util::JSONConfiguration(path);
    return new Poco::Util::XMLConfiguration(path);
}

// A port key read as an integer that must name a TCP port; 0 asks for an
// ephemeral one.
Poco::UInt16 readPort(const std::string& key) {
    const int port = vexa_server::Config::getInt(key);
    if (port < 0 || port > 65535) {
        throw Poco::InvalidArgumentException("Port out of range 0..65535", Poco::format("%s = %d", key, port));
    }
    return static_cast<Poco::UInt16>(port);
}

// The sockets, servers, connection registries and pools of one run. The stop
// follows one order: let no new request to an engine start, and no catalogue
// change, so that the stop waits only for those already under way; release
// the synchronous job runs' waits; stop the client server, then the engine
// server (each accepts no more and drops the connections queued for a thread;
// its idle connections end, its idle threads within kThreadIdle); give the
// requests in progress on both ports kStopGrace to end, then shut down the
// sockets of the connections still open; wait for the pools' threads; destroy
// the engine server, the engine socket, the client server and the client
// socket; destroy the pools and the registries last, after every server and
// connection that uses them.
struct Servers {
    using Registry = vexa_server::ConnectionRegistry;

    std::unique_ptr<Poco::ThreadPool> clientPool;
    std::unique_ptr<Poco::ThreadPool> enginePool;
    std::unique_ptr<Registry> clientConnections;
    std::unique_ptr<Registry> engineConnections;
    std::unique_ptr<Poco::Net::ServerSocket> clientSocket;
    std::unique_ptr<Poco::Net::TCPServer> clientServer;
    std::unique_ptr<Poco::Net::ServerSocket> engineSocket;
    std::unique_ptr<Poco::Net::TCPServer> engineServer;

    ~Servers() {
        try {
            vexa_server::MasterManager* master = vexa_server::MasterManager::getInstance();
            // A handler or placement that would ask one engine after another
            // (or wait for an engine's request in flight) would otherwise
            // hold the stop for a communication.timeout per request.
            if (vexa_server::MasterMonitor* engines = master->getMasterMonitor()) engines->refuseEngineRequests();
            // Catalogue changes queued for the write turn, or waiting for a
            // database another program has locked, would otherwise run one
            // after another first. Made by loadData() before the servers.
            vexa_server::DataManager::getInstance()->refuseChanges();
            // Synchronous job runs answer now instead of holding their
            // threads until their jobs end; later runs are refused at once.
            // Before the grace, which they would otherwise use up.
            if (vexa_server::MasterJobManager* jobs = master->getJobManager()) jobs->releaseWaits();
            if (clientServer) clientServer->stop();
            if (clientConnections) clientConnections->beginStop();
            if (engineServer) engineServer->stop();
            if (engineConnections) engineConnections->beginStop();
            // Blocked reads and writes return once their sockets are shut
            // down, so no peer holds the stop beyond the grace.
            const auto graceEnd = Registry::Clock::now() + kStopGrace;
            for (Registry* connections : {clientConnections.get(), engineConnections.get()}) {
                if (connections) connections->waitUntilEmpty(graceEnd);
            }
            for (Registry* connections : {clientConnections.get(), engineConnections.get()}) {
                if (connections) connections->shutdownOpen();
            }
            // Every thread that a server was given runs to its end before the
            // objects it uses go: the pool's own destructor would abandon a
            // thread after ten seconds, or drop one that had not started yet.
            if (clientPool) clientPool->joinAll();
            if (enginePool) enginePool->joinAll();
        } catch (...) {
        }
        engineServer.reset();
        engineSocket.reset();
        clientServer.reset();
        clientSocket.reset();
        enginePool.reset();
        clientPool.reset();
        engineConnections.reset();
        clientConnections.reset();
    }
};

// Every port holds a request head to "communication.timeout" seconds (at
// least 1) as a whole, and each wait for more body bytes, or for the peer to
// take more reply bytes, to the same.
vexa_server::HttpConnection::Limits connectionLimits() {
    const Poco::Timespan timeout(std::max(1, vexa_server::Config::getInt("communication.timeout")), 0);
    const auto micros = [](std::chrono::microseconds span) { return Poco::Timespan(span.count()); };
    return {timeout, timeout, timeout, micros(kKeepAliveIdle), micros(kCrowdedIdle)};
}

// Stops the master's workers and joins their threads when main() ends, on
// every path. Made before the servers, so it runs after they have stopped and
// before uninitialize() detaches the configuration: no worker outlives main().
struct MasterShutdown {
    ~MasterShutdown() {
        try {
            vexa_server::MasterManager::getInstance()->stop();
        } catch (...) {
        }
    }
};

// Creates the authenticator before any request arrives, so that its one
// line on what protects the catalogue (a warning for "none", an error for an
// unknown scheme) stands among the start-up lines. Missing credentials with
// "basic" do not stop the start: each protected request then fails with the
// reason, as it would on first use.
void announceAuthentication() {
    try {
        vexa_server::RequestAuthenticator::instance();
    } catch (const Poco::Exception& exc) {
        Poco::Logger::get("VexaServer")
            .error("Request authentication is not set up; protected requests fail until it is. " + exc.displayText());
    }
}

// Binds, builds and starts the server of one port, logging each step on
// "VexaServer"; role is "client" or "engine". Its connections run on pool and
// register with connections.
void openPort(const std::string& role, Poco::UInt16 port, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
              Poco::Net::HTTPServerParams::Ptr params, const vexa_server::HttpConnection::Limits& limits,
              Poco::ThreadPool& pool, vexa_server::ConnectionRegistry& connections,
              std::unique_ptr<Poco::Net::ServerSocket>& socket, std::unique_ptr<Poco::Net::TCPServer>& server) {
    Poco::Logger& log = Poco::Logger::get("VexaServer");
    log.information(Poco::format("Set-up server %s communication socket", role));
    socket.reset(new vexa_server::BoundedServerSocket());
    // Address reuse lets a restart bind while old connections linger; port
    // reuse stays off so that a second instance fails instead of sharing.
    socket->bind(Poco::Net::SocketAddress(port), true, false);
    socket->listen(kListenBacklog);
    const int bound = socket->address().port();
    log.information(Poco::format("Set-up server %s communication at port: %d", role, bound));
    params->setMaxQueued(kMaxQueuedConnections);
    params->setThreadIdleTime(Poco::Timespan(std::chrono::microseconds(kThreadIdle).count()));
    server.reset(new Poco::Net::TCPServer(new vexa_server::HttpConnectionFactory(factory, params, connections, limits),
                                          pool, *socket, params));
    log.information(Poco::format("Start server %s communication at port: %d", role, bound));
    server->start();
    log.information(Poco::format("Server %s communication has been started at port: %d", role, bound));
    std::cout << "Server " << role << " communication has been started at port:" << bound
              << ". Wait for CTRL-C or kill" << std::endl;
}

}  // namespace

VexaServer::VexaServer() : _helpRequested(false), _workingDirAtLaunch(Poco::Path::current()) {}

VexaServer::~VexaServer() = default;

std::vector<Poco::Path> VexaServer::configurationFolders(const Poco::Path& programFolder) {
    Poco::Path folder(programFolder);
    folder.makeDirectory();
    std::vector<Poco::Path> folders;
    // The file-system root stands for the drive's root, which is never searched.
    while (folder.depth() > 0) {
        folders.push_back(folder);
        folder.popDirectory();
    }
    return folders;
}

void VexaServer::blockTerminationSignals() { vexa_server::TerminationWatch::blockSignals(); }

void VexaServer::loadConfigurationFiles() {
    const Poco::Path program = programPath(config());
    const std::vector<Poco::Path> folders = configurationFolders(Poco::Path(program).makeParent());
    // Added at one priority: the file added later wins, so "xml" beats
    // "json", "json" beats "ini" and "ini" beats "properties".
    for (const std::string extension : {"properties", "ini", "json", "xml"}) {
        for (const Poco::Path& folder : folders) {
            const Poco::Path candidate(folder, program.getBaseName() + "." + extension);
            if (!Poco::File(candidate).exists()) continue;
            config().add(openConfiguration(extension, candidate.toString()), PRIO_DEFAULT, false);
            break;
        }
    }
}

void VexaServer::initialize(Application& self) {
    // A file that cannot be read throws; the framework logs it and the
    // process ends with a failure status.
    loadConfigurationFiles();
    ServerApplication::initialize(self);
    vexa_server::Config::attach(AbstractConfiguration::Ptr(&config(), true));
}

void VexaServer::uninitialize() {
    vexa_server::Config::attach(nullptr);
    ServerApplication::uninitialize();
}

void VexaServer::defineOptions(Poco::Util::OptionSet& options) {
    ServerApplication::defineOptions(options);
    options.addOption(Poco::Util::Option("help", "h", "display help information on command line arguments")
                          .required(false)
                          .repeatable(false)
                          .callback(Poco::Util::OptionCallback<VexaServer>(this, &VexaServer::handleHelp)));
}

void VexaServer::handleHelp(const std::string&, const std::string&) {
    _helpRequested = true;
    displayHelp();
    stopOptionsProcessing();
}

void VexaServer::displayHelp() {
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUsage("OPTIONS");
    formatter.setHeader(" Vexa server");
    formatter.format(std::cout);
}

void VexaServer::initializeLogger() {
    const AbstractConfiguration& cfg = config();
    Poco::Path directory(cfg.getString("log.directory", _workingDirAtLaunch));
    directory.makeDirectory();
    if (!directory.toString().empty()) Poco::File(directory).createDirectories();

    const int archives = vexa_server::Config::getInt("log.archives", kDefaultLogArchives);
    if (archives < 1) {
        throw Poco::InvalidArgumentException("Fewer than one log archive (key log.archives)", std::to_string(archives));
    }

    Poco::AutoPtr<vexa_server::LogFileChannel> file(
        new vexa_server::LogFileChannel(Poco::Path(directory, kLogFileName).toString(), archives));
    file->setProperty("rotation", cfg.getString("log.rotation", "1 M"));
    // Opened now so that an unwritable folder fails this step, not the first
    // log line of a later one.
    file->open();

    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter(cfg.getString("log.pattern", "%Y-%m-%d %H:%M:%S.%i :%s:%p:%t")));
    Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel(formatter, file));
    const int level = vexa_server::Config::getInt("log.level", Poco::Message::PRIO_INFORMATION);
    // Only the root: loggers made from now on inherit the file, while the
    // application logger made earlier keeps writing to the console.
    Poco::Logger::root().setChannel(channel);
    Poco::Logger::root().setLevel(level);
}

int VexaServer::main(const std::vector<std::string>&) {
    if (_helpRequested) return EXIT_OK;
    // Seen at once also while a step of the start runs: the start runs no
    // further step, and the catalogue's wait for a locked database gives up.
    vexa_server::TerminationWatch termination;

    try {
        logger().information("Initialize logger");
        initializeLogger();
    } catch (const Poco::Exception& exc) {
        logger().error("Logger initialize error. " + exc.displayText());
        return EXIT_SOFTWARE;
    }

    MasterShutdown masterShutdown;
    Poco::Logger& log = Poco::Logger::get("VexaServer");
    // A start cut short by a signal ends as any run a signal ends.
    const auto stopping = [&] {
        if (!termination.requested()) return false;
        log.information("Start-up stopped by a termination signal");
        return true;
    };
    if (stopping()) return EXIT_OK;
    try {
        // The keys read later, while the program serves: a malformed one
        // would otherwise fail every request, job or engine that reads it.
        vexa_server::Settings::checkPresent();
    } catch (const Poco::Exception& exc) {
        log.error("Configuration error. " + exc.displayText());
        return EXIT_SOFTWARE;
    }
    try {
        log.information("Load data from database");
        vexa_server::DataManager* catalogue = vexa_server::DataManager::getInstance();
        const auto giveUp = termination.whenRequested([catalogue] { catalogue->refuseChanges(); });
        catalogue->loadData();
    } catch (const Poco::Exception& exc) {
        // Given up at the signal, or failed as it came: the stop ends the
        // program, but a failure of the load is still told.
        if (termination.requested()) {
            log.warning("Data manager error. " + exc.displayText());
            stopping();
            return EXIT_OK;
        }
        log.error("Data manager error. " + exc.displayText());
        return EXIT_SOFTWARE;
    }
    if (stopping()) return EXIT_OK;
    try {
        log.information("Initialize Module loader and  Master manager");
        vexa_server::ModuleLoader::getInstance()->initialize();
        vexa_server::MasterManager::getInstance()->initialize();
    } catch (const Poco::Exception& exc) {
        log.error("Module loader and  Master manager error. " + exc.displayText());
        return EXIT_SOFTWARE;
    }
    if (stopping()) return EXIT_OK;

    Servers servers;
    try {
        // The servers' keys are all read before any socket is opened.
        const Poco::UInt16 clientPort = readPort("master.client.port");
        const Poco::UInt16 enginePort = readPort("master.engine.port");
        const bool networkByteOrder = vexa_server::Config::getBool("communication.network.byte.order");
        const vexa_server::HttpConnection::Limits limits = connectionLimits();
        announceAuthentication();

        servers.clientPool.reset(new Poco::ThreadPool("ClientPort", kPoolMinThreads, kClientPoolMaxThreads));
        servers.enginePool.reset(new Poco::ThreadPool("EnginePort", kPoolMinThreads, kEnginePoolMaxThreads));
        servers.clientConnections.reset(new vexa_server::ConnectionRegistry(kClientPoolMaxThreads));
        servers.engineConnections.reset(new vexa_server::ConnectionRegistry(kEnginePoolMaxThreads));
        openPort("client", clientPort, new vexa_server::ClientRequestHandlerFactory(networkByteOrder),
                 new Poco::Net::HTTPServerParams, limits, *servers.clientPool, *servers.clientConnections,
                 servers.clientSocket, servers.clientServer);
        openPort("engine", enginePort, new vexa_server::EngineRequestHandlerFactory(networkByteOrder),
                 vexa_server::EngineRequestHandlerFactory::serverParams(), limits, *servers.enginePool,
                 *servers.engineConnections, servers.engineSocket, servers.engineServer);
    } catch (const Poco::Exception& exc) {
        Poco::Logger::get("VexaEngineServer").error("Server start error. " + exc.displayText());
        return EXIT_SOFTWARE;
    }

    termination.wait();
    // Leaving the scope stops and destroys the servers in order (Servers).
    return EXIT_OK;
}
