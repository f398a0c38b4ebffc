/*
 * Feeds hand-built AppAction messages to ActionLog::Describe and compares the returned lines with
 * exact text. The builders at the top make messages with one kind of change, while Element and
 * AddImage append to an existing message, so kinds can be mixed. The log remembers what it has
 * seen, so the first test takes a new log for each case. The other two keep one log over a whole
 * sequence, where the order of the messages decides which lines appear.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ActionLog.h"

using robotcontrolapp::AppAction;
using robotcontrolapp::AppUIElement;
using Lines = std::vector<std::string>;

namespace {

// The returned pointer leads into action, which owns the element, so it must not be used after
// action is gone.
AppUIElement* Element(AppAction& action, const std::string& name) {
    auto* element = action.add_ui_changes();
    element->set_element_name(name);
    return element;
}

AppAction Text(const std::string& name, const std::string& text) {
    AppAction action;
    Element(action, name)->mutable_state()->mutable_textfield_state()->set_current_text(text);
    return action;
}

AppAction Number(const std::string& name, double number) {
    AppAction action;
    Element(action, name)->mutable_state()->mutable_numberfield_state()->set_current_number(number);
    return action;
}

AppAction Visibility(const std::vector<std::pair<std::string, bool>>& elements) {
    AppAction action;
    for (const auto& [name, visible] : elements) {
        Element(action, name)->set_is_visible(visible);
    }
    return action;
}

// The bytes are filler: the expected lines show the width, height and byte count, not the content.
void AddImage(AppAction& action, size_t bytes) {
    auto* data = Element(action, "shownImage")->mutable_state()->mutable_image_state()->mutable_image_data();
    data->set_width(640);
    data->set_height(480);
    data->set_data(std::string(bytes, '\xff'));
}

TEST(ActionLogTest, EveryKindOfActionGetsItsLines) {
    AppAction hello;
    hello.set_app_name("Ocelix");
    AppAction checkbox;
    Element(checkbox, "checkboxShowHSV")->mutable_state()->set_checkbox_state(robotcontrolapp::CHECKED);
    AppAction dropdown;
    auto* selection = Element(dropdown, "DetectorType")->mutable_state()->mutable_dropdown_state();
    selection->set_selected_option("Contour");
    selection->add_options("Blob");
    selection->add_options("Contour");
    AppAction answers;
    answers.add_done_functions(7);
    auto* failed = answers.add_failed_functions();
    failed->set_call_id(8);
    failed->set_reason("Vision App has a different Name");
    AppAction request;
    request.add_request_ui_state("DetectorType");
    request.add_request_ui_state("Name");
    // Number has already made element 0, so setting its visibility puts both facts on one element,
    // and they must share one line: "= 2, hidden".
    AppAction valueAndVisibility = Number("ContrastValue", 2);
    valueAndVisibility.mutable_ui_changes(0)->set_is_visible(false);

    struct Case {
        AppAction action;
        Lines lines;
    };
    const Case cases[] = {
        {hello, {"app \"Ocelix\" connected"}},
        {Text("Name", "Dosen Erkennung"), {"ui: \"Name\" = \"Dosen Erkennung\""}},
        {Number("ContrastValue", 1.5), {"ui: \"ContrastValue\" = 1.5"}},
        {checkbox, {"ui: \"checkboxShowHSV\" = CHECKED"}},
        {dropdown, {"ui: \"DetectorType\" = \"Contour\" of 2 options"}},
        {valueAndVisibility, {"ui: \"ContrastValue\" = 2, hidden"}},
        {Visibility({{"ObjectShape", false}}), {"ui: \"ObjectShape\" hidden"}},
        {Visibility({{"OffsetX", true}, {"ObjectShape", false}, {"OffsetY", true}}),
         {"ui: visibility set of 3 elements, 2 shown, 1 hidden"}},
        {answers, {"function call 7 done", "function call 8 failed: Vision App has a different Name"}},
        {request, {"ui: state requested for \"DetectorType\" \"Name\""}},
        // Texts from the app cannot break a log line or flood it.
        {Text("Name\n", "line\rbreak"), {"ui: \"Name\\x0a\" = \"line\\x0dbreak\""}},
        {Text("Name", std::string(300, 'x')),
         {"ui: \"Name\" = \"" + std::string(200, 'x') + "... (300 bytes)\""}},
    };
    for (const auto& c : cases) {
        // A new log per case keeps values remembered from one row, such as those of "Name" and
        // "ContrastValue", from affecting the next.
        RobotSim::ActionLog log;
        EXPECT_EQ(log.Describe(c.action), c.lines) << c.action.ShortDebugString();
    }
}

// The app publishes every value again every few seconds; only the first
// publication and real changes get lines, and a new app starts afresh.
TEST(ActionLogTest, ValuesAndVisibilityAreLoggedWhenTheyChange) {
    AppAction hello;
    hello.set_app_name("Ocelix");
    const auto set = Visibility({{"OffsetX", true}, {"ObjectShape", false}, {"OffsetY", true}});
    struct Step {
        AppAction action;
        Lines lines;
    };
    // One log sees these steps in order. A value is compared with the last one, not with all
    // earlier ones: 1.5 again gives no line, but 1.7 and the return to 1.5 give one each. In the
    // second visibility set OffsetY stays shown and is left out, and the shown element is named
    // before the hidden one although the message has them the other way round. After hello the
    // same 1.5 and the same set are logged as if new.
    const Step steps[] = {
        {Number("ContrastValue", 1.5), {"ui: \"ContrastValue\" = 1.5"}},
        {set, {"ui: visibility set of 3 elements, 2 shown, 1 hidden"}},
        {Number("ContrastValue", 1.5), {}},
        {set, {}},
        {Number("ContrastValue", 1.7), {"ui: \"ContrastValue\" = 1.7"}},
        {Number("ContrastValue", 1.5), {"ui: \"ContrastValue\" = 1.5"}},
        {Visibility({{"OffsetX", false}, {"ObjectShape", true}, {"OffsetY", true}}),
         {"ui: shown \"ObjectShape\"", "ui: hidden \"OffsetX\""}},
        {Visibility({{"OffsetY", false}}), {"ui: hidden \"OffsetY\""}},
        {Visibility({{"OffsetY", false}}), {}},
        {Text("Name", "Dosen Erkennung"), {"ui: \"Name\" = \"Dosen Erkennung\""}},
        {hello, {"app \"Ocelix\" connected"}},
        {Number("ContrastValue", 1.5), {"ui: \"ContrastValue\" = 1.5"}},
        {set, {"ui: visibility set of 3 elements, 2 shown, 1 hidden"}},
    };
    RobotSim::ActionLog log;
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(log.Describe(steps[i].action), steps[i].lines) << "step " << i;
    }
}

TEST(ActionLogTest, ImagesAreCountedWithALineForTheFirstAndEveryHundredth) {
    RobotSim::ActionLog log;
    Lines lines;
    // 250 messages reach past the 200th image but not to a 300th, so exactly three lines are
    // expected: for images 1, 100 and 200.
    for (int i = 0; i < 250; ++i) {
        AppAction action;
        AddImage(action, 12345);
        for (const auto& line : log.Describe(action)) {
            lines.push_back(line);
        }
    }
    const std::string image = "ui: image \"shownImage\" 640x480 JPEG 12345 bytes ";
    EXPECT_EQ(lines, (Lines{image + "(images so far: 1)", image + "(images so far: 100)",
                            image + "(images so far: 200)"}));
    EXPECT_EQ(log.ImagesSeen(), 250u);

    // A value that travels with an image still gets its line.
    AppAction mixed = Text("Name", "Dosen Erkennung");
    // This is image 251, which gets no line of its own but still raises the count.
    AddImage(mixed, 1);
    EXPECT_EQ(log.Describe(mixed), Lines{"ui: \"Name\" = \"Dosen Erkennung\""});
    EXPECT_EQ(log.ImagesSeen(), 251u);
}

} // namespace
