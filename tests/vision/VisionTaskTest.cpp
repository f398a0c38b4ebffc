/*
 * Drives a VisionTask inside a temporary working directory and checks it from outside, through
 * captured console text, attributes read back from rcapp.xml and the task's own getters. The tests
 * mostly run on the simulation picture written by SetUp; one gives the task a scripted frame
 * source instead. A capture has to exist before the call whose output is judged, so where it is
 * created decides whether the lines of Init count. File paths are relative and depend on the
 * fixture's directory.
 */
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "CaptureOutput.h"
#include "ConfigXml.h"
#include "TaskFixture.h"

using namespace VisionTests;
using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

class VisionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest constructs the fixture, and with it dir, before calling SetUp, so these
        // relative paths land in the temporary directory.
        std::filesystem::create_directories("Data");
        cv::imwrite("Data/Sim.bmp", PictureWithRedParts({{{200, 200}, 0.0f}}));
    }
    TempWorkDir dir;
};

TEST_F(VisionTaskTest, InitRunsItsStepsInOrder) {
    CaptureOutput output;
    auto task = SimulationTask({});
    const std::string out = output.Out();
    const char* const steps[] = {"CameraApp: Initializing camera...\n",
                                 "CameraApp: setCamPort.0\n",
                                 "VisionTask: starting with simulation image file ./Data/Sim.bmp\n",
                                 "Set Detection Mode\n",
                                 "Write to Config camera done\n",
                                 "CameraApp: Initializing m_detector Contour...\n",
                                 "Start read cam config\n",
                                 "read CamConfig\n",
                                 "Build Transformation Matrix\n",
                                 "CamperaApp: Initialized\n"};
    // Each search starts at the previous hit, so a step printed too early is not found. With hits
    // at 0 and 40, the third step is looked for from 40 on. Other lines may stand between the
    // steps.
    size_t from = 0;
    for (const char* step : steps) {
        const auto at = out.find(step, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "in:\n" << out;
        from = at;
    }
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "CamPort"), "0");
    EXPECT_EQ(task->getName(), "Dosen Erkennung");
    EXPECT_EQ(task->GetPicSizeX(), 640);
    EXPECT_EQ(task->GetPicSizeY(), 480);
}

TEST_F(VisionTaskTest, MissingSimulationImageStopsInitWithItsPath) {
    WriteShippedConfig({});
    VisionTask task;
    CaptureOutput output;
    try {
        task.Init("Contour", "n", 0, 0, true, "./Data/Missing.bmp", "rcapp.xml");
        // FAIL returns from the test instead of throwing, so the handler below sees only what Init
        // throws.
        FAIL() << "Init went on without a picture";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VisionTask: Could not load simulation image file './Data/Missing.bmp'");
    }
}

TEST_F(VisionTaskTest, UnknownDetectionModeKeepsTheKindAndTheFile) {
    auto task = SimulationTask({});
    const std::string before = dir.ReadFile("rcapp.xml");
    // Init itself prints the "Write to Config camera done" line, so capturing starts after it;
    // otherwise the check for its absence could not hold.
    CaptureOutput output;
    task->SetDetectionMode("Circles");
    EXPECT_EQ(task->GetDetectionMode(), "Contour");
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), before);
    EXPECT_EQ(output.Out().find("Write to Config camera done"), std::string::npos);
    // A refused mode still sets the detector up again, with the kind that was kept.
    EXPECT_NE(output.Out().find("CameraApp: Initializing m_detector Contour...\n"), std::string::npos);
}

TEST_F(VisionTaskTest, BlobModeIsStoredAndHidesTheAngleOffset) {
    auto task = SimulationTask({{"OffsetValues", "OffsetAngle", "15"}});
    EXPECT_FLOAT_EQ(task->getParameter("OffsetAngle"), 15.0f);
    CaptureOutput output;
    task->SetDetectionMode("Blob");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "DetectorType"), "Blob");
    const std::string out = output.Out();
    EXPECT_LT(out.find("Write to Config camera done\n"), out.find("CameraApp: Initializing m_detector Blob...\n"));
    // The configured 15 was readable in the first mode; after the switch to Blob the same name
    // answers 0. "Offset" answers -1, which keeps it distinct from a hidden angle.
    EXPECT_FLOAT_EQ(task->getParameter("OffsetAngle"), 0.0f);
    EXPECT_FLOAT_EQ(task->getParameter("Offset"), -1.0f);
}

TEST_F(VisionTaskTest, NameAndOffsetsAreStored) {
    auto task = SimulationTask({});
    CaptureOutput output;
    task->SetParameter("Name", std::string("Teller"));
    task->SetParameter("Colour", std::string("ignored"));
    // 12.5 is exact in binary floating point, so the text in the file can be compared literally.
    task->SetParameter("OffsetZ", 12.5f);
    task->SetParameter("Unknown", 3.0f);
    EXPECT_EQ(task->getName(), "Teller");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "Name"), "Teller");
    EXPECT_EQ(AttributeInFile("rcapp.xml", "OffsetValues", "OffsetZ"), "12.5");
    EXPECT_FLOAT_EQ(task->getParameter("OffsetZ"), 12.5f);
    // Exactly one such line shows that "Colour" did not take the path that sets the name.
    EXPECT_EQ(TestSupport::CountOf(output.Out(), "Name wird gesetzt\n"), 1);
}

// A name the file cannot hold is refused with a line; the file stays loadable
// and keeps the last good name.
TEST_F(VisionTaskTest, NamesTheFileCannotHoldAreRefused) {
    auto task = SimulationTask({});
    task->SetParameter("Name", std::string("Teller"));
    // The cases are control characters, an embedded null, bytes that never occur in UTF-8, a lead
    // byte without its continuation, and a well-formed sequence for U+FFFE, which XML excludes.
    // The null case passes its length of 3, since the string would otherwise end after "a".
    for (const std::string& bad : {std::string("Dosen\x01"), std::string("rot \x1b[31m"), std::string("a\0b", 3),
                                   std::string("\xff\xfe"), std::string("\xc3"), std::string("\xef\xbf\xbe")}) {
        SCOPED_TRACE(bad);
        // A fresh capture per round lets the whole error text be compared with one single line.
        CaptureOutput output;
        task->SetParameter("Name", bad);
        EXPECT_EQ(output.Err(), "Name not stored: the text holds characters the configuration file cannot hold\n");
        EXPECT_EQ(task->getName(), "Teller");
        EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "Name"), "Teller");
    }
    // Two-byte UTF-8 letters and a tab are allowed in XML, so this name must be accepted and come
    // back byte for byte.
    const std::string german = "Dosenerkennung f\xc3\xbcr B\xc3\xa4nder\t2";
    task->SetParameter("Name", german);
    EXPECT_EQ(task->getName(), german);
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "Name"), german);
}

TEST_F(VisionTaskTest, CameraThatDoesNotOpenFallsBackToThePlaceholder) {
    WriteShippedConfig({});
    // cv::Mat takes rows before columns, so this is a picture 640 wide and 480 high.
    cv::imwrite("Data/NoCamera.bmp", cv::Mat(480, 640, CV_8UC3, cv::Scalar(60, 60, 60)));
    VisionTask task;
    task.SetFrameSource(std::make_unique<ScriptedFrameSource>());
    task.Init("Contour", "n", 0, 0, false, "", "rcapp.xml");
    // Capturing starts after Init, so the error found below belongs to the change to port 3.
    CaptureOutput output;
    task.setCameraPort(3);
    EXPECT_NE(output.Err().find("ERROR! Unable to open camera\n"), std::string::npos);
    // The new port is stored and reported although the camera did not open.
    EXPECT_EQ(AttributeInFile("rcapp.xml", "camera", "CamPort"), "3");
    EXPECT_EQ(task.getCameraPort(), 3);
}

TEST_F(VisionTaskTest, DestructorReleasesTheCamera) {
    // The capture lives outside the inner block, so it still records while the task is destroyed
    // at that block's end.
    CaptureOutput output;
    { auto task = SimulationTask({}); }
    const std::string out = output.Out();
    EXPECT_LT(out.find("VisionTask: destructor called...\n"), out.find("VisionTask: Deinitializing...\n"));
}

} // namespace
