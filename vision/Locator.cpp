#include "Locator.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "MarkPattern.h"

namespace Locator {

namespace {

using Vector3 = Calibration::Vector3;

// The last of the first ten parts is the one calls have always got.
constexpr size_t kChosenAmong = 10;

// Into (-180, 180], the range a pose reads back.
double Normalised(double degrees) {
    double normalised = std::fmod(degrees, 360.0);
    if (normalised <= -180.0) {
        normalised += 360.0;
    } else if (normalised > 180.0) {
        normalised -= 360.0;
    }
    return normalised;
}

// How the parts of one pass reach the robot's frame: the calibration, the
// turn the pass's picture had, and the parts' height for a camera model.
struct Mapping {
    const Calibration& calibration;
    int rotation;
    float partHeight;

    // The direction of the picture's x axis (as turned now) through the
    // three-mark map, radians in the robot's x-y plane. The affine map has
    // one direction everywhere, so this is the angles' zero wherever a part
    // lies; the perspective map's direction turns from place to place.
    double RobotDirection(double degrees) const {
        // Long enough that the float transform's rounding does not show in the angle.
        constexpr double kLength = 1000.0;
        const double turn = calibration.QuarterTurnsTo(rotation) * M_PI / 2.0;
        const Vector3 origin = calibration.ThreeMarkToRobot(0.0f, 0.0f, 0.0f);
        const double radians = degrees * M_PI / 180.0;
        const double x = kLength * std::cos(radians);
        const double y = kLength * std::sin(radians);
        // Into the picture as turned when the marks were found.
        const double xThen = std::cos(turn) * x + std::sin(turn) * y;
        const double yThen = -std::sin(turn) * x + std::cos(turn) * y;
        const Vector3 end =
            calibration.ThreeMarkToRobot(static_cast<float>(xThen), static_cast<float>(yThen), 0.0f);
        return std::atan2(static_cast<double>(end.y) - origin.y, static_cast<double>(end.x) - origin.x);
    }

    // The pose's A is a turn about the robot's Z axis, so the part's direction
    // in the picture is carried through the calibration: a camera looking down
    // sees the robot's table mirrored, and a part turning one way in the
    // picture turns the other way for the robot. Measured from the picture's
    // x axis, so that a part lying along it keeps A = OffsetAngle.
    float RobotAngle(float imageAngle) const {
        if (!calibration.HasTransforms() || !std::isfinite(imageAngle)) {
            return imageAngle;
        }
        return static_cast<float>(Normalised((RobotDirection(imageAngle) - RobotDirection(0.0)) * 180.0 / M_PI));
    }

    // Through the camera model onto the marks' plane lifted by the parts'
    // height; false when the viewing ray misses it.
    bool ModelToRobot(cv::Point2f turned, Vector3& robot) const {
        cv::Point3d onPlane;
        if (!calibration.Plane().ToRobot(calibration.ToRawPicture(turned, rotation), partHeight, onPlane)) {
            return false;
        }
        robot = Vector3(static_cast<float>(onPlane.x), static_cast<float>(onPlane.y), static_cast<float>(onPlane.z));
        return true;
    }

    // Where a point of the picture (as turned now) lies for the robot: with a
    // camera model on the marks' plane lifted by the parts' height, without
    // one through the four marks' perspective map. False where there is no
    // such point: a ray that misses the plane, a point at or beyond the
    // horizon.
    bool PlaneToRobot(cv::Point2f turned, Vector3& robot) const {
        if (calibration.Plane().IsBuilt()) {
            return ModelToRobot(turned, robot);
        }
        const cv::Point2f point = calibration.ToCalibrationTurn(turned, rotation);
        robot = calibration.ToRobot(point.x, point.y, 0.0f);
        return std::isfinite(robot.x) && std::isfinite(robot.y) && std::isfinite(robot.z);
    }

    // A lens that stretches the picture more one way than the other (toward a
    // corner of a distorted picture, across a tilt) turns an elongated part's
    // principal axis in the picture away from the line that carries its axis
    // on the plane. The part's spread, carried onto the plane through the
    // local stretch of the model or the perspective map, gives the axis
    // there; the difference in radians (a few degrees at most) is what
    // carrying the picture's axis misses. Zero without a spread, for a part
    // too round to have an axis, or where the points cannot be carried.
    double AxisShear(cv::Point2f centre, const std::optional<cv::Vec3d>& spread, double measured) const {
        if (!spread) {
            return 0.0;
        }
        const double xx = (*spread)[0];
        const double xy = (*spread)[1];
        const double yy = (*spread)[2];
        // As round as the detector counts a part without an axis.
        constexpr double kLeastElongation = 0.05;
        if (!(xx + yy > 0.0) || std::hypot(xx - yy, 2.0 * xy) / (xx + yy) < kLeastElongation) {
            return 0.0;
        }
        // The plane's millimetres per picture pixel at the centre, one column per picture axis.
        constexpr float kStep = 2.0f;
        Vector3 right;
        Vector3 left;
        Vector3 down;
        Vector3 up;
        const cv::Point2f across(kStep, 0.0f);
        const cv::Point2f along(0.0f, kStep);
        if (!PlaneToRobot(centre + across, right) || !PlaneToRobot(centre - across, left) ||
            !PlaneToRobot(centre + along, down) || !PlaneToRobot(centre - along, up)) {
            return 0.0;
        }
        const cv::Matx22d stretch((static_cast<double>(right.x) - left.x) / (2.0 * kStep),
                                  (static_cast<double>(down.x) - up.x) / (2.0 * kStep),
                                  (static_cast<double>(right.y) - left.y) / (2.0 * kStep),
                                  (static_cast<double>(down.y) - up.y) / (2.0 * kStep));
        const cv::Matx22d onPicture(xx, xy, xy, yy);
        const cv::Matx22d onPlane = stretch * onPicture * stretch.t();
        double pictureAxis = 0.5 * std::atan2(2.0 * xy, xx - yy);
        double planeAxis = 0.5 * std::atan2(2.0 * onPlane(0, 1), onPlane(0, 0) - onPlane(1, 1));
        // The measured direction is the part's axis or, in the 90 degree
        // range, may be the one across it. On the plane the two are square to
        // each other, in a stretched picture they are not: the shear is that
        // of whichever of them the measured direction lies nearer.
        if (std::abs(std::remainder(measured - pictureAxis, CV_PI)) > CV_PI / 4.0) {
            pictureAxis += CV_PI / 2.0;
            planeAxis += CV_PI / 2.0;
        }
        const cv::Vec2d carried = stretch * cv::Vec2d(std::cos(pictureAxis), std::sin(pictureAxis));
        // Both are axes: half a turn apart is the same axis.
        const double shear = std::remainder(planeAxis - std::atan2(carried[1], carried[0]), CV_PI);
        constexpr double kLargestShear = 5.0 * CV_PI / 180.0;
        return std::isfinite(shear) && std::abs(shear) <= kLargestShear ? shear : 0.0;
    }

    // The part's turn in the robot's plane at its own centre: two points
    // along its axis in the picture, carried onto the plane through the model
    // or the perspective map. Zero stays where the three-mark map puts it, so
    // that the angle means the same with or without the model, and the same
    // turn of a part reads the same anywhere in the picture.
    bool PlaneAngle(const PassPart& part, float& angle) const {
        constexpr float kReach = 10.0f;  // pixels either side of the centre
        const double a = part.angle * CV_PI / 180.0;
        const cv::Point2f along(static_cast<float>(kReach * std::cos(a)), static_cast<float>(kReach * std::sin(a)));
        Vector3 head;
        Vector3 tail;
        if (!PlaneToRobot(part.centre + along, head) || !PlaneToRobot(part.centre - along, tail)) {
            return false;
        }
        const double onPlane = std::atan2(static_cast<double>(head.y) - tail.y, static_cast<double>(head.x) - tail.x) +
                               AxisShear(part.centre, part.spread, a);
        angle = static_cast<float>(Normalised((onPlane - RobotDirection(0.0)) * 180.0 / CV_PI));
        return true;
    }
};

FoundPart Place(const PassPart& found, const Mapping& mapping, bool measuresAngle, const ResultSettings& settings) {
    FoundPart part;
    part.angle = mapping.RobotAngle(found.angle);
    // The perspective map undoes a tilt, the camera model also lens
    // distortion; a point they cannot carry gives no pose.
    if (!mapping.PlaneToRobot(found.centre, part.centre)) {
        part.centre = Vector3(NAN, NAN, NAN);
    }
    // The turn is measured on the marks' plane at the part; a detector
    // without an angle mode has none to measure.
    float onPlane = 0.0f;
    if (measuresAngle && mapping.calibration.HasTransforms() && std::isfinite(found.angle) &&
        mapping.PlaneAngle(found, onPlane)) {
        part.angle = onPlane;
    }
    part.area = found.area;
    part.score = found.score;
    // The offsets are given in the part's own frame, so they turn with it
    // about the robot's Z axis.
    const double angle = part.angle * M_PI / 180.0;
    part.target = part.centre;
    part.target.x += static_cast<float>(settings.offsetX * std::cos(angle) - settings.offsetY * std::sin(angle));
    part.target.y += static_cast<float>(settings.offsetX * std::sin(angle) + settings.offsetY * std::cos(angle));
    part.target.z += settings.offsetZ;
    return part;
}

} // namespace

std::string PictureSizeRefusal(cv::Size picture, cv::Size configured) {
    return "the camera's picture is " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
           ", the configuration's width and height are " + std::to_string(configured.width) + " x " +
           std::to_string(configured.height);
}

std::string Refusal(const PassResult& pass, const Calibration& calibration) {
    // Without a calibration no picture could give a pose, so that comes
    // first: a new installation with no camera attached yet says what to do
    // first, and the screen shows the placeholder picture all the same.
    std::string refusal = calibration.Refusal();
    if (!refusal.empty()) {
        return refusal;
    }
    if (pass.placeholder) {
        return "no camera picture";
    }
    // The calibration's turns and the camera model are of pictures of the
    // configured size; points of another size land elsewhere.
    const cv::Size configured = calibration.PictureSize();
    if (configured.width > 0 && configured.height > 0 && pass.pictureSize != configured) {
        return PictureSizeRefusal(pass.pictureSize, configured);
    }
    if (!pass.missingReference.empty()) {
        return "no reference contour taught: " + pass.missingReference + " is missing";
    }
    return std::string();
}

Located Locate(const PassResult& pass, const Calibration& calibration, const ResultSettings& settings) {
    Located located;
    located.refusal = Refusal(pass, calibration);
    const Mapping mapping{calibration, pass.rotation, settings.partHeight};
    const bool measuresAngle = pass.angleRange > 0.0f;
    located.parts.reserve(pass.parts.size());
    for (const PassPart& part : pass.parts) {
        located.parts.push_back(Place(part, mapping, measuresAngle, settings));
    }
    return located;
}

std::optional<App::DataTypes::Matrix44> PoseOf(const FoundPart& part, const PassResult& pass,
                                               const ResultSettings& settings) {
    // The blob detector finds no orientation, so no angle offset applies to it.
    const float offsetAngle = pass.detector == "Contour" ? settings.offsetAngle : 0.0f;
    const float angle = part.angle + offsetAngle;
    if (!MarkPattern::IsPlausible(part.target) || !MarkPattern::IsPlausible(angle)) {
        return std::nullopt;
    }
    App::DataTypes::Matrix44 pose;
    pose.SetX(part.target.x);
    pose.SetY(part.target.y);
    pose.SetZ(part.target.z);
    pose.SetA(angle);
    return pose;
}

size_t ChosenIndex(size_t count) { return std::min(count, kChosenAmong) - 1; }

// Through the perspective map the same offset covers more pixels where the
// table is nearer the camera: it is drawn as it is in the middle of the
// marks, where the map is known best, rather than at the robot's origin,
// which may lie far outside the picture or beyond its horizon.
cv::Point2f OffsetInCamera(const Calibration& calibration, const ResultSettings& settings, int rotation) {
    const std::vector<Vector3>& marks = calibration.GetPoints().camera;
    const Vector3 middle = calibration.HasTransforms() ? (marks[1] + marks[2]) * 0.5f : Vector3(0.0f, 0.0f, 0.0f);
    const Vector3 robot = calibration.ToRobot(middle.x, middle.y, 0.0f);
    const Vector3 moved =
        calibration.ToCamera(robot.x + settings.offsetX, robot.y + settings.offsetY, robot.z + settings.offsetZ);
    cv::Point2f d(moved.x - middle.x, moved.y - middle.y);
    if (!std::isfinite(d.x) || !std::isfinite(d.y)) {
        // Nothing sound to draw.
        return cv::Point2f(0.0f, 0.0f);
    }
    const int turns = calibration.QuarterTurnsTo(rotation);
    if (turns > 0) {
        const float angle = static_cast<float>(turns * M_PI / 2.0);
        d = cv::Point2f(static_cast<float>(std::cos(angle) * d.x + std::sin(angle) * d.y),
                        static_cast<float>(-std::sin(angle) * d.x + std::cos(angle) * d.y));
    }
    return d;
}

} // namespace Locator
