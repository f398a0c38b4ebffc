// How the real program ends: on SIGTERM whatever its handlers are waiting for,
// when the robot control ends the connection or is not there at all, and how
// it answers a robot control that does not answer or stops reading.
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ProgramFixture.h"
#include "RefusingPort.h"

using namespace std::chrono_literals;
using robotcontrolapp::AppAction;
using RobotSim::FunctionOutcome;

namespace {

using E2e::IsImage;
using E2e::kStartTimeout;
using E2e::kTaskName;

// What the program promises: from the stop request (or the end of the
// connection) to the exit.
constexpr auto kStopBound = 3s;
// Runs of each stop case: the races it guards against showed in 1 of 20.
constexpr int kStopRuns = 10;

const char* const kStopLine = "Ending: stop requested (SIGINT or SIGTERM)\n";
const char* const kLostLine = "Ending: the connection to the robot control was lost or refused\n";
const char* const kDisconnectLine = "Ending: the robot control asked the app to disconnect\n";


#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// AddressSanitizer holds freed blocks back in its quarantine (256 MB by
// default), and ThreadSanitizer's allocator caches freed blocks and grows its
// shadow and clock memory with every image passed between threads; so the
// resident memory of those builds says nothing about what the program keeps.
// The normal build checks it.
constexpr bool kResidentMemoryIsWhatIsKept = false;
#else
constexpr bool kResidentMemoryIsWhatIsKept = true;
#endif

// Resident memory of a process in kB, from /proc.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return -1;
}

class StopAndRecoveryTest : public ::testing::Test {
protected:
    StopAndRecoveryTest() {
        E2e::WriteShippedConfig({{"camera", "Name", kTaskName}, {"camera", "SimulationImageFile", "./Data/Sim.bmp"}});
        E2e::WritePicture("Data/contourOrig.bmp", E2e::SceneWithParts({{{320, 240}, 0}}));
        E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({{{300, 260}, 30}}));
        // Counted rather than recorded: long runs must not grow the test.
        m_sim.SetRecording(false);
        m_sim.SetActionObserver([this](const AppAction& action) {
            std::scoped_lock lock(m_mutex);
            m_images += IsImage(action) ? 1 : 0;
            m_answers.insert(m_answers.end(), action.done_functions().begin(), action.done_functions().end());
            for (const auto& failed : action.failed_functions()) {
                m_answers.push_back(failed.call_id());
            }
        });
    }

    void TearDown() override {
        if (m_app) {
            EXPECT_EQ(m_app->Err().find("ThreadSanitizer"), std::string::npos) << m_app->Err();
        }
    }

    int Images() {
        std::scoped_lock lock(m_mutex);
        return m_images;
    }
    std::vector<int64_t> Answers() {
        std::scoped_lock lock(m_mutex);
        return m_answers;
    }

    // Starts the program against `address` (the simulator by default).
    E2e::OcelixProcess& Start(const std::string& address = "") {
        m_app.reset();
        m_app = std::make_unique<E2e::OcelixProcess>(
            std::vector<std::string>{address.empty() ? m_sim.Address() : address});
        return *m_app;
    }

    // Starts the program and waits until it has published an image.
    E2e::OcelixProcess& StartPublishing() {
        const int before = Images();
        E2e::OcelixProcess& app = Start();
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (Images() <= before && std::chrono::steady_clock::now() < deadline && app.IsRunning()) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GT(Images(), before) << app.Out() << app.Err();
        return app;
    }

    std::optional<int64_t> CallDetection() {
        return m_sim.CallFunction("Object_detection", E2e::DetectionParameters());
    }

    // Guards m_images and m_answers: written by the simulator, read by the
    // test. Declared first, so they outlive the simulator that calls in.
    std::mutex m_mutex;
    int m_images = 0;
    std::vector<int64_t> m_answers;
    TestSupport::TempWorkDir m_dir;
    RobotSim::RobotControlSimulator m_sim;
    std::unique_ptr<E2e::OcelixProcess> m_app;
};

class SigtermTest;

// One way SIGTERM meets the program's handlers: what the robot control does
// around the signal, and what the waiting call (if any) must be answered.
struct StopCase {
    const char* name;
    // Sends SIGTERM (through SigtermTest::Terminate) and returns the call made, if any.
    std::function<std::optional<int64_t>(SigtermTest&, E2e::OcelixProcess&)> stop;
    // Empty: the call may be answered either way or be cut off by the end of
    // the connection; it must only not be left hanging.
    std::string reason;
};

// Test names and failures show the case by its name.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SigtermTest : public StopAndRecoveryTest, public ::testing::WithParamInterface<StopCase> {
public:
    using StopAndRecoveryTest::CallDetection;
    RobotSim::RobotControlSimulator& Sim() { return m_sim; }
    void Terminate(E2e::OcelixProcess& app) {
        m_signalled = std::chrono::steady_clock::now();
        app.Signal(SIGTERM);
    }

protected:
    std::chrono::steady_clock::time_point m_signalled;
};

TEST_P(SigtermTest, EndsTheProgramWithStatusZeroWithinTheBound) {
    const StopCase& c = GetParam();
    for (int run = 1; run <= kStopRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        E2e::OcelixProcess& app = StartPublishing();
        const auto callId = c.stop(*this, app);
        const auto left = kStopBound - (std::chrono::steady_clock::now() - m_signalled);
        const auto status = app.WaitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        ASSERT_TRUE(status) << "still running " << kStopBound.count() << " s after SIGTERM\n"
                            << app.Out() << app.Err();
        EXPECT_EQ(*status, 0) << app.Err();
        EXPECT_NE(app.Out().find(kStopLine), std::string::npos) << app.Out();
        std::cout << c.name << " run " << run << ": exit after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            m_signalled)
                         .count()
                  << " ms\n";
        if (callId) {
            // The end of the connection answers any call the app left open.
            const auto outcome = m_sim.WaitForFunctionOutcome(*callId, 5s);
            ASSERT_TRUE(outcome);
            if (!c.reason.empty()) {
                EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed);
                EXPECT_EQ(outcome->reason, c.reason);
            }
        }
        m_sim.SetHoldAnswers(false);
    }
}

// A detection call and SIGTERM: the call first (negative delay), or the call
// the given time after the signal.
std::optional<int64_t> CallAndSignal(SigtermTest& t, E2e::OcelixProcess& app, std::chrono::milliseconds callAfter,
                                     bool waitForHeldAnswer = false) {
    if (callAfter < 0ms) {
        const auto callId = t.CallDetection();
        if (waitForHeldAnswer) {
            EXPECT_TRUE(t.Sim().WaitForHeldAnswers());
        }
        t.Terminate(app);
        return callId;
    }
    t.Terminate(app);
    std::this_thread::sleep_for(callAfter);
    return t.CallDetection();
}

const StopCase kStopCases[] = {
    {"CallJustBeforeTheSignal", [](SigtermTest& t, E2e::OcelixProcess& app) { return CallAndSignal(t, app, -1ms); },
     ""},
    {"CallRightAfterTheSignal", [](SigtermTest& t, E2e::OcelixProcess& app) { return CallAndSignal(t, app, 0ms); },
     ""},
    // The program has left its main loop: no further picture will come.
    {"CallAfterTheLastPass", [](SigtermTest& t, E2e::OcelixProcess& app) { return CallAndSignal(t, app, 300ms); },
     ""},
    {"RobotControlHoldsSetProgramVariables",
     [](SigtermTest& t, E2e::OcelixProcess& app) {
         t.Sim().SetHoldAnswers(true);
         return CallAndSignal(t, app, -1ms, true);
     },
     "request SetProgramVariables failed: app is stopping"},
    {"RobotControlHoldsGetTcp",
     [](SigtermTest& t, E2e::OcelixProcess& app) -> std::optional<int64_t> {
         t.Sim().SetHoldAnswers(true);
         // The wizard's first point step asks the robot for its tool pose.
         for (const char* button : {"buttonStartCalibration", "buttonNextCalibrationRobot", "buttonPoint0"}) {
             t.Sim().PushEvent(E2e::Click(button));
         }
         EXPECT_TRUE(t.Sim().WaitForHeldAnswers());
         t.Terminate(app);
         return std::nullopt;
     },
     ""},
};

INSTANTIATE_TEST_SUITE_P(StopCases, SigtermTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StopAndRecoveryTest, TheEndOfTheConnectionEndsTheProgramWithItsStatus) {
    struct Case {
        const char* what;
        std::function<void(RobotSim::RobotControlSimulator&)> end;
        int status;
        const char* line;
        bool onErr;
    };
    const std::vector<Case> cases = {
        {"the robot control ends the stream",
         [](auto& sim) { sim.EndStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "robot control restarts")); }, 3,
         kLostLine, true},
        {"the robot control ends the stream cleanly", [](auto& sim) { sim.EndStream(); }, 3, kLostLine, true},
        {"the robot control asks the app to disconnect",
         [](auto& sim) {
             robotcontrolapp::Event event;
             event.mutable_disconnect_request()->set_reason("robot control shuts down");
             sim.PushEvent(event);
         },
         0, kDisconnectLine, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        E2e::OcelixProcess& app = StartPublishing();
        c.end(m_sim);
        const auto status = app.WaitForExit(kStopBound);
        ASSERT_TRUE(status) << app.Out() << app.Err();
        EXPECT_EQ(*status, c.status) << app.Err();
        EXPECT_NE((c.onErr ? app.Err() : app.Out()).find(c.line), std::string::npos) << app.Out() << app.Err();
    }
}

TEST_F(StopAndRecoveryTest, NobodyListeningEndsTheStartWithTheLostConnectionStatus) {
    const TestSupport::RefusingPort refusing;
    E2e::OcelixProcess& app = Start(refusing.Address());
    // Start-up (configuration, picture) and the refused connection.
    const auto status = app.WaitForExit(10s);
    ASSERT_TRUE(status) << app.Out() << app.Err();
    EXPECT_EQ(*status, 3);
    EXPECT_NE(app.Err().find(kLostLine), std::string::npos) << app.Err();
}

TEST_F(StopAndRecoveryTest, ACallWhoseVariablesAreNotAcceptedInTimeIsAnsweredFailed) {
    E2e::OcelixProcess& app = StartPublishing();
    m_sim.SetHoldAnswers(true);
    const auto callId = CallDetection();
    ASSERT_TRUE(callId);
    // The request's deadline, with room for a loaded machine.
    const auto outcome = m_sim.WaitForFunctionOutcome(*callId, 20s);
    ASSERT_TRUE(outcome) << app.Err();
    EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed);
    EXPECT_EQ(outcome->reason, "request SetProgramVariables failed: Deadline Exceeded");
    EXPECT_NE(app.Err().find("Function call \"exponentiation\" failed: request SetProgramVariables failed: "
                             "Deadline Exceeded\n"),
              std::string::npos)
        << app.Err();

    // The robot control answers again: so does the app.
    m_sim.SetHoldAnswers(false);
    const auto next = CallDetection();
    ASSERT_TRUE(next);
    const auto done = m_sim.WaitForFunctionOutcome(*next, 15s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->result, FunctionOutcome::Result::Done) << done->reason;
}

TEST_F(StopAndRecoveryTest, ARobotControlThatStopsReadingForAWhileDoesNotGrowTheApp) {
    // A grainy camera picture: its JPEG images are large enough that the
    // transport's buffers fill within seconds and the app's writer waits.
    cv::Mat scene = E2e::SceneWithParts({{{300, 260}, 30}});
    cv::Mat grain(scene.size(), CV_16SC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(30));
    cv::Mat grainy;
    scene.convertTo(grainy, CV_16SC3);
    grainy += grain;
    grainy.convertTo(scene, CV_8UC3);
    E2e::WritePicture("Data/Sim.bmp", scene);
    E2e::OcelixProcess& app = StartPublishing();
    std::vector<int64_t> calls;
    const auto call = [&] {
        const auto id = CallDetection();
        ASSERT_TRUE(id);
        calls.push_back(*id);
    };
    // Warm up: images, published values and a few answered calls.
    for (int i = 0; i < 3; ++i) {
        call();
        ASSERT_TRUE(m_sim.WaitForFunctionOutcome(calls.back(), 15s)) << app.Out() << app.Err();
    }
    std::this_thread::sleep_for(5s);
    const long steady = ResidentKb(app.Pid());
    ASSERT_GT(steady, 0);

    m_sim.SetReadingPaused(true);
    const int imagesBeforePause = Images();
    long highest = steady;
    // Twenty seconds: before images were coalesced the app grew by about
    // 6 MB a second, twelve times the limit below over this pause.
    const auto pauseEnd = std::chrono::steady_clock::now() + 20s;
    int second = 0;
    while (std::chrono::steady_clock::now() < pauseEnd) {
        // A robot program keeps calling; the answers wait behind the images.
        if (second++ % 5 == 0) {
            call();
        }
        std::this_thread::sleep_for(1s);
        highest = std::max(highest, ResidentKb(app.Pid()));
    }
    const long paused = ResidentKb(app.Pid());
    const int imagesReadInPause = Images() - imagesBeforePause;
    m_sim.SetReadingPaused(false);

    // The warm-up calls' outcomes are taken already.
    for (size_t i = 3; i < calls.size(); ++i) {
        const int64_t id = calls[i];
        const auto outcome = m_sim.WaitForFunctionOutcome(id, 30s);
        ASSERT_TRUE(outcome) << "call " << id;
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
    }
    EXPECT_EQ(Answers(), calls);
    const int images = Images();
    const auto publishing = std::chrono::steady_clock::now() + 15s;
    while (Images() < images + 5 && std::chrono::steady_clock::now() < publishing) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(Images(), images + 5);
    const long after = ResidentKb(app.Pid());
    std::cout << "RSS steady " << steady << " kB, highest while not read " << highest << " kB, at the end of the pause "
              << paused << " kB, after resuming " << after << " kB; images read during the pause "
              << imagesReadInPause << "\n";
    // Before images were coalesced it grew by about 6 MB per second.
    constexpr long kFewMegabytes = 10 * 1024;
    if (kResidentMemoryIsWhatIsKept) {
        EXPECT_LE(highest - steady, kFewMegabytes);
        EXPECT_LE(after - steady, kFewMegabytes);
    }
    EXPECT_TRUE(app.IsRunning());
}

} // namespace
