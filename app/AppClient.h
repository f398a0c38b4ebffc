#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "ActionQueue.h"
#include "AppStopping.h"
#include "DataTypes/Matrix44.h"
#include "DataTypes/NumberVariable.h"
#include "DataTypes/PositionVariable.h"
#include "DataTypes/ProgramVariable.h"
#include "robotcontrolapp.grpc.pb.h"

namespace App {

/// How long a blocking request waits for the robot control's answer: long
/// enough for a busy controller, short enough that a controller that never
/// answers does not hold the event reader (and every call and button) for good.
inline constexpr std::chrono::milliseconds kRequestTimeout{5000};

/// Element name to the received element of one event; the pointers are valid
/// only while the handler that receives the map runs.
using UiElementMap = std::map<std::string, const robotcontrolapp::AppUIElement*>;

/// Base class of a robot-control app: owns the connection to the robot control,
/// keeps the RecieveActions stream open and runs the event reader and the
/// actions writer on it.
class AppClient {
public:
    AppClient(const std::string& appName, const std::string& serverAddress);
    virtual ~AppClient();

    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;

    void Connect();
    void Disconnect();

    void SendAction(const robotcontrolapp::AppAction& action);

    const std::string& GetAppName() const;
    bool IsConnected() const;

    /// Why the client stopped (or is stopping); None while it runs.
    enum class StopReason { None, DisconnectRequested, ConnectionLost, Disconnected };
    StopReason GetStopReason() const;
    /// True from the start of a stop: handlers' waits and requests end then.
    bool IsStopping() const;

    // Blocking requests: each waits for the robot control's answer and throws
    // runtime_error on failure, "not connected" once the client has stopped.
    DataTypes::Matrix44 GetTcp();
    std::map<std::string, std::shared_ptr<DataTypes::ProgramVariable>> GetProgramVariables(
        const std::unordered_set<std::string>& names);
    std::shared_ptr<DataTypes::ProgramVariable> GetProgramVariable(const std::string& name);
    std::shared_ptr<DataTypes::NumberVariable> GetNumberVariable(const std::string& name);
    std::shared_ptr<DataTypes::PositionVariable> GetPositionVariable(const std::string& name);
    void SetNumberVariable(const std::string& name, double value);
    void SetPositionVariable(const std::string& name, double j1, double j2, double j3, double j4, double j5,
                             double j6, double e1, double e2, double e3);
    void SetPositionVariable(const std::string& name, DataTypes::Matrix44 pose, double e1, double e2, double e3);
    void SetPositionVariable(const std::string& name, DataTypes::Matrix44 pose, double j1, double j2, double j3,
                             double j4, double j5, double j6, double e1, double e2, double e3);

    // Queued actions: return at once, report nothing, dropped once stopped.
    void SendFunctionDone(int64_t callId);
    void SendFunctionFailed(int64_t callId, const std::string& reason);
    void RequestUIElementState(const std::string& elementName);
    void RequestUIElementStates(const std::unordered_set<std::string>& elementNames);
    void SetUIVisibility(const std::string& elementName, bool visible);
    void SetUIVisibility(const std::unordered_map<std::string, bool>& visibility);
    void SetCheckboxState(const std::string& elementName, bool checked);
    /// Sends the option as a text, like SetText.
    void SetDropDownState(const std::string& elementName, const std::string& selectedOption);
    void SetDropDownState(const std::string& elementName, const std::string& selectedOption,
                          const std::vector<std::string>& options);
    void SetText(const std::string& elementName, const std::string& text);
    void SetNumber(const std::string& elementName, double number);
    /// Copies `size` bytes from `data`.
    void SetImage(const std::string& elementName, uint32_t width, uint32_t height, const uint8_t* data,
                  uint32_t size,
                  robotcontrolapp::ImageState_ImageData_ImageEncoding encoding =
                      robotcontrolapp::ImageState_ImageData_ImageEncoding_JPEG);

protected:
    virtual void AppFunctionHandler(const robotcontrolapp::AppFunction& function);
    virtual void UiUpdateHandler(const UiElementMap& updates);
    /// Called once when the client begins to stop (Disconnect, a disconnect
    /// request, a lost stream), on the thread that stops it: an app ends the
    /// waits of its running handlers here, so the stop is not held up.
    virtual void OnStopping();

    using Stream = grpc::ClientReaderWriter<robotcontrolapp::AppAction, robotcontrolapp::Event>;

    std::unique_ptr<robotcontrolapp::RobotControlApp::Stub> m_stub;
    std::string m_appName;

    // Guards m_actionQueue, m_handlerRunning and m_drainDeadline; never held
    // during a network call. m_queueChanged wakes the actions writer.
    ActionQueue m_actionQueue;
    mutable std::mutex m_actionQueueMutex;
    std::condition_variable m_queueChanged;
    // The event reader is inside a handler, which may still queue an answer.
    bool m_handlerRunning = false;
    // When stopping, how long the writer still waits for a running handler's answer.
    std::chrono::steady_clock::time_point m_drainDeadline;

    // Stop flag shared lock-free by the caller's thread and both stream threads.
    std::atomic<bool> m_stopped{false};
    // Set when a stop begins, before m_stopped: requests are refused and
    // cancelled, queued answers are still sent.
    std::atomic<bool> m_stopping{false};
    std::atomic<StopReason> m_stopReason{StopReason::None};

    /// Deadline of every blocking request; a subclass may shorten it before connecting.
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;

    // Serialises Connect and Disconnect; held while joining the stream threads.
    std::recursive_mutex m_connectMutex;

    std::thread m_eventReaderThread;
    std::thread m_actionsWriterThread;

    std::shared_ptr<Stream> m_stream;
    grpc::ClientContext m_streamContext;

private:
    class InFlightRequest;

    void EventReaderThread();
    void ActionsWriterThread();
    bool NextAction(robotcontrolapp::AppAction& action);
    void HandleEvent(const robotcontrolapp::Event& event);
    void SetHandlerRunning(bool running);

    /// Starts a stop: the reason is kept (the first one counts), requests in
    /// flight are cancelled, handlers' waits end, the writer sends what is queued.
    void BeginStop(StopReason reason);
    /// Stops at once: both stream threads end, further actions are dropped.
    void MarkStopped(StopReason reason);
    void WakeWriter();

    void RegisterRequest(grpc::ClientContext* context);
    void UnregisterRequest(grpc::ClientContext* context);
    void CancelRequests();

    void ThrowIfNotConnected() const;
    void SetProgramVariable(const robotcontrolapp::ProgramVariable& variable);
    void SendUiChange(const robotcontrolapp::AppUIElement& change);

    // Guards m_requestContexts: the call contexts of the blocking requests in
    // flight, so a stop can cancel them. TryCancel is called under it (it only
    // marks the call and does not wait), so no context dies while it is cancelled.
    std::mutex m_requestsMutex;
    std::set<grpc::ClientContext*> m_requestContexts;
};

} // namespace App
