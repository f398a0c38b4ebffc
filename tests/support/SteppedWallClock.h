#pragma once

#include <chrono>

namespace TestSupport {

/// Steps this process's wall clock (CLOCK_REALTIME as the C library hands it
/// out, so std::chrono::system_clock too) by `step` for the object's lifetime,
/// as an administrator or a time service might step the machine's clock. The
/// monotonic clocks are left alone. Linking this in puts a pass-through
/// clock_gettime in the test program, so only tests that use it see a step.
class SteppedWallClock {
public:
    explicit SteppedWallClock(std::chrono::seconds step);
    ~SteppedWallClock();
    SteppedWallClock(const SteppedWallClock&) = delete;
    SteppedWallClock& operator=(const SteppedWallClock&) = delete;
};

} // namespace TestSupport
