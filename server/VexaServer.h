#pragma once

#include <string>
#include <vector>

#include <Poco/Path.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

// The server program: reads the options and the configuration files, sets up
// the file log, loads the catalogue, starts the module store and the master's
// workers, opens the client and engine HTTP servers, waits for a termination
// signal and stops. Every exit from main() after the log stops the HTTP
// servers first, then stops and joins the master's workers; uninitialize()
// detaches the configuration after that.
//
// Exit statuses: 0 after a termination request, also one that cuts the
// start short, or help; 70 (EXIT_SOFTWARE) when an option, a configuration
// file, a key present with a malformed value or a start-up step fails. The
// caller must block SIGINT, SIGTERM, SIGQUIT and SIGHUP in every thread
// before run() (see main.cpp): main() takes them on a TerminationWatch from
// its first step on.
//
// One object per process; not thread-safe (only the main thread uses it).
class VexaServer : public Poco::Util::ServerApplication {
public:
    VexaServer();
    ~VexaServer() override;

    // The folders searched for the configuration files, nearest first: the
    // program's folder and each parent, without the file-system root.
    static std::vector<Poco::Path> configurationFolders(const Poco::Path& programFolder);

    // Blocks the signals that end the run; called in main before any thread
    // starts.
    static void blockTerminationSignals();

protected:
    // Loads the configuration files and attaches the configuration to
    // Config. A file that exists but cannot be read throws; the process
    // then ends with 70.
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void handleHelp(const std::string& name, const std::string& value);
    void displayHelp();

    // Opens "VexaServer.log" in "log.directory" (created when missing) at once
    // and makes it the root logger's channel; it keeps "log.archives" archives
    // of it at most. Throws Poco::Exception.
    void initializeLogger();

    void loadConfigurationFiles();

    bool _helpRequested;
    // The daemon option changes the working directory before initialize.
    const std::string _workingDirAtLaunch;
};
