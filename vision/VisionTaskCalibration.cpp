// The calibration wizard's side of the task: the mark search, the draft the
// adoptions fill, and the draft put in use once stored; and the calibration
// and settings read from the configuration file.
#include <algorithm>
#include <iostream>

#include "ConfigFile.h"
#include "MarkPerspective.h"
#include "PictureFile.h"
#include "SafeNumbers.h"
#include "ModelLens.h"
#include "VisionTask.h"

namespace {
const char* const kCalibrationPicture = "./Data/CalibrationPicture.bmp";
const char* const kCalibrationPictureCache = "./Data/CalibrationPictureCache.bmp";
const char* const kCameraPointsAdopted = "Camera points adopted";
constexpr size_t kMarkCount = Calibration::kMarkCount;

using Vector3 = App::DataTypes::Vector3;

// Reading and writing share this table, so the point at index k goes back to the attributes it
// came from; for k = 2 these are P2x, P2y and P2z.
const char* const kPointAttributes[kMarkCount][3] = {
    {"P0x", "P0y", "P0z"}, {"P1x", "P1y", "P1z"}, {"P2x", "P2y", "P2z"}, {"P3x", "P3y", "P3z"}};

// Four points read from `element`; a missing attribute reads as zero.
std::vector<Vector3> PointsOf(const tinyxml2::XMLElement& element, bool withZ) {
    std::vector<Vector3> points;
    for (const auto& names : kPointAttributes) {
        // Declared inside the loop because a failed query leaves its target unchanged: one set
        // outside would carry the previous point's value into a missing attribute. The result has
        // four points even when the element holds none, so its size says nothing about what was
        // stored.
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        element.QueryFloatAttribute(names[0], &x);
        element.QueryFloatAttribute(names[1], &y);
        if (withZ) {
            element.QueryFloatAttribute(names[2], &z);
        }
        points.emplace_back(x, y, z);
    }
    return points;
}

// Indexes `points` without a check, so the caller must pass at least four. With `withZ` false the
// z attributes are left as they are in the element.
void SetPoints(tinyxml2::XMLElement& element, const std::vector<Vector3>& points, bool withZ) {
    for (size_t k = 0; k < kMarkCount; ++k) {
        ConfigFile::SetFloat(element, kPointAttributes[k][0], points[k].x);
        ConfigFile::SetFloat(element, kPointAttributes[k][1], points[k].y);
        if (withZ) {
            ConfigFile::SetFloat(element, kPointAttributes[k][2], points[k].z);
        }
    }
}
} // namespace

bool VisionTask::HasValidCalibration() const { return m_calibration.Get()->HasTransforms(); }

// One step of the wizard's search. The result is the search's state, not whether this frame showed
// marks: while m_calibrated is false, a frame without marks or with marks that fail the check
// returns 0 and the search goes on; the first passing one sets it and returns 1. The two early
// returns leave the marks of the previous search in place.
int VisionTask::determineCamCalibPoints() {
    cv::Mat frame;
    // Taken before Lock(), so that waiting for the camera does not hold up the event thread.
    if (!m_frames.TakeForMarks(frame)) {
        return 0;
    }
    if (frame.empty()) {
        std::cerr << "ERROR! blank m_frame grabbed\n";
        return 0;
    }
    auto lock = Lock();
    std::vector<cv::Point2f> points(kMarkCount);
    m_newCameraAccuracy = false;
    cv::Mat filtered;
    m_filter.DoFilter(frame, filtered);
    // Cleared before detection: m_foundCamPoints keeps its old values when nothing is found, and
    // this flag is what stops AdoptCameraPoints from taking them.
    m_marksFound = false;
    // Kept beside the marks because their coordinates belong to the picture at this rotation; the
    // filter's setting may change before the marks are adopted.
    m_newCalibRotation = m_filter.getRotation();
    if (m_detector) {
        // The marks are measured in the picture that was searched.
        m_detector->SetSearchedOrigin(m_filter.GetSearchedOrigin());
        // Through a lens, each mark's centre is that of the undistorted mark.
        m_detector->SetLens(UndistortingLens::Of(m_calibration.Get()->Model(), m_newCalibRotation));
    }
    // The detector receives the vector by reference, so its size is checked again before four
    // entries are read.
    if (m_detector && m_detector->getCalibrationPoints(frame, filtered, points) && points.size() >= kMarkCount) {
        // Only an adoption puts them in the draft: a search that is cancelled
        // or left with Back must not move anything.
        m_foundCamPoints.resize(kMarkCount);
        for (size_t k = 0; k < kMarkCount; ++k) {
            m_foundCamPoints[k] = Vector3(points[k].x, points[k].y, 0.0f);
        }
        // Set even when the marks fail the check below, so the screen can show how far off they
        // are. The marks must be stored by now, since the perspective is computed from
        // m_foundCamPoints.
        m_newCameraAccuracy = true;
        m_marksFound = true;
        // With a camera model the marks' reprojection error is the check,
        // without one the perspective they show.
        std::string refusal;
        const bool passes = ModelChecksMarks(m_newCalibRotation, refusal)
                                ? refusal.empty()
                                : MarkPerspective::Passes(FoundMarksPerspective());
        if (passes) {
            m_calibrated = true;
        } else {
            std::cout << "Punkte ungenau" << std::endl;
        }
    }
    // Drops the encoded pass images too, leaving the calibration picture as the single entry. The
    // file written below lets ReadCalibrationPicture show the same picture later.
    m_images.clear();
    EncodeImage("calibration", frame);
    PictureFile::Write(kCalibrationPicture, frame);
    return m_calibrated ? 1 : 0;
}

bool VisionTask::determineRobCalibPoints(std::vector<Vector3> points) {
    if (!MarkPattern::FourPlausible(points)) {
        std::cerr << "Robot calibration points refused: a point is not finite or farther than " << kPlausibleLimit
                  << " mm from the origin" << std::endl;
        return false;
    }
    return MarkPattern::AccuracyPasses(MarkPattern::Accuracy(points), kRobotAccuracyLimit);
}

// Lays the draft over the calibration in use. If just the robot points were adopted, the camera
// points and their rotation come from the calibration in use; a drafted rotation comes with its
// own camera points. Takes no lock itself, as its callers already hold the task lock, which is not
// recursive.
Calibration::Points VisionTask::DraftPoints() const {
    Calibration::Points points = m_calibration.Get()->GetPoints();
    if (m_draftRobot) {
        points.robot = *m_draftRobot;
    }
    if (m_draftCamera) {
        points.camera = m_draftCamera->first;
        points.rotation = m_draftCamera->second;
    }
    return points;
}

bool VisionTask::AdoptRobotPoints(const std::vector<Vector3>& points) {
    std::string reason;
    return AdoptRobotPoints(points, reason);
}

// The checks run from the points alone to the pair they form with the camera points. The draft is
// assigned after the last of them, so a refusal leaves robot points adopted earlier untouched.
bool VisionTask::AdoptRobotPoints(const std::vector<Vector3>& points, std::string& reason) {
    auto lock = Lock();
    if (!MarkPattern::FourPlausible(points)) {
        reason = "Robot points not adopted: a point is not finite or out of range";
        return false;
    }
    const float accuracy = MarkPattern::Accuracy(points);
    if (!MarkPattern::AccuracyPasses(accuracy, kRobotAccuracyLimit)) {
        reason = MarkPattern::AccuracyRefusal("Robot", accuracy, kRobotAccuracyLimit);
        return false;
    }
    // Without camera points (a controller not calibrated yet) the robot points
    // are kept alone; the camera step checks the pair.
    Calibration::Points draft = DraftPoints();
    const bool withCamera = MarkPattern::SpansFrame(draft.camera);
    std::string mismatch;
    if (withCamera && !MarkPattern::SamePattern(draft.camera, points, mismatch)) {
        reason = "Robot points not adopted: " + mismatch;
        return false;
    }
    draft.robot = points;
    // A trial calibration, made to ask whether both point sets together give transforms and then
    // discarded. It therefore gets no picture size or model, and number 0 instead of one from
    // NextCalibrationNumber.
    if (withCamera && !Calibration::Make(draft, cv::Size(), std::nullopt, "", 0).HasTransforms()) {
        reason = "Robot points not adopted: the points span no frame";
        return false;
    }
    m_draftRobot = points;
    reason.clear();
    return true;
}

bool VisionTask::AdoptCameraPoints(std::string& text) {
    auto lock = Lock();
    if (!m_marksFound || m_foundCamPoints.size() < kMarkCount) {
        text = "Camera points not adopted: four calibration marks are not found in the picture";
        return false;
    }
    std::string refusal;
    // Two answers in one call: the return value says whether the model decides at all, `refusal`
    // how it decided. Only when the model does not decide does the perspective limit apply.
    const bool modelChecks = ModelChecksMarks(m_newCalibRotation, refusal);
    const double perspective = FoundMarksPerspective();
    if (modelChecks) {
        if (!refusal.empty()) {
            text = refusal;
            return false;
        }
    } else if (!MarkPerspective::Passes(perspective)) {
        text = MarkPerspective::Refusal(perspective);
        return false;
    }
    Calibration::Points draft = DraftPoints();
    const bool withRobot = MarkPattern::SpansFrame(draft.robot);
    std::string mismatch;
    if (withRobot && !MarkPattern::SamePattern(m_foundCamPoints, draft.robot, mismatch)) {
        text = "Camera points not adopted: " + mismatch;
        return false;
    }
    draft.camera = m_foundCamPoints;
    draft.rotation = m_newCalibRotation;
    if (withRobot && !Calibration::Make(draft, cv::Size(), std::nullopt, "", 0).HasTransforms()) {
        text = "Camera points not adopted: the marks span no frame";
        return false;
    }
    // Stored as a pair so that the points cannot be combined with the rotation of another search.
    m_draftCamera = std::make_pair(m_foundCamPoints, m_newCalibRotation);
    m_calibrated = true;
    text = modelChecks ? kCameraPointsAdopted : MarkPerspective::Adopted(perspective);
    // Without robot points the plane's lengths are not known yet; the
    // calibration checks the marks again when it is made.
    if (!modelChecks && withRobot) {
        // The marks lie in the turned picture, so the configured size is turned the same way
        // before comparing. A distortion found here changes the text alone; the points are already
        // adopted.
        const cv::Size picture = Calibration::TurnedSize(m_calibration.Get()->PictureSize(), m_newCalibRotation);
        const std::string distortion = MarkPerspective::LensDistortion(m_foundCamPoints, draft.robot, picture);
        if (!distortion.empty()) {
            text = MarkPerspective::AdoptedAffine(perspective, distortion);
        }
    }
    return true;
}

double VisionTask::FoundMarksPerspective() const { return MarkPerspective::Of(m_foundCamPoints); }

// With an empty draft this succeeds without writing anything. The task lock is held through the
// save, so no adoption or drop can change the draft between storing it and using it.
bool VisionTask::FinishCalibration(std::string& reason) {
    auto lock = Lock();
    reason.clear();
    if (!m_draftRobot && !m_draftCamera) {
        return true;
    }
    // Picture size, model and refusal are taken from one snapshot, so they belong to the same
    // calibration. A refused draft still uses up a number, so numbers rise but may have gaps.
    const auto inUse = m_calibration.Get();
    Calibration finished = Calibration::Make(DraftPoints(), inUse->PictureSize(), inUse->Model(),
                                             inUse->ModelRefusal(), NextCalibrationNumber());
    if (!finished.HasTransforms()) {
        reason = "Calibration not put in use: the adopted points give no calibration";
        return false;
    }
    // Stored first, in one save: a calibration in use that the file does not
    // hold would be another one after the next start.
    const Calibration::Points& points = finished.GetPoints();
    // Both point sets are written even if one was adopted; the other is written again with the
    // values in use, so the file holds the complete pair.
    const bool saved = ConfigFile::WriteAll(
        m_xmlFileName, ConfigFile::CamMessage::Cam1,
        {{"CamCalibrationPoints", "CamCalibrationPoints not found",
          [&](tinyxml2::XMLElement& element) {
              SetPoints(element, points.camera, false);
              ConfigFile::SetInt(element, "CalibRotation", points.rotation);
          }},
         {"RobCalibrationPoints", "RobCalibrationPoints not found",
          [&](tinyxml2::XMLElement& element) { SetPoints(element, points.robot, true); }}});
    if (!saved) {
        reason = "Calibration not put in use: it could not be stored in " + m_xmlFileName;
        return false;
    }
    // Dropped after the save has succeeded: a failed save keeps the draft, and finishing can be
    // tried again. `points` refers into `finished` and must not be used after the move below.
    m_draftRobot.reset();
    m_draftCamera.reset();
    UseCalibration(std::move(finished));
    return true;
}

void VisionTask::DropDraftRobotPoints() {
    auto lock = Lock();
    m_draftRobot.reset();
}

void VisionTask::DropDraftCameraPoints() {
    auto lock = Lock();
    m_draftCamera.reset();
}

void VisionTask::DropDraft() {
    auto lock = Lock();
    m_draftRobot.reset();
    m_draftCamera.reset();
}

float VisionTask::FoundMarksAccuracy() const {
    auto lock = Lock();
    return FoundMarksAccuracyLocked();
}

// For callers that already hold the task lock. The model's result comes first and is returned even
// when it is -1 for no pose; the pattern accuracy is the fallback when the model does not check
// the marks.
float VisionTask::FoundMarksAccuracyLocked() const {
    float reprojection = 0.0f;
    if (FoundMarksReprojection(m_newCalibRotation, reprojection)) {
        return reprojection;
    }
    return m_marksFound ? MarkPattern::Accuracy(m_foundCamPoints) : -1.0f;
}

// Measures the calibration in use, not the draft; for marks just found, FoundMarksAccuracy is the
// one to ask.
float VisionTask::getMeasureAccuracy(const std::string& name) const {
    const auto calibration = m_calibration.Get();
    if (name == "camera") {
        return MarkPattern::Accuracy(calibration->GetPoints().camera);
    }
    if (name == "robot") {
        return MarkPattern::Accuracy(calibration->GetPoints().robot);
    }
    std::cout << "Error name of points invalid" << std::endl;
    return -1.0f;
}

// The result tells whether the calibration now in use has transforms, not whether the file could
// be read: the calibration is replaced in either case.
bool VisionTask::BuildTransformationMatrix() {
    std::cout << "Build Transformation Matrix" << std::endl;
    readDataFromXMLFile();
    return HasValidCalibration();
}

// Each call takes the calibration in use at that moment, so two calls may straddle a replacement.
// For several points that must match, hold one CurrentCalibration.
VisionTask::Vector3 VisionTask::TransformToRobot(float x, float y, float z) const {
    return m_calibration.Get()->ToRobot(x, y, z);
}

VisionTask::Vector3 VisionTask::TransformToCamera(float x, float y, float z) const {
    return m_calibration.Get()->ToCamera(x, y, z);
}

// Increments first, so the first number is 1 and 0 stays with the trial calibrations of the
// adoptions.
std::uint64_t VisionTask::NextCalibrationNumber() { return ++m_calibrationCount; }

// Swaps the whole value: a reader that already holds the previous calibration keeps it alive and
// unchanged until it lets go.
void VisionTask::UseCalibration(Calibration calibration) {
    m_calibration.Set(std::make_shared<const Calibration>(std::move(calibration)));
}

void VisionTask::readDataFromXMLFile() {
    std::cout << "read CamConfig" << std::endl;
    Calibration::Points points;
    // Starts from a copy of the settings in force, so an offset that is missing or refused keeps
    // its present value.
    ResultSettings settings = *m_settings.Get();
    const bool offsetsRead = ConfigFile::Read(
        m_xmlFileName, ConfigFile::CamMessage::Cam,
        {{"CamCalibrationPoints", "CamCalibrationPoints not found",
          [&points](const tinyxml2::XMLElement& element) {
              points.camera = PointsOf(element, false);
              // A missing attribute leaves the default rotation; whatever was read is then
              // normalised to quarter turns before it is used.
              element.QueryIntAttribute("CalibRotation", &points.rotation);
              points.rotation = SafeNumbers::QuarterTurns(points.rotation);
          }},
         {"RobCalibrationPoints", "RobCalibrationPoints not found",
          [&points](const tinyxml2::XMLElement& element) { points.robot = PointsOf(element, true); }},
         {"OffsetValues", "OffsetValues not found", [&settings](const tinyxml2::XMLElement& element) {
              for (const auto& [name, member] : Offsets()) {
                  float value = 0.0f;
                  if (element.QueryFloatAttribute(name.c_str(), &value) != tinyxml2::XML_SUCCESS) {
                      continue;
                  }
                  if (!IsPlausible(value)) {
                      std::cerr << "Offset " << name << " in the configuration is not finite or out of range, kept at "
                                << settings.*member << std::endl;
                      continue;
                  }
                  settings.*member = value;
              }
          }}});
    // The settings are published only after a successful read, whereas the calibration further
    // down is made anew regardless.
    if (offsetsRead) {
        m_settings.Set(std::make_shared<const ResultSettings>(settings));
    }
    // Read separately, so its outcome does not touch offsetsRead. It must precede LoadCameraModel,
    // which takes the picture size.
    cv::Size pictureSize;
    ConfigFile::Read(m_xmlFileName, ConfigFile::CamMessage::Cam,
                     {{"camera", "camera not found", [&pictureSize](const tinyxml2::XMLElement& camera) {
                           camera.QueryIntAttribute("width", &pictureSize.width);
                           camera.QueryIntAttribute("height", &pictureSize.height);
                           pictureSize.width = SafeNumbers::ClampCoordinate(pictureSize.width);
                           pictureSize.height = SafeNumbers::ClampCoordinate(pictureSize.height);
                       }}});
    std::optional<CameraModel> model;
    std::string modelRefusal;
    LoadCameraModel(pictureSize, model, modelRefusal);
    UseCalibration(
        Calibration::Make(std::move(points), pictureSize, std::move(model), modelRefusal, NextCalibrationNumber()));
}

// The file is read before locking, so disk access does not delay a pass. Without a picture the
// current image entry stays.
void VisionTask::ReadCalibrationPicture() {
    const cv::Mat picture = PictureFile::Read(kCalibrationPicture, cv::IMREAD_COLOR);
    if (picture.empty()) {
        std::cout << "No Frame" << std::endl;
        return;
    }
    auto lock = Lock();
    EncodeImage("calibration", picture);
}

// Puts the cached picture back over the calibration picture, on disk and on the screen. If the
// cache cannot be read, both stay as they are.
void VisionTask::WriteOldCalibrationPicture() {
    const cv::Mat picture = PictureFile::Read(kCalibrationPictureCache, cv::IMREAD_COLOR);
    if (picture.empty()) {
        return;
    }
    PictureFile::Write(kCalibrationPicture, picture);
    auto lock = Lock();
    EncodeImage("calibration", picture);
}
