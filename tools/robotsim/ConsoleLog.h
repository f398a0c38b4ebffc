#pragma once

#include <mutex>
#include <string>

namespace RobotSim {

/// Whole lines to standard output or standard error from several threads
/// (gRPC's and the main thread) without their pieces mixing.
class ConsoleLog {
public:
    void Out(const std::string& line);
    void Err(const std::string& line);

private:
    // Guards the two standard streams for the length of one line.
    std::mutex m_mutex;
};

} // namespace RobotSim
