#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RobotSim::Web {

/// The last lines of the simulator's log, numbered, for the page: it asks for
/// the lines after the last number it has. Safe from any thread.
class RecentLog {
public:
    static constexpr size_t kCapacity = 300;

    void Add(const std::string& line);
    /// The kept lines numbered above `after`, oldest first, with their numbers.
    std::vector<std::pair<uint64_t, std::string>> Since(uint64_t after) const;

private:
    // Guards both members.
    mutable std::mutex m_mutex;
    std::deque<std::string> m_lines;
    /// Number of the newest line; lines count from 1.
    uint64_t m_last = 0;
};

} // namespace RobotSim::Web
