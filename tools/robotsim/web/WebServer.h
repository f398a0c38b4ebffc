#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "CallHistory.h"
#include "RecentLog.h"
#include "RobotControlSimulator.h"
#include "ScreenDescription.h"
#include "ScreenState.h"
#include "WebCalls.h"

namespace RobotSim::Web {

/// The screen description built into the program; throws std::runtime_error
/// when it is broken (a build fault).
const ScreenDescription& ShippedScreen();

/// The simulator's page over HTTP: the page's files, the state the app
/// published (GET /api/state, pushed as server-sent events on every change at
/// GET /api/events, the picture at GET /api/image), and the user's input: UI
/// updates (POST /api/ui), the tool pose GetTCP answers (POST /api/tcp),
/// "Object_detection" calls (POST /api/call) and a picture for the app's
/// simulation (POST /api/picture); the app's stored calibration (GET
/// /api/calibration) lets the page mark where a pose lies in the picture. The
/// app's record of calls is listed at GET /api/record, its files served at GET
/// /api/record/<entry><suffix> (?thumb=1: a small picture), and POST
/// /api/record/use {"entry"} makes an entry's picture the simulation picture.
/// Bodies are JSON of a bounded size, or the picture's bytes; refused requests
/// get a JSON {"error": reason}.
class WebServer {
public:
    struct Settings {
        WebCalls::Parameters callDefaults;
        std::array<double, 6> tcp{};
        /// The app's working folder, where a loaded picture goes.
        std::string appDir = ".";
        /// Takes a line for the simulator's log (tool poses set and pictures
        /// loaded on the page); may be empty.
        std::function<void(const std::string&)> note;
    };

    /// Serves nothing until Start.
    WebServer(RobotControlSimulator& simulator, const ScreenDescription& screen, ScreenState& state,
              const RecentLog& log, const Settings& settings);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    /// Binds host:port (port 0 lets the system choose) and serves on a thread
    /// of its own; returns the address bound. Throws std::runtime_error when
    /// the address cannot be used.
    std::string Start(const std::string& address);
    void Stop();

    /// Every "Object_detection" call the page shows, also those made elsewhere.
    CallHistory& History() { return m_history; }

    /// Larger request bodies are refused with 413.
    static constexpr size_t kMaxBodyBytes = 16 * 1024;
    /// A picture for the simulation may be this large.
    static constexpr size_t kMaxPictureBytes = 8 * 1024 * 1024;
    /// Pages that may follow the events at once; each holds one of the server's threads.
    static constexpr int kMaxEventStreams = 8;
    /// Tool coordinates beyond this (mm or degrees) are refused.
    static constexpr double kMaxTcpValue = 1e6;

private:
    void Routes();
    bool HostAllowed(const std::string& hostHeader) const;
    nlohmann::json StateJson(uint64_t logAfter);
    void GetState(const httplib::Request& request, httplib::Response& response);
    void GetEvents(const httplib::Request& request, httplib::Response& response);
    void PostPicture(const httplib::Request& request, httplib::Response& response);
    void GetImage(const httplib::Request& request, httplib::Response& response);
    void PostUi(const httplib::Request& request, httplib::Response& response);
    void PostTcp(const httplib::Request& request, httplib::Response& response);
    void PostCall(const httplib::Request& request, httplib::Response& response);
    void GetRecordFile(const httplib::Request& request, httplib::Response& response);
    void PostRecordUse(const httplib::Request& request, httplib::Response& response);
    void Note(const std::string& line) const;

    RobotControlSimulator& m_simulator;
    const ScreenDescription& m_screen;
    ScreenState& m_state;
    const RecentLog& m_log;
    const WebCalls::Parameters m_callDefaults;
    const std::string m_appDir;
    const std::function<void(const std::string&)> m_note;
    CallHistory m_history;
    WebCalls m_calls;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_eventStreams{0};

    // Guards m_tcp, the pose GetTCP answers, kept here since the simulator only takes it.
    std::mutex m_tcpMutex;
    std::array<double, 6> m_tcp{};

    // Host names a page served on loopback answers to; empty when the user chose
    // another address. Set in Start before the server's threads exist.
    std::set<std::string> m_loopbackHosts;

    httplib::Server m_server;
    std::thread m_thread;
};

} // namespace RobotSim::Web
