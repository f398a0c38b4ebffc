/*
 * Prepares the working directory, runs the real program against the simulator and offers the calls
 * and counts the tests share. A test first writes the fixture, then starts the program, which
 * reads those files, and then calls functions or waits for pictures. Waiting is based on the
 * number of image actions the simulator has recorded, taken before the wait begins. FinishApp ends
 * a run and has to come before the next start within one test.
 */
#include "ProgramFixture.h"

#include <cmath>

namespace E2e {

using App::DataTypes::Vector3;

const std::string kTaskName = "Kamera Test";

// The axes are exchanged and the scale is one half: 400 pixels in picture x are 200 in robot y,
// and 300 in picture y are 150 in robot x. The picture point (300, 260) therefore lies at robot x
// 480, y 150.
const Calibration kCalibration = {
    {{100, 100}, {500, 100}, {100, 400}, {180, 160}},
    {Vector3(400, 50, 20), Vector3(400, 250, 20), Vector3(550, 50, 20), Vector3(430, 90, 20)},
};

bool IsImage(const robotcontrolapp::AppAction& action) {
    return action.ui_changes_size() == 1 && action.ui_changes(0).element_name() == "shownImage" &&
           action.ui_changes(0).state().has_image_state();
}

int ImageCount(const std::vector<robotcontrolapp::AppAction>& actions) {
    int count = 0;
    for (const auto& action : actions) {
        count += IsImage(action) ? 1 : 0;
    }
    return count;
}

// fmod keeps the sign, so both ends need a correction: 215 becomes -145, -200 becomes 160, and
// -180 becomes 180.
double Normalised(double degrees) {
    double a = std::fmod(degrees, 360.0);
    if (a > 180.0) {
        a -= 360.0;
    }
    if (a <= -180.0) {
        a += 360.0;
    }
    return a;
}

std::vector<robotcontrolapp::AppFunction_Parameter> DetectionParameters(const std::string& camName) {
    using RobotSim::StringParameter;
    return {StringParameter("cam_name", camName), StringParameter("TargetPosition", "P1"),
            StringParameter("ModelClass", "Found")};
}

robotcontrolapp::Event Click(const std::string& button) {
    robotcontrolapp::Event event;
    auto* element = event.add_ui_updates();
    element->set_element_name(button);
    element->mutable_state()->set_button_state(robotcontrolapp::CLICKED);
    return event;
}

void ProgramTest::FinishApp() {
    if (m_app) {
        // A sanitizer build of the program reports its findings here.
        EXPECT_EQ(m_app->Err().find("ThreadSanitizer"), std::string::npos) << m_app->Err();
        m_app.reset();
    }
}

void ProgramTest::WriteFixture(const std::vector<Part>& parts, const std::vector<Setting>& more) {
    std::vector<Setting> changes = CalibrationSettings(kCalibration);
    changes.push_back({"camera", "Name", kTaskName});
    changes.push_back({"camera", "SimulationImageFile", "./Data/Sim.bmp"});
    changes.push_back({"OffsetValues", "OffsetAngle", std::to_string(kOffsetAngle)});
    changes.insert(changes.end(), more.begin(), more.end());
    WriteShippedConfig(changes);
    WritePicture("Data/contourOrig.bmp", SceneWithParts({{{320, 240}, 0}}));
    WritePicture("Data/Sim.bmp", SceneWithParts(parts));
}

OcelixProcess& ProgramTest::StartAndWaitForImages(int images) {
    // Counted before the start, so pictures from an earlier run in the same test are not taken for
    // new ones.
    const int before = ImageCount(m_sim.Actions());
    m_app = std::make_unique<OcelixProcess>(std::vector<std::string>{m_sim.Address()});
    const bool published = m_sim.WaitFor(
        [&](const auto& actions) { return ImageCount(actions) >= before + images; }, kStartTimeout);
    // Does not stop the test: on a timeout the failure is recorded and the caller still gets the
    // process.
    EXPECT_TRUE(published) << m_app->Out() << m_app->Err();
    return *m_app;
}

bool ProgramTest::WaitForImages(int more) {
    const int target = ImageCount(m_sim.Actions()) + more;
    return m_sim.WaitFor([&](const auto& actions) { return ImageCount(actions) >= target; }, kStartTimeout);
}

std::optional<RobotSim::FunctionOutcome> ProgramTest::Call(
    const std::string& function, const std::vector<robotcontrolapp::AppFunction_Parameter>& parameters) {
    const auto callId = m_sim.CallFunction(function, parameters);
    // An empty result here means that the call got no id to wait for.
    if (!callId) {
        return std::nullopt;
    }
    return m_sim.WaitForFunctionOutcome(*callId, kCallTimeout);
}

std::optional<RobotSim::FunctionOutcome> ProgramTest::CallDetection(const std::string& camName) {
    return Call("Object_detection", DetectionParameters(camName));
}

} // namespace E2e
