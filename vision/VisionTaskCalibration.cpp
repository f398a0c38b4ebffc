#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "ConfigFile.h"
#include "DataTypes/VectorN.h"
#include "PictureFile.h"
#include "SafeNumbers.h"
#include "VisionTask.h"

namespace {
const char* const kCalibrationPicture = "./Data/CalibrationPicture.bmp";
const char* const kCalibrationPictureCache = "./Data/CalibrationPictureCache.bmp";
const char* const kSimulationCalibrationPicture = "./Data/SimPicCalib.bmp";
constexpr size_t kMarkCount = 4;

using Vector3 = App::DataTypes::Vector3;
using Matrix44 = App::DataTypes::Matrix44;

const char* const kPointAttributes[kMarkCount][3] = {
    {"P0x", "P0y", "P0z"}, {"P1x", "P1y", "P1z"}, {"P2x", "P2y", "P2z"}, {"P3x", "P3y", "P3z"}};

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

bool HasFourMarks(const std::vector<Vector3>& points, const char* what) {
    if (points.size() >= kMarkCount) {
        return true;
    }
    std::cerr << "Calibration needs four " << what << " points, found " << points.size() << std::endl;
    return false;
}

bool FourPlausible(const std::vector<Vector3>& points) {
    if (points.size() < kMarkCount) {
        return false;
    }
    for (size_t k = 0; k < kMarkCount; ++k) {
        if (!VisionTask::IsPlausible(points[k])) {
            return false;
        }
    }
    return true;
}

double Length(const Vector3& v) {
    return std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z);
}

// Four usable points whose arms span a frame. A configuration not calibrated
// yet reads its missing points as zeros, which span nothing: such a set is not
// there for the other set to be checked against or combined with.
bool SpansFrame(const std::vector<Vector3>& points) {
    if (!FourPlausible(points)) {
        return false;
    }
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    return Length(Vector3::Cross(u, v)) > 1e-6 * Length(u) * Length(v) && Length(u) > 0.0 && Length(v) > 0.0;
}

// Larger than any limit; stands for points that cannot be checked at all.
constexpr float kWorstAccuracy = 1000.0f;

// How much the arm-length ratio of the robot points may differ from that of
// the camera points: hand-taught points and a slightly tilted camera stay well
// inside it, while swapped arms (a ratio turned upside down) never do for a
// pattern whose arms differ by a fifth or more.
constexpr double kArmRatioTolerance = 0.15;

double ArmRatio(const std::vector<Vector3>& points) {
    return Length(points[1] - points[0]) / Length(points[2] - points[0]);
}

// The turning sense of P0 -> P1 -> P2 in the x-y plane.
double TurnSense(const std::vector<Vector3>& points) {
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    return static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x;
}

// Camera and robot points must describe the same pattern, or the map between
// them is sheared. A camera looking down at the robot's table sees it
// mirrored (picture y runs down, the viewing direction is the robot's -Z), so
// the two sets turn in opposite senses; the same sense means the robot points
// were taught mirrored or with P1 and P2 swapped.
// Why an adoption was refused for its accuracy: the measure beside its limit.
std::string AccuracyRefusal(const char* points, float accuracy, float limit) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << points << " points not adopted: accuracy " << accuracy << ", limit "
         << limit;
    return text.str();
}

bool SamePattern(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot, std::string& reason) {
    const double cameraRatio = ArmRatio(camera);
    const double robotRatio = ArmRatio(robot);
    if (!(std::fabs(robotRatio / cameraRatio - 1.0) <= kArmRatioTolerance)) {
        std::ostringstream text;
        text << std::setprecision(3) << "the arms P0-P1 : P0-P2 are " << robotRatio << " : 1 for the robot but "
             << cameraRatio << " : 1 in the picture, limit " << kArmRatioTolerance * 100.0
             << " %; are P1 and P2 swapped?";
        reason = text.str();
        return false;
    }
    const double robotSense = TurnSense(robot);
    // A pattern standing upright in the robot's frame has no sense in x-y.
    if (std::fabs(robotSense) > 1e-6 * Length(robot[1] - robot[0]) * Length(robot[2] - robot[0]) &&
        (robotSense > 0) == (TurnSense(camera) > 0)) {
        reason = "the robot points are mirrored against the camera's view of the marks; are P1 and P2 swapped?";
        return false;
    }
    return true;
}
} // namespace

bool VisionTask::IsPlausible(float value) {
    return std::isfinite(value) && std::fabs(value) <= kPlausibleLimit;
}

bool VisionTask::IsPlausible(const Vector3& point) {
    return IsPlausible(point.x) && IsPlausible(point.y) && IsPlausible(point.z);
}

bool VisionTask::HasValidCalibration() const {
    return m_transformsValid;
}

bool VisionTask::UsableMarks(const std::vector<Vector3>& points, const char* what) const {
    if (!HasFourMarks(points, what)) {
        std::cerr << "Not calibrated: the " << what << " calibration points are missing" << std::endl;
        return false;
    }
    if (!FourPlausible(points)) {
        std::cerr << "Not calibrated: the " << what << " calibration points are not finite or out of range" << std::endl;
        return false;
    }
    return true;
}

int VisionTask::determineCamCalibPoints() {
    auto lock = Lock();
    std::vector<cv::Point2f> points(kMarkCount);
    m_newCameraAccuracy = false;
    cv::Mat frame;
    {
        std::scoped_lock captureLock(m_captureMutex);
        if (m_simulation) {
            frame = PictureFile::Read(kSimulationCalibrationPicture, cv::IMREAD_COLOR);
            if (frame.empty()) {
                std::cout << "Empty Frame" << std::endl;
                return 0;
            }
        } else if (!m_capture->Read(frame)) {
            std::cerr << "DoCalibration(): read failed: no frames have been grabbed!" << std::endl;
            return 0;
        }
    }
    if (frame.empty()) {
        std::cerr << "ERROR! blank m_frame grabbed\n";
        return 0;
    }
    cv::Mat filtered;
    m_filter.DoFilter(frame, filtered);
    m_marksFound = false;
    if (m_detector) {
        // The marks are measured in the picture that was searched.
        m_detector->SetSearchedOrigin(m_filter.GetSearchedOrigin());
    }
    if (m_detector && m_detector->getCalibrationPoints(frame, filtered, points) && points.size() >= kMarkCount) {
        // Only an adoption puts them in use: a search that is cancelled or
        // left with Back must not move the transforms.
        m_foundCamPoints.resize(kMarkCount);
        for (size_t k = 0; k < kMarkCount; ++k) {
            m_foundCamPoints[k] = Vector3(points[k].x, points[k].y, 0.0f);
        }
        m_newCameraAccuracy = true;
        m_marksFound = true;
        const float accuracy = getMeasureAccuracy(m_foundCamPoints);
        // With a camera model the marks' reprojection error is the check.
        std::string refusal;
        const bool passes = ModelChecksMarks(m_filter.getRotation(), refusal)
                                ? refusal.empty()
                                : accuracy < kCameraAccuracyLimit && accuracy > 0.1f;
        if (passes) {
            m_calibrated = true;
        } else {
            std::cout << "Punkte ungenau" << std::endl;
        }
    }
    m_images.clear();
    EncodeImage("calibration", frame);
    PictureFile::Write(kCalibrationPicture, frame);
    m_newCalibRotation = m_filter.getRotation();
    return m_calibrated ? 1 : 0;
}

// Refused points are not kept: the points in use stay as they were, so a bad
// pose from the robot control can never reach a later transform build.
bool VisionTask::determineRobCalibPoints(std::vector<Vector3> points) {
    auto lock = Lock();
    if (!FourPlausible(points)) {
        std::cerr << "Robot calibration points refused: a point is not finite or farther than " << kPlausibleLimit
                  << " mm from the origin" << std::endl;
        return false;
    }
    const double accuracy = getMeasureAccuracy(points);
    if (!(accuracy > 0.1 && accuracy < kRobotAccuracyLimit)) {
        return false;
    }
    m_robCalibPoints = std::move(points);
    return true;
}

bool VisionTask::AdoptRobotPoints(const std::vector<Vector3>& points) {
    std::string reason;
    return AdoptRobotPoints(points, reason);
}

bool VisionTask::AdoptRobotPoints(const std::vector<Vector3>& points, std::string& reason) {
    auto lock = Lock();
    if (!FourPlausible(points)) {
        reason = "Robot points not adopted: a point is not finite or out of range";
        return false;
    }
    const float accuracy = getMeasureAccuracy(points);
    if (!(accuracy > 0.1f && accuracy < kRobotAccuracyLimit)) {
        reason = AccuracyRefusal("Robot", accuracy, kRobotAccuracyLimit);
        return false;
    }
    // Without camera points in use (a controller not calibrated yet) the
    // robot points are stored alone; the camera step checks the pair.
    const bool withCamera = SpansFrame(m_camCalibPoints);
    std::string mismatch;
    if (withCamera && !SamePattern(m_camCalibPoints, points, mismatch)) {
        reason = "Robot points not adopted: " + mismatch;
        return false;
    }
    const std::vector<Vector3> previous = m_robCalibPoints;
    m_robCalibPoints = points;
    if (withCamera && !BuildTransformsFromPoints()) {
        m_robCalibPoints = previous;
        reason = "Robot points not adopted: the points span no frame";
        return false;
    }
    writeCalibPointsToFile("RobCalibrationPoints");
    reason.clear();
    return true;
}

bool VisionTask::AdoptCameraPoints(std::string& reason) {
    auto lock = Lock();
    if (!m_marksFound || m_foundCamPoints.size() < kMarkCount) {
        reason = "Camera points not adopted: four calibration marks are not found in the picture";
        return false;
    }
    const float accuracy = getMeasureAccuracy(m_foundCamPoints);
    std::string refusal;
    if (ModelChecksMarks(m_newCalibRotation, refusal)) {
        if (!refusal.empty()) {
            reason = refusal;
            return false;
        }
    } else if (!(accuracy > 0.1f && accuracy < kCameraAccuracyLimit)) {
        reason = AccuracyRefusal("Camera", accuracy, kCameraAccuracyLimit);
        return false;
    }
    const bool withRobot = SpansFrame(m_robCalibPoints);
    std::string mismatch;
    if (withRobot && !SamePattern(m_foundCamPoints, m_robCalibPoints, mismatch)) {
        reason = "Camera points not adopted: " + mismatch;
        return false;
    }
    const std::vector<Vector3> previousPoints = m_camCalibPoints;
    const int previousRotation = m_calibRotation;
    if (m_camCalibPoints.size() < kMarkCount) {
        m_camCalibPoints.resize(kMarkCount);
    }
    std::copy(m_foundCamPoints.begin(), m_foundCamPoints.end(), m_camCalibPoints.begin());
    // The marks were found in the picture as turned at the search; points of
    // later pictures are turned back to that orientation from now on, not
    // only after the file has been read again.
    m_calibRotation = m_newCalibRotation;
    if (withRobot && !BuildTransformsFromPoints()) {
        m_camCalibPoints = previousPoints;
        m_calibRotation = previousRotation;
        setOffsetTransformedToCamera();
        reason = "Camera points not adopted: the marks span no frame";
        return false;
    }
    setOffsetTransformedToCamera();
    writeCalibPointsToFile("CamCalibrationPoints");
    m_calibrated = true;
    reason.clear();
    return true;
}

float VisionTask::FoundMarksAccuracy() const {
    auto lock = Lock();
    float reprojection = 0.0f;
    if (FoundMarksReprojection(m_newCalibRotation, reprojection)) {
        return reprojection;
    }
    return m_marksFound ? getMeasureAccuracy(m_foundCamPoints) : -1.0f;
}

// How far the check mark P3 lies from where P0, P1 and P2 put it, relative to
// the pattern's size (its longer arm), as 1 + 100 x that ratio: 1 for an exact
// pattern, 2 for an error of 1 % of the pattern. Moving or turning the whole
// pattern does not change it, wherever the robot's origin lies.
float VisionTask::getMeasureAccuracy(std::vector<Vector3> points) const {
    if (points.size() < kMarkCount) {
        // Too few points can never be accepted: both checks want more than 0.1.
        return -1.0f;
    }
    const Vector3 u = points[1] - points[0];
    const Vector3 v = points[2] - points[0];
    const double size = std::max(Length(u), Length(v));
    const Vector3 expected = u * 0.2f + v * 0.2f + points[0];
    const double error = Length(points[3] - expected);
    const double accuracy = 1.0 + 100.0 * error / size;
    if (!std::isfinite(accuracy) || accuracy > kWorstAccuracy) {
        return kWorstAccuracy;
    }
    return static_cast<float>(accuracy);
}

float VisionTask::getMeasureAccuracy(const std::string& name) const {
    auto lock = Lock();
    if (name == "camera") {
        return getMeasureAccuracy(m_camCalibPoints);
    }
    if (name == "robot") {
        return getMeasureAccuracy(m_robCalibPoints);
    }
    std::cout << "Error name of points invalid" << std::endl;
    return -1.0f;
}

bool VisionTask::BuildTransformationMatrix() {
    auto lock = Lock();
    std::cout << "Build Transformation Matrix" << std::endl;
    readDataFromXMLFile();
    return BuildTransformsFromPoints();
}

bool VisionTask::BuildTransformsFromPoints() {
    auto lock = Lock();
    if (!UsableMarks(m_camCalibPoints, "camera") || !UsableMarks(m_robCalibPoints, "robot")) {
        return false;
    }
    Matrix44 cameraInverse;
    const Matrix44 cameraFrame = MarkFrame(m_camCalibPoints);
    try {
        cameraInverse = cameraFrame.Inverse();
    } catch (const std::runtime_error&) {
        std::cout << "________________________________________________________________________ Exeption______________"
                  << std::endl;
        return false;
    }
    Matrix44 robotInverse;
    const Matrix44 robotFrame = MarkFrame(m_robCalibPoints);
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
    m_transformsValid = true;
    BuildMarkPlane();
    setOffsetTransformedToCamera();
    return true;
}

VisionTask::Vector3 VisionTask::TransformToRobot(float x, float y, float z) const {
    auto lock = Lock();
    const float homogeneous[4] = {x, y, z, 1.0f};
    const App::DataTypes::VectorN result = m_cameraToRobot * App::DataTypes::VectorN(4, homogeneous);
    return Vector3(result[0], result[1], result[2]);
}

VisionTask::Vector3 VisionTask::TransformToCamera(float x, float y, float z) const {
    auto lock = Lock();
    const float homogeneous[4] = {x, y, z, 1.0f};
    const App::DataTypes::VectorN result = m_robotToCamera * App::DataTypes::VectorN(4, homogeneous);
    return Vector3(result[0], result[1], result[2]);
}

void VisionTask::setOffsetTransformedToCamera() {
    auto lock = Lock();
    const Vector3 origin = TransformToCamera(0.0f, 0.0f, 0.0f);
    const Vector3 moved = TransformToCamera(m_offsetX, m_offsetY, m_offsetZ);
    cv::Point2f d(moved.x - origin.x, moved.y - origin.y);
    const int turns = QuarterTurnsSinceCalibration();
    const float angle = static_cast<float>(turns * M_PI / 2.0);
    if (turns > 0) {
        d = cv::Point2f(static_cast<float>(std::cos(angle) * d.x + std::sin(angle) * d.y),
                        static_cast<float>(-std::sin(angle) * d.x + std::cos(angle) * d.y));
    }
    m_offsetInCamera = d;
}

// Points are appended, never replaced: the adopted marks in entries 0 to 3
// survive the read that every transform build does.
void VisionTask::readDataFromXMLFile() {
    auto lock = Lock();
    std::cout << "read CamConfig" << std::endl;
    const bool offsetsRead = ConfigFile::Read(
        m_xmlFileName, ConfigFile::CamMessage::Cam,
        {{"CamCalibrationPoints", "CamCalibrationPoints not found",
          [this](const tinyxml2::XMLElement& element) {
              for (const auto& names : kPointAttributes) {
                  float x = 0.0f;
                  float y = 0.0f;
                  element.QueryFloatAttribute(names[0], &x);
                  element.QueryFloatAttribute(names[1], &y);
                  m_camCalibPoints.emplace_back(x, y, 0.0f);
              }
              element.QueryIntAttribute("CalibRotation", &m_calibRotation);
              m_calibRotation = SafeNumbers::QuarterTurns(m_calibRotation);
          }},
         {"RobCalibrationPoints", "RobCalibrationPoints not found",
          [this](const tinyxml2::XMLElement& element) {
              for (const auto& names : kPointAttributes) {
                  float x = 0.0f;
                  float y = 0.0f;
                  float z = 0.0f;
                  element.QueryFloatAttribute(names[0], &x);
                  element.QueryFloatAttribute(names[1], &y);
                  element.QueryFloatAttribute(names[2], &z);
                  m_robCalibPoints.emplace_back(x, y, z);
              }
          }},
         {"OffsetValues", "OffsetValues not found", [this](const tinyxml2::XMLElement& element) {
              for (const auto& [name, entry] : Offsets()) {
                  float value = 0.0f;
                  if (element.QueryFloatAttribute(name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
                      continue;
                  }
                  if (!IsPlausible(value)) {
                      std::cerr << "Offset " << name << " in the configuration is not finite or out of range, kept at "
                                << this->*(entry.member) << std::endl;
                      continue;
                  }
                  this->*(entry.member) = value;
              }
          }}});
    if (offsetsRead) {
        setOffsetTransformedToCamera();
    }
}

void VisionTask::writeCalibPointsToFile(const std::string& which) {
    auto lock = Lock();
    if (which == "CamCalibrationPoints") {
        if (!HasFourMarks(m_camCalibPoints, "camera")) {
            return;
        }
        ConfigFile::Write(m_xmlFileName, ConfigFile::CamMessage::Cam1, "CamCalibrationPoints",
                          "CamCalibrationPoints not found", [this](tinyxml2::XMLElement& element) {
                              for (size_t k = 0; k < kMarkCount; ++k) {
                                  ConfigFile::SetFloat(element, kPointAttributes[k][0], m_camCalibPoints[k].x);
                                  ConfigFile::SetFloat(element, kPointAttributes[k][1], m_camCalibPoints[k].y);
                              }
                              ConfigFile::SetInt(element, "CalibRotation", m_newCalibRotation);
                          });
    } else if (which == "RobCalibrationPoints") {
        if (!HasFourMarks(m_robCalibPoints, "robot")) {
            return;
        }
        ConfigFile::Write(m_xmlFileName, ConfigFile::CamMessage::Cam1, "RobCalibrationPoints",
                          "RobCalibrationPoints not found", [this](tinyxml2::XMLElement& element) {
                              for (size_t k = 0; k < kMarkCount; ++k) {
                                  ConfigFile::SetFloat(element, kPointAttributes[k][0], m_robCalibPoints[k].x);
                                  ConfigFile::SetFloat(element, kPointAttributes[k][1], m_robCalibPoints[k].y);
                                  ConfigFile::SetFloat(element, kPointAttributes[k][2], m_robCalibPoints[k].z);
                              }
                          });
    }
}

void VisionTask::ReadCalibrationPicture() {
    auto lock = Lock();
    const cv::Mat picture = PictureFile::Read(kCalibrationPicture, cv::IMREAD_COLOR);
    if (picture.empty()) {
        std::cout << "No Frame" << std::endl;
        return;
    }
    EncodeImage("calibration", picture);
}

void VisionTask::WriteOldCalibrationPicture() {
    auto lock = Lock();
    const cv::Mat picture = PictureFile::Read(kCalibrationPictureCache, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return;
    }
    PictureFile::Write(kCalibrationPicture, picture);
    EncodeImage("calibration", picture);
}
