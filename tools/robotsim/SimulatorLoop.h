#pragma once

#include <chrono>
#include <cstdint>

#include "CallHistory.h"
#include "ConsoleLog.h"
#include "RobotControlSimulator.h"
#include "SimOptions.h"
#include "StopSignal.h"

namespace RobotSim {

/// The simulator program's main thread until Ctrl-C: reports the app
/// connecting and leaving and, when asked to, calls "Object_detection" at a
/// fixed pace as a robot program would, one call at a time.
class SimulatorLoop {
public:
    SimulatorLoop(RobotControlSimulator& simulator, const SimOptions& options, ConsoleLog& log, StopSignal& stop);

    void Run();
    /// Where each automatic call is also recorded, for the page; none by default.
    void SetHistory(CallHistory* history) { m_history = history; }

private:
    using Clock = std::chrono::steady_clock;

    Clock::duration Period() const;
    void WatchConnection();
    void CallDetection();
    void WaitForOutcome(int64_t callId);
    void Record(int64_t callId, const std::optional<FunctionOutcome>& outcome, const std::string& reason);

    RobotControlSimulator& m_simulator;
    const SimOptions& m_options;
    ConsoleLog& m_log;
    StopSignal& m_stop;

    bool m_streamOpen = false;
    int m_streamsOpened = 0;
    Clock::time_point m_nextCall;
    CallHistory* m_history = nullptr;
};

} // namespace RobotSim
