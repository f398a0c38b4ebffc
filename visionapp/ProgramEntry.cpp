#include "ProgramEntry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>

#include "AtomicFile.h"
#include "OcelixApp.h"
#include "StartupCheck.h"
#include "StartupSettings.h"

namespace {

const char* const kDefaultServerAddress = "127.0.0.1:5000";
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

// How often the stop's deadline looks for a stop request: a signal handler
// cannot wake a thread, so the request is looked at in slices.
constexpr auto kStopWatchSlice = std::chrono::milliseconds(20);

// Set by SIGINT or SIGTERM; the handler does nothing else, since little is
// safe inside a signal handler. The main loop looks at it once per pass, the
// stop's deadline from its own thread; a lock-free atomic is safe for both.
std::atomic<int> g_stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RequestStop(int) { g_stopRequested = 1; }

bool StopRequested() { return g_stopRequested != 0; }

bool ShouldEnd(const OcelixApp& app, const LoopControl& control) {
    return control.stopRequested() || !app.IsConnected();
}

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
void SleepUnlessEnding(const OcelixApp& app, const LoopControl& control, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!ShouldEnd(app, control)) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, control.times.passPause));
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

Ending WhyEnded(const OcelixApp& app, const LoopControl& control) {
    if (control.stopRequested()) {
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

// Bounds the stop from the moment it is asked for (a stop request, the end of
// the connection, or the end of the main loop, whichever comes first). The main
// thread may be held in a pass that hangs in the camera and never see the
// request, so a thread of its own watches for it: it ends the waits of calls
// for pictures at once and, should the program still run when the bound is
// over, ends it with the status the stop calls for.
class StopDeadline {
public:
    StopDeadline(OcelixApp& app, const LoopControl& control)
        : m_app(app), m_control(control), m_thread([this] { Watch(); }) {}
    ~StopDeadline() {
        {
            std::scoped_lock lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

    /// The main loop has ended (its line printed) with this status.
    void LoopEnded(int status) {
        {
            std::scoped_lock lock(m_mutex);
            m_loopStatus = status;
        }
        m_changed.notify_all();
    }

private:
    void Watch() {
        std::unique_lock lock(m_mutex);
        while (!m_finished && !m_loopStatus && !ShouldEnd(m_app, m_control)) {
            m_changed.wait_for(lock, kStopWatchSlice);
        }
        if (m_finished) {
            return;
        }
        const auto end = std::chrono::steady_clock::now() + m_control.times.stopBound;
        lock.unlock();
        // No further picture will be evaluated for them.
        m_app.m_task.Stop();
        lock.lock();
        if (m_changed.wait_until(lock, end, [this] { return m_finished; })) {
            return;
        }
        const std::optional<int> loopStatus = m_loopStatus;
        lock.unlock();
        const Ending ending = WhyEnded(m_app, m_control);
        if (!loopStatus) {
            // The loop never got to say why the program ends.
            (ending.isError ? std::cerr : std::cout) << (std::string(ending.line) + "\n") << std::flush;
        }
        std::cerr << "Ending: the stop did not finish in time, exiting" << std::endl;
        std::cout.flush();
        m_control.exitNow(loopStatus ? *loopStatus : ending.status);
    }

    OcelixApp& m_app;
    const LoopControl& m_control;
    // Guards m_finished and m_loopStatus between the main thread and the watch.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    std::optional<int> m_loopStatus;
    std::thread m_thread;
};

} // namespace

void ExitAtOnce(int status) { std::_Exit(status & 0xff); }

int RunConnected(OcelixApp& app, const LoopControl& control) {
    StopDeadline deadline(app, control);
    int status = kLoopFailed;
    try {
        app.Connect();
        SleepUnlessEnding(app, control, control.times.settle);
        while (!ShouldEnd(app, control)) {
            app.m_task.PauseBeforePass(control.times.passPause);
            RunPass(app);
        }
        const Ending ending = WhyEnded(app, control);
        // One write for the whole line: a call still being answered prints
        // from its own thread and must not land inside it.
        (ending.isError ? std::cerr : std::cout) << (std::string(ending.line) + "\n") << std::flush;
        status = ending.status;
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << std::endl;
    }
    deadline.LoopEnded(status);
    app.Disconnect();
    return status;
}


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
        const LoopControl control{StopRequested, {}, ExitAtOnce};
        return RunConnected(app, control);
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
