// The vision task's use of the camera model: loading and checking it at
// start, the marks' plane built with every calibration, and found points
// carried onto that plane instead of through the three-mark affine map.
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>

#include "VisionTask.h"

namespace {

std::string SizeText(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

} // namespace

void VisionTask::LoadCameraModel() {
    auto lock = Lock();
    m_cameraModel.reset();
    m_cameraModelRefusal.clear();
    m_markPlane = MarkPlane();
    std::error_code missing;
    if (!std::filesystem::exists(CameraModel::kFileName, missing)) {
        return;
    }
    CameraModel model;
    std::string error;
    if (!CameraModel::Load(CameraModel::kFileName, model, error)) {
        m_cameraModelRefusal = std::string("camera model ") + CameraModel::kFileName + " refused: " + error;
    } else if (model.pictureSize != cv::Size(m_picSizeX, m_picSizeY)) {
        m_cameraModelRefusal = std::string("camera model ") + CameraModel::kFileName + " refused: it is for " +
                               SizeText(model.pictureSize) + " pictures, the camera gives " +
                               SizeText(cv::Size(m_picSizeX, m_picSizeY));
    }
    if (!m_cameraModelRefusal.empty()) {
        // Results are refused until the file is replaced or removed: the
        // operator meant the lens to be corrected, so a pose without the
        // correction is not the pose asked for.
        std::cerr << m_cameraModelRefusal << "; remove it or make a new one with ocelix-camera-model" << std::endl;
        return;
    }
    std::cout << "Camera model " << CameraModel::kFileName << ": " << SizeText(model.pictureSize) << ", RMS "
              << model.rms << " px, made " << model.date << std::endl;
    m_cameraModel = model;
    BuildMarkPlane();
}

bool VisionTask::HasCameraModel() const {
    auto lock = Lock();
    return m_cameraModel.has_value();
}

float VisionTask::GetMarksReprojectionError() const {
    auto lock = Lock();
    return m_markPlane.IsBuilt() ? static_cast<float>(m_markPlane.ReprojectionError()) : -1.0f;
}

// The marks were found in the picture as turned when they were searched; the
// lens model is of the camera's own picture.
bool VisionTask::MakeMarkPlane(MarkPlane& plane, const std::vector<Vector3>& camera, int rotation,
                               std::string& error) const {
    if (!m_cameraModel) {
        error = "no camera model";
        return false;
    }
    if (camera.size() < 4 || m_robCalibPoints.size() < 4) {
        error = "four camera and four robot points are needed";
        return false;
    }
    std::vector<cv::Point2f> marks;
    std::vector<cv::Point3d> robot;
    for (size_t k = 0; k < 4; ++k) {
        marks.push_back(ToRawPicture({camera[k].x, camera[k].y}, rotation));
        robot.emplace_back(m_robCalibPoints[k].x, m_robCalibPoints[k].y, m_robCalibPoints[k].z);
    }
    return plane.Build(*m_cameraModel, marks, robot, error);
}

void VisionTask::BuildMarkPlane() {
    auto lock = Lock();
    m_markPlane = MarkPlane();
    m_markPlaneRefusal.clear();
    if (!m_cameraModel) {
        return;
    }
    std::string error;
    if (!MakeMarkPlane(m_markPlane, m_camCalibPoints, m_calibRotation, error)) {
        m_markPlaneRefusal = "camera model: " + error;
        std::cerr << "Calibration through the camera model failed: " << error << std::endl;
        return;
    }
    std::cout << "Marks' reprojection error through the camera model: " << m_markPlane.ReprojectionError()
              << " px (limit " << MarkPlane::kReprojectionLimit << ")" << std::endl;
}

bool VisionTask::FoundMarksReprojection(int rotation, float& error) const {
    // Without robot points in use (a controller not calibrated yet) there is
    // no pose to check the marks against; the accuracy ratio decides then.
    if (!m_cameraModel || !m_marksFound || m_foundCamPoints.size() < 4 || m_robCalibPoints.size() < 4) {
        return false;
    }
    MarkPlane plane;
    std::string why;
    error = MakeMarkPlane(plane, m_foundCamPoints, rotation, why) ? static_cast<float>(plane.ReprojectionError())
                                                                  : -1.0f;
    return true;
}

bool VisionTask::ModelChecksMarks(int rotation, std::string& refusal) const {
    float error = 0.0f;
    if (!FoundMarksReprojection(rotation, error)) {
        return false;
    }
    refusal.clear();
    if (error < 0.0f) {
        refusal = "Camera points not adopted: the marks and the robot points give no camera pose";
    } else if (error > MarkPlane::kReprojectionLimit) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1) << "Camera points not adopted: reprojection error " << error
             << " px through the camera model, limit " << MarkPlane::kReprojectionLimit << " px";
        refusal = text.str();
    }
    return true;
}

cv::Point2f VisionTask::ToRawPicture(cv::Point2f turned, int rotation) const {
    const float right = static_cast<float>(m_picSizeX - 1);
    const float bottom = static_cast<float>(m_picSizeY - 1);
    // Undoes the filter's quarter turns: 1 clockwise, 2 half, 3 counter-clockwise.
    switch (((rotation % 4) + 4) % 4) {
    case 1:
        return {turned.y, bottom - turned.x};
    case 2:
        return {right - turned.x, bottom - turned.y};
    case 3:
        return {right - turned.y, turned.x};
    default:
        return turned;
    }
}

// A lens that stretches the picture more one way than the other (toward a
// corner of a distorted picture, across a tilt) turns an elongated part's
// principal axis in the picture away from the line that carries its axis on
// the plane. The part's spread, carried onto the plane through the model's
// local stretch, gives the axis there; the difference in radians (a few
// degrees at most) is what carrying the picture's axis misses. Zero without
// a spread, for a part too round to have an axis, or where the model cannot
// carry the points.
double VisionTask::AxisShear(cv::Point2f centre, const std::optional<cv::Vec3d>& spread) const {
    if (!spread) {
        return 0.0;
    }
    const double xx = (*spread)[0];
    const double xy = (*spread)[1];
    const double yy = (*spread)[2];
    // As round as AxisAngle counts a part without an axis.
    constexpr double kLeastElongation = 0.05;
    if (!(xx + yy > 0.0) || std::hypot(xx - yy, 2.0 * xy) / (xx + yy) < kLeastElongation) {
        return 0.0;
    }
    // The plane's millimetres per picture pixel at the centre, one column per picture axis.
    constexpr float kStep = 2.0f;
    Vector3 right;
    Vector3 left;
    Vector3 down;
    Vector3 up;
    const cv::Point2f across(kStep, 0.0f);
    const cv::Point2f along(0.0f, kStep);
    if (!ModelToRobot(centre + across, right) || !ModelToRobot(centre - across, left) ||
        !ModelToRobot(centre + along, down) || !ModelToRobot(centre - along, up)) {
        return 0.0;
    }
    const cv::Matx22d stretch((static_cast<double>(right.x) - left.x) / (2.0 * kStep),
                              (static_cast<double>(down.x) - up.x) / (2.0 * kStep),
                              (static_cast<double>(right.y) - left.y) / (2.0 * kStep),
                              (static_cast<double>(down.y) - up.y) / (2.0 * kStep));
    const cv::Matx22d onPicture(xx, xy, xy, yy);
    const cv::Matx22d onPlane = stretch * onPicture * stretch.t();
    const double pictureAxis = 0.5 * std::atan2(2.0 * xy, xx - yy);
    const cv::Vec2d carried = stretch * cv::Vec2d(std::cos(pictureAxis), std::sin(pictureAxis));
    const double carriedAxis = std::atan2(carried[1], carried[0]);
    const double planeAxis = 0.5 * std::atan2(2.0 * onPlane(0, 1), onPlane(0, 0) - onPlane(1, 1));
    // Both are axes: half a turn apart is the same axis.
    const double shear = std::remainder(planeAxis - carriedAxis, CV_PI);
    constexpr double kLargestShear = 5.0 * CV_PI / 180.0;
    return std::isfinite(shear) && std::abs(shear) <= kLargestShear ? shear : 0.0;
}

bool VisionTask::ModelToRobot(cv::Point2f turned, Vector3& robot) const {
    cv::Point3d onPlane;
    if (!m_markPlane.ToRobot(ToRawPicture(turned, m_filter.getRotation()), m_partHeight, onPlane)) {
        return false;
    }
    robot = Vector3(static_cast<float>(onPlane.x), static_cast<float>(onPlane.y), static_cast<float>(onPlane.z));
    return true;
}

// The part's turn in the robot's plane: two points along its axis in the
// picture, carried onto the plane through the model. Zero stays where the
// three-mark map puts it, the picture's x axis as the map carries it, so that
// the angle means the same with or without the model; in (-180, 180] as a
// pose reads it back.
bool VisionTask::ModelAngle(cv::Point2f centre, float pictureAngle, const std::optional<cv::Vec3d>& spread,
                            float& angle) const {
    constexpr float kReach = 10.0f;  // pixels either side of the centre
    const double a = pictureAngle * CV_PI / 180.0;
    const cv::Point2f along(static_cast<float>(kReach * std::cos(a)), static_cast<float>(kReach * std::sin(a)));
    Vector3 head;
    Vector3 tail;
    if (!ModelToRobot(centre + along, head) || !ModelToRobot(centre - along, tail)) {
        return false;
    }
    const double part = std::atan2(static_cast<double>(head.y) - tail.y, static_cast<double>(head.x) - tail.x) +
                        AxisShear(centre, spread);
    // The picture's x axis (as turned now) through the three-mark map.
    const double turn = QuarterTurnsSinceCalibration() * CV_PI / 2.0;
    constexpr double kLength = 1000.0;
    const Vector3 origin = TransformToRobot(0.0f, 0.0f, 0.0f);
    const Vector3 end = TransformToRobot(static_cast<float>(std::cos(turn) * kLength),
                                         static_cast<float>(-std::sin(turn) * kLength), 0.0f);
    const double zero = std::atan2(static_cast<double>(end.y) - origin.y, static_cast<double>(end.x) - origin.x);
    double degrees = std::fmod((part - zero) * 180.0 / CV_PI, 360.0);
    if (degrees <= -180.0) {
        degrees += 360.0;
    } else if (degrees > 180.0) {
        degrees -= 360.0;
    }
    angle = static_cast<float>(degrees);
    return true;
}
