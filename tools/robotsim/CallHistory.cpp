/*
 * Keeps the most recent detection calls and fills in their results. Started adds a pending record,
 * and Finished looks it up by id, reads the variables the call wrote from the simulator and
 * completes it. The history's lock is released while the simulator is queried and while the
 * listener runs, so Finished takes it twice and searches for the record again the second time.
 */
#include "CallHistory.h"

#include <cmath>

#include "Printable.h"
#include "VariableText.h"

namespace RobotSim {

namespace {
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// The first option of that name wins. A missing one gives an empty string, which ReadNumber takes
// as no variable asked for.
std::string OptionOf(const CallOptions& options, const std::string& name) {
    for (const auto& [key, value] : options) {
        if (key == name) {
            return value;
        }
    }
    return std::string();
}

// A variable the call was asked to write; read for a done call only, as a
// failed one may have left it as it was.
WrittenNumber ReadNumber(const RobotControlSimulator& simulator, const std::string& name) {
    WrittenNumber written;
    if (name.empty()) {
        return written;
    }
    // A variable of another kind still gets its text, but value stays unset; an unknown name
    // leaves both empty.
    if (const auto variable = simulator.GetStoredVariable(name)) {
        written.text = DescribeVariable(*variable);
        if (variable->value_case() == robotcontrolapp::ProgramVariable::kNumber) {
            written.value = variable->number();
        }
    }
    return written;
}
} // namespace

// Gives nullopt unless the variable is a cartesian position with exactly 16 matrix entries, which
// the fixed indices below rely on.
std::optional<std::array<double, 4>> CartesianPose(const robotcontrolapp::ProgramVariable& variable) {
    if (variable.value_case() != robotcontrolapp::ProgramVariable::kPosition ||
        !variable.position().has_cartesian() || variable.position().cartesian().data_size() != 16) {
        return std::nullopt;
    }
    // The matrix is stored row by row, so 3, 7 and 11 are the translation and 0 and 4 the top of
    // the first column. With m[0] = 0 and m[4] = 1 the angle is 90 degrees. Adding 0.0 turns a
    // negative zero into plain zero, so it is not shown as -0.
    const auto& m = variable.position().cartesian().data();
    // With B = C = 0, as the app writes its poses, the rotation's first column is (cos A, sin A, 0).
    return std::array<double, 4>{m[3], m[7], m[11], std::atan2(m[4], m[0]) * kDegreesPerRadian + 0.0};
}

void CallHistory::Started(int64_t id, const std::string& source, const std::string& camName,
                          const std::string& target, const std::string& model, const CallOptions& options) {
    {
        std::scoped_lock lock(m_mutex);
        CallRecord record;
        record.id = id;
        record.source = source;
        record.camName = camName;
        record.target = target;
        record.model = model;
        record.options = options;
        record.started = std::chrono::system_clock::now();
        m_records.push_back(std::move(record));
        // Both deques are pushed and popped together, so index i means the same call in each. The
        // steady clock measures the duration, as the system clock may be adjusted during a call.
        m_startedSteady.push_back(std::chrono::steady_clock::now());
        while (m_records.size() > kKept) {
            m_records.pop_front();
            m_startedSteady.pop_front();
        }
    }
    Notify();
}

// Builds the result in a separate record and copies it over at the end, so readers see a call
// either pending or complete. A lost connection is reported as "no answer", like a timeout, but
// with the outcome's own reason.
void CallHistory::Finished(int64_t id, const std::optional<FunctionOutcome>& outcome, const std::string& reason,
                           const RobotControlSimulator& simulator) {
    CallRecord result;
    if (!outcome) {
        result.status = "no answer";
        result.reason = reason;
    } else if (outcome->result == FunctionOutcome::Result::Done) {
        result.status = "done";
    } else {
        result.status = outcome->result == FunctionOutcome::Result::Failed ? "failed" : "no answer";
        result.reason = Printable(outcome->reason);
    }
    std::string model;
    std::string target;
    CallOptions options;
    {
        // The names are copied because newer calls can push the record out while the lock is free.
        std::scoped_lock lock(m_mutex);
        for (const auto& record : m_records) {
            if (record.id == id) {
                model = record.model;
                target = record.target;
                options = record.options;
            }
        }
    }
    // Read outside the lock: the simulator has a lock of its own.
    if (result.status == "done") {
        if (const auto found = simulator.GetStoredVariable(model)) {
            result.foundText = DescribeVariable(*found);
            if (found->value_case() == robotcontrolapp::ProgramVariable::kNumber) {
                result.found = found->number();
            }
        }
        // Without a find the position variable keeps an older pose, which this call did not write.
        const auto pose = simulator.GetStoredVariable(target);
        // A stored 0 means nothing was found, so the pose stays unset; with 1 the position
        // variable is taken as this call's result.
        if (result.found && *result.found != 0 && pose) {
            result.poseText = DescribeVariable(*pose);
            result.pose = CartesianPose(*pose);
        }
        result.count = ReadNumber(simulator, OptionOf(options, "CountVariable"));
        result.score = ReadNumber(simulator, OptionOf(options, "ScoreVariable"));
    }
    {
        std::scoped_lock lock(m_mutex);
        // If the record has been dropped in the meantime nothing matches and the result is
        // discarded, though the listener is still told.
        for (size_t i = 0; i < m_records.size(); ++i) {
            auto& record = m_records[i];
            if (record.id != id) {
                continue;
            }
            record.durationMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_startedSteady[i]).count();
            record.status = result.status;
            record.reason = result.reason;
            record.found = result.found;
            record.foundText = result.foundText;
            record.pose = result.pose;
            record.poseText = result.poseText;
            record.count = result.count;
            record.score = result.score;
        }
    }
    Notify();
}

std::vector<CallRecord> CallHistory::Records() const {
    std::scoped_lock lock(m_mutex);
    // New calls are appended at the back, so copying in reverse puts them first.
    return {m_records.rbegin(), m_records.rend()};
}

void CallHistory::SetListener(std::function<void()> listener) {
    std::scoped_lock lock(m_mutex);
    m_listener = std::move(listener);
}

void CallHistory::Notify() {
    std::function<void()> listener;
    {
        std::scoped_lock lock(m_mutex);
        // Calling a copy after the lock is released lets the listener call Records() without
        // deadlocking on m_mutex.
        listener = m_listener;
    }
    if (listener) {
        listener();
    }
}

} // namespace RobotSim
