#include "Calibration.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "DataTypes/VectorN.h"
#include "MarkPattern.h"
#include "ModelLens.h"

namespace {

using Vector3 = Calibration::Vector3;
using Matrix44 = Calibration::Matrix44;

// The frame spanned by three marks: the two arms, their normal and the corner.
Matrix44 MarkFrame(const std::vector<Vector3>& points) {
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    Matrix44 frame;
    frame.SetColumnVector(0, u);
    frame.SetColumnVector(1, v);
    frame.SetColumnVector(2, Vector3::Cross(u, v));
    frame.SetColumnVector(3, points[0]);
    return frame;
}

bool UsableMarks(const std::vector<Vector3>& points, const char* what) {
    if (points.size() < Calibration::kMarkCount) {
        std::cerr << "Calibration needs four " << what << " points, found " << points.size() << std::endl;
        std::cerr << "Not calibrated: the " << what << " calibration points are missing" << std::endl;
        return false;
    }
    if (!MarkPattern::FourPlausible(points)) {
        std::cerr << "Not calibrated: the " << what << " calibration points are not finite or out of range" << std::endl;
        return false;
    }
    return true;
}

Vector3 Apply(const Matrix44& transform, float x, float y, float z) {
    const float homogeneous[4] = {x, y, z, 1.0f};
    const App::DataTypes::VectorN result = transform * App::DataTypes::VectorN(4, homogeneous);
    return Vector3(result[0], result[1], result[2]);
}

} // namespace

Calibration Calibration::Make(Points points, cv::Size pictureSize, std::optional<CameraModel> model,
                              std::string modelRefusal, std::uint64_t number) {
    Calibration calibration;
    calibration.m_points = std::move(points);
    calibration.m_pictureSize = pictureSize;
    calibration.m_number = number;
    calibration.m_model = std::move(model);
    calibration.m_modelRefusal = std::move(modelRefusal);
    if (calibration.BuildTransforms() && calibration.BuildPerspective()) {
        calibration.BuildPlane();
    }
    return calibration;
}

bool Calibration::BuildTransforms() {
    if (!UsableMarks(m_points.camera, "camera") || !UsableMarks(m_points.robot, "robot")) {
        return false;
    }
    Matrix44 cameraInverse;
    const Matrix44 cameraFrame = MarkFrame(m_points.camera);
    try {
        cameraInverse = cameraFrame.Inverse();
    } catch (const std::runtime_error&) {
        std::cout << "________________________________________________________________________ Exeption______________"
                  << std::endl;
        return false;
    }
    Matrix44 robotInverse;
    const Matrix44 robotFrame = MarkFrame(m_points.robot);
    try {
        robotInverse = robotFrame.Inverse();
    } catch (const std::runtime_error&) {
        std::cout << "Determinatne is zero: Invalid Points" << std::endl;
        return false;
    }
    // The product applies its right operand after its left one: image point
    // -> mark coordinates -> robot position, and the reverse.
    m_cameraToRobot = cameraInverse * robotFrame;
    m_robotToCamera = robotInverse * cameraFrame;
    m_valid = true;
    return true;
}

// Without a camera model the perspective map gives every pose, so marks that
// give none give no calibration. With one the model's plane gives them, and
// the map is only what TransformToRobot shows: the affine map stands in.
bool Calibration::BuildPerspective() {
    std::string error;
    if (m_perspective.Build(m_points.camera, m_points.robot, error)) {
        KeepPerspectiveOfTilt();
        return true;
    }
    if (m_model) {
        return true;
    }
    std::cerr << "Not calibrated: " << error << std::endl;
    // As if none had been built: not calibrated, the maps are the identity.
    m_cameraToRobot = Matrix44();
    m_robotToCamera = Matrix44();
    m_valid = false;
    return false;
}

// Distortion read as perspective is extrapolated by the map, worse than the
// affine map of three marks is off: 3 % barrel distortion puts the picture's
// corners 18 px off through it, 3 px through the affine map. Marks stored
// before they were checked for it still give a calibration, the affine one.
void Calibration::KeepPerspectiveOfTilt() {
    if (m_model) {
        return;
    }
    const std::string distortion = m_perspective.LensDistortion(TurnedSize(m_pictureSize, m_points.rotation));
    if (distortion.empty()) {
        return;
    }
    std::cerr << "Calibration: " << distortion << "; the affine map of P0, P1 and P2 is used" << std::endl;
    m_perspective = MarkPerspective();
}

cv::Size Calibration::TurnedSize(cv::Size raw, int rotation) {
    return rotation % 2 == 0 ? raw : cv::Size(raw.height, raw.width);
}

void Calibration::BuildPlane() {
    if (!m_model) {
        return;
    }
    std::string error;
    if (!MakePlane(*m_model, m_pictureSize, m_points.camera, m_points.rotation, m_points.robot, m_plane, error)) {
        m_planeRefusal = "camera model: " + error;
        std::cerr << "Calibration through the camera model failed: " << error << std::endl;
        return;
    }
    std::cout << "Marks' reprojection error through the camera model: " << m_plane.ReprojectionError()
              << " px (limit " << MarkPlane::kReprojectionLimit << ")" << std::endl;
}

// The marks were found in the picture as turned when they were searched; the
// lens model is of the camera's own picture.
bool Calibration::MakePlane(const CameraModel& model, cv::Size pictureSize, const std::vector<Vector3>& camera,
                            int rotation, const std::vector<Vector3>& robot, MarkPlane& plane, std::string& error) {
    if (camera.size() < kMarkCount || robot.size() < kMarkCount) {
        error = "four camera and four robot points are needed";
        return false;
    }
    Calibration frame;
    frame.m_pictureSize = pictureSize;
    std::vector<cv::Point2f> marks;
    std::vector<cv::Point3d> taught;
    for (size_t k = 0; k < kMarkCount; ++k) {
        marks.push_back(frame.ToRawPicture({camera[k].x, camera[k].y}, rotation));
        taught.emplace_back(robot[k].x, robot[k].y, robot[k].z);
    }
    return plane.Build(model, marks, taught, error);
}

std::string Calibration::Refusal() const {
    if (!m_valid) {
        return kNotCalibrated;
    }
    if (!m_modelRefusal.empty()) {
        return m_modelRefusal;
    }
    if (m_model && !m_plane.IsBuilt()) {
        return m_planeRefusal.empty() ? std::string("camera model: not calibrated") : m_planeRefusal;
    }
    return std::string();
}

Vector3 Calibration::ToRobot(float x, float y, float z) const {
    if (!m_perspective.IsBuilt()) {
        return Apply(m_cameraToRobot, x, y, z);
    }
    cv::Point3d robot;
    if (!m_perspective.ToRobot({x, y, z}, robot)) {
        return Vector3(NAN, NAN, NAN);
    }
    return Vector3(static_cast<float>(robot.x), static_cast<float>(robot.y), static_cast<float>(robot.z));
}

Vector3 Calibration::ToCamera(float x, float y, float z) const {
    if (!m_perspective.IsBuilt()) {
        return Apply(m_robotToCamera, x, y, z);
    }
    cv::Point3d picture;
    if (!m_perspective.ToPicture({x, y, z}, picture)) {
        return Vector3(NAN, NAN, NAN);
    }
    return Vector3(static_cast<float>(picture.x), static_cast<float>(picture.y), static_cast<float>(picture.z));
}

Vector3 Calibration::ThreeMarkToRobot(float x, float y, float z) const { return Apply(m_cameraToRobot, x, y, z); }

cv::Point2f Calibration::ToRawPicture(cv::Point2f turned, int rotation) const {
    // Each coordinate is a float minus a whole number: worked in double and
    // rounded once, exactly what the float arithmetic gave.
    return PictureTurn::ToRaw(turned, rotation, m_pictureSize);
}

int Calibration::QuarterTurnsTo(int rotation) const {
    // Counted in 64 bits and brought into 0..3 whatever the two values in the file.
    const long long turns = (static_cast<long long>(rotation) - m_points.rotation) % 4;
    return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

cv::Point2f Calibration::ToCalibrationTurn(cv::Point2f point, int rotation) const {
    return TurnBetween(point, QuarterTurnsTo(rotation), rotation, m_points.rotation, m_pictureSize);
}

cv::Point2f Calibration::TurnBetween(cv::Point2f point, int quarterTurns, int rotationNow, int rotationThen,
                                     cv::Size pictureSize) {
    if (quarterTurns == 0) {
        return point;
    }
    const float angle = static_cast<float>(quarterTurns * M_PI / 2.0);
    const int sizeX = pictureSize.width;
    const int sizeY = pictureSize.height;
    const bool turnedNow = rotationNow == 1 || rotationNow == 3;
    const cv::Point2f centreNow = turnedNow ? cv::Point2f(sizeY / 2, sizeX / 2) : cv::Point2f(sizeX / 2, sizeY / 2);
    const bool turnedThen = !(rotationThen == 0 || rotationThen == 2);
    const cv::Point2f centreThen = turnedThen ? cv::Point2f(sizeY / 2, sizeX / 2) : cv::Point2f(sizeX / 2, sizeY / 2);
    const double x = point.x - centreNow.x;
    const double y = point.y - centreNow.y;
    const cv::Point2f turned(static_cast<float>(std::cos(angle) * x + std::sin(angle) * y),
                             static_cast<float>(-std::sin(angle) * x + std::cos(angle) * y));
    return turned + centreThen;
}
