/*
 * Parses the command line and runs the replay, returning 2 with the usage text when parsing fails.
 */
#include <iostream>

#include "Replay.h"
#include "ReplayOptions.h"

int main(int argc, char** argv) {
    std::string error;
    const auto options = ReplayOptions::Parse(argc, argv, error);
    if (!options) {
        std::cerr << "ocelix-replay: " << error << "\n" << ReplayOptions::Usage();
        return 2;
    }
    return RunReplay(*options, std::cout, std::cerr);
}
