/*
 * Supplies the tests with pictures of parts and, independently of the program, the robot poses
 * those parts should get. One outline feeds both sides: SceneWithParts paints what PartOutline
 * returns, and AreaCentre takes the centroid of the same polygon, which RobotPointOf can then map
 * into robot coordinates. RobotAngleOf goes through that mapping too, while CalibrationSettings
 * turns the same marks into configuration entries, so the expectation and the program start from
 * equal numbers. No function keeps state between calls.
 */
#include "Scene.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

namespace E2e {

// Both vectors must hold at least four points, since they are indexed without a check. The result
// has 21 entries, five for each mark and the rotation.
std::vector<Setting> CalibrationSettings(const Calibration& calibration) {
    std::vector<Setting> settings;
    for (size_t k = 0; k < 4; ++k) {
        const std::string p = "P" + std::to_string(k);
        settings.push_back({"CamCalibrationPoints", p + "x", std::to_string(calibration.camera[k].x)});
        settings.push_back({"CamCalibrationPoints", p + "y", std::to_string(calibration.camera[k].y)});
        settings.push_back({"RobCalibrationPoints", p + "x", std::to_string(calibration.robot[k].x)});
        settings.push_back({"RobCalibrationPoints", p + "y", std::to_string(calibration.robot[k].y)});
        settings.push_back({"RobCalibrationPoints", p + "z", std::to_string(calibration.robot[k].z)});
    }
    settings.push_back({"CamCalibrationPoints", "CalibRotation", "0"});
    return settings;
}

App::DataTypes::Vector3 RobotPointOf(const Calibration& calibration, cv::Point2f imagePoint) {
    const cv::Point2f p0 = calibration.camera[0];
    const cv::Vec2d u(calibration.camera[1].x - p0.x, calibration.camera[1].y - p0.y);
    const cv::Vec2d v(calibration.camera[2].x - p0.x, calibration.camera[2].y - p0.y);
    const cv::Vec2d d(imagePoint.x - p0.x, imagePoint.y - p0.y);
    // Solve d = a u + b v by Cramer's rule.
    const double det = u[0] * v[1] - u[1] * v[0];
    // The three frame marks must not lie on one line, or det is 0. With u = (100, 0), v = (0, 100)
    // and d = (50, 25), det is 10000, a is 0.5 and b is 0.25.
    const double a = (d[0] * v[1] - d[1] * v[0]) / det;
    const double b = (u[0] * d[1] - u[1] * d[0]) / det;
    const auto& r = calibration.robot;
    App::DataTypes::Vector3 result;
    result.x = static_cast<float>(r[0].x + a * (r[1].x - r[0].x) + b * (r[2].x - r[0].x));
    result.y = static_cast<float>(r[0].y + a * (r[1].y - r[0].y) + b * (r[2].y - r[0].y));
    result.z = static_cast<float>(r[0].z + a * (r[1].z - r[0].z) + b * (r[2].z - r[0].z));
    return result;
}

std::vector<cv::Point2f> PartOutline(const Part& part) {
    // The tip lies on the positive x side, so angle 0 points right in the picture. Since y runs
    // downwards there, a growing angle turns the part clockwise to the eye.
    const std::vector<cv::Point2f> upright = {{-50, -22}, {25, -22}, {50, 0}, {25, 22}, {-50, 22}};
    const double a = part.angle * CV_PI / 180.0;
    std::vector<cv::Point2f> outline;
    for (const auto& p : upright) {
        outline.emplace_back(static_cast<float>(part.centre.x + p.x * std::cos(a) - p.y * std::sin(a)),
                             static_cast<float>(part.centre.y + p.x * std::sin(a) + p.y * std::cos(a)));
    }
    return outline;
}

cv::Point2f AreaCentre(const Part& part) {
    // The centroid is not part.centre: the tail is wider than the tip, which puts it about 6
    // pixels behind the centre along the axis.
    const cv::Moments m = cv::moments(PartOutline(part));
    return {static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00)};
}

double RobotAngleOf(const Calibration& calibration, const Part& part) {
    const auto direction = [&](double degrees) {
        const double a = degrees * CV_PI / 180.0;
        const cv::Point2f tip(part.centre.x + 100.0f * static_cast<float>(std::cos(a)),
                              part.centre.y + 100.0f * static_cast<float>(std::sin(a)));
        const App::DataTypes::Vector3 from = RobotPointOf(calibration, part.centre);
        const App::DataTypes::Vector3 to = RobotPointOf(calibration, tip);
        return std::atan2(to.y - from.y, to.x - from.x) * 180.0 / CV_PI;
    };
    // The difference is not wrapped to one turn, so callers must normalise it before comparing
    // angles.
    return direction(part.angle) - direction(0.0);
}

cv::Mat SceneWithParts(const std::vector<Part>& parts) {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(178, 182, 186));
    // Drawn with 1/16 pixel precision, so the outline is the ideal one.
    constexpr int kShift = 4;
    for (const auto& part : parts) {
        std::vector<cv::Point> outline;
        for (const auto& p : PartOutline(part)) {
            // fillPoly reads these as fixed-point numbers with kShift fractional bits: 10.5 pixels
            // becomes 168.
            outline.emplace_back(cvRound(p.x * (1 << kShift)), cvRound(p.y * (1 << kShift)));
        }
        cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(20, 20, 220), cv::LINE_AA,
                     kShift);
    }
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
    return picture;
}

} // namespace E2e
