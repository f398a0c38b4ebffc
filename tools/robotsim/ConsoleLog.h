#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace RobotSim {

/// Whole lines to standard output or standard error from several threads
/// (gRPC's and the main thread) without their pieces mixing.
class ConsoleLog {
public:
    void Out(const std::string& line);
    void Err(const std::string& line);
    /// Also hands every line to `listener`, under the log's lock so lines keep
    /// their order; the listener must not write to the log. Set it before
    /// other threads log.
    void SetListener(std::function<void(const std::string&)> listener);

private:
    // Guards the two standard streams for the length of one line.
    std::mutex m_mutex;
    std::function<void(const std::string&)> m_listener;
};

} // namespace RobotSim
