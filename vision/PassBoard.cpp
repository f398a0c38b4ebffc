/*
 * Passes results from the thread that runs passes to the calls waiting for them, using one mutex
 * and one condition variable. A call records its time and wakes the pause; Begin stamps the pass,
 * Publish replaces the newest result, and the call takes it if its pass began late enough. Stop
 * ends the waits.
 */
#include "PassBoard.h"

#include <algorithm>
#include <stdexcept>

#include "AppStopping.h"

// Strict: a pass that began even a fraction of a millisecond before the call
// may have grabbed the scene as it was before the robot asked.
bool PassBoard::BeganAfter(Clock::time_point began, Clock::time_point called) {
    return began >= called;
}

std::uint64_t PassBoard::Begin(Clock::time_point& started) {
    std::uint64_t number = 0;
    {
        std::scoped_lock lock(m_mutex);
        started = Clock::now();
        m_lastBegin = started;
        number = ++m_passes;
    }
    m_changed.notify_all();
    return number;
}

void PassBoard::Publish(std::shared_ptr<const PassResult> result) {
    {
        std::scoped_lock lock(m_mutex);
        // After the swap the parameter holds the old result, which is let go only once the lock is
        // released.
        m_newest.swap(result);
    }
    m_changed.notify_all();
}

std::shared_ptr<const PassResult> PassBoard::Newest() const {
    std::scoped_lock lock(m_mutex);
    return m_newest;
}

std::shared_ptr<const PassResult> PassBoard::WaitForPassAfter(Clock::time_point called) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = called + m_pictureTimeout;
    // The maximum keeps an older call that gets the lock late from moving the time back.
    m_lastCall = std::max(m_lastCall, called);
    m_changed.notify_all();
    const auto throwIfStopping = [this] {
        if (m_stopping) {
            throw std::runtime_error(App::kAppStopping);
        }
    };
    const bool arrived = m_changed.wait_until(
        lock, deadline, [&] { return m_stopping || (m_newest && BeganAfter(m_newest->started, called)); });
    throwIfStopping();
    if (!arrived) {
        throw std::runtime_error(kNoPictureInTime);
    }
    // Held by its own pointer, since the next wait releases the lock and Publish may replace
    // m_newest meanwhile. A pass begun at 40 ms and published at 100 ms is answered at 170 ms at
    // the earliest.
    std::shared_ptr<const PassResult> result = m_newest;
    m_changed.wait_until(lock, result->started + kMinimumAnswerTime, [this] { return m_stopping; });
    throwIfStopping();
    return result;
}

void PassBoard::PauseBeforePass(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before sleeping, so a call that came since the last Begin skips the
    // pause.
    m_changed.wait_for(lock, pause, [this] { return m_stopping || !BeganAfter(m_lastBegin, m_lastCall); });
}

void PassBoard::Stop() {
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

void PassBoard::SetPictureTimeout(std::chrono::milliseconds timeout) {
    std::scoped_lock lock(m_mutex);
    m_pictureTimeout = timeout;
}
