// The defaults the program starts from: the sample the run command starts
// (configuration and pictures as the program reads them from its working
// directory), and the site default a new installation starts from.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ProgramFixture.h"
#include "StartupSettings.h"
#include "TempWorkDir.h"
#include "VisionTask.h"

namespace {

TEST(ShippedDefaultTest, FindsTheThreeRedPartsOfTheSamplePictureAndNotTheBlueOne) {
    TestSupport::TempWorkDir dir;
    const std::filesystem::path source(OCELIX_SOURCE_DIR);
    std::filesystem::copy_file(source / "rcapp.xml", "rcapp.xml");
    std::filesystem::copy(source / "Data", "Data", std::filesystem::copy_options::recursive);

    readXML(xmlFileName);
    ASSERT_TRUE(simulation);
    VisionTask task;
    task.Init(typeOfDetector, name, camID, camPort, simulation, simulationImageFile, xmlFileName);
    ASSERT_EQ(task.EvaluatePicture(), 3);

    // The centres the sample pictures were drawn with; the blue part lies at (130, 370).
    const std::vector<cv::Point2f> redParts = {{170, 140}, {450, 170}, {330, 350}};
    std::vector<cv::Point2f> found;
    {
        auto lock = task.Lock();
        found = task.m_detector->getAllKeypoints();
    }
    ASSERT_EQ(found.size(), 3u);
    for (const auto& part : redParts) {
        int near = 0;
        for (const auto& point : found) {
            near += cv::norm(cv::Point2f(point) - part) < 12.0 ? 1 : 0;
        }
        EXPECT_EQ(near, 1) << "part at " << part;
    }
}

// A new installation: camera 0 (none attached here), no calibration points.
// It must start, show its screen and refuse every call until the wizard has
// run, never answer with a pose.
class SiteDefaultTest : public E2e::ProgramTest {};

TEST_F(SiteDefaultTest, StartsShowsItsScreenAndAnswersNotCalibrated) {
    const std::filesystem::path source(OCELIX_SOURCE_DIR);
    std::filesystem::copy_file(source / "packaging/site-default/rcapp.xml", "rcapp.xml");
    std::filesystem::create_directory("Data");
    std::filesystem::copy_file(source / "Data/NoCamera.bmp", "Data/NoCamera.bmp");

    E2e::OcelixProcess& app = StartAndWaitForImages();
    ASSERT_TRUE(app.IsRunning()) << app.Out() << app.Err();
    EXPECT_NE(app.Err().find("Not calibrated yet: rcapp.xml lacks the camera or the robot calibration points; calls "
                             "are answered failed \"not calibrated\" until the calibration wizard has stored both\n"),
              std::string::npos)
        << app.Err();

    const auto outcome = CallDetection("Dosen Erkennung");
    ASSERT_TRUE(outcome) << app.Out() << app.Err();
    EXPECT_EQ(outcome->result, RobotSim::FunctionOutcome::Result::Failed);
    EXPECT_EQ(outcome->reason, "not calibrated");
    const auto found = m_sim.GetStoredVariable("Found");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number(), 0.0);
    EXPECT_FALSE(m_sim.GetStoredVariable("P1"));
    EXPECT_TRUE(app.IsRunning()) << app.Out() << app.Err();
}

} // namespace
