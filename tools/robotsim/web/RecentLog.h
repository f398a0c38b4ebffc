#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace RobotSim::Web {

/// The last lines of the simulator's log, numbered and timed, for the page:
/// it asks for the lines after the last number it has. Safe from any thread.
class RecentLog {
public:
    static constexpr size_t kCapacity = 300;

    struct Line {
        uint64_t number;
        /// When the line was written, ms since 1970.
        int64_t atMs;
        std::string text;
    };

    void Add(const std::string& line);
    /// The kept lines numbered above `after`, oldest first.
    std::vector<Line> Since(uint64_t after) const;

private:
    // Guards both members.
    mutable std::mutex m_mutex;
    std::deque<Line> m_lines;
    /// Number of the newest line; lines count from 1.
    uint64_t m_last = 0;
};

} // namespace RobotSim::Web
