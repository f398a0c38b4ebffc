#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DataTypes/Vector3.h"
#include "ShippedConfig.h"

namespace E2e {

using TestSupport::Setting;
using TestSupport::WritePicture;
using TestSupport::WriteShippedConfig;

/// The four calibration marks in the picture and the robot's positions of
/// them: P0 the corner, P1 and P2 the arm ends, P3 the check mark.
struct Calibration {
    std::vector<cv::Point2f> camera;
    std::vector<App::DataTypes::Vector3> robot;
};

/// The changes that put a calibration into the configuration.
std::vector<Setting> CalibrationSettings(const Calibration& calibration);

/// The robot position of an image point, solved by hand from the three frame
/// marks: p = P0 + a (P1 - P0) + b (P2 - P0) goes to R0 + a (R1 - R0) + b (R2 - R0).
App::DataTypes::Vector3 RobotPointOf(const Calibration& calibration, cv::Point2f imagePoint);

/// An arrow-like red part (so its orientation is defined over the whole turn)
/// at a centre, turned by an angle in degrees.
struct Part {
    cv::Point2f centre;
    double angle;
};

/// The part's outline in picture pixels.
std::vector<cv::Point2f> PartOutline(const Part& part);
/// The centre of the part's area, from the ideal outline.
cv::Point2f AreaCentre(const Part& part);
/// The part's turn about the robot's Z axis in degrees, from the picture's x
/// axis: two points along its axis mapped through the calibration by hand.
double RobotAngleOf(const Calibration& calibration, const Part& part);

/// A 640 x 480 grey conveyor picture with the red parts drawn as a camera sees them.
cv::Mat SceneWithParts(const std::vector<Part>& parts);

} // namespace E2e
