#include "AxisAngle.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace AxisAngle {

namespace {

// Below this difference of the two principal moments (relative to their sum)
// the outline is too round or too square for its axis to mean anything.
constexpr double kLeastElongation = 0.05;
// An axis this far from the rectangle's sides belongs to a shape whose
// rectangle and mass disagree (an L, a crescent); the rectangle is kept.
constexpr double kLargestCorrection = 5.0;

} // namespace

double Refined(const std::vector<cv::Point>& contour, const cv::RotatedRect& rect) {
    return Refined(cv::moments(contour), rect);
}

double Refined(const cv::Moments& m, const cv::RotatedRect& rect) {
    const double spread = m.mu20 + m.mu02;
    if (!(m.m00 > 0.0) || !(spread > 0.0)) {
        return rect.angle;
    }
    const double difference = std::hypot(m.mu20 - m.mu02, 2.0 * m.mu11);
    if (difference / spread < kLeastElongation) {
        return rect.angle;
    }
    // In the picture's coordinates (y down), as the rectangle's angle is.
    const double axis = 0.5 * std::atan2(2.0 * m.mu11, m.mu20 - m.mu02) * 180.0 / CV_PI;
    double correction = std::fmod(axis - rect.angle, 90.0);
    if (correction > 45.0) {
        correction -= 90.0;
    } else if (correction <= -45.0) {
        correction += 90.0;
    }
    return std::abs(correction) <= kLargestCorrection ? rect.angle + correction : rect.angle;
}

} // namespace AxisAngle
