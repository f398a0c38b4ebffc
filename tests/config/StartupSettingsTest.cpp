/*
 * Writes small configuration files into a scratch folder, runs readXML on them and checks both the
 * printed text and the process-wide settings it leaves behind. A fixture puts those settings back
 * before each test, since a value read in one test would otherwise show up in the next. The files
 * range from a complete camera element through unreadable attributes to documents where a step on
 * the path App, cam1, camera is absent. The file has to be in place and the capture started before
 * readXML runs.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.h"
#include "StartupSettings.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

class StartupSettingsTest : public ::testing::Test {
protected:
    // The settings are process-wide; every test starts from the program's defaults.
    void SetUp() override {
        typeOfDetector = "Contour";
        name = "Dosen Erkennung";
        simulationImageFile.clear();
        camID = 0;
        simulation = false;
        camPort = 0;
    }

    static void ExpectDefaults() {
        EXPECT_EQ(typeOfDetector, "Contour");
        EXPECT_EQ(name, "Dosen Erkennung");
        EXPECT_EQ(simulationImageFile, "");
        EXPECT_EQ(camID, 0);
        EXPECT_FALSE(simulation);
        EXPECT_EQ(camPort, 0);
    }

    TempWorkDir m_dir;
};

std::string WithCamera(const std::string& attributes) {
    return "<?xml version=\"1.0\"?>\n<App>\n  <cam1>\n    <camera " + attributes + "/>\n  </cam1>\n</App>\n";
}

} // namespace

TEST_F(StartupSettingsTest, ReadsTheCameraElementAndPrintsFiveLines) {
    m_dir.WriteFile("rcapp.xml", WithCamera("DetectorType=\"Blob\" Name=\"Teile &amp; Co\" "
                                            "SimulationImageFile=\"./Data/Band.bmp\" CamNumber=\"2\" "
                                            "Simulation=\"true\" CamPort=\"4\" width=\"640\" height=\"480\""));
    CaptureOutput capture;
    // The file was written as rcapp.xml and is read through xmlFileName, so the two names have to
    // stay equal.
    readXML(xmlFileName);
    EXPECT_EQ(capture.Out(), "Detector Type:Blob\nName:Teile & Co\nUSB Cam ID:2\nSimulation:1\nPortID:4\n");
    EXPECT_EQ(typeOfDetector, "Blob");
    EXPECT_EQ(name, "Teile & Co");
    EXPECT_EQ(simulationImageFile, "./Data/Band.bmp");
    EXPECT_EQ(camID, 2);
    EXPECT_TRUE(simulation);
    EXPECT_EQ(camPort, 4);
}

TEST_F(StartupSettingsTest, MissingOrMalformedAttributesKeepTheDefaults) {
    m_dir.WriteFile("rcapp.xml", WithCamera("CamNumber=\"zwei\" Simulation=\"vielleicht\" CamPort=\"\""));
    CaptureOutput capture;
    readXML("rcapp.xml");
    ExpectDefaults();
    EXPECT_EQ(capture.Out(), "Detector Type:Contour\nName:Dosen Erkennung\nUSB Cam ID:0\nSimulation:0\nPortID:0\n");
}

TEST_F(StartupSettingsTest, NothingToReadPrintsOnlyTheReasonAndKeepsTheDefaults) {
    struct Case {
        const char* what;
        std::optional<std::string> content;
        std::string expectedOut;
    };
    // Element names are case-sensitive: in the last case Camera does not count as camera.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "Quarvel: could not find file"},
        {"no App", "<Settings/>", "Line App not found"},
        {"no cam1", "<App><cam2><camera CamNumber=\"3\"/></cam2></App>", "cam not found"},
        {"no camera", "<App><cam1><Camera CamNumber=\"3\"/></cam1></App>", "camera not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the file of the case before has to go; remove() returns
        // false without an error when there is none.
        std::filesystem::remove("rcapp.xml");
        if (c.content) {
            m_dir.WriteFile("rcapp.xml", *c.content);
        }
        CaptureOutput capture;
        readXML("rcapp.xml");
        EXPECT_EQ(capture.Out(), c.expectedOut);
        ExpectDefaults();
    }
}
