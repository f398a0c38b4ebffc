/*
 * Turns pixels into viewing rays and back through the lens model, and reads and writes that model
 * as a file. Load fills a local model, lets Problem judge it and hands it over only when nothing
 * is wrong, so a failed load leaves the caller's model as it was. Problem makes plain range checks
 * first and then sends probe pixels through ToRays and ToPixels, which need those values to be
 * sound. Save does not call Problem: it writes what the model holds.
 */
#include "CameraModel.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "AtomicFile.h"

namespace {

// The distortion models OpenCV knows: 4, 5, 8, 12 or 14 coefficients.
constexpr int kDistortionCounts[] = {4, 5, 8, 12, 14};
// A lens whose model moves a picture corner by more than this on the way to
// a ray and back is not invertible over the picture (the polynomial folds).
constexpr double kRoundTripLimit = 0.05;
constexpr int kLargestSide = 16384;

// True for an empty list as well, which is why the number of distortion coefficients is tested
// separately.
bool AllFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The outlines travel as N x 2 matrices of pixels, one per board: readable,
// and OpenCV's own reader checks their shape.
constexpr const char* kOutlinesKey = "board_outlines";

bool IsPolygon(const std::vector<cv::Point2f>& outline) {
    return outline.size() >= 3 && std::all_of(outline.begin(), outline.end(), [](const cv::Point2f& p) {
               return std::isfinite(p.x) && std::isfinite(p.y);
           });
}

// Reads the outlines if the file has them; an older file without them is a
// model without a known region.
bool ReadOutlines(const cv::FileNode& node, std::vector<std::vector<cv::Point2f>>& outlines) {
    // Success with the outlines left empty, which HasBoardRegion then reports as no known region.
    if (node.empty() || node.isNone()) {
        return true;
    }
    if (!node.isSeq()) {
        return false;
    }
    for (const cv::FileNode& item : node) {
        cv::Mat points;
        item >> points;
        // One row per corner with x and y as its two columns, the shape Save writes. Outlines read
        // before a bad one stay in the list; Load drops them together with its local model.
        if (points.empty() || points.cols != 2 || points.channels() != 1) {
            return false;
        }
        // The numbers may be stored in another type, and at<float> below reads correctly only from
        // a CV_32F matrix.
        points.convertTo(points, CV_32F);
        std::vector<cv::Point2f> outline;
        for (int row = 0; row < points.rows; ++row) {
            outline.emplace_back(points.at<float>(row, 0), points.at<float>(row, 1));
        }
        outlines.push_back(outline);
    }
    return true;
}

// The corners, edge midpoints and centre of the picture.
std::vector<cv::Point2f> ProbePixels(cv::Size size) {
    std::vector<cv::Point2f> probes;
    // The last pixel is size - 1: a width of 640 is probed at 0, 320 and 639. With three heights
    // this makes nine probes.
    const float xs[] = {0.0f, size.width / 2.0f, static_cast<float>(size.width - 1)};
    const float ys[] = {0.0f, size.height / 2.0f, static_cast<float>(size.height - 1)};
    for (const float y : ys) {
        for (const float x : xs) {
            probes.emplace_back(x, y);
        }
    }
    return probes;
}

} // namespace

std::string CameraModel::Problem() const {
    if (pictureSize.width <= 0 || pictureSize.height <= 0 || pictureSize.width > kLargestSide ||
        pictureSize.height > kLargestSide) {
        return "the picture size is missing or out of range";
    }
    const cv::Matx33d& k = cameraMatrix;
    const std::vector<double> matrix(k.val, k.val + 9);
    // Finiteness comes first because a NaN focal length would pass `<= 0.0`, a comparison that is
    // false for NaN.
    if (!AllFinite(matrix) || k(0, 0) <= 0.0 || k(1, 1) <= 0.0 || k(1, 0) != 0.0 || k(2, 0) != 0.0 ||
        k(2, 1) != 0.0 || k(2, 2) != 1.0) {
        return "the camera matrix is not a camera's (positive focal lengths, last row 0 0 1)";
    }
    if (k(0, 2) < 0.0 || k(0, 2) > pictureSize.width || k(1, 2) < 0.0 || k(1, 2) > pictureSize.height) {
        return "the principal point lies outside the picture";
    }
    if (std::find(std::begin(kDistortionCounts), std::end(kDistortionCounts), static_cast<int>(distortion.size())) ==
            std::end(kDistortionCounts) ||
        !AllFinite(distortion)) {
        return "the distortion coefficients are not 4, 5, 8, 12 or 14 finite numbers";
    }
    if (!std::isfinite(rms) || rms < 0.0) {
        return "the RMS error is not a finite number of pixels";
    }
    // No outlines at all also passes, so a model without a known region stays usable.
    if (!std::all_of(boardOutlines.begin(), boardOutlines.end(), IsPolygon)) {
        return "the board outlines are not polygons of finite pixels";
    }
    // Every pixel must have a ray of its own: undistorting a pixel and
    // distorting it again must come back to it.
    try {
        const std::vector<cv::Point2f> probes = ProbePixels(pictureSize);
        const std::vector<cv::Point2d> rays = ToRays(probes);
        std::vector<cv::Point3d> points;
        for (const cv::Point2d& ray : rays) {
            // A ray holds x/z and y/z, so with z = 1 it is a point in the camera's frame that
            // ToPixels can project back.
            points.emplace_back(ray.x, ray.y, 1.0);
        }
        const std::vector<cv::Point2f> back = ToPixels(points);
        for (size_t i = 0; i < probes.size(); ++i) {
            // Written as a negated `<=` so that a NaN distance refuses the model too. A probe that
            // returns 0.04 px away passes, one 0.06 px away does not.
            if (!(cv::norm(back[i] - probes[i]) <= kRoundTripLimit)) {
                return "the lens distortion cannot be undone over the whole picture";
            }
        }
    } catch (const cv::Exception& e) {
        return std::string("the model cannot be used: ") + e.err;
    }
    return std::string();
}

bool CameraModel::Load(const std::string& fileName, CameraModel& model, std::string& error) {
    CameraModel loaded;
    try {
        cv::FileStorage file(fileName, cv::FileStorage::READ);
        if (!file.isOpened()) {
            error = "cannot be read";
            return false;
        }
        cv::Mat matrix;
        cv::Mat distortion;
        file["camera_matrix"] >> matrix;
        file["distortion_coefficients"] >> distortion;
        // A missing size key leaves 0 here, and Problem refuses a picture size of 0.
        int width = 0;
        int height = 0;
        file["image_width"] >> width;
        file["image_height"] >> height;
        file["rms"] >> loaded.rms;
        file["date"] >> loaded.date;
        if (!ReadOutlines(file[kOutlinesKey], loaded.boardOutlines)) {
            error = "has board_outlines that are not lists of x y pixels";
            return false;
        }
        // These shapes must hold before the raw reads below: the matrix is taken as nine doubles
        // in a row, and the coefficients as total() doubles from either a single row or a single
        // column.
        if (matrix.rows != 3 || matrix.cols != 3 || distortion.empty() ||
            (distortion.rows != 1 && distortion.cols != 1)) {
            error = "has no 3x3 camera_matrix or no distortion_coefficients";
            return false;
        }
        matrix.convertTo(matrix, CV_64F);
        distortion.convertTo(distortion, CV_64F);
        loaded.cameraMatrix = cv::Matx33d(matrix.ptr<double>());
        loaded.distortion.assign(distortion.ptr<double>(), distortion.ptr<double>() + distortion.total());
        loaded.pictureSize = cv::Size(width, height);
    } catch (const cv::Exception& e) {
        // Caught ahead of std::exception, its base class, to report OpenCV's own short message.
        error = std::string("cannot be parsed: ") + e.err;
        return false;
    } catch (const std::exception& e) {
        error = std::string("cannot be parsed: ") + e.what();
        return false;
    }
    const std::string problem = loaded.Problem();
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    model = loaded;
    return true;
}

bool CameraModel::Save(const std::string& fileName, std::string& error) const {
    std::string text;
    try {
        // With MEMORY nothing goes to disk; the name ".yml" only selects the format. The old file
        // is not touched until the whole text exists.
        cv::FileStorage file(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        file << "image_width" << pictureSize.width;
        file << "image_height" << pictureSize.height;
        file << "camera_matrix" << cv::Mat(cameraMatrix);
        file << "distortion_coefficients" << cv::Mat(distortion).reshape(1, 1);
        file << "rms" << rms;
        file << "date" << date;
        // Without outlines the key is left out entirely, which ReadOutlines accepts.
        if (HasBoardRegion()) {
            file << kOutlinesKey << "[";
            for (const std::vector<cv::Point2f>& outline : boardOutlines) {
                // A vector of points becomes an N x 1 matrix of two channels; reshape(1) makes it
                // N x 2 of one channel, so 26 corners are written as 26 rows of x and y.
                file << cv::Mat(outline, true).reshape(1);
            }
            file << "]";
        }
        text = file.releaseAndGetString();
    } catch (const cv::Exception& e) {
        error = e.err;
        return false;
    }
    return AtomicFile::Replace(fileName, text.data(), text.size(), error);
}

bool CameraModel::CoveredByBoards(cv::Point2f rawPixel) const {
    // One board is enough. The test gives a positive value inside, 0 on the edge and a negative
    // one outside, hence `>=`.
    return std::any_of(boardOutlines.begin(), boardOutlines.end(), [&](const std::vector<cv::Point2f>& outline) {
        return cv::pointPolygonTest(outline, rawPixel, false) >= 0.0;
    });
}

std::vector<cv::Point2d> CameraModel::ToRays(const std::vector<cv::Point2f>& pixels) const {
    std::vector<cv::Point2d> rays;
    if (pixels.empty()) {
        return rays;
    }
    // Double input makes the rays double as well. No rectification and no new camera matrix are
    // passed below, so the results stay normalised instead of becoming pixels: the principal point
    // gives (0, 0).
    std::vector<cv::Point2d> in(pixels.begin(), pixels.end());
    // More iterations than the default five: with a strong lens the default
    // leaves a tenth of a pixel at the picture's corners.
    cv::undistortPoints(in, rays, cameraMatrix, distortion, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-12));
    return rays;
}

std::vector<cv::Point2f> CameraModel::ToPixels(const std::vector<cv::Point3d>& cameraPoints) const {
    std::vector<cv::Point2d> pixels;
    if (cameraPoints.empty()) {
        return {};
    }
    // The points are already in the camera's frame, so rotation and translation are zero: (0, 0,
    // 1) lands on the principal point.
    cv::projectPoints(cameraPoints, cv::Vec3d(), cv::Vec3d(), cameraMatrix, distortion, pixels);
    return std::vector<cv::Point2f>(pixels.begin(), pixels.end());
}
