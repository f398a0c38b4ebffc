#include "MarkPattern.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace MarkPattern {

namespace {

constexpr size_t kMarkCount = 4;
// Larger than any limit; stands for points that cannot be checked at all.
constexpr float kWorstAccuracy = 1000.0f;

// How much the arm-length ratio of the robot points may differ from that of
// the camera points: hand-taught points and a slightly tilted camera stay well
// inside it, while swapped arms (a ratio turned upside down) never do for a
// pattern whose arms differ by a fifth or more.
constexpr double kArmRatioTolerance = 0.15;

double Length(const Vector3& v) {
    return std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z);
}

double ArmRatio(const std::vector<Vector3>& points) {
    return Length(points[1] - points[0]) / Length(points[2] - points[0]);
}

// The turning sense of P0 -> P1 -> P2 in the x-y plane.
double TurnSense(const std::vector<Vector3>& points) {
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    return static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x;
}

} // namespace

bool IsPlausible(float value) {
    return std::isfinite(value) && std::fabs(value) <= kPlausibleLimit;
}

bool IsPlausible(const Vector3& point) {
    return IsPlausible(point.x) && IsPlausible(point.y) && IsPlausible(point.z);
}

bool FourPlausible(const std::vector<Vector3>& points) {
    if (points.size() < kMarkCount) {
        return false;
    }
    return std::all_of(points.begin(), points.begin() + kMarkCount,
                       [](const Vector3& point) { return IsPlausible(point); });
}

bool SpansFrame(const std::vector<Vector3>& points) {
    if (!FourPlausible(points)) {
        return false;
    }
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    return Length(Vector3::Cross(u, v)) > 1e-6 * Length(u) * Length(v) && Length(u) > 0.0 && Length(v) > 0.0;
}

// Moving or turning the whole pattern does not change it, wherever the
// robot's origin lies: 1 for an exact pattern, 2 for an error of 1 % of the
// pattern's longer arm.
float Accuracy(const std::vector<Vector3>& points) {
    if (points.size() < kMarkCount) {
        // Too few points can never be accepted: both checks want more than 0.1.
        return -1.0f;
    }
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    const double size = std::max(Length(u), Length(v));
    const Vector3 expected = u * 0.2f + v * 0.2f + points[0];
    const double error = Length(points[3] - expected);
    const double accuracy = 1.0 + 100.0 * error / size;
    if (!std::isfinite(accuracy) || accuracy > kWorstAccuracy) {
        return kWorstAccuracy;
    }
    return static_cast<float>(accuracy);
}

bool AccuracyPasses(float accuracy, float limit) {
    return accuracy > 0.1f && accuracy < limit;
}

std::string AccuracyRefusal(const char* points, float accuracy, float limit) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << points << " points not adopted: accuracy " << accuracy << ", limit "
         << limit;
    return text.str();
}

// A camera looking down at the robot's table sees it mirrored (picture y runs
// down, the viewing direction is the robot's -Z), so the two sets turn in
// opposite senses; the same sense means the robot points were taught mirrored
// or with P1 and P2 swapped.
bool SamePattern(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot, std::string& reason) {
    const double cameraRatio = ArmRatio(camera);
    const double robotRatio = ArmRatio(robot);
    if (!(std::fabs(robotRatio / cameraRatio - 1.0) <= kArmRatioTolerance)) {
        std::ostringstream text;
        text << std::setprecision(3) << "the arms P0-P1 : P0-P2 are " << robotRatio << " : 1 for the robot but "
             << cameraRatio << " : 1 in the picture, limit " << kArmRatioTolerance * 100.0
             << " %; are P1 and P2 swapped?";
        reason = text.str();
        return false;
    }
    const double robotSense = TurnSense(robot);
    // A pattern standing upright in the robot's frame has no sense in x-y.
    if (std::fabs(robotSense) > 1e-6 * Length(robot[1] - robot[0]) * Length(robot[2] - robot[0]) &&
        (robotSense > 0) == (TurnSense(camera) > 0)) {
        reason = "the robot points are mirrored against the camera's view of the marks; are P1 and P2 swapped?";
        return false;
    }
    return true;
}

} // namespace MarkPattern
