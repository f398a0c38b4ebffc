#include "StartupCheck.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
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

// The contour detector's orientation modes as the program writes them: none,
// and parts told apart up to a quarter, a half and a full turn. With any other
// value every angle it gives is 0.
const char* const kAngleRanges[] = {"0", "90", "180", "360"};
const char* const kAngleRangeList = "0, 90, 180, 360";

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

// Only the exact texts: "90.5" or "90abc" would pass for 90 by the detector's
// reading, though nobody meant that.
void CheckAngleRange(const std::string& fileName, const tinyxml2::XMLElement& cam) {
    const char* const text = cam.FirstChildElement("ContourDetectorSettings")->Attribute("AngleRange");
    if (text == nullptr) {
        Refuse(fileName,
               std::string("has no AngleRange in App/cam1/ContourDetectorSettings, one of ") + kAngleRangeList,
               std::string("set one of them there, or ") + kRemedy);
    }
    const auto known = [text](const char* range) { return std::strcmp(text, range) == 0; };
    if (std::none_of(std::begin(kAngleRanges), std::end(kAngleRanges), known)) {
        Refuse(fileName,
               std::string("has AngleRange \"") + text + "\" in App/cam1/ContourDetectorSettings, none of " +
                   kAngleRangeList,
               std::string("set one of them there, or ") + kRemedy);
    }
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
    CheckAngleRange(fileName, *cam);
    return CheckCalibrationPoints(fileName, *cam);
}
