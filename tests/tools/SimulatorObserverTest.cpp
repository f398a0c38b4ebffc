/*
 * Checks that the simulator tells its observers of the app's actions and successful variable
 * writes, whether or not it records them itself. The callbacks append to a locked Observed, and
 * the test reads copies of its lists. Actions are kept as serialized bytes, so they can be
 * compared whole with the simulator's own record. Observed is declared before the simulator, so it
 * outlives the callbacks that write to it.
 */
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "AppClient.h"
#include "CaptureOutput.h"
#include "RobotControlSimulator.h"

using namespace std::chrono_literals;

namespace {

using TestSupport::Eventually;

/// What the observers saw, filled on gRPC threads and read by the test.
struct Observed {
    std::vector<std::string> Actions() {
        std::scoped_lock lock(mutex);
        return actions;
    }
    std::vector<std::string> Variables() {
        std::scoped_lock lock(mutex);
        return variables;
    }

    // Guards both lists.
    std::mutex mutex;
    std::vector<std::string> actions;
    std::vector<std::string> variables;
};

// Generated protobuf messages have no operator==, so lists of them are compared through their
// bytes.
std::vector<std::string> Serialized(const std::vector<robotcontrolapp::AppAction>& actions) {
    std::vector<std::string> bytes;
    for (const auto& action : actions) {
        bytes.push_back(action.SerializeAsString());
    }
    return bytes;
}

// The app sends one action of every kind it uses, and writes one variable.
void SendOneOfEverything(App::AppClient& app) {
    app.SetText("Name", "Dosen Erkennung");
    app.SetNumber("ContrastValue", 1.5);
    app.SetUIVisibility({{"ObjectShape", false}, {"USBCamID", false}});
    const uint8_t jpeg[] = {0xff, 0xd8, 0xff};
    app.SetImage("shownImage", 640, 480, jpeg, sizeof jpeg);
    app.RequestUIElementState("DetectorType");
    app.SendFunctionDone(7);
    app.SendFunctionFailed(8, "Vision App has a different Name");
    // Travels as a variable request and not as an action, so it is not part of kActionsSent. The
    // seven calls above make one action each, also the visibility call that names two elements.
    app.SetNumberVariable("Found", 1);
}
constexpr size_t kActionsSent = 8; // the name-only first action and seven more

TEST(SimulatorObserverTest, ObserversSeeEverythingWhetherOrNotTheSimulatorRecords) {
    // Each round builds its own simulator and Observed, so nothing from the recording round can
    // show up in the other.
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        Observed observed;
        TestSupport::CaptureOutput output;
        RobotSim::RobotControlSimulator sim;
        sim.SetRecording(recording);
        sim.SetActionObserver([&](const robotcontrolapp::AppAction& action) {
            std::scoped_lock lock(observed.mutex);
            observed.actions.push_back(action.SerializeAsString());
        });
        sim.SetVariableObserver([&](const robotcontrolapp::ProgramVariable& variable) {
            std::scoped_lock lock(observed.mutex);
            observed.variables.push_back(variable.name());
        });
        {
            App::AppClient app("Ocelix", sim.Address());
            app.Connect();
            SendOneOfEverything(app);
            // Waits inside the block, since the app is destroyed at its end and must live until
            // the eight actions have arrived.
            ASSERT_TRUE(Eventually([&] { return observed.Actions().size() == kActionsSent; }));
        }

        const auto seen = observed.Actions();
        robotcontrolapp::AppAction first;
        ASSERT_TRUE(first.ParseFromString(seen.front()));
        EXPECT_EQ(first.app_name(), "Ocelix");
        EXPECT_TRUE(first.ui_changes().empty());
        robotcontrolapp::AppAction last;
        ASSERT_TRUE(last.ParseFromString(seen.back()));
        ASSERT_EQ(last.failed_functions_size(), 1);
        EXPECT_EQ(last.failed_functions(0).call_id(), 8);

        // Needs no wait: SetNumberVariable throws when the simulator refuses the write, as the
        // next test shows, so it has the answer before it returns.
        EXPECT_EQ(observed.Variables(), std::vector<std::string>{"Found"});
        ASSERT_TRUE(sim.GetStoredVariable("Found"));
        EXPECT_EQ(sim.GetStoredVariable("Found")->number(), 1);
        if (recording) {
            EXPECT_EQ(Serialized(sim.Actions()), seen);
            EXPECT_EQ(sim.SetVariableRequests().size(), 1u);
            EXPECT_EQ(sim.RequestAppNames(), std::vector<std::string>{"Ocelix"});
        } else {
            EXPECT_TRUE(sim.Actions().empty());
            EXPECT_TRUE(sim.SetVariableRequests().empty());
            EXPECT_TRUE(sim.RequestAppNames().empty());
        }
    }
}

TEST(SimulatorObserverTest, AFailedVariableWriteIsNotObserved) {
    Observed observed;
    TestSupport::CaptureOutput output;
    RobotSim::RobotControlSimulator sim;
    sim.SetVariableObserver([&](const robotcontrolapp::ProgramVariable& variable) {
        std::scoped_lock lock(observed.mutex);
        observed.variables.push_back(variable.name());
    });
    // Stays unconnected on purpose of this test's scope: a variable write works without the event
    // stream.
    App::AppClient app("Ocelix", sim.Address());
    sim.SetProgramVariablesStatus(grpc::Status(grpc::StatusCode::UNAVAILABLE, "program not running"));
    EXPECT_THROW(app.SetNumberVariable("Found", 1), std::runtime_error);
    sim.SetProgramVariablesStatus(grpc::Status::OK);
    // A write that succeeds afterwards shows that the observer works, so the absence of "Found"
    // comes from the failed status alone.
    app.SetNumberVariable("Seen", 0);
    EXPECT_EQ(observed.Variables(), std::vector<std::string>{"Seen"});
}

} // namespace
