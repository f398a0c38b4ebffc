// Every answer comes from one pass and from the calibration and settings in
// force when it is given: a later change of either shows in a SamePicture
// answer, and a pass hanging in the camera holds neither the screen nor the
// record of a call.
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppHarness.h"
#include "ConfigXml.h"

using namespace AppTests;
using namespace std::chrono_literals;
using App::DataTypes::Matrix44;
using RobotSim::FunctionOutcome;
using RobotSim::StringParameter;

namespace fs = std::filesystem;

namespace {

class ConsistentAnswerTest : public AppHarness {
protected:
    void TearDown() override { StopLoop(); }

    // Four disks, four parts for the blob detector, and a main loop of its own.
    void Start(const std::vector<VisionTests::Setting>& changes = {}) {
        fs::create_directories("Data");
        cv::imwrite("Data/Sim.bmp", VisionTests::CalibrationPicture({{100, 100}, {500, 100}, {100, 400}, {180, 160}}));
        StartApp(changes, "Blob");
        m_loop = std::thread([this] {
            while (!m_stop) {
                app->m_task.PauseBeforePass(20ms);
                app->m_task.EvaluatePicture();
            }
        });
    }
    void StopLoop() {
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }
    std::optional<FunctionOutcome> Call(bool samePicture) {
        std::vector<robotcontrolapp::AppFunction_Parameter> parameters = {
            StringParameter("cam_name", "Dosen Erkennung"), StringParameter("TargetPosition", "P1"),
            StringParameter("ModelClass", "Found")};
        if (samePicture) {
            parameters.push_back(StringParameter("SamePicture", "1"));
        }
        const auto id = sim.CallFunction("Object_detection", parameters);
        return id ? sim.WaitForFunctionOutcome(*id, 30s) : std::nullopt;
    }
    Matrix44 Pose() { return Matrix44(sim.GetStoredVariable("P1")->position().cartesian()); }
    double Found() { return sim.GetStoredVariable("Found")->number(); }

    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

TEST_F(ConsistentAnswerTest, SamePictureAnswersWithTheOffsetsAndTheCalibrationInForceNow) {
    Start();
    const auto fresh = Call(false);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->result, FunctionOutcome::Result::Done) << fresh->reason;
    const Matrix44 first = Pose();

    // The offset is given along the part, so it turns with the part's A.
    app->m_task.SetParameter("OffsetX", 10.0f);
    const auto offset = Call(true);
    ASSERT_TRUE(offset);
    ASSERT_EQ(offset->result, FunctionOutcome::Result::Done) << offset->reason;
    const double a = Pose().GetA() * CV_PI / 180.0;
    EXPECT_NEAR(Pose().GetX() - first.GetX(), 10.0 * std::cos(a), 1e-3);
    EXPECT_NEAR(Pose().GetY() - first.GetY(), 10.0 * std::sin(a), 1e-3);
    const Matrix44 withOffset = Pose();

    // A new calibration, with every robot point 20 mm further along x.
    std::vector<VisionTests::Setting> moved;
    for (const char* name : {"P0x", "P1x", "P2x", "P3x"}) {
        const float x = std::stof(VisionTests::AttributeInFile("rcapp.xml", "RobCalibrationPoints", name));
        moved.push_back({"RobCalibrationPoints", name, std::to_string(x + 20.0f)});
    }
    moved.push_back({"OffsetValues", "OffsetX", "10"});
    VisionTests::WriteShippedConfig(moved);
    app->m_task.readDataFromXMLFile();
    const auto recalibrated = Call(true);
    ASSERT_TRUE(recalibrated);
    ASSERT_EQ(recalibrated->result, FunctionOutcome::Result::Done) << recalibrated->reason;
    EXPECT_NEAR(Pose().GetX() - withOffset.GetX(), 20.0, 1e-2);
    EXPECT_NEAR(Pose().GetY() - withOffset.GetY(), 0.0, 1e-2);
}

TEST_F(ConsistentAnswerTest, AFreshCallThatFailedLeavesNoPictureForSamePicture) {
    Start();
    const auto fresh = Call(false);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->result, FunctionOutcome::Result::Done) << fresh->reason;

    StopLoop();
    app->m_task.SetPictureTimeout(200ms);
    const auto failed = Call(false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->result, FunctionOutcome::Result::Failed);
    EXPECT_EQ(failed->reason, "no picture in time");
    const auto same = Call(true);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->result, FunctionOutcome::Result::Failed);
    EXPECT_EQ(same->reason, "no previous picture");
    EXPECT_EQ(Found(), 0.0);
}

// While a pass hangs in the camera, the screen's events are handled and a
// call is answered and recorded: none of them waits for the pass.
TEST_F(ConsistentAnswerTest, APassHangingInTheCameraHoldsNeitherTheScreenNorTheRecord) {
    auto camera = std::make_unique<VisionTests::HangingCamera>(VisionTests::PictureWithRedParts({}));
    VisionTests::HangingCamera& hanging = *camera;
    fs::create_directories("Data");
    StartApp({{"Record", "Mode", "all"}, {"Record", "Folder", "Record/"}}, "Blob", true, std::move(camera));
    app->m_task.SetPictureTimeout(200ms);
    std::thread pass([this] { app->m_task.EvaluatePicture(); });
    struct LetGo {
        VisionTests::HangingCamera& camera;
        std::thread& pass;
        ~LetGo() {
            camera.LetGo();
            pass.join();
        }
    } letGo{hanging, pass};
    ASSERT_TRUE(hanging.WaitUntilHanging());

    Handle(UiEvent({Number("OffsetX", 5)}));
    EXPECT_FLOAT_EQ(app->m_task.getParameter("OffsetX"), 5.0f);
    const auto call = Call(false);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->result, FunctionOutcome::Result::Failed);
    EXPECT_EQ(call->reason, "no picture in time");
    EXPECT_EQ(Found(), 0.0);
    Settle();
    ASSERT_TRUE(app->FlushRecord(10s));
    EXPECT_FALSE(fs::is_empty("Record"));
}

} // namespace
