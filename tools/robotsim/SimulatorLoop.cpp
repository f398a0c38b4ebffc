#include "SimulatorLoop.h"

#include <sstream>
#include <string>

#include "Printable.h"

namespace RobotSim {

namespace {
// How often the loop looks at the connection and at Ctrl-C.
constexpr auto kTick = std::chrono::milliseconds(100);
// The app answers after a fresh picture has been evaluated; far longer than
// that means it is stuck, and the robot program would give up too.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);
constexpr const char* kFunctionName = "Object_detection";

} // namespace

SimulatorLoop::SimulatorLoop(RobotControlSimulator& simulator, const SimOptions& options, ConsoleLog& log,
                             StopSignal& stop)
    : m_simulator(simulator), m_options(options), m_log(log), m_stop(stop) {}

void SimulatorLoop::Run() {
    while (!m_stop.Wait(kTick)) {
        WatchConnection();
        if (m_streamOpen && m_options.callEverySeconds > 0 && Clock::now() >= m_nextCall) {
            CallDetection();
            m_nextCall = Clock::now() + Period();
        }
    }
}

SimulatorLoop::Clock::duration SimulatorLoop::Period() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_options.callEverySeconds));
}

void SimulatorLoop::WatchConnection() {
    const bool open = m_simulator.IsStreamOpen();
    const int opened = m_simulator.StreamsOpened();
    // The app's first action reports it connected; the loop reports it gone.
    // A count that moved catches a reconnect between two ticks.
    if (m_streamOpen && (!open || opened != m_streamsOpened)) {
        m_log.Out("app disconnected");
    }
    if (open && (!m_streamOpen || opened != m_streamsOpened)) {
        // The first call waits a full period, so the app has settled and
        // evaluated its first pictures.
        m_nextCall = Clock::now() + Period();
    }
    m_streamOpen = open;
    m_streamsOpened = opened;
}

void SimulatorLoop::CallDetection() {
    // Logged before the call goes out: the app's writes and answer follow at once.
    m_log.Out(std::string("calling \"") + kFunctionName + "\" cam_name " + Quoted(m_options.camName) +
              " TargetPosition " + Quoted(m_options.target) + " ModelClass " + Quoted(m_options.model));
    const auto callId = m_simulator.CallFunction(
        kFunctionName, {StringParameter("cam_name", m_options.camName), StringParameter("TargetPosition", m_options.target),
                        StringParameter("ModelClass", m_options.model)});
    if (!callId) {
        m_log.Out(std::string("\"") + kFunctionName + "\" not called: no app connected");
        return;
    }
    if (m_history) {
        std::ostringstream source;
        source << "every " << m_options.callEverySeconds << " s";
        m_history->Started(*callId, source.str(), m_options.camName, m_options.target, m_options.model);
    }
    WaitForOutcome(*callId);
}

void SimulatorLoop::WaitForOutcome(int64_t callId) {
    const std::string call = "call " + std::to_string(callId) + ": ";
    const auto deadline = Clock::now() + kAnswerTimeout;
    // Short waits, so Ctrl-C is not held up by an app that never answers.
    while (true) {
        const auto outcome = m_simulator.WaitForFunctionOutcome(callId, kTick);
        if (outcome) {
            // The app's done or failed notice is already in the log as the
            // action it sent; only a call it never answered needs a line here.
            if (outcome->result == FunctionOutcome::Result::Lost) {
                m_log.Out(call + "no answer: " + outcome->reason);
            }
            Record(callId, outcome, "");
            return;
        }
        if (m_stop.Wait(std::chrono::milliseconds(0)) || Clock::now() >= deadline) {
            m_simulator.ForgetFunctionCall(callId);
            const std::string reason = m_stop.Requested() ? std::string("no answer before stopping")
                                                          : "no answer within " + std::to_string(kAnswerTimeout.count()) + " s";
            m_log.Out(call + reason);
            Record(callId, std::nullopt, reason);
            return;
        }
    }
}

void SimulatorLoop::Record(int64_t callId, const std::optional<FunctionOutcome>& outcome, const std::string& reason) {
    if (m_history) {
        m_history->Finished(callId, outcome, reason, m_simulator);
    }
}

} // namespace RobotSim
