/*
 * Checks the rcapp.xml in the source tree as data and as input to the program. The fixture parses
 * it afresh for each test and hands out the cam1 element, from which the tests read types, bounds
 * and geometry directly. Two tests go further and copy the file into a temporary working
 * directory, where readXML and Filter work on the copy. The last test walks the site default and
 * the sample side by side and accepts just the differences listed in its table.
 */
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "CaptureOutput.h"
#include "Filter.h"
#include "StartupSettings.h"
#include "TempWorkDir.h"

using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

// Tests that run program code copy this file first, so that a save by Filter never lands in the
// source tree.
const std::filesystem::path kShipped = std::filesystem::path(OCELIX_SOURCE_DIR) / "rcapp.xml";

// How an attribute's text must read; Parses holds the rule for each kind.
enum class Type { Int, Float, Bool, String };

// One row of kTree: a child element of cam1 and the attributes it must carry. The names are string
// literals, so the plain pointers stay valid for the whole run.
struct Element {
    const char* name;
    std::vector<std::pair<const char*, Type>> attributes;
};

// Every element of the configuration and every attribute the program has no
// value of its own for.
const std::vector<Element> kTree = {
    {"camera",
     {{"DetectorType", Type::String},
      {"Name", Type::String},
      {"SimulationImageFile", Type::String},
      {"CamNumber", Type::Int},
      {"Simulation", Type::Bool},
      {"CamPort", Type::Int},
      {"width", Type::Int},
      {"height", Type::Int}}},
    {"FilterConfiguration",
     {{"Contrast", Type::Float},
      {"Brightness", Type::Float},
      {"GausBlur", Type::Bool},
      {"GausBlurFactor", Type::Int},
      {"StartX", Type::Int},
      {"StartY", Type::Int},
      {"WidthX", Type::Int},
      {"WidthY", Type::Int},
      {"InvertPicture", Type::Bool},
      {"Rotation", Type::Int},
      {"RemoveBackground", Type::Bool},
      {"ColorMinHBackground", Type::Float},
      {"ColorMinSBackground", Type::Float},
      {"ColorMinVBackground", Type::Float},
      {"ColorMaxHBackground", Type::Float},
      {"ColorMaxSBackground", Type::Float},
      {"ColorMaxVBackground", Type::Float}}},
    {"CamCalibrationPoints",
     {{"P0x", Type::Float},
      {"P0y", Type::Float},
      {"P1x", Type::Float},
      {"P1y", Type::Float},
      {"P2x", Type::Float},
      {"P2y", Type::Float},
      {"P3x", Type::Float},
      {"P3y", Type::Float},
      {"CalibRotation", Type::Int}}},
    {"RobCalibrationPoints",
     {{"P0x", Type::Float},
      {"P0y", Type::Float},
      {"P0z", Type::Float},
      {"P1x", Type::Float},
      {"P1y", Type::Float},
      {"P1z", Type::Float},
      {"P2x", Type::Float},
      {"P2y", Type::Float},
      {"P2z", Type::Float},
      {"P3x", Type::Float},
      {"P3y", Type::Float},
      {"P3z", Type::Float}}},
    {"OffsetValues",
     {{"OffsetX", Type::Float}, {"OffsetY", Type::Float}, {"OffsetZ", Type::Float}, {"OffsetAngle", Type::Float}}},
    {"BlobDetectorSettings",
     {{"MinThreshold", Type::Float},
      {"MaxThreshold", Type::Float},
      {"ThresholdStep", Type::Int},
      {"MinRepetability", Type::Float},
      {"MinDistBetweenBlobs", Type::Float},
      {"FilterByArea", Type::Bool},
      {"MinArea", Type::Float},
      {"MaxArea", Type::Float},
      {"FilterByColor", Type::Bool},
      {"BlobColor", Type::Int},
      {"FilterByCircularity", Type::Bool},
      {"MinCircularity", Type::Float},
      {"MaxCircularity", Type::Float},
      {"FilterByConvexity", Type::Bool},
      {"MinConvexity", Type::Float},
      {"MaxConvexity", Type::Float},
      {"FilterByInertia", Type::Bool},
      {"MinInertiaRatio", Type::Float},
      {"MaxInertiaRatio", Type::Float}}},
    {"ContourDetectorSettings",
     {{"ColorMinH", Type::Float},
      {"ColorMinS", Type::Float},
      {"ColorMinV", Type::Float},
      {"ColorMaxH", Type::Float},
      {"ColorMaxS", Type::Float},
      {"ColorMaxV", Type::Float},
      {"TestContours", Type::Bool},
      {"MaxContourMatchValue", Type::Float},
      {"FilterByArea", Type::Bool},
      {"MinArea", Type::Float},
      {"MaxArea", Type::Float},
      {"AngleRange", Type::Int}}},
    {"OriginalContourSettings",
     {{"ColorMinH", Type::Float},
      {"ColorMinS", Type::Float},
      {"ColorMinV", Type::Float},
      {"ColorMaxH", Type::Float},
      {"ColorMaxS", Type::Float},
      {"ColorMaxV", Type::Float},
      {"FilterByArea", Type::Bool},
      {"MinArea", Type::Float},
      {"MaxArea", Type::Float},
      {"ContourRotation", Type::Int}}},
};

// True if the attribute exists and its text reads as the type. The Query calls of tinyxml2 report
// a missing attribute and an unreadable one both as something other than XML_SUCCESS, so either
// gives false. The values read into i, d and b serve the check alone.
bool Parses(const tinyxml2::XMLElement& element, const char* attribute, Type type) {
    int i = 0;
    double d = 0;
    bool b = false;
    switch (type) {
    case Type::Int:
        return element.QueryIntAttribute(attribute, &i) == tinyxml2::XML_SUCCESS;
    case Type::Float:
        // A text such as "nan" or "inf" can convert to a double without an error, hence the extra
        // test for a finite number.
        return element.QueryDoubleAttribute(attribute, &d) == tinyxml2::XML_SUCCESS && std::isfinite(d);
    case Type::Bool:
        return element.QueryBoolAttribute(attribute, &b) == tinyxml2::XML_SUCCESS;
    case Type::String:
        // A string has no format to fail, so being present and not empty is what counts. The null
        // test must come first, as the second half reads the first character.
        return element.Attribute(attribute) != nullptr && *element.Attribute(attribute) != '\0';
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return false;
}

// Loads the shipped file anew for each test. An ASSERT that fails in SetUp keeps GoogleTest from
// running the test body, so the bodies may use m_cam without a null check.
class ShippedConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_doc.LoadFile(kShipped.c_str()), tinyxml2::XML_SUCCESS) << kShipped;
        const tinyxml2::XMLElement* app = m_doc.FirstChildElement("App");
        ASSERT_NE(app, nullptr);
        m_cam = app->FirstChildElement("cam1");
        ASSERT_NE(m_cam, nullptr);
    }

    // A missing or unreadable attribute gives NAN. Comparisons with NAN are false, so the EXPECT
    // around the call fails instead of passing on a default such as 0. The element itself must
    // exist, because the lookup is dereferenced.
    double Number(const char* element, const char* attribute) const {
        return m_cam->FirstChildElement(element)->DoubleAttribute(attribute, NAN);
    }

    tinyxml2::XMLDocument m_doc;
    // Points into m_doc, which owns the nodes; it is valid only as long as m_doc lives and is not
    // loaded again.
    const tinyxml2::XMLElement* m_cam = nullptr;
};

} // namespace

// Goes from kTree to the file, so an attribute the file has beyond the table is not noticed here.
// A missing section ends the test, while a bad attribute is only recorded, and one run lists all
// the bad attributes of the sections reached.
TEST_F(ShippedConfiguration, HasEveryElementAndEveryAttributeWithAValueOfItsType) {
    for (const Element& element : kTree) {
        const tinyxml2::XMLElement* section = m_cam->FirstChildElement(element.name);
        ASSERT_NE(section, nullptr) << element.name;
        for (const auto& [attribute, type] : element.attributes) {
            EXPECT_TRUE(Parses(*section, attribute, type)) << element.name << " " << attribute;
        }
    }
}

TEST_F(ShippedConfiguration, StartsTheSimulationWithAContourDetectorOnA640x480Camera) {
    TempWorkDir dir;
    std::filesystem::copy_file(kShipped, "rcapp.xml");
    // These are globals that keep their values between tests in one process, so they are reset
    // before the file is read.
    typeOfDetector = "";
    simulation = false;
    {
        // The inner scope ends this capture before the second one below begins.
        CaptureOutput capture;
        readXML("rcapp.xml");
        EXPECT_EQ(capture.Out(), "Detector Type:Contour\nName:Dosen Erkennung\nUSB Cam ID:0\nSimulation:1\nPortID:0\n");
    }
    EXPECT_EQ(simulationImageFile, "./Data/SimPic.bmp");
    EXPECT_EQ(Number("camera", "width"), 640);
    EXPECT_EQ(Number("camera", "height"), 480);

    // The region must already be valid: no repair and no error on the first frame.
    Filter filter;
    filter.Init("rcapp.xml");
    // cv::Mat takes rows before columns: 480 high and 640 wide, the camera size checked above.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(100, 100, 100));
    cv::Mat output;
    CaptureOutput capture;
    filter.DoFilter(frame, output);
    EXPECT_EQ(capture.Out(), "");
    // The getters are read after DoFilter, so this compares the output with the region as it
    // stands then; the empty output above is what speaks for an unrepaired region.
    EXPECT_EQ(output.size(), cv::Size(filter.getWidthX(), filter.getWidthY()));
    // OpenCV's Gaussian blur takes only odd kernel sizes. 5 % 2 is 1 and passes; 4 gives 0 and -3
    // gives -1, and both fail.
    EXPECT_EQ(filter.getGausBlurFactor() % 2, 1);
}

TEST_F(ShippedConfiguration, DetectsRedPartsWithSensibleBounds) {
    for (const char* element : {"ContourDetectorSettings", "OriginalContourSettings"}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(Number(element, "ColorMinH"), 0);
        // In OpenCV's 8-bit HSV the hue runs from 0 to 179 with red at its start, so 0 to 20 spans
        // red up to orange. Saturation and value run to 255.
        EXPECT_LE(Number(element, "ColorMaxH"), 20);
        EXPECT_LT(Number(element, "ColorMinS"), Number(element, "ColorMaxS"));
        EXPECT_LT(Number(element, "ColorMinV"), Number(element, "ColorMaxV"));
        EXPECT_LE(Number(element, "ColorMaxS"), 255);
        EXPECT_LE(Number(element, "ColorMaxV"), 255);
        EXPECT_GT(Number(element, "MinArea"), 0);
        EXPECT_LT(Number(element, "MinArea"), Number(element, "MaxArea"));
        // 640 * 480 is 307200, the area of the whole picture; the upper bound must stay below it.
        EXPECT_LT(Number(element, "MaxArea"), 640 * 480);
    }
    // Compares the text, not the number: "0" and "0.0" would differ. The std::string on one side
    // makes it a comparison of characters rather than of pointers.
    EXPECT_EQ(m_cam->FirstChildElement("ContourDetectorSettings")->Attribute("ColorMinH"),
              std::string(m_cam->FirstChildElement("OriginalContourSettings")->Attribute("ColorMinH")));
    EXPECT_LT(Number("BlobDetectorSettings", "MinThreshold"), Number("BlobDetectorSettings", "MaxThreshold"));
    EXPECT_LT(Number("BlobDetectorSettings", "MinArea"), Number("BlobDetectorSettings", "MaxArea"));
}

// The check mark lies at P0 + 0.2 (P1 - P0) + 0.2 (P2 - P0) in both point sets,
// P1 ends the longer arm, and the camera marks lie inside the picture.
TEST_F(ShippedConfiguration, CalibrationIsAPlausiblePattern) {
    for (const char* element : {"CamCalibrationPoints", "RobCalibrationPoints"}) {
        SCOPED_TRACE(element);
        // Builds the attribute name from mark and axis, so at(3, 'x') reads P3x of the element in
        // turn.
        const auto at = [&](int mark, char axis) {
            const std::string attribute = "P" + std::to_string(mark) + axis;
            return Number(element, attribute.c_str());
        };
        for (const char axis : {'x', 'y'}) {
            // With P0 (-140, -100), P1 (140, -100) and P2 (-140, 100) the check mark is at x =
            // -140 + 0.2 * 280 + 0 = -84 and y = -100 + 0 + 0.2 * 200 = -60. Turning, shifting or
            // scaling the pattern keeps this relation, so one formula serves both pixels and robot
            // coordinates. The robot's z is not checked.
            EXPECT_NEAR(at(3, axis),
                        at(0, axis) + 0.2 * (at(1, axis) - at(0, axis)) + 0.2 * (at(2, axis) - at(0, axis)), 1e-6);
        }
        const double longArm = std::hypot(at(1, 'x') - at(0, 'x'), at(1, 'y') - at(0, 'y'));
        const double shortArm = std::hypot(at(2, 'x') - at(0, 'x'), at(2, 'y') - at(0, 'y'));
        // Unequal arms are what tell P1 from P2; swapping the two would leave the check mark's
        // formula satisfied, as both weights are 0.2.
        EXPECT_GT(longArm, shortArm);
        EXPECT_GT(shortArm, 0);
    }
    for (int mark = 0; mark < 4; ++mark) {
        const std::string x = "P" + std::to_string(mark) + "x";
        const std::string y = "P" + std::to_string(mark) + "y";
        EXPECT_GE(Number("CamCalibrationPoints", x.c_str()), 0);
        EXPECT_LT(Number("CamCalibrationPoints", x.c_str()), 640);
        EXPECT_GE(Number("CamCalibrationPoints", y.c_str()), 0);
        EXPECT_LT(Number("CamCalibrationPoints", y.c_str()), 480);
    }
}

TEST_F(ShippedConfiguration, KeepsItsLayoutThroughASave) {
    TempWorkDir dir;
    std::filesystem::copy_file(kShipped, "rcapp.xml");
    const std::string original = dir.ReadFile("rcapp.xml");
    Filter filter;
    filter.Init("rcapp.xml");
    // The contrast is set to the value it already has, so no setting changes and a difference in
    // the text could only come from how the file is written.
    filter.setContrast(filter.getContrast());
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), original);
}

// The site default a package installs is the sample with the camera instead of
// the simulation and no calibration points, and otherwise the same settings:
// a section or setting added to the one and forgotten in the other shows here.
TEST_F(ShippedConfiguration, TheSiteDefaultIsTheSampleOnTheCameraWithoutCalibration) {
    const std::filesystem::path siteFile = std::filesystem::path(OCELIX_SOURCE_DIR) / "packaging/site-default/rcapp.xml";
    tinyxml2::XMLDocument site;
    ASSERT_EQ(site.LoadFile(siteFile.c_str()), tinyxml2::XML_SUCCESS) << siteFile;
    const tinyxml2::XMLElement* siteCam = site.FirstChildElement("App")->FirstChildElement("cam1");
    ASSERT_NE(siteCam, nullptr);

    // Element -> attribute -> the site default's value ("" for none).
    const std::map<std::string, std::map<std::string, std::string>> differences = {
        {"camera", {{"Simulation", "0"}}},
        {"CamCalibrationPoints",
         {{"P0x", ""}, {"P0y", ""}, {"P1x", ""}, {"P1y", ""}, {"P2x", ""}, {"P2y", ""}, {"P3x", ""}, {"P3y", ""}}},
        {"RobCalibrationPoints",
         {{"P0x", ""}, {"P0y", ""}, {"P0z", ""}, {"P1x", ""}, {"P1y", ""}, {"P1z", ""},
          {"P2x", ""}, {"P2y", ""}, {"P2z", ""}, {"P3x", ""}, {"P3y", ""}, {"P3z", ""}}},
    };
    const auto countOf = [](const tinyxml2::XMLElement* parent) {
        int count = 0;
        for (auto* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            ++count;
        }
        return count;
    };
    // The loop below follows the sample's sections, so a surplus section at the end of the site
    // default would show only in this count.
    EXPECT_EQ(countOf(siteCam), countOf(m_cam));
    const tinyxml2::XMLElement* siteElement = siteCam->FirstChildElement();
    for (const auto* sample = m_cam->FirstChildElement(); sample != nullptr; sample = sample->NextSiblingElement()) {
        ASSERT_NE(siteElement, nullptr);
        // Both files are walked in step, so their sections must also come in the same order. After
        // one mismatch the wrong sections would be compared, hence the ASSERT.
        ASSERT_EQ(std::string(siteElement->Name()), sample->Name());
        const auto changed = differences.find(sample->Name());
        int expectedCount = 0;
        for (const auto* attribute = sample->FirstAttribute(); attribute != nullptr; attribute = attribute->Next()) {
            SCOPED_TRACE(std::string(sample->Name()) + " " + attribute->Name());
            std::string expected = attribute->Value();
            if (changed != differences.end() && changed->second.count(attribute->Name()) > 0) {
                expected = changed->second.at(attribute->Name());
            }
            // An absent attribute gives null and is treated as empty text here, the same as one
            // present with an empty value. The count below tells the two apart.
            const char* value = siteElement->Attribute(attribute->Name());
            EXPECT_EQ(value ? std::string(value) : std::string(), expected);
            expectedCount += expected.empty() ? 0 : 1;
        }
        int siteCount = 0;
        for (const auto* attribute = siteElement->FirstAttribute(); attribute != nullptr; attribute = attribute->Next()) {
            ++siteCount;
        }
        // Catches site attributes the sample lacks and calibration points left in with empty
        // values. With the nine attributes kTree lists for CamCalibrationPoints, eight are
        // expected to be gone and only CalibRotation counts, so the site default must have exactly
        // one.
        EXPECT_EQ(siteCount, expectedCount) << sample->Name();
        siteElement = siteElement->NextSiblingElement();
    }
}
