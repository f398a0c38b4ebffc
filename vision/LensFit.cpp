/*
 * Fits a camera's matrix and lens distortion to views of boards, and measures how well such a fit
 * predicts boards it has not seen. FitAll does the calibration; HeldOutError repeats it with some
 * boards left out, starting from the fit over the whole set, and has BoardErrors score those
 * boards with the intrinsics held fixed. The pooled squares become one root mean square error in
 * pixels.
 */
#include "LensFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>

namespace LensFit {

namespace {

// The squared reprojection errors of one board seen with the fitted
// intrinsics, summed, and the number of its corners; false when no pose fits.
bool BoardErrors(const std::vector<cv::Point3f>& object, const std::vector<cv::Point2f>& picture, const Fit& fit,
                 double& squares) {
    cv::Vec3d rvec;
    cv::Vec3d tvec;
    // IPPE is OpenCV's pose for points on a plane; the LM step then takes the
    // lens into account in full.
    if (!cv::solvePnP(object, picture, fit.matrix, fit.distortion, rvec, tvec, false, cv::SOLVEPNP_IPPE)) {
        return false;
    }
    // Starts from the pose in rvec and tvec, so it has to follow the successful solve above.
    cv::solvePnPRefineLM(object, picture, fit.matrix, fit.distortion, rvec, tvec);
    std::vector<cv::Point2f> projected;
    cv::projectPoints(object, rvec, tvec, fit.matrix, fit.distortion, projected);
    squares = 0.0;
    for (size_t i = 0; i < picture.size(); ++i) {
        const cv::Point2f d = projected[i] - picture[i];
        // Squared distance in pixels: an offset of (3, 4) adds 25.
        squares += d.dot(d);
    }
    return std::isfinite(squares);
}

} // namespace

bool FitAll(const Boards& boards, const Terms& terms, Fit& fit, const Fit* start) {
    cv::Mat matrix;
    cv::Mat distortion;
    int flags = terms.flags;
    if (start != nullptr) {
        // `true` copies the data, so the calibration refines its own matrix and leaves `start`
        // unchanged.
        matrix = cv::Mat(start->matrix, true);
        distortion = cv::Mat(start->distortion, true);
        flags |= cv::CALIB_USE_INTRINSIC_GUESS;
    }
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::Mat intrinsicsDeviations;
    cv::Mat extrinsicsDeviations;
    cv::Mat perView;
    try {
        fit.rms = cv::calibrateCamera(boards.objects, boards.pictures, boards.pictureSize, matrix, distortion, rvecs,
                                      tvecs, intrinsicsDeviations, extrinsicsDeviations, perView, flags,
                                      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 1e-7));
    } catch (const cv::Exception&) {
        // Only rms is set on this path; the other fields of `fit` keep what they held before.
        fit.rms = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    // The reads below go through double pointers, so the element type has to be CV_64F first.
    matrix.convertTo(matrix, CV_64F);
    distortion.convertTo(distortion, CV_64F);
    perView.convertTo(perView, CV_64F);
    fit.matrix = cv::Matx33d(matrix.ptr<double>());
    fit.distortion.assign(distortion.ptr<double>(), distortion.ptr<double>() + distortion.total());
    fit.perBoard.assign(perView.ptr<double>(), perView.ptr<double>() + perView.total());
    fit.largestTilt = 0.0;
    for (const cv::Mat& rvec : rvecs) {
        cv::Matx33d r;
        // r(2, 2) is the cosine between normal and axis: 0.5 gives 60 degrees. The absolute value
        // ignores which way the normal points, and the cap at 1 keeps rounding from turning acos
        // into NaN.
        cv::Rodrigues(rvec, r);
        // The board's normal against the camera's axis.
        fit.largestTilt = std::max(fit.largestTilt, std::acos(std::min(1.0, std::abs(r(2, 2)))) * 180.0 / CV_PI);
    }
    return std::isfinite(fit.rms);
}

double HeldOutError(const Boards& boards, const Terms& terms, const Fit& whole, int folds) {
    // Infinity compares worse than any finite error, so a caller can rank results without a
    // separate failure flag.
    const double failed = std::numeric_limits<double>::infinity();
    const int count = static_cast<int>(boards.objects.size());
    double squares = 0.0;
    size_t corners = 0;
    for (int fold = 0; fold < folds; ++fold) {
        Boards training;
        training.pictureSize = boards.pictureSize;
        std::vector<int> left;
        for (int i = 0; i < count; ++i) {
            // Deals the boards out in turn: with 7 boards and 3 folds, fold 0 leaves out boards 0,
            // 3 and 6. Each board is left out exactly once.
            if (i % folds == fold) {
                left.push_back(i);
            } else {
                training.objects.push_back(boards.objects[i]);
                training.pictures.push_back(boards.pictures[i]);
            }
        }
        // Happens when there are more folds than boards.
        if (left.empty()) {
            continue;
        }
        Fit fit;
        // One failed fold fails the whole measure, since a mean over the remaining folds would
        // cover fewer boards.
        if (!FitAll(training, terms, fit, &whole)) {
            return failed;
        }
        for (const int i : left) {
            double board = 0.0;
            try {
                if (!BoardErrors(boards.objects[i], boards.pictures[i], fit, board)) {
                    return failed;
                }
            } catch (const cv::Exception&) {
                return failed;
            }
            squares += board;
            corners += boards.pictures[i].size();
        }
    }
    // Weighted by corners, not by boards: squares of 8 over 20 corners and 12 over 60 give sqrt(20
    // / 80) = 0.5.
    return corners == 0 ? failed : std::sqrt(squares / static_cast<double>(corners));
}

} // namespace LensFit
