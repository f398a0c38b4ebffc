#include "ConsoleLog.h"

#include <iostream>

namespace RobotSim {

// Flushed at once, so a log piped into a file or another program is current.
void ConsoleLog::Out(const std::string& line) {
    std::scoped_lock lock(m_mutex);
    std::cout << line << std::endl;
    if (m_listener) {
        m_listener(line);
    }
}

void ConsoleLog::Err(const std::string& line) {
    std::scoped_lock lock(m_mutex);
    std::cerr << line << std::endl;
    if (m_listener) {
        m_listener(line);
    }
}

void ConsoleLog::SetListener(std::function<void(const std::string&)> listener) {
    std::scoped_lock lock(m_mutex);
    m_listener = std::move(listener);
}

} // namespace RobotSim
