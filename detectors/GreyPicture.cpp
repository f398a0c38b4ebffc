#include "GreyPicture.h"

#include <opencv2/imgproc.hpp>

namespace GreyPicture {

cv::Mat Copy(const cv::Mat& picture) {
    if (picture.empty() || picture.depth() != CV_8U) {
        return cv::Mat();
    }
    cv::Mat grey;
    switch (picture.channels()) {
    case 1:
        grey = picture.clone();
        break;
    case 3:
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
        break;
    default:
        break;
    }
    return grey;
}

} // namespace GreyPicture
