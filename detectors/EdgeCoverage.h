#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "PictureLens.h"

// A colour range cuts a blurred edge where the colour crosses its limit, not
// where the part ends: a soft lens, a part out of focus or dimmer light
// shrink or grow the outline, and the centre of an asymmetric part moves with
// it. Counting each pixel near the outline by how much of it the part covers
// (how far its colour lies from the background's toward the part's) gives
// moments that blur leaves where they were: a symmetric blur keeps the
// coverage's area and centre, and adds the same amount to its spread in every
// direction, so the principal axis stays too.
namespace EdgeCoverage {

using Contour = std::vector<cv::Point>;

/// The moments of the coverage of the part outlined by `contour` in `picture`
/// (8-bit, 3 channels, the picture `mask` was made from). None when the
/// coverage cannot be trusted: the band around the outline leaves the
/// picture, another part of the colour lies near it, the part or its
/// background is not of one colour, or the two are too alike; the outline's
/// own moments count then. With `lens`, the moments are those of the part in
/// the lens's measuring frame (each pixel where and as large as the patch
/// puts it), in its coordinates.
std::optional<cv::Moments> Moments(const cv::Mat& picture, const cv::Mat& mask, const Contour& contour,
                                   const LensPatch* lens = nullptr);

/// A calibration mark's centre from its coverage in `bright` (8-bit grey,
/// the mark bright on a dark card), found near `estimate` with the diameter
/// `size`. The blob search's own centre averages the mark's outlines over
/// many thresholds, and with noise the outlines near the mark's own level are
/// fragments; `estimate` is kept where the coverage cannot be measured. With
/// `lens` (full-picture coordinates, `origin` the top-left of `bright` in
/// them), the centre is measured in the lens's frame and carried back into
/// the picture.
cv::Point2f MarkCentre(const cv::Mat& bright, cv::Point2f estimate, float size, const PictureLens* lens = nullptr,
                       cv::Point2d origin = cv::Point2d());

} // namespace EdgeCoverage
