#pragma once

#include <chrono>

#include <signal.h>

namespace RobotSim {

/// Ctrl-C (SIGINT) and SIGTERM as a flag the main thread waits on. Both
/// signals are blocked from construction on, in the constructing thread and
/// every thread it starts later (gRPC's included), so no thread is killed by
/// them; the main thread takes them with a timed wait instead.
/// Construct it first in main, before any other thread exists.
class StopSignal {
public:
    StopSignal();

    /// Waits up to `timeout` for a stop signal; true once one has arrived.
    bool Wait(std::chrono::milliseconds timeout);
    bool Requested() const { return m_requested; }

private:
    sigset_t m_signals;
    bool m_requested = false;
};

} // namespace RobotSim
