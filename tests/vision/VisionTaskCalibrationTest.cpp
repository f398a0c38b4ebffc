/*
 * Checks how VisionTask turns four camera marks and four robot points into the map between picture
 * and robot, and when it refuses them. Most tests write settings with CalibrationSettings, build a
 * task with SimulationTask and probe TransformToRobot, often at picture point (250, 200). New
 * marks pass through three steps in order: determineCamCalibPoints finds them, AdoptCameraPoints
 * makes them a draft and FinishCalibration puts them in use and in rcapp.xml. Robot points go
 * through determineRobCalibPoints, which judges the check mark, or AdoptRobotPoints, which is
 * stricter. The tests share files under relative paths, so pictures and settings must be written
 * before the task that reads them.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CaptureOutput.h"
#include "ConfigXml.h"
#include "TaskFixture.h"

using namespace VisionTests;
using App::DataTypes::Vector3;
using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

// The same pattern as a camera looking down at the robot's table sees it: mirrored.
const std::vector<cv::Point3f> kMirroredRobot = {{500, 0, 10}, {500, 300, 10}, {700, 0, 10}, {540, 60, 10}};

// Members are constructed before SetUp runs, so `dir` is in place by the time the relative paths
// below are used, and it outlives every local task of a test body.
class CalibrationTest : public ::testing::Test {
protected:
    // The picture holds no parts. Tests that need a part supply a detector with a fixed answer,
    // and tests that need marks write Data/SimPicCalib.bmp themselves.
    void SetUp() override {
        std::filesystem::create_directories("Data");
        cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
    }
    TempWorkDir dir;
};

// The tolerance holds for each axis by itself, not for the distance. A failed check does not end
// the test, so one wrong point reports all its wrong axes.
void ExpectNear(const Vector3& actual, const cv::Point3f& expected, float tolerance = 0.01f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The check mark's distance from where P0 to P2 put it, relative to the
// pattern's size: 1 + 100 x error / longer arm.
TEST_F(CalibrationTest, AccuracyOfTheCheckMark) {
    // Worked example: P3 at (160, 131) is 9 px from the exact place, the longer arm is 300 px, so
    // the value is 1 + 100 x 9 / 300 = 4. A perfect pattern therefore gives 1, not 0.
    struct Case {
        cv::Point2f p3;
        float accuracy;
    };
    // Arms of 300 and 200 pixels; the exact check mark lies at (160, 140).
    const Case cases[] = {
        {{160, 140}, 1.0f},
        {{163, 140}, 2.0f},       // 3 px off on a 300 px pattern: 1 %
        {{160, 131}, 4.0f},       // 9 px: 3 %
        {{200, 140}, 14.333333f}, // 40 px
    };
    // Not initialised on purpose of the check: the measure works on the points passed in, so no
    // configuration or picture is needed.
    VisionTask task;
    for (const auto& c : cases) {
        const std::vector<Vector3> points = {{100, 100, 0}, {400, 100, 0}, {100, 300, 0}, {c.p3.x, c.p3.y, 0}};
        EXPECT_NEAR(task.getMeasureAccuracy(points), c.accuracy, 1e-4) << c.p3;
    }
    // Points that span nothing cannot be checked: worse than any limit.
    EXPECT_GT(task.getMeasureAccuracy({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), 100.0f);
    // Comparisons with NaN are false, so a NaN accuracy would slip through a test of the form
    // "greater than the limit". The measure has to answer with a large number instead.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_GT(task.getMeasureAccuracy({{nan, 0, 0}, {400, 100, 0}, {100, 300, 0}, {160, 140, 0}}), 100.0f);
    // Too few points give -1, which lies outside the scale that starts at 1. A caller that tests
    // just for "below the limit" would take it for a good value.
    EXPECT_FLOAT_EQ(task.getMeasureAccuracy(std::vector<Vector3>{{1, 2, 3}}), -1.0f);
    CaptureOutput output;
    // This overload takes the name of a point set. An unknown name gives the same -1, plus one
    // line on stdout that is compared as a whole.
    EXPECT_FLOAT_EQ(task.getMeasureAccuracy("table"), -1.0f);
    EXPECT_EQ(output.Out(), "Error name of points invalid\n");
}

// Robot points taught by hand: wherever the robot's origin lies and however
// the pattern is turned, about 1 mm of error on a pattern of 100 mm or more is
// accepted and 10 mm is refused.
TEST_F(CalibrationTest, RobotPointCheckDoesNotDependOnTheOrigin) {
    // The task has a calibration of its own, but the points under test have another size and
    // place: the verdict must follow from the taught points.
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    // A 150 x 100 mm pattern, placed and turned in several ways.
    const Vector3 arm1(150, 0, 0);
    const Vector3 arm2(0, 100, 0);
    struct Placement {
        const char* what;
        Vector3 origin;
        double turn;
    };
    // The placements change nothing about the pattern's shape, so each error below must get the
    // same verdict in all of them. An accuracy measured against the coordinates instead of the arm
    // length would fail here.
    const Placement placements[] = {
        {"at the origin", {0, 0, 0}, 0},
        {"check mark on the X axis", {-30, -20, 0}, 0},
        {"far out and turned", {800, -600, 250}, 37},
        {"turned upside down", {300, 300, -50}, 180},
    };
    struct Error {
        const char* what;
        int point;
        Vector3 offset;
        bool accepted;
    };
    // With a longer arm of 150 mm, 1 mm on the check mark gives 1 + 100 / 150 = 1.67 and 10 mm
    // gives 7.67, against a limit of 4. An error on the corner moves the expected check mark by
    // 0.6 of itself, since P3 = 0.6 P0 + 0.2 P1 + 0.2 P2: 10 mm there is 6 mm, or about 5.0.
    const Error errors[] = {
        {"exact", 3, {0, 0, 0}, true},
        {"0.1 mm of z on the check mark", 3, {0, 0, 0.1f}, true},
        {"0.5 mm of jitter on the check mark", 3, {0.5f, -0.5f, 0.3f}, true},
        {"1 mm on the check mark", 3, {1, 0, 0}, true},
        {"1 mm on the corner", 0, {0.6f, 0.6f, -0.5f}, true},
        {"10 mm on the check mark", 3, {10, 0, 0}, false},
        {"10 mm on the corner", 0, {0, 10, 0}, false},
        {"the corner 60 mm off", 0, {60, 0, 0}, false},
    };
    for (const Placement& p : placements) {
        const double a = p.turn * M_PI / 180.0;
        // Turns about the robot's z axis first and moves afterwards; the other order would swing
        // the origin around as well. The height is just shifted.
        const auto place = [&](const Vector3& v) {
            return Vector3(static_cast<float>(v.x * std::cos(a) - v.y * std::sin(a)) + p.origin.x,
                           static_cast<float>(v.x * std::sin(a) + v.y * std::cos(a)) + p.origin.y, v.z + p.origin.z);
        };
        for (const Error& e : errors) {
            // The check mark sits at a fifth of both arms, the same proportion as in the camera's
            // pattern, so without an added offset the points are exact up to float rounding.
            std::vector<Vector3> points = {place({0, 0, 0}), place(arm1), place(arm2),
                                           place(arm1 * 0.2f + arm2 * 0.2f)};
            // The offset is added after placing, so it runs along the robot's axes and is not
            // turned with the pattern.
            points[static_cast<size_t>(e.point)] = points[static_cast<size_t>(e.point)] + e.offset;
            CaptureOutput quiet;
            EXPECT_EQ(task->determineRobCalibPoints(points), e.accepted) << p.what << ", " << e.what << ": "
                                                                         << task->getMeasureAccuracy(points);
        }
    }
}

// (250, 200) is half way between P1 and P2 in the picture, so it must land half way between their
// robot points.
TEST_F(CalibrationTest, MarksMapToTheirRobotPoints) {
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    ExpectNear(task->TransformToRobot(250, 200, 0), {400, 150, 10});
    // Going both ways catches a pair of maps that are not each other's inverse. P0 to P2 span the
    // pattern; P3 depends on them and is left out here.
    for (size_t k = 0; k < 3; ++k) {
        ExpectNear(task->TransformToRobot(kMarks[k].x, kMarks[k].y, 0), kRobot[k]);
        ExpectNear(task->TransformToCamera(kRobot[k].x, kRobot[k].y, kRobot[k].z), {kMarks[k].x, kMarks[k].y, 0});
    }
}

// The map must carry P0 + a u + b v to R0 + a (R1 - R0) + b (R2 - R0); a and b
// are solved here independently of the task's matrices.
TEST_F(CalibrationTest, RandomCalibrationsAgreeWithAHandSolve) {
    // The fixed seed makes every run draw the same points. With another seed, three marks could
    // fall close to one line, where small rounding errors grow large in both solutions.
    cv::RNG rng(42);
    for (int round = 0; round < 5; ++round) {
        // A fresh directory for each round, so the picture has to be written again. It is declared
        // before the task, so the task is destroyed first.
        TempWorkDir roundDir;
        std::filesystem::create_directories("Data");
        cv::imwrite("Data/Sim.bmp", PictureWithRedParts({}));
        std::vector<cv::Point2f> marks;
        std::vector<cv::Point3f> robot;
        for (int k = 0; k < 3; ++k) {
            marks.emplace_back(rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f));
            robot.emplace_back(rng.uniform(-500.f, 500.f), rng.uniform(-500.f, 500.f), rng.uniform(0.f, 100.f));
        }
        // P3 is put exactly where the other three marks place it, in the picture and for the
        // robot. Then the four marks hold no perspective, and the affine solve below is the right
        // answer even far outside the marks.
        marks.push_back(marks[0] + 0.2f * (marks[1] - marks[0]) + 0.2f * (marks[2] - marks[0]));
        robot.push_back(robot[0] + 0.2f * (robot[1] - robot[0]) + 0.2f * (robot[2] - robot[0]));
        auto task = SimulationTask(CalibrationSettings(marks, robot));

        const cv::Point2f p(rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f));
        const cv::Point2f u = marks[1] - marks[0];
        const cv::Point2f v = marks[2] - marks[0];
        // The arms are the columns, so the solution of arms x (a, b) = p - P0 gives the shares of
        // P0-P1 and P0-P2 directly.
        const cv::Matx22d arms(u.x, v.x, u.y, v.y);
        cv::Vec2d ab;
        cv::solve(arms, cv::Vec2d(p.x - marks[0].x, p.y - marks[0].y), ab);
        const cv::Point3f expected = robot[0] + static_cast<float>(ab[0]) * (robot[1] - robot[0]) +
                                     static_cast<float>(ab[1]) * (robot[2] - robot[0]);
        // The tolerance grows with the size of the result, as float rounding does: 500 mm from the
        // origin allows about 0.5 mm. The added 1 keeps it above zero near the origin.
        const float scale = static_cast<float>(cv::norm(expected)) + 1.0f;
        ExpectNear(task->TransformToRobot(p.x, p.y, 0), expected, 1e-3f * scale);
    }
}

// Both arms run along y = 100 and span no area, so no map can be solved. A new task's transform is
// the identity, which is why (250, 200) comes back unchanged.
TEST_F(CalibrationTest, MarksOnOneLineKeepTheOldTransform) {
    const std::vector<cv::Point2f> inLine = {{100, 100}, {400, 100}, {250, 100}, {160, 100}};
    // Capturing starts before the task is built, because the message is printed while it reads its
    // settings.
    CaptureOutput output;
    auto task = SimulationTask(CalibrationSettings(inLine, kRobot));
    EXPECT_NE(output.Out().find(
                  "________________________________________________________________________ Exeption______________\n"),
              std::string::npos);
    ExpectNear(task->TransformToRobot(250, 200, 0), {250, 200, 0});
}

// The robot's counterpart, checked twice: on a new task that ends up without a valid calibration,
// and on a calibrated one that must keep the map it has.
TEST_F(CalibrationTest, RobotPointsOnOneLineKeepTheOldTransform) {
    const std::vector<cv::Point3f> inLine = {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {60, 0, 0}};
    CaptureOutput output;
    auto task = SimulationTask(CalibrationSettings(kMarks, inLine));
    EXPECT_NE(output.Out().find("Determinatne is zero: Invalid Points\n"), std::string::npos);
    EXPECT_FALSE(task->HasValidCalibration());

    auto calibrated = SimulationTask(CalibrationSettings(kMarks, kRobot));
    const std::vector<Vector3> taught = {{0, 0, 0}, {100, 0, 0}, {200, 0, 0}, {60, 0, 0}};
    // 0.2 x 100 + 0.2 x 200 = 60, so P3 lies exactly where the arms put it. This check alone does
    // not notice that the points span no plane; the adoption does.
    EXPECT_TRUE(calibrated->determineRobCalibPoints(taught));  // the check mark itself fits
    std::string reason;
    EXPECT_FALSE(calibrated->AdoptRobotPoints(taught, reason));
    // rfind with position 0 tests whether the text starts with the prefix; what follows it is left
    // open.
    EXPECT_EQ(reason.rfind("Robot points not adopted: ", 0), 0u) << reason;
    ExpectNear(calibrated->TransformToRobot(250, 200, 0), {400, 150, 10});
}

// Each case spoils one point of a good set. Both entry points must refuse it, and afterwards the
// points and the map must be the earlier ones.
TEST_F(CalibrationTest, RefusedRobotPointsNeverReplaceThePointsInUse) {
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    std::vector<Vector3> taught = {{500, 0, 10}, {500, 300, 10}, {300, 0, 10}, {460, 60, 10}};
    EXPECT_TRUE(task->determineRobCalibPoints(taught));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        size_t index;
        Vector3 point;
    };
    // The bad check mark is 30 mm off on a 300 mm arm, an accuracy of 11. The value 1e30 is
    // finite, but its square exceeds the float range, so a test for finite input alone would let
    // it into the arithmetic.
    const Case cases[] = {
        {"inaccurate check mark", 3, {460, 30, 10}},
        {"NaN", 0, {nan, 0, 10}},
        {"infinity", 1, {500, inf, 10}},
        {"absurdly far", 2, {1e30f, 0, 10}},
        {"just beyond the plausible range", 2, {100001, 0, 10}},
    };
    for (const Case& c : cases) {
        std::vector<Vector3> refused = taught;
        refused[c.index] = c.point;
        CaptureOutput quiet;
        EXPECT_FALSE(task->determineRobCalibPoints(refused)) << c.what;
        EXPECT_FALSE(task->AdoptRobotPoints(refused)) << c.what;
        // Stops the test here if points were lost, because the next lines index into the list.
        ASSERT_GE(task->GetRobCalibPoints().size(), 4u);
        EXPECT_FLOAT_EQ(task->GetRobCalibPoints()[c.index].x, taught[c.index].x) << c.what;
        EXPECT_FLOAT_EQ(task->GetRobCalibPoints()[c.index].y, taught[c.index].y) << c.what;
        ExpectNear(task->TransformToRobot(250, 200, 0), {400, 150, 10});
    }
}

// A calibration that cannot be used must be reported at start, and a pass must still run through
// and name the refusal instead of giving a target.
TEST_F(CalibrationTest, WithoutAUsableCalibrationNoResultIsGiven) {
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        std::string message;
    };
    const std::vector<cv::Point2f> zeros(4, cv::Point2f(0, 0));
    const std::vector<cv::Point3f> nanRobot = {{NAN, 0, 0}, {500, 300, 10}, {300, 0, 10}, {460, 60, 10}};
    const std::vector<Case> cases = {
        {"camera points missing", {{"CamCalibrationPoints", "", ""}}, "the camera calibration points are missing"},
        {"robot points missing", {{"RobCalibrationPoints", "", ""}}, "the robot calibration points are missing"},
        {"all zero", CalibrationSettings(zeros, kRobot), "Exeption"},
        {"a NaN robot point", CalibrationSettings(kMarks, nanRobot), "robot calibration points are not finite"},
    };
    for (const Case& c : cases) {
        std::vector<Setting> settings = c.settings;
        settings.push_back({"ContourDetectorSettings", "TestContours", "0"});
        settings.push_back({"ContourDetectorSettings", "AngleRange", "0"});
        CaptureOutput output;
        auto task = SimulationTask(settings);
        EXPECT_FALSE(task->HasValidCalibration()) << c.what;
        // Both streams are searched together, so a case does not depend on which of them carries
        // its message.
        EXPECT_NE((output.Out() + output.Err()).find(c.message), std::string::npos) << c.what << output.Err();
        task->EvaluatePicture();
        EXPECT_EQ(task->ResultRefusal(), "not calibrated") << c.what;
    }
    // The counter-check: with good points the same setup is valid, so the refusals above come from
    // the points.
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    EXPECT_TRUE(task->HasValidCalibration());
}

// Reading again must replace the points and not append to them: four of each, not eight. The
// greater number lets a holder tell the new calibration from the old.
TEST_F(CalibrationTest, ReadingTheFileAgainReplacesTheCalibrationWhole) {
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    const auto first = task->CurrentCalibration();
    task->readDataFromXMLFile();
    const auto again = task->CurrentCalibration();
    EXPECT_GT(again->Number(), first->Number());
    ASSERT_EQ(again->GetPoints().camera.size(), 4u);
    ASSERT_EQ(again->GetPoints().robot.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(again->GetPoints().camera[k].x, kMarks[k].x);
        EXPECT_FLOAT_EQ(again->GetPoints().robot[k].y, kRobot[k].y);
    }
    // Whoever took the first one keeps it as it was.
    EXPECT_EQ(first->GetPoints().camera.size(), 4u);
}

// The offset is set in robot millimetres and asked for in pixels, so the answer depends on the map
// and on the turns made since calibration.
TEST_F(CalibrationTest, OffsetInThePictureFollowsTheOffsetsAndTheQuarterTurns) {
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    const cv::Point2f none = task->GetOffsetInCamera();
    EXPECT_NEAR(none.x, 0.0f, 1e-3);
    EXPECT_NEAR(none.y, 0.0f, 1e-3);

    // An angle without a displacement has nothing to swing round, so the answer stays exactly the
    // same.
    task->SetParameter("OffsetAngle", 10.0f);
    EXPECT_EQ(task->GetOffsetInCamera(), none);

    // 30 mm along the robot's y axis is 30 px along the picture's x axis here.
    task->SetParameter("OffsetY", 30.0f);
    const cv::Point2f moved = task->GetOffsetInCamera();
    EXPECT_NEAR(moved.x, 30.0f, 1e-2);
    EXPECT_NEAR(moved.y, 0.0f, 1e-2);

    // A quarter turn since calibration turns the displacement (dx, dy) into (dy, -dx).
    task->m_filter.setRotation(1);
    // Here (30, 0) becomes (0, -30).
    const cv::Point2f turned = task->GetOffsetInCamera();
    EXPECT_NEAR(turned.x, moved.y, 1e-2);
    EXPECT_NEAR(turned.y, -moved.x, 1e-2);
}

// The marks a search finds are used only once adopted: until then, and after
// a cancel, the stored calibration stays in use.
TEST_F(CalibrationTest, SearchedMarksAreInUseOnlyOnceAdopted) {
    // The stored marks lie 10 px left of and below the drawn ones, so P1x tells which set is in
    // use: 390 for the stored, about 400 for the found.
    const std::vector<cv::Point2f> stored = {{90, 110}, {390, 110}, {90, 310}, {150, 150}};
    cv::imwrite("Data/SimPicCalib.bmp", CalibrationPicture({{100, 100}, {400, 100}, {100, 300}, {160, 140}}));
    auto task = SimulationTask(CalibrationSettings(stored, kMirroredRobot));
    const Vector3 before = task->TransformToRobot(250, 200, 0);
    task->setIsCalibrated(false);
    task->m_filter.setIsCamCalibration(true);
    ASSERT_EQ(task->determineCamCalibPoints(), 1);
    // The flag turns true when the search succeeds, before anything is adopted. It does not say
    // that the found marks are in use.
    EXPECT_TRUE(task->IsCalibrated());
    EXPECT_TRUE(task->NewCameraAccuracy());
    // On a 300 px arm, 0.05 stands for 0.15 px of error, so the marks must be found to a fraction
    // of a pixel.
    EXPECT_NEAR(task->FoundMarksAccuracy(), 1.0f, 0.05f);
    const ImageMap images = task->CopyImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.begin()->first, "calibration");
    EXPECT_TRUE(std::filesystem::exists("Data/CalibrationPicture.bmp"));

    // Adopted, but not finished: still the stored marks, in use and in the file.
    std::string reason;
    ASSERT_TRUE(task->AdoptCameraPoints(reason)) << reason;
    ExpectNear(task->TransformToRobot(250, 200, 0), {before.x, before.y, before.z}, 1e-4f);
    EXPECT_FLOAT_EQ(task->GetCamCalibPoints()[1].x, 390.0f);
    EXPECT_FLOAT_EQ(std::stof(AttributeInFile("rcapp.xml", "CamCalibrationPoints", "P1x")), 390.0f);

    // Cancelled: the draft goes, and a later finish has nothing to put in use.
    task->DropDraft();
    // Finishing without a draft succeeds and changes nothing, so callers may not take its success
    // as proof that new marks are in use.
    ASSERT_TRUE(task->FinishCalibration(reason)) << reason;
    EXPECT_FLOAT_EQ(task->GetCamCalibPoints()[1].x, 390.0f);

    // The found marks outlive the dropped draft: they can be adopted again without a second
    // search.
    ASSERT_TRUE(task->AdoptCameraPoints(reason)) << reason;
    ASSERT_TRUE(task->FinishCalibration(reason)) << reason;
    const auto points = task->GetCamCalibPoints();
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(points[k].x, kMarks[k].x, 1.0) << k;
        EXPECT_NEAR(points[k].y, kMarks[k].y, 1.0) << k;
    }
    // The rotation is stored with the marks, because their pixels have a meaning only together
    // with the turn of the picture they were found in.
    EXPECT_EQ(AttributeInFile("rcapp.xml", "CamCalibrationPoints", "CalibRotation"), "0");
    EXPECT_NEAR(std::stof(AttributeInFile("rcapp.xml", "CamCalibrationPoints", "P1x")), 400.0f, 1.0f);
}

// Marks found in the picture turned by any number of quarter turns, parts
// seen at any other: the target is where the part lies, right after the
// adoption and after a restart that reads the stored calibration.
TEST_F(CalibrationTest, TargetsAreRightAtEveryRotationForMarksFoundAtAnyRotation) {
    const std::vector<cv::Point> marks = {{150, 120}, {450, 120}, {150, 320}, {210, 160}};
    // 0.5 mm a pixel of the unturned picture, mirrored as a camera sees the table.
    const auto robotOf = [](cv::Point2f p) { return cv::Point3f(300 + 0.5f * p.y, -100 + 0.5f * p.x, 0); };
    std::vector<cv::Point2f> markPoints;
    std::vector<cv::Point3f> robot;
    for (const auto& mark : marks) {
        markPoints.emplace_back(mark);
        robot.push_back(robotOf(mark));
    }
    cv::imwrite("Data/SimPicCalib.bmp", CalibrationPicture(marks));
    const cv::Point part(200, 150);
    // Where cv::rotate puts a pixel of the unturned 640 x 480 picture.
    const auto turned = [](cv::Point p, int turns) {
        // Example for the part at (200, 150): (329, 200) after one turn, (439, 329) after two and
        // (150, 439) after three. Odd turns swap width and height, hence 479 and 639 change
        // places.
        const cv::Point kTurned[] = {p, {479 - p.y, p.x}, {639 - p.x, 479 - p.y}, {p.y, 639 - p.x}};
        return kTurned[turns];
    };
    // The detector gives the part's place directly, so an error in the target comes from the
    // calibration and not from finding the part.
    const auto expectTargetsAtEveryRotation = [&](VisionTask& task) {
        for (int now = 0; now < 4; ++now) {
            SCOPED_TRACE("part seen at " + std::to_string(now));
            {
                // Rotation and detector change under one lock, so no pass can pair the new
                // rotation with the old point. The block ends before EvaluatePicture, which runs
                // with the lock released.
                auto lock = task.Lock();
                task.m_filter.setRotation(now);
                task.m_detector =
                    std::make_shared<FixedResultDetector>(std::vector<cv::Point2f>{turned(part, now)}, 0.0f);
            }
            task.EvaluatePicture();
            // 1 mm is 2 px at this scale, room for the small error of the marks found in the
            // drawing.
            ExpectNear(task.GetResultTarget(), robotOf(part), 1.0f);
        }
    };
    for (int calibration = 0; calibration < 4; ++calibration) {
        SCOPED_TRACE("marks found at " + std::to_string(calibration));
        std::vector<Setting> settings = CalibrationSettings(markPoints, robot);
        // Written as -4 to -1 quarter turns: the picture and the points must
        // count them alike, as 0 to 3. The region is larger than the picture
        // either way round, so the whole picture is searched.
        settings.push_back({"FilterConfiguration", "Rotation", std::to_string(calibration - 4)});
        settings.push_back({"FilterConfiguration", "WidthX", "639"});
        settings.push_back({"FilterConfiguration", "WidthY", "639"});
        CaptureOutput quiet;
        auto task = SimulationTask(settings);
        task->BeginMarkSearch();
        ASSERT_EQ(task->determineCamCalibPoints(), 1) << quiet.Out();
        std::string reason;
        ASSERT_TRUE(task->AdoptCameraPoints(reason)) << reason;
        ASSERT_TRUE(task->FinishCalibration(reason)) << reason;
        {
            auto lock = task->Lock();
            task->m_filter.setIsCamCalibration(false);
        }
        expectTargetsAtEveryRotation(*task);

        // A restart reads the calibration stored by the adoption.
        VisionTask restarted;
        restarted.Init("Contour", "Dosen Erkennung", 0, 0, true, "./Data/Sim.bmp", "rcapp.xml");
        expectTargetsAtEveryRotation(restarted);
    }
}

// Robot points must show the camera's pattern: the same arm proportions, and
// turning the other way, as a camera looking down sees the table mirrored.
TEST_F(CalibrationTest, RobotPointsOfAnotherPatternAreRefused) {
    auto task = SimulationTask(CalibrationSettings(kMarks, kMirroredRobot));
    const Vector3 before = task->TransformToRobot(250, 200, 0);
    const auto taught = [](const std::vector<cv::Point3f>& points) {
        std::vector<Vector3> result;
        for (const auto& p : points) {
            result.emplace_back(p.x, p.y, p.z);
        }
        return result;
    };
    const auto& r = kMirroredRobot;
    // The same pattern drawn the other way round about P0-P1.
    const cv::Point3f flipped2 = r[0] - (r[2] - r[0]);
    const cv::Point3f flipped3 = r[0] + 0.2f * (r[1] - r[0]) - 0.2f * (r[2] - r[0]);
    struct Case {
        const char* what;
        std::vector<cv::Point3f> points;
        const char* reason;
    };
    // Swapping P1 and P2 leaves P3 exact, since both arms count 0.2, but turns the proportion 300
    // : 200 into 200 : 300, or 0.667. The last case gives 1 + 100 x 20 / 300 = 7.7.
    const Case cases[] = {
        {"P1 and P2 swapped", {r[0], r[2], r[1], r[3]}, "Robot points not adopted: the arms P0-P1 : P0-P2 are 0.667 : 1"},
        {"mirrored", {r[0], r[1], flipped2, flipped3}, "Robot points not adopted: the robot points are mirrored"},
        {"check mark 20 mm off", {r[0], r[1], r[2], r[3] + cv::Point3f(20, 0, 0)},
         "Robot points not adopted: accuracy 7.7, limit 4.0"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(task->AdoptRobotPoints(taught(c.points), reason)) << c.what;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
        ExpectNear(task->TransformToRobot(250, 200, 0), {before.x, before.y, before.z}, 1e-4f);
        // The refused points must not reach the file either, or the next start would read them.
        EXPECT_FLOAT_EQ(std::stof(AttributeInFile("rcapp.xml", "RobCalibrationPoints", "P1x")), r[1].x) << c.what;
    }
    // The right pattern is accepted after the refusals, so a refused attempt does not block a
    // later one.
    std::string reason;
    EXPECT_TRUE(task->AdoptRobotPoints(taught(kMirroredRobot), reason)) << reason;
}

// The search wants exactly four marks and does not pick four out of five. The picture is still
// offered, so that the user can see what was found, and P3 stays the stored one.
TEST_F(CalibrationTest, FiveMarksAreNoCalibrationButThePictureIsShown) {
    cv::imwrite("Data/SimPicCalib.bmp",
                CalibrationPicture({{100, 100}, {400, 100}, {100, 300}, {160, 140}, {500, 400}}));
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    task->setIsCalibrated(false);
    CaptureOutput output;
    EXPECT_EQ(task->determineCamCalibPoints(), 0);
    EXPECT_NE(output.Out().find("Can not detect 4 Points\n"), std::string::npos);
    EXPECT_FALSE(task->NewCameraAccuracy());
    EXPECT_EQ(task->CopyImages().count("calibration"), 1u);
    EXPECT_FLOAT_EQ(task->GetCamCalibPoints()[3].x, 160.0f);
}

// No Data/SimPicCalib.bmp is written here, so the search gets an empty frame. It must report
// failure with this one line and nothing else.
TEST_F(CalibrationTest, MissingSimulationCalibrationPictureChangesNothing) {
    auto task = SimulationTask(CalibrationSettings(kMarks, kRobot));
    task->setIsCalibrated(false);
    CaptureOutput output;
    EXPECT_EQ(task->determineCamCalibPoints(), 0);
    EXPECT_EQ(output.Out(), "Empty Frame\n");
}

} // namespace
