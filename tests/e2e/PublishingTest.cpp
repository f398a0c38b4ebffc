// The screen the app publishes, driven in-process: the app object against the
// loopback simulator, with the wizard step, the shown image and the detection
// mode set directly.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcelixApp.h"
#include "RobotControlSimulator.h"
#include "Scene.h"
#include "TempWorkDir.h"

using robotcontrolapp::AppAction;

namespace {

/// The app with the screen state that the UI handlers normally change.
class ScreenStateApp : public OcelixApp {
public:
    using OcelixApp::OcelixApp;
    // Sets both values under one lock, so code that takes the same mutex cannot see the new image
    // name together with the old HSV switch.
    void Show(const std::string& image, bool showHSV) {
        std::scoped_lock lock(m_appMutex);
        m_shownImageName = image;
        m_showHSV = showHSV;
    }
    // Takes the step unchecked, which lets the tests set values outside the wizard's range, such
    // as -1.
    void Wizard(int step, bool pointsAdopted) {
        std::scoped_lock lock(m_appMutex);
        m_calibrationStep = step;
        m_calibrationPointsOk = pointsAdopted;
    }
};

std::set<std::string> Shown(const AppAction& action) {
    std::set<std::string> shown;
    for (const auto& element : action.ui_changes()) {
        // Visibility actions must not carry values. The check does not stop the test, so the names
        // are still collected and compared.
        EXPECT_FALSE(element.has_state());
        if (element.is_visible()) {
            shown.insert(element.element_name());
        }
    }
    return shown;
}

class PublishingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration and the picture have to exist before the app and its task are set up,
        // as Init is given the paths of both.
        E2e::WriteShippedConfig({{"camera", "SimulationImageFile", "./Data/Sim.bmp"}});
        E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({}));
        m_app = std::make_unique<ScreenStateApp>(m_sim.Address());
        m_app->m_task.Init("Contour", "Dosen Erkennung", 0, 0, true, "./Data/Sim.bmp", "rcapp.xml");
        m_app->Connect();
        // Waits until the first message has arrived. Otherwise it could be counted among the
        // actions of the first publish call.
        ASSERT_TRUE(m_sim.WaitForActionCount(1));
    }
    // Ends the app while the simulator and the working directory still exist.
    void TearDown() override { m_app.reset(); }

    // Runs `publish` and returns the actions it sent.
    template <typename Publish>
    std::vector<AppAction> Published(size_t count, Publish publish) {
        // The position after the last recorded action; what comes behind it is taken as the result
        // of publish. This relies on nothing else sending in the meantime.
        const size_t before = m_sim.Actions().size();
        publish();
        // Waits for at least count actions. With fewer, the failure is recorded and a shorter list
        // returned; surplus ones already recorded are returned too, which the callers' size or
        // order checks notice.
        EXPECT_TRUE(m_sim.WaitForActionCount(before + count));
        const auto actions = m_sim.Actions();
        return std::vector<AppAction>(actions.begin() + static_cast<long>(before), actions.end());
    }

    TestSupport::TempWorkDir m_dir;
    RobotSim::RobotControlSimulator m_sim;
    std::unique_ptr<ScreenStateApp> m_app;
};

TEST_F(PublishingTest, SettingsVisibilityFollowsModeShownImageAndHsvSwitch) {
    const std::set<std::string> region = {"StartX", "StartY", "WidthX", "WidthY"};
    const std::set<std::string> overviewTools = {"ClickedImage",        "clickImageStart", "clickImageEnd",
                                                 "PictureRotationText", "buttonTurnRight", "buttonTurnLeft"};
    const std::set<std::string> colourButtons = {"buttonAddColor", "buttonRemoveColor", "buttonResetColor"};
    const std::set<std::string> contourPicking = {
        "buttonAddColorBackground", "backgoundText", "clickRemoveBackground", "buttonResetBackgroundColor",
        "clickedColorTextContour",  "clickedH",      "PixelColorH",           "clickedS",
        "PixelColorS",              "clickedV",      "PixelColorV"};
    // Builds the union of the groups, so a case can be written as the groups that are visible
    // together.
    const auto join = [](std::initializer_list<std::set<std::string>> sets) {
        std::set<std::string> all;
        for (const auto& set : sets) {
            all.insert(set.begin(), set.end());
        }
        return all;
    };

    struct Case {
        std::string mode;
        std::string shown;
        bool showHSV;
        std::set<std::string> expected;
    };
    // The region fields go with the overview and the filtered image, the colour buttons with the
    // filtered image alone. The HSV group needs contour mode as well as the switch: in blob mode
    // the switch is on in both cases and the group stays hidden.
    const std::vector<Case> cases = {
        {"Contour", "overview", false, join({{"ContourDetection", "checkboxShowHSV"}, overviewTools, region})},
        {"Contour", "filtered", true,
         join({{"ContourDetection", "checkboxShowHSV", "GroupHSVValues"}, region, colourButtons, contourPicking})},
        {"Blob", "filtered", true, join({{"BlobDetection", "clickedColorTextBlob", "PixelColorGrey"}, region,
                                         colourButtons})},
        {"Blob", "overview", true, join({{"BlobDetection"}, overviewTools, region})},
        {"Contour", "calibration", true, {"ContourDetection", "checkboxShowHSV", "GroupHSVValues"}},
        {"Contour", "binaryDetectionFrame", false, {"ContourDetection", "checkboxShowHSV"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.shown + (c.showHSV ? " with HSV" : ""));
        m_app->m_task.SetDetectionMode(c.mode);
        m_app->Show(c.shown, c.showHSV);
        const auto actions = Published(1, [&] { m_app->SetUIVisability(); });
        ASSERT_EQ(actions.size(), 1u);
        // The number stays at 32 in each mode, because hidden elements are sent too; an element
        // left out would keep its earlier state on the screen.
        EXPECT_EQ(actions[0].ui_changes_size(), 32);
        EXPECT_EQ(Shown(actions[0]), c.expected);
    }
}

// Sets the wizard state directly and compares the visible elements, so a step can be checked
// without going through the ones before it.
TEST_F(PublishingTest, WizardVisibilityFollowsTheStep) {
    const std::string back = "buttonBackCalibrationRobot";
    const std::string next = "buttonNextCalibrationRobot";
    const std::string cancel = "buttonCancelCalibrationRobot";
    const std::string hint = "TextDescriptionRobotCalibration3";
    // The four robot points share one layout and differ in the button's number, which is the step
    // minus 2: step 2 shows buttonPoint0 and step 5 buttonPoint3.
    const auto robotPoint = [&](int k) {
        return std::set<std::string>{"TextDescriptionRobotCalibration2", "PointNumberValue",
                                     "buttonPoint" + std::to_string(k), hint, "CurrentPoint", back, next, cancel};
    };
    // The next button is left out here and in the camera set below, since it appears once the
    // points have been adopted.
    const std::set<std::string> robotPoints = {"TextAccuracyRobot", "AccuracyRobotValue", hint,
                                               "buttonAdoptRobotPoints", back, cancel};
    const std::set<std::string> cameraPoints = {"buttonRestartCamCalibration", "TextAccuracyCamera",
                                                "AccuracyCameraValue", "buttonAdoptCalibrationPoints",
                                                "TextDescriptionCalibrationSettings", hint, back, cancel};
    // Takes the set by value, so the button is added to a copy and the original still serves the
    // case without adoption.
    const auto withNext = [&](std::set<std::string> shown) {
        shown.insert(next);
        return shown;
    };

    struct Case {
        int step;
        bool adopted;
        std::set<std::string> expected;
    };
    // Steps 6 and 8 appear twice, as adoption changes what they show. Steps 10 and -1 lie beyond
    // the wizard's two ends, and nothing may be visible there.
    const std::vector<Case> cases = {
        {0, false, {"buttonStartCalibration"}},
        {1, false, {"TextDescriptionRobotCalibration", hint, back, next, cancel}},
        {2, false, robotPoint(0)},
        {3, false, robotPoint(1)},
        {4, false, robotPoint(2)},
        {5, true, robotPoint(3)},
        {6, false, robotPoints},
        {6, true, withNext(robotPoints)},
        {7, false, {"TextDescriptionCameraCalibration", hint, back, next, cancel}},
        {8, false, cameraPoints},
        {8, true, withNext(cameraPoints)},
        {9, true, {"TextDescriptionCalibrationFinished", "buttonCalibrationFinished", hint, back}},
        {10, true, {}},
        {-1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + (c.adopted ? " adopted" : ""));
        m_app->Wizard(c.step, c.adopted);
        const auto actions = Published(1, [&] { m_app->setUIVisabilityRobCalibration(); });
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].ui_changes_size(), 24);
        EXPECT_EQ(Shown(actions[0]), c.expected);
    }
}

// Checks the order and the content of the screen in blob mode, where the blob limits take the
// place of the contour and colour values.
TEST_F(PublishingTest, BlobModeSendsItsOwnValuesAndNoAngleRange) {
    m_app->m_task.SetDetectionMode("Blob");
    // The 23 actions are 21 single values and the two visibility sets, as listed in expected
    // below.
    const auto actions = Published(23, [&] { m_app->setUIValues(m_app->m_task); });
    std::vector<std::string> order;
    std::map<std::string, robotcontrolapp::AppUIElement> byName;
    for (const auto& action : actions) {
        // Guards the access to the first element in the lines that follow.
        ASSERT_GE(action.ui_changes_size(), 1);
        const std::string word = action.ui_changes(0).has_state()
                                     ? action.ui_changes(0).element_name()
                                     : "visibility of " + std::to_string(action.ui_changes_size());
        order.push_back(word);
        // Keeps the first element alone, which is the whole content of a single value; of a
        // visibility set just its word in the order is used.
        byName[word] = action.ui_changes(0);
    }
    const std::vector<std::string> expected = {
        "ContrastValue", "BrightnessValue", "OffsetX", "OffsetY", "OffsetZ", "MinThreshold", "MaxThreshold",
        "MinArea", "MaxArea", "checkBoxFilterObjectSize", "checkboxLightDark", "GausBlurValue", "StartX", "StartY",
        "WidthX", "WidthY", "USBCamID", "PortID", "DetectorType", "angleCombo", "Name", "visibility of 32",
        "visibility of 24"};
    EXPECT_EQ(order, expected);
    // The shipped blob settings.
    EXPECT_DOUBLE_EQ(byName["MinThreshold"].state().numberfield_state().current_number(), 50.0);
    EXPECT_DOUBLE_EQ(byName["MaxArea"].state().numberfield_state().current_number(), 50000.0);
    EXPECT_EQ(byName["checkBoxFilterObjectSize"].state().checkbox_state(), robotcontrolapp::CHECKED);
    EXPECT_EQ(byName["checkboxLightDark"].state().checkbox_state(), robotcontrolapp::UNCHECKED);
    EXPECT_EQ(byName["DetectorType"].state().textfield_state().current_text(), "Blob");
    // A missing element would read as empty text as well, so it is the order check above that
    // proves angleCombo was sent.
    EXPECT_EQ(byName["angleCombo"].state().textfield_state().current_text(), "");
}

} // namespace
