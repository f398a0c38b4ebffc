#include "OcelixApp.h"
#include "SafeNumbers.h"

#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "PictureFile.h"

using SafeNumbers::ToFloat;

namespace {

const char* const kCalibrationPicture = "./Data/CalibrationPicture.bmp";
const char* const kCalibrationPictureCache = "./Data/CalibrationPictureCache.bmp";

// The adoption steps' texts, where a refused adoption says why.
const char* const kRobotStepText = "TextAccuracyRobot";
const char* const kCameraStepText = "TextDescriptionCalibrationSettings";
const char* const kFinishStepText = "TextDescriptionCalibrationFinished";
const char* const kRobotPointsAdopted = "Robot points adopted";

constexpr int kFirstPointStep = 2;
constexpr int kLastPointStep = 5;
constexpr int kOverviewStep = 7;
constexpr int kCameraStep = 8;
constexpr int kLastStep = 9;

constexpr int kRobotAdoptionStep = 6;

bool IsPointStep(int step) { return step >= kFirstPointStep && step <= kLastPointStep; }
bool IsAdoptionStep(int step) { return step == kRobotAdoptionStep || step == kCameraStep; }

} // namespace

void OcelixApp::GroupCalibrationClicked(const App::UiElementMap& updates) {
    // The three sequences the buttons share.
    const auto showOverview = [this] {
        SetText("picture", "overview");
        ShowImage("overview");
    };
    // The calibration in use is the stored one: only Finish changes either.
    const auto restoreStoredCalibration = [this] {
        m_task.ReadCalibrationPicture();
        m_task.setIsCalibrated(true);
        m_task.WriteOldCalibrationPicture();
    };
    const auto beginCameraStep = [this] {
        SetText("picture", "calibration");
        ShowImage("calibration");
        // Pictures are replaced whole, so the copy is of one picture even
        // while a search already running writes a new one.
        const cv::Mat picture = PictureFile::Read(kCalibrationPicture, cv::IMREAD_COLOR);
        if (!picture.empty()) {
            PictureFile::Write(kCalibrationPictureCache, picture);
        }
        // The main loop's search must not start before the filter is in camera mode.
        m_task.BeginMarkSearch();
    };
    const auto setCameraMode = [this](bool on) {
        auto taskLock = m_task.Lock();
        m_task.m_filter.setIsCamCalibration(on);
    };

    const auto next = [&] {
        // Step 9 is the last one; no button of it leads further.
        if (m_calibrationStep >= kLastStep) {
            std::cerr << "Calibration wizard has no step after " << m_calibrationStep << std::endl;
            return;
        }
        // The screen hides Next there until the points are adopted; a robot
        // control that shows it anyway must not skip the adoption.
        if (IsAdoptionStep(m_calibrationStep) && !m_calibrationPointsOk) {
            std::cerr << "Calibration wizard stays at step " << m_calibrationStep
                      << ": the points of this step are not adopted" << std::endl;
            return;
        }
        m_calibrationPointsOk = false;
        ++m_calibrationStep;
        SetNumber("AccuracyRobotValue", m_task.getMeasureAccuracy(m_robotCalibrationPoints));
        if (m_calibrationStep == kOverviewStep) {
            showOverview();
        }
        if (m_calibrationStep == kCameraStep) {
            beginCameraStep();
        }
    };
    const auto back = [&] {
        if (m_calibrationStep <= 0) {
            std::cerr << "Calibration wizard has no step before " << m_calibrationStep << std::endl;
            return;
        }
        --m_calibrationStep;
        // Going back past an adoption drops it: its step shows Next again
        // only after a new one.
        if (m_calibrationStep < kLastStep) {
            m_task.DropDraftCameraPoints();
        }
        if (m_calibrationStep <= kRobotAdoptionStep) {
            m_task.DropDraftRobotPoints();
        }
        if (m_calibrationStep == kOverviewStep) {
            showOverview();
            setCameraMode(false);
            restoreStoredCalibration();
        }
    };
    const auto cancel = [&] {
        m_calibrationStep = 0;
        m_task.DropDraft();
        restoreStoredCalibration();
        showOverview();
        setCameraMode(false);
    };
    // The step, not the button's number, chooses the slot: the screen shows
    // only the button of the current point.
    const auto recordPoint = [this] {
        const int step = m_calibrationStep;
        if (!IsPointStep(step)) {
            return;
        }
        App::DataTypes::Matrix44 tcp;
        try {
            tcp = WithoutUiLock([this] { return GetTcp(); });
        } catch (const std::exception& e) {
            // A robot control that cannot answer now leaves the point as it
            // was; the user may press the button again.
            std::cerr << e.what() << std::endl;
            return;
        }
        const App::DataTypes::Vector3 point(ToFloat(tcp.GetX()), ToFloat(tcp.GetY()), ToFloat(tcp.GetZ()));
        // A pose that is not finite or absurd is no measurement; the slot keeps
        // what it held.
        if (!VisionTask::IsPlausible(point) || !VisionTask::IsPlausible(static_cast<float>(tcp.GetX())) ||
            !VisionTask::IsPlausible(static_cast<float>(tcp.GetY())) ||
            !VisionTask::IsPlausible(static_cast<float>(tcp.GetZ()))) {
            std::cerr << "Robot point refused: the tool pose (" << tcp.GetX() << ", " << tcp.GetY() << ", "
                      << tcp.GetZ() << ") is not finite or out of range" << std::endl;
            return;
        }
        m_robotCalibrationPoints[static_cast<size_t>(step - kFirstPointStep)] = point;
        SetNumber("PointCoordinateX", tcp.GetX());
        SetNumber("PointCoordinateY", tcp.GetY());
        SetNumber("PointCoordinateZ", tcp.GetZ());
    };
    const auto adoptRobotPoints = [this] {
        std::string reason;
        if (!m_task.AdoptRobotPoints(m_robotCalibrationPoints, reason)) {
            // The step stays; the wizard's text says why.
            std::cout << "Accuracy of Points not ok" << std::endl;
            std::cout << reason << std::endl;
            SetText(kRobotStepText, reason);
            return;
        }
        m_calibrationPointsOk = true;
        SetText(kRobotStepText, kRobotPointsAdopted);
    };
    const auto adoptCameraPoints = [&] {
        std::string text;
        if (!m_task.AdoptCameraPoints(text)) {
            // The step stays; the wizard's text says why.
            std::cout << text << std::endl;
            SetText(kCameraStepText, text);
            return;
        }
        m_calibrationPointsOk = true;
        // With the perspective the marks show, or the model's check.
        std::cout << text << std::endl;
        SetText(kCameraStepText, text);
        setCameraMode(false);
    };
    // The adopted points are put in use only now, once stored; a store that
    // fails keeps the wizard here and says why.
    const auto finish = [&] {
        std::string reason;
        if (!m_task.FinishCalibration(reason)) {
            std::cerr << reason << std::endl;
            SetText(kFinishStepText, reason);
            return;
        }
        m_calibrationStep = 0;
        showOverview();
        std::cout << "Calibration done" << std::endl;
    };

    const std::map<std::string, std::function<void()>> buttons = {
        {"buttonStartCalibration",
         [this] {
             m_task.DropDraft();
             m_calibrationStep = 1;
         }},
        {"buttonNextCalibrationRobot", next},
        {"buttonBackCalibrationRobot", back},
        {"buttonCancelCalibrationRobot", cancel},
        {"buttonPoint0", recordPoint},
        {"buttonPoint1", recordPoint},
        {"buttonPoint2", recordPoint},
        {"buttonPoint3", recordPoint},
        {"buttonAdoptRobotPoints", adoptRobotPoints},
        {"buttonAdoptCalibrationPoints", adoptCameraPoints},
        {"buttonRestartCamCalibration", beginCameraStep},
        {"buttonCalibrationFinished", finish},
    };

    for (const auto& [name, element] : updates) {
        if (element->state().state_case() != robotcontrolapp::AppUIElement_AppUIState::kButtonState) {
            continue;
        }
        const auto button = buttons.find(name);
        if (button == buttons.end()) {
            // Any other button ends the wizard's walk over this update.
            return;
        }
        button->second();

        if (IsPointStep(m_calibrationStep)) {
            const size_t slot = static_cast<size_t>(m_calibrationStep - kFirstPointStep);
            const App::DataTypes::Vector3& point = m_robotCalibrationPoints[slot];
            SetNumber("PointNumberValue", static_cast<double>(slot));
            SetNumber("PointCoordinateX", point.x);
            SetNumber("PointCoordinateY", point.y);
            SetNumber("PointCoordinateZ", point.z);
        }
        SetUIVisability();
        setUIVisabilityRobCalibration();
    }
}
