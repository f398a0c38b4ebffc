/*
 * Fits a lens model to a set of chessboard pictures. Calibrate has FindBoards collect the boards,
 * traces their outlines, lets ChooseTerms fit one set of distortion terms after another and
 * compare them on left-out boards, then fills in the model, the error of each used picture and the
 * warnings. Views links each found board to its picture, since skipped pictures have an entry in
 * the result but no board. The steps share one Result, cleared once the board's dimensions are
 * accepted, so after a later failure it can hold part of the data.
 */
#include "ChessboardCalibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "LensFit.h"
#include "PictureFile.h"

namespace ChessboardCalibration {

namespace {

// Lower case with the dot, as the extension looks after Lower: "A.JPG" is found as ".jpg".
const std::set<std::string> kPictureExtensions = {".bmp", ".png", ".jpg", ".jpeg", ".tif", ".tiff"};

std::string Lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream text;
    text << std::put_time(&local, "%Y-%m-%dT%H:%M:%S");
    return text.str();
}

// Row by row on the plane z = 0, in the unit of squareSize. With 9 x 6 inner corners and squares
// of 25, index 10 is row 1, column 1, at (25, 25, 0). The corners found in a picture have to come
// in this same order, as each is paired with the board corner of its index.
std::vector<cv::Point3f> BoardCorners(const Board& board) {
    std::vector<cv::Point3f> corners;
    for (int row = 0; row < board.innerCorners.height; ++row) {
        for (int col = 0; col < board.innerCorners.width; ++col) {
            corners.emplace_back(static_cast<float>(col * board.squareSize),
                                 static_cast<float>(row * board.squareSize), 0.0f);
        }
    }
    return corners;
}

// The distortion terms tried, the simplest first.
const LensFit::Terms kTerms[] = {
    {"k1", cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3 | cv::CALIB_ZERO_TANGENT_DIST},
    {"k1 k2", cv::CALIB_FIX_K3 | cv::CALIB_ZERO_TANGENT_DIST},
    {"k1 k2 k3", cv::CALIB_ZERO_TANGENT_DIST},
    {"k1 k2 p1 p2", cv::CALIB_FIX_K3},
    {"k1 k2 p1 p2 k3", 0},
    {"k1 k2 p1 p2 k3 k4 k5 k6", cv::CALIB_RATIONAL_MODEL},
};
// A richer set of terms is taken only when it predicts left-out boards
// clearly better than the simpler one in hand: by a tenth of its error and by
// a fiftieth of a pixel at least. Smaller gains are within what another set
// of pictures of the same lens would change, and every term more bends the
// model harder beyond the boards, where nothing held it.
constexpr double kClearlyBetterShare = 0.9;
constexpr double kClearlyBetterBy = 0.02;
// The boards are dealt into this many groups, each left out in turn: every
// fit still sees four fifths of the boards, and five fits per set of terms
// keep a large set quick.
constexpr int kFolds = 5;

// The board's border corners in order around it: where the model was measured.
std::vector<cv::Point2f> Outline(const std::vector<cv::Point2f>& corners, cv::Size inner) {
    const auto at = [&](int row, int col) { return corners[static_cast<size_t>(row * inner.width + col)]; };
    std::vector<cv::Point2f> outline;
    // Four runs that share no corner: the top row whole, then the right column, the bottom row
    // backwards and the left column upwards, each without corners already taken. For 9 x 6 that is
    // 9 + 5 + 8 + 4 = 26 corners.
    for (int col = 0; col < inner.width; ++col) {
        outline.push_back(at(0, col));
    }
    for (int row = 1; row < inner.height; ++row) {
        outline.push_back(at(row, inner.width - 1));
    }
    for (int col = inner.width - 2; col >= 0; --col) {
        outline.push_back(at(inner.height - 1, col));
    }
    for (int row = inner.height - 2; row > 0; --row) {
        outline.push_back(at(row, 0));
    }
    return outline;
}

// Paints the outlines into a mask of the picture's size and takes the share of painted pixels, so
// a pixel under several boards counts once. The size must not be empty; Calibrate calls this only
// after enough boards were found, which sets it.
double Coverage(const std::vector<std::vector<cv::Point2f>>& outlines, cv::Size size) {
    cv::Mat covered = cv::Mat::zeros(size, CV_8U);
    for (const std::vector<cv::Point2f>& outline : outlines) {
        std::vector<cv::Point> polygon;
        for (const cv::Point2f& p : outline) {
            polygon.emplace_back(cvRound(p.x), cvRound(p.y));
        }
        // One at a time: polygons filled together cancel where they overlap.
        cv::fillPoly(covered, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255));
    }
    return static_cast<double>(cv::countNonZero(covered)) / static_cast<double>(covered.total());
}

std::string Pixels(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value << " px";
    return text.str();
}

// The found boards of the set: their corners, each with its picture's index.
struct Views {
    LensFit::Boards boards;
    // Runs parallel to the boards' objects and pictures. If the second of four pictures is
    // skipped, this holds 0, 2, 3, and board 1 belongs to picture 2.
    std::vector<size_t> pictures;
};

// An unreadable picture or one without a board is logged and skipped; only a picture of another
// size ends the search with false.
bool FindBoards(const std::vector<std::string>& files, const Board& board, std::ostream& log, Views& views,
                Result& result, std::string& error) {
    const std::vector<cv::Point3f> object = BoardCorners(board);
    // A reference into the views: the first readable picture sets the size for the whole set, even
    // when no board is found in it.
    cv::Size& size = views.boards.pictureSize;
    for (const std::string& file : files) {
        Picture picture;
        picture.name = std::filesystem::path(file).filename().string();
        // Added before any skip, so the entries stay in step with the files and back() below is
        // this picture's entry.
        result.perPicture.push_back(picture);
        const cv::Mat grey = PictureFile::Read(file, cv::IMREAD_GRAYSCALE);
        if (grey.empty()) {
            log << picture.name << ": not a picture, skipped" << std::endl;
            continue;
        }
        if (size.empty()) {
            size = grey.size();
        } else if (grey.size() != size) {
            error = picture.name + " is " + std::to_string(grey.cols) + " x " + std::to_string(grey.rows) +
                    ", the pictures before it " + std::to_string(size.width) + " x " +
                    std::to_string(size.height) + ": all pictures must come from the same camera setting";
            return false;
        }
        const ChessboardSearch::Corners corners = ChessboardSearch::Find(grey, board.innerCorners);
        const ChessboardSearch::Found found = corners.FoundBy();
        if (found == ChessboardSearch::Found::None) {
            log << picture.name << ": no board of " << board.innerCorners.width << " x "
                << board.innerCorners.height << " inner corners found, skipped" << std::endl;
            continue;
        }
        log << picture.name << ": board found by " << ChessboardSearch::Describe(found) << std::endl;
        result.perPicture.back().foundBy = found;
        // These three grow together, keeping one index for the same board in each.
        views.boards.objects.push_back(object);
        views.boards.pictures.push_back(corners.Best());
        views.pictures.push_back(result.perPicture.size() - 1);
    }
    return true;
}

// Why a fit cannot be used; empty when it can.
std::string Unusable(const LensFit::Fit& fit, bool fitted, cv::Size size) {
    // A NaN error has to be caught here, since it would pass the `>` comparison with the limit
    // below.
    if (!fitted || !std::isfinite(fit.rms)) {
        return "the fit did not converge: its RMS reprojection error is not a number";
    }
    if (fit.rms > kLargestRms) {
        return "the fit did not converge: its RMS reprojection error is " + Pixels(fit.rms) + ", more than the " +
               Pixels(kLargestRms) + " a sound set stays under";
    }
    // A temporary model puts the fit through the same checks Load makes, so a model that could not
    // be loaded again is refused before it is chosen.
    CameraModel model;
    model.cameraMatrix = fit.matrix;
    model.distortion = fit.distortion;
    model.pictureSize = size;
    model.rms = fit.rms;
    const std::string problem = model.Problem();
    return problem.empty() ? problem : "the fitted model is not usable: " + problem;
}

// Fits every set of terms and keeps the simplest that no richer one clearly
// beats on boards left out of the fit. False with the simplest set's reason
// when none gives a usable model.
bool ChooseTerms(const LensFit::Boards& boards, Result& result, LensFit::Fit& chosen, std::string& error) {
    // No more groups than boards, so that no group is empty: three boards give three groups,
    // twenty give five.
    const int folds = std::min(static_cast<int>(boards.objects.size()), kFolds);
    double best = std::numeric_limits<double>::infinity();
    std::string simplestUnusable;
    for (const LensFit::Terms& terms : kTerms) {
        LensFit::Fit fit;
        const bool fitted = LensFit::FitAll(boards, terms, fit);
        const std::string unusable = Unusable(fit, fitted, boards.pictureSize);
        if (!unusable.empty()) {
            // Infinity marks terms that gave no usable model, so the list of tried terms still
            // names them.
            result.tried.push_back({terms.name, std::numeric_limits<double>::infinity()});
            if (simplestUnusable.empty()) {
                simplestUnusable = unusable;
            }
            continue;
        }
        const double heldOut = LensFit::HeldOutError(boards, terms, fit, folds);
        result.tried.push_back({terms.name, heldOut});
        // Empty terms mean nothing has been chosen yet, which relies on Calibrate having cleared
        // the result. The first usable set is taken whatever its error.
        const bool first = result.terms.empty();
        // The comparison is with the set in hand, not the one tried last. From 0.50 px, 0.46 is
        // refused and a following 0.44 is taken, being below 0.45. From 0.10 px, 0.085 is below
        // 0.09 but gains only 0.015, so it is refused.
        if (first || (heldOut < best * kClearlyBetterShare && best - heldOut >= kClearlyBetterBy)) {
            result.terms = terms.name;
            chosen = fit;
            best = heldOut;
        }
    }
    if (result.terms.empty()) {
        error = simplestUnusable;
        return false;
    }
    return true;
}

// Adds advice only and never fails the calibration. It reads the used count and the coverage, so
// both must be filled in before the call.
void Warn(const LensFit::Fit& fit, Result& result) {
    if (result.used < kAdvisedPictures) {
        result.warnings.push_back("only " + std::to_string(result.used) + " pictures show the board; " +
                                  std::to_string(kAdvisedPictures) + " or more give a steadier model");
    }
    if (result.coverage < kAdvisedCoverage) {
        std::ostringstream text;
        text << "the boards cover " << std::lround(result.coverage * 100)
             << " % of the picture; beyond them the lens is extrapolated and the pass names the parts found "
                "there: hold the board near the edges and corners as well";
        result.warnings.push_back(text.str());
    }
    if (fit.largestTilt < kAdvisedTilt) {
        std::ostringstream text;
        text << "no board is tilted by " << std::lround(kAdvisedTilt)
             << "° or more; the focal length is not pinned down: tilt the board by 20 to 45° toward and away from "
                "the camera";
        result.warnings.push_back(text.str());
    }
}

} // namespace

std::vector<std::string> PicturesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception. Subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && kPictureExtensions.count(Lower(entry.path().extension().string())) != 0) {
            files.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting makes runs repeatable, which matters because the
    // first readable picture sets the expected size. The order is by character, so "10.png" comes
    // before "2.png".
    std::sort(files.begin(), files.end());
    return files;
}

bool Calibrate(const std::vector<std::string>& files, const Board& board, std::ostream& log, Result& result,
               std::string& error) {
    // `!(squareSize > 0.0)` refuses NaN as well as zero and negative sizes; isfinite then refuses
    // infinity.
    if (board.innerCorners.width < 2 || board.innerCorners.height < 2 || !(board.squareSize > 0.0) ||
        !std::isfinite(board.squareSize)) {
        error = "the board needs at least 2 x 2 inner corners and a positive square size";
        return false;
    }
    // The lists below are appended to and ChooseTerms tests for empty terms, so a reused result
    // must start blank.
    result = Result();
    Views views;
    try {
        if (!FindBoards(files, board, log, views, result, error)) {
            return false;
        }
    } catch (const cv::Exception& e) {
        error = std::string("the board search failed: ") + e.err;
        return false;
    }
    result.pictures = static_cast<int>(files.size());
    result.used = static_cast<int>(views.pictures.size());
    // Counts pictures with a found board, not files, and stops before the outlines and the fit.
    if (result.used < kLeastPictures) {
        error = "only " + std::to_string(result.used) + " of " + std::to_string(files.size()) +
                " pictures show the board; at least " + std::to_string(kLeastPictures) + " are needed";
        return false;
    }
    for (const std::vector<cv::Point2f>& corners : views.boards.pictures) {
        result.model.boardOutlines.push_back(Outline(corners, board.innerCorners));
    }
    result.coverage = Coverage(result.model.boardOutlines, views.boards.pictureSize);
    LensFit::Fit fit;
    if (!ChooseTerms(views.boards, result, fit, error)) {
        return false;
    }
    // Set field by field because the model already holds the board outlines, which assigning a
    // whole new model would lose.
    result.model.cameraMatrix = fit.matrix;
    result.model.distortion = fit.distortion;
    result.model.rms = fit.rms;
    result.model.pictureSize = views.boards.pictureSize;
    result.model.date = Now();
    // The fit's errors are numbered by board, so they go through the views' indices to reach the
    // right picture. Skipped pictures keep their initial error.
    for (size_t i = 0; i < fit.perBoard.size(); ++i) {
        Picture& picture = result.perPicture[views.pictures[i]];
        picture.error = fit.perBoard[i];
        // The empty name lets the first board set the worst error whatever its value; on a tie the
        // earlier picture stays.
        if (result.worstPicture.empty() || picture.error > result.worstError) {
            result.worstError = picture.error;
            result.worstPicture = picture.name;
        }
    }
    Warn(fit, result);
    return true;
}

} // namespace ChessboardCalibration
