// The vision task's use of the camera model: loading and checking it with
// the calibration, and the wizard's check of found marks through it.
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

// A model that cannot be used, or is for another picture size than the
// camera's, is refused with one line, and results are refused until the file
// is replaced or removed: the operator meant the lens to be corrected, so a
// pose without the correction is not the pose asked for.
void VisionTask::LoadCameraModel(cv::Size pictureSize, std::optional<CameraModel>& model, std::string& refusal) {
    model.reset();
    refusal.clear();
    std::error_code missing;
    if (!std::filesystem::exists(CameraModel::kFileName, missing)) {
        return;
    }
    CameraModel loaded;
    std::string error;
    if (!CameraModel::Load(CameraModel::kFileName, loaded, error)) {
        refusal = std::string("camera model ") + CameraModel::kFileName + " refused: " + error;
    } else if (loaded.pictureSize != pictureSize) {
        refusal = std::string("camera model ") + CameraModel::kFileName + " refused: it is for " +
                  SizeText(loaded.pictureSize) + " pictures, the camera gives " + SizeText(pictureSize);
    }
    if (!refusal.empty()) {
        std::cerr << refusal << "; remove it or make a new one with ocelix-camera-model" << std::endl;
        return;
    }
    std::cout << "Camera model " << CameraModel::kFileName << ": " << SizeText(loaded.pictureSize) << ", RMS "
              << loaded.rms << " px, made " << loaded.date << std::endl;
    model = loaded;
}

bool VisionTask::HasCameraModel() const { return m_calibration.Get()->Model().has_value(); }

float VisionTask::GetMarksReprojectionError() const {
    const auto calibration = m_calibration.Get();
    return calibration->Plane().IsBuilt() ? static_cast<float>(calibration->Plane().ReprojectionError()) : -1.0f;
}

bool VisionTask::FoundMarksReprojection(int rotation, float& error) const {
    // Without robot points (a controller not calibrated yet) there is no pose
    // to check the marks against; the accuracy ratio decides then.
    const auto calibration = m_calibration.Get();
    const std::vector<Vector3> robot = DraftPoints().robot;
    if (!calibration->Model() || !m_marksFound || m_foundCamPoints.size() < Calibration::kMarkCount ||
        robot.size() < Calibration::kMarkCount) {
        return false;
    }
    MarkPlane plane;
    std::string why;
    error = Calibration::MakePlane(*calibration->Model(), calibration->PictureSize(), m_foundCamPoints, rotation,
                                   robot, plane, why)
                ? static_cast<float>(plane.ReprojectionError())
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

namespace {

std::string OneDecimal(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << value;
    return text.str();
}

// What a model put in use means for the poses: how far the calibration's
// marks lie from where the model and the robot points put them.
std::string MarksThrough(const Calibration& calibration) {
    if (!calibration.HasTransforms()) {
        return "not calibrated yet: the calibration wizard's marks and robot points give the camera's pose";
    }
    if (!calibration.Plane().IsBuilt()) {
        return "no poses: " + calibration.Refusal();
    }
    const double error = calibration.Plane().ReprojectionError();
    const std::string text = "the calibration marks lie " + OneDecimal(error) + " px from where it puts them (limit " +
                             OneDecimal(MarkPlane::kReprojectionLimit) + " px)";
    return error > MarkPlane::kReprojectionLimit ? text + ": run the calibration wizard again" : text;
}

} // namespace

bool VisionTask::UseCameraModel(const std::string& fileName, std::string& outcome) {
    const auto inUse = m_calibration.Get();
    const cv::Size size = inUse->PictureSize();
    std::error_code missing;
    CameraModel model;
    std::string error;
    if (!std::filesystem::exists(fileName, missing)) {
        outcome = "Model not put in use: no model made yet";
        return false;
    }
    if (!CameraModel::Load(fileName, model, error)) {
        outcome = "Model not put in use: " + fileName + " cannot be used: " + error;
        return false;
    }
    if (model.pictureSize != size) {
        outcome = "Model not put in use: it is for " + SizeText(model.pictureSize) + " pictures, the camera gives " +
                  SizeText(size);
        return false;
    }
    // The marks' plane is the model's use: a model that gives none with the
    // points in use would refuse every call, where the line works now.
    const Calibration::Points& points = inUse->GetPoints();
    MarkPlane plane;
    if (inUse->HasTransforms() &&
        !Calibration::MakePlane(model, size, points.camera, points.rotation, points.robot, plane, error)) {
        outcome = "Model not put in use: the calibration marks give no camera pose through it: " + error;
        return false;
    }
    if (!model.Save(CameraModel::kFileName, error)) {
        outcome = std::string("Model not put in use: ") + CameraModel::kFileName + " could not be written: " + error;
        return false;
    }
    // Read back as a start reads it, so what is in use is what the next
    // start uses.
    std::optional<CameraModel> stored;
    std::string refusal;
    LoadCameraModel(size, stored, refusal);
    const Calibration made = Calibration::Make(points, size, stored, refusal, NextCalibrationNumber());
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << "Model put in use: RMS " << model.rms << " px, made " << model.date
         << "; " << MarksThrough(made);
    outcome = text.str();
    UseCalibration(made);
    return true;
}

bool VisionTask::RemoveCameraModel(std::string& outcome) {
    const auto inUse = m_calibration.Get();
    std::error_code failed;
    const bool removed = std::filesystem::remove(CameraModel::kFileName, failed);
    if (failed) {
        outcome = std::string("Model not removed: ") + CameraModel::kFileName + ": " + failed.message();
        return false;
    }
    if (!removed && !inUse->Model() && inUse->ModelRefusal().empty()) {
        outcome = "No camera model to remove: positions come from the three-mark map";
        return true;
    }
    UseCalibration(Calibration::Make(inUse->GetPoints(), inUse->PictureSize(), std::nullopt, "",
                                     NextCalibrationNumber()));
    outcome = "Model removed: positions come from the three-mark map";
    return true;
}
