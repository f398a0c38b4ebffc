// ocelix-camera-model: makes ./Data/CameraModel.yml from a folder of
// chessboard pictures taken with the camera the app uses.
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "CameraModel.h"
#include "ChessboardCalibration.h"

namespace {

// Exit status when Parse turns the command line down.
constexpr int kUsage = 2;
// Exit status when the arguments were fine but no model came out: either Calibrate refused the
// pictures or Save failed.
constexpr int kRefused = 1;

// The defaults named here are plain text. The values really used come from Options and the Board
// it holds, so a change there has to be repeated here.
const char* const kUsageText =
    "usage: ocelix-camera-model [--board COLSxROWS] [--square MM] [--out FILE] FOLDER\n"
    "  --board   inner corners of the chessboard per row and column (default 9x6)\n"
    "  --square  side of one square in millimetres (default 20)\n"
    "  --out     the model file to write (default ./Data/CameraModel.yml)\n";

struct Options {
    ChessboardCalibration::Board board;
    std::string out = CameraModel::kFileName;
    std::string folder;
};

// Takes the text apart at its first 'x' and wants a whole number on both sides, each from 2 to
// 100. `size` is set only on success, so a refused text leaves the earlier board in place.
bool ParseBoard(const std::string& text, cv::Size& size) {
    const auto x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    try {
        size_t used = 0;
        const int cols = std::stoi(text.substr(0, x), &used);
        // stoi stops quietly at the first character it cannot use, so the count of characters read
        // has to reach the 'x'. For "9 x6" it reads 1 character while the 'x' is at 2, and the
        // text is refused.
        if (used != x) {
            return false;
        }
        const std::string rest = text.substr(x + 1);
        const int rows = std::stoi(rest, &used);
        if (used != rest.size() || cols < 2 || rows < 2 || cols > 100 || rows > 100) {
            return false;
        }
        size = cv::Size(cols, rows);
        return true;
    } catch (const std::exception&) {
        // stoi throws when there is no number, as in "x6", and when the number does not fit an
        // int. Both mean a bad argument here.
        return false;
    }
}

bool ParseSquare(const std::string& text, double& square) {
    try {
        size_t used = 0;
        square = std::stod(text, &used);
        // The length check refuses "20mm", where stod reads 2 of 4 characters. stod also accepts
        // "inf" and "nan", hence the finite check. `square` is already overwritten when this
        // returns false, so the caller must give up then, as Parse does.
        return used == text.size() && std::isfinite(square) && square > 0.0 && square <= 1000.0;
    } catch (const std::exception&) {
        return false;
    }
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that comes last has no value. It then matches none of the option branches, and
        // its leading dash keeps it from being taken as the folder, so it ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--board" && hasValue) {
            if (!ParseBoard(argv[++i], options.board.innerCorners)) {
                std::cerr << "--board wants COLSxROWS inner corners, 2 to 100 each, e.g. 9x6" << std::endl;
                return false;
            }
        } else if (arg == "--square" && hasValue) {
            if (!ParseSquare(argv[++i], options.board.squareSize)) {
                std::cerr << "--square wants a side in millimetres above 0 and up to 1000" << std::endl;
                return false;
            }
        } else if (arg == "--out" && hasValue) {
            // The next argument is taken as it stands, even when it starts with a dash.
            options.out = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.folder.empty()) {
            options.folder = arg;
        } else {
            // Reached by unknown options, an empty argument and a second folder.
            return false;
        }
    }
    return !options.folder.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::cerr << kUsageText;
        return kUsage;
    }
    const std::vector<std::string> files = ChessboardCalibration::PicturesIn(options.folder);
    ChessboardCalibration::Result result;
    std::string error;
    if (!ChessboardCalibration::Calibrate(files, options.board, std::cout, result, error)) {
        std::cerr << "No camera model written: " << error << std::endl;
        return kRefused;
    }
    std::cout << std::fixed << std::setprecision(3);
    std::cout << "Pictures with the board: " << result.used << " of " << result.pictures << std::endl;
    std::cout << "Distortion terms: " << result.terms << " (error on boards left out of the fit:";
    for (const ChessboardCalibration::TermsTried& tried : result.tried) {
        // Comparing addresses finds the first entry, which gets a space instead of a comma. This
        // works only while the loop variable is a reference into result.tried.
        std::cout << (&tried == &result.tried.front() ? " " : ", ") << tried.terms << " " << tried.heldOutError
                  << " px";
    }
    std::cout << ")" << std::endl;
    std::cout << "RMS reprojection error: " << result.model.rms << " px" << std::endl;
    // Coverage is a fraction, shown as a rounded percentage: 0.756 prints as 76.
    std::cout << "Coverage: " << std::lround(result.coverage * 100) << " % of the picture" << std::endl;
    std::cout << "Worst picture: " << result.worstPicture << " (" << result.worstError << " px)" << std::endl;
    for (const std::string& warning : result.warnings) {
        std::cout << "Warning: " << warning << std::endl;
    }
    // Saving comes after the report, so the figures and warnings are on screen even when the file
    // cannot be written.
    if (!result.model.Save(options.out, error)) {
        std::cerr << "No camera model written: " << options.out << ": " << error << std::endl;
        return kRefused;
    }
    std::cout << "Camera model written to " << options.out << std::endl;
    return EXIT_SUCCESS;
}
