#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "robotcontrolapp.pb.h"

namespace RobotSim {

/// Turns what the app sends into log lines: one per function answer and state
/// request, and one per value or visibility only when it changed. The app
/// publishes all its values again every few seconds; the first publication of
/// each is logged in full, the repeats not, so a call's lines stand out. A new
/// app connecting starts afresh. Images arrive many times a second, so they
/// are counted and only every hundredth one gets a line. Not thread-safe: the
/// simulator hands it one action at a time.
class ActionLog {
public:
    static constexpr uint64_t kImagesPerLine = 100;

    std::vector<std::string> Describe(const robotcontrolapp::AppAction& action);

    uint64_t ImagesSeen() const { return m_imagesSeen; }

private:
    void DescribeUiChanges(const robotcontrolapp::AppAction& action, std::vector<std::string>& lines);
    std::string DescribeImage(const robotcontrolapp::AppUIElement& element);

    /// Whether a value line for the element differs from the last one logged.
    bool ValueChanged(const std::string& name, const std::string& line);

    uint64_t m_imagesSeen = 0;
    /// Per element the last value line and the last visibility logged.
    std::map<std::string, std::string> m_values;
    std::map<std::string, bool> m_visible;
};

} // namespace RobotSim
