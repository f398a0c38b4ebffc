// The real ocelix program against the loopback robot-control simulator: it
// starts in a temporary working directory with its own configuration and
// pictures and is driven the way a robot control drives it.
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <tinyxml2.h>

#include "DataTypes/Matrix44.h"
#include "ProgramFixture.h"

using namespace std::chrono_literals;
using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using robotcontrolapp::AppAction;
using robotcontrolapp::ProgramVariable;
using RobotSim::FunctionOutcome;

namespace {

using E2e::ImageCount;
using E2e::IsImage;
using E2e::kCalibration;
using E2e::kOffsetAngle;
using E2e::kStartTimeout;
using E2e::kTaskName;
using E2e::Normalised;

// The value must differ from zero by more than the pose tolerance of 1.0: a pose written without
// the offset is then 5 off in Z and fails the detection test.
constexpr double kOffsetZ = 5.0;

// Index of the n-th (1-based) image action, or the end.
size_t IndexOfImage(const std::vector<AppAction>& actions, int n) {
    // The short circuit lets seen grow on image actions alone. With images at positions 2 and 4, n
    // = 2 gives 4 and n = 3 gives the size of the list. Callers use the result as an index, so
    // they must first make sure that enough images have come.
    int seen = 0;
    for (size_t i = 0; i < actions.size(); ++i) {
        if (IsImage(actions[i]) && ++seen == n) {
            return i;
        }
    }
    return actions.size();
}

// One word per action: the element of a single value, or the size of a visibility set.
std::string Describe(const AppAction& action) {
    // The presence of a state tells the two kinds of action apart: a single value carries one, the
    // elements of a visibility set do not.
    if (action.ui_changes_size() == 1 && action.ui_changes(0).has_state()) {
        return action.ui_changes(0).element_name();
    }
    // Only the first element is looked at, and the count goes into the word, so the two sets of
    // the screen get different names: "visibility of 32" and "visibility of 24".
    if (action.ui_changes_size() > 1 && !action.ui_changes(0).has_state()) {
        return "visibility of " + std::to_string(action.ui_changes_size());
    }
    // Whatever fits neither form, such as an action without changes, yields its debug text, so a
    // failed comparison prints what was really sent.
    return action.ShortDebugString();
}

// A name sent twice takes one entry with its last value. Comparing the size of the map with the
// number of elements therefore also proves that the names are distinct.
std::map<std::string, bool> Visibility(const AppAction& action) {
    std::map<std::string, bool> visibility;
    for (const auto& element : action.ui_changes()) {
        visibility[element.element_name()] = element.is_visible();
    }
    return visibility;
}

// Reduces the map to the visible names, so a test lists what is shown and thereby demands that the
// remaining elements are hidden.
std::set<std::string> Shown(const std::map<std::string, bool>& visibility) {
    std::set<std::string> shown;
    for (const auto& [name, visible] : visibility) {
        if (visible) {
            shown.insert(name);
        }
    }
    return shown;
}

class OcelixProgramTest : public E2e::ProgramTest {
protected:
    // The shared fixture with an offset in Z.
    void WriteFixture(const std::vector<E2e::Part>& parts) {
        // This one-parameter version hides the one of the base class, so the call has to name
        // ProgramTest. The offset is passed as a further setting and follows the shared ones.
        ProgramTest::WriteFixture(parts, {{"OffsetValues", "OffsetZ", std::to_string(kOffsetZ)}});
    }
};

// Cuts the recorded actions into stretches at the image positions and checks each stretch: the
// handshake, the time up to the fifth image, and the screen between the fifth and sixth.
TEST_F(OcelixProgramTest, ConnectsStreamsTheImageAndPublishesTheScreenWithTheFifthImage) {
    WriteFixture({{{300, 260}, 30}});
    // Six images are needed although the screen comes with the fifth: the sixth marks the end of
    // the stretch that is compared, so the list is complete when it is read.
    E2e::OcelixProcess& app = StartAndWaitForImages(6);
    // One copy is used for the whole test, because the program keeps publishing and positions
    // found in one list must be valid for the same list.
    const std::vector<AppAction> actions = m_sim.Actions();
    // This has to stop the test, as the positions of images 1, 5 and 6 are used as indices below.
    ASSERT_GE(ImageCount(actions), 6);

    // The handshake: a first message that carries only the app's name.
    AppAction first = actions.front();
    EXPECT_EQ(first.app_name(), "Ocelix");
    first.clear_app_name();
    // With the name cleared, a message of zero bytes has no other field left to send, so this
    // covers fields that the test does not name.
    EXPECT_EQ(first.ByteSizeLong(), 0u) << first.ShortDebugString();
    for (const auto& action : actions) {
        EXPECT_EQ(action.app_name(), "Ocelix");
    }

    // The shown image: the overview as JPEG, declared 640 x 480.
    const auto& image = actions[IndexOfImage(actions, 1)].ui_changes(0);
    EXPECT_FALSE(image.has_is_visible());
    const auto& data = image.state().image_state().image_data();
    EXPECT_EQ(data.encoding(), robotcontrolapp::ImageState_ImageData_ImageEncoding_JPEG);
    EXPECT_EQ(data.width(), 640u);
    EXPECT_EQ(data.height(), 480u);
    const std::vector<uchar> bytes(data.data().begin(), data.data().end());
    // imdecode returns an empty picture when the bytes cannot be decoded, so the size check below
    // also fails for broken data. It measures the real picture, not the width and height declared
    // beside it.
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
    EXPECT_EQ(decoded.size(), cv::Size(640, 480));

    // Nothing but images (and the texts sent when they change: the first
    // pass's summary, the simulation source) before the 5th; the whole screen
    // right after it, in its send order, then the 6th image.
    const std::set<std::string> sentOnChange = {"DetectionSummary", "SimulationSource"};
    // Starts at 1 to leave out the handshake, which has no element to describe.
    for (size_t i = 1; i < IndexOfImage(actions, 5); ++i) {
        EXPECT_TRUE(IsImage(actions[i]) || sentOnChange.count(Describe(actions[i])) == 1) << Describe(actions[i]);
    }
    std::vector<std::string> published;
    std::map<std::string, AppAction> byName;
    for (size_t i = IndexOfImage(actions, 5) + 1; i < IndexOfImage(actions, 6); ++i) {
        published.push_back(Describe(actions[i]));
        // The map gives access by name and the list keeps the order. A repeated name would
        // overwrite its entry here but still show up as an extra word in the list.
        byName[published.back()] = actions[i];
    }
    const std::vector<std::string> expected = {
        "ContrastValue", "BrightnessValue", "OffsetX", "OffsetY", "OffsetZ", "checkboxTestContours",
        "checkBoxFilterObjectSizeContour", "clickRemoveBackground", "ColorMinH", "ColorMaxH", "ColorMinS",
        "ColorMaxS", "ColorMinV", "ColorMaxV", "MaxContourMatchValue", "MinAreaValue", "MaxAreaValue",
        "OffsetAngle", "GausBlurValue", "StartX", "StartY", "WidthX", "WidthY", "USBCamID", "PortID",
        "DetectorType", "angleCombo", "Name", "visibility of 32", "visibility of 24",
        // The camera-model panel, with no pictures and no model made.
        "BoardColumns", "BoardRows", "BoardSquareSize", "ModelPicturesSummary", "ModelCoverageImage",
        "CameraModelTerms", "CameraModelInUse"};
    // Has to stop the test on a difference: the lookups below use operator[], which would create
    // an empty action for a missing name, and ui_changes(0) needs an element to exist.
    ASSERT_EQ(published, expected);

    const auto number = [&](const std::string& element) {
        return byName[element].ui_changes(0).state().numberfield_state().current_number();
    };
    const auto text = [&](const std::string& element) {
        return byName[element].ui_changes(0).state().textfield_state().current_text();
    };
    EXPECT_DOUBLE_EQ(number("OffsetZ"), kOffsetZ);
    EXPECT_DOUBLE_EQ(number("OffsetAngle"), kOffsetAngle);
    EXPECT_DOUBLE_EQ(number("MaxAreaValue"), 20000.0);
    EXPECT_DOUBLE_EQ(number("WidthX"), 639.0);
    EXPECT_EQ(byName["checkboxTestContours"].ui_changes(0).state().checkbox_state(), robotcontrolapp::CHECKED);
    EXPECT_EQ(byName["clickRemoveBackground"].ui_changes(0).state().checkbox_state(), robotcontrolapp::UNCHECKED);
    EXPECT_EQ(text("DetectorType"), "Contour");
    EXPECT_EQ(text("angleCombo"), "0-360 degrees");
    EXPECT_EQ(text("Name"), kTaskName);
    EXPECT_EQ(text("USBCamID"), "0");

    // Contour mode, the overview shown, the HSV limits folded, the wizard idle.
    const auto settings = Visibility(byName["visibility of 32"]);
    // The action had 32 elements, so 32 entries in the map mean that no name was sent twice.
    EXPECT_EQ(settings.size(), 32u);
    EXPECT_EQ(Shown(settings),
              (std::set<std::string>{"ContourDetection", "checkboxShowHSV", "ClickedImage", "clickImageStart",
                                     "clickImageEnd", "PictureRotationText", "buttonTurnRight", "buttonTurnLeft",
                                     "StartX", "StartY", "WidthX", "WidthY"}));
    const auto wizard = Visibility(byName["visibility of 24"]);
    EXPECT_EQ(wizard.size(), 24u);
    EXPECT_EQ(Shown(wizard), std::set<std::string>{"buttonStartCalibration"});

    const std::string out = app.Out();
    // Searching backwards from position 0 can match at the very beginning alone, so this demands
    // that the output starts with the version line.
    EXPECT_EQ(out.rfind("Starting Ocelix app - Version 1.007\n", 0), 0u) << out;
    EXPECT_NE(out.find("OcelixApp initialisiert\n"), std::string::npos);
    EXPECT_NE(out.find("Connecting app 'Ocelix'\n"), std::string::npos);
}

// Follows one call through to the variables the robot control receives, then repeats it with an
// empty scene, to show that a miss resets the flag without touching the stored pose.
TEST_F(OcelixProgramTest, ObjectDetectionWritesThePartsRobotPoseAndZeroWhenNothingIsThere) {
    // Turned past a half turn.
    const E2e::Part part{{300, 260}, 200};
    WriteFixture({part});
    E2e::OcelixProcess& app = StartAndWaitForImages();

    const auto found = CallDetection();
    ASSERT_TRUE(found) << app.Out() << app.Err();
    EXPECT_EQ(found->result, FunctionOutcome::Result::Done) << found->reason;

    // The pose as a Cartesian position first, then the found flag.
    const auto requests = m_sim.SetVariableRequests();
    // The order of the two requests matters to a robot program that waits for the flag: once Found
    // is 1, the pose has already been written.
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].variables_size(), 1);
    EXPECT_EQ(requests[1].variables(0).name(), "Found");
    EXPECT_EQ(requests[1].variables(0).number(), 1.0);
    ASSERT_EQ(requests[0].variables_size(), 1);
    const ProgramVariable& position = requests[0].variables(0);
    EXPECT_EQ(position.name(), "P1");
    ASSERT_TRUE(position.position().has_cartesian());
    // The repeated field is copied into a vector so that the number of external joints and their
    // values are compared in one step.
    EXPECT_EQ(std::vector<double>(position.position().external_joints().begin(),
                                  position.position().external_joints().end()),
              (std::vector<double>{0, 0, 0}));

    const Matrix44 pose(position.position().cartesian());
    // The expected position is computed from the same calibration that WriteFixture put into the
    // configuration, and from the centre of the drawn part's area, not from its nominal position.
    const Vector3 expected = E2e::RobotPointOf(kCalibration, E2e::AreaCentre(part));
    EXPECT_NEAR(pose.GetX(), expected.x, 1.0);
    EXPECT_NEAR(pose.GetY(), expected.y, 1.0);
    EXPECT_NEAR(pose.GetZ(), expected.z + kOffsetZ, 1.0);
    // The detector measures the part's turn to about a degree; A is its turn
    // about the robot's Z axis.
    EXPECT_NEAR(pose.GetA(), Normalised(E2e::RobotAngleOf(kCalibration, part) + kOffsetAngle), 1.5);
    // The part is turned about Z alone, so B and C have to be zero up to rounding.
    EXPECT_NEAR(pose.GetB(), 0.0, 1e-9);
    EXPECT_NEAR(pose.GetC(), 0.0, 1e-9);
    // The output comes from another process and may arrive after the call's answer, so the test
    // waits for this text before it searches the output for the position.
    EXPECT_TRUE(app.WaitForOut("Zeit: ", 5s));
    EXPECT_NE(app.Out().find("Object Position x: "), std::string::npos);

    // The part leaves the conveyor: the flag turns 0, the pose stays as it was.
    E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({}));
    const auto none = CallDetection();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->result, FunctionOutcome::Result::Done) << none->reason;
    const auto after = m_sim.SetVariableRequests();
    // One request more than before: the flag alone. A fourth would mean that a pose was written
    // although nothing was found.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].variables(0).name(), "Found");
    EXPECT_EQ(after[2].variables(0).number(), 0.0);
    const auto stored = m_sim.GetStoredVariable("P1");
    ASSERT_TRUE(stored);
    // Comparing the serialised forms covers the entire variable, including fields that were not
    // checked one by one above.
    EXPECT_EQ(stored->SerializeAsString(), position.SerializeAsString());
}

// Runs three failing calls against one running program, then a good one, so that a failure which
// damages the connection or the later calls is noticed.
TEST_F(OcelixProgramTest, CallsThatWriteNothingAreAnsweredFailedAndTheAppGoesOn) {
    WriteFixture({{{300, 260}, 30}});
    E2e::OcelixProcess& app = StartAndWaitForImages();

    struct Case {
        const char* what;
        std::string function;
        std::string camName;
        grpc::Status variableStatus;
        std::string reason;
        // Writes the robot control saw, refused or not.
        size_t attemptedWrites;
    };
    const std::vector<Case> cases = {
        {"another task's name", "Object_detection", "Andere Kamera", grpc::Status::OK,
         "Vision App has a different Name", 0},
        {"a function the app does not offer", "Exponentiation", kTaskName, grpc::Status::OK,
         "unknown function 'Exponentiation'", 0},
        {"the robot control refuses the variables", "Object_detection", kTaskName,
         grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "program not running"),
         "request SetProgramVariables failed: program not running", 2},  // the pose, then the flag 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case. The first two run with OK, so their failure must come from the
        // app and not from the robot control.
        m_sim.SetProgramVariablesStatus(c.variableStatus);
        // The simulator's list goes on growing over the cases, so the writes are counted from
        // here.
        const size_t writesBefore = m_sim.SetVariableRequests().size();
        const auto outcome = Call(c.function, E2e::DetectionParameters(c.camName));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed);
        EXPECT_EQ(outcome->reason, c.reason);
        EXPECT_EQ(m_sim.SetVariableRequests().size(), writesBefore + c.attemptedWrites);
        // Refused writes are counted but must not be stored. The check holds for each case because
        // no call has succeeded yet in this test.
        EXPECT_FALSE(m_sim.GetStoredVariable("Found"));
    }
    EXPECT_NE(app.Out().find("Vision App has a different Name\n"), std::string::npos);
    EXPECT_NE(app.Err().find("Function call \"exponentiation\" failed: request SetProgramVariables failed: "
                             "program not running\n"),
              std::string::npos)
        << app.Err();
    // The second refused write has a message of its own: after the pose was refused, the app still
    // tries to set the flag to 0, and that attempt is reported separately from the failed call.
    EXPECT_NE(app.Err().find("Object_detection could not clear the found flag: request SetProgramVariables failed: "
                             "program not running\n"),
              std::string::npos)
        << app.Err();

    // Still connected on the first stream, still publishing, and a call
    // succeeds once the robot control takes variables again.
    const int images = ImageCount(m_sim.Actions());
    // Three pictures beyond those already counted show that publishing goes on after the failures;
    // the earlier ones would prove nothing.
    EXPECT_TRUE(m_sim.WaitFor([&](const auto& actions) { return ImageCount(actions) >= images + 3; }));
    EXPECT_TRUE(m_sim.IsStreamOpen());
    // A single opened stream rules out that the app lost the connection and came back with a new
    // one.
    EXPECT_EQ(m_sim.StreamsOpened(), 1);
    m_sim.SetProgramVariablesStatus(grpc::Status::OK);
    const auto outcome = CallDetection();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
    ASSERT_TRUE(m_sim.GetStoredVariable("Found"));
    EXPECT_EQ(m_sim.GetStoredVariable("Found")->number(), 1.0);
}

// Covers a start that fails after the configuration was accepted: the program has to name the
// picture, exit with an error and not connect at all.
TEST_F(OcelixProgramTest, MissingSimulationPictureEndsTheStartWithTheException) {
    WriteFixture({});
    // Has to come after WriteFixture, which creates this picture. The configuration still refers
    // to it.
    std::filesystem::remove("Data/Sim.bmp");
    // The process is created directly, as StartAndWaitForImages would record a failure when no
    // picture arrives.
    m_app = std::make_unique<E2e::OcelixProcess>(std::vector<std::string>{m_sim.Address()});
    const auto status = m_app->WaitForExit(kStartTimeout);
    ASSERT_TRUE(status) << m_app->Out();
    EXPECT_NE(*status, 0);
    EXPECT_NE(m_app->Err().find("Exception: VisionTask: Could not load simulation image file './Data/Sim.bmp'\n"),
              std::string::npos)
        << m_app->Err();
    EXPECT_EQ(m_sim.StreamsOpened(), 0);
}

// The program must not run on built-in defaults, answering "nothing found"
// to every call, when its configuration is missing or incomplete.
TEST_F(OcelixProgramTest, UnusableConfigurationEndsTheStartWithTheFileAndTheRemedy) {
    struct Case {
        const char* what;
        // Damages the valid configuration that was just written. The paths are relative, so it
        // acts on the test's temporary working directory.
        std::function<void()> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing", [] { std::filesystem::remove("rcapp.xml"); },
         "Exception: rcapp.xml not found in the working directory: copy the shipped default configuration "
         "(/usr/share/ocelix/rcapp.xml, or rcapp.xml from the source tree) into the working directory\n"},
        {"empty", [] { std::ofstream("rcapp.xml", std::ios::trunc); }, "Exception: rcapp.xml is not a readable XML file ("},
        {"sections missing", [] { std::ofstream("rcapp.xml", std::ios::trunc) << "<App><cam1><camera/></cam1></App>"; },
         "Exception: rcapp.xml lacks the element App/cam1/FilterConfiguration: "},
        {"an angle range the contour detector does not know",
         [] {
             // Changes a single attribute of the otherwise valid file, so the angle range is the
             // one thing the program can object to.
             tinyxml2::XMLDocument doc;
             doc.LoadFile("rcapp.xml");
             doc.FirstChildElement("App")
                 ->FirstChildElement("cam1")
                 ->FirstChildElement("ContourDetectorSettings")
                 ->SetAttribute("AngleRange", "45");
             doc.SaveFile("rcapp.xml");
         },
         "Exception: rcapp.xml has AngleRange \"45\" in App/cam1/ContourDetectorSettings, none of 0, 90, 180, 360: "
         "set one of them there, or copy the shipped default configuration (/usr/share/ocelix/rcapp.xml, or "
         "rcapp.xml from the source tree) into the working directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the complete fixture again in each round; otherwise the damage of one case would
        // carry over to the next.
        WriteFixture({});
        c.spoil();
        m_app = std::make_unique<E2e::OcelixProcess>(std::vector<std::string>{m_sim.Address()});
        const auto status = m_app->WaitForExit(kStartTimeout);
        ASSERT_TRUE(status) << m_app->Out();
        EXPECT_EQ(*status, 1);
        EXPECT_NE(m_app->Err().find(c.message), std::string::npos) << m_app->Err();
        // The complaint belongs on the error output; the normal output must not contain a "not
        // found" as well.
        EXPECT_EQ(m_app->Out().find("not found"), std::string::npos) << m_app->Out();
        // Releases the ended process before the next round starts another one.
        FinishApp();
    }
    // Checked once after the loop: the count covers the four starts, none of which may have
    // reached the robot control.
    EXPECT_EQ(m_sim.StreamsOpened(), 0);
}

// Temporary files of saves cut off by a crash are removed at the next start;
// other files are left alone.
TEST_F(OcelixProgramTest, StartRemovesTheLeftoversOfInterruptedSaves) {
    WriteFixture({});
    // The first four are names of .xml or .bmp files followed by .tmp, two of them with two
    // numbers added. The last has no such file name before .tmp and must survive.
    for (const char* name : {"rcapp.xml.tmp", "rcapp.xml.tmp.123.4", "Data/contourOrig.bmp.tmp.123.5",
                             "Data/Testbild1.bmp.tmp", "Data/notes.tmp"}) {
        m_dir.WriteFile(name, "");
    }
    // The first picture marks the point at which the start is over, so the files can be checked
    // without a further wait.
    StartAndWaitForImages();
    for (const char* name : {"rcapp.xml.tmp", "rcapp.xml.tmp.123.4", "Data/contourOrig.bmp.tmp.123.5",
                             "Data/Testbild1.bmp.tmp"}) {
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists("Data/notes.tmp"));
    // The finished picture has to remain although a leftover bearing its name was removed.
    EXPECT_TRUE(std::filesystem::exists("Data/contourOrig.bmp"));
}

// Both signals must lead to the same orderly end: disconnect, close the stream and exit with 0,
// where a process killed by the signal would have no such exit code.
TEST_F(OcelixProgramTest, InterruptAndTerminateEndTheProgramCleanly) {
    WriteFixture({{{300, 260}, 30}});
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // The second round uses the same simulator. Pictures of the first round do not count,
        // because the wait starts from the number already recorded.
        E2e::OcelixProcess& app = StartAndWaitForImages();
        app.Signal(signal);
        const auto status = app.WaitForExit(kStartTimeout);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << app.Err();
        const std::string out = app.Out();
        const size_t disconnecting = out.find("Disconnecting app 'Ocelix'\n");
        EXPECT_NE(disconnecting, std::string::npos) << out;
        // Searching from the first message onwards also checks the order. If that message is
        // missing, the search starts at npos and fails too.
        EXPECT_NE(out.find("App 'Ocelix' disconnected\n", disconnecting), std::string::npos) << out;
        // The simulator must have seen the end of the stream before the next round opens a new
        // one.
        EXPECT_TRUE(m_sim.WaitForStreamEnd());
        EXPECT_EQ(app.Err().find("Exception"), std::string::npos) << app.Err();
        FinishApp();
    }
}

} // namespace
