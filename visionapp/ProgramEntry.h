#pragma once

#include <chrono>
#include <functional>

class OcelixApp;

/// The program: reads the start-up settings, builds the app, initialises its
/// vision task, connects and runs the main loop. Returns the exit status.
int RunOcelix(int argc, char** argv);

/// The main loop's times.
struct LoopTimes {
    /// From connecting to the first pass.
    std::chrono::milliseconds settle{1000};
    /// Before each pass (a call waiting for a picture ends it early).
    std::chrono::milliseconds passPause{50};
    /// From the stop request (or the end of the connection or of the loop) to
    /// the exit, whatever the program is waiting for then, a pass hanging in
    /// the camera included.
    std::chrono::milliseconds stopBound{2500};
};

/// What ends the main loop and the program.
struct LoopControl {
    std::function<bool()> stopRequested;
    LoopTimes times;
    /// Ends the process with the status; called from the stop's deadline
    /// thread when the stop did not finish within the bound.
    std::function<void(int)> exitNow;
};

/// Ends the process at once with the status, running no destructors.
void ExitAtOnce(int status);

/// Connects the app (its task initialised) and runs the main loop until a
/// stop is requested, the connection ends or an exception ends it; then
/// disconnects. Returns the exit status.
int RunConnected(OcelixApp& app, const LoopControl& control);
