#include "RecentLog.h"

#include <algorithm>

namespace RobotSim::Web {

void RecentLog::Add(const std::string& line) {
    std::scoped_lock lock(m_mutex);
    m_lines.push_back(line);
    ++m_last;
    if (m_lines.size() > kCapacity) {
        m_lines.pop_front();
    }
}

std::vector<std::pair<uint64_t, std::string>> RecentLog::Since(uint64_t after) const {
    std::scoped_lock lock(m_mutex);
    std::vector<std::pair<uint64_t, std::string>> lines;
    const uint64_t first = m_last - m_lines.size() + 1;
    for (uint64_t number = std::max(first, after + 1); number <= m_last; ++number) {
        lines.emplace_back(number, m_lines[number - first]);
    }
    return lines;
}

} // namespace RobotSim::Web
