#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

/// The folder of chessboard pictures a camera model is made from, as the
/// set-up screen fills it: numbered pictures ("Picture_0001.png") in the
/// order they were taken, and a drawing of where their boards have been.
namespace ModelPictures {

/// A model gains little from more pictures than this, and its making takes
/// longer with every one.
constexpr int kMostPictures = 100;

/// The pictures a model is made from (the files ChessboardCalibration
/// reads), sorted by name; empty when the folder is missing.
std::vector<std::string> List(const std::string& folder);

/// Writes `frame` losslessly as the folder's next numbered picture, one above
/// the highest number there, so a picture deleted by hand leaves no name to
/// be taken twice. Creates the folder. False with the reason in `error`;
/// otherwise `path` is the picture written.
bool Add(const std::string& folder, const cv::Mat& frame, std::string& path, std::string& error);

/// Removes the folder's pictures; other files stay. False with the first
/// failure in `error`.
bool Clear(const std::string& folder, std::string& error);

/// The hull of a board's corners: the part of the picture the board covered.
std::vector<cv::Point> Outline(const std::vector<cv::Point2f>& corners);

/// Where the boards have been: each outline filled onto a dark picture of
/// `size`, brighter where boards overlap, its edge drawn, the one at
/// `newest` (-1: none) in another colour, so the parts of the picture no
/// board has covered yet stand out. `covered` is their union's share of
/// the picture (0 to 1).
cv::Mat DrawCoverage(cv::Size size, const std::vector<std::vector<cv::Point>>& outlines, int newest,
                     double& covered);

} // namespace ModelPictures
