#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// The pictures and working directories the pass benchmark runs on.
namespace BenchScene {

/// A scene: a picture size and a number of parts, or the shipped sample.
struct Scene {
    std::string name;
    cv::Size size;  // empty: the shipped sample picture
    int parts = 0;
};

/// The part outline: a bar with a notch in its tail, so that head and tail
/// differ and the 0-360 orientation has something to decide.
void FillPart(cv::Mat& picture, cv::Point2f centre, float angle);

/// A light grey, slightly noisy belt with `parts` red parts at seeded random
/// angles, in a grid so that none touch.
cv::Mat BeltPicture(cv::Size size, int parts);

/// A temporary working directory, entered on construction: "rcapp.xml" from
/// the shipped file with the detector type, picture size and region set for
/// the scene, "Data/Sim.bmp" (the scene's picture) and "Data/contourOrig.bmp"
/// (one upright part to teach from). Left and removed on destruction.
class WorkDir {
public:
    WorkDir(const Scene& scene, const std::string& detectorType);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    static const char* PictureFile() { return "./Data/Sim.bmp"; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

/// The directory of the shipped rcapp.xml and Data/.
std::filesystem::path SourceDir();

} // namespace BenchScene
