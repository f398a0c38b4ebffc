/*
 * Finds the board in single pictures, has ChessboardCalibration make a camera model from a list of
 * files, and puts the outcome into text. Make is the main path: Calibrate fills a result, an error
 * text and a log, from which Summary and Terms build the strings a person reads. Failures come
 * back as empty corners or as a reason in the summary, not as exceptions from the search or the
 * calibration.
 */
#include "ModelMaking.h"

#include <cmath>
#include <exception>
#include <iomanip>
#include <sstream>

#include <opencv2/calib3d.hpp>

namespace ModelMaking {

namespace {

// The distortion coefficients in OpenCV's order, for as many as a model has.
const char* const kCoefficientNames[] = {"k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6",
                                         "s1", "s2", "s3", "s4", "tx", "ty"};

std::string Summary(const ChessboardCalibration::Result& result) {
    std::ostringstream text;
    // The streamed counts are whole numbers, so fixed matters only from the RMS on; the precision
    // of 3 then also holds for the worst error. A coverage of 0.734 is shown as 73 %.
    text << std::fixed << "Model made from " << result.used << " of " << result.pictures
         << " pictures: RMS " << std::setprecision(3) << result.model.rms << " px, the boards cover "
         << std::lround(result.coverage * 100) << " % of the picture, worst picture " << result.worstPicture << " ("
         << result.worstError << " px); not in use yet";
    return text.str();
}

} // namespace

// The same search, with the same flags, as ChessboardCalibration::Calibrate
// runs on each picture, so a picture counted here as showing the board is one
// the making uses. When the making's search changes, this follows it.
std::vector<cv::Point2f> FindBoard(const cv::Mat& grey, const Board& board) {
    std::vector<cv::Point2f> corners;
    if (grey.empty()) {
        return corners;
    }
    try {
        if (!cv::findChessboardCornersSB(grey, board.innerCorners, corners,
                                         cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY)) {
            // Cleared on failure too, so a non-empty result means that the whole board was found.
            corners.clear();
        }
    } catch (const cv::Exception&) {
        corners.clear();
    }
    return corners;
}

Outcome Make(const std::vector<std::string>& files, const Board& board) {
    Outcome outcome;
    ChessboardCalibration::Result result;
    std::string error;
    std::ostringstream log;
    try {
        outcome.made = ChessboardCalibration::Calibrate(files, board, log, result, error);
    } catch (const std::exception& e) {
        outcome.made = false;
        error = e.what();
    }
    // Taken before the outcome is checked, so a failed making still shows the lines logged up to
    // its end.
    outcome.log = log.str();
    if (!outcome.made) {
        outcome.summary = "No model made: " + error;
        return outcome;
    }
    outcome.model = result.model;
    outcome.summary = Summary(result);
    outcome.terms = Terms(result.model);
    return outcome;
}

std::string Terms(const CameraModel& model) {
    std::ostringstream text;
    const cv::Matx33d& k = model.cameraMatrix;
    // Fixed with two decimals suits pixels; the coefficients then switch to four significant
    // digits, so -0.123456 reads -0.1235.
    text << std::fixed << std::setprecision(2) << "fx " << k(0, 0) << ", fy " << k(1, 1) << ", cx " << k(0, 2)
         << ", cy " << k(1, 2) << " px;" << std::defaultfloat << std::setprecision(4);
    const size_t named = sizeof kCoefficientNames / sizeof kCoefficientNames[0];
    // Bounded by both lists: a model with five coefficients ends at k3, and values beyond the last
    // name are left out.
    for (size_t i = 0; i < model.distortion.size() && i < named; ++i) {
        text << (i == 0 ? " " : ", ") << kCoefficientNames[i] << ' ' << model.distortion[i];
    }
    return text.str();
}

} // namespace ModelMaking
