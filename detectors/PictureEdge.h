#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

// A part that the edge of the searched picture cuts (the camera picture's own
// edge, or the edge of the region the filter hands on) shows only a piece of
// itself, and the centre of that piece is not where the part lies. Neither
// detector takes such a part as a result; this is how each tells one.
namespace PictureEdge {

/// True when the outline has a point on the first or last row or column of a
/// picture of `picture` size: the part may go on beyond it.
bool Touches(const std::vector<cv::Point>& outline, cv::Size picture);

/// For each key point the library's blob search found in `grey` with
/// `params`: true when one of the outlines it merged into that key point (one
/// per threshold level) touches the picture's edge. Only the outlines of
/// bright regions can: a dark region that reaches the edge runs into the
/// black the library's outline search puts around the picture, and it never
/// finds it as a blob.
///
/// OpenCV 4.6 does not hand out those outlines, so they are found again here,
/// and only where they can touch the edge: for a key point within about its
/// size of it, the region of each threshold level around its centre is taken
/// from a window of that reach, and its outline counts when the library's
/// filters (area, circularity, inertia, convexity, colour) accept it and it
/// lies close enough to the key point to have been merged into it. A region
/// that leaves the window is far larger than the blob (the background around
/// a dark blob, at the levels below the blob's grey) and is not its outline.
std::vector<bool> CutBlobs(const cv::Mat& grey, const cv::SimpleBlobDetector::Params& params,
                           const std::vector<cv::KeyPoint>& keyPoints);

} // namespace PictureEdge
