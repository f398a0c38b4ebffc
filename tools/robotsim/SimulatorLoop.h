#pragma once

#include <chrono>
#include <cstdint>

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

private:
    using Clock = std::chrono::steady_clock;

    Clock::duration Period() const;
    void WatchConnection();
    void CallDetection();
    void WaitForOutcome(int64_t callId);

    RobotControlSimulator& m_simulator;
    const SimOptions& m_options;
    ConsoleLog& m_log;
    StopSignal& m_stop;

    bool m_streamOpen = false;
    int m_streamsOpened = 0;
    Clock::time_point m_nextCall;
};

} // namespace RobotSim
