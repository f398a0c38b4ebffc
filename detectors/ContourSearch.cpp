#include "ContourSearch.h"

#include <opencv2/imgproc.hpp>

#include "PictureBuffer.h"

namespace ContourSearch {

cv::Mat ColourMask(const cv::Mat& picture, const cv::Scalar& lower, const cv::Scalar& upper) {
    cv::Mat hsv;
    cv::Mat mask;
    ColourMask(picture, lower, upper, hsv, mask);
    return mask;
}

void ColourMask(const cv::Mat& picture, const cv::Scalar& lower, const cv::Scalar& upper, cv::Mat& hsv, cv::Mat& mask) {
    PictureBuffer::Own(hsv);
    cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
    PictureBuffer::Own(mask);
    cv::inRange(hsv, lower, upper, mask);
}

Contours FindContours(const cv::Mat& mask) {
    Contours contours;
    // Inner outlines count too: an object with a hole is two candidates, which
    // is what makes such a teach picture ambiguous.
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    return contours;
}

Contours FilterByArea(const Contours& contours, float minArea, float maxArea) {
    Contours kept;
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour);
        if (area >= minArea && area <= maxArea) {
            kept.push_back(contour);
        }
    }
    return kept;
}

} // namespace ContourSearch
