// The start-up check of the configuration file: what cannot be read or lacks
// what the program needs ends the start with a message naming the file, the
// problem and the remedy; a file without calibration points yet starts.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShippedConfig.h"
#include "StartupCheck.h"
#include "TempWorkDir.h"

using TestSupport::TempWorkDir;

namespace {

const std::string kRemedy = "copy the shipped default configuration (/usr/share/ocelix/rcapp.xml, or rcapp.xml "
                            "from the source tree) into the working directory";

// The shipped file's text, taken once from a scratch folder.
std::string ShippedText() {
    TempWorkDir scratch;
    TestSupport::WriteShippedConfig({});
    return scratch.ReadFile("rcapp.xml");
}

// The shipped text without the line of `element`. (No std::regex: GCC 12
// warns inside it under AddressSanitizer.)
std::string WithoutElement(const std::string& text, const std::string& element) {
    const auto at = text.find("<" + element + " ");
    if (at == std::string::npos) {
        return text;
    }
    const auto lineStart = text.rfind('\n', at) + 1;
    const auto lineEnd = text.find('\n', at);
    return text.substr(0, lineStart) + text.substr(lineEnd + 1);
}

// The shipped text with one attribute of `element` replaced by `replacement`
// (which may be empty, to remove it).
std::string ChangeAttribute(const std::string& text, const std::string& element, const std::string& attribute,
                            const std::string& replacement) {
    const auto elementAt = text.find("<" + element + " ");
    const auto at = text.find(" " + attribute + "=\"", elementAt);
    const auto valueEnd = text.find('"', at + attribute.size() + 3);
    return text.substr(0, at) + replacement + text.substr(valueEnd + 1);
}

using Points = std::vector<std::string>;
const Points kCameraPoints = {"P0x", "P0y", "P1x", "P1y", "P2x", "P2y", "P3x", "P3y"};
const Points kRobotPoints = {"P0x", "P0y", "P0z", "P1x", "P1y", "P1z", "P2x", "P2y", "P2z", "P3x", "P3y", "P3z"};

// The text with the given points of `element` removed; with all of them, as
// a file that was never calibrated has it.
std::string WithoutPoints(std::string text, const std::string& element, const Points& points) {
    for (const std::string& point : points) {
        text = ChangeAttribute(text, element, point, "");
    }
    return text;
}

std::string SourceFile(const std::string& relativePath) {
    std::ifstream file(std::string(OCELIX_SOURCE_DIR) + "/" + relativePath);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The message of the refusal, or nullopt when the check passes.
std::optional<std::string> Refusal(const std::string& fileName) {
    try {
        CheckConfiguration(fileName);
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace

TEST(StartupCheck, TheShippedConfigurationPasses) {
    TempWorkDir dir;
    TestSupport::WriteShippedConfig({});
    EXPECT_EQ(Refusal("rcapp.xml"), std::nullopt);
    EXPECT_EQ(CheckConfiguration("rcapp.xml"), CalibrationState::Stored);
}

// A new installation, and a wizard left after the camera points were stored:
// the program starts and the calls are refused until both groups are there.
TEST(StartupCheck, AGroupWithoutAnyPointsIsNotCalibratedYet) {
    const std::string shipped = ShippedText();
    const std::string noCamera = WithoutPoints(shipped, "CamCalibrationPoints", kCameraPoints);
    const std::string noRobot = WithoutPoints(shipped, "RobCalibrationPoints", kRobotPoints);
    struct Case {
        const char* what;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"the site default", SourceFile("packaging/site-default/rcapp.xml")},
        {"no camera points", noCamera},
        {"no robot points", noRobot},
        {"neither", WithoutPoints(noCamera, "RobCalibrationPoints", kRobotPoints)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.content, shipped);
        TempWorkDir dir;
        dir.WriteFile("rcapp.xml", c.content);
        EXPECT_EQ(Refusal("rcapp.xml"), std::nullopt);
        EXPECT_EQ(CheckConfiguration("rcapp.xml"), CalibrationState::NotYet);
    }
}

TEST(StartupCheck, UnusableFilesAreRefusedWithTheFileTheProblemAndTheRemedy) {
    const std::string shipped = ShippedText();
    struct Case {
        const char* what;
        std::optional<std::string> content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "rcapp.xml not found in the working directory: " + kRemedy},
        {"empty", "", "rcapp.xml is not a readable XML file (XML_ERROR_EMPTY_DOCUMENT at line 0): repair it, or " +
                          kRemedy},
        {"truncated", shipped.substr(0, shipped.size() / 2),
         "rcapp.xml is not a readable XML file ("},
        {"binary", std::string("BM\x00\x01\xff\xfe\x00\x00garbage", 16), "rcapp.xml is not a readable XML file ("},
        {"another document", "<?xml version=\"1.0\"?>\n<Settings/>\n",
         "rcapp.xml lacks the element App: " + kRemedy},
        {"no cam1", "<App><cam2/></App>", "rcapp.xml lacks the element App/cam1: " + kRemedy},
        {"no calibration points", WithoutElement(shipped, "CamCalibrationPoints"),
         "rcapp.xml lacks the element App/cam1/CamCalibrationPoints: add it from the shipped default, or " +
             kRemedy},
        {"no robot points", WithoutElement(shipped, "RobCalibrationPoints"),
         "rcapp.xml lacks the element App/cam1/RobCalibrationPoints: "},
        {"a camera point missing", ChangeAttribute(shipped, "CamCalibrationPoints", "P2y", ""),
         "rcapp.xml has no calibration point P2y in App/cam1/CamCalibrationPoints: calibrate again, or " + kRemedy},
        {"a robot point not a number", ChangeAttribute(shipped, "RobCalibrationPoints", "P3z", " P3z=\"abc\""),
         "rcapp.xml has no calibration point P3z in App/cam1/RobCalibrationPoints: "},
        {"a robot point not finite", ChangeAttribute(shipped, "RobCalibrationPoints", "P0x", " P0x=\"inf\""),
         "rcapp.xml has no calibration point P0x in App/cam1/RobCalibrationPoints: "},
        {"one robot point left",
         WithoutPoints(shipped, "RobCalibrationPoints", Points(kRobotPoints.begin(), kRobotPoints.end() - 1)),
         "rcapp.xml has no calibration point P0x in App/cam1/RobCalibrationPoints: calibrate again, or " + kRemedy},
        {"an empty camera point", ChangeAttribute(shipped, "CamCalibrationPoints", "P1x", " P1x=\"\""),
         "rcapp.xml has no calibration point P1x in App/cam1/CamCalibrationPoints: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        if (c.content) {
            dir.WriteFile("rcapp.xml", *c.content);
        }
        const auto refusal = Refusal("rcapp.xml");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->rfind(c.expected, 0), 0u) << *refusal;
        EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
    }
}

TEST(StartupCheck, EverySectionTheProgramReadsIsRequired) {
    const std::string shipped = ShippedText();
    for (const char* element : {"camera", "FilterConfiguration", "CamCalibrationPoints", "RobCalibrationPoints",
                                "OffsetValues", "BlobDetectorSettings", "ContourDetectorSettings",
                                "OriginalContourSettings"}) {
        SCOPED_TRACE(element);
        TempWorkDir dir;
        const std::string without = WithoutElement(shipped, element);
        ASSERT_NE(without, shipped);
        dir.WriteFile("rcapp.xml", without);
        EXPECT_EQ(Refusal("rcapp.xml"), "rcapp.xml lacks the element App/cam1/" + std::string(element) +
                                            ": add it from the shipped default, or " + kRemedy);
    }
}

// Any other angle range would answer every part with the angle 0, however it lies.
TEST(StartupCheck, AnAngleRangeTheContourDetectorDoesNotKnowEndsTheStart) {
    const std::string shipped = ShippedText();
    const std::string setOne = ": set one of them there, or " + kRemedy;
    struct Case {
        std::string attribute;  // replaces AngleRange="360"; empty removes it
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {" AngleRange=\"45\"",
         "rcapp.xml has AngleRange \"45\" in App/cam1/ContourDetectorSettings, none of 0, 90, 180, 360" + setOne},
        {" AngleRange=\"270\"",
         "rcapp.xml has AngleRange \"270\" in App/cam1/ContourDetectorSettings, none of 0, 90, 180, 360" + setOne},
        {" AngleRange=\"90.5\"",
         "rcapp.xml has AngleRange \"90.5\" in App/cam1/ContourDetectorSettings, none of 0, 90, 180, 360" + setOne},
        {" AngleRange=\"\"",
         "rcapp.xml has AngleRange \"\" in App/cam1/ContourDetectorSettings, none of 0, 90, 180, 360" + setOne},
        {"", "rcapp.xml has no AngleRange in App/cam1/ContourDetectorSettings, one of 0, 90, 180, 360" + setOne},
        {" AngleRange=\"0\"", std::nullopt},
        {" AngleRange=\"90\"", std::nullopt},
        {" AngleRange=\"180\"", std::nullopt},
        {" AngleRange=\"360\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        TempWorkDir dir;
        const std::string content = ChangeAttribute(shipped, "ContourDetectorSettings", "AngleRange", c.attribute);
        ASSERT_EQ(content.find("AngleRange") != std::string::npos, !c.attribute.empty());
        dir.WriteFile("rcapp.xml", content);
        EXPECT_EQ(Refusal("rcapp.xml"), c.expected);
    }
    // Also while the blob detector is chosen: the screen can switch to the
    // contour detector at any time, which then reads this value.
    TempWorkDir dir;
    dir.WriteFile("rcapp.xml",
                  ChangeAttribute(ChangeAttribute(shipped, "camera", "DetectorType", " DetectorType=\"Blob\""),
                                  "ContourDetectorSettings", "AngleRange", " AngleRange=\"45\""));
    EXPECT_EQ(Refusal("rcapp.xml"),
              "rcapp.xml has AngleRange \"45\" in App/cam1/ContourDetectorSettings, none of 0, 90, 180, 360" + setOne);
}
