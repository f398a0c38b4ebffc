#include "SteppedWallClock.h"

#include <atomic>
#include <ctime>

#include <dlfcn.h>

namespace {
std::atomic<long long> g_stepSeconds{0};
} // namespace

// Takes the place of the C library's clock_gettime for the whole program
// (libstdc++'s clocks call it too) and hands on to the next definition, the
// C library's or a sanitizer's.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
    using ClockGettime = int (*)(clockid_t, struct timespec*);
    static const auto next = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = next(clock, time);
    if (result == 0 && clock == CLOCK_REALTIME) {
        time->tv_sec += static_cast<time_t>(g_stepSeconds.load());
    }
    return result;
}

namespace TestSupport {

SteppedWallClock::SteppedWallClock(std::chrono::seconds step) { g_stepSeconds += step.count(); }

SteppedWallClock::~SteppedWallClock() { g_stepSeconds = 0; }

} // namespace TestSupport
