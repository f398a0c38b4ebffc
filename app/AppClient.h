#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "DataTypes/Matrix44.h"
#include "DataTypes/NumberVariable.h"
#include "DataTypes/PositionVariable.h"
#include "DataTypes/ProgramVariable.h"
#include "robotcontrolapp.grpc.pb.h"

namespace App {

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

    using Stream = grpc::ClientReaderWriter<robotcontrolapp::AppAction, robotcontrolapp::Event>;

    std::unique_ptr<robotcontrolapp::RobotControlApp::Stub> m_stub;
    std::string m_appName;

    // Guards m_actionQueue only; never held during a network call.
    std::queue<robotcontrolapp::AppAction> m_actionQueue;
    mutable std::mutex m_actionQueueMutex;

    // Stop flag shared lock-free by the caller's thread and both stream threads.
    std::atomic<bool> m_stopped{false};

    // Serialises Connect and Disconnect; held while joining the stream threads.
    std::recursive_mutex m_connectMutex;

    std::thread m_eventReaderThread;
    std::thread m_actionsWriterThread;

    std::shared_ptr<Stream> m_stream;
    grpc::ClientContext m_streamContext;

private:
    void EventReaderThread();
    void ActionsWriterThread();
    bool PopAction(robotcontrolapp::AppAction& action);
    void HandleEvent(const robotcontrolapp::Event& event);

    void ThrowIfNotConnected() const;
    void SetProgramVariable(const robotcontrolapp::ProgramVariable& variable);
    void SendUiChange(const robotcontrolapp::AppUIElement& change);
};

} // namespace App
