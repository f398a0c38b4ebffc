#include "PictureFile.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

namespace PictureFile {

cv::Mat Read(const std::string& fileName, int flags) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error)) {
        return cv::Mat();
    }
    try {
        return cv::imread(fileName, flags);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

void Write(const std::string& fileName, const cv::Mat& picture) {
    bool written = false;
    try {
        written = !picture.empty() && cv::imwrite(fileName, picture);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        std::cerr << "Could not write " << fileName << std::endl;
    }
}

} // namespace PictureFile
