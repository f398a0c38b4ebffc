// The main loop's end while a pass hangs in the camera: the robot program's
// call and the stop each have an end of their own.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "AppHarness.h"
#include "ProgramEntry.h"

using namespace AppTests;
using namespace std::chrono_literals;
using RobotSim::FunctionOutcome;
using RobotSim::StringParameter;

namespace {

class MainLoopStopTest : public AppHarness {};

TEST_F(MainLoopStopTest, ACallAndAStopEndWhileAPassHangsInTheCamera) {
    std::filesystem::create_directories("Data");
    VisionTests::WriteShippedConfig({});
    auto camera = std::make_unique<VisionTests::HangingCamera>(VisionTests::PictureWithRedParts({}));
    VisionTests::HangingCamera& hanging = *camera;
    app = std::make_unique<TestApp>(sim.Address());
    app->m_task.SetFrameSource(std::move(camera));
    app->m_task.Init("Contour", "Dosen Erkennung", 0, 0, false, "", "rcapp.xml");
    app->m_task.SetPictureTimeout(100ms);

    std::atomic<bool> stopRequested{false};
    std::promise<int> exited;
    const LoopControl control{[&] { return stopRequested.load(); },
                              {0ms, 5ms, 200ms},
                              [&](int status) {
                                  exited.set_value(status);
                                  hanging.LetGo();
                              }};
    std::atomic<int> returned{-2};
    std::thread program([&] { returned = RunConnected(*app, control); });

    EXPECT_TRUE(hanging.WaitUntilHanging());
    const auto callId = sim.CallFunction("Object_detection", {StringParameter("cam_name", "Dosen Erkennung"),
                                                              StringParameter("TargetPosition", "P1"),
                                                              StringParameter("ModelClass", "Found")});
    EXPECT_TRUE(callId);
    const auto outcome = callId ? sim.WaitForFunctionOutcome(*callId, 20s) : std::nullopt;
    EXPECT_TRUE(outcome);
    if (outcome) {
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed);
        EXPECT_EQ(outcome->reason, "no picture in time");
    }

    stopRequested = true;
    auto exit = exited.get_future();
    // An upper bound only: without the bound the stop would wait for the camera.
    const bool bounded = exit.wait_for(20s) == std::future_status::ready;
    hanging.LetGo();
    program.join();
    ASSERT_TRUE(bounded);
    EXPECT_EQ(exit.get(), 0);
    EXPECT_NE(output.Out().find("Ending: stop requested (SIGINT or SIGTERM)\n"), std::string::npos) << output.Out();
    EXPECT_NE(output.Err().find("Ending: the stop did not finish in time, exiting\n"), std::string::npos)
        << output.Err();
    // Here the process lives on: once let go, the loop ends as a stop ends it.
    EXPECT_EQ(returned, 0);
}

} // namespace
