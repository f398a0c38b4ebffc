/*
 * Draws the pictures of the accuracy benchmark and sets up the directory it runs in. A picture
 * starts as a texture of the plane in millimetres, gets its part or marks painted on, and is then
 * rendered through the rig's camera and degraded. Chessboards take the same last two steps, with a
 * board texture and several views. WorkDir changes the current directory of the whole process, so
 * relative paths used while it lives resolve inside it.
 */
#include "AccuracyScene.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "BenchSupport.h"

namespace AccuracyScene {

namespace {

const cv::Scalar kBelt(178, 182, 186);
// A red clear of the hue wrap at 180, so sensor noise cannot flip it there.
const cv::Scalar kRed(10, 70, 230);
const cv::Scalar kMarkColour(30, 30, 30);
constexpr double kMarkRadius = 8.0;
const cv::Point2d kRobotOrigin(300.0, -50.0);
constexpr double kRobotHeight = 20.0;
// The texture covers the picture of every rig with room to spare.
const cv::Point2d kFieldCorner(-200.0, -160.0);
// With the corner at (-200, -160) this spans -200 to 200 by -160 to 160, centred on the plane's
// origin.
const cv::Size2d kFieldSize(400.0, 320.0);
constexpr double kMmPerTexel = 0.1;
// Rays per pixel side: the sensor's anti-aliasing.
constexpr int kSamples = 4;

Synthetic::Texture Field() {
    return Synthetic::Plane(kFieldCorner, kFieldSize, kMmPerTexel, kBelt);
}

cv::Mat Shoot(const Rig& rig, const Synthetic::Texture& texture, cv::RNG& rng) {
    return Synthetic::Degrade(Synthetic::Render(rig.camera, texture, kSamples, kBelt), rig.degradation, rng);
}

using BenchSupport::SetAttribute;

} // namespace

std::vector<Rig> Rigs() {
    using Synthetic::Camera;
    // The ideal rig must stay first: WorkDir draws the reference part with Rigs().front(). Empty
    // braces keep the default degradation.
    return {
        {"ideal", Camera::Ideal(), {}},
        {"ideal, blur 1.5, noise 8, brightness x0.75", Camera::Ideal(), {1.5, 8.0, 0.75}},
        {"tilted 5 deg", Camera::Tilted(5.0), {}},
        {"barrel -3 %", Camera::Barrel(-3.0), {}},
    };
}

// Subtracting y turns the axis over. The mark (-140, -100) becomes (300 - 140, -50 + 100, 20) =
// (160, 50, 20).
App::DataTypes::Vector3 RobotOf(cv::Point2d planePoint) {
    return App::DataTypes::Vector3(static_cast<float>(kRobotOrigin.x + planePoint.x),
                                   static_cast<float>(kRobotOrigin.y - planePoint.y),
                                   static_cast<float>(kRobotHeight));
}

const std::vector<cv::Point2d>& Marks() {
    // The first three marks are corners of a 280 x 200 rectangle. The fourth is 0.6 times the
    // first, so it lies on the line from there to the origin.
    static const std::vector<cv::Point2d> kMarks = {{-140, -100}, {140, -100}, {-140, 100}, {-84, -60}};
    return kMarks;
}

// Uses the same outline as PartPicture, so the ground truth and the painted part cannot drift
// apart.
cv::Point2d Part::AreaCentre() const {
    return Synthetic::AreaCentre(Synthetic::ArrowOutline(centre, angle));
}

cv::Mat PartPicture(const Rig& rig, const Part& part, cv::RNG& rng) {
    Synthetic::Texture texture = Field();
    Synthetic::FillPolygon(texture, Synthetic::ArrowOutline(part.centre, part.angle), kRed);
    return Shoot(rig, texture, rng);
}

cv::Mat MarksPicture(const Rig& rig, cv::RNG& rng) {
    Synthetic::Texture texture = Field();
    for (const cv::Point2d& mark : Marks()) {
        Synthetic::FillDisk(texture, mark, kMarkRadius, kMarkColour);
    }
    return Shoot(rig, texture, rng);
}

void WriteChessboards(const Rig& rig, int count, const std::filesystem::path& folder, cv::RNG& rng) {
    const cv::Size inner(9, 6);
    const double square = 15.0;
    std::filesystem::create_directories(folder);
    const Synthetic::Texture board = Synthetic::Chessboard(inner, square);
    const auto views = Synthetic::ChessboardViews(rig.camera, inner, square, count);
    for (size_t i = 0; i < views.size(); ++i) {
        const cv::Mat picture = Synthetic::Degrade(Synthetic::Render(views[i], board, 2, cv::Scalar::all(128)),
                                                   rig.degradation, rng);
        // Numbering starts at 10, so up to 90 names keep two digits and sort in the order of the
        // views.
        cv::imwrite((folder / ("board" + std::to_string(10 + i) + ".png")).string(), picture);
    }
}

WorkDir::WorkDir(int angleRange) : m_previous(std::filesystem::current_path()) {
    // mkdtemp writes the unique name over the X's in place, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ocelix-accuracy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a temporary directory");
    }
    m_path = pattern;
    std::filesystem::current_path(m_path);
    std::filesystem::create_directories("Data");
    // The current directory has already changed, so a relative OCELIX_SOURCE_DIR would be looked
    // up inside the temporary one.
    const std::filesystem::path source = OCELIX_SOURCE_DIR;
    tinyxml2::XMLDocument config;
    if (config.LoadFile((source / "rcapp.xml").c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("could not read the shipped rcapp.xml");
    }
    // The constructor only names this picture; the caller has to write the file.
    SetAttribute(config, "camera", "SimulationImageFile", PictureFile());
    SetAttribute(config, "camera", "DetectorType", "Contour");
    // Dimmed light takes the red's value down to about 165.
    for (const char* element : {"ContourDetectorSettings", "OriginalContourSettings"}) {
        SetAttribute(config, element, "ColorMinS", "150");
        SetAttribute(config, element, "ColorMinV", "100");
    }
    SetAttribute(config, "ContourDetectorSettings", "AngleRange", std::to_string(angleRange).c_str());
    SetAttribute(config, "ContourDetectorSettings", "TestContours", "1");
    config.SaveFile("rcapp.xml");
    // The reference part, taught upright in the middle of an ideal picture.
    cv::RNG rng(1);
    // The fixed seed makes the reference the same on every run.
    cv::imwrite("Data/contourOrig.bmp", PartPicture(Rigs().front(), Part{{0.0, 0.0}, 0.0}, rng));
    std::filesystem::copy_file(source / "Data/NoCamera.bmp", "Data/NoCamera.bmp");
}

WorkDir::~WorkDir() {
    std::error_code ignored;
    // Step out before deleting, or the process would be left in a removed directory. The error
    // codes take file system failures in place of exceptions.
    std::filesystem::current_path(m_previous, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace AccuracyScene
