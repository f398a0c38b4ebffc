// "Object_detection" calls as a robot program makes them: parameters of every
// kind of value the protocol offers, and what a refused call leaves in the
// program's variables.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppHarness.h"

namespace {

using namespace std::chrono_literals;
using robotcontrolapp::AppFunction_Parameter;
using RobotSim::FunctionOutcome;
using RobotSim::BoolParameter;
using RobotSim::DoubleParameter;
using RobotSim::Int64Parameter;
using RobotSim::StringParameter;

AppFunction_Parameter VectorParameter(const std::string& name) {
    AppFunction_Parameter parameter;
    parameter.set_name(name);
    parameter.mutable_vector3_value()->set_x(1.0);
    return parameter;
}

AppFunction_Parameter PoseParameter(const std::string& name) {
    AppFunction_Parameter parameter;
    parameter.set_name(name);
    for (int k = 0; k < 16; ++k) {
        parameter.mutable_cartesian_value()->add_data(k % 5 == 0 ? 1.0 : 0.0);
    }
    return parameter;
}

// The parameters every call here names, then `extra`.
std::vector<AppFunction_Parameter> DetectionParameters(const std::vector<AppFunction_Parameter>& extra) {
    std::vector<AppFunction_Parameter> parameters = {StringParameter("cam_name", "Dosen Erkennung"),
                                                     StringParameter("TargetPosition", "P1"),
                                                     StringParameter("ModelClass", "Found")};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    return parameters;
}

// The app with a main loop of its own, in blob mode, on four dark disks: four
// parts, each at its own robot position.
class ObjectDetectionCallTest : public AppTests::AppHarness {
protected:
    struct Answer {
        FunctionOutcome outcome;
        // The variables this call wrote, in order.
        std::vector<robotcontrolapp::ProgramVariable> writes;
    };

    void SetUp() override {
        TestSupport::WritePicture("Data/Sim.bmp",
                                  VisionTests::CalibrationPicture({{100, 100}, {500, 100}, {100, 400}, {180, 160}}));
        StartApp({}, "Blob");
        m_loop = std::thread([this] {
            while (!m_stop) {
                app->m_task.PauseBeforePass(20ms);
                app->m_task.EvaluatePicture();
            }
        });
    }
    void TearDown() override {
        m_stop = true;
        if (m_loop.joinable()) {
            m_loop.join();
        }
    }

    Answer Call(const std::vector<AppFunction_Parameter>& parameters) {
        const size_t before = sim.SetVariableRequests().size();
        Answer answer;
        const auto id = sim.CallFunction("Object_detection", parameters);
        const auto outcome = id ? sim.WaitForFunctionOutcome(*id, 30s) : std::nullopt;
        EXPECT_TRUE(outcome) << output.Err();
        if (outcome) {
            answer.outcome = *outcome;
        }
        const auto requests = sim.SetVariableRequests();
        for (size_t k = before; k < requests.size(); ++k) {
            answer.writes.insert(answer.writes.end(), requests[k].variables().begin(), requests[k].variables().end());
        }
        return answer;
    }

    // The pose a call wrote, as the bytes that reached the robot control.
    static std::string PoseOf(const Answer& answer) {
        for (const auto& variable : answer.writes) {
            if (variable.name() == "P1") {
                return variable.position().SerializeAsString();
            }
        }
        return "";
    }

    double Stored(const std::string& name) const {
        const auto variable = sim.GetStoredVariable(name);
        return variable ? variable->number() : -1.0;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

// A robot program passes its loop counter as a number: Index 2 as int64 or
// double is the same part as "2", and so on for the other choices.
TEST_F(ObjectDetectionCallTest, NumbersOfEitherKindMeanWhatTheirTextMeans) {
    const Answer first = Call(DetectionParameters({StringParameter("Order", "x"), StringParameter("Index", "1")}));
    ASSERT_EQ(first.outcome.result, FunctionOutcome::Result::Done) << first.outcome.reason;
    const Answer second = Call(DetectionParameters(
        {StringParameter("Order", "x"), StringParameter("Index", "2"), StringParameter("SamePicture", "1")}));
    ASSERT_EQ(second.outcome.result, FunctionOutcome::Result::Done) << second.outcome.reason;
    ASSERT_FALSE(PoseOf(second).empty());
    ASSERT_NE(PoseOf(first), PoseOf(second));

    const std::vector<AppFunction_Parameter> secondPart[] = {
        {StringParameter("Order", "x"), Int64Parameter("Index", 2), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "x"), DoubleParameter("Index", 2.0), StringParameter("SamePicture", "1")},
        {StringParameter("Order", "x"), StringParameter("Index", "2"), Int64Parameter("SamePicture", 1)},
        {StringParameter("Order", "x"), StringParameter("Index", "2"), DoubleParameter("SamePicture", 1.0)},
        {StringParameter("Order", "x"), StringParameter("Index", "2"), BoolParameter("SamePicture", true)},
    };
    // The parts leave: only a call that takes the previous picture still finds them.
    TestSupport::WritePicture("Data/Sim.bmp", VisionTests::CalibrationPicture({}));
    for (const auto& extra : secondPart) {
        SCOPED_TRACE(extra[1].DebugString() + extra[2].DebugString());
        const Answer answer = Call(DetectionParameters(extra));
        ASSERT_EQ(answer.outcome.result, FunctionOutcome::Result::Done) << answer.outcome.reason;
        EXPECT_EQ(PoseOf(answer), PoseOf(second));
        EXPECT_EQ(Stored("Found"), 1.0);
    }
    for (const auto& samePicture : {Int64Parameter("SamePicture", 0), BoolParameter("SamePicture", false)}) {
        SCOPED_TRACE(samePicture.DebugString());
        const Answer fresh = Call(DetectionParameters({Int64Parameter("Index", 1), samePicture}));
        ASSERT_EQ(fresh.outcome.result, FunctionOutcome::Result::Done) << fresh.outcome.reason;
        EXPECT_EQ(Stored("Found"), 0.0);
    }
}

// A value of a kind the parameter cannot take, or a number that is no value
// of it, is refused naming the parameter.
TEST_F(ObjectDetectionCallTest, KindsAParameterCannotTakeAreRefusedNamingIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        AppFunction_Parameter parameter;
        std::string reason;
    };
    const Case cases[] = {
        {DoubleParameter("Index", 2.5), "Index must be a whole number from 1, not '2.5'"},
        {Int64Parameter("Index", 0), "Index must be a whole number from 1, not '0'"},
        {DoubleParameter("Index", -3.0), "Index must be a whole number from 1, not '-3'"},
        {DoubleParameter("Index", 1e300), "Index must be a whole number from 1, not '1e+300'"},
        {DoubleParameter("Index", nan), "Index must be a whole number from 1, not 'nan'"},
        {BoolParameter("Index", true), "Index must be a number or a text, not the bool true"},
        {VectorParameter("Index"), "Index must be a number or a text, not a vector"},
        {Int64Parameter("Order", 3), "Order must be area, score, x, y or nearest, not '3'"},
        {BoolParameter("Order", false), "Order must be a number or a text, not the bool false"},
        {Int64Parameter("SamePicture", 2), "SamePicture must be 0 or 1, not '2'"},
        {DoubleParameter("SamePicture", 0.5), "SamePicture must be 0 or 1, not '0.5'"},
        {PoseParameter("SamePicture"), "SamePicture must be a number, a text or a bool, not a pose"},
        {Int64Parameter("cam_name", 1), "cam_name must be a text, not the number 1"},
        {Int64Parameter("TargetPosition", 7), "TargetPosition must be a text, not the number 7"},
        {DoubleParameter("ModelClass", 1.5), "ModelClass must be a text, not the number 1.5"},
        {BoolParameter("CountVariable", false), "CountVariable must be a text, not the bool false"},
        {PoseParameter("ScoreVariable"), "ScoreVariable must be a text, not a pose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter.DebugString());
        const Answer answer = Call(DetectionParameters({c.parameter}));
        EXPECT_EQ(answer.outcome.result, FunctionOutcome::Result::Failed);
        EXPECT_EQ(answer.outcome.reason, c.reason);
    }
    // A parameter the function does not know is not looked at, whatever its
    // kind; of two refused for their kind, the first is named.
    const Answer two = Call(DetectionParameters(
        {BoolParameter("Unknown", true), PoseParameter("Order"), BoolParameter("Index", true)}));
    EXPECT_EQ(two.outcome.reason, "Order must be a number or a text, not a pose");
}

// A robot program that reads the found flag instead of the call's outcome must
// not find the previous call's 1 after a refused call.
TEST_F(ObjectDetectionCallTest, EveryRefusedCallLeavesFoundZeroBesideItsReason) {
    using Parameters = std::vector<AppFunction_Parameter>;
    struct Case {
        Parameters parameters;
        std::string reason;
        // The found flag afterwards: 0, or the previous call's 1 where this
        // call may not write it.
        double found;
    };
    const std::string differentName = "Vision App has a different Name";
    const Case cases[] = {
        {DetectionParameters({StringParameter("Order", "bogus")}),
         "Order must be area, score, x, y or nearest, not 'bogus'", 0.0},
        {DetectionParameters({StringParameter("Index", "0")}), "Index must be a whole number from 1, not '0'", 0.0},
        {DetectionParameters({StringParameter("SamePicture", "2")}), "SamePicture must be 0 or 1, not '2'", 0.0},
        {DetectionParameters({DoubleParameter("Index", 2.5)}), "Index must be a whole number from 1, not '2.5'",
         0.0},
        {DetectionParameters({Int64Parameter("TargetPosition", 7)}), "TargetPosition must be a text, not the number 7",
         0.0},
        // No task can take a name that is no text: none writes the flag 1.
        {DetectionParameters({Int64Parameter("cam_name", 1)}), "cam_name must be a text, not the number 1", 0.0},
        {DetectionParameters({StringParameter("Order", "score")}),
         "Order score needs the contour detection mode, whose parts have a shape match value", 0.0},
        // Another task may be answering this call into the same flag.
        {DetectionParameters({StringParameter("cam_name", "Andere Kamera")}), differentName, 1.0},
        // A flag named by no text is no variable to write.
        {{StringParameter("TargetPosition", "P1"), DoubleParameter("ModelClass", 1.0)},
         "ModelClass must be a text, not the number 1", 1.0},
    };
    const Answer first = Call(DetectionParameters({}));
    ASSERT_EQ(first.outcome.result, FunctionOutcome::Result::Done) << first.outcome.reason;
    const std::string pose = PoseOf(first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const Answer previous = Call(DetectionParameters({StringParameter("SamePicture", "1")}));
        ASSERT_EQ(previous.outcome.result, FunctionOutcome::Result::Done) << previous.outcome.reason;
        ASSERT_EQ(Stored("Found"), 1.0);

        const Answer refused = Call(c.parameters);
        EXPECT_EQ(refused.outcome.result, FunctionOutcome::Result::Failed);
        EXPECT_EQ(refused.outcome.reason, c.reason);
        EXPECT_EQ(Stored("Found"), c.found);
        // The flag is all a refused call writes.
        ASSERT_EQ(refused.writes.size(), c.found == 0.0 ? 1u : 0u);
        if (!refused.writes.empty()) {
            EXPECT_EQ(refused.writes[0].name(), "Found");
        }
        EXPECT_EQ(sim.GetStoredVariable("P1")->position().SerializeAsString(), pose);
        // One line says why; another task's call, on standard output as ever.
        const bool otherTask = c.reason == differentName;
        EXPECT_EQ(TestSupport::CountOf(otherTask ? output.Out() : output.Err(),
                                       (otherTask ? "" : "Object_detection failed: ") + c.reason + "\n"),
                  1);
    }
}

} // namespace
