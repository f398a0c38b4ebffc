#include "ProgramEntry.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include <signal.h>

#include "OcelixApp.h"
#include "StartupSettings.h"

namespace {

const char* const kDefaultServerAddress = "127.0.0.1:5000";
constexpr auto kConnectSettleTime = std::chrono::milliseconds(1000);
constexpr auto kPassPause = std::chrono::milliseconds(50);
// Exit status when the main loop ended by an exception (-1 as the shell sees it).
constexpr int kLoopFailed = -1;
// Exit status when the program could not start.
constexpr int kStartFailed = 1;

// Set by SIGINT or SIGTERM; the handler does nothing else, since little is
// safe inside a signal handler. The main loop looks at it once per pass.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int) { g_stopRequested = 1; }

bool StopRequested() { return g_stopRequested != 0; }

/// Turns Ctrl-C and SIGTERM into a stop request for the lifetime of the
/// object, and puts the previous handlers back afterwards.
class StopSignals {
public:
    StopSignals() {
        g_stopRequested = 0;
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~StopSignals() {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

// Sleeps in short slices so a stop request is not held up by a long wait.
void SleepUnlessStopped(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!StopRequested()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPassPause));
    }
}

// One pass: calibration search while calibrating, one picture, its publication.
void RunPass(OcelixApp& app) {
    if (!app.m_task.IsCalibrated()) {
        app.m_task.determineCamCalibPoints();
    }
    app.m_task.EvaluatePicture();
    app.TakeImages();
    app.UpdateUI();
}

// Connects and runs the main loop until a stop request or an exception.
int RunConnected(OcelixApp& app) {
    try {
        app.Connect();
        SleepUnlessStopped(kConnectSettleTime);
        while (!StopRequested()) {
            std::this_thread::sleep_for(kPassPause);
            RunPass(app);
        }
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << std::endl;
        return kLoopFailed;
    }
    app.Disconnect();
    return 0;
}

} // namespace

int RunOcelix(int argc, char** argv) {
    std::cout << "Starting Ocelix app - Version 1.007" << std::endl;
    const StopSignals stopSignals;
    try {
        readXML(xmlFileName);
        const std::string serverAddress = argc > 1 ? argv[1] : kDefaultServerAddress;
        OcelixApp app(serverAddress);
        app.m_task.Init(typeOfDetector, name, camID, camPort, simulation, simulationImageFile, xmlFileName);
        return RunConnected(app);
    } catch (const std::exception& e) {
        // Start-up failed (settings, camera or simulation picture): end with
        // the reason instead of an abort.
        std::cerr << "Exception: " << e.what() << std::endl;
        return kStartFailed;
    } catch (...) {
        std::cerr << "Exception: unknown error" << std::endl;
        return kStartFailed;
    }
}
