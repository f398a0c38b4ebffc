#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "CallHistory.h"
#include "RobotControlSimulator.h"

namespace RobotSim::Web {

/// "Object_detection" calls made from the page, as a robot program would make
/// them: each call goes out at once, and a worker thread waits for the
/// answers one call at a time (the app answers in order anyway); the history
/// records each call with its outcome and the variables it wrote.
class WebCalls {
public:
    struct Parameters {
        std::string camName;
        std::string target;
        std::string model;
        /// Sent after the three above, each as a string parameter.
        CallOptions options;
    };

    WebCalls(RobotControlSimulator& simulator, CallHistory& history);
    ~WebCalls();
    WebCalls(const WebCalls&) = delete;
    WebCalls& operator=(const WebCalls&) = delete;

    struct CallResult {
        std::optional<int64_t> id;
        /// Why no call was made, when none was.
        std::string error;
    };
    CallResult Call(const Parameters& parameters);

    /// Calls that may wait for their answers at once.
    static constexpr size_t kKeptCalls = 20;
    /// Far longer than the app needs for a fresh picture; a robot program would give up too.
    static constexpr std::chrono::seconds kAnswerTimeout{30};

private:
    struct Record {
        int64_t id = 0;
        Parameters parameters;
    };

    void Worker();
    std::optional<Record> NextPending();
    void Finish(int64_t id);

    RobotControlSimulator& m_simulator;
    CallHistory& m_history;

    // Guards the pending calls and the stop flag.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Record> m_records;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace RobotSim::Web
