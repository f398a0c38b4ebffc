// The calibration wizard driven from the simulator's screen: robot points from
// the simulator's tool pose, the camera marks from a drawn calibration picture.
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "AppHarness.h"
#include "ConfigXml.h"
#include "FileSizeLimit.h"

using namespace AppTests;
using App::DataTypes::Matrix44;
using TestSupport::CountOf;
using VisionTests::AttributeInFile;

namespace {

const char* const kNext = "buttonNextCalibrationRobot";
const char* const kBack = "buttonBackCalibrationRobot";
const char* const kCancel = "buttonCancelCalibrationRobot";

// The marks as the camera sees them and the robot positions taught for them,
// mirrored as a camera looking down sees the table; the fourth of each lies
// where the first three predict it.
const std::vector<cv::Point> kMarks = {{100, 100}, {400, 100}, {100, 300}, {160, 140}};
const std::vector<cv::Point3f> kRobot = {{500, 0, 10}, {500, 300, 10}, {700, 0, 10}, {540, 60, 10}};

// Parts are found by colour and size alone.
const std::vector<VisionTests::Setting> kFindByColour = {{"ContourDetectorSettings", "TestContours", "0"},
                                                          {"ContourDetectorSettings", "AngleRange", "0"}};

class CalibrationWizardTest : public AppHarness {
protected:
    void Press(const std::string& button) { Handle(UiEvent({Button(button)})); }
    // The wizard's last step: what was adopted is stored and put in use.
    void Finish() {
        app->SetCalibrationStep(9);
        Press("buttonCalibrationFinished");
    }

    void SetTool(const cv::Point3f& position) {
        Matrix44 pose;
        pose.SetX(position.x);
        pose.SetY(position.y);
        pose.SetZ(position.z);
        sim.SetTcp(pose.ToGrpc());
    }

    /// Records the four robot points through the point buttons of steps 2 to 5.
    void TeachRobotPoints(const std::vector<cv::Point3f>& points) {
        for (int k = 0; k < 4; ++k) {
            app->SetCalibrationStep(k + 2);
            SetTool(points[static_cast<size_t>(k)]);
            Press("buttonPoint" + std::to_string(k));
        }
    }

    /// The wizard elements the screen shows after the last visibility set.
    std::map<std::string, bool> WizardShown() { return VisibilityAfter(ChangesSince(0)); }

    cv::Point3f CameraPointInFile(int k) {
        const std::string p = "P" + std::to_string(k);
        return {std::stof(AttributeInFile("rcapp.xml", "CamCalibrationPoints", (p + "x").c_str())),
                std::stof(AttributeInFile("rcapp.xml", "CamCalibrationPoints", (p + "y").c_str())), 0.0f};
    }
};

/// Where the calibration through the camera marks `camera` and the robot
/// points `robot` sends the image point p: solved by hand from the affine
/// frame the first three marks span.
cv::Point3f Predicted(const std::vector<cv::Point3f>& camera, const std::vector<cv::Point3f>& robot, cv::Point2f p) {
    const cv::Matx22d arms(camera[1].x - camera[0].x, camera[2].x - camera[0].x, camera[1].y - camera[0].y,
                           camera[2].y - camera[0].y);
    const cv::Vec2d ab = arms.inv() * cv::Vec2d(p.x - camera[0].x, p.y - camera[0].y);
    return robot[0] + static_cast<float>(ab[0]) * (robot[1] - robot[0]) +
           static_cast<float>(ab[1]) * (robot[2] - robot[0]);
}

// The whole wizard on the normal path, beside a main loop that searches the
// marks, evaluates pictures and publishes, as the program's own does.
TEST_F(CalibrationWizardTest, TheWholeWizardCalibratesSoThatADetectionLandsWherePredicted) {
    std::filesystem::create_directories("Data");
    const cv::Point2f part(250, 200);
    cv::imwrite("Data/Sim.bmp", VisionTests::PictureWithRedParts({{part, 0.0f}}));
    cv::imwrite("Data/SimPicCalib.bmp", VisionTests::CalibrationPicture(kMarks));
    const cv::Mat oldPicture(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::imwrite("Data/CalibrationPicture.bmp", oldPicture);
    StartApp(kFindByColour);  // the shipped calibration is a different one

    std::atomic<bool> running{true};
    std::thread mainLoop([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!app->m_task.IsCalibrated()) {
                app->m_task.determineCamCalibPoints();
            }
            app->m_task.EvaluatePicture();
            app->setImages(app->m_task.CopyImages());
            app->UpdateUI();
        }
    });
    struct StopLoop {
        std::atomic<bool>& running;
        std::thread& loop;
        ~StopLoop() {
            running = false;
            loop.join();
        }
    } stopLoop{running, mainLoop};

    Press("buttonStartCalibration");
    EXPECT_EQ(app->CalibrationStep(), 1);
    Press(kNext);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(app->CalibrationStep(), k + 2);
        SetTool(kRobot[static_cast<size_t>(k)]);
        Press("buttonPoint" + std::to_string(k));
        Press(kNext);
    }
    ASSERT_EQ(app->CalibrationStep(), 6);
    EXPECT_NEAR(NumbersSent(ChangesSince(0), "AccuracyRobotValue").back(), 1.0, 1e-6);
    EXPECT_FALSE(WizardShown().at(kNext));
    // Adopted into the wizard's draft: the file changes only when it is finished.
    const std::string storedP1x = AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P1x");
    Press("buttonAdoptRobotPoints");
    ASSERT_TRUE(app->CalibrationPointsOk());
    EXPECT_TRUE(WizardShown().at(kNext));

    Press(kNext);
    EXPECT_EQ(app->CalibrationStep(), 7);
    EXPECT_FALSE(app->CalibrationPointsOk());
    EXPECT_EQ(app->ShownImage(), "overview");

    size_t mark = Mark();
    Press(kNext);
    EXPECT_EQ(app->CalibrationStep(), 8);
    EXPECT_EQ(TextsSent(ChangesSince(mark), "picture"), std::vector<std::string>{"calibration"});
    EXPECT_EQ(app->ShownImage(), "calibration");
    {
        const cv::Mat cache = cv::imread("Data/CalibrationPictureCache.bmp", cv::IMREAD_COLOR);
        ASSERT_FALSE(cache.empty());
        EXPECT_EQ(cv::norm(cache, oldPicture, cv::NORM_INF), 0.0);
    }

    // The main loop searches the marks until it accepts them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!app->m_task.IsCalibrated() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(app->m_task.IsCalibrated());
    Press("buttonAdoptCalibrationPoints");
    ASSERT_TRUE(app->CalibrationPointsOk());
    EXPECT_TRUE(WizardShown().at(kNext));
    EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P1x"), storedP1x);

    Press(kNext);
    EXPECT_EQ(app->CalibrationStep(), 9);
    mark = Mark();
    Press("buttonCalibrationFinished");
    EXPECT_EQ(app->CalibrationStep(), 0);
    EXPECT_EQ(TextsSent(ChangesSince(mark), "picture"), std::vector<std::string>{"overview"});
    EXPECT_NE(output.Out().find("Calibration done\n"), std::string::npos);
    EXPECT_TRUE(WizardShown().at("buttonStartCalibration"));
    for (int k = 0; k < 4; ++k) {
        const std::string p = "P" + std::to_string(k);
        EXPECT_FLOAT_EQ(std::stof(AttributeInFile("rcapp.xml", "RobCalibrationPoints", (p + "x").c_str())),
                        kRobot[static_cast<size_t>(k)].x);
        EXPECT_FLOAT_EQ(std::stof(AttributeInFile("rcapp.xml", "RobCalibrationPoints", (p + "y").c_str())),
                        kRobot[static_cast<size_t>(k)].y);
    }
    std::vector<cv::Point3f> camera;
    for (int k = 0; k < 4; ++k) {
        camera.push_back(CameraPointInFile(k));
        EXPECT_NEAR(camera.back().x, kMarks[static_cast<size_t>(k)].x, 1.0) << k;
        EXPECT_NEAR(camera.back().y, kMarks[static_cast<size_t>(k)].y, 1.0) << k;
    }

    // A robot program asks for the part now.
    const auto call = sim.CallFunction("Object_detection", {RobotSim::StringParameter("cam_name", "Dosen Erkennung"),
                                                            RobotSim::StringParameter("TargetPosition", "pose"),
                                                            RobotSim::StringParameter("ModelClass", "found")});
    ASSERT_TRUE(call.has_value());
    const auto outcome = sim.WaitForFunctionOutcome(*call, std::chrono::seconds(60));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, RobotSim::FunctionOutcome::Result::Done) << outcome->reason;
    const auto found = sim.GetStoredVariable("found");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->number(), 1.0);
    const auto pose = sim.GetStoredVariable("pose");
    ASSERT_TRUE(pose.has_value());
    const Matrix44 target(pose->position().cartesian());
    const cv::Point3f expected = Predicted(camera, kRobot, part);
    EXPECT_NEAR(target.GetX(), expected.x, 1.5);
    EXPECT_NEAR(target.GetY(), expected.y, 1.5);
    EXPECT_NEAR(target.GetZ(), expected.z, 1e-3);
    // And that is the robot point drawn under the part: P0 + (u + v) / 2.
    EXPECT_NEAR(target.GetX(), 600.0, 2.0);
    EXPECT_NEAR(target.GetY(), 150.0, 2.0);
}

TEST_F(CalibrationWizardTest, APointButtonRecordsIntoTheSlotOfTheStep) {
    StartApp();
    app->SetCalibrationStep(3);
    SetTool({1.5f, -2.25f, 30.0f});
    size_t mark = Mark();
    Press("buttonPoint3");
    const auto changes = ChangesSince(mark);
    EXPECT_EQ(NumbersSent(changes, "PointNumberValue"), std::vector<double>{1});
    // Once recorded, once more with the point of the step.
    EXPECT_EQ(NumbersSent(changes, "PointCoordinateX"), (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(NumbersSent(changes, "PointCoordinateY"), (std::vector<double>{-2.25, -2.25}));
    EXPECT_EQ(NumbersSent(changes, "PointCoordinateZ"), (std::vector<double>{30, 30}));
    EXPECT_FLOAT_EQ(app->RobotPoints()[1].x, 1.5f);
    EXPECT_FLOAT_EQ(app->RobotPoints()[1].z, 30.0f);
    EXPECT_EQ(app->CalibrationStep(), 3);
    EXPECT_TRUE(WizardShown().at("buttonPoint1"));

    // Outside the point steps the buttons do nothing.
    app->SetCalibrationStep(6);
    SetTool({7, 7, 7});
    mark = Mark();
    Press("buttonPoint1");
    EXPECT_TRUE(NumbersSent(ChangesSince(mark), "PointCoordinateX").empty());
    EXPECT_FLOAT_EQ(app->RobotPoints()[1].x, 1.5f);
}

TEST_F(CalibrationWizardTest, AFailingToolRequestRecordsNothingAndKeepsTheConnection) {
    StartApp();
    app->SetCalibrationStep(2);
    sim.SetTcpStatus(grpc::Status(grpc::StatusCode::UNAVAILABLE, "robot busy"));
    Press("buttonPoint0");
    EXPECT_NE(output.Err().find("request GetTCP failed: robot busy\n"), std::string::npos);
    EXPECT_FLOAT_EQ(app->RobotPoints()[0].x, 0.0f);
    EXPECT_EQ(app->CalibrationStep(), 2);
    EXPECT_TRUE(app->IsConnected());

    sim.SetTcpStatus(grpc::Status::OK);
    SetTool({11, 12, 13});
    Press("buttonPoint0");
    EXPECT_FLOAT_EQ(app->RobotPoints()[0].y, 12.0f);
}

TEST_F(CalibrationWizardTest, AToolRequestAfterTheConnectionStoppedPrintsTheRequestsMessage) {
    StartApp();
    app->Disconnect();
    app->SetCalibrationStep(4);
    SetTool({1, 2, 3});
    const size_t printed = output.Err().size();
    const auto event = UiEvent({Button("buttonPoint2")});
    app->AsUiUpdate([&] { app->GroupCalibrationClicked(MapOf(event)); });
    EXPECT_EQ(output.Err().substr(printed), "not connected\n");
    EXPECT_EQ(app->RobotPoints()[2].x, 0.0f);
    EXPECT_EQ(app->CalibrationStep(), 4);
}

TEST_F(CalibrationWizardTest, RejectedRobotPointsKeepNextHidden) {
    StartApp();
    const std::string before = AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P3x");
    std::vector<cv::Point3f> crooked = kRobot;
    crooked[3].x = 100;  // 460 expected: 4.6 times too far
    TeachRobotPoints(crooked);
    app->SetCalibrationStep(6);
    Press("buttonAdoptRobotPoints");
    EXPECT_NE(output.Out().find("Accuracy of Points not ok\n"), std::string::npos);
    EXPECT_FALSE(app->CalibrationPointsOk());
    EXPECT_FALSE(WizardShown().at(kNext));
    EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P3x"), before);

    TeachRobotPoints(kRobot);
    app->SetCalibrationStep(6);
    Press("buttonAdoptRobotPoints");
    EXPECT_TRUE(app->CalibrationPointsOk());
    EXPECT_TRUE(WizardShown().at(kNext));
    EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P3x"), before);
    Finish();
    EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P3x"), "540");
}

// Adopted points are the wizard's draft until it is finished: left with
// Cancel, or with Back past their step, they reach neither the calibration in
// use nor the file, so a restart has the old one too.
TEST_F(CalibrationWizardTest, AdoptedPointsLeftWithCancelOrBackChangeNothing) {
    StartApp();
    const Vector3 before = app->m_task.TransformToRobot(250, 200, 0);
    const std::string storedP0x = AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P0x");
    std::vector<cv::Point3f> shifted = kRobot;
    for (cv::Point3f& point : shifted) {
        point.x += 20.0f;
    }
    const auto expectUnchanged = [&](VisionTask& task, const char* what) {
        const Vector3 now = task.TransformToRobot(250, 200, 0);
        EXPECT_NEAR(now.x, before.x, 1e-3) << what;
        EXPECT_NEAR(now.y, before.y, 1e-3) << what;
        EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P0x"), storedP0x) << what;
    };
    for (const bool cancel : {true, false}) {
        const char* what = cancel ? "Cancel at step 6" : "Back from step 7 to 6";
        TeachRobotPoints(shifted);
        app->SetCalibrationStep(6);
        Press("buttonAdoptRobotPoints");
        ASSERT_TRUE(app->CalibrationPointsOk()) << what;
        if (cancel) {
            Press(kCancel);
        } else {
            Press(kNext);
            Press(kBack);
            ASSERT_EQ(app->CalibrationStep(), 6);
        }
        Finish();
        expectUnchanged(app->m_task, what);
    }
    VisionTask restarted;
    restarted.Init("Contour", "Dosen Erkennung", 0, 0, true, "./Data/Sim.bmp", "rcapp.xml");
    expectUnchanged(restarted, "after a restart");
}

// The file is written before the calibration is used: a save that fails
// leaves both as they were, keeps the wizard at its last step and says why.
TEST_F(CalibrationWizardTest, AFinishThatCannotBeStoredChangesNothingAndSaysWhy) {
    StartApp();
    const Vector3 before = app->m_task.TransformToRobot(250, 200, 0);
    std::vector<cv::Point3f> shifted = kRobot;
    for (cv::Point3f& point : shifted) {
        point.x += 20.0f;
    }
    TeachRobotPoints(shifted);
    app->SetCalibrationStep(6);
    Press("buttonAdoptRobotPoints");
    ASSERT_TRUE(app->CalibrationPointsOk());
    app->SetCalibrationStep(9);
    const std::string stored = AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P0x");
    const size_t mark = Mark();
    {
        // A full disk, as far as this process can tell.
        const TestSupport::FileSizeLimit limit(64);
        Press("buttonCalibrationFinished");
    }
    EXPECT_EQ(app->CalibrationStep(), 9);
    EXPECT_EQ(TextsSent(ChangesSince(mark), "TextDescriptionCalibrationFinished"),
              std::vector<std::string>{"Calibration not put in use: it could not be stored in rcapp.xml"});
    EXPECT_NEAR(app->m_task.TransformToRobot(250, 200, 0).x, before.x, 1e-3);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P0x"), stored);

    // Once the disk takes it, the same Finish stores it and puts it in use.
    Press("buttonCalibrationFinished");
    EXPECT_EQ(app->CalibrationStep(), 0);
    std::vector<cv::Point3f> camera;
    for (const Vector3& point : app->m_task.GetCamCalibPoints()) {
        camera.emplace_back(point.x, point.y, 0.0f);
    }
    EXPECT_NEAR(app->m_task.TransformToRobot(250, 200, 0).x, Predicted(camera, shifted, {250, 200}).x, 1e-2);
    EXPECT_FLOAT_EQ(std::stof(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P0x")), shifted[0].x);
}

TEST_F(CalibrationWizardTest, BackFromTheCameraStepRestoresTheStoredCalibration) {
    std::filesystem::create_directories("Data");
    const cv::Mat cached(480, 640, CV_8UC3, cv::Scalar(10, 200, 10));
    cv::imwrite("Data/CalibrationPictureCache.bmp", cached);
    cv::imwrite("Data/CalibrationPicture.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(200, 10, 10)));
    StartApp();
    app->SetCalibrationStep(8);
    app->m_task.setIsCalibrated(false);  // as while the search runs

    size_t mark = Mark();
    Press(kBack);
    EXPECT_EQ(app->CalibrationStep(), 7);
    EXPECT_EQ(TextsSent(ChangesSince(mark), "picture"), std::vector<std::string>{"overview"});
    EXPECT_EQ(app->ShownImage(), "overview");
    EXPECT_TRUE(app->m_task.IsCalibrated());
    // The picture from before the search is back.
    const cv::Mat restored = cv::imread("Data/CalibrationPicture.bmp", cv::IMREAD_COLOR);
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(cv::norm(restored, cached, cv::NORM_INF), 0.0);
}

TEST_F(CalibrationWizardTest, BackFromTheLastStepOnlyGoesBack) {
    StartApp();
    Handle(UiEvent({Text("picture", "calibration")}));
    app->SetCalibrationStep(9);
    app->m_task.setIsCalibrated(false);
    const size_t mark = Mark();
    Press(kBack);
    EXPECT_EQ(app->CalibrationStep(), 8);
    EXPECT_TRUE(TextsSent(ChangesSince(mark), "picture").empty());
    EXPECT_EQ(app->ShownImage(), "calibration");
    EXPECT_FALSE(app->m_task.IsCalibrated());
    EXPECT_FALSE(std::filesystem::exists("Data/CalibrationPictureCache.bmp"));
    const auto shown = WizardShown();
    EXPECT_FALSE(shown.at(kNext));
    EXPECT_TRUE(shown.at("buttonAdoptCalibrationPoints"));
}

TEST_F(CalibrationWizardTest, CancelEndsTheWizardAndKeepsTheTaughtPoints) {
    StartApp();
    TeachRobotPoints(kRobot);
    app->SetCalibrationStep(4);
    app->m_task.setIsCalibrated(false);
    const size_t mark = Mark();
    Press(kCancel);
    EXPECT_EQ(app->CalibrationStep(), 0);
    EXPECT_EQ(TextsSent(ChangesSince(mark), "picture"), std::vector<std::string>{"overview"});
    EXPECT_TRUE(app->m_task.IsCalibrated());
    EXPECT_FLOAT_EQ(app->RobotPoints()[3].y, kRobot[3].y);
    const auto shown = WizardShown();
    EXPECT_TRUE(shown.at("buttonStartCalibration"));
    EXPECT_FALSE(shown.at(kCancel));
}

TEST_F(CalibrationWizardTest, NextPastTheLastOrAnUnadoptedStepAndBackBeforeTheFirstAreRefused) {
    StartApp();
    app->SetCalibrationStep(9);
    Press(kNext);
    EXPECT_EQ(app->CalibrationStep(), 9);
    EXPECT_NE(output.Err().find("Calibration wizard has no step after 9\n"), std::string::npos);

    app->SetCalibrationStep(0);
    Press(kBack);
    EXPECT_EQ(app->CalibrationStep(), 0);
    EXPECT_NE(output.Err().find("Calibration wizard has no step before 0\n"), std::string::npos);

    // Past an adoption step only once its points are adopted, whatever the
    // robot control's screen shows.
    for (const int step : {6, 8}) {
        app->SetCalibrationStep(step);
        Press(kNext);
        EXPECT_EQ(app->CalibrationStep(), step);
        EXPECT_NE(output.Err().find("Calibration wizard stays at step " + std::to_string(step) +
                                    ": the points of this step are not adopted\n"),
                  std::string::npos);
    }
}

// Any other button ends the wizard's look at the update; the other groups
// still see all of it.
TEST_F(CalibrationWizardTest, AnotherButtonStopsTheWizardButNotTheOtherGroups) {
    StartApp();
    Handle(UiEvent({Button("buttonLoad"), Button("buttonStartCalibration"), Button("buttonTurnRight")}));
    EXPECT_EQ(app->CalibrationStep(), 0);
    {
        auto taskLock = app->m_task.Lock();
        EXPECT_EQ(app->m_task.m_filter.getRotation(), 1);
    }

    // "buttonPlusBrightness" comes before "buttonPoint0" in the map.
    app->SetCalibrationStep(2);
    SetTool({5, 6, 7});
    const size_t mark = Mark();
    Handle(UiEvent({Button("buttonPoint0"), Button("buttonPlusBrightness")}));
    EXPECT_FLOAT_EQ(app->RobotPoints()[0].x, 0.0f);
    const auto changes = ChangesSince(mark);
    EXPECT_TRUE(NumbersSent(changes, "PointCoordinateX").empty());
    EXPECT_EQ(NumbersSent(changes, "BrightnessValue").size(), 1u);
}

} // namespace

namespace {

class CalibrationWizardGuardTest : public CalibrationWizardTest {};

TEST_F(CalibrationWizardGuardTest, AToolPoseThatIsNotFiniteOrAbsurdIsNotRecorded) {
    StartApp();
    TeachRobotPoints(kRobot);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const cv::Point3f& pose : {cv::Point3f(nan, 0, 10), cv::Point3f(500, INFINITY, 10),
                                    cv::Point3f(1e30f, 0, 10)}) {
        app->SetCalibrationStep(3);
        SetTool(pose);
        Press("buttonPoint1");
    }
    EXPECT_EQ(CountOf(output.Err(), "Robot point refused: the tool pose"), 3);
    // The slot keeps the taught point, and adopting gives the right transform.
    app->SetCalibrationStep(6);
    Press("buttonAdoptRobotPoints");
    EXPECT_TRUE(app->CalibrationPointsOk());
    Finish();
    EXPECT_EQ(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P1y"), "300");
}

TEST_F(CalibrationWizardGuardTest, CameraPointsAreAdoptedOnlyFromFoundMarks) {
    StartApp();
    app->SetCalibrationStep(7);
    Press("buttonNextCalibrationRobot");
    ASSERT_FALSE(app->m_task.IsCalibrated());

    // No marks in the picture: the search finds nothing, adoption is refused
    // with the reason in the wizard's text, and the search goes on.
    VisionTests::WritePicture("Data/SimPicCalib.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(230, 230, 230)));
    const size_t mark = Mark();
    app->m_task.determineCamCalibPoints();
    Press("buttonAdoptCalibrationPoints");
    EXPECT_FALSE(app->CalibrationPointsOk());
    EXPECT_FALSE(app->m_task.IsCalibrated());
    const auto texts = TextsSent(ChangesSince(mark), "TextDescriptionCalibrationSettings");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("four calibration marks are not found"), std::string::npos) << texts[0];
    EXPECT_FALSE(WizardShown().at(kNext));

    // With the marks in the picture, adoption succeeds and ends the search.
    VisionTests::WritePicture("Data/SimPicCalib.bmp", VisionTests::CalibrationPicture(kMarks));
    app->m_task.determineCamCalibPoints();
    Press("buttonAdoptCalibrationPoints");
    EXPECT_TRUE(app->CalibrationPointsOk());
    EXPECT_TRUE(app->m_task.IsCalibrated());
    Finish();
    EXPECT_NEAR(CameraPointInFile(3).x, 160, 1.0);
}

// Without a camera model the marks may show as much perspective as a tilted
// camera gives, which the four-mark map follows; more looks like lens
// distortion, which it cannot follow, and the wizard points to the camera
// model. Either way the camera step says how much the marks show.
TEST_F(CalibrationWizardGuardTest, TheCameraStepSaysHowMuchPerspectiveTheMarksShow) {
    StartApp();
    struct Case {
        const char* what;
        cv::Point checkMark;
        bool adopted;
        std::string text;
    };
    // P3 belongs at (160, 140); 2 px nearer P0 is within the perspective a
    // tilt gives, but with P0 to P2 square and where they are no tilted
    // camera shows it: adopted, through the affine map. 5 px and 5 px toward
    // P1 is more than a tilt gives.
    const Case cases[] = {
        {"perspective no tilt gives", {160, 138}, true,
         "Camera points adopted: perspective 7.0 %, limit 20.0 %; the marks look like lens distortion, not a tilt "
         "(focal length 1405 px: arms off square by 6.06 deg, unequal by 3.40 %): the affine map of P0, P1 and P2 "
         "is used; for the accuracy of the perspective map make a camera model with ocelix-camera-model (README, "
         "\"Camera model: tilt and lens distortion\")"},
        {"a distorting lens", {165, 135}, false,
         "Camera points not adopted: perspective 23.8 %, limit 20.0 %; more than a tilted camera shows, the marks "
         "look like lens distortion: make a camera model with ocelix-camera-model (README, \"Camera model: tilt and "
         "lens distortion\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->SetCalibrationStep(7);
        Press(kNext);
        std::vector<cv::Point> marks = kMarks;
        marks[3] = c.checkMark;
        VisionTests::WritePicture("Data/SimPicCalib.bmp", VisionTests::CalibrationPicture(marks));
        app->m_task.determineCamCalibPoints();
        const size_t mark = Mark();
        const size_t printed = output.Out().size();
        Press("buttonAdoptCalibrationPoints");
        EXPECT_EQ(TextsSent(ChangesSince(mark), "TextDescriptionCalibrationSettings"), std::vector<std::string>{c.text});
        EXPECT_NE(output.Out().find(c.text + "\n", printed), std::string::npos) << output.Out().substr(printed);
        EXPECT_EQ(app->CalibrationPointsOk(), c.adopted);
        // A refusal lets the search go on.
        EXPECT_EQ(app->m_task.IsCalibrated(), c.adopted);
        EXPECT_EQ(WizardShown().at(kNext), c.adopted);
    }
}

} // namespace
