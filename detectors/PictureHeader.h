#pragma once

#include <string>

#include <opencv2/core.hpp>

// The size a picture file's header claims, read before the picture is decoded:
// a header may claim far more pixels than the file holds, and the decoder
// reserves memory for all of them before it finds out.
namespace PictureHeader {

/// The largest picture the program reads: no camera it drives gives more, and
/// a colour picture of this size takes 150 MB decoded.
constexpr int kMostSide = 16384;
constexpr long long kMostPixels = 50000000;

/// The width and height the header of a BMP, PNG or JPEG file claims. False,
/// with the reason in `error`, for a file of another kind or a header that
/// gives no size.
bool ClaimedSize(const std::string& fileName, cv::Size& size, std::string& error);

/// True when a picture of `size` is within the limits above.
bool WithinLimits(cv::Size size);

} // namespace PictureHeader
