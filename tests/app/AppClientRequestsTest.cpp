/*
 * Runs the requests of App::AppClient against a simulated robot control: reading the TCP pose,
 * reading and writing program variables, and what happens on bad replies, deadlines, a closed
 * stream and a disconnect. A test first gives the simulator its variables, replies or statuses,
 * then calls the client, and checks the returned values or the exception text. Where it matters,
 * it also checks which requests and actions reached the simulator. Requests work without Connect,
 * so only the tests about the stream or the stop open it, and those count the one action that
 * connecting sends.
 */
#include <array>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "AppClient.h"
#include "CaptureOutput.h"
#include "ExpectThrow.h"
#include "RobotControlSimulator.h"

using namespace std::chrono_literals;
using App::DataTypes::Matrix44;
using App::DataTypes::NumberVariable;
using App::DataTypes::PositionVariable;
using AppTests::ThrowsWith;
using robotcontrolapp::ProgramVariable;
using TestSupport::CaptureOutput;

namespace {

using TestSupport::Eventually;

// Consecutive values make a swapped or shifted element visible: Numbers(16, 0.5) runs from 0.5 to
// 15.5. A count other than 16 builds a malformed matrix on purpose.
robotcontrolapp::Matrix44 Numbers(int count, double first) {
    robotcontrolapp::Matrix44 m;
    for (int i = 0; i < count; ++i) {
        m.add_data(first + i);
    }
    return m;
}

ProgramVariable Number(const std::string& name, double value) {
    ProgramVariable v;
    v.set_name(name);
    v.set_number(value);
    return v;
}

// The arguments choose the variant: joints alone give robot_joints, a pose alone gives cartesian,
// and joints with a pose give both. With neither, the variant is robot_joints with an empty list.
// External joints lie outside the variant and are added in each case.
ProgramVariable Position(const std::string& name, const std::vector<double>& joints,
                         const std::vector<double>& external, const robotcontrolapp::Matrix44* pose) {
    ProgramVariable v;
    v.set_name(name);
    auto* position = v.mutable_position();
    for (const double e : external) {
        position->add_external_joints(e);
    }
    // This already selects the joints variant. Selecting another one below discards it, so the
    // pointer must be replaced before joints are added.
    auto* jointList = position->mutable_robot_joints();
    if (pose && !joints.empty()) {
        *position->mutable_both()->mutable_cartesian() = *pose;
        jointList = position->mutable_both()->mutable_robot_joints();
    } else if (pose) {
        *position->mutable_cartesian() = *pose;
        // Returns here because the joints variant behind jointList is gone once the pose is set.
        return v;
    }
    for (const double j : joints) {
        jointList->add_joints(j);
    }
    return v;
}

void ExpectPose(const Matrix44& m, const robotcontrolapp::Matrix44& expected) {
    // The loop reads 16 numbers, so a shorter message must stop the helper here. An ASSERT leaves
    // only this function, not the test that called it.
    ASSERT_EQ(expected.data_size(), 16);
    for (int i = 0; i < 16; ++i) {
        // The message is row-major: number 7 is row 1, column 3.
        EXPECT_EQ(m(i / 4, i % 4), expected.data(i)) << "number " << i;
    }
}

class AppClientRequestsTest : public ::testing::Test {
protected:
    // The order of these members matters: the client needs the simulator's address when it is
    // built, and is destroyed before the simulator.
    RobotSim::RobotControlSimulator sim;
    CaptureOutput output;
    App::AppClient app{"Ocelix", sim.Address()};
};

TEST_F(AppClientRequestsTest, GetTcpReturnsThePoseOrTheFailure) {
    const auto pose = Numbers(16, 0.5);
    sim.SetTcp(pose);
    ExpectPose(app.GetTcp(), pose);
    EXPECT_EQ(sim.RequestAppNames(), std::vector<std::string>{"Ocelix"});

    // A reply that arrives in good order but holds 12 numbers must throw, not give a partly filled
    // pose.
    sim.SetTcp(Numbers(12, 1));
    EXPECT_TRUE(ThrowsWith<std::runtime_error>(
        [&] { app.GetTcp(); }, "could not initialize Matrix44, GRPC matrix had invalid element count 12"));

    sim.SetTcpStatus(grpc::Status(grpc::StatusCode::UNAVAILABLE, "robot is busy"));
    EXPECT_TRUE(ThrowsWith<std::runtime_error>([&] { app.GetTcp(); }, "request GetTCP failed: robot is busy"));
    // The failures reach the caller as exceptions and are not printed as well.
    EXPECT_EQ(output.Err(), "");
}

TEST_F(AppClientRequestsTest, VariablesAreReadAsTheyArrive) {
    const auto pose = Numbers(16, 100);
    sim.SetProgramVariable(Number("n", -2.5));
    sim.SetProgramVariable(Position("jointsOnly", {1, 2, 3, 4, 5, 6}, {7, 8, 9}, nullptr));
    sim.SetProgramVariable(Position("poseOnly", {}, {7, 8, 9}, &pose));
    sim.SetProgramVariable(Position("both", {1, 2, 3, 4, 5, 6}, {7, 8, 9}, &pose));
    // Two joints and one external joint too many: 66, 67 and 99 must be left out without
    // disturbing the rest.
    sim.SetProgramVariable(Position("tooMany", {1, 2, 3, 4, 5, 6, 66, 67}, {7, 8, 9, 99}, nullptr));
    // Too few numbers: the remaining places are expected to read 0.
    sim.SetProgramVariable(Position("tooFew", {1, 2}, {7}, nullptr));

    const auto variables = app.GetProgramVariables(
        {"n", "jointsOnly", "poseOnly", "both", "tooMany", "tooFew", "unknownToTheRobot"});
    // Seven names are asked for and six come back. A name the robot does not know is left out of
    // the map and is no error here, unlike in the requests for a single variable.
    ASSERT_EQ(variables.size(), 6u);
    EXPECT_EQ(variables.count("unknownToTheRobot"), 0u);

    const auto number = std::dynamic_pointer_cast<NumberVariable>(variables.at("n"));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->m_name, "n");
    EXPECT_EQ(number->m_value, -2.5);

    struct Expected {
        std::string name;
        PositionVariable::Joints joints;
        PositionVariable::ExternalJoints external;
        bool hasPose;
    };
    const Expected expected[] = {
        {"jointsOnly", {1, 2, 3, 4, 5, 6}, {7, 8, 9}, false},
        {"poseOnly", {0, 0, 0, 0, 0, 0}, {7, 8, 9}, true},
        {"both", {1, 2, 3, 4, 5, 6}, {7, 8, 9}, true},
        {"tooMany", {1, 2, 3, 4, 5, 6}, {7, 8, 9}, false},
        {"tooFew", {1, 2, 0, 0, 0, 0}, {7, 0, 0}, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto position = std::dynamic_pointer_cast<PositionVariable>(variables.at(e.name));
        ASSERT_TRUE(position);
        EXPECT_EQ(position->m_name, e.name);
        EXPECT_EQ(position->m_joints, e.joints);
        EXPECT_EQ(position->m_externalJoints, e.external);
        if (e.hasPose) {
            ExpectPose(position->m_pose, pose);
        } else {
            // Without a pose in the message the variable keeps the pose of a default Matrix44.
            ExpectPose(position->m_pose, Matrix44().ToGrpc());
        }
    }
    // One recorded name means that the seven variables travelled in a single request.
    EXPECT_EQ(sim.RequestAppNames(), std::vector<std::string>{"Ocelix"});
}

TEST_F(AppClientRequestsTest, UnreadableMessagesAreSkippedAndLaterDuplicatesWin) {
    ProgramVariable noValue;
    noValue.set_name("noValue");
    ProgramVariable noVariant;
    noVariant.set_name("noVariant");
    // Adding an external joint makes the position present but selects neither joints nor a pose.
    // So noVariant fails one level deeper than noValue, which has no number and no position at
    // all, and each gets its own line.
    noVariant.mutable_position()->add_external_joints(1);
    sim.AddExtraVariableReply(Number("twice", 1));
    sim.AddExtraVariableReply(noValue);
    sim.AddExtraVariableReply(noVariant);
    sim.AddExtraVariableReply(Number("twice", 2));

    const auto variables = app.GetProgramVariables({"twice"});
    ASSERT_EQ(variables.size(), 1u);
    // The replies carry 1 and then 2 under the same name; the later one replaces the earlier.
    EXPECT_EQ(std::dynamic_pointer_cast<NumberVariable>(variables.at("twice"))->m_value, 2);
    EXPECT_EQ(output.Err(), "received unknown variable type\nreceived unknown variable value type\n");
}

TEST_F(AppClientRequestsTest, AFailedVariableStreamYieldsWhatWasRead) {
    sim.SetProgramVariable(Number("n", 4));
    // The stream delivers its variables and then ends with this status. Unlike GetTcp,
    // GetProgramVariables does not throw on it but returns what came before.
    sim.SetGetProgramVariablesStatus(grpc::Status(grpc::StatusCode::INTERNAL, "controller fault"));
    const auto variables = app.GetProgramVariables({"n"});
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<NumberVariable>(variables.at("n"))->m_value, 4);
    // With the same failing status and nothing read, the result is an empty map.
    EXPECT_TRUE(app.GetProgramVariables({"missing"}).empty());
}

TEST_F(AppClientRequestsTest, SingleVariableRequestsCheckNameExistenceAndClass) {
    const auto pose = Numbers(16, 1);
    sim.SetProgramVariable(Number("N1", 3));
    sim.SetProgramVariable(Position("P1", {}, {0, 0, 0}, &pose));
    const auto badPose = Numbers(12, 1);
    // Twelve numbers again, so the variable exists and has the right class but cannot be
    // converted.
    sim.SetProgramVariable(Position("Pbad", {}, {}, &badPose));

    EXPECT_EQ(app.GetNumberVariable("N1")->m_value, 3);
    ExpectPose(app.GetPositionVariable("P1")->m_pose, pose);
    EXPECT_EQ(app.GetProgramVariable("P1")->m_name, "P1");

    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { app.GetNumberVariable("P1"); }, "requested variable 'P1' is no number variable"},
        {[&] { app.GetPositionVariable("N1"); }, "requested variable 'N1' is no position variable"},
        {[&] { app.GetProgramVariable("X9"); }, "failed to get variable 'X9': variable does not exist"},
        {[&] { app.GetNumberVariable("X9"); }, "failed to get variable 'X9': variable does not exist"},
        {[&] { app.GetProgramVariable(""); }, "requested variable with empty name"},
        {[&] { app.GetPositionVariable("Pbad"); },
         "could not initialize Matrix44, GRPC matrix had invalid element count 12"},
    };
    // The class of a variable is known only from the reply, so a request for the wrong class still
    // reaches the robot. Five of these six cases are therefore recorded, with the three good calls
    // before them: eight in all.
    for (const auto& c : cases) {
        EXPECT_TRUE(ThrowsWith<std::runtime_error>(c.call, c.message));
    }
    // The empty name was refused before any call; the bad pose did not leave
    // the request hanging, so the next one is answered.
    EXPECT_EQ(sim.RequestAppNames().size(), 3u + 5u);
    EXPECT_EQ(app.GetNumberVariable("N1")->m_value, 3);
}

TEST_F(AppClientRequestsTest, VariablesAreWrittenOneAtATimeInTheirVariant) {
    Matrix44 pose;
    // A quarter turn gives a matrix that differs from its transpose, so swapped rows and columns
    // would show.
    pose.SetOrientation(90, 0, 0);
    pose.SetX(250);
    pose.SetY(-40);
    pose.SetZ(12.5);

    app.SetNumberVariable("found", 1);
    app.SetPositionVariable("joints", 1, 2, 3, 4, 5, 6, 7, 8, 9);
    app.SetPositionVariable("cartesian", pose, 7, 8, 9);
    app.SetPositionVariable("both", pose, 1, 2, 3, 4, 5, 6, 7, 8, 9);

    const auto requests = sim.SetVariableRequests();
    // Four calls make four requests with one variable each; nothing is gathered up.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.app_name(), "Ocelix");
        ASSERT_EQ(request.variables_size(), 1);
    }
    const auto numberVar = requests[0].variables(0);
    EXPECT_EQ(numberVar.name(), "found");
    EXPECT_EQ(numberVar.value_case(), ProgramVariable::kNumber);
    EXPECT_EQ(numberVar.number(), 1);

    using Position = robotcontrolapp::ProgramVariable_ProgramVariablePosition;
    const std::vector<double> joints = {1, 2, 3, 4, 5, 6};
    const std::vector<double> external = {7, 8, 9};
    // Hand-derived: Rz(90) with the translation in column 3, row-major.
    const std::vector<double> poseNumbers = {0, -1, 0, 250, 1, 0, 0, -40, 0, 0, 1, 12.5, 0, 0, 0, 1};
    const auto values = [](const auto& repeated) { return std::vector<double>(repeated.begin(), repeated.end()); };
    // Compares with a tolerance because the sine and cosine of 90 degrees come from floating
    // point: the cosine is about 6e-17, not 0. Joints are passed through without arithmetic and
    // are compared exactly.
    const auto near = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::abs(a[i] - b[i]) > 1e-12) return false;
        }
        return true;
    };

    const auto& j = requests[1].variables(0);
    EXPECT_EQ(j.name(), "joints");
    // The variant is asserted before its fields are read, because reading a variant that is not
    // set gives an empty default and would hide the real mistake.
    ASSERT_EQ(j.position().value_case(), Position::kRobotJoints);
    EXPECT_EQ(values(j.position().robot_joints().joints()), joints);
    EXPECT_EQ(values(j.position().external_joints()), external);

    const auto& c = requests[2].variables(0);
    EXPECT_EQ(c.name(), "cartesian");
    ASSERT_EQ(c.position().value_case(), Position::kCartesian);
    EXPECT_TRUE(near(values(c.position().cartesian().data()), poseNumbers));
    EXPECT_EQ(values(c.position().external_joints()), external);

    const auto& b = requests[3].variables(0);
    EXPECT_EQ(b.name(), "both");
    ASSERT_EQ(b.position().value_case(), Position::kBoth);
    EXPECT_EQ(values(b.position().both().robot_joints().joints()), joints);
    EXPECT_TRUE(near(values(b.position().both().cartesian().data()), poseNumbers));
    EXPECT_EQ(values(b.position().external_joints()), external);

    // A refused write must throw with the robot's own message, so the caller does not take the
    // value as set.
    sim.SetProgramVariablesStatus(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no such variable"));
    EXPECT_TRUE(ThrowsWith<std::runtime_error>([&] { app.SetNumberVariable("found", 0); },
                                               "request SetProgramVariables failed: no such variable"));
}

TEST_F(AppClientRequestsTest, HandlersMayMakeRequestsWhileTheStreamIsOpen) {
    // The event reader blocks in the handler while the request runs.
    class CountingApp : public App::AppClient {
    public:
        using AppClient::AppClient;
        // Disconnects while this class is still whole. Left to the base destructor, an event could
        // arrive when the overridden handler no longer exists.
        ~CountingApp() override { Disconnect(); }

    protected:
        void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override {
            // Reads, adds one and writes back in separate requests. Three events give 3 only if
            // they are handled one after another.
            const double count = GetNumberVariable("count")->m_value;
            SetNumberVariable("count", count + 1);
            SendFunctionDone(function.call_id());
        }
    };
    sim.SetProgramVariable(Number("count", 0));
    CountingApp counting("Ocelix", sim.Address());
    counting.Connect();
    for (int id = 1; id <= 3; ++id) {
        robotcontrolapp::Event event;
        event.mutable_function()->set_name("Object_detection");
        event.mutable_function()->set_call_id(id);
        sim.PushEvent(event);
    }
    // One action from connecting and three answers. That first action has index 0, so the answer
    // to call id stands at actions[id].
    ASSERT_TRUE(sim.WaitForActionCount(4));
    const auto actions = sim.Actions();
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(actions[id].done_functions_size(), 1);
        EXPECT_EQ(actions[id].done_functions(0), id);
    }
    // The last answer is sent after its write has returned, so the count is final by now.
    EXPECT_EQ(sim.GetStoredVariable("count")->number(), 3);
}

TEST_F(AppClientRequestsTest, AfterTheServerClosedTheStreamRequestsThrowAndActionsAreDropped) {
    app.Connect();
    // Waits for the action that connecting sends, so that the count of 1 at the end has a fixed
    // starting point.
    ASSERT_TRUE(sim.WaitForActionCount(1));
    sim.EndStream();
    // The client notices the closed stream on its own time, so the test polls instead of checking
    // once.
    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));

    // These two return normally although there is no stream. The count at the end shows that they
    // were dropped.
    app.SetText("labelStatus", "gone");
    app.SendFunctionDone(5);

    const Matrix44 pose;
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    // Covers each kind of request, including the three forms of SetPositionVariable, since one
    // that missed the check would go out to the robot.
    const Case cases[] = {
        {"GetTcp", [&] { app.GetTcp(); }},
        {"GetProgramVariables", [&] { app.GetProgramVariables({"n"}); }},
        {"GetProgramVariable", [&] { app.GetProgramVariable("n"); }},
        {"GetNumberVariable", [&] { app.GetNumberVariable("n"); }},
        {"GetPositionVariable", [&] { app.GetPositionVariable("p"); }},
        {"SetNumberVariable", [&] { app.SetNumberVariable("n", 1); }},
        {"SetPositionVariable joints", [&] { app.SetPositionVariable("p", 1, 2, 3, 4, 5, 6, 0, 0, 0); }},
        {"SetPositionVariable pose", [&] { app.SetPositionVariable("p", pose, 0, 0, 0); }},
        {"SetPositionVariable both", [&] { app.SetPositionVariable("p", pose, 1, 2, 3, 4, 5, 6, 0, 0, 0); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ThrowsWith<std::runtime_error>(c.call, "not connected")) << c.what;
    }
    // The name is checked before the connection.
    EXPECT_TRUE(ThrowsWith<std::runtime_error>([&] { app.GetProgramVariable(""); },
                                               "requested variable with empty name"));

    // The requests were refused inside the client; the simulator, which is still running, saw none
    // of them.
    EXPECT_TRUE(sim.RequestAppNames().empty());
    app.Disconnect();
    // Counted after Disconnect, so the text and the answer were not sent late either. Only the
    // action from connecting remains.
    EXPECT_EQ(sim.Actions().size(), 1u);
}

// A client whose requests give up sooner than the shipped deadline, so the
// tests need not wait for it.
class ImpatientApp : public App::AppClient {
public:
    ImpatientApp(const std::string& address, std::chrono::milliseconds timeout) : AppClient("Ocelix", address) {
        // Assigned in the body because the member belongs to the base class and cannot be set in
        // this initialiser list.
        m_requestTimeout = timeout;
    }
    ~ImpatientApp() override { Disconnect(); }
};

TEST_F(AppClientRequestsTest, ARequestTheRobotControlDoesNotAnswerEndsAtItsDeadline) {
    // Long enough for a busy controller, short enough not to hold the app for good.
    EXPECT_GE(App::kRequestTimeout, 2s);
    EXPECT_LE(App::kRequestTimeout, 10s);

    // The simulator takes the requests but holds back its answers, so only the deadline can end
    // the calls below.
    sim.SetHoldAnswers(true);
    ImpatientApp impatient(sim.Address(), 300ms);
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"GetTcp", [&] { impatient.GetTcp(); }, "request GetTCP failed: Deadline Exceeded"},
        {"SetNumberVariable", [&] { impatient.SetNumberVariable("n", 1); },
         "request SetProgramVariables failed: Deadline Exceeded"},
        {"SetPositionVariable", [&] { impatient.SetPositionVariable("p", Matrix44(), 0, 0, 0); },
         "request SetProgramVariables failed: Deadline Exceeded"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(ThrowsWith<std::runtime_error>(c.call, c.message)) << c.what;
    }
    // The write that timed out has left no value behind in the simulator.
    EXPECT_FALSE(sim.GetStoredVariable("n"));

    // Answered again once the robot control answers.
    sim.SetHoldAnswers(false);
    // The same client is used again on purpose: a request that ran into its deadline must not
    // spoil the next one.
    impatient.SetNumberVariable("n", 2);
    EXPECT_EQ(sim.GetStoredVariable("n")->number(), 2);
}

TEST_F(AppClientRequestsTest, DisconnectCancelsTheRequestInFlightAndRefusesNewOnes) {
    sim.SetHoldAnswers(true);
    // The shipped deadline: only the stop can end the request in time.
    App::AppClient client("Ocelix", sim.Address());
    // Connecting first matters: the requests must be stopped by Disconnect and not refused for
    // want of a connection.
    client.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));

    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"GetTcp", [&] { client.GetTcp(); }, "request GetTCP failed: app is stopping"},
        {"SetNumberVariable", [&] { client.SetNumberVariable("n", 1); },
         "request SetProgramVariables failed: app is stopping"},
    };
    // Each call blocks until the disconnect, so it needs a thread of its own while the test thread
    // goes on to call Disconnect.
    std::vector<std::thread> callers;
    // Sized before the threads start: each writes only its own slot, and the vector does not grow
    // under them.
    std::vector<::testing::AssertionResult> results(std::size(cases), ::testing::AssertionSuccess());
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The index is captured by value because the loop changes it while the thread may not have
        // started yet.
        callers.emplace_back([&, i] { results[i] = ThrowsWith<std::runtime_error>(cases[i].call, cases[i].message); });
    }
    // Both requests must be waiting in the simulator before the disconnect. Otherwise it could
    // come first, and the calls would be refused instead of cancelled.
    ASSERT_TRUE(sim.WaitForHeldAnswers(static_cast<int>(std::size(cases))));
    client.Disconnect();
    // Joining comes before the results are read; until then the threads may still be writing them.
    for (auto& caller : callers) {
        caller.join();
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(results[i]) << cases[i].what;
    }
    // A request made after the stop gets another message than those it interrupted: "not
    // connected" instead of "app is stopping".
    EXPECT_TRUE(ThrowsWith<std::runtime_error>([&] { client.GetTcp(); }, "not connected"));
    EXPECT_EQ(client.GetStopReason(), App::AppClient::StopReason::Disconnected);
}

} // namespace
