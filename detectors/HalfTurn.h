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

/// True when the turned object lies across the upright reference (tall where
/// the reference is wide, or the other way round, or square): it is compared
/// after a further quarter turn.
bool LiesAcross(const cv::Mat& turnedObject, const cv::Mat& reference);

/// True when the turned object, laid like the reference (a quarter turn more
/// when it lies across it), overlaps the upright reference more after a
/// further half turn than before it: the object lies upside down.
bool UpsideDown(const cv::Mat& turnedObject, const cv::Mat& reference);

/// The full-turn orientation from the half-turn one: `halfTurnAngle` (0 to
/// below 180) or half a turn more, whichever lies nearer to `estimate`, the turn
/// (whole degrees, any sign) that brought the object onto the reference less
/// the one that brought the taught object upright. The estimate is only good
/// to a few degrees (both turns are truncated), but it only has to pick one of
/// two answers 180 degrees apart.
float NearerHalf(float halfTurnAngle, int estimate);

} // namespace HalfTurn
