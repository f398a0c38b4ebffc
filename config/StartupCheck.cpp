#include "StartupCheck.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <tinyxml2.h>

namespace {

const char* const kRemedy =
    "copy the shipped default configuration (/usr/share/ocelix/rcapp.xml, or rcapp.xml from the source tree) "
    "into the working directory";

// The sections of App/cam1 that the vision task and the detectors read.
const char* const kRequiredElements[] = {
    "camera",         "FilterConfiguration",  "CamCalibrationPoints",    "RobCalibrationPoints",
    "OffsetValues",   "BlobDetectorSettings", "ContourDetectorSettings", "OriginalContourSettings",
};

// The calibration points: without them every pose would be a pixel position.
struct RequiredNumbers {
    const char* element;
    const char* attributes[12];
};
const RequiredNumbers kCalibrationPoints[] = {
    {"CamCalibrationPoints", {"P0x", "P0y", "P1x", "P1y", "P2x", "P2y", "P3x", "P3y"}},
    {"RobCalibrationPoints", {"P0x", "P0y", "P0z", "P1x", "P1y", "P1z", "P2x", "P2y", "P2z", "P3x", "P3y", "P3z"}},
};

[[noreturn]] void Refuse(const std::string& fileName, const std::string& problem, const std::string& remedy) {
    throw std::runtime_error(fileName + " " + problem + ": " + remedy);
}

void CheckReadable(const std::string& fileName) {
    std::ifstream probe(fileName);
    if (!probe) {
        const int error = errno;
        if (error == ENOENT) {
            Refuse(fileName, "not found in the working directory", kRemedy);
        }
        Refuse(fileName, std::string("cannot be opened (") + std::strerror(error) + ")",
               std::string("give the program read and write access to it, or ") + kRemedy);
    }
}

void CheckCalibrationPoints(const std::string& fileName, const tinyxml2::XMLElement& cam) {
    for (const RequiredNumbers& group : kCalibrationPoints) {
        const tinyxml2::XMLElement* element = cam.FirstChildElement(group.element);
        for (const char* attribute : group.attributes) {
            if (attribute == nullptr) {
                break;
            }
            double value = 0.0;
            if (element->QueryDoubleAttribute(attribute, &value) != tinyxml2::XML_SUCCESS || !std::isfinite(value)) {
                Refuse(fileName,
                       std::string("has no calibration point ") + attribute + " in App/cam1/" + group.element,
                       std::string("calibrate again, or ") + kRemedy);
            }
        }
    }
}

} // namespace

void CheckConfiguration(const std::string& fileName) {
    CheckReadable(fileName);
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.LoadFile(fileName.c_str()) != tinyxml2::XML_SUCCESS) {
        Refuse(fileName,
               std::string("is not a readable XML file (") + doc.ErrorName() + " at line " +
                   std::to_string(doc.ErrorLineNum()) + ")",
               std::string("repair it, or ") + kRemedy);
    }
    const tinyxml2::XMLElement* app = doc.FirstChildElement("App");
    if (app == nullptr) {
        Refuse(fileName, "lacks the element App", kRemedy);
    }
    const tinyxml2::XMLElement* cam = app->FirstChildElement("cam1");
    if (cam == nullptr) {
        Refuse(fileName, "lacks the element App/cam1", kRemedy);
    }
    for (const char* element : kRequiredElements) {
        if (cam->FirstChildElement(element) == nullptr) {
            Refuse(fileName, std::string("lacks the element App/cam1/") + element,
                   std::string("add it from the shipped default, or ") + kRemedy);
        }
    }
    CheckCalibrationPoints(fileName, *cam);
}
