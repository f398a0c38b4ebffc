#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraModel.h"
#include "ChessboardSearch.h"

/// Makes a camera model from pictures of a chessboard taken with the camera
/// (`ocelix-camera-model` is a thin program over it). Holds no state of its
/// own: any thread may call it.
namespace ChessboardCalibration {

/// Fewer boards than this leave the lens unknown: each board's pose takes six
/// unknowns of its own, and the terms are chosen on boards left out of the fit.
constexpr int kLeastPictures = 6;
/// Fewer boards than this still give a model, with a warning: a few more
/// boards steady the focal length and the distortion noticeably.
constexpr int kAdvisedPictures = 10;
/// Boards covering less than this share of the picture give a model with a
/// warning: outside them the lens is extrapolated, and the pass names the
/// parts it finds there.
constexpr double kAdvisedCoverage = 0.5;
/// Boards all tilted less than this (degrees) leave the focal length
/// undetermined, which a warning says: a board square to the view looks the
/// same near a long lens as far from a short one.
constexpr double kAdvisedTilt = 10.0;
/// A fit whose corners stray further than this (RMS, pixels) did not
/// converge: corners found in a sound set fit within a few tenths of a pixel.
constexpr double kLargestRms = 2.0;

struct Board {
    /// Inner corners per row and per column (a board of 10 x 7 squares has 9 x 6).
    cv::Size innerCorners{9, 6};
    /// The side of one square, millimetres.
    double squareSize = 20.0;
};

/// One picture of the set.
struct Picture {
    /// The file's name without its folder.
    std::string name;
    /// Which search found its board; None for no board or no picture.
    ChessboardSearch::Found foundBy = ChessboardSearch::Found::None;
    /// Its corners' RMS reprojection error in the model, pixels; 0 when unused.
    double error = 0.0;
};

/// A set of distortion terms tried, and how well it predicted boards left
/// out of its fit.
struct TermsTried {
    std::string terms;
    /// RMS pixels; infinite when the fit failed.
    double heldOutError = 0.0;
};

struct Result {
    /// The region the boards covered travels with it: `model.boardOutlines`.
    CameraModel model;
    /// Pictures with a board found, of all pictures read.
    int used = 0;
    int pictures = 0;
    /// Every file, in the order given.
    std::vector<Picture> perPicture;
    /// The share of the picture inside at least one found board (0 to 1).
    double coverage = 0.0;
    /// The distortion terms the model has, e.g. "k1 k2 p1 p2 k3".
    std::string terms;
    /// Every set of terms tried, the simplest first.
    std::vector<TermsTried> tried;
    /// The picture whose corners fit the model worst, and its RMS error in pixels.
    std::string worstPicture;
    double worstError = 0.0;
    /// What makes the model less sure than it could be, one sentence each
    /// ("the boards cover 43 % of the picture; ...").
    std::vector<std::string> warnings;
};

/// The picture files in `folder` (BMP, PNG, JPEG, TIFF), sorted by name.
std::vector<std::string> PicturesIn(const std::string& folder);

/// Finds the board in every picture (a line per picture to `log`), chooses the
/// distortion terms and fits the model. False with the reason in `error` only
/// when the set cannot give a usable model: too few boards, a fit that does
/// not converge, or a lens model that cannot be undone over the picture.
bool Calibrate(const std::vector<std::string>& files, const Board& board, std::ostream& log, Result& result,
               std::string& error);

} // namespace ChessboardCalibration
