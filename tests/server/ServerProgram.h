#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Types.h>

#include "tests/server/ServerProcess.h"
#include "tests/support/CatalogueDatabase.h"
#include "tests/support/TempFolder.h"

// The server program run for real in a temporary folder of its own: a copy of
// the built program with "VexaServer.properties" beside it, a catalogue
// database made from catalogue/schema.sql ("data/catalogue.db"), the folders
// "data/modules", "data/web" and "logs", and every key the server reads, both
// ports 0 and network byte order. Tests change keys() before start(); an
// erased key is left out of the file. The folder goes with the object; a
// program still running then is killed.
//
// Needs no test framework (benchmarks use it too); failures throw
// std::runtime_error with the program's output.
class ServerProgram {
public:
    ServerProgram();

    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // The keys written to "VexaServer.properties" by start() or launch().
    std::map<std::string, std::string>& keys() { return _keys; }

    // The catalogue database at keys()["db.path"] as made.
    const CatalogueDatabase& database() const { return _database; }

    // An absolute path inside the folder.
    std::string path(const std::string& relative) const;

    // Writes the configuration and starts the program without waiting.
    ServerProcess& launch(const std::vector<std::string>& args = {});

    // launch(), then waits for both "has been started" lines and reads the
    // two real ports. Throws when either port does not come up.
    void start();

    ServerProcess& process() { return *_process; }
    Poco::UInt16 clientPort() const { return _clientPort; }
    Poco::UInt16 enginePort() const { return _enginePort; }
    bool networkByteOrder() const;

    // Sends the signal and returns the exit status (-1: killed after the
    // time-out, or ended by a signal).
    int stop(int signalNumber = SIGTERM, int timeoutSeconds = 20);

    // The file log so far ("logs/VexaServer.log"); empty when there is none.
    std::string log() const;

private:
    const TempFolder _folder;
    const CatalogueDatabase _database;
    std::map<std::string, std::string> _keys;
    std::unique_ptr<ServerProcess> _process;
    Poco::UInt16 _clientPort = 0;
    Poco::UInt16 _enginePort = 0;
};
