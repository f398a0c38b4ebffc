#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "DataTypes/Vector3.h"
#include "SyntheticCamera.h"

// The scenes of the accuracy benchmark: a conveyor plane seen through a
// synthetic camera, with the four calibration marks, one part at a known
// place and turn, or chessboards, all with exact ground truth in millimetres.
namespace AccuracyScene {

/// A camera to measure: the lens and pose, and what the picture suffers.
struct Rig {
    std::string name;
    Synthetic::Camera camera;
    Synthetic::Degradation degradation;
};
std::vector<Rig> Rigs();

/// The robot's frame: the plane's turned over (the robot's Z points up, toward
/// the camera, so its Y runs against the plane's) and moved.
App::DataTypes::Vector3 RobotOf(cv::Point2d planePoint);

/// P0 to P3 on the plane, millimetres.
const std::vector<cv::Point2d>& Marks();

/// A part: an arrow 50 x 22 mm, so the full turn is defined, pointing along
/// the plane's x axis at angle 0 (degrees, from x toward y).
struct Part {
    cv::Point2d centre;  // where it is placed (not its centre of area)
    double angle = 0.0;
    /// The centre of its area on the plane: the ground truth of the position.
    cv::Point2d AreaCentre() const;
};

/// Pictures as the camera takes them, degradations applied.
cv::Mat PartPicture(const Rig& rig, const Part& part, cv::RNG& rng);
cv::Mat MarksPicture(const Rig& rig, cv::RNG& rng);
/// `count` chessboard pictures through the rig's lens into `folder`.
void WriteChessboards(const Rig& rig, int count, const std::filesystem::path& folder, cv::RNG& rng);

/// A temporary working directory, entered on construction: the shipped
/// rcapp.xml set for the scenes (contour mode, 0-`angleRange` degrees with the shape
/// test, a colour range for the red parts under dimmed light too), the
/// reference part and the placeholder picture. Left and removed on destruction.
class WorkDir {
public:
    explicit WorkDir(int angleRange = 360);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    static const char* PictureFile() { return "./Data/Sim.bmp"; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

} // namespace AccuracyScene
