#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace App {

/// Runs `expire` on a thread of its own unless destroyed within `timeout`:
/// bounds a stop whose waits might not end by themselves.
class StopWatchdog {
public:
    StopWatchdog(std::chrono::milliseconds timeout, std::function<void()> expire);
    ~StopWatchdog();
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

private:
    // Guards m_done between the stopping thread and the watchdog thread.
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace App
