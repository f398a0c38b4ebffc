#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RobotControlSimulator.h"

namespace RobotSim {

/// The optional string parameters of a call, by name, in the order sent
/// ("Index", "Order", "CountVariable", "ScoreVariable", "SamePicture").
using CallOptions = std::vector<std::pair<std::string, std::string>>;

/// A number variable a call wrote, as the robot stores it.
struct WrittenNumber {
    std::optional<double> value;
    std::string text;
};

/// One "Object_detection" call as the robot program saw it.
struct CallRecord {
    int64_t id = 0;
    /// Who made it: "page" or "every N s".
    std::string source;
    std::string camName;
    std::string target;
    std::string model;
    CallOptions options;
    std::chrono::system_clock::time_point started;
    /// From the call going out to its outcome; unset while pending.
    std::optional<double> durationMs;
    /// pending, done, failed, no answer
    std::string status = "pending";
    std::string reason;
    /// The number variable the call wrote (1 found, 0 none), as the robot stores it.
    std::optional<double> found;
    std::string foundText;
    /// X, Y, Z in mm and A in degrees of the position the call wrote; only for a find.
    std::optional<std::array<double, 4>> pose;
    std::string poseText;
    /// The variables the call named in "CountVariable" and "ScoreVariable",
    /// for a done call that named them.
    WrittenNumber count;
    WrittenNumber score;
};

/// The last calls, from the page and from the automatic timer alike, for the
/// page's history. Safe from any thread.
class CallHistory {
public:
    static constexpr size_t kKept = 20;

    void Started(int64_t id, const std::string& source, const std::string& camName, const std::string& target,
                 const std::string& model, const CallOptions& options = {});
    /// Completes a call with its outcome (nullopt: none came in time, `reason`
    /// says why) and, for a done call, the variables the robot now holds.
    void Finished(int64_t id, const std::optional<FunctionOutcome>& outcome, const std::string& reason,
                  const RobotControlSimulator& simulator);
    /// Newest first.
    std::vector<CallRecord> Records() const;
    /// Called after each change, outside the lock.
    void SetListener(std::function<void()> listener);

private:
    void Notify();

    // Guards the records and the listener.
    mutable std::mutex m_mutex;
    std::deque<CallRecord> m_records;
    std::deque<std::chrono::steady_clock::time_point> m_startedSteady;
    std::function<void()> m_listener;
};

/// X, Y, Z and A (degrees) of a cartesian position variable.
std::optional<std::array<double, 4>> CartesianPose(const robotcontrolapp::ProgramVariable& variable);

} // namespace RobotSim
