#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "SteppedWallClock.h"
#include "TaskFixture.h"

using namespace VisionTests;
using TestSupport::CaptureOutput;
using TestSupport::CountOf;
using TestSupport::TempWorkDir;

namespace {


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

// The main loop's pause would hold every call for an hour here: a waiting
// call must end it, and the stop must end both the pause and later calls.
TEST_F(EvaluationTest, AWaitingCallEndsThePauseBeforeThePassAndTheStopEndsBoth) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}}));
    auto task = SimulationTask(kFindByColour);
    CaptureOutput output;
    std::atomic<int> passes{0};
    std::thread mainLoop([&] {
        for (;;) {
            task->PauseBeforePass(std::chrono::hours(1));
            if (passes == 2) {
                return;
            }
            task->EvaluatePicture();
            ++passes;
        }
    });
    EXPECT_EQ(task->GetNumberOfObjects(), 1);
    EXPECT_EQ(task->GetNumberOfObjects(), 1);
    task->Stop();
    mainLoop.join();
    try {
        task->GetNumberOfObjects();
        ADD_FAILURE() << "a call after the stop was answered";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "app is stopping");
    }
}

// A time service steps the wall clock back an hour between two calls: the
// second must still wait for a picture taken after it, and once answered the
// main loop must keep its pause instead of running pass after pass.
TEST_F(EvaluationTest, AStepOfTheWallClockNeitherAnswersWithAnOldPictureNorEndsThePause) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}}));
    auto task = SimulationTask(kFindByColour);
    CaptureOutput output;
    std::atomic<int> passes{0};
    std::atomic<bool> running{true};
    std::thread mainLoop([&] {
        for (;;) {
            task->PauseBeforePass(std::chrono::hours(1));
            if (!running) {
                return;
            }
            task->EvaluatePicture();
            ++passes;
        }
    });
    EXPECT_EQ(task->GetNumberOfObjects(), 1);
    {
        const TestSupport::SteppedWallClock steppedBack(-std::chrono::hours(1));
        WritePicture("Data/Sim.bmp", PictureWithRedParts({{{150, 150}, 0.f}, {{450, 300}, 45.f}}));
        EXPECT_EQ(task->GetNumberOfObjects(), 2);
        const int answered = passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(passes - answered, 1);
    }
    running = false;
    task->Stop();
    mainLoop.join();
}

// A driver that refuses a buffer of one frame hands out the frames it queued
// before the pass first; the pass must evaluate one taken after it began,
// whether the driver says how deep its queue is or not.
TEST_F(EvaluationTest, ACameraThatQueuesFramesIsReadPastItsQueue) {
    struct Case {
        const char* what;
        double reported;
        int queued;
    };
    const Case cases[] = {
        {"says how many it queues", 6, 6},
        {"does not say", 0, VisionTask::kAssumedQueuedFrames},
    };
    WriteShippedConfig(kFindByColour);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto camera = std::make_unique<QueueingCamera>(
            c.reported, PictureWithRedParts({{{150, 150}, 0.f}, {{450, 300}, 45.f}}));
        QueueingCamera& queueing = *camera;
        VisionTask task;
        task.SetFrameSource(std::move(camera));
        CaptureOutput output;
        task.Init("Contour", "n", 0, 0, false, "", "rcapp.xml");
        EXPECT_NE(output.Out().find("Camera queues up to " + std::to_string(c.queued) +
                                    " frames: each pass grabs past them\n"),
                  std::string::npos)
            << output.Out();
        queueing.Queue(PictureWithRedParts({{{150, 150}, 0.f}}), c.queued);
        EXPECT_EQ(task.EvaluatePicture(), 2);
    }
}

// A pass hangs in the camera: a call waiting for its picture is answered
// "no picture in time" after the picture timeout, and not after the hang.
TEST_F(EvaluationTest, ACallWaitingOnAPassHangingInTheCameraEndsAfterThePictureTimeout) {
    WriteShippedConfig(kFindByColour);
    auto camera = std::make_unique<HangingCamera>(PictureWithRedParts({{{150, 150}, 0.f}}));
    HangingCamera& hanging = *camera;
    VisionTask task;
    task.SetFrameSource(std::move(camera));
    CaptureOutput output;
    task.Init("Contour", "n", 0, 0, false, "", "rcapp.xml");
    task.SetPictureTimeout(std::chrono::milliseconds(100));
    std::thread mainLoop([&] { task.EvaluatePicture(); });
    ASSERT_TRUE(hanging.WaitUntilHanging());
    auto call = std::async(std::launch::async, [&]() -> std::string {
        try {
            task.GetNumberOfObjects();
            return "answered";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    });
    // An upper bound only: without its own end the call would wait for the camera.
    const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    hanging.LetGo();
    task.Stop();
    mainLoop.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(call.get(), "no picture in time");
}

TEST_F(EvaluationTest, ResultTargetUsesTheTenthPointAndTurnsTheOffsetsWithTheObject) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    auto settings = CalibrationSettings(kMarks, kRobot);
    settings.push_back({"OffsetValues", "OffsetX", "10"});
    settings.push_back({"OffsetValues", "OffsetZ", "-2"});
    auto task = SimulationTask(settings);

    std::vector<cv::Point2f> points(9, cv::Point2f(0, 0));
    points.push_back({250, 200});  // index 9: the last one used
    points.push_back({0, 0});      // index 10: ignored
    task->m_detector = std::make_shared<FixedResultDetector>(points, 90.0f);
    task->EvaluatePicture();

    CaptureOutput output;
    const auto target = task->GetResultTarget();
    // Without a mirror in this calibration the robot sees the same quarter turn.
    const double a = 90.0 * CV_PI / 180.0;
    EXPECT_NEAR(target.x, 400.0 + 10.0 * std::cos(a), 1e-3);
    EXPECT_NEAR(target.y, 150.0 + 10.0 * std::sin(a), 1e-3);
    EXPECT_NEAR(target.z, 8.0, 1e-4);
    EXPECT_NE(output.Out().find("Duration: grap  "), std::string::npos);

    task->m_detector = std::make_shared<FixedResultDetector>(std::vector<cv::Point2f>{}, 0.0f);
    task->EvaluatePicture();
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

// Hand-edited extremes in the file are held where they are read, so the
// turn arithmetic of a pass and of a result cannot overflow.
TEST_F(EvaluationTest, ExtremeTurnsInTheFileAreBounded) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{320, 240}, 0.0f}}));
    struct Case {
        const char* rotation;
        int calibRotation;
    };
    for (const Case& c : {Case{"2147483647", -2147483647 - 1}, Case{"-2147483648", 2147483647}}) {
        SCOPED_TRACE(c.rotation);
        auto settings = CalibrationSettings(kMarks, kRobot, c.calibRotation);
        settings.push_back({"FilterConfiguration", "Rotation", c.rotation});
        settings.insert(settings.end(), kFindByColour.begin(), kFindByColour.end());
        CaptureOutput output;
        auto task = SimulationTask(settings);
        task->EvaluatePicture();
        EXPECT_LE(std::abs(task->m_filter.getRotation()), 1 << 20);
        task->m_detector = std::make_shared<FixedResultDetector>(std::vector<cv::Point2f>{{250, 200}}, 30.0f);
        task->EvaluatePicture();
        const auto target = task->GetResultTarget();
        EXPECT_TRUE(std::isfinite(target.x) && std::isfinite(target.y) && std::isfinite(target.z));
    }
}

// A camera that can have one-frame glitches, be unplugged and plugged in
// again. Opening succeeds only while it is plugged in; attempts are counted.
class UnpluggableCamera : public FrameSource {
public:
    explicit UnpluggableCamera(cv::Mat frame) : m_frame(std::move(frame)) {}
    bool Open(int) override {
        ++opens;
        m_open = plugged;
        return m_open;
    }
    bool IsOpened() const override { return m_open; }
    bool Grab() override { return ++grabs != failingGrab; }
    bool Retrieve(cv::Mat& frame) override {
        if (!plugged || !m_open) {
            m_open = false;
            return false;
        }
        if (glitches > 0) {
            --glitches;
            return false;
        }
        frame = m_frame.clone();
        return true;
    }
    bool Read(cv::Mat& frame) override { return Retrieve(frame); }
    bool Set(int, double) override { return true; }
    double Get(int) const override { return 0.0; }
    void Release() override { m_open = false; }

    // Changed by the test while another thread runs passes.
    std::atomic<bool> plugged{true};
    int glitches = 0;
    int opens = 0;
    int grabs = 0;
    // The number of the grab that fails; 0 for none.
    int failingGrab = 0;

private:
    cv::Mat m_frame;
    bool m_open = false;
};

class CameraLossTest : public EvaluationTest {
protected:
    void SetUp() override {
        EvaluationTest::SetUp();
        auto settings = CalibrationSettings(kMarks, kRobot);
        settings.insert(settings.end(), kFindByColour.begin(), kFindByColour.end());
        WriteShippedConfig(settings);
        cv::imwrite("Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
        auto camera = std::make_unique<UnpluggableCamera>(PictureWithRedParts({{{150, 150}, 0.f}}));
        m_camera = camera.get();
        m_task.SetFrameSource(std::move(camera));
        CaptureOutput quiet;
        m_task.Init("Contour", "n", 0, 0, false, "", "rcapp.xml");
    }

    VisionTask m_task;
    UnpluggableCamera* m_camera = nullptr;
};

TEST_F(CameraLossTest, GlitchesSpreadOverManyPassesNeverUseUpTheRetries) {
    m_task.SetReconnectPauses(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    CaptureOutput output;
    for (int glitch = 0; glitch < 20; ++glitch) {
        m_camera->glitches = 1;
        EXPECT_EQ(m_task.EvaluatePicture(), 0);  // the placeholder
        EXPECT_EQ(m_task.ResultRefusal(), "no camera picture");
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_EQ(m_task.EvaluatePicture(), 1);
            EXPECT_EQ(m_task.ResultRefusal(), "");
        }
    }
    EXPECT_EQ(CountOf(output.Err(), "Camera lost"), 20);
    EXPECT_EQ(CountOf(output.Err(), "Camera is back"), 20);

    // Hours later the camera is unplugged: it is still tried again, and found
    // once it is back.
    m_camera->plugged = false;
    const int opensBefore = m_camera->opens;
    for (int pass = 0; pass < 10; ++pass) {
        EXPECT_EQ(m_task.EvaluatePicture(), 0);
        EXPECT_TRUE(m_task.IsPlaceholderPicture());
    }
    EXPECT_EQ(m_camera->opens - opensBefore, 10);
    m_camera->plugged = true;
    EXPECT_EQ(m_task.EvaluatePicture(), 0);  // this pass reopens it
    EXPECT_EQ(m_task.EvaluatePicture(), 1);
    EXPECT_FALSE(m_task.IsPlaceholderPicture());
    EXPECT_EQ(CountOf(output.Err(), "Camera lost"), 21);
    EXPECT_EQ(CountOf(output.Err(), "Camera is back"), 21);
}

TEST_F(CameraLossTest, ALongOutageIsRetriedAtMostOncePerPause) {
    // A pause longer than the test: only the first attempt may happen.
    m_task.SetReconnectPauses(std::chrono::hours(1), std::chrono::hours(1));
    CaptureOutput output;
    m_camera->plugged = false;
    const int opensBefore = m_camera->opens;
    for (int pass = 0; pass < 30; ++pass) {
        EXPECT_EQ(m_task.EvaluatePicture(), 0);
    }
    EXPECT_EQ(m_camera->opens - opensBefore, 1);
    EXPECT_EQ(CountOf(output.Err(), "Camera lost"), 1);
    EXPECT_EQ(output.Err().find("Camera is back"), std::string::npos);
}

// A pass grabs past the frames the camera may have queued before it; after a
// grab that failed, the frame handed out could be one of those, taken before
// the pass began.
TEST_F(CameraLossTest, APassFailsUnlessEveryGrabItMadeSucceeded) {
    m_task.SetReconnectPauses(std::chrono::hours(1), std::chrono::hours(1));
    CaptureOutput output;
    EXPECT_EQ(m_task.EvaluatePicture(), 1);
    m_camera->failingGrab = m_camera->grabs + 2;
    EXPECT_EQ(m_task.EvaluatePicture(), 0);
    EXPECT_EQ(m_task.ResultRefusal(), "no camera picture");
    EXPECT_EQ(CountOf(output.Err(), "Camera lost"), 1);
}

// The app function asks during the outage: it must hear "no camera picture",
// never a count of 0 found on the placeholder.
TEST_F(CameraLossTest, CallsDuringTheOutageAreRefused) {
    m_task.SetReconnectPauses(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    CaptureOutput output;
    std::atomic<bool> running{true};
    std::thread mainLoop([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_task.EvaluatePicture();
        }
    });
    EXPECT_EQ(m_task.GetNumberOfObjects(), 1);
    EXPECT_EQ(m_task.ResultRefusal(), "");
    m_camera->plugged = false;
    EXPECT_EQ(m_task.GetNumberOfObjects(), 0);
    EXPECT_EQ(m_task.ResultRefusal(), "no camera picture");
    m_camera->plugged = true;
    // Within a pass or two the camera is open again.
    bool back = false;
    for (int call = 0; call < 5 && !back; ++call) {
        back = m_task.GetNumberOfObjects() == 1 && m_task.ResultRefusal().empty();
    }
    EXPECT_TRUE(back);
    running = false;
    mainLoop.join();

    std::filesystem::remove("Data/NoCamera.bmp");
    m_camera->plugged = false;
    EXPECT_EQ(m_task.EvaluatePicture(), -1);
    EXPECT_NE(output.Err().find("ERROR! blank frame NoCamera grabbed\n"), std::string::npos);
}

TEST_F(EvaluationTest, ThePositionAndTheAngleComeFromTheSameObject) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    auto settings = CalibrationSettings(kMarks, kRobot);
    settings.push_back({"OffsetValues", "OffsetX", "10"});
    auto task = SimulationTask(settings);

    // Twelve objects, each with its own angle; the detector's last angle is
    // that of another object.
    std::vector<cv::Point2f> points;
    std::vector<float> angles;
    for (int i = 0; i < 12; ++i) {
        points.push_back(i == 9 ? cv::Point2f(250, 200) : cv::Point2f(10 * i, 5 * i));
        angles.push_back(7.0f * static_cast<float>(i));
    }
    task->m_detector = std::make_shared<FixedResultDetector>(points, angles, 77.0f);
    task->EvaluatePicture();
    CaptureOutput output;
    EXPECT_FLOAT_EQ(task->GetResultAngle(), 63.0f);
    const auto target = task->GetResultTarget();
    // This calibration turns the picture a quarter without a mirror, so the
    // part's turn is 63 degrees for the robot too, and the offset along the
    // part turns with it about the robot's Z axis.
    const double a = 63.0 * CV_PI / 180.0;
    EXPECT_NEAR(target.x, 400.0 + 10.0 * std::cos(a), 1e-3);
    EXPECT_NEAR(target.y, 150.0 + 10.0 * std::sin(a), 1e-3);
}

TEST_F(EvaluationTest, TeachingIsRefusedInSimulation) {
    cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    auto task = SimulationTask({});
    CaptureOutput output;
    EXPECT_EQ(task->SaveAsOriginalContour(0), 0);
    EXPECT_EQ(output.Err(), "\nERROR: cannot SaveCurrentPic in Simulation mode!\n\n");
}

} // namespace
