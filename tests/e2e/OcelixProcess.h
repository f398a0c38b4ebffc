#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace E2e {

/// The real ocelix executable as a child process, started in the current
/// working directory with its standard output and error captured in files
/// there. The child is killed and reaped when the object goes away, whatever
/// the test did.
class OcelixProcess {
public:
    explicit OcelixProcess(const std::vector<std::string>& arguments);
    ~OcelixProcess();
    OcelixProcess(const OcelixProcess&) = delete;
    OcelixProcess& operator=(const OcelixProcess&) = delete;

    /// The exit status (128 + signal for a killed child), or nullopt while it
    /// still runs after `timeout`.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    bool IsRunning();
    void Signal(int signal);
    pid_t Pid() const { return m_pid; }

    std::string Out() const;
    std::string Err() const;
    /// Waits until the standard output holds `text`; false after `timeout`.
    bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);

private:
    bool Reap(int options);

    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_outFile;
    std::filesystem::path m_errFile;
};

} // namespace E2e
