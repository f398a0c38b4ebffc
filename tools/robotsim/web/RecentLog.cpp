/*
 * Numbers log lines as they arrive and keeps the newest in a bounded queue that Since copies from.
 */
#include "RecentLog.h"

#include <chrono>

namespace RobotSim::Web {

void RecentLog::Add(const std::string& line) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::scoped_lock lock(m_mutex);
    ++m_last;
    m_lines.push_back({m_last, now, line});
    if (m_lines.size() > kCapacity) {
        m_lines.pop_front();
    }
}

std::vector<RecentLog::Line> RecentLog::Since(uint64_t after) const {
    std::scoped_lock lock(m_mutex);
    std::vector<Line> lines;
    for (const Line& line : m_lines) {
        if (line.number > after) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace RobotSim::Web
