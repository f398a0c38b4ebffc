#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

/// The lens of the camera: the pinhole model (focal lengths and principal
/// point in pixels) with the lens distortion, for one picture size, as
/// `ocelix-camera-model` measures it from chessboard pictures. It is kept in
/// an OpenCV FileStorage file a person can read: "./Data/CameraModel.yml".
///
/// Without the file the calibration stays the three-mark affine map; with it,
/// found points are undistorted and carried onto the marks' plane (MarkPlane).
struct CameraModel {
    static constexpr const char* kFileName = "./Data/CameraModel.yml";

    cv::Matx33d cameraMatrix = cv::Matx33d::eye();
    /// k1, k2, p1, p2[, k3[, k4, k5, k6[, s1..s4[, tx, ty]]]]: 4, 5, 8, 12 or 14 values.
    std::vector<double> distortion;
    cv::Size pictureSize;
    /// The RMS reprojection error of the chessboard corners it was made from, pixels.
    double rms = 0.0;
    /// When it was made (local time, ISO 8601).
    std::string date;
    /// Where it was measured: the outline of each chessboard it was made from
    /// (its border corners in order, raw-picture pixels). Outside them the
    /// lens is extrapolated. Empty when not known (files made before the
    /// outlines were kept).
    std::vector<std::vector<cv::Point2f>> boardOutlines;

    /// Empty when the model can be used; otherwise why not, as one sentence.
    std::string Problem() const;

    /// Whether the model knows where its boards lay.
    bool HasBoardRegion() const { return !boardOutlines.empty(); }
    /// Whether a raw-picture pixel lies on one of the boards it was made from
    /// (edges included); false wherever no region is known.
    bool CoveredByBoards(cv::Point2f rawPixel) const;

    /// Reads and checks `fileName`. False with the reason in `error` when the
    /// file cannot be read or holds no usable model.
    static bool Load(const std::string& fileName, CameraModel& model, std::string& error);
    /// Writes the model atomically (a temporary file renamed over the old one).
    bool Save(const std::string& fileName, std::string& error) const;

    /// Pixels to normalised, undistorted image coordinates (x/z, y/z of the
    /// viewing ray in the camera's frame).
    std::vector<cv::Point2d> ToRays(const std::vector<cv::Point2f>& pixels) const;
    /// Points in the camera's frame to pixels, with the lens distortion.
    std::vector<cv::Point2f> ToPixels(const std::vector<cv::Point3d>& cameraPoints) const;
};
