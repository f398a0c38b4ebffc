// UI updates travelling the whole road: the simulator pushes an event, the
// app's event reader builds the element map and runs the handler.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppHarness.h"
#include "ConfigXml.h"

using namespace AppTests;
using TestSupport::CountOf;
using VisionTests::AttributeInFile;

namespace {

// Sends whole UI events through the simulator and checks what one handled update does to the log,
// the settings, the screen and rcapp.xml. Handling has a fixed order: the log lines and image
// clicks come first, then the setting groups run one after another over the same element map.
// Tests take a mark before Handle and read the changes after it. The header is printed once for
// each update that is handled and not at all for a dropped one, so counting it counts the handled
// updates.
const char* const kHeader = "............. UIUpdateHandler ......................\n";

// Each helper locks the task for its own read and returns a copy, so two calls give values from
// two moments, not one snapshot.
class UiEventHandlingTest : public AppHarness {
protected:
    float Brightness() {
        auto taskLock = app->m_task.Lock();
        return app->m_task.m_filter.getBrightness();
    }
    float Contrast() {
        auto taskLock = app->m_task.Lock();
        return app->m_task.m_filter.getContrast();
    }
    float DetectorParameter(const std::string& name) {
        auto taskLock = app->m_task.Lock();
        return app->m_task.m_detector->getDetectorParameter(name);
    }
    int Rotation() {
        auto taskLock = app->m_task.Lock();
        return app->m_task.m_filter.getRotation();
    }
};

TEST_F(UiEventHandlingTest, UpdatesOfTheFirstSecondAreDroppedAndTheGateThenStaysOpen) {
    // The gate stays closed here so that the test can open it through the start time.
    StartApp({}, "Contour", /*gateOpen=*/false);
    const float before = Brightness();
    const auto press = UiEvent({Button("buttonPlusBrightness")});

    // Moves the recorded start into the past instead of sleeping: 500 ms lies inside the closed
    // second, 1200 ms beyond it.
    app->SetStartedAgo(std::chrono::milliseconds(500));
    size_t mark = Mark();
    Handle(press);
    EXPECT_EQ(output.Out().find(kHeader), std::string::npos);
    EXPECT_FLOAT_EQ(Brightness(), before);
    EXPECT_TRUE(ChangesSince(mark).empty());

    app->SetStartedAgo(std::chrono::milliseconds(1200));
    mark = Mark();
    Handle(press);
    EXPECT_EQ(CountOf(output.Out(), kHeader), 1);
    // The rise is 2 and not 4, so the press dropped earlier was lost for good and not kept for
    // later.
    EXPECT_FLOAT_EQ(Brightness(), before + 2.0f);
    EXPECT_EQ(NumbersSent(ChangesSince(mark), "BrightnessValue"), std::vector<double>{before + 2.0});

    // Once open, the clock is not looked at again.
    app->SetStartedAgo(std::chrono::milliseconds(0));
    Handle(press);
    EXPECT_EQ(CountOf(output.Out(), kHeader), 2);
    EXPECT_FLOAT_EQ(Brightness(), before + 4.0f);
}

// Several groups look at the same map, so an element could take effect more than once. One press
// must give 1.2, not 1.4, with one value sent and one log line.
TEST_F(UiEventHandlingTest, EachElementOfAMapActsOnce) {
    StartApp();
    const size_t mark = Mark();
    Handle(UiEvent({Button("buttonPlusContrast"), Number("OffsetX", 12.5)}));

    // Adds in double and rounds to float afterwards, the way the app takes its contrast steps, so
    // the sent number can be compared exactly.
    const float raised = static_cast<float>(1.0 + 0.2);
    EXPECT_FLOAT_EQ(Contrast(), raised);
    EXPECT_EQ(NumbersSent(ChangesSince(mark), "ContrastValue"), std::vector<double>{raised});
    EXPECT_FLOAT_EQ(app->m_task.getParameter("OffsetX"), 12.5f);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "OffsetValues", "OffsetX"), "12.5");
    EXPECT_EQ(CountOf(output.Out(), "Button 'buttonPlusContrast' changed"), 1);
    EXPECT_EQ(CountOf(output.Out(), "Number box 'OffsetX' changed"), 1);
}

TEST_F(UiEventHandlingTest, EveryKindOfUpdateHasItsLogLineInMapOrder) {
    StartApp();
    const float before = Brightness();
    robotcontrolapp::AppUIElement imageWithoutClick;
    imageWithoutClick.set_element_name("shownImage");
    // In protobuf, asking for the mutable sub-message is enough to mark it as present. The element
    // therefore counts as an image state, but one that carries no click.
    imageWithoutClick.mutable_state()->mutable_image_state();
    // The elements are sent in another order than they are logged. The map sorts by name with
    // capitals before small letters, so MinArea and Name come before buttonPlusBrightness.
    Handle(UiEvent({NoState("mystery"), Dropdown("someDropdown", "B"), imageWithoutClick,
                    Checkbox("checkboxLightDark", true), Button("buttonPlusBrightness", robotcontrolapp::NOT_CLICKED),
                    Text("Name", "Dose 2"), Number("MinArea", 1234.56789)}));

    // The number is printed with six significant digits, so 1234.56789 appears as 1234.57.
    const std::string expected = std::string(kHeader) +
                                 "Number box 'MinArea' changed: newValue = 1234.57\n"
                                 "Text box 'Name' changed: text = Dose 2\n"
                                 "Button 'buttonPlusBrightness' changed: is clicked = 0\n"
                                 "Checkbox 'checkboxLightDark' changed: is checked = 1\n"
                                 "Dropdown 'someDropdown' changed: selected option = B\n"
                                 "Update Parameters\n";
    const std::string out = output.Out();
    const size_t start = out.find(kHeader);
    ASSERT_NE(start, std::string::npos);
    // Compares one unbroken stretch of the output. By name, mystery and shownImage belong between
    // the checkbox and the dropdown, so this also shows that neither writes a line there; mystery
    // is reported on the error output instead.
    EXPECT_EQ(out.substr(start, expected.size()), expected);
    EXPECT_NE(output.Err().find("Got UI update for UI element 'mystery' with unknown type\n"), std::string::npos);

    // A button counts whatever state it reports; the other elements acted too.
    EXPECT_FLOAT_EQ(Brightness(), before + 2.0f);
    EXPECT_EQ(app->m_task.getName(), "Dose 2");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "Name"), "Dose 2");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "FilterConfiguration", "InvertPicture"), "1");
}

// The groups run in a fixed order on the whole map: the detector type is
// switched before the two detector groups look at the same update.
TEST_F(UiEventHandlingTest, TheDetectorTypeChangesBeforeTheDetectorGroupsAct) {
    StartApp();
    // Remembered because "white" in the same update would change the contour colours if that
    // detector were still active. The value must be unchanged afterwards, while the blob section
    // has taken its new FilterByArea.
    const std::string contourMin = AttributeInFile("rcapp.xml", "ContourDetectorSettings", "ColorMinS");
    Handle(UiEvent({Text("DetectorType", "Blob"), Checkbox("checkBoxFilterObjectSize", false), Text("color", "white")}));
    EXPECT_EQ(app->m_task.GetDetectionMode(), "Blob");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "DetectorType"), "Blob");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "BlobDetectorSettings", "FilterByArea"), "0");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "ContourDetectorSettings", "ColorMinS"), contourMin);
    EXPECT_NE(output.Out().find("_________Text box 'DetectorType' changed: text = Blob\n"), std::string::npos);
}

// The log and its image clicks come before the groups: a click that arrives
// together with a new "picture" still counts for the image shown before.
TEST_F(UiEventHandlingTest, AClickCountsForTheImageShownBeforeItsUpdate) {
    StartApp();
    const size_t mark = Mark();
    Handle(UiEvent({Click("shownImage", 0.5, 0.5), Text("picture", "filtered")}));
    const auto changes = ChangesSince(mark);
    // The corner first; the new picture then publishes all values.
    ASSERT_FALSE(changes.empty());
    // Half of a picture 640 wide gives 320. Had the picture been switched before the click was
    // counted, the first change would come from the values published for the new picture.
    EXPECT_EQ(changes[0].name, "StartX");
    EXPECT_EQ(changes[0].number, 320);
    EXPECT_EQ(app->ShownImage(), "filtered");
    EXPECT_NE(output.Out().find("Image clicked 'shownImage': x = 0.5, y = 0.5\n"), std::string::npos);
}

TEST_F(UiEventHandlingTest, AClickWhileTheCalibrationPictureIsShownOnlyPrintsTheHeader) {
    StartApp();
    // Switched in an update of its own, so the mark and the output length taken next cover the
    // click alone.
    Handle(UiEvent({Text("picture", "calibration")}));
    const size_t mark = Mark();
    const size_t printed = output.Out().size();
    Handle(UiEvent({Click("shownImage", 0.5, 0.5)}));
    // The output must be equal to the header, which rules out the click's own log line and the
    // closing "Update Parameters" line too.
    EXPECT_EQ(output.Out().substr(printed), kHeader);
    EXPECT_TRUE(ChangesSince(mark).empty());
}

TEST_F(UiEventHandlingTest, HidingTheHsvValuesSendsTheSetTheCheckboxAndTheSetAgain) {
    StartApp();
    // Shows the values first, so that hiding them is a real change with an old state to see.
    Handle(UiEvent({Checkbox("checkboxShowHSV", true)}));
    EXPECT_TRUE(app->ShowHSV());
    const size_t mark = Mark();
    Handle(UiEvent({Checkbox("checkboxShowHSV", false)}));
    EXPECT_FALSE(app->ShowHSV());

    const auto changes = ChangesSince(mark);
    // The order matters because the screen applies the changes one by one: the first set still
    // shows the group, and only the last one hides it. Without that second set the group would
    // stay visible.
    ASSERT_EQ(ChangeNames(changes), (std::vector<std::string>{"set", "checkboxShowHSV", "set"}));
    EXPECT_TRUE(changes[0].visibility.at("GroupHSVValues"));  // still the old state
    EXPECT_FALSE(changes[1].flag);
    EXPECT_FALSE(changes[2].visibility.at("GroupHSVValues"));
    const auto shown = VisibilityAfter(changes);
    EXPECT_FALSE(shown.at("GroupHSVValues"));
    // The checkbox must stay visible, or the values could not be switched on again from the
    // screen.
    EXPECT_TRUE(shown.at("checkboxShowHSV"));
}

TEST_F(UiEventHandlingTest, AColourNameActsOnlyOnTheContourDetector) {
    StartApp({}, "Blob");
    const std::string file = dir.ReadFile("rcapp.xml");
    size_t mark = Mark();
    Handle(UiEvent({Text("color", "white")}));
    EXPECT_TRUE(ChangesSince(mark).empty());
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), file);

    Handle(UiEvent({Text("DetectorType", "Contour")}));
    // Taken again after the switch, so that values sent because of the new detector type do not
    // count as an effect of the colour.
    mark = Mark();
    Handle(UiEvent({Text("color", "white")}));
    EXPECT_NE(dir.ReadFile("rcapp.xml"), file);
    const auto published = NumbersSent(ChangesSince(mark), "ColorMaxS");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(published[0]), DetectorParameter("ColorMaxS"));
}

TEST_F(UiEventHandlingTest, NumbersThatAreNotFiniteAreDroppedWithOneLineEach) {
    StartApp();
    const std::string file = dir.ReadFile("rcapp.xml");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const size_t mark = Mark();
    // Mixes NaN and both infinities over fields of different groups and a click with only one bad
    // coordinate, which is enough to drop the whole click.
    Handle(UiEvent({Number("OffsetX", nan), Number("StartX", inf), Number("MinThreshold", -inf),
                    Number("ColorMinH", nan), Number("MaxAreaValue", inf), Click("shownImage", nan, 0.5)}));

    EXPECT_EQ(dir.ReadFile("rcapp.xml"), file);
    EXPECT_TRUE(ChangesSince(mark).empty());
    for (const char* name : {"'OffsetX'", "'StartX'", "'MinThreshold'", "'ColorMinH'", "'MaxAreaValue'",
                             "'shownImage'"}) {
        // The name is counted with its quotes and must occur once, although more than one group
        // sees the map.
        EXPECT_EQ(CountOf(output.Err(), name), 1) << name;
    }
    EXPECT_TRUE(app->IsConnected());
}

// A value the app refuses or ignores is named with its reason in
// "SettingRefused", and the field gets back the value the app kept.
TEST_F(UiEventHandlingTest, RefusedValuesAreNamedWithTheirReasonAndTheKeptValueReturns) {
    struct Case {
        const char* mode;
        robotcontrolapp::AppUIElement element;
        std::string refusal;
        std::string keptText;
        double keptNumber;
    };
    // The kept values come from the accepted update further down: 12 for OffsetX and "Kamera 2"
    // for Name. The bell character is refused because XML 1.0 allows no such control character. In
    // Blob mode the angle field goes back to empty, even though a range was chosen under Contour.
    const Case cases[] = {
        {"Contour", Number("OffsetX", 1e9),
         "OffsetX: Offset OffsetX refused: 1e+09 is not finite or farther than 100000 mm", "", 12.0},
        {"Contour", Text("Name", "bell \a"),
         "Name: Name not stored: the text holds characters the configuration file cannot hold", "Kamera 2", 0},
        {"Blob", Text("angleCombo", "0-90 degrees"),
         "angleCombo: ignored: the blob detector finds no orientation; choose the Contour detector", "", 0},
    };
    StartApp();
    {
        // A value the app takes draws no refusal.
        const size_t mark = Mark();
        Handle(UiEvent({Number("OffsetX", 12), Text("Name", "Kamera 2"), Text("angleCombo", "0-90 degrees")}));
        EXPECT_TRUE(TextsSent(ChangesSince(mark), "SettingRefused").empty());
    }
    for (const Case& c : cases) {
        // Set directly on the task and before the mark, so whatever the switch itself causes is
        // not counted with the refusal.
        app->m_task.SetDetectionMode(c.mode);
        const size_t mark = Mark();
        Handle(UiEvent({c.element}));
        const auto changes = ChangesSince(mark);
        const std::string& name = c.element.element_name();
        EXPECT_EQ(TextsSent(changes, "SettingRefused"), std::vector<std::string>{c.refusal}) << name;
        // The kind of the element decides which kept value is compared; the other one in the case
        // is only a filler.
        if (c.element.state().has_numberfield_state()) {
            EXPECT_EQ(NumbersSent(changes, name), std::vector<double>{c.keptNumber}) << name;
        } else {
            EXPECT_EQ(TextsSent(changes, name), std::vector<std::string>{c.keptText}) << name;
        }
    }
}

// In C++ converting a double to an int that cannot hold it is undefined, so values such as 1e300
// must be limited before any cast. The fields differ in how they end: the camera number stops at
// the largest int, the start and width are kept usable, and the offset and the click are refused.
TEST_F(UiEventHandlingTest, HugeNumbersAreHeldAtTheEndsOfTheirRange) {
    StartApp();
    const size_t mark = Mark();
    Handle(UiEvent({Number("StartY", 1e300), Number("WidthX", -1e300), Number("OffsetY", 1e300),
                    Text("USBCamID", "99999999999999999999"), Number("MaxArea", -1e300),
                    Click("shownImage", 1e300, 1e300)}));
    EXPECT_TRUE(app->IsConnected());
    EXPECT_EQ(app->m_task.getCameraNumber(), std::numeric_limits<int>::max());
    // An offset beyond the plausible range is refused; the start is kept
    // inside the picture (the last row).
    EXPECT_EQ(app->m_task.getParameter("OffsetY"), 0.0f);
    {
        auto taskLock = app->m_task.Lock();
        EXPECT_EQ(app->m_task.m_filter.getStartY(), 479);
        // A hugely negative width must still leave at least one column.
        EXPECT_GE(app->m_task.m_filter.getWidthX(), 1);
    }
    // The click beyond any picture sets no corner.
    EXPECT_TRUE(NumbersSent(ChangesSince(mark), "StartX").empty());
    EXPECT_EQ(CountOf(output.Err(), "lies in no picture"), 1);

    // Still listening.
    Handle(UiEvent({Button("buttonTurnRight")}));
    // One turn to the right counts as 1. The update has to pass the same event reader, which shows
    // that it survived the numbers before.
    EXPECT_EQ(Rotation(), 1);
}

} // namespace
