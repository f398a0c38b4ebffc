// Test hooks of the simulator: a robot control that stops reading the app's
// stream, or holds its answers to requests. Both are off by default.
#include "AppStreamReactor.h"
#include "RobotControlSimulator.h"

namespace RobotSim {

namespace {
// A held request looks this often whether it was cancelled meanwhile.
constexpr auto kHeldPoll = std::chrono::milliseconds(20);
} // namespace

void RobotControlSimulator::SetReadingPaused(bool paused) {
    std::scoped_lock lock(m_mutex);
    m_readingPaused = paused;
    if (m_activeStream) {
        m_activeStream->SetReadingPaused(paused);
    }
}

void RobotControlSimulator::SetHoldAnswers(bool hold) {
    std::scoped_lock lock(m_mutex);
    m_holdAnswers = hold;
    m_changed.notify_all();
}

bool RobotControlSimulator::WaitForHeldAnswers(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_heldRequests >= count; });
}

bool RobotControlSimulator::WaitWhileHeld(grpc::ServerContext* context) {
    std::unique_lock lock(m_mutex);
    if (!m_holdAnswers) {
        return true;
    }
    ++m_heldRequests;
    m_changed.notify_all();
    // Cancellation is not signalled to a waiting handler, so it is looked at
    // now and then.
    while (m_holdAnswers && !m_shuttingDown && !context->IsCancelled()) {
        m_changed.wait_for(lock, kHeldPoll);
    }
    --m_heldRequests;
    m_changed.notify_all();
    return !context->IsCancelled();
}

} // namespace RobotSim
