// ocelix-camera-model as an operator runs it: bad options and a set it must
// refuse. (The fitting itself is tested on the library beneath it.)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TempWorkDir.h"

namespace {

// A status of -1 means that the pipe could not be opened or the command did not exit normally; no
// case below expects it.
struct ToolRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// popen passes the command to a shell, which splits the arguments at blanks and joins standard
// error to the pipe through 2>&1.
ToolRun RunTool(const std::string& arguments) {
    ToolRun run;
    const std::string command = std::string(OCELIX_CAMERA_MODEL_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t read = 0;
    // Reading to the end before pclose keeps the tool from blocking on a full pipe. The length is
    // passed because buffer has no terminating zero.
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, read);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string kUsage =
    "usage: ocelix-camera-model [--board COLSxROWS] [--square MM] [--out FILE] FOLDER\n"
    "  --board   inner corners of the chessboard per row and column (default 9x6)\n"
    "  --square  side of one square in millimetres (default 20)\n"
    "  --out     the model file to write (default ./Data/CameraModel.yml)\n";

} // namespace

TEST(CameraModelProgramTest, BadOptionsAndRefusedSetsWriteNothing) {
    TestSupport::TempWorkDir dir;
    // Relative paths work here because dir has changed the working directory, which the tool
    // inherits.
    std::filesystem::create_directories("Data/Pictures");
    dir.WriteFile("Data/Pictures/notes.txt", "not a picture");
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    // Wrong options end with 2 and the usage text, a set that is too small with 1 and no usage.
    // The text file does not count as a picture, hence "0 of 0".
    const std::vector<Case> cases = {
        {"", 2, kUsage},
        {"--board 1x6 Data/Pictures", 2, "--board wants COLSxROWS inner corners, 2 to 100 each, e.g. 9x6\n" + kUsage},
        {"--square -3 Data/Pictures", 2, "--square wants a side in millimetres above 0 and up to 1000\n" + kUsage},
        {"Data/Pictures", 1,
         "No camera model written: only 0 of 0 pictures show the board; at least 6 are needed\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output, c.output) << c.arguments;
    }
    // Checked once after all runs, so a default model file left by any of them would show.
    EXPECT_FALSE(std::filesystem::exists("Data/CameraModel.yml"));
}
