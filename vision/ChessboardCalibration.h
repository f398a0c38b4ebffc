#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraModel.h"

/// Makes a camera model from pictures of a chessboard taken with the camera
/// (`ocelix-camera-model` is a thin program over it).
namespace ChessboardCalibration {

/// Fewer pictures with a board found than this leave the lens distortion
/// poorly determined (the pose of each picture takes six unknowns of its own).
constexpr int kLeastPictures = 10;
/// The boards together must cover at least this share of the picture: the
/// distortion is largest at the edges and corners, and a model fitted only to
/// the middle extrapolates badly there.
constexpr double kLeastCoverage = 0.5;

struct Board {
    /// Inner corners per row and per column (a board of 10 x 7 squares has 9 x 6).
    cv::Size innerCorners{9, 6};
    /// The side of one square, millimetres.
    double squareSize = 20.0;
};

struct Result {
    CameraModel model;
    /// Pictures with a board found, of all pictures read.
    int used = 0;
    int pictures = 0;
    /// The share of the picture inside at least one found board (0 to 1).
    double coverage = 0.0;
    /// The picture whose corners fit the model worst, and its RMS error in pixels.
    std::string worstPicture;
    double worstError = 0.0;
};

/// The picture files in `folder` (BMP, PNG, JPEG, TIFF), sorted by name.
std::vector<std::string> PicturesIn(const std::string& folder);

/// Finds the board in every picture (a line per picture to `log`), checks the
/// set against the limits above and fits the model. False with the reason in
/// `error` when the set is refused or no model can be fitted.
bool Calibrate(const std::vector<std::string>& files, const Board& board, std::ostream& log, Result& result,
               std::string& error);

} // namespace ChessboardCalibration
