#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "PassResult.h"

/// Where passes hand their results to calls: the main loop announces a pass
/// and publishes its result; an app-function call waits for the first result
/// of a pass that began after the call. Nothing here waits for the camera or
/// holds a lock across a pass: a call whose pass hangs ends at its deadline.
class PassBoard {
public:
    using Clock = PassResult::Clock;

    /// How long a call waits for its picture before it is answered failed:
    /// longer than any sound pass (with a camera reopen), short enough that a
    /// pass hanging in the camera does not hold the robot program.
    static constexpr std::chrono::milliseconds kPictureTimeout{10000};
    static constexpr const char* kNoPictureInTime = "no picture in time";
    /// A call gets no answer sooner than this after its pass began.
    static constexpr std::chrono::milliseconds kMinimumAnswerTime{130};

    /// A pass begins now: its number and start, for its result.
    std::uint64_t Begin(Clock::time_point& started);
    void Publish(std::shared_ptr<const PassResult> result);
    /// The newest result; null before the first pass.
    std::shared_ptr<const PassResult> Newest() const;
    /// Waits for the first result of a pass that began at or after `called`
    /// and for the minimum answer time.
    /// Throws runtime_error "app is stopping" when the program stops
    /// meanwhile, and "no picture in time" after the picture timeout.
    std::shared_ptr<const PassResult> WaitForPassAfter(Clock::time_point called);
    /// The main loop's pause before a pass: ends after `pause`, or as soon as
    /// a call waits for a pass, or when the program stops.
    void PauseBeforePass(std::chrono::milliseconds pause);
    /// The program is stopping: no further pass comes, so every wait ends.
    void Stop();
    void SetPictureTimeout(std::chrono::milliseconds timeout);

private:
    static bool BeganAfter(Clock::time_point began, Clock::time_point called);

    // Guards every member below; held only to read or change them, never
    // across a pass.
    mutable std::mutex m_mutex;
    // Wakes the waits when a pass begins or ends, a call comes, or the program stops.
    std::condition_variable m_changed;
    std::shared_ptr<const PassResult> m_newest;
    std::uint64_t m_passes = 0;
    Clock::time_point m_lastBegin{};
    // When the newest call came; it waits for the first pass after it.
    Clock::time_point m_lastCall{};
    bool m_stopping = false;
    std::chrono::milliseconds m_pictureTimeout{kPictureTimeout};
};
