/*
 * Runs App::AppClient against a simulated robot control and checks what goes over the stream,
 * which handlers run and what is printed. A test builds an app on the simulator's address, calls
 * Connect(), then either sends actions and reads them back from the simulator, or pushes events
 * that reach the handlers on the client's event reader thread. Index 0 of the received actions is
 * the one that carries just the app name, so a test's own actions start at index 1. Results arrive
 * from other threads, so tests wait for a state or a count before they compare.
 */
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "AppClient.h"
#include "CaptureOutput.h"
#include "RefusingPort.h"
#include "RobotControlSimulator.h"

using namespace std::chrono_literals;
using robotcontrolapp::AppAction;
using robotcontrolapp::Event;
using TestSupport::CaptureOutput;

namespace {

using TestSupport::Eventually;

/// An app that records its handler calls in order.
class RecordingApp : public App::AppClient {
public:
    explicit RecordingApp(const std::string& address) : AppClient("Ocelix", address) {}
    // Disconnects while m_calls, m_mutex and the handler overrides still exist. Once this
    // destructor has finished, a virtual call from the reader thread would no longer reach this
    // class.
    ~RecordingApp() override { Disconnect(); }

    std::vector<std::string> Calls() const {
        std::scoped_lock lock(m_mutex);
        return m_calls;
    }
    // A snapshot under the base class's own queue mutex. While the client is connected its writer
    // may take an action right after the lock is released, so compare exact sizes only once it has
    // stopped.
    size_t QueuedActions() const {
        std::scoped_lock lock(m_actionQueueMutex);
        return m_actionQueue.size();
    }
    // Called on the event reader thread and read without m_mutex, so it must be set before
    // Connect().
    std::function<void()> onFunction;

protected:
    // Joins all updates of one call into a single entry such as "ui:a=x;b=second;", so a test sees
    // both the contents and how many times the handler ran.
    void UiUpdateHandler(const App::UiElementMap& updates) override {
        std::string call = "ui:";
        for (const auto& [name, element] : updates) {
            call += name + "=" + element->state().textfield_state().current_text() + ";";
        }
        std::scoped_lock lock(m_mutex);
        m_calls.push_back(call);
    }
    // The entry is stored before onFunction runs, so a call is recorded even if the callback
    // throws. The lock ends with the inner block, which lets a callback use Calls() without
    // deadlocking.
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

// Leaves app_name unset; the client is expected to fill in its own name when it sends.
AppAction TextAction(const std::string& name, const std::string& text) {
    AppAction action;
    *action.add_ui_changes() = TextUpdate(name, text);
    return action;
}

// GoogleTest builds a new fixture for each test, so received actions, opened streams and captured
// text start afresh. The apps are locals of the test bodies and are therefore destroyed before the
// simulator they talk to.
class AppClientTest : public ::testing::Test {
protected:
    RobotSim::RobotControlSimulator sim;
    CaptureOutput output;
};

TEST_F(AppClientTest, FirstActionCarriesOnlyTheNameAndEarlierActionsAreDiscarded) {
    RecordingApp app(sim.Address());
    // Sent before Connect(), so it must not turn up later, neither alone nor merged into another
    // action.
    app.SendAction(TextAction("beforeConnect", "lost"));
    app.Connect();

    AppAction other = TextAction("afterConnect", "sent");
    // A foreign name is set on purpose: the client must overwrite it with "Ocelix".
    other.set_app_name("SomebodyElse");
    app.SendAction(other);
    // Two actions are due: the one with the name and "afterConnect".
    ASSERT_TRUE(sim.WaitForActionCount(2));

    const auto actions = sim.Actions();
    AppAction nameOnly;
    nameOnly.set_app_name("Ocelix");
    // Comparing the serialized bytes also catches a field that was set in addition to the name.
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

// Puts a function, three UI updates and a disconnect request into one event, in an order that
// differs from the order of handling.
TEST_F(AppClientTest, OneEventIsHandledUiFirstThenFunctionThenDisconnect) {
    RecordingApp app(sim.Address());
    app.Connect();
    Event event = FunctionEvent("Object_detection");
    *event.add_ui_updates() = TextUpdate("b", "first");
    *event.add_ui_updates() = TextUpdate("a", "x");
    *event.add_ui_updates() = TextUpdate("b", "second");  // the later duplicate wins
    event.mutable_disconnect_request()->set_reason("shutting down");
    sim.PushEvent(event);

    // The disconnect request is handled last, so both handler calls are already recorded when this
    // wait ends.
    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));
    EXPECT_EQ(app.GetStopReason(), App::AppClient::StopReason::DisconnectRequested);
    // The updates arrive as b, a, b. They become one call with one entry per name, listed by name,
    // and b holds "second".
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

    // Events are handled in order and UI updates come before the function. A wrong UI call would
    // therefore already be among the first two entries, for example "ui:" followed by
    // "function:first".
    ASSERT_TRUE(Eventually([&] { return app.Calls().size() >= 2; }));
    EXPECT_EQ(app.Calls(), (std::vector<std::string>{"function:first", "function:second"}));
}

TEST_F(AppClientTest, ServerClosingTheStreamStopsTheClientAndDropsActions) {
    RecordingApp app(sim.Address());
    app.Connect();
    // Makes sure the stream is up and the name has arrived before the server ends it; otherwise
    // the final count of one action would depend on timing.
    ASSERT_TRUE(sim.WaitForActionCount(1));
    sim.EndStream();

    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));
    // The server ended the stream without a disconnect request, which is reported differently from
    // DisconnectRequested.
    EXPECT_EQ(app.GetStopReason(), App::AppClient::StopReason::ConnectionLost);
    EXPECT_NE(output.Out().find("Read stream closed\n"), std::string::npos);
    const size_t queued = app.QueuedActions();
    app.SendAction(TextAction("afterClose", "dropped"));
    EXPECT_EQ(app.QueuedActions(), queued);

    app.Disconnect();
    EXPECT_NE(output.Out().find("App 'Ocelix' disconnected\n"), std::string::npos);
    // Just the name action arrived, so Disconnect() did not send "afterClose" after all.
    EXPECT_EQ(sim.Actions().size(), 1u);
}

// A client object connects once. The second Connect() comes during the connection and the third
// after Disconnect(); both give the same message, hence two refusals against one "Connecting" line
// and one opened stream.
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
        // The inner block ends before the output is checked, so the Disconnect() in the destructor
        // is covered too, as the third call in a row.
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
    // As long as the connection runs there is no stop reason; the value changes to Disconnected
    // only through the call below.
    EXPECT_EQ(app.GetStopReason(), App::AppClient::StopReason::None);
    app.Disconnect();

    EXPECT_FALSE(app.IsConnected());
    EXPECT_EQ(app.GetStopReason(), App::AppClient::StopReason::Disconnected);
    EXPECT_TRUE(sim.WaitForStreamEnd());
    const std::string out = output.Out();
    const auto disconnecting = out.find("Disconnecting app 'Ocelix'\n");
    const auto disconnected = out.find("App 'Ocelix' disconnected\n");
    ASSERT_NE(disconnecting, std::string::npos);
    ASSERT_NE(disconnected, std::string::npos);
    // Both lines exist at this point, so comparing their positions proves the order in which they
    // were printed.
    EXPECT_LT(disconnecting, disconnected);
    EXPECT_EQ(output.Err(), "");
}

// After the client's half-close the simulator keeps the stream open. Disconnect() must still come
// back by itself, and then reports the stream's bad status on the error output. If it waited for
// the server, this test would hang.
TEST_F(AppClientTest, DisconnectReturnsWhenTheServerNeverEndsTheStream) {
    sim.SetHoldStreamAfterHalfClose(true);
    RecordingApp app(sim.Address());
    app.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));
    app.Disconnect();

    EXPECT_NE(output.Out().find("App 'Ocelix' disconnected\n"), std::string::npos);
    EXPECT_NE(output.Err().find("Stream status not okay"), std::string::npos);
}

// An exception that leaves a thread's function ends the whole process, so the reader has to catch
// it. The test looks for the message as soon as IsConnected() turns false, so the message must be
// printed before the state changes.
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
    // False is also the default value. Without explicit presence it would be left out on the wire,
    // and a request to hide an element would look like no request.
    hidden->set_is_visible(false);
    auto* value = action.add_ui_changes();
    value->set_element_name("value");
    // The same question for a number: 0.0 is the default, but the enclosing number field state
    // must still arrive.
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

TEST_F(AppClientTest, NobodyListeningStopsTheClientAsALostConnection) {
    // Declared before the app so that the port goes on refusing for as long as the client exists.
    const TestSupport::RefusingPort refusing;
    RecordingApp app(refusing.Address());
    app.Connect();
    ASSERT_TRUE(Eventually([&] { return !app.IsConnected(); }));
    EXPECT_EQ(app.GetStopReason(), App::AppClient::StopReason::ConnectionLost);
    app.Disconnect();
    EXPECT_NE(output.Out().find("App 'Ocelix' disconnected\n"), std::string::npos);
}

// Actions that are not images must neither overtake nor replace one another, even for the same
// element name. Action i is expected at index i + 1, so "0" is at index 1 and "299" at index 300.
TEST_F(AppClientTest, ActionsFromOneThreadArriveInTheirOrder) {
    RecordingApp app(sim.Address());
    app.Connect();
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) {
        app.SendAction(TextAction("counter", std::to_string(i)));
    }
    ASSERT_TRUE(sim.WaitForActionCount(kCount + 1));
    const auto actions = sim.Actions();
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(actions[static_cast<size_t>(i) + 1].ui_changes(0).state().textfield_state().current_text(),
                  std::to_string(i));
    }
}

/// An app whose function handler waits until the app stops, as a call waiting
/// for a picture does, and then answers the call failed.
class WaitingApp : public App::AppClient {
public:
    explicit WaitingApp(const std::string& address) : AppClient("Ocelix", address) {}
    // Must happen here and not in the base destructor: by then OnStopping() would no longer reach
    // the override below, and a handler still waiting without a time limit would never wake.
    ~WaitingApp() override { Disconnect(); }

    // Returns false if the handler has not started within 10 seconds. m_called is not reset, so it
    // also returns true at once when the call came earlier.
    bool WaitUntilCalled() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [this] { return m_called; });
    }

protected:
    void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override {
        std::unique_lock lock(m_mutex);
        m_called = true;
        m_changed.notify_all();
        // The condition is checked before sleeping, so a stop that came before this line is not
        // missed.
        m_changed.wait(lock, [this] { return m_stopping; });
        // Releases m_mutex before calling into the client, so the lock that OnStopping() needs is
        // not held during the send.
        lock.unlock();
        SendFunctionFailed(function.call_id(), App::kAppStopping);
    }
    void OnStopping() override {
        // Setting the flag under the lock keeps the change from slipping in between the handler's
        // check and its sleep, where the notification would be lost.
        std::scoped_lock lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }

private:
    // Guards m_called and m_stopping between the event reader, the stopping
    // thread and the test.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_called = false;
    bool m_stopping = false;
};

// Disconnect() is called on the test thread while the handler blocks the event reader. It has to
// trigger OnStopping() first, let the handler queue its failed answer, and send that answer before
// the stream ends.
TEST_F(AppClientTest, DisconnectEndsTheHandlersWaitAndStillSendsItsAnswer) {
    WaitingApp app(sim.Address());
    app.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));
    const auto callId = sim.CallFunction("Object_detection", {});
    ASSERT_TRUE(callId);
    ASSERT_TRUE(app.WaitUntilCalled());
    app.Disconnect();

    const auto outcome = sim.WaitForFunctionOutcome(*callId, 10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, RobotSim::FunctionOutcome::Result::Failed);
    EXPECT_EQ(outcome->reason, "app is stopping");
    EXPECT_TRUE(sim.WaitForStreamEnd());
}

TEST_F(AppClientTest, ARobotControlThatStopsReadingHoldsOneImageAndEveryAnswerInOrder) {
    RecordingApp app(sim.Address());
    app.Connect();
    ASSERT_TRUE(sim.WaitForActionCount(1));
    sim.SetReadingPaused(true);

    // Far more than the transport buffers: the writer blocks, the queue fills.
    const std::string picture(64 * 1024, 'x');
    // 2000 pictures of 64 KiB are 125 MiB. With an answer after every 100th there are 20 answers,
    // so at most 22 actions may be queued where 2000 images would be without replacement.
    constexpr int kImages = 2000;
    constexpr int kAnswerEvery = 100;
    std::vector<int64_t> answered;
    for (int i = 1; i <= kImages; ++i) {
        std::string bytes = picture;
        // Overwrites the first characters with the picture's number and keeps the size: picture
        // 2000 starts with "2000x".
        bytes.replace(0, std::to_string(i).size(), std::to_string(i));
        app.SetImage("shownImage", 1, 1, reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()));
        if (i % kAnswerEvery == 0) {
            app.SendFunctionDone(i);
            answered.push_back(i);
        }
    }
    // One image waits besides the answers (the writer may hold one more).
    EXPECT_LE(app.QueuedActions(), answered.size() + 2);

    sim.SetReadingPaused(false);
    // Collects the answered call ids across all actions in order of arrival, so it does not matter
    // how many ids one action carries.
    const auto answers = [](const std::vector<AppAction>& actions) {
        std::vector<int64_t> done;
        for (const auto& action : actions) {
            done.insert(done.end(), action.done_functions().begin(), action.done_functions().end());
        }
        return done;
    };
    // Waits for the answers and not for a number of actions, because how many images get through
    // depends on timing. The last image is queued before the last answer, so it is due by then as
    // well.
    ASSERT_TRUE(sim.WaitFor([&](const auto& actions) { return answers(actions).size() >= answered.size(); }));
    const auto actions = sim.Actions();
    EXPECT_EQ(answers(actions), answered);
    // The newest image is the last one sent.
    std::string lastImage;
    for (const auto& action : actions) {
        if (action.ui_changes_size() == 1 && action.ui_changes(0).state().has_image_state()) {
            // Eight characters hold the number and at least one "x" and keep a failure message
            // short.
            lastImage = action.ui_changes(0).state().image_state().image_data().data().substr(0, 8);
        }
    }
    EXPECT_EQ(lastImage.rfind(std::to_string(kImages) + "x", 0), 0u) << lastImage;
}

// Two enum names stand for one number, and only the number travels. A state set as OK therefore
// reads back as ENABLED, and code cannot tell the two apart.
TEST(ProtocolTest, HardwareStateAliasesShareOneValue) {
    EXPECT_EQ(robotcontrolapp::ENABLED, robotcontrolapp::OK);
    robotcontrolapp::Joint joint;
    joint.set_state(robotcontrolapp::OK);
    robotcontrolapp::Joint parsed;
    ASSERT_TRUE(parsed.ParseFromString(joint.SerializeAsString()));
    EXPECT_EQ(parsed.state(), robotcontrolapp::ENABLED);
}

} // namespace
