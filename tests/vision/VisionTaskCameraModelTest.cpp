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

const std::vector<cv::Point2d> kMarks = {{-140, -100}, {140, -100}, {-140, 100}, {-84, -60}};

cv::Point3f RobotOf(cv::Point2d plane) {
    return {static_cast<float>(300.0 + plane.x), static_cast<float>(-50.0 - plane.y), 20.0f};
}

Camera TiltedAndDistorted() {
    Camera camera = Camera::Barrel(-3.0);
    camera.rvec = Camera::Tilted(5.0).rvec;
    return camera;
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
    for (const cv::Point2d& mark : kMarks) {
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
    const Camera camera = TiltedAndDistorted();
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
    const Camera camera = TiltedAndDistorted();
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
