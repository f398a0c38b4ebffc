#pragma once

#include <string>
#include <vector>

#include "DataTypes/Vector3.h"

/// Checks of four calibration points (P0 the corner, P1 and P2 the arms'
/// ends, P3 the check mark at a fifth of both arms), for the camera's marks
/// and the robot points alike.
namespace MarkPattern {

using Vector3 = App::DataTypes::Vector3;

/// Positions, calibration points and offsets farther than this (in
/// millimetres, or pixels) from the origin are faults, not measurements.
constexpr float kPlausibleLimit = 100000.0f;
/// The limit of `Accuracy` for robot points: within 3 % of the pattern.
/// Camera points have none: where a tilted camera sees P3 away from where P0
/// to P2 put it, that is the perspective the four-mark map follows
/// (MarkPerspective).
constexpr float kRobotAccuracyLimit = 4.0f;

bool IsPlausible(float value);
bool IsPlausible(const Vector3& point);
/// At least four points, the first four plausible.
bool FourPlausible(const std::vector<Vector3>& points);
/// Four usable points whose arms span a frame. A configuration not
/// calibrated yet reads its missing points as zeros, which span nothing.
bool SpansFrame(const std::vector<Vector3>& points);
/// How far the check mark P3 lies from where P0, P1 and P2 put it, relative
/// to the pattern's size, as 1 + 100 x that ratio; -1 for fewer than four.
float Accuracy(const std::vector<Vector3>& points);
/// Whether an accuracy passes `limit` (a perfect 1 passes, nonsense does not).
bool AccuracyPasses(float accuracy, float limit);
/// "<points> points not adopted: accuracy 5.0, limit 4.0".
std::string AccuracyRefusal(const char* points, float accuracy, float limit);
/// Whether camera and robot points describe the same pattern; `reason` says
/// how they differ when not.
bool SamePattern(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot, std::string& reason);

} // namespace MarkPattern
