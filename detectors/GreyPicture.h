#pragma once

#include <opencv2/core.hpp>

namespace GreyPicture {

/// A one-channel 8-bit copy of an 8-bit picture with one, three (blue, green,
/// red) or four channels, using the library's standard weights; an empty
/// picture for anything else.
cv::Mat Copy(const cv::Mat& picture);

/// The same into `grey`, keeping its buffer from call to call; false (and
/// `grey` emptied) for a picture that has no grey version.
bool Convert(const cv::Mat& picture, cv::Mat& grey);

} // namespace GreyPicture
