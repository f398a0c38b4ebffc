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

// The calibration points, each group all there or not at all.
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

[[noreturn]] void RefusePoint(const std::string& fileName, const RequiredNumbers& group, const char* attribute) {
    Refuse(fileName, std::string("has no calibration point ") + attribute + " in App/cam1/" + group.element,
           std::string("calibrate again, or ") + kRemedy);
}

// A group with none of its points is not calibrated yet: the wizard stores
// them into the element. Only a group that is partly there, or holds values
// that are not finite numbers, is damaged.
bool HasCalibrationPoints(const std::string& fileName, const tinyxml2::XMLElement& element,
                          const RequiredNumbers& group) {
    bool anyPresent = false;
    const char* firstAbsent = nullptr;
    for (const char* attribute : group.attributes) {
        if (attribute == nullptr) {
            break;
        }
        double value = 0.0;
        const tinyxml2::XMLError read = element.QueryDoubleAttribute(attribute, &value);
        if (read == tinyxml2::XML_NO_ATTRIBUTE) {
            firstAbsent = firstAbsent != nullptr ? firstAbsent : attribute;
            continue;
        }
        anyPresent = true;
        if (read != tinyxml2::XML_SUCCESS || !std::isfinite(value)) {
            RefusePoint(fileName, group, attribute);
        }
    }
    if (anyPresent && firstAbsent != nullptr) {
        RefusePoint(fileName, group, firstAbsent);
    }
    return anyPresent;
}

CalibrationState CheckCalibrationPoints(const std::string& fileName, const tinyxml2::XMLElement& cam) {
    CalibrationState state = CalibrationState::Stored;
    for (const RequiredNumbers& group : kCalibrationPoints) {
        if (!HasCalibrationPoints(fileName, *cam.FirstChildElement(group.element), group)) {
            state = CalibrationState::NotYet;
        }
    }
    return state;
}

} // namespace

CalibrationState CheckConfiguration(const std::string& fileName) {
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
    return CheckCalibrationPoints(fileName, *cam);
}
