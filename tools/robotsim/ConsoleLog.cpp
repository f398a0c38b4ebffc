#include "ConsoleLog.h"

#include <iostream>

namespace RobotSim {

// Flushed at once, so a log piped into a file or another program is current.
void ConsoleLog::Out(const std::string& line) {
    std::scoped_lock lock(m_mutex);
    std::cout << line << std::endl;
}

void ConsoleLog::Err(const std::string& line) {
    std::scoped_lock lock(m_mutex);
    std::cerr << line << std::endl;
}

} // namespace RobotSim
