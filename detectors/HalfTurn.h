#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The half-turn test of the 0-360 orientation: is the object, laid like the
// upright reference, the right way up or turned by 180 degrees? The work
// stays on the object's own bounding box, so its cost grows with the part,
// not with the picture.
namespace HalfTurn {

using Contours = std::vector<std::vector<cv::Point>>;

/// Candidate `index` alone (its filled outline AND `mask`), turned
/// counter-clockwise by `angle` degrees exactly as turning the whole mask-sized
/// picture of it would turn it, and cut to its non-zero pixels.
cv::Mat TurnedObject(const Contours& candidates, int index, const cv::Mat& mask, int angle);

/// True when the turned object overlaps the upright reference more after a
/// further half turn than before it: the object lies upside down.
bool UpsideDown(const cv::Mat& turnedObject, const cv::Mat& reference);

} // namespace HalfTurn
