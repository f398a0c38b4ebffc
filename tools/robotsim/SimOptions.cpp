/*
 * Turns command-line arguments into SimOptions and prints the matching help, both driven by one
 * table of flags, so an option's parsing and its help text stay together. ParseArguments looks
 * each argument up in the table and hands its value to the entry's apply function, which checks
 * the value, stores it and returns an error text that is empty on success. Parsing stops at the
 * first error, and options stored before it remain in the result, so a caller has to look at the
 * error before using them. The loopback check stands apart and judges an address by its text
 * alone, without resolving names.
 */
#include "SimOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace RobotSim {

namespace {

// A robot program that polls faster than this would only queue calls the app
// answers one at a time anyway; a day is the longest pause worth a timer.
constexpr double kMinCallEverySeconds = 0.1;
constexpr double kMaxCallEverySeconds = 86400.0;
constexpr int kMaxPort = 65535;

// Accepts a text only if strtod consumes all of it, so "12mm" and "1,5" give nullopt. The test of
// the first character is needed because strtod skips leading whitespace; the final one turns away
// "inf" and "nan", which strtod can read.
std::optional<double> ParseNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // strtod sets errno on a range error but does not clear it on success, so a leftover ERANGE
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Checks a HOST:PORT for `flag` and stores it in `target`.
std::string ApplyAddress(const std::string& flag, const std::string& value, std::string& target) {
    // Splitting at the last colon keeps a bracketed IPv6 host whole: "[::1]:5000" gives host
    // "[::1]" and port "5000".
    const auto colon = value.rfind(':');
    const std::string bad = flag + " needs HOST:PORT with a port from 0 to 65535, got '" + value + "'";
    if (colon == std::string::npos || colon == 0) {
        return bad;
    }
    const std::string host = value.substr(0, colon);
    const std::string port = value.substr(colon + 1);
    // Five digits are enough for 65535. Together with the digit check below, this keeps std::stoi
    // from throwing: it sees at most 99999.
    if (port.empty() || port.size() > 5) {
        return bad;
    }
    for (const char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return bad;
        }
    }
    for (const char c : host) {
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) {
            return bad;
        }
    }
    if (std::stoi(port) > kMaxPort) {
        return bad;
    }
    target = value;
    return "";
}

std::string ApplyListen(const std::string& value, SimOptions& options) {
    return ApplyAddress("--listen", value, options.listen);
}

std::string ApplyWeb(const std::string& value, SimOptions& options) { return ApplyAddress("--web", value, options.web); }

std::string ApplyTcp(const std::string& value, SimOptions& options) {
    const std::string bad = "--tcp needs six numbers X,Y,Z,A,B,C, got '" + value + "'";
    std::array<double, 6> pose{};
    size_t start = 0;
    for (size_t i = 0; i < pose.size(); ++i) {
        const bool last = i + 1 == pose.size();
        const auto comma = value.find(',', start);
        // Every number but the last must be followed by a comma, and the last must not be.
        // "1,2,3,4,5" fails at i = 4, where a comma is missing; a seventh number fails at i = 5,
        // where one is left over.
        if (last != (comma == std::string::npos)) {
            return bad;
        }
        const auto number = ParseNumber(value.substr(start, last ? std::string::npos : comma - start));
        if (!number) {
            return bad;
        }
        pose[i] = *number;
        // After the last number comma is npos and this wraps to 0, which is harmless because the
        // loop ends there.
        start = comma + 1;
    }
    // Stored only once all six numbers are good, so a bad value leaves the earlier pose untouched.
    options.tcp = pose;
    return "";
}

std::string ApplyCallEvery(const std::string& value, SimOptions& options) {
    const auto seconds = ParseNumber(value);
    // Zero is refused too, although it is the default that means no calls: leaving the flag out is
    // how to get that.
    if (!seconds || *seconds < kMinCallEverySeconds || *seconds > kMaxCallEverySeconds) {
        return "--call-every needs a number of seconds from 0.1 to 86400, got '" + value + "'";
    }
    options.callEverySeconds = *seconds;
    return "";
}

std::string ApplyCamName(const std::string& value, SimOptions& options) {
    options.camName = value;
    return "";
}

std::string ApplyTarget(const std::string& value, SimOptions& options) {
    options.target = value;
    return "";
}

std::string ApplyModel(const std::string& value, SimOptions& options) {
    options.model = value;
    return "";
}

std::string ApplyAppDir(const std::string& value, SimOptions& options) {
    if (value.empty()) {
        return "--app-dir needs a folder";
    }
    options.appDir = value;
    return "";
}

struct Flag {
    const char* name;
    /// Shown in the usage; nullptr for a flag without a value.
    const char* valueName;
    const char* help;
    /// Stores the value; returns the error text, empty when the value is good.
    std::string (*apply)(const std::string& value, SimOptions& options);
};

// The order here is the order in the usage line and the help. An entry without a valueName needs
// no apply function, since ParseArguments does not call it; an entry with one must have it.
const Flag kFlags[] = {
    {"--listen", "HOST:PORT", "address to serve the app protocol on (default 127.0.0.1:5000)", ApplyListen},
    {"--tcp", "X,Y,Z,A,B,C", "tool pose GetTCP answers, mm and degrees (default 300,0,400,0,180,0)", ApplyTcp},
    {"--call-every", "SECONDS", "call \"Object_detection\" this often while an app is connected (default: never)",
     ApplyCallEvery},
    {"--cam-name", "NAME", "\"cam_name\" of the calls (default \"Dosen Erkennung\")", ApplyCamName},
    {"--target", "NAME", "\"TargetPosition\" of the calls: the position variable (default \"P1\")", ApplyTarget},
    {"--model", "NAME", "\"ModelClass\" of the calls: the number variable (default \"Found\")", ApplyModel},
    {"--web", "HOST:PORT", "serve the app's screen as a web page there, e.g. 127.0.0.1:8080 (default: no page)",
     ApplyWeb},
    {"--app-dir", "DIR",
     "the app's working folder: a picture loaded on the page becomes its simulation image there (default: .)",
     ApplyAppDir},
    {"--help", nullptr, "print this help and exit", nullptr},
};

const Flag* FindFlag(const std::string& name) {
    for (const auto& flag : kFlags) {
        if (name == flag.name) {
            return &flag;
        }
    }
    return nullptr;
}

} // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    for (size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i) {
        const std::string& argument = arguments[i];
        // Both "--flag value" and "--flag=value" are accepted.
        const auto equals = argument.find('=');
        // Without '=' equals is npos and the name is the whole argument. Only the first '='
        // splits, so a value may contain more of them.
        const std::string name = argument.substr(0, equals);
        const Flag* flag = argument.rfind("--", 0) == 0 ? FindFlag(name) : nullptr;
        if (argument == "-h") {
            flag = FindFlag("--help");
        }
        if (!flag) {
            parsed.error = argument.rfind("-", 0) == 0 ? "unknown option '" + name + "'"
                                                       : "unexpected argument '" + argument + "'";
        } else if (!flag->valueName) {
            if (equals != std::string::npos) {
                parsed.error = std::string("option ") + flag->name + " takes no value";
            }
            // The loop goes on after a help request, so a bad argument later on is still reported.
            parsed.showHelp = true;
        } else if (equals != std::string::npos) {
            parsed.error = flag->apply(argument.substr(equals + 1), parsed.options);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as the value whatever it looks like, which lets a pose
            // start with a minus sign; "--cam-name --help" likewise stores "--help" as the name.
            parsed.error = flag->apply(arguments[++i], parsed.options);
        } else {
            parsed.error = std::string("option ") + flag->name + " needs a value " + flag->valueName;
        }
    }
    if (!parsed.error.empty()) {
        parsed.showHelp = false;
    }
    return parsed;
}

std::string UsageLine() {
    std::string line = "usage: ocelix-robot-sim";
    for (const auto& flag : kFlags) {
        line += std::string(" [") + flag.name + (flag.valueName ? std::string(" ") + flag.valueName : "") + "]";
    }
    return line;
}

std::string HelpText() {
    std::ostringstream text;
    text << UsageLine() << "\n"
         << "A robot control for trying Ocelix without a robot: serves the app protocol,\n"
         << "logs what the app sends and answers its requests. Ctrl-C ends it.\n";
    for (const auto& flag : kFlags) {
        std::string left = std::string("  ") + flag.name + (flag.valueName ? std::string(" ") + flag.valueName : "");
        // Pads the left column to 28 characters so the help texts line up. A longer entry would be
        // cut off here, so widen the column when adding one.
        left.resize(28, ' ');
        text << left << flag.help << "\n";
    }
    return text.str();
}

bool IsLoopbackAddress(const std::string& address) {
    const std::string host = address.substr(0, address.rfind(':'));
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    // 127.0.0.0/8, written as a numeric address (not a name that starts so).
    if (host.rfind("127.", 0) != 0) {
        return false;
    }
    for (const char c : host) {
        if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace RobotSim
