#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

/// Fits the camera's lens to chessboards seen by it, and tells how well a fit
/// predicts boards it has not seen: the measure by which the distortion
/// terms are chosen.
namespace LensFit {

/// The chessboards: each board's corners on the board (millimetres, z = 0)
/// and in the picture, in the same order.
struct Boards {
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> pictures;
    cv::Size pictureSize;
};

/// One set of distortion terms, as OpenCV's calibration flags.
struct Terms {
    const char* name;
    int flags;
};

struct Fit {
    cv::Matx33d matrix = cv::Matx33d::eye();
    std::vector<double> distortion;
    /// RMS reprojection error over all corners, pixels; NaN when the fit failed.
    double rms = 0.0;
    /// Each board's RMS reprojection error, pixels.
    std::vector<double> perBoard;
    /// The steepest board's tilt against the view, degrees.
    double largestTilt = 0.0;
};

/// Fits the camera to all boards, from `start`'s intrinsics where given
/// (else from OpenCV's own first guess). False when OpenCV gives no fit or
/// one whose RMS is not a finite number.
bool FitAll(const Boards& boards, const Terms& terms, Fit& fit, const Fit* start = nullptr);

/// The RMS reprojection error of boards left out of the fit: the boards are
/// dealt into `folds` groups; each group is left out in turn, the camera is
/// fitted to the others, each left-out board's pose is found with those
/// intrinsics (solvePnP), and its corners are projected back. Each fit starts
/// from `whole`, the fit to all boards with the same terms: it lies close to
/// each fold's own, which saves most of the iterations. Infinite when a fit
/// fails.
double HeldOutError(const Boards& boards, const Terms& terms, const Fit& whole, int folds);

} // namespace LensFit
