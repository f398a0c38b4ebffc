// What the robot program receives when the picture, the calibration or the
// reference cannot give a trustworthy pose: the real ocelix program against
// the loopback robot-control simulator.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "CaptureOutput.h"
#include "DataTypes/Matrix44.h"
#include "ProgramFixture.h"

using namespace std::chrono_literals;
using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using RobotSim::FunctionOutcome;

namespace {

using E2e::kCalibration;
using E2e::kOffsetAngle;
using E2e::kStartTimeout;
using E2e::kTaskName;
using E2e::Normalised;

// The difference is normalised, not each angle by itself, and the sign is dropped last, so the
// tolerances below apply to turns in either direction.
double AngleDistance(double a, double b) {
    return std::fabs(Normalised(a - b));
}

// Reads rcapp.xml from the working directory afresh on every call, so a test sees what the running
// program has saved. An unreadable file, an absent element and an absent attribute all give the
// same empty text; App and cam1 themselves must be there.
std::string FileAttribute(const std::string& element, const std::string& attribute) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile("rcapp.xml") != tinyxml2::XML_SUCCESS) {
        return "";
    }
    const auto* found = doc.FirstChildElement("App")->FirstChildElement("cam1")->FirstChildElement(element.c_str());
    const char* value = found ? found->Attribute(attribute.c_str()) : nullptr;
    return value ? value : "";
}

// Plays the operator: one event with one UI update that sets the current text of the element
// called `name`. The update belongs to the event, so the raw pointer is only used while filling it
// in.
robotcontrolapp::Event TextEvent(const std::string& name, const std::string& text) {
    robotcontrolapp::Event event;
    auto* element = event.add_ui_updates();
    element->set_element_name(name);
    element->mutable_state()->mutable_textfield_state()->set_current_text(text);
    return event;
}

// Looks at the outcome from the robot program's side: the variables are read back from the
// simulator, not from what the program prints.
class TrustworthyResultTest : public E2e::ProgramTest {
protected:
    // Empty means the variable is not stored at all, which ExpectRefused must tell apart from a
    // stored 0.
    std::optional<double> Found() const {
        const auto found = m_sim.GetStoredVariable("Found");
        return found ? std::optional<double>(found->number()) : std::nullopt;
    }

    std::optional<Matrix44> Pose() const {
        const auto position = m_sim.GetStoredVariable("P1");
        // Without this check an unset cartesian part would be read as protobuf's default message,
        // and a missing pose would look like one at the origin.
        if (!position || !position->position().has_cartesian()) {
            return std::nullopt;
        }
        return Matrix44(position->position().cartesian());
    }

    // A call refused with `reason`: the found flag written 0, no pose, one line.
    void ExpectRefused(const std::string& reason) {
        const auto outcome = CallDetection();
        // A failed ASSERT leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(outcome) << m_app->Out() << m_app->Err();
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed) << outcome->reason;
        EXPECT_NE(outcome->reason.find(reason), std::string::npos) << outcome->reason;
        ASSERT_TRUE(Found());
        EXPECT_EQ(*Found(), 0.0);
        EXPECT_FALSE(Pose());
        // The printed line has to carry the whole reason the robot program was given, not just the
        // fragment searched for above.
        EXPECT_NE(m_app->Err().find("Object_detection failed: " + outcome->reason + "\n"), std::string::npos)
            << m_app->Err();
    }

};

TEST_F(TrustworthyResultTest, WithTwelvePartsThePoseIsOneParts) {
    // Twelve parts turned 0, 7, ..., 77 degrees: the position and the angle
    // written must belong to the same part.
    std::vector<E2e::Part> parts;
    for (int i = 0; i < 12; ++i) {
        // A grid of four columns and three rows, 150 pixels apart: part 5 lies at (240, 240)
        // turned 35 degrees, part 11 at (540, 390) turned 77.
        parts.push_back({{90.0f + 150.0f * static_cast<float>(i % 4), 90.0f + 150.0f * static_cast<float>(i / 4)},
                         7.0 * i});
    }
    WriteFixture(parts);
    E2e::OcelixProcess& app = StartAndWaitForImages();
    const auto outcome = CallDetection();
    ASSERT_TRUE(outcome) << app.Out() << app.Err();
    ASSERT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
    const auto pose = Pose();
    ASSERT_TRUE(pose);
    const E2e::Part* nearest = nullptr;
    double distance = 1e9;
    // Any of the twelve may be the one reported, so the part is identified by its position first
    // and its angle is compared afterwards.
    for (const auto& part : parts) {
        const Vector3 p = E2e::RobotPointOf(kCalibration, E2e::AreaCentre(part));
        const double d = std::hypot(pose->GetX() - p.x, pose->GetY() - p.y);
        if (d < distance) {
            distance = d;
            nearest = &part;
        }
    }
    // Also guards the dereference below: if no part came nearer than the starting 1e9, `nearest`
    // would still be null.
    ASSERT_LT(distance, 1.5);
    // The turns of any two parts differ by at least 7 degrees, so a tolerance of 2 does not let
    // another part's angle pass.
    EXPECT_LT(AngleDistance(pose->GetA(), E2e::RobotAngleOf(kCalibration, *nearest) + kOffsetAngle), 2.0)
        << "part at " << nearest->angle << " written with A " << pose->GetA();
}

// Both calls run in one program on the same picture. The first proves that a real turn was
// measured and written, so an angle left over from it would show in the second.
TEST_F(TrustworthyResultTest, AfterSwitchingToNoAngleTheAngleIsTheOffsetAngle) {
    const E2e::Part part{{300, 260}, 200};
    WriteFixture({part});
    E2e::OcelixProcess& app = StartAndWaitForImages();
    const auto turned = CallDetection();
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->result, FunctionOutcome::Result::Done) << turned->reason;
    ASSERT_TRUE(Pose());
    EXPECT_LT(AngleDistance(Pose()->GetA(), E2e::RobotAngleOf(kCalibration, part) + kOffsetAngle), 2.0);

    // Past the one-second start-up gate, the operator picks "no angle".
    ASSERT_TRUE(WaitForImages(25));
    m_sim.PushEvent(TextEvent("angleCombo", "no angle"));
    // The saved setting is the sign that the event was handled. Polls for at most 200 x 20 ms,
    // about four seconds of sleep, and the assertion after the loop tells success from running out
    // of tries.
    for (int i = 0; i < 200 && FileAttribute("ContourDetectorSettings", "AngleRange") != "0"; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(FileAttribute("ContourDetectorSettings", "AngleRange"), "0") << app.Out();
    const auto plain = CallDetection();
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->result, FunctionOutcome::Result::Done) << plain->reason;
    ASSERT_TRUE(Pose());
    // Far tighter than the 2 degrees allowed above, because no measured angle may enter the
    // result, only the configured offset.
    EXPECT_NEAR(Pose()->GetA(), kOffsetAngle, 1e-6);
}

TEST_F(TrustworthyResultTest, WithoutATaughtReferenceCallsAreRefusedAndTheShapeTestStaysOn) {
    // A null file name means that nothing is removed at that moment; `settings` are the changes
    // made to the configuration before the start.
    struct Case {
        const char* what;
        std::vector<E2e::Setting> settings;
        const char* removedBeforeStart;
        const char* removedAfterStart;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"shape test without a reference picture", {{"ContourDetectorSettings", "AngleRange", "0"}},
         "Data/contourOrig.bmp", nullptr, "./Data/contourOrig.bmp"},
        {"full turn without a reference picture", {{"ContourDetectorSettings", "TestContours", "0"}},
         "Data/contourOrig.bmp", nullptr, "./Data/contourOrig.bmp"},
        {"full turn without the upright reference", {}, nullptr, "Data/contourOrigBin.bmp",
         "./Data/contourOrigBin.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFixture({{{300, 260}, 30}}, c.settings);
        // Removing a file before the start tests a program that never had it; removing it after
        // the first images tests losing it while running.
        if (c.removedBeforeStart) {
            std::filesystem::remove(c.removedBeforeStart);
        }
        StartAndWaitForImages();
        if (c.removedAfterStart) {
            std::filesystem::remove(c.removedAfterStart);
        }
        // Starts the flag at 1, so the 0 that ExpectRefused looks for must have been written by
        // the refused call.
        m_sim.SetProgramVariable([] {
            robotcontrolapp::ProgramVariable found;
            found.set_name("Found");
            found.set_number(1);
            return found;
        }());
        ExpectRefused(c.reason);
        // Several passes later the operator's setting is still in the file.
        ASSERT_TRUE(WaitForImages(10));
        // Expects "0" only where the case itself switched the shape test off, which is the second
        // one; the others must still read "1". The empty check comes first because the third case
        // has no settings[0].
        EXPECT_EQ(FileAttribute("ContourDetectorSettings", "TestContours"), c.settings.empty() ? "1"
                                                                           : c.settings[0].attribute == "TestContours"
                                                                               ? "0"
                                                                               : "1");
        // A second call must be refused for the same reason, so the passes in between have not
        // made up a reference.
        ExpectRefused(c.reason);
        // Ends this case before the next one writes its fixture. GoogleTest calls TearDown once
        // more after the test, so it has to bear being called again.
        TearDown();
    }
}

TEST_F(TrustworthyResultTest, WithoutAUsableCalibrationCallsAreRefused) {
    struct Case {
        const char* what;
        E2e::Calibration calibration;
        // Searched for letter by letter in the program's output.
        const char* message;
    };
    // Each case spoils one side and keeps the other from kCalibration: four equal camera points,
    // four robot points with y and z all 0, which span no plane, and four equal robot points.
    const std::vector<Case> cases = {
        {"camera points all zero",
         {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, kCalibration.robot},
         "Exeption"},
        {"robot points on one line",
         {kCalibration.camera, {Vector3(0, 0, 0), Vector3(100, 0, 0), Vector3(200, 0, 0), Vector3(60, 0, 0)}},
         "Determinatne is zero"},
        {"coincident robot points",
         {kCalibration.camera, {Vector3(5, 5, 5), Vector3(5, 5, 5), Vector3(5, 5, 5), Vector3(5, 5, 5)}},
         "Determinatne is zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFixture({{{300, 260}, 30}});
        std::vector<E2e::Setting> changes = E2e::CalibrationSettings(c.calibration);
        // The configuration is written from the shipped file here, so the task name and the
        // simulation picture have to be set along with the calibration.
        changes.push_back({"camera", "Name", kTaskName});
        changes.push_back({"camera", "SimulationImageFile", "./Data/Sim.bmp"});
        E2e::WriteShippedConfig(changes);
        StartAndWaitForImages();
        ExpectRefused("not calibrated");
        // Both streams are joined, so the check does not depend on which one carries the message.
        const std::string said = m_app->Out() + m_app->Err();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        TearDown();
    }
    // A file without the robot points at all does not get that far: the start
    // ends with the start-up failure status and names the missing element.
    WriteFixture({{{300, 260}, 30}}, {{"RobCalibrationPoints", "", ""}});
    // Started directly, since StartAndWaitForImages would wait for images that a failed start does
    // not bring.
    m_app = std::make_unique<E2e::OcelixProcess>(std::vector<std::string>{m_sim.Address()});
    EXPECT_EQ(m_app->WaitForExit(kStartTimeout), std::optional<int>(1)) << m_app->Out() << m_app->Err();
    EXPECT_NE(m_app->Err().find("Exception: rcapp.xml lacks the element App/cam1/RobCalibrationPoints"),
              std::string::npos)
        << m_app->Err();
}

// The calibration's turns and a camera model are of pictures of the
// configured size: a camera that delivers another size gives no pose, and
// says so once.
TEST_F(TrustworthyResultTest, APictureOfAnotherSizeThanConfiguredGivesNoPose) {
    const E2e::Part part{{300, 260}, 30};
    WriteFixture({part}, {{"camera", "width", "1280"}, {"camera", "height", "960"}});
    StartAndWaitForImages();
    const std::string reason =
        "the camera's picture is 640 x 480, the configuration's width and height are 1280 x 960";
    ExpectRefused(reason);
    // Exactly one line, although the program goes on taking pictures and a call was refused as
    // well.
    EXPECT_EQ(TestSupport::CountOf(m_app->Err(), "Picture refused: " + reason + "\n"), 1) << m_app->Err();
}

TEST_F(TrustworthyResultTest, OffsetsThatAreNotFiniteNeverReachThePose) {
    const E2e::Part part{{300, 260}, 30};
    // Two different kinds of bad value: "nan" is not finite, while 1e300 is a finite double and
    // has to be caught by a range check.
    WriteFixture({part}, {{"OffsetValues", "OffsetX", "nan"}, {"OffsetValues", "OffsetY", "1e300"}});
    E2e::OcelixProcess& app = StartAndWaitForImages();
    const auto outcome = CallDetection();
    ASSERT_TRUE(outcome) << app.Out() << app.Err();
    // Bad offsets do not refuse the call; the part is still found and reported.
    ASSERT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
    ASSERT_TRUE(Pose());
    EXPECT_TRUE(std::isfinite(Pose()->GetX()) && std::isfinite(Pose()->GetY()));
    // The expected point has no offset added, so each unusable offset must have counted as zero.
    const Vector3 expected = E2e::RobotPointOf(kCalibration, E2e::AreaCentre(part));
    EXPECT_NEAR(Pose()->GetX(), expected.x, 1.0);
    EXPECT_NEAR(Pose()->GetY(), expected.y, 1.0);
    EXPECT_NE(app.Err().find("Offset OffsetX in the configuration is not finite or out of range"), std::string::npos);
}

} // namespace
