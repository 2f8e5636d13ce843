/*
 * Sets up a temporary folder for the server: a copy of the built program, a catalogue database,
 * its subfolders and a map of configuration keys. launch() writes those keys as a properties file
 * beside the program and starts it. start() also reads the two ports the program reports, stop()
 * signals it and waits for its status, and log() reads its log file. Tests may edit keys() only
 * before launch() or start(), because the file is written then.
 */
#include "tests/server/ServerProgram.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <Poco/File.h>

namespace {

const char* const kDatabase = "data/catalogue.db";

// The database's path in root, its folder made first.
std::string databasePath(const std::string& root) {
    Poco::File(root + "/data").createDirectories();
    return root + "/" + kDatabase;
}

}  // namespace

// Uses _folder.path() while still constructing, so _folder must stay declared before _database in
// the class, or the database would be made under an unbuilt folder.
ServerProgram::ServerProgram() : _database(databasePath(_folder.path())) {
    for (const char* folder : {"data/modules", "data/web", "logs"}) Poco::File(path(folder)).createDirectories();
    // Beside its configuration: the program looks for it in its own folder.
    Poco::File(VEXA_SERVER_PROGRAM).copyTo(path("VexaServer"));
    _keys = {
        {"master.client.port", "0"},
        {"master.engine.port", "0"},
        {"communication.network.byte.order", "1"},
        {"log.directory", path("logs")},
        {"db.path", path(kDatabase)},
        {"module.path", path("data/modules")},
        {"web.path", path("data/web")},
        {"communication.timeout", "10"},
        {"heartbeat.check.timeout", "5"},
        {"heartbeat.timeout", "30"},
        {"device.major", "3"},
        {"task.per.device", "4"},
        {"globalmemory.per.device", "1073741824"},
        {"max.job.run.time", "600"},
        {"security.scheme", "none"},
    };
}

std::string ServerProgram::path(const std::string& relative) const { return _folder.path() + "/" + relative; }

ServerProcess& ServerProgram::launch(const std::vector<std::string>& args) {
    {
        // The inner block closes and flushes the file before the program starts and reads it.
        std::ofstream properties(path("VexaServer.properties"));
        for (const auto& key : _keys) properties << key.first << " = " << key.second << "\n";
        if (!properties) throw std::runtime_error("Cannot write " + path("VexaServer.properties"));
    }
    _clientPort = 0;
    _enginePort = 0;
    _process.reset();  // a program started earlier is killed first
    _process.reset(new ServerProcess(path("VexaServer"), args, _folder.path()));
    return *_process;
}

void ServerProgram::start() {
    launch();
    const int client = _process->startedPort("client");
    // When no client line came, the engine port is not looked up at all.
    const int engine = client > 0 ? _process->startedPort("engine") : 0;
    if (client <= 0 || engine <= 0) {
        throw std::runtime_error("The server did not start:\n" + _process->output() + "\nLog:\n" + log());
    }
    _clientPort = static_cast<Poco::UInt16>(client);
    _enginePort = static_cast<Poco::UInt16>(engine);
}

bool ServerProgram::networkByteOrder() const {
    const auto it = _keys.find("communication.network.byte.order");
    if (it == _keys.end()) return false;
    const std::string& value = it->second;
    // Only these four exact spellings count as off, and a missing key does too: "0" gives false,
    // while "1" or "False" give true.
    return value != "0" && value != "false" && value != "no" && value != "off";
}

int ServerProgram::stop(int signalNumber, int timeoutSeconds) {
    // Before any launch this returns the same -1 as a timed-out or signalled end.
    if (!_process) return -1;
    _process->signal(signalNumber);
    return _process->wait(timeoutSeconds);
}

std::string ServerProgram::log() const {
    // When the log file does not exist, the stream reads nothing and the result is empty.
    std::ifstream in(path("logs/VexaServer.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
