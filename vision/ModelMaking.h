#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraModel.h"
#include "ChessboardCalibration.h"

/// The set-up screen's use of ChessboardCalibration, all in one place: the
/// board search of a single picture, the making of a model from a folder's
/// pictures, and the texts a person reads of the outcome. What the making
/// reports beyond today's Result (warnings, the terms it chose) is to be
/// shown from here, so the screen's code does not change with it.
namespace ModelMaking {

using Board = ChessboardCalibration::Board;

/// Whole numbers of inner corners a board may have per row and per column,
/// and the square sides in millimetres, as ocelix-camera-model takes them.
constexpr int kFewestCorners = 2;
constexpr int kMostCorners = 100;
constexpr double kLargestSquare = 1000.0;

/// The board's inner corners in `grey` as the making finds them; empty when
/// the picture shows no such board. Never throws.
std::vector<cv::Point2f> FindBoard(const cv::Mat& grey, const Board& board);

struct Outcome {
    bool made = false;
    CameraModel model;
    /// One line: the pictures used, the RMS error, the coverage and the worst
    /// picture, or why no model was made.
    std::string summary;
    /// The model's terms: focal lengths, principal point, distortion
    /// coefficients; empty without a model.
    std::string terms;
    /// The making's line per picture.
    std::string log;
};

/// Makes a model from `files`; never throws.
Outcome Make(const std::vector<std::string>& files, const Board& board);

/// The terms of `model`, as Outcome::terms gives them.
std::string Terms(const CameraModel& model);

} // namespace ModelMaking
