#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppClient.h"
#include "CaptureOutput.h"
#include "RobotControlSimulator.h"

using namespace std::chrono_literals;
using robotcontrolapp::AppAction;
using robotcontrolapp::Event;
using TestSupport::CaptureOutput;

namespace {

/// An app that records its handler calls in order.
class RecordingApp : public App::AppClient {
public:
    explicit RecordingApp(const std::string& address) : AppClient("Ocelix", address) {}
    ~RecordingApp() override { Disconnect(); }

    std::vector<std::string> Calls() const {
        std::scoped_lock lock(m_mutex);
        return m_calls;
    }
    size_t QueuedActions() const {
        std::scoped_lock lock(m_actionQueueMutex);
        return m_actionQueue.size();
    }
    std::function<void()> onFunction;

protected:
    void UiUpdateHandler(const App::UiElementMap& updates) override {
        std::string call = "ui:";
        for (const auto& [name, element] : updates) {
            call += name + "=" + element->state().textfield_state().current_text() + ";";
        }
        std::scoped_lock lock(m_mutex);
        m_calls.push_back(call);
    }
    void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override {
        {
            std::scoped_lock lock(m_mutex);
            m_calls.push_back("function:" + function.name());
        }
        if (onFunction) {
            onFunction();
        }
    }

private:
    // Guards m_calls: written by the event reader, read by the test.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

robotcontrolapp::AppUIElement TextUpdate(const std::string& name, const std::string& text) {
    robotcontrolapp::AppUIElement element;
    element.set_element_name(name);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return element;
}

Event FunctionEvent(const std::string& name) {
    Event event;
    event.mutable_function()->set_name(name);
    return event;
}

AppAction TextAction(const std::string& name, const std::string& text) {
    AppAction action;
    *action.add_ui_changes() = TextUpdate(name, text);
    return action;
}

class AppClientTest : public ::testing::Test {
protected:
    RobotSim::RobotControlSimulator sim;
    CaptureOutput output;
};

TEST_F(AppClientTest, FirstActionCarriesOnlyTheNameAndEarlierActionsAreDiscarded) {
    RecordingApp app(sim.Address());
    app.SendAction(TextAction("beforeConnect", "lost"));
    app.Connect();

    AppAction other = TextAction("afterConnect", "sent");
    other.set_app_name("SomebodyElse");
    app.SendAction(other);
    ASSERT_TRUE(sim.WaitForActionCount(2));

    const auto actions = sim.Actions();
    AppAction nameOnly;
    nameOnly.set_app_name("Ocelix");
    EXPECT_EQ(actions[0].SerializeAsString(), nameOnly.SerializeAsString());
    EXPECT_EQ(actions[1].app_name(), "Ocelix");
    ASSERT_EQ(actions[1].ui_changes_size(), 1);
    EXPECT_EQ(actions[1].ui_changes(0).element_name(), "afterConnect");
    for (const auto& action : actions) {
        for (const auto& change : action.ui_changes()) {
            EXPECT_NE(change.element_name(), "beforeConnect");
        }
    }
    EXPECT_NE(output.Out().find("Connecting app 'Ocelix'\n"), std::string::npos);
}

TEST_F(AppClientTest, OneEventIsHandledUiFirstThenFunctionThenDisconnect) {
    RecordingApp app(sim.Address());
    app.Connect();
    Event event = FunctionEvent("Object_detection");
    *event.add_ui_updates() = TextUpdate("b", "first");
    *event.add_ui_updates() = TextUpdate("a", "x");
    *event.add_ui_updates() = TextUpdate("b", "second");  // the later duplicate wins
    event.mutable_disconnect_request()->set_reason("shutting down");
    sim.PushEvent(event);

    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));
    EXPECT_EQ(app.Calls(), (std::vector<std::string>{"ui:a=x;b=second;", "function:Object_detection"}));
    EXPECT_NE(output.Out().find("Server requested disconnect, reason: shutting down\n"), std::string::npos);

    // Stopped: no more actions are taken (the first one may still wait unsent).
    const size_t queued = app.QueuedActions();
    app.SendAction(TextAction("late", "dropped"));
    EXPECT_EQ(app.QueuedActions(), queued);
}

TEST_F(AppClientTest, EventsWithoutUiUpdatesCallNoUiHandler) {
    RecordingApp app(sim.Address());
    app.Connect();
    sim.PushEvent(Event());                      // nothing at all
    sim.PushEvent(FunctionEvent("first"));       // function, empty ui_updates
    sim.PushEvent(FunctionEvent("second"));

    ASSERT_TRUE(Eventually([&] { return app.Calls().size() >= 2; }));
    EXPECT_EQ(app.Calls(), (std::vector<std::string>{"function:first", "function:second"}));
}

TEST_F(AppClientTest, ServerClosingTheStreamStopsTheClientAndDropsActions) {
    RecordingApp app(sim.Address());
    app.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));
    sim.EndStream();

    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));
    EXPECT_NE(output.Out().find("Read stream closed\n"), std::string::npos);
    const size_t queued = app.QueuedActions();
    app.SendAction(TextAction("afterClose", "dropped"));
    EXPECT_EQ(app.QueuedActions(), queued);

    app.Disconnect();
    EXPECT_NE(output.Out().find("App 'Ocelix' disconnected\n"), std::string::npos);
    EXPECT_EQ(sim.Actions().size(), 1u);
}

TEST_F(AppClientTest, ConnectRefusesAfterTheFirstConnection) {
    RecordingApp app(sim.Address());
    app.Connect();
    app.Connect();
    app.Disconnect();
    app.Connect();

    const std::string refused =
        "Connect requested for app 'Ocelix' but it is still connected. Please call disconnect first!\n";
    EXPECT_EQ(TestSupport::CountOf(output.Err(), refused), 2);
    EXPECT_EQ(TestSupport::CountOf(output.Out(), "Connecting app 'Ocelix'\n"), 1);
    EXPECT_EQ(sim.StreamsOpened(), 1);
}

TEST_F(AppClientTest, DisconnectWithoutConnectPrintsNothing) {
    {
        RecordingApp app(sim.Address());
        app.Disconnect();
        app.Disconnect();
        EXPECT_TRUE(app.IsConnected());  // a new client reports connected
    }
    EXPECT_EQ(output.Out(), "");
    EXPECT_EQ(output.Err(), "");
}

TEST_F(AppClientTest, DisconnectHalfClosesAndReportsEachStep) {
    RecordingApp app(sim.Address());
    app.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));
    app.Disconnect();

    EXPECT_FALSE(app.IsConnected());
    EXPECT_TRUE(sim.WaitForStreamEnd());
    const std::string out = output.Out();
    const auto disconnecting = out.find("Disconnecting app 'Ocelix'\n");
    const auto disconnected = out.find("App 'Ocelix' disconnected\n");
    ASSERT_NE(disconnecting, std::string::npos);
    ASSERT_NE(disconnected, std::string::npos);
    EXPECT_LT(disconnecting, disconnected);
    EXPECT_EQ(output.Err(), "");
}

TEST_F(AppClientTest, DisconnectReturnsWhenTheServerNeverEndsTheStream) {
    sim.SetHoldStreamAfterHalfClose(true);
    RecordingApp app(sim.Address());
    app.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));
    app.Disconnect();

    EXPECT_NE(output.Out().find("App 'Ocelix' disconnected\n"), std::string::npos);
    EXPECT_NE(output.Err().find("Stream status not okay"), std::string::npos);
}

TEST_F(AppClientTest, ExceptionInAHandlerEndsTheConnection) {
    RecordingApp app(sim.Address());
    app.onFunction = [] { throw std::runtime_error("handler broke"); };
    app.Connect();
    sim.PushEvent(FunctionEvent("Object_detection"));

    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));
    EXPECT_NE(output.Err().find("Exception in EventReaderThread: handler broke\n"), std::string::npos);
}

TEST_F(AppClientTest, VisibilityKeepsItsPresenceOnTheWire) {
    RecordingApp app(sim.Address());
    app.Connect();

    AppAction action;
    auto* hidden = action.add_ui_changes();
    hidden->set_element_name("hidden");
    hidden->set_is_visible(false);
    auto* value = action.add_ui_changes();
    value->set_element_name("value");
    value->mutable_state()->mutable_numberfield_state()->set_current_number(0.0);
    app.SendAction(action);
    ASSERT_TRUE(sim.WaitForActionCount(2));

    const auto received = sim.Actions()[1];
    ASSERT_EQ(received.ui_changes_size(), 2);
    EXPECT_TRUE(received.ui_changes(0).has_is_visible());
    EXPECT_FALSE(received.ui_changes(0).is_visible());
    EXPECT_FALSE(received.ui_changes(0).has_state());
    EXPECT_FALSE(received.ui_changes(1).has_is_visible());
    EXPECT_TRUE(received.ui_changes(1).state().has_numberfield_state());
}

TEST(ProtocolTest, HardwareStateAliasesShareOneValue) {
    EXPECT_EQ(robotcontrolapp::ENABLED, robotcontrolapp::OK);
    robotcontrolapp::Joint joint;
    joint.set_state(robotcontrolapp::OK);
    robotcontrolapp::Joint parsed;
    ASSERT_TRUE(parsed.ParseFromString(joint.SerializeAsString()));
    EXPECT_EQ(parsed.state(), robotcontrolapp::ENABLED);
}

} // namespace
