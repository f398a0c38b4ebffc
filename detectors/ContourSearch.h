#pragma once

#include <vector>

#include <opencv2/core.hpp>

// The steps that teaching and detection share: threshold a colour picture with
// an HSV range, collect the outlines, filter them by area.
namespace ContourSearch {

using Contours = std::vector<std::vector<cv::Point>>;

/// 255 where the blue-green-red picture's HSV colour lies in [lower, upper]
/// (both ends included), 0 elsewhere.
cv::Mat ColourMask(const cv::Mat& picture, const cv::Scalar& lower, const cv::Scalar& upper);

/// The same into `mask`, with `hsv` as the conversion's scratch picture; both
/// keep their buffers from call to call.
void ColourMask(const cv::Mat& picture, const cv::Scalar& lower, const cv::Scalar& upper, cv::Mat& hsv, cv::Mat& mask);

/// Outer and inner outlines as one flat list, every boundary pixel kept.
Contours FindContours(const cv::Mat& mask);

/// The contours whose unsigned area lies in [minArea, maxArea].
Contours FilterByArea(const Contours& contours, float minArea, float maxArea);

} // namespace ContourSearch
