/*
 * Runs a server program as a child process and collects what it prints. The child's stdout and
 * stderr share one pipe, stdin is /dev/null, and it starts in workDir. readSome appends whatever
 * the pipe holds to _output. waitForLine and startedPort scan the output line by line for start-up
 * messages. wait reaps the child before a deadline and caches its exit code in _status, where -2
 * means not yet reaped. The destructor kills and reaps a child that wait never reaped.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace {

constexpr auto kTimeout = std::chrono::seconds(20);

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workDir) {
    int fds[2];
    // Both ends are close-on-exec. The dup2 copies at fds 1 and 2 are not, so the child keeps only
    // those as writers.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Cannot make a pipe for " + program);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child never reads the test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    // The child starts with no blocked signals, whatever the test thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    // argv[0] is the program path. The char pointers point into argvText, which must outlive the
    // posix_spawn call.
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const bool spawned = posix_spawn(&_pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (!spawned) {
        ::close(fds[0]);
        throw std::runtime_error("Cannot start " + program);
    }
    _fd = fds[0];
}

ServerProcess::~ServerProcess() {
    if (_pid > 0 && _status == -2) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    if (_fd >= 0) ::close(_fd);
}

// Returns false only once the pipe has been closed, on end-of-file or a read error. A poll timeout
// or poll error returns true with nothing read.
bool ServerProcess::readSome(int timeoutMs) {
    if (_fd < 0) return false;
    pollfd p{_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;  // nothing yet
    char buffer[4096];
    const ssize_t n = ::read(_fd, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(_fd);
        _fd = -1;
        return false;
    }
    _output.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// _scanned persists between calls, so each complete line is matched at most once. A trailing
// partial line waits for its newline. Returns an empty string after 20 s or once the pipe closes.
std::string ServerProcess::waitForLine(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
        std::size_t end;
        while ((end = _output.find('\n', _scanned)) != std::string::npos) {
            const std::string line = _output.substr(_scanned, end - _scanned);
            _scanned = end + 1;
            if (line.find(text) != std::string::npos) return line;
        }
        if (std::chrono::steady_clock::now() > deadline || !readSome(100)) return std::string();
    }
}

int ServerProcess::startedPort(const std::string& role) {
    const std::string prefix = "Server " + role + " communication has been started at port:";
    const std::string line = waitForLine(prefix);
    if (line.empty()) return 0;
    // atoi reads the number right after the prefix, so "...port: 8080" gives 8080; with no digits
    // there it gives 0.
    return std::atoi(line.c_str() + line.find(prefix) + prefix.size());
}

void ServerProcess::signal(int signalNumber) {
    if (_pid > 0) ::kill(_pid, signalNumber);
}

// A second call returns the cached status. The pipe is drained while polling, so a child blocked
// on a full pipe can still exit. A child that outlives the deadline is killed, and -1 is returned,
// as for a child ended by a signal.
int ServerProcess::wait(int timeoutSeconds) {
    if (_pid <= 0) return -1;
    if (_status != -2) return _status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int raw = 0;
    for (;;) {
        readSome(0);
        const pid_t done = ::waitpid(_pid, &raw, WNOHANG);
        if (done == _pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &raw, 0);
            _status = -1;
            return _status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rest of the output; bounded in case a descendant keeps the pipe.
    for (int i = 0; i < 50 && _fd >= 0; ++i) readSome(100);
    _status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return _status;
}
