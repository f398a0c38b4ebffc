/*
 * Paints the belt pictures for the pass benchmark and builds the temporary directory it runs in.
 * FillPart draws one part and serves both the belt, where BeltPicture spreads parts over a grid
 * and adds noise, and the single reference part. WorkDir enters its directory first and then fills
 * it through relative paths, either with the shipped sample or with a generated scene. The changed
 * settings are saved there, so the shipped file stays as it is.
 */
#include "BenchScene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "BenchSupport.h"

namespace BenchScene {

namespace {

const cv::Scalar kBelt(170, 172, 175);
const cv::Scalar kRed(20, 20, 230);

using BenchSupport::SetAttribute;

// The same relative path names source and target, so this must run after the working directory has
// been entered.
void CopyShipped(const char* relative) {
    std::filesystem::copy_file(SourceDir() / relative, relative,
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace

std::filesystem::path SourceDir() {
    return OCELIX_SOURCE_DIR;
}

void FillPart(cv::Mat& picture, cv::Point2f centre, float angle) {
    // Pixels around the centre: a 90 x 36 bar whose notch reaches 27 in from the left end. Its
    // area is 3240 - 486 = 2754, within the 1000 to 20000 that BarePass accepts.
    const std::vector<cv::Point2f> outline = {{-45, -18}, {45, -18}, {45, 18}, {-45, 18}, {-18, 0}};
    const double radians = angle * CV_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : outline) {
        // As y runs downward, a positive angle turns clockwise on the screen. At 90 degrees the
        // corner (45, -18) lands at (18, 45) from the centre.
        polygon.emplace_back(cvRound(centre.x + p.x * c - p.y * s), cvRound(centre.y + p.x * s + p.y * c));
    }
    cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{polygon}, kRed, cv::LINE_8);
}

cv::Mat BeltPicture(cv::Size size, int parts) {
    cv::Mat picture(size, CV_8UC3, kBelt);
    // The fixed seed gives the same picture for the same size and number of parts, so runs can be
    // compared.
    cv::RNG rng(15);
    // Each part gets a grid cell of its own.
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(parts * size.width / double(size.height)))));
    const int rows = (parts + columns - 1) / columns;
    const float cellWidth = static_cast<float>(size.width) / columns;
    const float cellHeight = static_cast<float>(size.height) / rows;
    for (int i = 0; i < parts; ++i) {
        // The integer division picks the row: part 4 of that grid is in column 1, row 1, centred
        // at (320, 360).
        const cv::Point2f centre((i % columns + 0.5f) * cellWidth, (i / columns + 0.5f) * cellHeight);
        FillPart(picture, centre, static_cast<float>(rng.uniform(0.0, 360.0)));
    }
    // A camera's sensor noise (8-bit, so only upwards; the colours stay in range).
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(4), cv::Scalar::all(3));
    // OpenCV's addition saturates, so bright pixels stop at 255 and do not wrap round.
    picture += noise;
    return picture;
}

WorkDir::WorkDir(const Scene& scene, const std::string& detectorType) : m_previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ocelix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a temporary directory");
    }
    m_path = pattern;
    std::filesystem::current_path(m_path);
    std::filesystem::create_directories("Data");

    tinyxml2::XMLDocument config;
    if (config.LoadFile((SourceDir() / "rcapp.xml").c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("could not read the shipped rcapp.xml");
    }
    SetAttribute(config, "camera", "DetectorType", detectorType);
    SetAttribute(config, "camera", "SimulationImageFile", PictureFile());
    // An empty size selects the shipped sample, and the picture size and region keep their shipped
    // settings.
    if (scene.size.empty()) {
        // The shipped sample as it is shipped: its picture, its taught part.
        std::filesystem::copy_file(SourceDir() / "Data/SimPic.bmp", PictureFile());
        CopyShipped("Data/contourOrig.bmp");
    } else {
        SetAttribute(config, "camera", "width", std::to_string(scene.size.width));
        SetAttribute(config, "camera", "height", std::to_string(scene.size.height));
        // One less than the picture each way, 639 x 479 for 640 x 480, the size of the region
        // BarePass uses.
        SetAttribute(config, "FilterConfiguration", "WidthX", std::to_string(scene.size.width - 1));
        SetAttribute(config, "FilterConfiguration", "WidthY", std::to_string(scene.size.height - 1));
        cv::imwrite(PictureFile(), BeltPicture(scene.size, scene.parts));
        // The reference keeps this size for any scene. FillPart does not scale, so its part is as
        // large as those on the belt.
        cv::Mat reference(480, 640, CV_8UC3, kBelt);
        FillPart(reference, {320, 240}, 0);
        cv::imwrite("Data/contourOrig.bmp", reference);
    }
    CopyShipped("Data/NoCamera.bmp");
    config.SaveFile("rcapp.xml");
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    // Leave the directory before it is deleted; failures here are ignored and do not throw from
    // the destructor.
    std::filesystem::current_path(m_previous, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace BenchScene
