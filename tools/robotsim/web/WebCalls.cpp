#include "WebCalls.h"

#include "Printable.h"
#include "VariableText.h"

namespace RobotSim::Web {

namespace {
constexpr const char* kFunctionName = "Object_detection";
// Short waits, so stopping is not held up by an app that never answers.
constexpr auto kTick = std::chrono::milliseconds(100);
} // namespace

WebCalls::WebCalls(RobotControlSimulator& simulator) : m_simulator(simulator), m_worker([this] { Worker(); }) {}

WebCalls::~WebCalls() {
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

WebCalls::CallResult WebCalls::Call(const Parameters& parameters) {
    // Held across the call, so the worker cannot see an answer before its record exists.
    std::scoped_lock lock(m_mutex);
    size_t pending = 0;
    for (const auto& record : m_records) {
        pending += record.status == "pending" ? 1 : 0;
    }
    if (pending >= kKeptCalls) {
        return {std::nullopt, std::to_string(pending) + " calls are still waiting for the app's answer"};
    }
    const auto id = m_simulator.CallFunction(
        kFunctionName, {StringParameter("cam_name", parameters.camName),
                        StringParameter("TargetPosition", parameters.target),
                        StringParameter("ModelClass", parameters.model)});
    if (!id) {
        return {std::nullopt, "no app is connected"};
    }
    Record record;
    record.id = *id;
    record.parameters = parameters;
    m_records.push_back(std::move(record));
    // A forgotten call that is still pending would never get its outcome; keep those.
    while (m_records.size() > kKeptCalls && m_records.front().status != "pending") {
        m_records.pop_front();
    }
    m_changed.notify_all();
    return {id, ""};
}

nlohmann::json WebCalls::ToJson() const {
    std::scoped_lock lock(m_mutex);
    nlohmann::json calls = nlohmann::json::array();
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record) {
        calls.push_back({{"id", record->id},
                         {"cam_name", record->parameters.camName},
                         {"TargetPosition", record->parameters.target},
                         {"ModelClass", record->parameters.model},
                         {"status", record->status},
                         {"reason", record->reason},
                         {"found", record->found},
                         {"pose", record->pose}});
    }
    return calls;
}

std::optional<WebCalls::Record> WebCalls::NextPending() {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_stopping) {
            return std::nullopt;
        }
        for (const auto& record : m_records) {
            if (record.status == "pending") {
                return record;
            }
        }
        m_changed.wait(lock);
    }
}

void WebCalls::Worker() {
    while (auto record = NextPending()) {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        std::optional<FunctionOutcome> outcome;
        while (!outcome) {
            outcome = m_simulator.WaitForFunctionOutcome(record->id, kTick);
            bool stopping = false;
            {
                std::scoped_lock lock(m_mutex);
                stopping = m_stopping;
            }
            if (!outcome && (stopping || std::chrono::steady_clock::now() >= deadline)) {
                m_simulator.ForgetFunctionCall(record->id);
                break;
            }
        }
        if (!outcome) {
            record->status = "no answer";
            record->reason = "no answer within " + std::to_string(kAnswerTimeout.count()) + " s";
        } else if (outcome->result == FunctionOutcome::Result::Done) {
            record->status = "done";
            ReadWrittenVariables(*record);
        } else {
            record->status = outcome->result == FunctionOutcome::Result::Failed ? "failed" : "no answer";
            record->reason = Printable(outcome->reason);
        }
        Finish(*record);
    }
}

// What the robot program finds in its variables once the call is done.
void WebCalls::ReadWrittenVariables(Record& record) const {
    const auto found = m_simulator.GetStoredVariable(record.parameters.model);
    if (!found) {
        return;
    }
    record.found = DescribeVariable(*found);
    // Without a find the position variable keeps an older pose, which this call did not write.
    const bool objectFound = found->value_case() == robotcontrolapp::ProgramVariable::kNumber && found->number() != 0;
    if (const auto pose = m_simulator.GetStoredVariable(record.parameters.target); objectFound && pose) {
        record.pose = DescribeVariable(*pose);
    }
}

void WebCalls::Finish(const Record& record) {
    std::scoped_lock lock(m_mutex);
    for (auto& kept : m_records) {
        if (kept.id == record.id) {
            kept = record;
        }
    }
    while (m_records.size() > kKeptCalls && m_records.front().status != "pending") {
        m_records.pop_front();
    }
}

} // namespace RobotSim::Web
