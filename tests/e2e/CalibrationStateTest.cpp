// The pose a robot program receives while and after the operator calibrates
// through the wizard: the real ocelix program against the loopback simulator,
// with the marks, the robot's positions of them and the part drawn in the test.
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "DataTypes/Matrix44.h"
#include "ProgramFixture.h"
#include "TaskFixture.h"

using namespace std::chrono_literals;
using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using RobotSim::FunctionOutcome;

namespace {

using E2e::kStartTimeout;

// The marks in the camera's own (unturned) picture: arms of 300 and 200
// pixels, the check mark where P0, P1 and P2 put it.
const std::vector<cv::Point2f> kMarks = {{150, 120}, {450, 120}, {150, 320}, {210, 160}};

// Where the robot sees a pixel of the unturned picture: 0.5 mm a pixel, and
// mirrored as a camera looking down at the table sees it.
Vector3 MirroredRobotPoint(cv::Point2f pixel) {
    return Vector3(300.0f + 0.5f * pixel.y, -100.0f + 0.5f * pixel.x, 0.0f);
}
// The same without the mirror.
Vector3 UnmirroredRobotPoint(cv::Point2f pixel) {
    return Vector3(300.0f + 0.5f * pixel.x, -100.0f + 0.5f * pixel.y, 0.0f);
}

E2e::Calibration CalibrationOf(Vector3 (*robotPoint)(cv::Point2f)) {
    E2e::Calibration calibration{kMarks, {}};
    for (const auto& mark : kMarks) {
        calibration.robot.push_back(robotPoint(mark));
    }
    return calibration;
}

robotcontrolapp::Event ButtonEvent(const std::string& name) {
    robotcontrolapp::Event event;
    auto* element = event.add_ui_updates();
    element->set_element_name(name);
    element->mutable_state()->set_button_state(robotcontrolapp::CLICKED);
    return event;
}

robotcontrolapp::Matrix44 TcpAt(const Vector3& point) {
    Matrix44 pose;
    pose.SetX(point.x);
    pose.SetY(point.y);
    pose.SetZ(point.z);
    return pose.ToGrpc();
}

std::string CalibRotationInFile() {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile("rcapp.xml") != tinyxml2::XML_SUCCESS) {
        return "";
    }
    const auto* points =
        doc.FirstChildElement("App")->FirstChildElement("cam1")->FirstChildElement("CamCalibrationPoints");
    const char* value = points ? points->Attribute("CalibRotation") : nullptr;
    return value ? value : "";
}

class CalibrationStateTest : public E2e::ProgramTest {
protected:
    std::optional<Matrix44> CallForPose() {
        const auto outcome = CallDetection();
        EXPECT_TRUE(outcome) << m_app->Out() << m_app->Err();
        if (!outcome) {
            return std::nullopt;
        }
        EXPECT_EQ(outcome->result, FunctionOutcome::Result::Done) << outcome->reason;
        const auto found = m_sim.GetStoredVariable("Found");
        EXPECT_TRUE(found && found->number() == 1.0);
        const auto position = m_sim.GetStoredVariable("P1");
        if (outcome->result != FunctionOutcome::Result::Done || !position || !position->position().has_cartesian()) {
            return std::nullopt;
        }
        return Matrix44(position->position().cartesian());
    }

    void ExpectPoseAt(const Vector3& expected, const char* when) {
        SCOPED_TRACE(when);
        const auto pose = CallForPose();
        ASSERT_TRUE(pose);
        EXPECT_NEAR(pose->GetX(), expected.x, 1.0);
        EXPECT_NEAR(pose->GetY(), expected.y, 1.0);
    }

    // Presses a wizard button and waits until the app has handled it: events
    // are handled one after the other, and each is logged when its handling
    // begins, so the log line of a button no handler knows marks the end of
    // the one before.
    void Press(const std::string& button) {
        m_sim.PushEvent(ButtonEvent(button));
        const std::string probe = "probe" + std::to_string(++m_probes);
        m_sim.PushEvent(ButtonEvent(probe));
        ASSERT_TRUE(m_app->WaitForOut("Button '" + probe + "' changed", kStartTimeout)) << button;
    }
    int m_probes = 0;

    // Records the robot positions of P0 to P3 at steps 2 to 5 and stands at step 6.
    void RecordRobotPoints(const std::vector<Vector3>& points) {
        for (const Vector3& point : points) {
            Press("buttonNextCalibrationRobot");
            m_sim.SetTcp(TcpAt(point));
            Press("buttonPoint0");
        }
        Press("buttonNextCalibrationRobot");
    }

    void WriteMarks(cv::Point2f shift) {
        std::vector<cv::Point> marks;
        for (const auto& mark : kMarks) {
            marks.emplace_back(cvRound(mark.x + shift.x), cvRound(mark.y + shift.y));
        }
        E2e::WritePicture("Data/SimPicCalib.bmp", VisionTests::CalibrationPicture(marks));
    }

    // Goes from step 6 (robot points adopted) to the camera step and waits
    // until its search has looked at the marks `searches` more times.
    void SearchMarks() {
        Press("buttonNextCalibrationRobot");
        const size_t before = Count(m_app->Out(), "This could be the new reference Points");
        Press("buttonNextCalibrationRobot");
        for (int i = 0; i < 1500 && Count(m_app->Out(), "This could be the new reference Points") <= before; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(Count(m_app->Out(), "This could be the new reference Points"), before) << m_app->Out();
    }

    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }
};

// The picture is turned by a quarter (written as 5 quarter turns in the file);
// the stored calibration was made unturned. A cancelled mark search, a refused
// pair of robot points and a calibration made in the turned picture must each
// leave the pose where the part is.
TEST_F(CalibrationStateTest, ThePoseStaysRightThroughTheWizardInATurnedPicture) {
    const E2e::Calibration calibration = CalibrationOf(MirroredRobotPoint);
    const E2e::Part part{{200, 150}, 30};
    std::vector<E2e::Setting> settings = E2e::CalibrationSettings(calibration);
    settings.push_back({"FilterConfiguration", "Rotation", "5"});
    // Larger than the picture either way round: the whole picture is searched.
    settings.push_back({"FilterConfiguration", "WidthX", "639"});
    settings.push_back({"FilterConfiguration", "WidthY", "639"});
    WriteFixture({part}, settings);
    WriteMarks({30, 20});
    StartAndWaitForImages();
    const Vector3 expected = MirroredRobotPoint(E2e::AreaCentre(part));
    ExpectPoseAt(expected, "five quarter turns in the file turn picture and points alike");

    // Turning the part by +10 degrees about the robot's Z axis turns A by +10.
    const auto before = CallForPose();
    ASSERT_TRUE(before);
    const E2e::Part turned{part.centre, part.angle - 10.0};
    E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({turned}));
    ASSERT_TRUE(WaitForImages(3));
    const auto after = CallForPose();
    ASSERT_TRUE(after);
    const double expectedTurn = E2e::Normalised(E2e::RobotAngleOf(calibration, turned) - E2e::RobotAngleOf(calibration, part));
    EXPECT_NEAR(expectedTurn, 10.0, 1e-3);
    EXPECT_NEAR(E2e::Normalised(after->GetA() - before->GetA()), expectedTurn, 1.5);

    // Past the start-up gate: a search that finds the marks 15 mm away and is
    // cancelled must not reach a later transform build.
    ASSERT_TRUE(WaitForImages(25));
    Press("buttonStartCalibration");
    RecordRobotPoints(calibration.robot);
    Press("buttonAdoptRobotPoints");
    SearchMarks();
    Press("buttonCancelCalibrationRobot");

    // Robot points taught with P1 and P2 swapped are refused, and Next does
    // not lead past the refusal.
    Press("buttonStartCalibration");
    RecordRobotPoints({calibration.robot[0], calibration.robot[2], calibration.robot[1], calibration.robot[3]});
    Press("buttonAdoptRobotPoints");
    EXPECT_NE(m_app->Out().find("Robot points not adopted: the arms P0-P1 : P0-P2 are"), std::string::npos)
        << m_app->Out();
    Press("buttonNextCalibrationRobot");
    EXPECT_NE(m_app->Err().find("Calibration wizard stays at step 6"), std::string::npos) << m_app->Err();
    ExpectPoseAt(expected, "after refused robot points");

    // The right robot points build the transforms again, from the stored marks.
    Press("buttonCancelCalibrationRobot");
    Press("buttonStartCalibration");
    RecordRobotPoints(calibration.robot);
    Press("buttonAdoptRobotPoints");
    ExpectPoseAt(expected, "after a cancelled search and a new adoption");

    // Calibrated anew in the turned picture: the marks are found turned, and
    // from the next call on the points are turned the same way.
    WriteMarks({0, 0});
    SearchMarks();
    Press("buttonAdoptCalibrationPoints");
    Press("buttonNextCalibrationRobot");
    Press("buttonCalibrationFinished");
    EXPECT_EQ(CalibRotationInFile(), "1");
    ExpectPoseAt(expected, "after calibrating in the turned picture");

    // And the same after a restart.
    TearDown();
    StartAndWaitForImages();
    ExpectPoseAt(expected, "after a restart");
}

// A map without the mirror (a camera that sees the table from below, say):
// the turn is still measured in the robot's frame.
TEST_F(CalibrationStateTest, TheAngleTurnsWithThePartAboutTheRobotsZ) {
    const E2e::Calibration calibration = CalibrationOf(UnmirroredRobotPoint);
    const E2e::Part part{{300, 260}, 40};
    WriteFixture({part}, E2e::CalibrationSettings(calibration));
    StartAndWaitForImages();
    const auto before = CallForPose();
    ASSERT_TRUE(before);
    const E2e::Part turned{part.centre, part.angle + 10.0};
    E2e::WritePicture("Data/Sim.bmp", E2e::SceneWithParts({turned}));
    ASSERT_TRUE(WaitForImages(3));
    const auto after = CallForPose();
    ASSERT_TRUE(after);
    const double expectedTurn = E2e::Normalised(E2e::RobotAngleOf(calibration, turned) - E2e::RobotAngleOf(calibration, part));
    EXPECT_NEAR(expectedTurn, 10.0, 1e-3);
    EXPECT_NEAR(E2e::Normalised(after->GetA() - before->GetA()), expectedTurn, 1.5);
}

// The found flag is written last: when the pose cannot be written (here the
// robot program's "P1" is a number variable), the flag of an earlier call
// does not stay 1 beside the old pose.
TEST_F(CalibrationStateTest, AFailedPoseWriteLeavesTheFoundFlagZero) {
    WriteFixture({{{300, 260}, 30}});
    StartAndWaitForImages();
    ASSERT_TRUE(CallForPose());
    robotcontrolapp::ProgramVariable number;
    number.set_name("P1");
    number.set_number(7);
    m_sim.SetProgramVariable(number);
    const auto outcome = CallDetection();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, FunctionOutcome::Result::Failed);
    const auto found = m_sim.GetStoredVariable("Found");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number(), 0.0);
    EXPECT_NE(m_app->Err().find("Function call \"exponentiation\" failed: "), std::string::npos) << m_app->Err();
}

} // namespace
