#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "RobotControlSimulator.h"

namespace RobotSim::Web {

/// "Object_detection" calls made from the page, as a robot program would make
/// them: each call goes out at once, and a worker thread waits for the
/// answers one call at a time (the app answers in order anyway) and then
/// reads the variables the call was to write.
class WebCalls {
public:
    struct Parameters {
        std::string camName;
        std::string target;
        std::string model;
    };

    explicit WebCalls(RobotControlSimulator& simulator);
    ~WebCalls();
    WebCalls(const WebCalls&) = delete;
    WebCalls& operator=(const WebCalls&) = delete;

    struct CallResult {
        std::optional<int64_t> id;
        /// Why no call was made, when none was.
        std::string error;
    };
    CallResult Call(const Parameters& parameters);
    /// The newest calls first: {"id", "cam_name", "TargetPosition", "ModelClass",
    /// "status" (pending, done, failed, no answer), "reason", "found", "pose"}.
    nlohmann::json ToJson() const;

    /// Calls kept for the page; older ones are forgotten.
    static constexpr size_t kKeptCalls = 20;
    /// Far longer than the app needs for a fresh picture; a robot program would give up too.
    static constexpr std::chrono::seconds kAnswerTimeout{30};

private:
    struct Record {
        int64_t id = 0;
        Parameters parameters;
        std::string status = "pending";
        std::string reason;
        std::string found;
        std::string pose;
    };

    void Worker();
    std::optional<Record> NextPending();
    void Finish(const Record& record);
    void ReadWrittenVariables(Record& record) const;

    RobotControlSimulator& m_simulator;

    // Guards the records and the stop flag.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Record> m_records;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace RobotSim::Web
