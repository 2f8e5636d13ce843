#include <iostream>

#include <Poco/Exception.h>

#include "server/HeapRelease.h"
#include "server/VexaServer.h"

int main(int argc, char** argv) {
    vexa_server::HeapRelease::giveBackLargeBuffers();
    // Before any thread exists, so that every thread inherits the mask and
    // only the main thread's sigwait receives these signals.
    VexaServer::blockTerminationSignals();
    int status = Poco::Util::Application::EXIT_SOFTWARE;
    try {
        VexaServer server;
        status = server.run(argc, argv);
    } catch (const Poco::Exception&) {
        // A configuration file that cannot be read; initialize logged it.
        status = Poco::Util::Application::EXIT_SOFTWARE;
    } catch (const std::exception& exc) {
        std::cerr << exc.what() << std::endl;
        status = Poco::Util::Application::EXIT_SOFTWARE;
    }
    // The framework's status for option and configuration failures; a failed
    // start is reported with the one failure status.
    if (status == Poco::Util::Application::EXIT_CONFIG) status = Poco::Util::Application::EXIT_SOFTWARE;
    return status;
}
