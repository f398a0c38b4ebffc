#include "HalfTurn.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "DetectorContour.h"

namespace HalfTurn {

namespace {

bool IsTall(const cv::Mat& picture) {
    return picture.rows > picture.cols;
}

bool IsWide(const cv::Mat& picture) {
    return picture.cols > picture.rows;
}

// Pixels the object, scaled to the reference's size, shares with the reference.
int Overlap(const cv::Mat& object, const cv::Mat& reference) {
    if (object.empty()) {
        return 0;
    }
    cv::Mat scaled;
    cv::resize(object, scaled, reference.size(), 0, 0, cv::INTER_LINEAR);
    cv::bitwise_and(scaled, reference, scaled);
    return cv::countNonZero(scaled);
}

// The matrix and size with which DetectorContour::rotateImage turns a whole
// picture of `size`: about its centre, moved so that no corner is cut off.
cv::Mat WholePictureTurn(cv::Size size, int angle, cv::Size& turnedSize) {
    const cv::Point2f centre(static_cast<float>(size.width / 2), static_cast<float>(size.height / 2));
    cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    const cv::Rect2f box =
        cv::RotatedRect(cv::Point2f(), cv::Size2f(static_cast<float>(size.width), static_cast<float>(size.height)),
                        static_cast<float>(angle))
            .boundingRect2f();
    // Real halves, as rotateImage does.
    rotation.at<double>(0, 2) += box.width / 2.0 - size.width / 2.0;
    rotation.at<double>(1, 2) += box.height / 2.0 - size.height / 2.0;
    turnedSize = cv::Size(cvRound(box.width), cvRound(box.height));
    return rotation;
}

} // namespace

cv::Mat TurnedObject(const Contours& candidates, int index, const cv::Mat& mask, int angle) {
    const cv::Rect region = cv::boundingRect(candidates[static_cast<std::size_t>(index)]) & cv::Rect(cv::Point(), mask.size());
    if (region.empty()) {
        return cv::Mat();
    }
    cv::Mat object = cv::Mat::zeros(region.size(), CV_8UC1);
    cv::drawContours(object, candidates, index, cv::Scalar(255), cv::FILLED, cv::LINE_8, cv::noArray(), INT_MAX,
                     -region.tl());
    cv::bitwise_and(object, mask(region), object);

    cv::Size wholeSize;
    const cv::Mat whole = WholePictureTurn(mask.size(), angle, wholeSize);
    // Where the region lands in the whole turned picture; a pixel of the result
    // takes its value from source pixels less than one pixel away (bilinear),
    // hence the margin of one.
    const cv::Matx23d m(whole);
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const cv::Point2d corner : {cv::Point2d(region.x - 1, region.y - 1), cv::Point2d(region.br().x, region.y - 1),
                                     cv::Point2d(region.x - 1, region.br().y), cv::Point2d(region.br().x, region.br().y)}) {
        const cv::Point2d p(m(0, 0) * corner.x + m(0, 1) * corner.y + m(0, 2),
                            m(1, 0) * corner.x + m(1, 1) * corner.y + m(1, 2));
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    const cv::Rect window = cv::Rect(cv::Point(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top))),
                                     cv::Point(static_cast<int>(std::ceil(right)) + 1,
                                               static_cast<int>(std::ceil(bottom)) + 1)) &
                            cv::Rect(cv::Point(), wholeSize);
    if (window.empty()) {
        return cv::Mat();
    }
    // The same turn, for the region's pixels and into the window only: moved
    // by whole pixels, so every value is the one the whole-picture turn gives.
    cv::Matx23d local = m;
    local(0, 2) = m(0, 0) * region.x + m(0, 1) * region.y + m(0, 2) - window.x;
    local(1, 2) = m(1, 0) * region.x + m(1, 1) * region.y + m(1, 2) - window.y;
    cv::Mat turned;
    cv::warpAffine(object, turned, cv::Mat(local), window.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    const cv::Rect content = cv::boundingRect(turned);
    return (content.width > 0 && content.height > 0) ? turned(content).clone() : turned;
}

bool LiesAcross(const cv::Mat& turnedObject, const cv::Mat& reference) {
    return !((IsTall(turnedObject) && IsTall(reference)) || (IsWide(turnedObject) && IsWide(reference)));
}

bool UpsideDown(const cv::Mat& turnedObject, const cv::Mat& reference) {
    cv::Mat object = turnedObject;
    if (LiesAcross(object, reference)) {
        DetectorContour::rotateImage(object, 90, object);
    }
    const int firstOverlap = Overlap(object, reference);
    DetectorContour::rotateImage(object, 180, object);
    const int secondOverlap = Overlap(object, reference);
    return secondOverlap > firstOverlap;
}

float NearerHalf(float halfTurnAngle, int estimate) {
    const float onCircle = static_cast<float>((estimate % 360 + 360) % 360);
    const float apart = std::abs(onCircle - halfTurnAngle);
    return std::min(apart, 360.0f - apart) <= 90.0f ? halfTurnAngle : halfTurnAngle + 180.0f;
}

} // namespace HalfTurn
