// The four marks' perspective map against a synthetic tilted camera: exact
// over the whole picture and beyond it, no point at or beyond the horizon,
// and a part's turn measured where it lies.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "Angles.h"
#include "Calibration.h"
#include "CaptureOutput.h"
#include "Locator.h"
#include "SyntheticCamera.h"

namespace {

using Synthetic::Camera;
using Vector3 = Calibration::Vector3;

// P0 to P3 on the plane (millimetres), filling most of the picture.
const std::vector<cv::Point2d> kPatternMarks = {{-140, -100}, {140, -100}, {-140, 100}, {-84, -60}};

// Where the robot has a point of the camera's plane: mirrored, as a camera
// looking down sees the table, turned and moved; `tilt` turns the plane about
// the robot's x axis, so that it is not level for the robot.
struct RobotFrame {
    const char* what;
    double tilt;
    double height;

    cv::Point3d Of(cv::Point2d plane) const {
        const double t = tilt * TestSupport::kPi / 180.0;
        const cv::Vec3d level(plane.x, -plane.y, 0.0);
        const cv::Matx33d turn(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t));
        const cv::Vec3d r = turn * level + cv::Vec3d(300.0, -50.0, height);
        return {r[0], r[1], r[2]};
    }
};

const RobotFrame kLevel{"a level plane", 0.0, 20.0};

// `checkMarkOff`: how far off the robot point of P3 was taught.
Calibration CalibratedFor(const Camera& camera, const RobotFrame& frame, cv::Point3d checkMarkOff = {}) {
    Calibration::Points points;
    for (const cv::Point2d& mark : kPatternMarks) {
        const cv::Point2f pixel = camera.ToPixel(mark);
        const cv::Point3d robot = frame.Of(mark) + (points.robot.size() == 3 ? checkMarkOff : cv::Point3d());
        points.camera.emplace_back(pixel.x, pixel.y, 0.0f);
        points.robot.emplace_back(static_cast<float>(robot.x), static_cast<float>(robot.y),
                                  static_cast<float>(robot.z));
    }
    TestSupport::CaptureOutput quiet;
    return Calibration::Make(points, camera.size, std::nullopt, "", 1);
}

double Distance(const Vector3& a, const cv::Point3d& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

bool Finite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A tilted camera sees the plane through a perspective map, which the four
// marks fix: every point between the marks, beyond them and beyond the
// picture lands where the camera sees it, both ways. The three-mark map is
// millimetres off at the picture's edges. P3 is where the pattern has it: a
// check mark taught a millimetre off (which the robot points' check lets
// through) moves nothing.
TEST(MarkPerspectiveTest, ATiltedCameraIsFollowedExactlyOverThePictureAndBeyond) {
    const Camera camera = Camera::Tilted(5.0);
    struct Case {
        RobotFrame frame;
        cv::Point3d checkMarkOff;
    };
    const Case cases[] = {
        {kLevel, {}},
        {{"a plane tilted for the robot", 12.0, -35.0}, {}},
        {{"the check mark taught 1 mm off", 0.0, 20.0}, {0.8, -0.6, 0.3}},
    };
    for (const Case& c : cases) {
        const RobotFrame& frame = c.frame;
        SCOPED_TRACE(frame.what);
        const Calibration calibration = CalibratedFor(camera, frame, c.checkMarkOff);
        ASSERT_TRUE(calibration.HasTransforms());
        double worst = 0.0;
        double worstAffine = 0.0;
        // The picture shows -160 to 160 by -120 to 120 mm.
        for (double x = -240.0; x <= 240.0; x += 40.0) {
            for (double y = -180.0; y <= 180.0; y += 30.0) {
                const cv::Point2f pixel = camera.ToPixel({x, y});
                const cv::Point3d truth = frame.Of({x, y});
                worst = std::max(worst, Distance(calibration.ToRobot(pixel.x, pixel.y, 0.0f), truth));
                worstAffine = std::max(worstAffine, Distance(calibration.ThreeMarkToRobot(pixel.x, pixel.y, 0.0f), truth));
                const Vector3 seen = calibration.ToCamera(static_cast<float>(truth.x), static_cast<float>(truth.y),
                                                          static_cast<float>(truth.z));
                EXPECT_LT(std::hypot(seen.x - pixel.x, seen.y - pixel.y), 1e-2) << x << ", " << y;
                EXPECT_NEAR(seen.z, 0.0f, 1e-3) << x << ", " << y;
            }
        }
        EXPECT_LT(worst, 5e-3);
        EXPECT_GT(worstAffine, 5.0);
    }
}

// A tilt keeps the perspective map; lens distortion read as perspective would
// be extrapolated by it (3 % barrel distortion: 18 px off in the corners, the
// affine map 3 px), so marks that fit no tilted camera give the affine map,
// with one line on stderr, even from a configuration stored before the check.
TEST(MarkPerspectiveTest, OnlyATiltKeepsThePerspectiveMap) {
    const std::string barrelLine = "Calibration: the marks look like lens distortion, not a tilt (no focal length "
                                   "fits them); the affine map of P0, P1 and P2 is used\n";
    struct Case {
        const char* what;
        Camera camera;
        bool kept;
        std::string err;
    };
    const Case cases[] = {
        {"tilted 5 deg", Camera::Tilted(5.0), true, ""},
        {"tilted 20 deg", Camera::Tilted(20.0), true, ""},
        {"barrel -3 %", Camera::Barrel(-3.0), false, barrelLine},
        {"tilted and barrel", Camera::TiltedAndDistorted(), false, barrelLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calibration::Points points;
        for (const cv::Point2d& mark : kPatternMarks) {
            const cv::Point2f pixel = c.camera.ToPixel(mark);
            const cv::Point3d robot = kLevel.Of(mark);
            points.camera.emplace_back(pixel.x, pixel.y, 0.0f);
            points.robot.emplace_back(static_cast<float>(robot.x), static_cast<float>(robot.y),
                                      static_cast<float>(robot.z));
        }
        TestSupport::CaptureOutput output;
        const Calibration calibration = Calibration::Make(points, c.camera.size, std::nullopt, "", 1);
        EXPECT_EQ(output.Err(), c.err);
        ASSERT_TRUE(calibration.HasTransforms());
        // How far the map in use and the affine map part over the picture's corners, in millimetres.
        double apart = 0.0;
        for (const cv::Point2f corner : {cv::Point2f(0, 0), cv::Point2f(639, 0), cv::Point2f(0, 479),
                                         cv::Point2f(639, 479)}) {
            const Vector3 inUse = calibration.ToRobot(corner.x, corner.y, 0.0f);
            const Vector3 affine = calibration.ThreeMarkToRobot(corner.x, corner.y, 0.0f);
            apart = std::max(apart, std::hypot(static_cast<double>(inUse.x) - affine.x,
                                               static_cast<double>(inUse.y) - affine.y));
        }
        if (c.kept) {
            EXPECT_GT(apart, 5.0);
        } else {
            EXPECT_LT(apart, 1e-3);
        }
        // The same marks in a picture turned by a quarter: the same answer.
        Calibration::Points turned = points;
        for (Vector3& p : turned.camera) {
            p = Vector3(static_cast<float>(c.camera.size.height - 1) - p.y, p.x, 0.0f);
        }
        turned.rotation = 1;
        TestSupport::CaptureOutput again;
        Calibration::Make(turned, c.camera.size, std::nullopt, "", 1);
        EXPECT_EQ(again.Err(), c.err);
    }
}

// Camera points where the three-mark map puts P3 and robot points of an exact
// pattern: the map is the affine one, far from the marks too.
TEST(MarkPerspectiveTest, MarksWithoutPerspectiveGiveTheAffineMap) {
    Calibration::Points points;
    points.camera = {{120, 100, 0}, {520, 100, 0}, {120, 380, 0}, {200, 156, 0}};
    points.robot = {{330, -100, 0}, {330, 100, 0}, {470, -100, 0}, {358, -60, 0}};
    const Calibration calibration = Calibration::Make(points, cv::Size(640, 480), std::nullopt, "", 1);
    EXPECT_NEAR(calibration.Perspective(), 0.0, 1e-6);
    // By hand: x = 330 + 140 (py - 100) / 280, y = -100 + 200 (px - 120) / 400.
    for (const cv::Point2f p : {cv::Point2f(320, 240), cv::Point2f(0, 0), cv::Point2f(-3000, 5000)}) {
        const Vector3 robot = calibration.ToRobot(p.x, p.y, 0.0f);
        EXPECT_NEAR(robot.x, 330.0 + 140.0 * (p.y - 100.0) / 280.0, 1e-3) << p;
        EXPECT_NEAR(robot.y, -100.0 + 200.0 * (p.x - 120.0) / 400.0, 1e-3) << p;
        EXPECT_NEAR(robot.z, 0.0, 1e-3) << p;
    }
}

// The horizon of the table lies some 9000 px above or below a camera tilted
// by 5 degrees. A point of the picture at or beyond it sees no point of the
// table, and one just before it a point absurdly far: neither gives a pose,
// while a point of the table ten metres away still maps exactly.
TEST(MarkPerspectiveTest, APointAtOrBeyondTheHorizonGivesNoPose) {
    const Camera camera = Camera::Tilted(5.0);
    const Calibration calibration = CalibratedFor(camera, kLevel);
    // The plane's normal in the camera's frame; the horizon is where the
    // viewing rays run along the plane.
    cv::Matx33d rotation;
    cv::Rodrigues(camera.rvec, rotation);
    const double f = camera.matrix(1, 1);
    const double cx = camera.matrix(0, 2);
    const double cy = camera.matrix(1, 2);
    const double horizon = cy - f * rotation(2, 2) / rotation(1, 2);
    const double away = horizon > cy ? 1.0 : -1.0;

    const cv::Point2d far(0.0, away * 10000.0);
    const cv::Point2f farPixel = camera.ToPixel(far);
    EXPECT_LT(Distance(calibration.ToRobot(farPixel.x, farPixel.y, 0.0f), kLevel.Of(far)), 0.1);

    PassResult pass;
    pass.pictureSize = camera.size;
    pass.detector = "Contour";
    const double beyond[] = {horizon - away * 50.0, horizon, horizon + away * 50.0, horizon + away * 60000.0};
    for (const double y : beyond) {
        SCOPED_TRACE("picture y " + std::to_string(y) + ", the horizon at " + std::to_string(horizon));
        EXPECT_FALSE(Finite(calibration.ToRobot(static_cast<float>(cx), static_cast<float>(y), 0.0f)));
        PassPart part;
        part.centre = cv::Point2f(static_cast<float>(cx), static_cast<float>(y));
        pass.parts = {part};
        const Locator::Located located = Locator::Locate(pass, calibration, ResultSettings());
        ASSERT_EQ(located.parts.size(), 1u);
        EXPECT_FALSE(Locator::PoseOf(located.parts[0], pass, ResultSettings()).has_value());
    }

    // Robot points on the far side of the camera are seen nowhere.
    const cv::Point3d behind = kLevel.Of({0.0, -away * 10000.0});
    EXPECT_FALSE(Finite(calibration.ToCamera(static_cast<float>(behind.x), static_cast<float>(behind.y),
                                             static_cast<float>(behind.z))));
}

// A part's turn is measured on the plane where the part lies: under a tilt
// the same turn on the table reads the same near a far corner of the picture
// as in its middle, and turning the part turns the answer by as much.
TEST(MarkPerspectiveTest, APartsTurnIsTheSameAnywhereUnderATilt) {
    const Camera camera = Camera::Tilted(5.0);
    const Calibration calibration = CalibratedFor(camera, kLevel);
    PassResult pass;
    pass.pictureSize = camera.size;
    pass.detector = "Contour";
    pass.angleRange = 360.0f;
    // The answer for a part at `at` (plane millimetres) turned by `degrees`
    // on the plane: the picture angle and spread a detector measures.
    const auto answer = [&](cv::Point2d at, double degrees) {
        constexpr double kStep = 0.5;
        const cv::Point2f dx = (camera.ToPixel(at + cv::Point2d(kStep, 0)) - camera.ToPixel(at - cv::Point2d(kStep, 0))) /
                               static_cast<float>(2 * kStep);
        const cv::Point2f dy = (camera.ToPixel(at + cv::Point2d(0, kStep)) - camera.ToPixel(at - cv::Point2d(0, kStep))) /
                               static_cast<float>(2 * kStep);
        const cv::Matx22d toPicture(dx.x, dy.x, dx.y, dy.y);
        const double t = degrees * TestSupport::kPi / 180.0;
        const cv::Matx22d turn(std::cos(t), -std::sin(t), std::sin(t), std::cos(t));
        // 25 mm along the part's axis, 11 across (standard deviations).
        const cv::Matx22d onPicture = toPicture * turn * cv::Matx22d(625, 0, 0, 121) * turn.t() * toPicture.t();
        // The principal axis in the picture, on the side the part points to.
        double axis = 0.5 * std::atan2(2.0 * onPicture(0, 1), onPicture(0, 0) - onPicture(1, 1));
        const cv::Vec2d pointing = toPicture * cv::Vec2d(std::cos(t), std::sin(t));
        if (std::cos(axis - std::atan2(pointing[1], pointing[0])) < 0.0) {
            axis += TestSupport::kPi;
        }
        PassPart part;
        part.centre = camera.ToPixel(at);
        part.angle = static_cast<float>(axis * 180.0 / TestSupport::kPi);
        part.spread = cv::Vec3d(onPicture(0, 0), onPicture(0, 1), onPicture(1, 1));
        pass.parts = {part};
        const Locator::Located located = Locator::Locate(pass, calibration, ResultSettings());
        return static_cast<double>(located.parts.at(0).angle);
    };
    const cv::Point2d middle(0.0, 0.0);
    const cv::Point2d corner(150.0, 112.0);
    const double zero = answer(corner, 0.0);
    for (const double degrees : {0.0, 20.0, 45.0, 70.0, 135.0}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees on the plane");
        EXPECT_LT(std::abs(std::remainder(answer(corner, degrees) - answer(middle, degrees), 360.0)), 0.05);
        // The robot's y runs against the plane's, so its turns do too.
        EXPECT_LT(std::abs(std::remainder(answer(corner, degrees) - zero + degrees, 360.0)), 0.05);
    }
}

} // namespace
