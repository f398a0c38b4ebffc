/*
 * Plays the robot control's side of the gRPC service: it sends events and function calls to one
 * connected app, receives its actions, and answers its pose and variable requests. Nearly all
 * state sits behind m_mutex, and changes that others wait for are signalled through m_changed.
 * Calls are tracked by id from CallFunction until the app answers, the stream ends or the caller
 * forgets them. Observers have their own mutex and run without m_mutex held. Where both locks are
 * needed, the simulator's is taken before the stream's, never the other way round.
 */
#include "RobotControlSimulator.h"

#include <stdexcept>
#include <utility>

#include "AppStreamReactor.h"

namespace RobotSim {

namespace {
// How long shutdown lets open calls end on their own before cancelling them.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);

// In a 4x4 matrix of 16 entries the diagonal lies at 0, 5, 10 and 15, the multiples of 5.
robotcontrolapp::Matrix44 IdentityPose() {
    robotcontrolapp::Matrix44 pose;
    for (int i = 0; i < 16; ++i) {
        pose.add_data(i % 5 == 0 ? 1.0 : 0.0);
    }
    return pose;
}
constexpr const char* kLostReason = "the app's connection ended before it answered";
} // namespace

robotcontrolapp::AppFunction_Parameter StringParameter(const std::string& name, const std::string& value) {
    robotcontrolapp::AppFunction_Parameter parameter;
    parameter.set_name(name);
    parameter.set_string_value(value);
    return parameter;
}

robotcontrolapp::AppFunction_Parameter Int64Parameter(const std::string& name, int64_t value) {
    robotcontrolapp::AppFunction_Parameter parameter;
    parameter.set_name(name);
    parameter.set_int64_value(value);
    return parameter;
}

robotcontrolapp::AppFunction_Parameter DoubleParameter(const std::string& name, double value) {
    robotcontrolapp::AppFunction_Parameter parameter;
    parameter.set_name(name);
    parameter.set_double_value(value);
    return parameter;
}

robotcontrolapp::AppFunction_Parameter BoolParameter(const std::string& name, bool value) {
    robotcontrolapp::AppFunction_Parameter parameter;
    parameter.set_name(name);
    parameter.set_bool_value(value);
    return parameter;
}

// Splits at the last colon, so a host that itself contains colons stays whole. With port 0 the
// system picks a free port and Address() reports the real one. Throws when the address has no
// colon or the server cannot listen, so a constructed simulator is listening.
RobotControlSimulator::RobotControlSimulator(const std::string& address) : m_tcp(IdentityPose()) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        throw std::invalid_argument("address must be host:port: " + address);
    }
    m_host = address.substr(0, colon);
    grpc::ServerBuilder builder;
    // gRPC shares a port with other listeners by default on Linux: a second
    // robot control on the same port would silently split the app's calls.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // BuildAndStart fills m_port with the bound port and leaves it at 0 when binding fails, which
    // is why both results are checked below.
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &m_port);
    builder.RegisterService(this);
    m_server = builder.BuildAndStart();
    if (!m_server || m_port == 0) {
        throw std::runtime_error("robot control simulator could not listen on " + address);
    }
}

RobotControlSimulator::~RobotControlSimulator() {
    {
        std::scoped_lock lock(m_mutex);
        // Set under the lock, so a connection arriving from now on is turned away in
        // RecieveActions instead of becoming the active stream.
        m_shuttingDown = true;
        if (m_activeStream) {
            m_activeStream->End(grpc::Status::OK);
        }
    }
    // m_mutex must be free here: the callbacks that end the open calls take it, and Shutdown waits
    // for them. Calls still open after the grace period are cancelled.
    m_server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
    m_server->Wait();
    // Every callback has left the lock once we hold it here.
    std::scoped_lock lock(m_mutex);
}

std::string RobotControlSimulator::Address() const { return m_host + ":" + std::to_string(m_port); }

bool RobotControlSimulator::IsStreamOpen() const {
    std::scoped_lock lock(m_mutex);
    return m_activeStream != nullptr;
}

int RobotControlSimulator::StreamsOpened() const {
    std::scoped_lock lock(m_mutex);
    return m_streamsOpened;
}

// Without a connection the event is kept, and the next stream gets all kept events in their
// original order.
void RobotControlSimulator::PushEvent(const robotcontrolapp::Event& event) {
    std::scoped_lock lock(m_mutex);
    if (m_activeStream) {
        m_activeStream->Push(event);
    } else {
        m_pendingEvents.push_back(event);
    }
}

void RobotControlSimulator::EndStream(const grpc::Status& status) {
    std::scoped_lock lock(m_mutex);
    if (m_activeStream) {
        m_activeStream->End(status);
    }
}

// While set, a stream the app has half-closed stays open until EndStream, a cancellation, a
// replacement or shutdown ends it. WaitForStreamEnd reports the half-close all the same.
void RobotControlSimulator::SetHoldStreamAfterHalfClose(bool hold) {
    std::scoped_lock lock(m_mutex);
    m_holdAfterHalfClose = hold;
}

// Waits for a running observer to return before replacing it. An observer must not set observers
// itself, since it is called with m_observerMutex held.
void RobotControlSimulator::SetActionObserver(ActionObserver observer) {
    std::scoped_lock lock(m_observerMutex);
    m_actionObserver = std::move(observer);
}

void RobotControlSimulator::SetVariableObserver(VariableObserver observer) {
    std::scoped_lock lock(m_observerMutex);
    m_variableObserver = std::move(observer);
}

// Governs the stored actions, variable requests and app names. Turning it off keeps what was
// gathered but adds nothing, so the waits on actions see no further ones.
void RobotControlSimulator::SetRecording(bool record) {
    std::scoped_lock lock(m_mutex);
    m_recording = record;
}

std::vector<robotcontrolapp::AppAction> RobotControlSimulator::Actions() const {
    std::scoped_lock lock(m_mutex);
    return m_actions;
}

// The predicate is checked at once and after each signal, with m_mutex held, so it must not call
// methods of the simulator that lock. The return value is the predicate's last answer, also at the
// timeout.
bool RobotControlSimulator::WaitFor(
    const std::function<bool(const std::vector<robotcontrolapp::AppAction>&)>& pred,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_actions); });
}

bool RobotControlSimulator::WaitForActionCount(size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor([count](const auto& actions) { return actions.size() >= count; }, timeout);
}

// True at once when no app is connected, so a test should first make sure that the stream was
// opened.
bool RobotControlSimulator::WaitForStreamEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_halfClosed || m_activeStream == nullptr; });
}

void RobotControlSimulator::SetTcp(const robotcontrolapp::Matrix44& pose) {
    std::scoped_lock lock(m_mutex);
    m_tcp = pose;
}

void RobotControlSimulator::SetTcpStatus(const grpc::Status& status) {
    std::scoped_lock lock(m_mutex);
    m_tcpStatus = status;
}

void RobotControlSimulator::SetProgramVariablesStatus(const grpc::Status& status) {
    std::scoped_lock lock(m_mutex);
    m_setVariablesStatus = status;
}

// Stores the variable whatever kind it had before, and without telling the variable observer; the
// kind check applies only to writes that come from the app.
void RobotControlSimulator::SetProgramVariable(const robotcontrolapp::ProgramVariable& variable) {
    std::scoped_lock lock(m_mutex);
    m_variables[variable.name()] = variable;
}

std::optional<robotcontrolapp::ProgramVariable> RobotControlSimulator::GetStoredVariable(const std::string& name) const {
    std::scoped_lock lock(m_mutex);
    const auto it = m_variables.find(name);
    if (it == m_variables.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<robotcontrolapp::SetProgramVariablesRequest> RobotControlSimulator::SetVariableRequests() const {
    std::scoped_lock lock(m_mutex);
    return m_setRequests;
}

std::vector<std::string> RobotControlSimulator::RequestAppNames() const {
    std::scoped_lock lock(m_mutex);
    return m_requestAppNames;
}

// Registers the new stream as the active one and hands it the waiting events. gRPC takes the
// returned reactor, which deletes itself in OnDone. Reads, writes and finishes requested before
// the return are held by gRPC until the reactor is bound to the call.
grpc::ServerBidiReactor<robotcontrolapp::AppAction, robotcontrolapp::Event>* RobotControlSimulator::RecieveActions(
    grpc::CallbackServerContext*) {
    auto* stream = new AppStreamReactor(*this);
    {
        std::scoped_lock lock(m_mutex);
        if (m_shuttingDown) {
            stream->End(grpc::Status(grpc::StatusCode::UNAVAILABLE, "robot control is shutting down"));
            return stream;
        }
        if (m_activeStream) {
            // One app connection at a time, as on the robot control.
            m_activeStream->End(grpc::Status(grpc::StatusCode::ABORTED, "replaced by a new connection"));
        }
        // The replaced stream's OnDone may come much later; OnStreamDone compares pointers so that
        // it does not clear this one.
        m_activeStream = stream;
        m_halfClosed = false;
        if (m_readingPaused) {
            // A pause outlives the connection it was set on, so it is applied before Start. The
            // first read still goes out; the pause takes effect after it.
            stream->SetReadingPaused(true);
        }
        ++m_streamsOpened;
        while (!m_pendingEvents.empty()) {
            stream->Push(m_pendingEvents.front());
            m_pendingEvents.pop_front();
        }
        m_changed.notify_all();
    }
    // Reading starts only after registration, so the first action cannot arrive while the stream
    // is still unknown.
    stream->Start();
    return stream;
}

// Callbacks notify while holding the lock: once the destructor has taken the
// lock after the server stopped, no callback can still touch the condition.
void RobotControlSimulator::OnActionReceived(const robotcontrolapp::AppAction& action) {
    {
        std::scoped_lock lock(m_mutex);
        // Recorded before the observer runs, so a thread in WaitFor may wake before the observer
        // has seen the action.
        if (m_recording) {
            m_actions.push_back(action);
            m_changed.notify_all();
        }
    }
    {
        // m_mutex is free here, so the observer may query the simulator, but the stream reads
        // nothing more until it returns.
        std::scoped_lock observerLock(m_observerMutex);
        if (m_actionObserver) {
            m_actionObserver(action);
        }
    }
    // Outcomes are handed out only once the observer has seen the answer, so
    // a log of both reads in the order things happened.
    std::scoped_lock lock(m_mutex);
    NoteFunctionOutcomes(action);
    // Wakes WaitForFunctionOutcome, with or without recording.
    m_changed.notify_all();
}

// Needs m_mutex held. Done answers go first, so an id listed both as done and as failed in one
// action counts as done.
void RobotControlSimulator::NoteFunctionOutcomes(const robotcontrolapp::AppAction& action) {
    for (const int64_t callId : action.done_functions()) {
        ResolveCall(callId, FunctionOutcome{FunctionOutcome::Result::Done, ""});
    }
    for (const auto& failed : action.failed_functions()) {
        ResolveCall(failed.call_id(), FunctionOutcome{FunctionOutcome::Result::Failed, failed.reason()});
    }
}

// Only calls the simulator made and nobody has given up on are tracked, and
// the first answer counts: ids the app makes up cannot grow the map.
void RobotControlSimulator::ResolveCall(int64_t callId, FunctionOutcome outcome) {
    const auto it = m_pendingCalls.find(callId);
    if (it != m_pendingCalls.end() && !it->second.outcome) {
        it->second.outcome = std::move(outcome);
    }
}

// A stream that has been replaced is closed regardless of the hold setting, which concerns only
// the active one. Ending a stream that is already finished has no effect.
void RobotControlSimulator::OnHalfClose(AppStreamReactor* stream) {
    std::scoped_lock lock(m_mutex);
    if (m_activeStream == stream) {
        m_halfClosed = true;
        if (!m_holdAfterHalfClose) {
            stream->End(grpc::Status::OK);
        }
    } else {
        stream->End(grpc::Status::OK);
    }
    m_changed.notify_all();
}

// Runs just before the stream deletes itself. Taking m_mutex means no other thread is using the
// pointer from m_activeStream, and none can pick it up afterwards.
void RobotControlSimulator::OnStreamDone(AppStreamReactor* stream) {
    std::scoped_lock lock(m_mutex);
    if (m_activeStream == stream) {
        m_activeStream = nullptr;
    }
    for (auto& [callId, call] : m_pendingCalls) {
        // Matching on the stream leaves calls made over a newer connection pending. An answer that
        // came in before the end is kept, so it can still be collected.
        if (call.stream == stream && !call.outcome) {
            call.outcome = FunctionOutcome{FunctionOutcome::Result::Lost, kLostReason};
        }
    }
    m_changed.notify_all();
}

// Returns the id to wait on, or nullopt when no app is connected. The caller should then collect
// the outcome or call ForgetFunctionCall, as the entry otherwise stays in the map.
std::optional<int64_t> RobotControlSimulator::CallFunction(
    const std::string& name, const std::vector<robotcontrolapp::AppFunction_Parameter>& parameters) {
    robotcontrolapp::Event event;
    auto* function = event.mutable_function();
    function->set_name(name);
    for (const auto& parameter : parameters) {
        *function->add_parameters() = parameter;
    }
    std::scoped_lock lock(m_mutex);
    // Unlike PushEvent, a call is never held for a later connection: a robot
    // program's call belongs to the app that is there now.
    if (!m_activeStream) {
        return std::nullopt;
    }
    // Counting up under the lock gives each call its own id, even when several threads call at
    // once.
    const int64_t callId = ++m_lastCallId;
    function->set_call_id(callId);
    // The entry exists before the event leaves, so even an immediate answer finds its call.
    m_pendingCalls[callId] = PendingCall{m_activeStream, std::nullopt};
    m_activeStream->Push(event);
    return callId;
}

// An outcome can be collected once: its entry is erased, and a second wait for the same id returns
// nullopt immediately. A timeout also gives nullopt but leaves the entry, so the caller can wait
// again or give up with ForgetFunctionCall.
std::optional<FunctionOutcome> RobotControlSimulator::WaitForFunctionOutcome(int64_t callId,
                                                                             std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const auto answered = [&] {
        const auto it = m_pendingCalls.find(callId);
        // A missing entry ends the wait too; otherwise forgetting a call from another thread would
        // leave this one waiting for the full timeout.
        return it == m_pendingCalls.end() || it->second.outcome.has_value();
    };
    if (!m_changed.wait_for(lock, timeout, answered)) {
        return std::nullopt;
    }
    const auto it = m_pendingCalls.find(callId);
    if (it == m_pendingCalls.end()) {
        return std::nullopt;
    }
    auto outcome = std::move(it->second.outcome);
    m_pendingCalls.erase(it);
    return outcome;
}

void RobotControlSimulator::ForgetFunctionCall(int64_t callId) {
    std::scoped_lock lock(m_mutex);
    // An answer that arrives later finds no entry and is ignored by ResolveCall.
    m_pendingCalls.erase(callId);
}

grpc::Status RobotControlSimulator::GetTCP(grpc::ServerContext* context, const robotcontrolapp::GetTCPRequest* request,
                                           robotcontrolapp::Matrix44* response) {
    // Comes before m_mutex is taken, so a held request does not block the rest of the simulator. A
    // false result ends the request as cancelled, before it is recorded.
    if (!WaitWhileHeld(context)) {
        return grpc::Status::CANCELLED;
    }
    std::scoped_lock lock(m_mutex);
    if (m_recording) {
        // The name is noted before the status check, so requests answered with a set error are
        // recorded as well.
        m_requestAppNames.push_back(request->app_name());
    }
    if (!m_tcpStatus.ok()) {
        return m_tcpStatus;
    }
    *response = m_tcp;
    return grpc::Status::OK;
}

// Copies the answers under the lock and sends them after releasing it, because Write can block on
// a slow reader. Variables go out in the order asked for, and a name asked for twice is answered
// twice.
grpc::Status RobotControlSimulator::GetProgramVariables(grpc::ServerContext*,
                                                        const robotcontrolapp::ProgramVariablesRequest* request,
                                                        grpc::ServerWriter<robotcontrolapp::ProgramVariable>* writer) {
    std::vector<robotcontrolapp::ProgramVariable> found;
    grpc::Status status;
    {
        std::scoped_lock lock(m_mutex);
        if (m_recording) {
            m_requestAppNames.push_back(request->app_name());
        }
        // Unknown names are skipped: the robot control answers only what it has.
        for (const auto& name : request->variable_names()) {
            const auto it = m_variables.find(name);
            if (it != m_variables.end()) {
                found.push_back(it->second);
            }
        }
        // Extra replies follow the requested variables whether or not the app asked for them.
        found.insert(found.end(), m_extraVariableReplies.begin(), m_extraVariableReplies.end());
        status = m_getVariablesStatus;
    }
    for (const auto& variable : found) {
        // A failed write means the call is broken, so the remaining variables are not tried.
        if (!writer->Write(variable)) {
            break;
        }
    }
    // A set error status arrives after the variables, so the app can receive values and still see
    // the call fail.
    return status;
}

void RobotControlSimulator::AddExtraVariableReply(const robotcontrolapp::ProgramVariable& variable) {
    std::scoped_lock lock(m_mutex);
    m_extraVariableReplies.push_back(variable);
}

void RobotControlSimulator::SetGetProgramVariablesStatus(const grpc::Status& status) {
    std::scoped_lock lock(m_mutex);
    m_getVariablesStatus = status;
}

// Writes all variables of a request or none. If "a" fits but "b" holds a number and a position is
// sent for it, the request is refused and "a" keeps its old value. A name not stored yet is
// accepted with any kind and created.
grpc::Status RobotControlSimulator::SetProgramVariables(grpc::ServerContext* context,
                                                        const robotcontrolapp::SetProgramVariablesRequest* request,
                                                        robotcontrolapp::SetProgramVariablesResponse*) {
    if (!WaitWhileHeld(context)) {
        return grpc::Status::CANCELLED;
    }
    {
        std::scoped_lock lock(m_mutex);
        if (m_recording) {
            m_requestAppNames.push_back(request->app_name());
            // Refused requests are recorded too, since the checks come afterwards.
            m_setRequests.push_back(*request);
        }
        if (!m_setVariablesStatus.ok()) {
            return m_setVariablesStatus;
        }
        // A robot program's variable has one kind: a position cannot be
        // written into a number variable, nor the other way round.
        for (const auto& variable : request->variables()) {
            const auto stored = m_variables.find(variable.name());
            if (stored != m_variables.end() && stored->second.value_case() != variable.value_case()) {
                return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                    "variable '" + variable.name() + "' is of another kind");
            }
        }
        // A second loop, so that nothing is stored until each variable has passed the check above.
        for (const auto& variable : request->variables()) {
            m_variables[variable.name()] = variable;
        }
        m_changed.notify_all();
    }
    // Reached only when the values were stored, and with m_mutex released, so an observer that
    // reads the variables back finds them there.
    std::scoped_lock observerLock(m_observerMutex);
    if (m_variableObserver) {
        for (const auto& variable : request->variables()) {
            m_variableObserver(variable);
        }
    }
    return grpc::Status::OK;
}

} // namespace RobotSim
