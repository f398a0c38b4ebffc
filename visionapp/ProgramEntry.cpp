#include "ProgramEntry.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include <signal.h>

#include "AtomicFile.h"
#include "OcelixApp.h"
#include "StopWatchdog.h"
#include "StartupCheck.h"
#include "StartupSettings.h"

namespace {

const char* const kDefaultServerAddress = "127.0.0.1:5000";
constexpr auto kConnectSettleTime = std::chrono::milliseconds(1000);
constexpr auto kPassPause = std::chrono::milliseconds(50);
// Exit statuses, for the service manager that runs the app (see the README).
// Stopped on purpose: by SIGINT/SIGTERM, or the robot control asked to disconnect.
constexpr int kStopped = 0;
// The program could not start.
constexpr int kStartFailed = 1;
// Where the program keeps its pictures, all of them stored as BMP files.
const char* const kPictureFolder = "./Data";
const char* const kPictureExtension = ".bmp";
// The connection to the robot control was lost or refused: starting again connects again.
constexpr int kConnectionLost = 3;
// An exception ended the main loop (-1, 255 as the shell sees it).
constexpr int kLoopFailed = -1;

// The stop, from the end of the main loop to the exit, takes no longer than
// this: a wait that ignores the stop must not keep the process alive.
constexpr auto kStopBound = std::chrono::milliseconds(2500);

// Set by SIGINT or SIGTERM; the handler does nothing else, since little is
// safe inside a signal handler. The main loop looks at it once per pass.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int) { g_stopRequested = 1; }

bool StopRequested() { return g_stopRequested != 0; }

bool ShouldEnd(const OcelixApp& app) { return StopRequested() || !app.IsConnected(); }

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

// Sleeps in short slices so a stop request or a lost connection is not held
// up by a long wait.
void SleepUnlessEnding(const OcelixApp& app, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!ShouldEnd(app)) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPassPause));
    }
}

// A crash or power cut in the middle of a save leaves its temporary file
// behind (the saved file itself is whole); nothing else would ever remove it.
void RemoveLeftoversOfInterruptedSaves() {
    AtomicFile::RemoveLeftovers(xmlFileName);
    AtomicFile::RemoveLeftoversIn(kPictureFolder, kPictureExtension);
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

/// Why the main loop ended: the one line that says so and the exit status.
struct Ending {
    const char* line;
    bool isError;
    int status;
};

Ending WhyEnded(const OcelixApp& app) {
    if (StopRequested()) {
        return {"Ending: stop requested (SIGINT or SIGTERM)", false, kStopped};
    }
    using Reason = App::AppClient::StopReason;
    static const std::map<Reason, Ending> kEndings = {
        {Reason::DisconnectRequested, {"Ending: the robot control asked the app to disconnect", false, kStopped}},
        {Reason::ConnectionLost,
         {"Ending: the connection to the robot control was lost or refused", true, kConnectionLost}},
    };
    const auto ending = kEndings.find(app.GetStopReason());
    return ending != kEndings.end() ? ending->second : kEndings.at(Reason::ConnectionLost);
}

// Connects and runs the main loop until a stop request, the end of the
// connection or an exception; then disconnects within a bounded time.
int RunConnected(OcelixApp& app) {
    int status = kLoopFailed;
    try {
        app.Connect();
        SleepUnlessEnding(app, kConnectSettleTime);
        while (!ShouldEnd(app)) {
            app.m_task.PauseBeforePass(kPassPause);
            RunPass(app);
        }
        const Ending ending = WhyEnded(app);
        // One write for the whole line: a call still being answered prints
        // from its own thread and must not land inside it.
        (ending.isError ? std::cerr : std::cout) << (std::string(ending.line) + "\n") << std::flush;
        status = ending.status;
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << std::endl;
    }
    // A wait that ignores the stop must not keep the process alive.
    const App::StopWatchdog deadline(kStopBound, [status] {
        std::cerr << "Ending: the stop did not finish in time, exiting" << std::endl;
        std::cout.flush();
        std::_Exit(status & 0xff);
    });
    app.Disconnect();
    return status;
}

} // namespace

int RunOcelix(int argc, char** argv) {
    std::cout << "Starting Ocelix app - Version 1.007" << std::endl;
    const StopSignals stopSignals;
    try {
        RemoveLeftoversOfInterruptedSaves();
        if (CheckConfiguration(xmlFileName) == CalibrationState::NotYet) {
            // A new installation starts here: say once what it waits for.
            std::cerr << "Not calibrated yet: " << xmlFileName
                      << " lacks the camera or the robot calibration points; calls are answered failed \"not "
                         "calibrated\" until the calibration wizard has stored both"
                      << std::endl;
        }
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
