#include "AppClient.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <utility>

#include "StopWatchdog.h"

namespace App {

namespace {
// The whole of Disconnect is bounded by this: after it the stream is cancelled,
// which ends a robot control that does not end the stream after the
// half-close, or does not read what is written.
constexpr auto kStopTimeout = std::chrono::milliseconds(2000);
// Within the stop, how long the writer waits for the answer of a handler that
// was running when the stop began (its waits end at once, so it is quick).
constexpr auto kDrainTimeout = std::chrono::milliseconds(1000);

} // namespace

AppClient::AppClient(const std::string& appName, const std::string& serverAddress)
    : m_stub(robotcontrolapp::RobotControlApp::NewStub(
          grpc::CreateChannel(serverAddress, grpc::InsecureChannelCredentials()))),
      m_appName(appName) {}

AppClient::~AppClient() { Disconnect(); }

void AppClient::AppFunctionHandler(const robotcontrolapp::AppFunction&) {}

void AppClient::UiUpdateHandler(const UiElementMap&) {}

void AppClient::OnStopping() {}

const std::string& AppClient::GetAppName() const { return m_appName; }

bool AppClient::IsConnected() const { return !m_stopped; }

AppClient::StopReason AppClient::GetStopReason() const { return m_stopReason; }

bool AppClient::IsStopping() const { return m_stopping; }

void AppClient::SendAction(const robotcontrolapp::AppAction& action) {
    if (m_stopped) {
        return;
    }
    {
        std::scoped_lock lock(m_actionQueueMutex);
        m_actionQueue.Push(action);
    }
    m_queueChanged.notify_all();
}

// Taking the lock orders the wake-up after the writer's last look at the
// flags, so it cannot be missed.
void AppClient::WakeWriter() {
    { std::scoped_lock lock(m_actionQueueMutex); }
    m_queueChanged.notify_all();
}

void AppClient::BeginStop(StopReason reason) {
    StopReason none = StopReason::None;
    m_stopReason.compare_exchange_strong(none, reason);
    {
        std::scoped_lock lock(m_actionQueueMutex);
        if (m_stopping) {
            return;
        }
        m_drainDeadline = std::chrono::steady_clock::now() + kDrainTimeout;
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    CancelRequests();
    OnStopping();
}

void AppClient::MarkStopped(StopReason reason) {
    BeginStop(reason);
    m_stopped = true;
    WakeWriter();
}

void AppClient::Connect() {
    std::scoped_lock lock(m_connectMutex);
    // A client connects once: a stopped client is not brought back.
    if (m_stopped || m_stopping || m_stream) {
        std::cerr << "Connect requested for app '" << m_appName
                  << "' but it is still connected. Please call disconnect first!" << std::endl;
        return;
    }
    std::cout << "Connecting app '" << m_appName << "'" << std::endl;
    m_stopped = false;
    {
        std::scoped_lock queueLock(m_actionQueueMutex);
        m_actionQueue.Clear();
    }
    // The writer stamps the name, so the first message carries only the name.
    SendAction(robotcontrolapp::AppAction());
    m_stream = m_stub->RecieveActions(&m_streamContext);
    m_eventReaderThread = std::thread(&AppClient::EventReaderThread, this);
    m_actionsWriterThread = std::thread(&AppClient::ActionsWriterThread, this);
}

void AppClient::Disconnect() {
    std::scoped_lock lock(m_connectMutex);
    if (!m_stream) {
        return;
    }
    std::cout << "Disconnecting app '" << m_appName << "'" << std::endl;
    // The writer still sends what is queued (the answers of calls the stop
    // ended), then half-closes.
    BeginStop(StopReason::Disconnected);
    grpc::Status status;
    {
        // A robot control that never ends the stream after the half-close, or
        // has stopped reading, must not hang the stop: the call is cancelled.
        StopWatchdog watchdog(kStopTimeout, [this] {
            MarkStopped(StopReason::Disconnected);
            m_streamContext.TryCancel();
        });
        if (m_eventReaderThread.joinable()) {
            m_eventReaderThread.join();
        }
        if (m_actionsWriterThread.joinable()) {
            m_actionsWriterThread.join();
        }
        status = m_stream->Finish();
    }
    m_stopped = true;
    if (!status.ok()) {
        std::cerr << "Stream status not okay";
        if (!status.error_message().empty()) {
            std::cerr << ": " << status.error_message();
        }
        std::cerr << std::endl;
    }
    m_stream.reset();
    std::cout << "App '" << m_appName << "' disconnected" << std::endl;
}

void AppClient::HandleEvent(const robotcontrolapp::Event& event) {
    UiElementMap updates;
    for (const auto& element : event.ui_updates()) {
        // Later duplicates win.
        updates[element.element_name()] = &element;
    }
    if (!updates.empty()) {
        UiUpdateHandler(updates);
    }
    if (event.has_function()) {
        AppFunctionHandler(event.function());
    }
    if (event.has_disconnect_request()) {
        std::cout << "Server requested disconnect, reason: " << event.disconnect_request().reason()
                  << std::endl;
        MarkStopped(StopReason::DisconnectRequested);
    }
}

void AppClient::SetHandlerRunning(bool running) {
    {
        std::scoped_lock lock(m_actionQueueMutex);
        m_handlerRunning = running;
    }
    m_queueChanged.notify_all();
}

void AppClient::EventReaderThread() {
    try {
        robotcontrolapp::Event event;
        while (!m_stopped) {
            if (!m_stream->Read(&event)) {
                std::cout << "Read stream closed" << std::endl;
                MarkStopped(StopReason::ConnectionLost);
                break;
            }
            // While a handler runs, a stopping writer waits for its answer.
            struct HandlerScope {
                AppClient& client;
                explicit HandlerScope(AppClient& c) : client(c) { client.SetHandlerRunning(true); }
                ~HandlerScope() { client.SetHandlerRunning(false); }
            } scope(*this);
            HandleEvent(event);
        }
    } catch (const std::exception& e) {
        std::cerr << "Exception in EventReaderThread: " << e.what() << std::endl;
    }
    MarkStopped(StopReason::ConnectionLost);
}

// Waits until there is an action to write (true), or the writer is to
// half-close (false): the client stopped, or it is stopping and no answer is
// to come any more (no handler running, or the drain time is over).
bool AppClient::NextAction(robotcontrolapp::AppAction& action) {
    std::unique_lock lock(m_actionQueueMutex);
    while (!m_stopped) {
        if (m_actionQueue.Pop(action)) {
            return true;
        }
        if (m_stopping) {
            if (!m_handlerRunning || std::chrono::steady_clock::now() >= m_drainDeadline) {
                return false;
            }
            m_queueChanged.wait_until(lock, m_drainDeadline);
        } else {
            m_queueChanged.wait(lock);
        }
    }
    return false;
}

void AppClient::ActionsWriterThread() {
    try {
        robotcontrolapp::AppAction action;
        while (NextAction(action)) {
            action.set_app_name(m_appName);
            if (!m_stream->Write(action)) {
                std::cout << "Write stream closed" << std::endl;
                MarkStopped(StopReason::ConnectionLost);
                break;
            }
        }
        m_stream->WritesDone();
    } catch (const std::exception& e) {
        std::cerr << "Exception in ActionsWriterThread: " << e.what() << std::endl;
    }
    MarkStopped(StopReason::ConnectionLost);
}

} // namespace App
