#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "TaskFixture.h"

using namespace VisionTests;
using TestSupport::CaptureOutput;
using TestSupport::CountOf;
using TestSupport::TempWorkDir;

namespace {

const std::vector<cv::Point2f> kMarks = {{100, 100}, {400, 100}, {100, 300}, {160, 140}};
const std::vector<cv::Point3f> kRobot = {{500, 0, 10}, {500, 300, 10}, {300, 0, 10}, {460, 60, 10}};

// Shape testing off: the parts are found by colour and size alone.
const std::vector<Setting> kFindByColour = {{"ContourDetectorSettings", "TestContours", "0"},
                                            {"ContourDetectorSettings", "AngleRange", "0"}};

class EvaluationTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories("Data"); }
    TempWorkDir dir;
};

TEST_F(EvaluationTest, SimulationPassCountsThePartsAndEncodesTheShownImage) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}, {{400, 200}, 30.f}, {{300, 380}, 60.f}}));
    auto task = SimulationTask(kFindByColour);
    CaptureOutput output;
    EXPECT_EQ(task->EvaluatePicture(), 3);
    ImageMap images = task->CopyImages();
    // The screen shows the overview unless told otherwise; only it is encoded.
    ASSERT_EQ(images.count("overview"), 1u);
    EXPECT_EQ(cv::imdecode(images["overview"], cv::IMREAD_COLOR).size(), cv::Size(640, 480));
    EXPECT_EQ(images.count("filtered"), 0u);
    EXPECT_EQ(images.count("binaryDetectionFrame"), 0u);
    EXPECT_EQ(images.count("originalContour"), 0u);
    EXPECT_NE(output.Out().find("No Frame\n"), std::string::npos);

    // Choosing another image encodes it at once from the last pass.
    for (const char* name : {"filtered", "binaryDetectionFrame"}) {
        task->SetShownImage(name);
        images = task->CopyImages();
        ASSERT_EQ(images.count(name), 1u) << name;
        EXPECT_EQ(cv::imdecode(images[name], cv::IMREAD_UNCHANGED).size(), cv::Size(639, 479)) << name;
    }

    cv::imwrite("Data/contourOrigDrawn1.bmp", cv::Mat(50, 60, CV_8UC3, cv::Scalar(255, 255, 0)));
    EXPECT_EQ(task->EvaluatePicture(), 3);
    images = task->CopyImages();
    ASSERT_EQ(images.count("originalContour"), 1u);
    EXPECT_EQ(cv::imdecode(images["originalContour"], cv::IMREAD_COLOR).size(), cv::Size(60, 50));

    // A new reference picture (a new teach) replaces the encoding.
    cv::imwrite("Data/contourOrigDrawn1.new.bmp", cv::Mat(70, 80, CV_8UC3, cv::Scalar(255, 255, 0)));
    std::filesystem::rename("Data/contourOrigDrawn1.new.bmp", "Data/contourOrigDrawn1.bmp");
    task->EvaluatePicture();
    images = task->CopyImages();
    EXPECT_EQ(cv::imdecode(images["originalContour"], cv::IMREAD_COLOR).size(), cv::Size(80, 70));
}

// The shown image follows every pass; the others stay as they were until
// chosen, and then show the latest pass.
TEST_F(EvaluationTest, ShownImageFollowsEveryPassAndAChosenOneShowsTheLatest) {
    const auto redPixels = [](const std::vector<unsigned char>& jpeg) {
        cv::Mat red;
        cv::inRange(cv::imdecode(jpeg, cv::IMREAD_COLOR), cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), red);
        return cv::countNonZero(red);
    };
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}}));
    auto task = SimulationTask(kFindByColour);
    CaptureOutput output;
    task->SetShownImage("filtered");
    ASSERT_EQ(task->EvaluatePicture(), 1);
    const int onePart = redPixels(task->CopyImages()["filtered"]);
    EXPECT_EQ(task->CopyImages().count("overview"), 0u);

    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}, {{400, 300}, 0.f}}));
    ASSERT_EQ(task->EvaluatePicture(), 2);
    EXPECT_GT(redPixels(task->CopyImages()["filtered"]), onePart * 3 / 2);
    task->SetShownImage("overview");
    EXPECT_GT(redPixels(task->CopyImages()["overview"]), onePart * 3 / 2);
}

TEST_F(EvaluationTest, MissingSimulationPictureIsReplacedByThePlaceholder) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}}));
    cv::imwrite("Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
    auto task = SimulationTask(kFindByColour);
    std::filesystem::remove("Data/Sim.bmp");
    CaptureOutput output;
    EXPECT_EQ(task->EvaluatePicture(), 0);
    EXPECT_NE(output.Err().find("ERROR! blank m_frame grabbed\n"), std::string::npos);
    EXPECT_EQ(task->CopyImages().count("overview"), 1u);
}

// The app function asks while the main loop keeps evaluating; the answer must
// come from a picture taken after the question.
TEST_F(EvaluationTest, ObjectCountWaitsForAPassThatStartsAfterTheCall) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}}));
    auto task = SimulationTask(kFindByColour);
    CaptureOutput output;  // before the thread starts printing
    std::atomic<bool> running{true};
    std::thread mainLoop([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            task->EvaluatePicture();
        }
    });
    EXPECT_EQ(task->GetNumberOfObjects(), 1);
    WritePicture("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}, {{450, 300}, 45.f}}));
    EXPECT_EQ(task->GetNumberOfObjects(), 2);
    running = false;
    mainLoop.join();
}

TEST_F(EvaluationTest, ResultTargetUsesTheTenthPointAndTurnsTheOffsetsWithTheObject) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    auto settings = CalibrationSettings(kMarks, kRobot);
    settings.push_back({"OffsetValues", "OffsetX", "10"});
    settings.push_back({"OffsetValues", "OffsetZ", "-2"});
    auto task = SimulationTask(settings);

    std::vector<cv::Point> points(9, cv::Point(0, 0));
    points.push_back({250, 200});  // index 9: the last one used
    points.push_back({0, 0});      // index 10: ignored
    task->m_detector = std::make_shared<FixedResultDetector>(points, 90.0f);

    CaptureOutput output;
    const auto target = task->GetResultTarget();
    const double a = 90.0 * 3.1415 / 180.0;
    EXPECT_NEAR(target.x, 400.0 + 10.0 * std::cos(a), 1e-3);
    EXPECT_NEAR(target.y, 150.0 - 10.0 * std::sin(a), 1e-3);
    EXPECT_NEAR(target.z, 8.0, 1e-4);
    EXPECT_NE(output.Out().find("Duration: grap  "), std::string::npos);

    task->m_detector = std::make_shared<FixedResultDetector>(std::vector<cv::Point>{}, 0.0f);
    const auto offsetOnly = task->GetResultTarget();
    EXPECT_FLOAT_EQ(offsetOnly.x, 10.0f);
    EXPECT_FLOAT_EQ(offsetOnly.z, -2.0f);
}

// A point of the picture turned a quarter clockwise maps back to where the
// same pixel lies in the unturned picture used at calibration time.
TEST_F(EvaluationTest, PointsOfATurnedPictureMapBackToTheCalibrationPicture) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    auto task = SimulationTask({});
    task->m_filter.setRotation(1);
    const cv::Point original(500, 120);
    cv::Mat picture = cv::Mat::zeros(480, 640, CV_8UC1);
    picture.at<uchar>(original) = 255;
    cv::Mat turned;
    cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE);
    cv::Point seen;
    cv::minMaxLoc(turned, nullptr, nullptr, nullptr, &seen);

    cv::Point2f point(static_cast<float>(seen.x), static_cast<float>(seen.y));
    task->RotatePoints(point, 1);
    EXPECT_NEAR(point.x, original.x, 1.0);
    EXPECT_NEAR(point.y, original.y, 1.0);
}

TEST_F(EvaluationTest, UnpluggedCameraIsRetriedFiveTimesThenGivenUp) {
    WriteShippedConfig(kFindByColour);
    cv::imwrite("Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
    VisionTask task;
    task.SetFrameSource(std::make_unique<ScriptedFrameSource>(
        std::vector<cv::Mat>{PictureWithRedParts({{{150, 150}, 0.f}})}));
    task.Init("Contour", "n", 0, 0, false, "", "rcapp.xml");

    CaptureOutput output;
    EXPECT_EQ(task.EvaluatePicture(), 1);  // the one real frame
    for (int pass = 0; pass < 8; ++pass) {
        EXPECT_EQ(task.EvaluatePicture(), 0);  // the placeholder, still evaluated
    }
    EXPECT_EQ(CountOf(output.Err(), "try to connect again\n"), 5);
    EXPECT_EQ(CountOf(output.Err(), "no connection possible\n"), 1);
    EXPECT_LT(output.Err().rfind("try to connect again"), output.Err().find("no connection possible"));

    std::filesystem::remove("Data/NoCamera.bmp");
    EXPECT_EQ(task.EvaluatePicture(), -1);
    EXPECT_NE(output.Err().find("ERROR! blank frame NoCamera grabbed\n"), std::string::npos);
}

TEST_F(EvaluationTest, TeachingIsRefusedInSimulation) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    auto task = SimulationTask({});
    CaptureOutput output;
    EXPECT_EQ(task->SaveAsOriginalContour(0), 0);
    EXPECT_EQ(output.Err(), "\nERROR: cannot SaveCurrentPic in Simulation mode!\n\n");
}

} // namespace
