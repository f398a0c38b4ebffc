/*
 * Produces the configuration file that the detector tests run on and draws the parts they look
 * for. A TestConfig starts complete, is altered through chained calls, and is turned into XML when
 * written; ReadAttribute parses the file from disk again, so it sees what a detector has changed
 * since. Both use "rcapp.xml" in the current directory, so a test must have its temporary
 * directory in place first. The two arrow functions share one outline and differ in how finely its
 * corners are placed and how its edges are drawn.
 */
#include "DetectorTestConfig.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

namespace DetectorTest {

TestConfig::TestConfig() {
    // Pairs in vectors rather than maps keep the attributes in the order listed here.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> defaults = {
        {"camera",
         {{"DetectorType", "Contour"}, {"Name", "Dosen Erkennung"}, {"CamNumber", "0"}, {"Simulation", "1"},
          {"CamPort", "0"}, {"width", "640"}, {"height", "480"}}},
        {"FilterConfiguration",
         {{"Contrast", "1"}, {"Brightness", "0"}, {"GausBlur", "0"}, {"GausBlurFactor", "3"}, {"StartX", "0"},
          {"StartY", "0"}, {"WidthX", "639"}, {"WidthY", "479"}, {"InvertPicture", "0"}, {"Rotation", "0"},
          {"RemoveBackground", "0"}}},
        {"CamCalibrationPoints",
         {{"P0x", "100"}, {"P0y", "100"}, {"P1x", "400"}, {"P1y", "100"}, {"P2x", "100"}, {"P2y", "300"},
          {"P3x", "160"}, {"P3y", "140"}, {"CalibRotation", "0"}}},
        {"OffsetValues", {{"OffsetX", "0"}, {"OffsetY", "0"}, {"OffsetZ", "0"}, {"OffsetAngle", "0"}}},
        {"BlobDetectorSettings",
         {{"MinThreshold", "10"}, {"MaxThreshold", "200"}, {"ThresholdStep", "10"}, {"MinRepetability", "2"},
          {"MinDistBetweenBlobs", "10"}, {"FilterByArea", "0"}, {"MinArea", "20"}, {"MaxArea", "50000"},
          {"FilterByColor", "0"}, {"BlobColor", "0"}, {"FilterByCircularity", "0"}, {"MinCircularity", "0.8"},
          {"MaxCircularity", "1"}, {"FilterByConvexity", "0"}, {"MinConvexity", "0.95"}, {"MaxConvexity", "1"},
          {"FilterByInertia", "0"}, {"MinInertiaRatio", "0.1"}, {"MaxInertiaRatio", "1"}}},
        // The red range of the "red" preset; no shape test, no area filter, no angle.
        {"ContourDetectorSettings",
         {{"ColorMinH", "0"}, {"ColorMinS", "195"}, {"ColorMinV", "175"}, {"ColorMaxH", "20"}, {"ColorMaxS", "255"},
          {"ColorMaxV", "255"}, {"TestContours", "0"}, {"MaxContourMatchValue", "0.2"}, {"FilterByArea", "0"},
          {"MinArea", "10"}, {"MaxArea", "100000"}, {"AngleRange", "0"}}},
        {"OriginalContourSettings",
         {{"ColorMinH", "0"}, {"ColorMinS", "195"}, {"ColorMinV", "175"}, {"ColorMaxH", "20"}, {"ColorMaxS", "255"},
          {"ColorMaxV", "255"}, {"FilterByArea", "0"}, {"MinArea", "10"}, {"MaxArea", "100000"},
          {"ContourRotation", "0"}}},
    };
    for (const auto& [element, attributes] : defaults) {
        // The map sorts by name and would put "BlobDetectorSettings" before "camera"; this list
        // preserves the file order.
        m_order.push_back(element);
        m_elements[element] = attributes;
    }
}

TestConfig& TestConfig::Set(const std::string& element, const std::string& attribute, const std::string& value) {
    // Creates the element if it is absent. After Remove() it returns at its old place with just
    // the attributes set since. Names should come from the constructor's list, because Xml() goes
    // by m_order.
    auto& attributes = m_elements[element];
    for (auto& [name, text] : attributes) {
        if (name == attribute) {
            text = value;
            return *this;
        }
    }
    attributes.emplace_back(attribute, value);
    return *this;
}

// Whole numbers such as kStart.x also arrive here. The stream's default of six significant digits
// applies: 20 becomes "20", but 1234567 would become "1.23457e+06", so longer values need the text
// overload.
TestConfig& TestConfig::Set(const std::string& element, const std::string& attribute, double value) {
    std::ostringstream text;
    text << value;
    return Set(element, attribute, text.str());
}

TestConfig& TestConfig::Remove(const std::string& element) {
    // The name stays in m_order and Xml() passes over it. Removing an absent element does nothing.
    m_elements.erase(element);
    return *this;
}

std::string TestConfig::Xml() const {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<App>\n    <cam1>\n";
    for (const std::string& element : m_order) {
        const auto found = m_elements.find(element);
        if (found == m_elements.end()) {
            continue;
        }
        xml << "        <" << element;
        for (const auto& [name, text] : found->second) {
            // The text is inserted without escaping, so values must not contain quotes, ampersands
            // or angle brackets.
            xml << ' ' << name << "=\"" << text << '"';
        }
        xml << "/>\n";
    }
    xml << "    </cam1>\n</App>\n";
    return xml.str();
}

void TestConfig::Write() const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a detector opens it. An earlier file is replaced.
    std::ofstream("rcapp.xml", std::ios::binary) << Xml();
    std::filesystem::create_directories("Data");
}

std::string ReadAttribute(const std::string& element, const std::string& attribute) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile("rcapp.xml") != tinyxml2::XML_SUCCESS) {
        return "";
    }
    // Each lookup passes a null on to the next, so a gap at any level ends in "". An attribute
    // that exists but is empty gives the same result.
    const tinyxml2::XMLElement* app = doc.FirstChildElement("App");
    const tinyxml2::XMLElement* cam = app != nullptr ? app->FirstChildElement("cam1") : nullptr;
    const tinyxml2::XMLElement* section = cam != nullptr ? cam->FirstChildElement(element.c_str()) : nullptr;
    const char* value = section != nullptr ? section->Attribute(attribute.c_str()) : nullptr;
    // The pointer refers to memory owned by the document, so the text is copied into the returned
    // string before the document is destroyed.
    return value != nullptr ? value : "";
}

void FillRotatedRect(cv::Mat& picture, cv::Point2f centre, cv::Size2f size, float angle, const cv::Scalar& colour) {
    cv::Point2f corners[4];
    cv::RotatedRect(centre, size, angle).points(corners);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& corner : corners) {
        // Rounding to whole pixels can move a corner by up to half a pixel per axis, so the drawn
        // centre and angle are only approximately those asked for.
        polygon.emplace_back(cvRound(corner.x), cvRound(corner.y));
    }
    cv::fillConvexPoly(picture, polygon, colour, cv::LINE_8);
}

namespace {

// A 120 x 50 bar pointing along +x with a notch cut into its tail: the
// outline's smallest enclosing rectangle is the bar, and the notch tells head
// from tail.
std::vector<cv::Point> ArrowCorners(cv::Point2f centre, double angle, double scale) {
    // The last corner is the notch, 35 deep. It takes 875 from the bar's 6000, which moves the
    // centre of area about 8.3 towards the head; `centre` means the middle of the bar, not that
    // point.
    const std::vector<cv::Point2f> outline = {{-60, -25}, {60, -25}, {60, 25}, {-60, 25}, {-25, 0}};
    const double radians = angle * CV_PI / 180.0;
    // Turned the way cv::RotatedRect turns its corners for a positive angle.
    const double c = std::cos(radians);
    // The picture's y axis points down, so at 90 degrees the head, (60, 0), turns to (0, 60) and
    // points downwards.
    const double s = std::sin(radians);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : outline) {
        // Scaling comes before rounding to keep the fraction: x = 40.3 becomes 645 at scale 16,
        // which stands for 40.31, but 40 at scale 1.
        polygon.emplace_back(cvRound((centre.x + p.x * c - p.y * s) * scale),
                             cvRound((centre.y + p.x * s + p.y * c) * scale));
    }
    return polygon;
}

} // namespace

void FillArrow(cv::Mat& picture, cv::Point2f centre, float angle, const cv::Scalar& colour) {
    // The notch makes the outline concave, so the general polygon fill is needed instead of the
    // convex one used for rectangles.
    cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{ArrowCorners(centre, angle, 1.0)}, colour, cv::LINE_8);
}

void FillArrowSmooth(cv::Mat& picture, cv::Point2f centre, double angle, const cv::Scalar& colour) {
    constexpr int kFractionBits = 4;
    // The scale and the shift must come from the same constant: corners multiplied by 16 but drawn
    // without the shift would land 16 times too far out.
    cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{ArrowCorners(centre, angle, 1 << kFractionBits)},
                 colour, cv::LINE_AA, kFractionBits);
}
TestConfig RegionConfig() {
    // Set() returns a reference to the temporary; returning by value copies it before the
    // temporary is gone.
    return TestConfig().Set("FilterConfiguration", "StartX", kStart.x).Set("FilterConfiguration", "StartY", kStart.y);
}

} // namespace DetectorTest
