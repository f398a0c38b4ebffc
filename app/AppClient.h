#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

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
    void WaitForStreamThreads();

    // Set by each stream thread as its last step, so Disconnect can bound its
    // wait for a robot control that never ends the stream.
    std::atomic<bool> m_readerDone{false};
    std::atomic<bool> m_writerDone{false};
};

} // namespace App
