#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The server program run as a child process, standard output and error on one
// pipe. Every wait is bounded; a child still running at destruction is killed.
// Needs no test framework, so that benchmarks can start the program too.
class ServerProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    ServerProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);
    ~ServerProcess();

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Reads output until a line contains text; returns that line, or an
    // empty string when the output ends or 20 s pass first.
    std::string waitForLine(const std::string& text);

    // The port of the "... has been started at port:N. ..." line for role
    // ("client" or "engine"), or 0.
    int startedPort(const std::string& role);

    void signal(int signalNumber);

    // The process id while it runs (or until wait() has collected it).
    pid_t pid() const { return _pid; }

    // The exit status; -1 when the process does not end within timeoutSeconds
    // (it is killed then) or ended by a signal.
    int wait(int timeoutSeconds = 20);

    // Everything read from the output so far (after wait(), all of it).
    const std::string& output() const { return _output; }

private:
    bool readSome(int timeoutMs);

    pid_t _pid = -1;
    int _fd = -1;
    std::string _output;
    std::size_t _scanned = 0;
    int _status = -2;
};
