/*
 * Keeps the stop signals pending instead of letting them act, then lets Wait collect one and latch
 * it, so later calls return at once.
 */
#include "StopSignal.h"

#include <pthread.h>

namespace RobotSim {

StopSignal::StopSignal() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) {
    if (m_requested) {
        return true;
    }
    // tv_nsec must stay below one billion, so whole seconds are split off: 1500 ms becomes 1 s and
    // 500,000,000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(seconds.count());
    wait.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
    // Another signal or a timeout (-1) leaves the flag as it was.
    const int signal = sigtimedwait(&m_signals, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) {
        m_requested = true;
    }
    return m_requested;
}

} // namespace RobotSim
