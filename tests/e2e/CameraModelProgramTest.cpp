// A camera tilted by 5 degrees with 3 % barrel distortion, its lens model in
// ./Data/CameraModel.yml: the real program against the loopback simulator
// gives the part's pose to half a millimetre, and saves camera pictures for
// the model on request.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "CameraModel.h"
#include "DataTypes/Matrix44.h"
#include "ProgramFixture.h"
#include "SyntheticCamera.h"

namespace {

using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using RobotSim::FunctionOutcome;
using RobotSim::StringParameter;
using Synthetic::Camera;

const cv::Scalar kBelt(178, 182, 186);
const cv::Scalar kRed(20, 20, 220);
// P0 the corner, P1 the longer arm's end, P2 the shorter's, P3 the check mark (plane millimetres).
const std::vector<cv::Point2d> kMarks = {{-140, -100}, {140, -100}, {-140, 100}, {-84, -60}};

// The robot's frame with its axes swapped against the plane's (seen from
// above, as the robot sees its table) and moved.
Vector3 RobotOf(cv::Point2d plane) {
    return Vector3(static_cast<float>(450.0 + plane.y), static_cast<float>(50.0 + plane.x), 20.0f);
}

class CameraModelProgramTest : public E2e::ProgramTest {
protected:
    // The configuration calibrated with the marks as this camera sees them,
    // its lens model, and a picture of one part.
    void WriteScene(const Camera& camera, cv::Point2d at, double angle) {
        E2e::Calibration calibration;
        for (const cv::Point2d& mark : kMarks) {
            calibration.camera.push_back(camera.ToPixel(mark));
            calibration.robot.push_back(RobotOf(mark));
        }
        WriteFixture({}, E2e::CalibrationSettings(calibration));
        Synthetic::Texture plane = Synthetic::Plane({-200, -160}, {400, 320}, 0.1, kBelt);
        Synthetic::FillPolygon(plane, Synthetic::ArrowOutline(at, angle), kRed);
        E2e::WritePicture("Data/Sim.bmp", Synthetic::Render(camera, plane, 2, kBelt));
        CameraModel model;
        model.cameraMatrix = camera.matrix;
        model.distortion = camera.distortion;
        model.pictureSize = camera.size;
        std::string error;
        ASSERT_TRUE(model.Save(CameraModel::kFileName, error)) << error;
    }

    std::optional<double> Number(const std::string& name) const {
        const auto variable = m_sim.GetStoredVariable(name);
        return variable ? std::optional<double>(variable->number()) : std::nullopt;
    }
};

} // namespace

TEST_F(CameraModelProgramTest, TiltedDistortedCameraGivesThePoseToHalfAMillimetreAndSavesPictures) {
    const cv::Point2d at(95.0, 62.5);  // toward a corner, where tilt and distortion are largest
    WriteScene(Camera::TiltedAndDistorted(), at, 33.3);
    StartAndWaitForImages();
    EXPECT_NE(m_app->Out().find("Camera model ./Data/CameraModel.yml: 640 x 480"), std::string::npos)
        << m_app->Out();

    const auto outcome = CallDetection();
    ASSERT_TRUE(outcome) << m_app->Out() << m_app->Err();
    ASSERT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason << m_app->Err();
    const auto position = m_sim.GetStoredVariable("P1");
    ASSERT_TRUE(position && position->position().has_cartesian());
    const Matrix44 pose(position->position().cartesian());
    const Vector3 truth = RobotOf(Synthetic::AreaCentre(Synthetic::ArrowOutline(at, 33.3)));
    EXPECT_NEAR(pose.GetX(), truth.x, 0.5);
    EXPECT_NEAR(pose.GetY(), truth.y, 0.5);
    EXPECT_NEAR(pose.GetZ(), truth.z, 0.5);

    // Pictures for a new model, from the camera the program holds.
    for (int count = 1; count <= 2; ++count) {
        const auto saved = Call("Save_picture", {StringParameter("Folder", "./Data/Pictures/"),
                                                 StringParameter("CountVariable", "Pictures")});
        ASSERT_TRUE(saved) << m_app->Err();
        ASSERT_EQ(saved->result, FunctionOutcome::Result::Done) << saved->reason;
        EXPECT_EQ(Number("Pictures"), std::optional<double>(count));
    }
    std::vector<std::filesystem::path> pictures;
    for (const auto& entry : std::filesystem::directory_iterator("Data/Pictures")) {
        pictures.push_back(entry.path());
    }
    ASSERT_EQ(pictures.size(), 2u);
    const cv::Mat picture = cv::imread(pictures.front().string(), cv::IMREAD_COLOR);
    EXPECT_EQ(picture.size(), cv::Size(640, 480));
    EXPECT_NE(m_app->Out().find(pictures.front().filename().string()), std::string::npos)
        << m_app->Out();
}
