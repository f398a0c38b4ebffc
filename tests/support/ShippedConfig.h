#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace TestSupport {

/// One attribute to change in the shipped configuration: element, attribute, value.
struct Setting {
    std::string element;
    std::string attribute;
    std::string value;
};

/// Writes the shipped rcapp.xml into the working directory with the given
/// changes; a change with an empty attribute name removes its element.
void WriteShippedConfig(const std::vector<Setting>& changes);

/// Writes a picture (and its folder) under a temporary name and renames it,
/// so a reader on another thread or process never sees half a file.
void WritePicture(const std::string& path, const cv::Mat& picture);

} // namespace TestSupport
