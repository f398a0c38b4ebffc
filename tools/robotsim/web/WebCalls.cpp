/*
 * Sends the page's detection calls to the app and follows them up in the background. Call sends
 * one and queues a record; a single worker thread takes records from the front, waits for the
 * outcome, hands it to the history and then removes the record. m_mutex guards the queue and the
 * stop flag, and m_changed wakes the worker when either changes.
 */
#include "WebCalls.h"

#include <vector>

namespace RobotSim::Web {

namespace {
constexpr const char* kFunctionName = "Object_detection";
// Short waits, so stopping is not held up by an app that never answers.
constexpr auto kTick = std::chrono::milliseconds(100);
} // namespace

// The thread starts inside the initializer list and uses the mutex, condition, queue and stop flag
// at once, so those members have to be declared before m_worker.
WebCalls::WebCalls(RobotControlSimulator& simulator, CallHistory& history)
    : m_simulator(simulator), m_history(history), m_worker([this] { Worker(); }) {}

WebCalls::~WebCalls() {
    {
        // The flag is set under the lock so the worker cannot miss it between testing it and going
        // to sleep.
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

WebCalls::CallResult WebCalls::Call(const Parameters& parameters) {
    // Held across the call, so the worker cannot see an answer before its record exists.
    std::scoped_lock lock(m_mutex);
    // The record being waited for stays in the queue until Finish, so it counts towards the limit
    // too.
    const size_t pending = m_records.size();
    if (pending >= kKeptCalls) {
        return {std::nullopt, std::to_string(pending) + " calls are still waiting for the app's answer"};
    }
    std::vector<robotcontrolapp::AppFunction_Parameter> sent = {
        StringParameter("cam_name", parameters.camName), StringParameter("TargetPosition", parameters.target),
        StringParameter("ModelClass", parameters.model)};
    for (const auto& [name, value] : parameters.options) {
        sent.push_back(StringParameter(name, value));
    }
    const auto id = m_simulator.CallFunction(kFunctionName, sent);
    if (!id) {
        return {std::nullopt, "no app is connected"};
    }
    Record record;
    record.id = *id;
    record.parameters = parameters;
    m_records.push_back(std::move(record));
    m_history.Started(*id, "page", parameters.camName, parameters.target, parameters.model, parameters.options);
    m_changed.notify_all();
    return {id, ""};
}

std::optional<WebCalls::Record> WebCalls::NextPending() {
    std::unique_lock lock(m_mutex);
    while (true) {
        // Tested before the queue, so stopping ends the worker even while records are left.
        if (m_stopping) {
            return std::nullopt;
        }
        if (!m_records.empty()) {
            // Returns a copy and leaves the record queued, so the worker can wait without holding
            // the lock.
            return m_records.front();
        }
        m_changed.wait(lock);
    }
}

void WebCalls::Worker() {
    while (auto record = NextPending()) {
        // Counted from when the worker takes up the record, so time spent queued behind another
        // call does not use it up.
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        std::optional<FunctionOutcome> outcome;
        while (!outcome) {
            outcome = m_simulator.WaitForFunctionOutcome(record->id, kTick);
            bool stopping = false;
            {
                std::scoped_lock lock(m_mutex);
                stopping = m_stopping;
            }
            // An outcome that arrives in the last tick still counts, because the deadline and the
            // stop flag matter only without one.
            if (!outcome && (stopping || std::chrono::steady_clock::now() >= deadline)) {
                m_simulator.ForgetFunctionCall(record->id);
                break;
            }
        }
        m_history.Finished(record->id, outcome,
                           "no answer within " + std::to_string(kAnswerTimeout.count()) + " s", m_simulator);
        // Comes after the history entry, so a call frees its place in the queue only once its
        // result is recorded.
        Finish(record->id);
    }
}

void WebCalls::Finish(int64_t id) {
    std::scoped_lock lock(m_mutex);
    for (auto record = m_records.begin(); record != m_records.end(); ++record) {
        if (record->id == id) {
            m_records.erase(record);
            return;
        }
    }
}

} // namespace RobotSim::Web
