/*
 * Checks, one client method at a time, which message a UI or function call puts on the stream. The
 * fixture connects a client and waits until its name action has arrived; Sent() then runs one call
 * and returns the single action that it added. The tests compare that action with a message built
 * by hand, or look at field presence and collected names where the order is open. Because Sent()
 * works by counting actions, calls must be made one after another and none may still be under way
 * when the next begins.
 */
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "AppClient.h"
#include "CaptureOutput.h"
#include "RobotControlSimulator.h"

using robotcontrolapp::AppAction;
using robotcontrolapp::AppUIElement;

namespace {

// Builds the expected action for a single element. The name "Ocelix" is included because the
// client adds it to what it sends, and the comparison covers the whole message.
AppAction WithChange(const std::function<void(AppUIElement&)>& fill) {
    AppAction action;
    action.set_app_name("Ocelix");
    AppUIElement* element = action.add_ui_changes();
    fill(*element);
    return action;
}

class AppClientUiActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.Connect();
        // Takes the name action out of the way, so that the count in Sent() starts from a settled
        // state. A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(sim.WaitForActionCount(1));
    }

    /// The action that `send` puts on the stream.
    AppAction Sent(const std::function<void()>& send) {
        // The number of actions so far is also the index of the next one: with one action
        // received, the new one is at index 1.
        const size_t before = sim.Actions().size();
        send();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
        // wait the code below still runs, so the return line checks the size and falls back to an
        // empty action.
        EXPECT_TRUE(sim.WaitForActionCount(before + 1));
        const auto actions = sim.Actions();
        EXPECT_EQ(actions.size(), before + 1);
        return actions.size() > before ? actions[before] : AppAction();
    }

    // Members are built in this order and destroyed in reverse. The app needs the simulator's
    // address when it is built, and must be gone before the simulator goes.
    RobotSim::RobotControlSimulator sim;
    TestSupport::CaptureOutput output;
    App::AppClient app{"Ocelix", sim.Address()};
};

// One table row per call, all sent through the same client. Whole messages are compared, so a
// field that is set needlessly fails the row just as a missing one does.
TEST_F(AppClientUiActionsTest, EachActionCarriesExactlyItsField) {
    // Contains a zero byte in the middle; code that treated the data as a C string would stop
    // after two of the five bytes.
    const uint8_t bytes[] = {0xFF, 0xD8, 0x00, 0x7F, 0xD9};
    struct Case {
        const char* what;
        std::function<void()> send;
        AppAction expected;
    };
    AppAction done;
    done.set_app_name("Ocelix");
    // Below the 32-bit minimum of -2147483648, so a call id narrowed anywhere on the way would
    // come back changed.
    done.add_done_functions(-9000000000LL);
    AppAction failed;
    failed.set_app_name("Ocelix");
    failed.add_failed_functions()->set_call_id(42);
    failed.mutable_failed_functions(0)->set_reason("Keine Kamera");
    AppAction request;
    request.set_app_name("Ocelix");
    request.add_request_ui_state("numberBlur");

    const Case cases[] = {
        {"done", [&] { app.SendFunctionDone(-9000000000LL); }, done},
        {"failed", [&] { app.SendFunctionFailed(42, "Keine Kamera"); }, failed},
        {"request one", [&] { app.RequestUIElementState("numberBlur"); }, request},
        {"hide", [&] { app.SetUIVisibility("groupCalib", false); },
         WithChange([](AppUIElement& e) {
             e.set_element_name("groupCalib");
             // Only the visibility is set; no state goes along, so the element's value is left
             // alone.
             e.set_is_visible(false);
         })},
        {"checkbox off", [&] { app.SetCheckboxState("checkboxShowHSV", false); },
         WithChange([](AppUIElement& e) {
             e.set_element_name("checkboxShowHSV");
             e.mutable_state()->set_checkbox_state(robotcontrolapp::UNCHECKED);
         })},
        {"checkbox on", [&] { app.SetCheckboxState("checkboxShowHSV", true); },
         WithChange([](AppUIElement& e) {
             e.set_element_name("checkboxShowHSV");
             e.mutable_state()->set_checkbox_state(robotcontrolapp::CHECKED);
         })},
        {"drop-down as text", [&] { app.SetDropDownState("dropDownMode", "Blob"); },
         WithChange([](AppUIElement& e) {
             // Without a list of options the selection travels as the text of a text field; with
             // options, as in the next row, it uses the drop-down state.
             e.set_element_name("dropDownMode");
             e.mutable_state()->mutable_textfield_state()->set_current_text("Blob");
         })},
        {"drop-down with options", [&] { app.SetDropDownState("dropDownMode", "Blob", {"Contour", "Blob"}); },
         WithChange([](AppUIElement& e) {
             e.set_element_name("dropDownMode");
             auto* d = e.mutable_state()->mutable_dropdown_state();
             d->set_selected_option("Blob");
             // The options keep the caller's order, and the selected one stays in the list.
             d->add_options("Contour");
             d->add_options("Blob");
         })},
        {"text", [&] { app.SetText("labelStatus", "Kalibrierung läuft"); },
         WithChange([](AppUIElement& e) {
             e.set_element_name("labelStatus");
             // The umlaut takes more than one byte in UTF-8 and must arrive unchanged.
             e.mutable_state()->mutable_textfield_state()->set_current_text("Kalibrierung läuft");
         })},
        {"number zero", [&] { app.SetNumber("numberBlur", 0.0); },
         WithChange([](AppUIElement& e) {
             e.set_element_name("numberBlur");
             e.mutable_state()->mutable_numberfield_state()->set_current_number(0.0);
         })},
        {"image", [&] { app.SetImage("image", 640, 480, bytes, sizeof(bytes), robotcontrolapp::ImageState_ImageData_ImageEncoding_JPEG); },
         WithChange([&](AppUIElement& e) {
             e.set_element_name("image");
             auto* data = e.mutable_state()->mutable_image_state()->mutable_image_data();
             data->set_width(640);
             data->set_height(480);
             data->set_encoding(robotcontrolapp::ImageState_ImageData_ImageEncoding_JPEG);
             // The length is passed explicitly, since the constructor without it would end at the
             // zero byte.
             data->set_data(std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes)));
         })},
        {"image without bytes", [&] { app.SetImage("image", 4, 3, nullptr, 100); },
         WithChange([](AppUIElement& e) {
             // The null pointer comes with a size of 100. The size must not be used then: width
             // and height are sent, the data stays empty.
             e.set_element_name("image");
             auto* data = e.mutable_state()->mutable_image_state()->mutable_image_data();
             data->set_width(4);
             data->set_height(3);
         })},
    };
    for (const auto& c : cases) {
        // Names the row in failure messages, including failures raised inside Sent().
        SCOPED_TRACE(c.what);
        const AppAction sent = Sent(c.send);
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(sent, c.expected))
            << "sent:\n" << sent.DebugString() << "expected:\n" << c.expected.DebugString();
    }
}

TEST_F(AppClientUiActionsTest, ValueChangesLeaveVisibilityUnsetAndUncheckedIsStillAState) {
    const AppAction checkbox = Sent([&] { app.SetCheckboxState("checkboxShowHSV", false); });
    ASSERT_EQ(checkbox.ui_changes_size(), 1);
    EXPECT_FALSE(checkbox.ui_changes(0).has_is_visible());
    // Asks which member of the oneof is set, not for its value, so "unchecked" can be told from
    // "no state given".
    EXPECT_EQ(checkbox.ui_changes(0).state().state_case(), robotcontrolapp::AppUIElement_AppUIState::kCheckboxState);

    const AppAction hidden = Sent([&] { app.SetUIVisibility("groupCalib", false); });
    ASSERT_EQ(hidden.ui_changes_size(), 1);
    EXPECT_TRUE(hidden.ui_changes(0).has_is_visible());
    EXPECT_FALSE(hidden.ui_changes(0).has_state());
}

TEST_F(AppClientUiActionsTest, SetsAndMapsTravelInOneAction) {
    const AppAction states = Sent([&] { app.RequestUIElementStates({"a", "b", "c"}); });
    // Compared as sets because the order of the names is not fixed. The count below is needed as
    // well, since a set would hide a name that was sent twice.
    EXPECT_EQ(std::set<std::string>(states.request_ui_state().begin(), states.request_ui_state().end()),
              (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(states.request_ui_state_size(), 3);

    const AppAction visibility = Sent([&] { app.SetUIVisibility({{"shown", true}, {"hidden", false}, {"x", true}}); });
    // Pairs of name and visibility, so that a flag attached to the wrong element is noticed.
    std::set<std::pair<std::string, bool>> received;
    for (const auto& change : visibility.ui_changes()) {
        EXPECT_TRUE(change.has_is_visible());
        EXPECT_FALSE(change.has_state());
        received.insert({change.element_name(), change.is_visible()});
    }
    EXPECT_EQ(received, (std::set<std::pair<std::string, bool>>{{"shown", true}, {"hidden", false}, {"x", true}}));
    EXPECT_EQ(visibility.ui_changes_size(), 3);

    // Empty collections still send one action that carries only the name.
    AppAction nameOnly;
    nameOnly.set_app_name("Ocelix");
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(Sent([&] { app.RequestUIElementStates({}); }), nameOnly));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(
        Sent([&] { app.SetUIVisibility(std::unordered_map<std::string, bool>{}); }), nameOnly));
}

} // namespace
