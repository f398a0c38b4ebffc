// The setting groups called directly, where their arithmetic is the point;
// what they send still travels to the simulator.
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppHarness.h"
#include "ConfigXml.h"

using namespace AppTests;
using TestSupport::CountOf;
using VisionTests::AttributeInFile;

namespace {

// Calls one setting group at a time on a hand-built element map, on the app's side of the
// connection, and checks where each value ends up. A test starts the app, takes a mark, hands
// elements to Run and then reads what was sent after that mark. The same edit is mostly followed
// into several places: the filter or detector in memory, the values sent to the screen, and the
// text in rcapp.xml. Loops over cases share one running app, so a case starts from what the one
// before it left unless it sets its own start value.
class SettingGroupsTest : public AppHarness {
protected:
    /// Runs one group on a map of the given elements, as a UI update would.
    void Run(void (TestApp::*group)(const App::UiElementMap&),
             const std::vector<robotcontrolapp::AppUIElement>& elements) {
        // The event is a named local so that it outlives the call, whatever the map keeps of it.
        // The standard smart pointers have no ->* operator, so the member pointer is applied to
        // the raw pointer.
        const auto event = UiEvent(elements);
        app->AsUiUpdate([&] { (app.get()->*group)(MapOf(event)); });
    }
    // Settle has to come before the list is read: the groups are called directly here, so no
    // handled event marks the moment when their changes have arrived.
    std::vector<ScreenChange> SentSince(size_t mark) {
        Settle();
        return ChangesSince(mark);
    }
    // Hands out a bare reference and takes no lock. The tests read through it once Run has
    // returned; the blur test, which writes through it, holds the task lock itself.
    Filter& filter() { return app->m_task.m_filter; }
    // The result is copied out before the lock is released at the end of the function, so nothing
    // of the detector is used outside it.
    float DetectorParameter(const std::string& name) {
        auto taskLock = app->m_task.Lock();
        return app->m_task.m_detector->getDetectorParameter(name);
    }
};

// Repeats the app's own arithmetic so that the results can be compared exactly: widen to double,
// subtract 0.2, round back to float. The rounding adds up over the steps 0.8, 0.6, 0.4, 0.2, and
// the fifth leaves about 3.3e-8 instead of 0, which is why zero is checked with a tolerance.
// Subtracting in float could leave a different remainder.
TEST_F(SettingGroupsTest, ContrastStepsAreTakenInDoubleAndStoredAsFloat) {
    StartApp();
    ASSERT_FLOAT_EQ(filter().getContrast(), 1.0f);
    const size_t mark = Mark();
    std::vector<double> expected;
    float contrast = 1.0f;
    for (int step = 0; step < 5; ++step) {
        contrast = static_cast<float>(static_cast<double>(contrast) - 0.2);
        // Stores the rounded float, not the double before rounding. Widening a float to double
        // loses nothing, so the list can be compared for equality with the numbers sent.
        expected.push_back(contrast);
        Run(&TestApp::GroupImageFilterSettingsClicked, {Button("buttonMinusContrast")});
    }
    EXPECT_EQ(filter().getContrast(), contrast);
    EXPECT_NEAR(contrast, 0.0f, 1e-6f);
    EXPECT_EQ(NumbersSent(SentSince(mark), "ContrastValue"), expected);
    // The tolerance of this check shrinks with the value, so for a remainder this close to zero
    // the file must keep its significant digits; a fixed number of decimals would read back as 0.
    EXPECT_FLOAT_EQ(std::stof(AttributeInFile("rcapp.xml", "FilterConfiguration", "Contrast")), contrast);
}

// Every press sends its own result, so the peak of start + 4 must appear in the list although the
// brightness ends at start + 2.
TEST_F(SettingGroupsTest, BrightnessMovesByTwoEitherWay) {
    StartApp();
    const float start = filter().getBrightness();
    const size_t mark = Mark();
    Run(&TestApp::GroupImageFilterSettingsClicked, {Button("buttonPlusBrightness")});
    Run(&TestApp::GroupImageFilterSettingsClicked, {Button("buttonPlusBrightness")});
    Run(&TestApp::GroupImageFilterSettingsClicked, {Button("buttonMinusBrightness")});
    EXPECT_FLOAT_EQ(filter().getBrightness(), start + 2.0f);
    EXPECT_EQ(NumbersSent(SentSince(mark), "BrightnessValue"),
              (std::vector<double>{start + 2.0, start + 4.0, start + 2.0}));
}

// A step down is refused when it would reach zero or less: 3 goes to 1, but 1 would give -1 and 2
// would give 0, so both stay. A refusal prints a line and sends nothing. At the upper end the
// value is held, not refused, so the press still sends the number.
TEST_F(SettingGroupsTest, BlurMovesInStepsOfTwoAndStopsAboveZero) {
    StartApp();
    struct Case {
        int start;
        const char* button;
        int expected;
        bool refused;
    };
    const Case cases[] = {
        {3, "buttonMinusGausBlur", 1, false},
        {1, "buttonMinusGausBlur", 1, true},
        {2, "buttonMinusGausBlur", 2, true},
        {3, "buttonPlusGausBlur", 5, false},
        // One step beyond the largest int has no int value; it stays there.
        {std::numeric_limits<int>::max(), "buttonPlusGausBlur", std::numeric_limits<int>::max(), false},
    };
    for (const auto& c : cases) {
        {
            // The block gives the lock back before the group runs, so the group finds it free
            // whatever locking it does itself.
            auto taskLock = app->m_task.Lock();
            filter().setGausBlurFactor(c.start);
        }
        const size_t mark = Mark();
        // Remembers the length of the output so far. The comparison below then covers this press
        // alone and demands the refusal line and nothing else.
        const size_t printed = output.Out().size();
        Run(&TestApp::GroupImageFilterSettingsClicked, {Button(c.button)});
        EXPECT_EQ(filter().getGausBlurFactor(), c.expected) << c.start << " " << c.button;
        const auto sent = NumbersSent(SentSince(mark), "GausBlurValue");
        if (c.refused) {
            EXPECT_EQ(output.Out().substr(printed), "GausBlur Out of Reach\n") << c.start;
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(sent, std::vector<double>{static_cast<double>(c.expected)}) << c.start;
        }
    }
}

TEST_F(SettingGroupsTest, ResetSetsAllThreeToOneThenPublishesEverything) {
    StartApp();
    // Moves blur and contrast away from their start first, so the reset has something to undo.
    // Both buttons travel in one map and both act.
    Run(&TestApp::GroupImageFilterSettingsClicked, {Button("buttonPlusGausBlur"), Button("buttonPlusContrast")});
    const size_t mark = Mark();
    Run(&TestApp::GroupImageFilterSettingsClicked, {Button("buttonResetFilter")});
    const auto changes = SentSince(mark);
    // Has to stop the test on failure, since the loop below reads the first three entries by
    // index. More than three are required because the full set of values follows the reset ones.
    ASSERT_GT(changes.size(), 3u);
    const char* const names[] = {"ContrastValue", "BrightnessValue", "GausBlurValue"};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(changes[k].name, names[k]);
        EXPECT_EQ(changes[k].number, 1.0);
    }
    EXPECT_FLOAT_EQ(filter().getContrast(), 1.0f);
    EXPECT_FLOAT_EQ(filter().getBrightness(), 1.0f);
    EXPECT_EQ(filter().getGausBlurFactor(), 1);
    // The whole set of values follows, ending with both visibility sets.
    EXPECT_EQ(changes.back().kind, ScreenChange::Kind::VisibilitySet);
}

TEST_F(SettingGroupsTest, AngleSelectionTextsGiveTheirRanges) {
    StartApp();
    struct Case {
        const char* text;
        float range;
    };
    const Case cases[] = {
        {"no angle", 0.0f},
        {"0-90 degrees", 90.0f},
        {"0-180 degrees", 180.0f},
        {"0-360 degrees", 360.0f},
    };
    for (const auto& c : cases) {
        {
            auto taskLock = app->m_task.Lock();
            // 45 is none of the four ranges, so a selection that did nothing would be noticed in
            // every case, also in the one expecting 0.
            app->m_task.m_detector->setDetectorParameter("AngleRange", 45.0f);
        }
        const size_t mark = Mark();
        Run(&TestApp::GroupOffsetSettings, {Text("angleCombo", c.text)});
        EXPECT_FLOAT_EQ(DetectorParameter("AngleRange"), c.range) << c.text;
        // The range is stored as a whole number without decimals, so the text must be "90" and not
        // "90.0".
        EXPECT_EQ(AttributeInFile("rcapp.xml", "ContourDetectorSettings", "AngleRange"),
                  std::to_string(static_cast<int>(c.range)));
        EXPECT_TRUE(TextsSent(SentSince(mark), "SettingRefused").empty()) << c.text;
    }
}

// A text the selection does not offer would once have meant the full turn, a
// mode nobody chose: it is refused, and the selection shows the range in use.
TEST_F(SettingGroupsTest, AnAngleSelectionNotOfferedIsRefusedAndTheRangeInUseReturns) {
    StartApp();
    const char* const offered = "no angle, 0-90 degrees, 0-180 degrees, 0-360 degrees";
    struct Case {
        robotcontrolapp::AppUIElement element;
        std::string text;  // as the refusal quotes it
    };
    const Case cases[] = {
        {Text("angleCombo", "No Angle"), "No Angle"},
        {Text("angleCombo", "45 degrees"), "45 degrees"},
        {Text("angleCombo", ""), ""},
        // Only a text state selects; any other kind counts as the empty text.
        {Dropdown("angleCombo", "no angle"), ""},
        {NoState("angleCombo"), ""},
    };
    // Sets the range that every case below must come back to. A refusal changes nothing, so the 90
    // degrees hold through the whole loop.
    Run(&TestApp::GroupOffsetSettings, {Text("angleCombo", "0-90 degrees")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.DebugString());
        const std::string refusal = "Angle range refused: '" + c.text + "' is none of " + offered;
        const size_t mark = Mark();
        const std::string errBefore = output.Err();
        Run(&TestApp::GroupOffsetSettings, {c.element});
        const auto sent = SentSince(mark);
        EXPECT_FLOAT_EQ(DetectorParameter("AngleRange"), 90.0f);
        EXPECT_EQ(AttributeInFile("rcapp.xml", "ContourDetectorSettings", "AngleRange"), "90");
        // The screen gets the refusal with the element's name in front, the error output gets the
        // bare sentence. Each list must hold exactly one entry, so a refusal sent twice fails as
        // well.
        EXPECT_EQ(TextsSent(sent, "SettingRefused"), std::vector<std::string>{"angleCombo: " + refusal});
        EXPECT_EQ(TextsSent(sent, "angleCombo"), std::vector<std::string>{"0-90 degrees"});
        EXPECT_EQ(output.Err().substr(errBefore.size()), refusal + "\n");
    }
}

// Leading blanks are skipped, one sign is taken, and digits are read up to the first other
// character: "\t 42 1" gives 42. Without a digit right after the sign the result is 0, as for "-
// 3" and "--3". Numbers beyond the int range are held at its ends, so 2147483648 becomes
// 2147483647.
TEST_F(SettingGroupsTest, CameraFieldsTakeTheLeadingInteger) {
    StartApp();
    struct Case {
        const char* text;
        int number;
    };
    const Case cases[] = {
        {"12ab", 12},
        {" -3", -3},
        {"abc", 0},
        {"", 0},
        {"+7", 7},
        {"\t 42 1", 42},
        {"- 3", 0},
        {"--3", 0},
        {"0009", 9},
        {"2147483647", std::numeric_limits<int>::max()},
        {"2147483648", std::numeric_limits<int>::max()},
        {"99999999999999999999999", std::numeric_limits<int>::max()},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"-99999999999999999999999", std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases) {
        Run(&TestApp::GroupGeneralSettings, {Text("USBCamID", c.text)});
        EXPECT_EQ(app->m_task.getCameraNumber(), c.number) << '"' << c.text << '"';
    }
    // The port is stored in the file and the frame source opened again.
    Run(&TestApp::GroupGeneralSettings, {Text("PortID", "3 (links)")});
    EXPECT_EQ(app->m_task.getCameraPort(), 3);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "CamPort"), "3");
    Run(&TestApp::GroupGeneralSettings, {Text("PortID", "-99999999999")});
    EXPECT_EQ(app->m_task.getCameraPort(), std::numeric_limits<int>::min());
    // Save and load are recognised and change nothing.
    const std::string file = dir.ReadFile("rcapp.xml");
    // Both buttons go in one map, and the file's whole content is compared, so even a rewrite with
    // a changed layout would fail.
    Run(&TestApp::GroupGeneralSettings, {Button("buttonSave"), Button("buttonLoad")});
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), file);
}

// A port where no camera opens is refused with a line: the camera in use, the
// file and the screen keep the port in use, and the app runs on.
TEST_F(SettingGroupsTest, APortWhereNoCameraOpensIsRefused) {
    auto camera = std::make_unique<VisionTests::CameraAtPorts>(std::set<int>{0, 2});
    // Taken before the pointer is moved into the app. The move hands over ownership but leaves the
    // object where it is, so the reference stays valid while the app keeps the camera.
    const VisionTests::CameraAtPorts& opened = *camera;
    StartApp({}, "Contour", true, std::move(camera));
    ASSERT_EQ(opened.OpenPort(), 0);
    const size_t mark = Mark();
    const size_t errBefore = output.Err().size();
    Run(&TestApp::GroupGeneralSettings, {Text("PortID", "7")});
    EXPECT_EQ(output.Err().substr(errBefore), "PortID refused: no camera opens at port 7, camera port 0 stays in use\n");
    EXPECT_EQ(app->m_task.getCameraPort(), 0);
    // Checked on the camera itself, not only on the stored number: after the failed attempt at
    // port 7 it must be open at port 0 again or still.
    EXPECT_EQ(opened.OpenPort(), 0);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "CamPort"), "0");
    EXPECT_EQ(TextsSent(SentSince(mark), "PortID"), std::vector<std::string>{"0"});

    // A refusal must not block later edits. The text gives port 2 by its leading integer, and this
    // time setting, camera and file all move together.
    Run(&TestApp::GroupGeneralSettings, {Text("PortID", "2 (rechts)")});
    EXPECT_EQ(app->m_task.getCameraPort(), 2);
    EXPECT_EQ(opened.OpenPort(), 2);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "CamPort"), "2");
    EXPECT_TRUE(app->IsConnected());
}

// In simulation the picture does not come through the port: an edit is stored
// even while the simulation picture is missing, and the event reader runs on.
TEST_F(SettingGroupsTest, APortEditInSimulationIsStoredWhateverThePicture) {
    StartApp();
    // Removed only after the start, so the app comes up normally and just the edit meets the
    // missing picture.
    std::filesystem::remove("Data/Sim.bmp");
    // Sent through Handle, not Run, so that the edit passes the event reader whose connection is
    // checked next.
    Handle(UiEvent({Text("PortID", "3")}));
    EXPECT_TRUE(app->IsConnected()) << output.Err();
    EXPECT_EQ(app->m_task.getCameraPort(), 3);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "CamPort"), "3");
}

// Some screen names differ from the detector's: MinAreaValue sets MinArea, and
// checkBoxFilterObjectSizeContour sets FilterByArea. Checkboxes arrive as 0 or 1. The size filter
// is switched off and then on, so at least one of the two cases has to change the value.
TEST_F(SettingGroupsTest, ContourFieldsReachTheDetectorUnderItsNames) {
    StartApp();
    struct Case {
        robotcontrolapp::AppUIElement element;
        const char* parameter;
        float value;
    };
    const Case cases[] = {
        {Number("ColorMinH", 5), "ColorMinH", 5.0f},
        {Number("ColorMaxV", 240), "ColorMaxV", 240.0f},
        {Number("MaxContourMatchValue", 0.35), "MaxContourMatchValue", 0.35f},
        {Number("MinAreaValue", 1500), "MinArea", 1500.0f},
        {Number("MaxAreaValue", 30000), "MaxArea", 30000.0f},
        {Checkbox("checkboxTestContours", false), "TestContours", 0.0f},
        {Checkbox("checkBoxFilterObjectSizeContour", false), "FilterByArea", 0.0f},
        {Checkbox("checkBoxFilterObjectSizeContour", true), "FilterByArea", 1.0f},
    };
    for (const auto& c : cases) {
        Run(&TestApp::GroupContourDetectorSettingsClicked, {c.element});
        EXPECT_FLOAT_EQ(DetectorParameter(c.parameter), c.value) << c.element.element_name();
    }
}

// Six fields arrive in one update and must all be taken. Five are parameters of the detector,
// while checkboxLightDark inverts the picture in the filter and is therefore read from there.
TEST_F(SettingGroupsTest, BlobFieldsReachTheBlobDetectorAndTheFilter) {
    StartApp({}, "Blob");
    Run(&TestApp::GroupBlobDetectorSettingsClicked,
        {Number("MinThreshold", 60), Number("MaxThreshold", 200), Number("MinArea", 300), Number("MaxArea", 40000),
         Checkbox("checkBoxFilterObjectSize", false), Checkbox("checkboxLightDark", true)});
    EXPECT_FLOAT_EQ(DetectorParameter("MinThreshold"), 60.0f);
    EXPECT_FLOAT_EQ(DetectorParameter("MaxThreshold"), 200.0f);
    EXPECT_FLOAT_EQ(DetectorParameter("MinArea"), 300.0f);
    EXPECT_FLOAT_EQ(DetectorParameter("MaxArea"), 40000.0f);
    EXPECT_FLOAT_EQ(DetectorParameter("FilterByArea"), 0.0f);
    EXPECT_TRUE(filter().getInvertPicture());
}

TEST_F(SettingGroupsTest, TeachingInSimulationReportsTheFailureOnTheScreen) {
    StartApp();
    const size_t mark = Mark();
    Run(&TestApp::GroupContourDetectorSettingsClicked, {Button("buttonSaveContour")});
    // The failure travels as an ordinary text for the result field, sent exactly once; the call
    // itself returns normally.
    EXPECT_EQ(TextsSent(SentSince(mark), "resultSaveContour"), std::vector<std::string>{"Save Contour FAILED"});
    EXPECT_NE(output.Out().find("Button Save contour\n"), std::string::npos);
}

} // namespace
