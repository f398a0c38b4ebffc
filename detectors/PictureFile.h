#pragma once

#include <string>

#include <opencv2/core.hpp>

// The detectors' picture files under ./Data/. A missing file is an expected
// state (nothing taught yet), so it is answered with an empty picture without
// the library's own warning; a failed write is reported.
namespace PictureFile {

/// The picture, or an empty one when the file is missing or unreadable.
cv::Mat Read(const std::string& fileName, int flags);

/// Writes the picture; prints "Could not write " and the file name to the
/// error stream when that fails.
void Write(const std::string& fileName, const cv::Mat& picture);

} // namespace PictureFile
