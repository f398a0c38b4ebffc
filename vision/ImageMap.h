#pragma once

#include <map>
#include <string>
#include <vector>

/// Encoded images by name ("overview", "filtered", "binaryDetectionFrame",
/// "originalContour", "calibration"), each a JPEG byte string.
using ImageMap = std::map<std::string, std::vector<unsigned char>>;
