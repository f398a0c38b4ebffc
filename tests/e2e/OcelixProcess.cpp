/*
 * Runs a program as a child whose output goes straight into two files, so reading it means
 * rereading those files, with no pipe to drain. The constructor spawns the child, and the waiting
 * methods poll until a deadline. Reap collects the child's end and stores its status, which marks
 * the process id as no longer usable.
 */
#include "OcelixProcess.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace E2e {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Owns the spawn attributes for the one call that needs them.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void Redirect(int fd, const std::filesystem::path& file) {
        // O_TRUNC empties what an earlier child left in the same directory, so searches see only
        // the new child's text.
        posix_spawn_file_actions_addopen(&m_actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace

OcelixProcess::OcelixProcess(const std::vector<std::string>& arguments)
    : m_outFile(std::filesystem::current_path() / "ocelix.out"),
      m_errFile(std::filesystem::current_path() / "ocelix.err") {
    std::vector<std::string> words = {OCELIX_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        // These pointers lead into the strings of words, which must stay unchanged until the spawn
        // returns.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    FileActions actions;
    actions.Redirect(STDOUT_FILENO, m_outFile);
    actions.Redirect(STDERR_FILENO, m_errFile);
    const int error = posix_spawn(&m_pid, OCELIX_EXECUTABLE, actions.Get(), nullptr, argv.data(), environ);
    if (error != 0) {
        m_pid = -1;
        throw std::runtime_error("could not start " + std::string(OCELIX_EXECUTABLE));
    }
}

OcelixProcess::~OcelixProcess() {
    // After a reap the id may belong to another process, so a stored status rules out the kill.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        Reap(0);
    }
}

bool OcelixProcess::Reap(int options) {
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(m_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG, waitpid gives 0 while the child still runs.
    if (result != m_pid) {
        return false;
    }
    // Exit code 3 is stored as 3, death by SIGKILL (9) as 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> OcelixProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The stored status is tested first because a reaped child cannot be waited for again; the
    // clock comes last, so a zero timeout still checks once.
    while (!m_status && !Reap(WNOHANG) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    return m_status;
}

bool OcelixProcess::IsRunning() { return !m_status && !Reap(WNOHANG); }

void OcelixProcess::Signal(int signal) {
    if (IsRunning()) {
        ::kill(m_pid, signal);
    }
}

std::string OcelixProcess::Out() const { return ReadWhole(m_outFile); }

std::string OcelixProcess::Err() const { return ReadWhole(m_errFile); }

bool OcelixProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole output so far is searched, so text printed before the call counts too.
    while (Out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

} // namespace E2e
