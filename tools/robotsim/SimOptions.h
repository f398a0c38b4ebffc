#pragma once

#include <array>
#include <string>
#include <vector>

namespace RobotSim {

/// What the simulator program is told on its command line.
struct SimOptions {
    /// Loopback unless the user names another address.
    std::string listen = "127.0.0.1:5000";
    /// The tool pose GetTCP answers: X, Y, Z in millimetres, A, B, C in
    /// degrees; by default above the table with the tool pointing down.
    std::array<double, 6> tcp = {300.0, 0.0, 400.0, 0.0, 180.0, 0.0};
    /// Seconds between two "Object_detection" calls; 0 makes no calls.
    double callEverySeconds = 0.0;
    std::string camName = "Dosen Erkennung";
    std::string target = "P1";
    std::string model = "Found";
    /// Where the screen's web page is served; empty for no page.
    std::string web;
    /// The app's working folder, where a picture loaded on the page goes.
    std::string appDir = ".";
};

struct ParsedArguments {
    SimOptions options;
    bool showHelp = false;
    /// Empty when the arguments are usable.
    std::string error;
};

/// Reads the arguments that follow the program name.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

std::string UsageLine();
/// The usage line followed by one line per option.
std::string HelpText();

/// Whether a host:port address only accepts connections from this machine.
bool IsLoopbackAddress(const std::string& address);

} // namespace RobotSim
