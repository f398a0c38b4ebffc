#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "robotcontrolapp.pb.h"

namespace RobotSim {

/// Turns what the app sends into log lines: one per value, visibility change
/// or set, function answer and state request. Images arrive many times a
/// second, so they are counted and only every hundredth one gets a line.
/// Not thread-safe: the simulator hands it one action at a time.
class ActionLog {
public:
    static constexpr uint64_t kImagesPerLine = 100;

    std::vector<std::string> Describe(const robotcontrolapp::AppAction& action);

    uint64_t ImagesSeen() const { return m_imagesSeen; }

private:
    void DescribeUiChanges(const robotcontrolapp::AppAction& action, std::vector<std::string>& lines);
    std::string DescribeImage(const robotcontrolapp::AppUIElement& element);

    uint64_t m_imagesSeen = 0;
};

} // namespace RobotSim
