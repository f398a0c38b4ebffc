/*
 * Prepares a test's input files: a copy of the shipped configuration with changes applied in
 * order, and pictures. Failures throw, so no test runs on half-prepared input.
 */
#include "ShippedConfig.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <tinyxml2.h>

namespace TestSupport {

void WriteShippedConfig(const std::vector<Setting>& changes) {
    tinyxml2::XMLDocument doc;
    const std::string shipped = std::string(OCELIX_SOURCE_DIR) + "/rcapp.xml";
    if (doc.LoadFile(shipped.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("cannot read " + shipped);
    }
    tinyxml2::XMLElement* cam = doc.FirstChildElement("App")->FirstChildElement("cam1");
    for (const auto& change : changes) {
        tinyxml2::XMLElement* element = cam->FirstChildElement(change.element.c_str());
        if (element == nullptr) {
            throw std::runtime_error("no element " + change.element);
        }
        // A change without an attribute name removes the whole element, so a later change to it
        // throws unless another of that name remains.
        if (change.attribute.empty()) {
            cam->DeleteChild(element);
            continue;
        }
        element->SetAttribute(change.attribute.c_str(), change.value.c_str());
    }
    if (doc.SaveFile("rcapp.xml") != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("cannot write rcapp.xml");
    }
}

void WritePicture(const std::string& path, const cv::Mat& picture) {
    const std::filesystem::path target(path);
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path());
    }
    // The picture is written under a temporary name and renamed, so a reader never meets half a
    // file. The name ends in .bmp because imwrite picks the format by extension.
    const std::string temp = path + ".part.bmp";
    if (!cv::imwrite(temp, picture) || std::rename(temp.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace TestSupport
