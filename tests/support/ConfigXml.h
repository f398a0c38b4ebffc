#pragma once

#include <string>

#include <tinyxml2.h>

namespace VisionTests {

/// A configuration file with a `camera` and a `FilterConfiguration` element,
/// each carrying the given attribute text.
inline std::string FilterConfigXml(const std::string& cameraAttributes, const std::string& filterAttributes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<App>\n    <cam1>\n        <camera " + cameraAttributes +
           "/>\n        <FilterConfiguration " + filterAttributes + "/>\n    </cam1>\n</App>\n";
}

/// The usual camera: 640 x 480, contour detection.
inline std::string Camera640x480(const std::string& detectorType = "Contour") {
    return "DetectorType=\"" + detectorType + "\" width=\"640\" height=\"480\"";
}

/// Reads one attribute of App/cam1/<element> straight from the file, without
/// the code under test; "<missing>" when it is not there.
inline std::string AttributeInFile(const std::string& fileName, const char* element, const char* attribute) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(fileName.c_str()) != tinyxml2::XML_SUCCESS) {
        return "<unreadable>";
    }
    const tinyxml2::XMLElement* app = doc.FirstChildElement("App");
    const tinyxml2::XMLElement* cam = app != nullptr ? app->FirstChildElement("cam1") : nullptr;
    const tinyxml2::XMLElement* section = cam != nullptr ? cam->FirstChildElement(element) : nullptr;
    const char* value = section != nullptr ? section->Attribute(attribute) : nullptr;
    return value != nullptr ? value : "<missing>";
}

inline std::string FilterAttribute(const char* attribute) {
    return AttributeInFile("rcapp.xml", "FilterConfiguration", attribute);
}

} // namespace VisionTests
