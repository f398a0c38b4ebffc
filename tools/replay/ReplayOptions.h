#pragma once

#include <optional>
#include <string>

/// What ocelix-replay is asked to do.
struct ReplayOptions {
    /// The pictures, or a record folder.
    std::string folder;
    /// The configuration whose detector and calibration run; its Data/ lies beside it.
    std::string config = "rcapp.xml";
    /// Where the table goes as CSV, if anywhere.
    std::string csv;
    bool expectSame = false;
    /// A recorded pose that moved farther than this (mm) counts as changed.
    double tolerance = 0.1;
    /// A recorded angle that moved by more than this (degrees) counts as changed.
    double angleTolerance = 0.1;

    static const char* Usage();
    /// The options of the command line, or nullopt with the reason in `error`.
    static std::optional<ReplayOptions> Parse(int argc, char** argv, std::string& error);
};
