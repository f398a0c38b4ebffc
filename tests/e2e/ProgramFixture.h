#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OcelixProcess.h"
#include "RobotControlSimulator.h"
#include "Scene.h"
#include "TempWorkDir.h"

namespace E2e {

/// The task name the fixtures configure and the calls ask for.
extern const std::string kTaskName;
/// The offset angle the fixtures configure, in degrees.
constexpr double kOffsetAngle = 15.0;
/// Until the started program has published a picture (a loaded machine, a sanitizer build).
constexpr std::chrono::seconds kStartTimeout{30};
/// Until a call is answered.
constexpr std::chrono::seconds kCallTimeout{15};

/// Robot and picture frames that differ in scale, origin and axis direction,
/// so a swapped or mirrored axis shows.
extern const Calibration kCalibration;

/// Whether an action publishes the shown picture.
bool IsImage(const robotcontrolapp::AppAction& action);
int ImageCount(const std::vector<robotcontrolapp::AppAction>& actions);

/// An angle as a pose reads it back: in (-180, 180].
double Normalised(double degrees);

/// The parameters of an "Object_detection" call for the task `camName`,
/// writing "P1" and "Found".
std::vector<robotcontrolapp::AppFunction_Parameter> DetectionParameters(const std::string& camName = kTaskName);

/// An event of the screen: `button` was clicked.
robotcontrolapp::Event Click(const std::string& button);

/// The real program in a temporary working directory against the loopback
/// simulator; ends the program after each test and fails it on a
/// ThreadSanitizer report from the program.
class ProgramTest : public ::testing::Test {
protected:
    void TearDown() override { FinishApp(); }

    // Checks the program's sanitizer findings, then kills and reaps it.
    void FinishApp();

    // The configuration with the test calibration, task name, simulation
    // picture and offset angle, then `more`; the upright reference part and
    // a scene with the given parts.
    void WriteFixture(const std::vector<Part>& parts, const std::vector<Setting>& more = {});

    // Starts the program against the simulator and waits until it has
    // published `images` more pictures.
    OcelixProcess& StartAndWaitForImages(int images = 1);
    // Waits until `more` pictures beyond those published so far have come.
    bool WaitForImages(int more);

    std::optional<RobotSim::FunctionOutcome> Call(
        const std::string& function, const std::vector<robotcontrolapp::AppFunction_Parameter>& parameters);
    std::optional<RobotSim::FunctionOutcome> CallDetection(const std::string& camName = kTaskName);

    TestSupport::TempWorkDir m_dir;
    RobotSim::RobotControlSimulator m_sim;
    std::unique_ptr<OcelixProcess> m_app;
};

} // namespace E2e
