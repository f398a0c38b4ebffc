#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The smallest enclosing rectangle of a contour gives a part's direction only
// to a fraction of a degree: its sides lie on the contour's pixel steps. The
// part's principal axis, from the second moments of its whole outline,
// averages over every step and is exact for a symmetric part at any turn.
namespace AxisAngle {

/// `rect.angle` moved onto the contour's principal axis (the axis nearest to
/// it modulo 90 degrees). Unchanged for a contour with no distinct axis (a
/// circle or a square) or an axis far from the rectangle's sides.
double Refined(const std::vector<cv::Point>& contour, const cv::RotatedRect& rect);

/// The same from a shape's moments (area and second central moments).
double Refined(const cv::Moments& moments, const cv::RotatedRect& rect);

} // namespace AxisAngle
