/*
 * Reads the command line of the replay into a ReplayOptions. Options with a value go through a
 * table that maps each name to a small setter, which stores the value and says whether it was
 * acceptable. Parse stops at the first argument it cannot use, and returns nullopt with the reason
 * in `error`.
 */
#include "ReplayOptions.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

bool ParseTolerance(const std::string& text, double& target) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod leaves `end` at the first unread character, so "0.5mm" is refused at the 'm'. An
    // empty text needs its own test, because there `end` already points at the closing zero.
    // `target` is written only after all checks, which keeps the default otherwise.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < 0.0) {
        return false;
    }
    target = value;
    return true;
}

} // namespace

const char* ReplayOptions::Usage() {
    return "usage: ocelix-replay [--config rcapp.xml] [--csv FILE] [--expect-same] [--tolerance MM]\n"
           "                     [--angle-tolerance DEGREES] FOLDER\n"
           "Runs the detector and calibration of the configuration (and the Data/ beside it) over the\n"
           "pictures of FOLDER, in name order, and prints what each call would have answered. With a\n"
           "record folder, each call chooses its part by its recorded Index, Order and SamePicture,\n"
           "and each result is compared with the recorded one. Exit status 1 with\n"
           "--expect-same when a result changed, 2 on a usage or start-up error.\n";
}

std::optional<ReplayOptions> ReplayOptions::Parse(int argc, char** argv, std::string& error) {
    ReplayOptions options;
    using Setter = bool (*)(ReplayOptions&, const std::string&);
    // The lambdas capture nothing, so they convert to plain function pointers. A new option with a
    // value needs just an entry here and a mention in Usage.
    static const std::map<std::string, Setter> kValued = {
        {"--config", [](ReplayOptions& o, const std::string& v) { o.config = v; return !v.empty(); }},
        {"--csv", [](ReplayOptions& o, const std::string& v) { o.csv = v; return !v.empty(); }},
        {"--tolerance", [](ReplayOptions& o, const std::string& v) { return ParseTolerance(v, o.tolerance); }},
        {"--angle-tolerance",
         [](ReplayOptions& o, const std::string& v) { return ParseTolerance(v, o.angleTolerance); }},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Handled ahead of the table because it takes no value.
        if (argument == "--expect-same") {
            options.expectSame = true;
            continue;
        }
        const auto valued = kValued.find(argument);
        if (valued != kValued.end()) {
            // The order matters: the index moves on only once a next argument is known to exist.
            // That argument is taken as the value even when it looks like an option.
            if (i + 1 >= argc || !valued->second(options, argv[++i])) {
                // One message serves a missing and a refused value. The name decides the ending,
                // as in "--tolerance needs a value of 0 or more".
                error = argument + " needs a value" + (argument.find("tolerance") != std::string::npos
                                                          ? " of 0 or more"
                                                          : "");
                return std::nullopt;
            }
            continue;
        }
        // Just one folder is allowed. A name with a single leading dash still passes as a folder.
        if (argument.rfind("--", 0) == 0 || !options.folder.empty()) {
            error = "unexpected argument '" + argument + "'";
            return std::nullopt;
        }
        options.folder = argument;
    }
    if (options.folder.empty()) {
        error = "no folder of pictures given";
        return std::nullopt;
    }
    return options;
}
