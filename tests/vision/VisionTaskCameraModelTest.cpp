// The vision task with a camera model: refused models, results through the
// marks' plane at the part height, and the marks' reprojection error.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CameraModel.h"
#include "CaptureOutput.h"
#include "MarkPlane.h"
#include "SyntheticCamera.h"
#include "TaskFixture.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;
using namespace VisionTests;

namespace {

using Synthetic::Camera;

const std::vector<cv::Point2d> kPlaneMarks = {{-140, -100}, {140, -100}, {-140, 100}, {-84, -60}};

cv::Point3f RobotOf(cv::Point2d plane) {
    return {static_cast<float>(300.0 + plane.x), static_cast<float>(-50.0 - plane.y), 20.0f};
}

void SaveModel(const Camera& camera, cv::Size size) {
    CameraModel model;
    model.cameraMatrix = camera.matrix;
    model.distortion = camera.distortion;
    model.pictureSize = size;
    std::string error;
    std::filesystem::create_directories("Data");
    ASSERT_TRUE(model.Save(CameraModel::kFileName, error)) << error;
}

std::vector<Setting> CalibratedFor(const Camera& camera, std::vector<Setting> more = {}) {
    std::vector<cv::Point2f> pixels;
    std::vector<cv::Point3f> robot;
    for (const cv::Point2d& mark : kPlaneMarks) {
        pixels.push_back(camera.ToPixel(mark));
        robot.push_back(RobotOf(mark));
    }
    std::vector<Setting> settings = CalibrationSettings(pixels, robot);
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

class CameraModelTaskTest : public ::testing::Test {
protected:
    void SetUp() override { WritePicture("Data/Sim.bmp", PictureWithRedParts({})); }

    TempWorkDir m_dir;
};

} // namespace

TEST_F(CameraModelTaskTest, AModelForAnotherPictureSizeIsRefusedAtStartAndResultsWithIt) {
    const Camera camera = Camera::TiltedAndDistorted();
    SaveModel(camera.Scaled(2.0), cv::Size(1280, 960));
    CaptureOutput output;
    auto task = SimulationTask(CalibratedFor(camera));
    const std::string refusal =
        "camera model ./Data/CameraModel.yml refused: it is for 1280 x 960 pictures, the camera gives 640 x 480";
    EXPECT_NE(output.Err().find(refusal + "; remove it or make a new one with ocelix-camera-model\n"),
              std::string::npos)
        << output.Err();
    EXPECT_FALSE(task->HasCameraModel());
    EXPECT_EQ(task->ResultRefusal(), refusal);
}

TEST_F(CameraModelTaskTest, ResultsGoThroughTheMarksPlaneAtThePartHeight) {
    const Camera camera = Camera::TiltedAndDistorted();
    SaveModel(camera, camera.size);
    struct Case {
        float height;
        cv::Point2f pixel;
    };
    const Case cases[] = {{0.0f, {600.25f, 430.5f}}, {0.0f, {20.0f, 15.75f}}, {35.0f, {320.5f, 240.5f}}};
    for (const Case& c : cases) {
        CaptureOutput quiet;
        auto task = SimulationTask(CalibratedFor(camera, {{"OffsetValues", "PartHeight", std::to_string(c.height)}}));
        ASSERT_TRUE(task->HasCameraModel());
        EXPECT_EQ(task->ResultRefusal(), "");
        EXPECT_LT(task->GetMarksReprojectionError(), 0.01f);
        task->m_detector = std::make_shared<FixedResultDetector>(std::vector<cv::Point2f>{c.pixel}, 0.0f);
        task->EvaluatePicture();
        const auto target = task->GetResultTarget();

        // Seen by the true camera (robot -> plane frame by hand), the target
        // lies on the found pixel, lifted toward the camera by the height.
        const cv::Point3d plane(target.x - 300.0, -50.0 - target.y, 20.0 - target.z);
        EXPECT_NEAR(plane.z, -c.height, 1e-3);
        std::vector<cv::Point2d> seen;
        cv::projectPoints(std::vector<cv::Point3d>{plane}, camera.rvec, camera.tvec, camera.matrix, camera.distortion,
                          seen);
        EXPECT_LT(cv::norm(cv::Point2f(seen[0]) - c.pixel), 0.01) << c.pixel << " height " << c.height;
    }
}

namespace {

// A part with an axis: its picture angle and its spread about the centre.
class AxisDetector : public FixedResultDetector {
public:
    AxisDetector(cv::Point2f point, float angle, const cv::Vec3d& spread) : FixedResultDetector({point}, {angle}, angle) {
        m_objectSpreads = {spread};
    }
    float getDetectorParameter(std::string name) const override { return name == "AngleRange" ? 360.0f : -1.0f; }
};

} // namespace

// Toward a corner of a tilted, distorted picture the lens stretches one way
// more than the other, which turns an elongated part's axis in the picture;
// the turns answered are still the part's turns on the plane.
TEST_F(CameraModelTaskTest, TurnsAreThoseOnThePlaneWhereTheLensShearsThePicture) {
    const Camera camera = Camera::TiltedAndDistorted();
    SaveModel(camera, camera.size);
    CaptureOutput quiet;
    auto task = SimulationTask(CalibratedFor(camera));
    ASSERT_TRUE(task->HasCameraModel());
    const cv::Point2d at(-145.0, 105.0);
    const cv::Point2f pixel = camera.ToPixel(at);
    // Picture pixels per plane millimetre at the part.
    constexpr double kStep = 0.5;
    const cv::Point2f dx = (camera.ToPixel(at + cv::Point2d(kStep, 0)) - camera.ToPixel(at - cv::Point2d(kStep, 0))) /
                           static_cast<float>(2 * kStep);
    const cv::Point2f dy = (camera.ToPixel(at + cv::Point2d(0, kStep)) - camera.ToPixel(at - cv::Point2d(0, kStep))) /
                           static_cast<float>(2 * kStep);
    const cv::Matx22d toPicture(dx.x, dy.x, dx.y, dy.y);
    const auto answer = [&](double planeDegrees) {
        const double t = planeDegrees * CV_PI / 180.0;
        const cv::Matx22d turn(std::cos(t), -std::sin(t), std::sin(t), std::cos(t));
        // 25 mm along the part's axis, 11 across (standard deviations).
        const cv::Matx22d onPicture = toPicture * turn * cv::Matx22d(625, 0, 0, 121) * turn.t() * toPicture.t();
        // What a detector measures: the principal axis in the picture, on the
        // side the part points to.
        double axis = 0.5 * std::atan2(2.0 * onPicture(0, 1), onPicture(0, 0) - onPicture(1, 1));
        const cv::Vec2d pointing = toPicture * cv::Vec2d(std::cos(t), std::sin(t));
        if (std::cos(axis - std::atan2(pointing[1], pointing[0])) < 0.0) {
            axis += CV_PI;
        }
        task->m_detector = std::make_shared<AxisDetector>(
            pixel, static_cast<float>(axis * 180.0 / CV_PI),
            cv::Vec3d(onPicture(0, 0), onPicture(0, 1), onPicture(1, 1)));
        task->EvaluatePicture();
        return task->GetResultAngle();
    };
    const float zero = answer(0.0);
    for (const double degrees : {20.0, 45.0, 70.0, 135.0}) {
        // The robot's y runs against the plane's, so its turns do too.
        const double turned = std::remainder(answer(degrees) - zero + degrees, 360.0);
        EXPECT_LT(std::abs(turned), 0.05) << degrees << " degrees on the plane";
    }
}

namespace {

// A red bar 60 x 20 mm on a grey table, turned by `degrees` about `centre`
// (plane millimetres), as `camera` sees it.
cv::Mat BarPicture(const Camera& camera, cv::Point2d centre, double degrees) {
    const cv::Scalar grey(200, 200, 200);
    Synthetic::Texture table = Synthetic::Plane(centre - cv::Point2d(60, 60), {120, 120}, 0.1, grey);
    const double t = degrees * CV_PI / 180.0;
    std::vector<cv::Point2d> outline;
    for (const cv::Point2d corner : {cv::Point2d(-30, -10), cv::Point2d(30, -10), cv::Point2d(30, 10),
                                     cv::Point2d(-30, 10)}) {
        outline.push_back(centre + cv::Point2d(corner.x * std::cos(t) - corner.y * std::sin(t),
                                               corner.x * std::sin(t) + corner.y * std::cos(t)));
    }
    Synthetic::FillPolygon(table, outline, cv::Scalar(30, 30, 220));
    return Synthetic::Render(camera, table, 3, grey);
}

} // namespace

// Toward a corner of a tilted, distorted picture the centre of a part's
// picture is not the picture of its centre (the lens bends its outline, the
// tilt squeezes its far side) and its sides are not square: the part is
// measured where it has its true shape. The 90 degree range measures a side,
// which the shear turns differently from the axis.
TEST_F(CameraModelTaskTest, APartIsMeasuredWhereItHasItsTrueShape) {
    const Camera camera = Camera::TiltedAndDistorted();
    SaveModel(camera, camera.size);
    CaptureOutput quiet;
    auto task = SimulationTask(CalibratedFor(camera, {{"ContourDetectorSettings", "TestContours", "0"},
                                                      {"ContourDetectorSettings", "AngleRange", "90"}}));
    ASSERT_EQ(task->ResultRefusal(), "");
    const cv::Point2d at(-125.0, 85.0);
    std::vector<float> angles;
    for (const double degrees : {20.0, 65.0}) {
        WritePicture("Data/Sim.bmp", BarPicture(camera, at, degrees));
        ASSERT_EQ(task->EvaluatePicture(), 1) << degrees;
        const auto target = task->GetResultTarget();
        const cv::Point3f truth = RobotOf(at);
        EXPECT_LT(std::hypot(target.x - truth.x, target.y - truth.y), 0.05) << degrees << " degrees";
        angles.push_back(task->GetResultAngle());
    }
    // The robot's y runs against the plane's, so its turns do too.
    EXPECT_LT(std::abs(std::remainder(angles[1] - angles[0] + 45.0, 90.0)), 0.1);
}
