/*
 * Runs the simulator and an app client against each other to pin down what becomes of a function
 * call: done, failed, lost, forgotten or not made. The fixture gives the app the simulator's
 * address, a test calls a function on the simulator, the app's handler reacts as the call's own
 * parameters tell it, and the test waits for the outcome by call id. The app's received calls and
 * the fixture's written names are filled by callbacks while the test reads them, so each list has
 * its own mutex. A call needs an open stream, so a test connects the app before it expects an id.
 */
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "AppClient.h"
#include "CaptureOutput.h"
#include "RobotControlSimulator.h"

using namespace std::chrono_literals;
using RobotSim::FunctionOutcome;
using RobotSim::StringParameter;

namespace {

using TestSupport::Eventually;

/// An app that answers each call as its "answer" parameter says: "done"
/// writes 1 into the number variable named by "ModelClass" and reports the
/// call done, "fail" reports it failed with the "reason" parameter, anything
/// else leaves it unanswered.
class AnsweringApp : public App::AppClient {
public:
    explicit AnsweringApp(const std::string& address) : AppClient("Ocelix", address) {}
    // Disconnects while m_received and its mutex still exist. Left to the base class, this would
    // happen after both are gone, when a late call could no longer be stored.
    ~AnsweringApp() override { Disconnect(); }

    // Returns a copy made under the lock, so a test can walk through it while the handler appends
    // further calls.
    std::vector<robotcontrolapp::AppFunction> Received() const {
        std::scoped_lock lock(m_mutex);
        return m_received;
    }

protected:
    void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override {
        {
            // The call is stored before an answer goes out, so a test that holds its outcome also
            // finds it in Received(). The block ends the lock before the sends below.
            std::scoped_lock lock(m_mutex);
            m_received.push_back(function);
        }
        std::map<std::string, std::string> parameters;
        for (const auto& parameter : function.parameters()) {
            parameters[parameter.name()] = parameter.string_value();
        }
        // A parameter the call lacks reads as an empty string here, so a call without "answer"
        // passes both branches and stays unanswered.
        if (parameters["answer"] == "done") {
            SetNumberVariable(parameters["ModelClass"], 1);
            SendFunctionDone(function.call_id());
        } else if (parameters["answer"] == "fail") {
            SendFunctionFailed(function.call_id(), parameters["reason"]);
        }
    }

private:
    // Guards m_received: written by the event reader, read by the test.
    mutable std::mutex m_mutex;
    std::vector<robotcontrolapp::AppFunction> m_received;
};

class SimulatorFunctionCallTest : public ::testing::Test {
protected:
    // Written by the simulator's variable observer, read by the test; declared
    // before the simulator so it outlives the observer's last call.
    std::mutex writtenMutex;
    std::vector<std::string> written;
    TestSupport::CaptureOutput output;
    RobotSim::RobotControlSimulator sim;
    // Takes its address from sim and so must stay declared after it. Members are destroyed in
    // reverse, so the app disconnects while the simulator still exists.
    AnsweringApp app{sim.Address()};

    void SetUp() override {
        // Set before a test connects the app, so no write is missed. Names are kept in the order
        // written, with repeats.
        sim.SetVariableObserver([this](const robotcontrolapp::ProgramVariable& variable) {
            std::scoped_lock lock(writtenMutex);
            written.push_back(variable.name());
        });
    }
    std::vector<std::string> Written() {
        std::scoped_lock lock(writtenMutex);
        return written;
    }
    // Waits for the app's first action before it looks at the stream, because a call made without
    // one gets no id. A failed ASSERT leaves this helper only; the calling test goes on.
    void ConnectAndWaitForStream() {
        app.Connect();
        ASSERT_TRUE(sim.WaitForActionCount(1));
        ASSERT_TRUE(sim.IsStreamOpen());
    }
};

TEST_F(SimulatorFunctionCallTest, CallsReachTheAppWithFreshIdsAndTheirAnswersComeBack) {
    ConnectAndWaitForStream();
    struct Case {
        std::vector<std::pair<std::string, std::string>> parameters;
        FunctionOutcome::Result result;
        std::string reason;
    };
    const Case cases[] = {
        {{{"answer", "done"}, {"ModelClass", "Found"}}, FunctionOutcome::Result::Done, ""},
        {{{"answer", "fail"}, {"reason", "Vision App has a different Name"}}, FunctionOutcome::Result::Failed,
         "Vision App has a different Name"},
        {{{"answer", "done"}, {"ModelClass", "Again"}}, FunctionOutcome::Result::Done, ""},
    };
    // Ids of the earlier rounds. The size is also the number of calls made before this one, so the
    // app must have received ids.size() + 1 of them: 1, 2, then 3.
    std::vector<int64_t> ids;
    for (const auto& c : cases) {
        std::vector<robotcontrolapp::AppFunction_Parameter> parameters;
        for (const auto& [name, value] : c.parameters) {
            parameters.push_back(StringParameter(name, value));
        }
        const auto id = sim.CallFunction("Object_detection", parameters);
        ASSERT_TRUE(id);
        const auto outcome = sim.WaitForFunctionOutcome(*id, 10s);
        ASSERT_TRUE(outcome) << "call " << *id;
        EXPECT_EQ(outcome->result, c.result) << "call " << *id;
        EXPECT_EQ(outcome->reason, c.reason) << "call " << *id;
        // An outcome is handed out once.
        EXPECT_FALSE(sim.WaitForFunctionOutcome(*id, 0ms));

        const auto received = app.Received();
        ASSERT_EQ(received.size(), ids.size() + 1);
        EXPECT_EQ(received.back().name(), "Object_detection");
        EXPECT_EQ(received.back().call_id(), *id);
        ASSERT_EQ(received.back().parameters_size(), static_cast<int>(c.parameters.size()));
        for (size_t i = 0; i < c.parameters.size(); ++i) {
            EXPECT_EQ(received.back().parameters(static_cast<int>(i)).name(), c.parameters[i].first);
            EXPECT_EQ(received.back().parameters(static_cast<int>(i)).string_value(), c.parameters[i].second);
        }
        for (const auto previous : ids) {
            EXPECT_NE(previous, *id);
        }
        ids.push_back(*id);
    }
    // The app writes before it reports done, so the observer has seen both
    // writes by the time the outcomes were handed out.
    EXPECT_EQ(Written(), (std::vector<std::string>{"Found", "Again"}));
    ASSERT_TRUE(sim.GetStoredVariable("Found"));
    EXPECT_EQ(sim.GetStoredVariable("Found")->number(), 1);
}

TEST_F(SimulatorFunctionCallTest, NoCallIsMadeOrKeptWithoutAnApp) {
    // Without a connected app the returned optional is empty, so there is no id to wait for.
    EXPECT_FALSE(sim.CallFunction("Object_detection", {StringParameter("answer", "done")}));

    ConnectAndWaitForStream();
    const auto id = sim.CallFunction("Object_detection", {StringParameter("answer", "fail")});
    ASSERT_TRUE(id);
    ASSERT_TRUE(sim.WaitForFunctionOutcome(*id, 10s));
    // The call refused before the connection was not delivered to it later.
    const auto received = app.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].call_id(), *id);
}

TEST_F(SimulatorFunctionCallTest, UnansweredCallsWaitUntilForgottenOrTheConnectionEnds) {
    ConnectAndWaitForStream();
    const auto kept = sim.CallFunction("Object_detection", {StringParameter("answer", "none")});
    const auto forgotten = sim.CallFunction("Object_detection", {StringParameter("answer", "none")});
    ASSERT_TRUE(kept && forgotten);
    // Both calls must have reached the app first, so that the 50 ms wait below meets an app that
    // stays silent and not a call still on its way.
    ASSERT_TRUE(Eventually([&] { return app.Received().size() == 2; }));

    EXPECT_FALSE(sim.WaitForFunctionOutcome(*kept, 50ms));
    // Has to come before the disconnect: the end of the connection gives a waiting call a Lost
    // outcome, and the forgotten one must not get any.
    sim.ForgetFunctionCall(*forgotten);

    app.Disconnect();
    const auto lost = sim.WaitForFunctionOutcome(*kept, 10s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->result, FunctionOutcome::Result::Lost);
    EXPECT_EQ(lost->reason, "the app's connection ended before it answered");
    EXPECT_FALSE(sim.WaitForFunctionOutcome(*forgotten, 0ms));
}

TEST_F(SimulatorFunctionCallTest, AnswersToCallsTheSimulatorDidNotMakeAreIgnored) {
    ConnectAndWaitForStream();
    const auto id = sim.CallFunction("Object_detection", {StringParameter("answer", "none")});
    ASSERT_TRUE(id);
    // The app answers a made-up id and then the real one twice, first failed.
    app.SendFunctionDone(*id + 100);
    app.SendFunctionFailed(*id, "first answer");
    app.SendFunctionDone(*id);
    // Four actions are the one from connecting and the three answers above. Waiting for the last
    // of them makes sure the later "done" had its chance to replace the first answer.
    ASSERT_TRUE(sim.WaitForActionCount(4));
    const auto outcome = sim.WaitForFunctionOutcome(*id, 10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed);
    EXPECT_EQ(outcome->reason, "first answer");
    EXPECT_FALSE(sim.WaitForFunctionOutcome(*id + 100, 0ms));
}

} // namespace
