#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "robotcontrolapp.grpc.pb.h"

namespace RobotSim {

/// How an app function call that the simulator made came out.
struct FunctionOutcome {
    enum class Result {
        Done,
        Failed,
        /// The app's connection ended before it answered.
        Lost,
    };
    Result result = Result::Done;
    /// The app's reason for a failed call; why it was lost for a lost one.
    std::string reason;
};

/// A named string argument of an app function call.
robotcontrolapp::AppFunction_Parameter StringParameter(const std::string& name, const std::string& value);
/// Arguments of the other kinds a robot program may pass.
robotcontrolapp::AppFunction_Parameter Int64Parameter(const std::string& name, int64_t value);
robotcontrolapp::AppFunction_Parameter DoubleParameter(const std::string& name, double value);
robotcontrolapp::AppFunction_Parameter BoolParameter(const std::string& name, bool value);

/// The robot control's side of the app protocol, served on a local address:
/// records what the app sends, lets the caller push events onto the app's
/// stream, answers tool-pose requests and keeps program variables.
class AppStreamReactor;

using SimulatorService =
    robotcontrolapp::RobotControlApp::WithCallbackMethod_RecieveActions<robotcontrolapp::RobotControlApp::Service>;

class RobotControlSimulator final : public SimulatorService {
public:
    /// Starts serving at once; port 0 lets the operating system choose one.
    explicit RobotControlSimulator(const std::string& address = "127.0.0.1:0");
    ~RobotControlSimulator() override;

    RobotControlSimulator(const RobotControlSimulator&) = delete;
    RobotControlSimulator& operator=(const RobotControlSimulator&) = delete;

    int Port() const { return m_port; }
    /// host:port an app can connect to.
    std::string Address() const;

    // --- the app's stream ---
    bool IsStreamOpen() const;
    /// Number of streams the app has opened so far.
    int StreamsOpened() const;
    /// Queues an event for the open stream (or the next one to open).
    void PushEvent(const robotcontrolapp::Event& event);
    /// Ends the open stream from the robot control's side with the given status.
    void EndStream(const grpc::Status& status = grpc::Status::OK);
    /// When set, the stream stays open after the app's half-close until
    /// EndStream or shutdown: a robot control that never answers the close.
    void SetHoldStreamAfterHalfClose(bool hold);

    /// Called for every action the app sends, one call at a time, on a gRPC
    /// thread and outside the simulator's lock (it may call the simulator, but
    /// not set an observer). Set observers before the app connects.
    using ActionObserver = std::function<void(const robotcontrolapp::AppAction&)>;
    void SetActionObserver(ActionObserver observer);
    /// Called, like the action observer, for every variable the app writes
    /// successfully with SetProgramVariables, after it is stored.
    using VariableObserver = std::function<void(const robotcontrolapp::ProgramVariable&)>;
    void SetVariableObserver(VariableObserver observer);
    /// Recording is on by default. Off, the simulator keeps no history of
    /// actions, variable-write requests or request app names, so a long run
    /// does not grow; observers, stored variables and call outcomes still work.
    void SetRecording(bool record);

    std::vector<robotcontrolapp::AppAction> Actions() const;
    /// Waits until `pred(actions)` holds or the timeout passes; returns whether it held.
    bool WaitFor(const std::function<bool(const std::vector<robotcontrolapp::AppAction>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool WaitForActionCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Waits until the app has half-closed or the stream has ended.
    bool WaitForStreamEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // --- app function calls ---
    /// Sends the app a call of `name` with a fresh call id, as a robot program
    /// would; nullopt when no app stream is open (nothing is queued then).
    std::optional<int64_t> CallFunction(const std::string& name,
                                        const std::vector<robotcontrolapp::AppFunction_Parameter>& parameters);
    /// Waits until the app answers the call (done or failed) or its connection
    /// ends; nullopt when the timeout passes first, and the call stays pending.
    /// An outcome is handed out once, and only after the action observer has
    /// seen the answer.
    std::optional<FunctionOutcome> WaitForFunctionOutcome(int64_t callId, std::chrono::milliseconds timeout);
    /// Stops tracking a call nobody will wait for any more; a late answer is ignored.
    void ForgetFunctionCall(int64_t callId);

    // --- requests ---
    void SetTcp(const robotcontrolapp::Matrix44& pose);
    /// A non-OK status makes GetTCP fail with it; OK restores normal answers.
    void SetTcpStatus(const grpc::Status& status);
    void SetProgramVariablesStatus(const grpc::Status& status);
    void SetProgramVariable(const robotcontrolapp::ProgramVariable& variable);
    std::optional<robotcontrolapp::ProgramVariable> GetStoredVariable(const std::string& name) const;
    /// Written after the stored variables in every GetProgramVariables answer,
    /// whatever was asked for: duplicates and messages the store cannot hold.
    void AddExtraVariableReply(const robotcontrolapp::ProgramVariable& variable);
    /// The status GetProgramVariables ends with, after writing its answers.
    void SetGetProgramVariablesStatus(const grpc::Status& status);
    /// Every SetProgramVariables request in arrival order.
    std::vector<robotcontrolapp::SetProgramVariablesRequest> SetVariableRequests() const;
    /// app_name of every unary or server-streaming request in arrival order.
    std::vector<std::string> RequestAppNames() const;

    // --- test hooks: a robot control that misbehaves (off by default) ---
    /// Paused, the app's actions are not read, from the open stream and from
    /// those opened later, until reading is resumed.
    void SetReadingPaused(bool paused);
    /// Held, GetTCP and SetProgramVariables answer only once released, or end
    /// when the app cancels them, their deadline passes or the simulator shuts down.
    void SetHoldAnswers(bool hold);
    /// Waits until `count` GetTCP or SetProgramVariables requests are being held at once.
    bool WaitForHeldAnswers(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // --- service ---
    // The app's stream runs on the callback API, so the robot control's side can
    // end it, or keep it open, independently of a pending read.
    grpc::ServerBidiReactor<robotcontrolapp::AppAction, robotcontrolapp::Event>* RecieveActions(
        grpc::CallbackServerContext* context) override;
    grpc::Status GetTCP(grpc::ServerContext* context, const robotcontrolapp::GetTCPRequest* request,
                        robotcontrolapp::Matrix44* response) override;
    grpc::Status GetProgramVariables(grpc::ServerContext* context, const robotcontrolapp::ProgramVariablesRequest* request,
                                     grpc::ServerWriter<robotcontrolapp::ProgramVariable>* writer) override;
    grpc::Status SetProgramVariables(grpc::ServerContext* context, const robotcontrolapp::SetProgramVariablesRequest* request,
                                     robotcontrolapp::SetProgramVariablesResponse* response) override;

private:
    friend class AppStreamReactor;
    void OnActionReceived(const robotcontrolapp::AppAction& action);
    void OnHalfClose(AppStreamReactor* stream);
    void OnStreamDone(AppStreamReactor* stream);
    void NoteFunctionOutcomes(const robotcontrolapp::AppAction& action);
    void ResolveCall(int64_t callId, FunctionOutcome outcome);
    /// False when the app gave up on the request meanwhile: it must take no effect.
    bool WaitWhileHeld(grpc::ServerContext* context);

    struct PendingCall {
        const AppStreamReactor* stream = nullptr;
        std::optional<FunctionOutcome> outcome;
    };

    std::unique_ptr<grpc::Server> m_server;
    std::string m_host;
    int m_port = 0;

    // Guards everything below; never held across a gRPC read or write.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<robotcontrolapp::AppAction> m_actions;
    std::deque<robotcontrolapp::Event> m_pendingEvents;
    AppStreamReactor* m_activeStream = nullptr;
    bool m_halfClosed = false;
    bool m_holdAfterHalfClose = false;
    bool m_shuttingDown = false;
    int m_streamsOpened = 0;
    robotcontrolapp::Matrix44 m_tcp;
    grpc::Status m_tcpStatus;
    grpc::Status m_setVariablesStatus;
    std::map<std::string, robotcontrolapp::ProgramVariable> m_variables;
    std::vector<robotcontrolapp::ProgramVariable> m_extraVariableReplies;
    grpc::Status m_getVariablesStatus;
    std::vector<robotcontrolapp::SetProgramVariablesRequest> m_setRequests;
    std::vector<std::string> m_requestAppNames;
    bool m_recording = true;
    int64_t m_lastCallId = 0;
    std::map<int64_t, PendingCall> m_pendingCalls;
    bool m_readingPaused = false;
    bool m_holdAnswers = false;
    int m_heldRequests = 0;

    // Guards the observers and makes their calls one at a time, also when an
    // old and a new stream deliver at once. Taken before m_mutex, never after.
    std::mutex m_observerMutex;
    ActionObserver m_actionObserver;
    VariableObserver m_variableObserver;
};

} // namespace RobotSim
