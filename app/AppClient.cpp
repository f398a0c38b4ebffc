#include "AppClient.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>

namespace App {

namespace {
// How long Disconnect waits for the robot control to end the stream after the
// half-close before it cancels the call itself.
constexpr auto kStreamEndTimeout = std::chrono::seconds(2);
constexpr auto kWriterPollInterval = std::chrono::milliseconds(5);

/// Cancels the call of `context` unless it is destroyed within `timeout`.
class StreamEndWatchdog {
public:
    StreamEndWatchdog(grpc::ClientContext& context, std::chrono::milliseconds timeout)
        : m_thread([this, &context, timeout] {
              std::unique_lock lock(m_mutex);
              if (!m_finished.wait_for(lock, timeout, [this] { return m_done; })) {
                  context.TryCancel();
              }
          }) {}
    ~StreamEndWatchdog() {
        {
            std::scoped_lock lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        m_thread.join();
    }
    StreamEndWatchdog(const StreamEndWatchdog&) = delete;
    StreamEndWatchdog& operator=(const StreamEndWatchdog&) = delete;

private:
    // Guards m_done between Disconnect and the watchdog thread.
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;
};
} // namespace

AppClient::AppClient(const std::string& appName, const std::string& serverAddress)
    : m_stub(robotcontrolapp::RobotControlApp::NewStub(
          grpc::CreateChannel(serverAddress, grpc::InsecureChannelCredentials()))),
      m_appName(appName) {}

AppClient::~AppClient() { Disconnect(); }

void AppClient::AppFunctionHandler(const robotcontrolapp::AppFunction&) {}

void AppClient::UiUpdateHandler(const UiElementMap&) {}

const std::string& AppClient::GetAppName() const { return m_appName; }

bool AppClient::IsConnected() const { return !m_stopped; }

void AppClient::SendAction(const robotcontrolapp::AppAction& action) {
    if (m_stopped) {
        return;
    }
    std::scoped_lock lock(m_actionQueueMutex);
    m_actionQueue.push(action);
}

void AppClient::Connect() {
    std::scoped_lock lock(m_connectMutex);
    // A client connects once: a stopped client is not brought back.
    if (m_stopped || m_stream) {
        std::cerr << "Connect requested for app '" << m_appName
                  << "' but it is still connected. Please call disconnect first!" << std::endl;
        return;
    }
    std::cout << "Connecting app '" << m_appName << "'" << std::endl;
    m_stopped = false;
    {
        std::scoped_lock queueLock(m_actionQueueMutex);
        m_actionQueue = {};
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
    m_stopped = true;
    grpc::Status status;
    {
        // The robot control ends the stream after our half-close; one that
        // never does must not hang us, so the call is cancelled after a while.
        StreamEndWatchdog watchdog(m_streamContext, kStreamEndTimeout);
        if (m_eventReaderThread.joinable()) {
            m_eventReaderThread.join();
        }
        if (m_actionsWriterThread.joinable()) {
            m_actionsWriterThread.join();
        }
        status = m_stream->Finish();
    }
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
        m_stopped = true;
    }
}

void AppClient::EventReaderThread() {
    try {
        robotcontrolapp::Event event;
        while (!m_stopped) {
            if (!m_stream->Read(&event)) {
                std::cout << "Read stream closed" << std::endl;
                m_stopped = true;
                break;
            }
            HandleEvent(event);
        }
    } catch (const std::exception& e) {
        std::cerr << "Exception in EventReaderThread: " << e.what() << std::endl;
    }
    m_stopped = true;
}

bool AppClient::PopAction(robotcontrolapp::AppAction& action) {
    std::scoped_lock lock(m_actionQueueMutex);
    if (m_actionQueue.empty()) {
        return false;
    }
    action = m_actionQueue.front();
    m_actionQueue.pop();
    return true;
}

void AppClient::ActionsWriterThread() {
    try {
        robotcontrolapp::AppAction action;
        while (!m_stopped) {
            if (!PopAction(action)) {
                std::this_thread::sleep_for(kWriterPollInterval);
                continue;
            }
            action.set_app_name(m_appName);
            if (!m_stream->Write(action)) {
                std::cout << "Write stream closed" << std::endl;
                m_stopped = true;
            }
        }
        m_stream->WritesDone();
    } catch (const std::exception& e) {
        std::cerr << "Exception in ActionsWriterThread: " << e.what() << std::endl;
    }
    m_stopped = true;
}

} // namespace App
