#pragma once

#include <cstddef>

namespace RobotSim::Web {

/// A file of the page, built into the program so it runs from anywhere.
struct WebAsset {
    /// The file's name below page/, such as "index.html".
    const char* name;
    const unsigned char* data;
    size_t size;
};

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

/// The asset of that name, or nullptr.
const WebAsset* FindWebAsset(const char* name);

} // namespace RobotSim::Web
