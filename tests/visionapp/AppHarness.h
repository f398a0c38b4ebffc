#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.h"
#include "OcelixApp.h"
#include "RobotControlSimulator.h"
#include "TaskFixture.h"
#include "TempWorkDir.h"

namespace AppTests {

using App::DataTypes::Vector3;

/// The app with its protected operations opened for the tests, and its
/// members read and written under the app lock, as the handlers hold it.
class TestApp : public OcelixApp {
public:
    using OcelixApp::OcelixApp;
    // The client's threads call this object's handlers: they are stopped
    // before any destructor turns it back into its base class.
    ~TestApp() override { Disconnect(); }

    using OcelixApp::DetectionImageClicked;
    using OcelixApp::ExamplePrintUIEvents;
    using OcelixApp::FilteredImageClicked;
    using OcelixApp::GroupBlobDetectorSettingsClicked;
    using OcelixApp::GroupCameraModelClicked;
    using OcelixApp::GroupCalibrationClicked;
    using OcelixApp::GroupContourDetectorSettingsClicked;
    using OcelixApp::GroupDetectorSettingsClicked;
    using OcelixApp::GroupGeneralSettings;
    using OcelixApp::GroupImageClicked;
    using OcelixApp::GroupImageFilterSettingsClicked;
    using OcelixApp::GroupOffsetSettings;
    using OcelixApp::UIElementClicked;

    CameraModelPanel& CameraModel() { return m_cameraModel; }

    /// Waits until the calls handed to the record are written.
    bool FlushRecord(std::chrono::milliseconds timeout) { return m_recorder.Flush(timeout); }

    /// Runs `operation` as the handling of one UI update runs: holding the
    /// app lock through the UI lock slot, so WithoutUiLock works as there.
    template <typename Operation>
    void AsUiUpdate(Operation&& operation) {
        std::unique_lock<std::recursive_mutex> lock(m_appMutex);
        m_uiUpdateLock = &lock;
        struct Reset {
            std::unique_lock<std::recursive_mutex>*& slot;
            ~Reset() { slot = nullptr; }
        } reset{m_uiUpdateLock};
        operation();
    }

    /// Moves the start-up reference back, as if the app had been built `ago` earlier.
    void SetStartedAgo(std::chrono::milliseconds ago);
    int CalibrationStep();
    void SetCalibrationStep(int step);
    bool CalibrationPointsOk();
    std::vector<Vector3> RobotPoints();
    std::string ShownImage();
    bool ClickImageStart();
    bool ClickImageEnd();
    bool ShowHSV();

private:
    template <typename T>
    T Read(const T& member) {
        std::scoped_lock lock(m_appMutex);
        return member;
    }
};

// --- UI elements as the robot control sends them ---
robotcontrolapp::AppUIElement Button(const std::string& name,
                                     robotcontrolapp::ButtonState state = robotcontrolapp::CLICKED);
robotcontrolapp::AppUIElement Checkbox(const std::string& name, bool checked);
robotcontrolapp::AppUIElement Number(const std::string& name, double value);
robotcontrolapp::AppUIElement Text(const std::string& name, const std::string& text);
robotcontrolapp::AppUIElement Dropdown(const std::string& name, const std::string& option);
robotcontrolapp::AppUIElement Click(const std::string& name, double x, double y);
robotcontrolapp::AppUIElement NoState(const std::string& name);

robotcontrolapp::Event UiEvent(const std::vector<robotcontrolapp::AppUIElement>& elements);
/// The element map the event reader builds from the event; valid while `event` lives.
App::UiElementMap MapOf(const robotcontrolapp::Event& event);

/// One thing the screen was told, read from the recorded actions.
struct ScreenChange {
    enum class Kind { Number, Text, Checkbox, Visible, VisibilitySet, Image };
    Kind kind = Kind::Number;
    std::string name;
    double number = 0.0;
    std::string text;
    bool flag = false;
    std::map<std::string, bool> visibility;  // a whole set, for VisibilitySet
};
/// Every UI change of the actions in order; a visibility set is one entry.
std::vector<ScreenChange> ScreenChanges(const std::vector<robotcontrolapp::AppAction>& actions);
/// The values sent to number elements of that name, in order.
std::vector<double> NumbersSent(const std::vector<ScreenChange>& changes, const std::string& name);
std::vector<std::string> TextsSent(const std::vector<ScreenChange>& changes, const std::string& name);
/// What the screen shows after all visibility changes, single and set, in order.
std::map<std::string, bool> VisibilityAfter(const std::vector<ScreenChange>& changes);
/// Names of the UI changes, without the streamed images, in order ("set" for a visibility set).
std::vector<std::string> ChangeNames(const std::vector<ScreenChange>& changes);

/// A temporary working directory with the shipped configuration, the
/// loopback simulator and an app connected to it, its task in simulation on
/// "./Data/Sim.bmp".
class AppHarness : public ::testing::Test {
protected:
    /// Writes the configuration with `changes` and Sim.bmp (unless the test
    /// wrote one), builds, initialises and connects the app. With the gate
    /// open, the app counts as started two seconds ago. Given a camera, the
    /// task runs on it (at port 0) instead of in simulation.
    void StartApp(const std::vector<VisionTests::Setting>& changes = {}, const std::string& mode = "Contour",
                  bool gateOpen = true, std::unique_ptr<FrameSource> camera = nullptr);
    /// Pushes the event and waits until the app has handled it.
    void Handle(const robotcontrolapp::Event& event);
    /// Waits until the app has handled everything pushed so far: a function
    /// call queued behind it has been answered.
    void Settle();
    /// The number of actions recorded once everything sent so far has
    /// arrived, to read only what follows.
    size_t Mark();
    std::vector<ScreenChange> ChangesSince(size_t mark) const;

    /// What the task plays in simulation: a picture, or a folder of them.
    std::string simulationSource = "./Data/Sim.bmp";
    TestSupport::TempWorkDir dir;
    // Before any thread that prints starts.
    TestSupport::CaptureOutput output;
    RobotSim::RobotControlSimulator sim;
    std::unique_ptr<TestApp> app;
};

} // namespace AppTests
