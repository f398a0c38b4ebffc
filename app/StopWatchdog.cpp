/*
 * Waits on its own thread for destruction or the timeout, and calls expire only on timeout.
 */
#include "StopWatchdog.h"

#include <utility>

namespace App {

StopWatchdog::StopWatchdog(std::chrono::milliseconds timeout, std::function<void()> expire)
    : m_thread([this, timeout, expire = std::move(expire)] {
          bool done = false;
          {
              std::unique_lock lock(m_mutex);
              done = m_finished.wait_for(lock, timeout, [this] { return m_done; });
          }
          // Runs after the mutex is released, so the destructor can set m_done meanwhile; its join
          // still waits for expire.
          if (!done) {
              expire();
          }
      }) {}

StopWatchdog::~StopWatchdog() {
    {
        std::scoped_lock lock(m_mutex);
        m_done = true;
    }
    m_finished.notify_all();
    m_thread.join();
}

} // namespace App
