#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppClient.h"
#include "CallRecorder.h"
#include "CameraModelPanel.h"
#include "DataTypes/Vector3.h"
#include "FoundPart.h"
#include "ImageMap.h"
#include "PartChoice.h"
#include "VisionTask.h"

/// The vision app: drives the vision task, answers "Object_detection" calls
/// and runs the settings and calibration screen of the robot control.
///
/// Two threads work on it: the main loop (setImages, UpdateUI) and the client's
/// event reader (the handlers). The members both touch are guarded by
/// m_appMutex, held by setImages, by UpdateUI and across the handling of one UI
/// update, but never across a blocking request to the robot control.
class OcelixApp : public App::AppClient {
public:
    static const std::string APP_NAME;

    explicit OcelixApp(const std::string& serverAddress);
    ~OcelixApp() override;

    // --- UI state publishing ---
    void setImages(ImageMap images);
    /// Takes the task's encoded images for publishing (the main loop, once a pass).
    void TakeImages();
    void UpdateUI();
    void PublishMissingReference();
    /// The last pass's counts ("DetectionSummary"), once per change.
    void PublishPassSummary();
    /// Which simulation source plays and which picture it showed
    /// ("SimulationSource"), once per change.
    void PublishSimulationSource();
    void SetUIVisability();
    void setUIVisabilityRobCalibration();
    void setUIValues(VisionTask& task);

    VisionTask m_task;

protected:
    // --- handlers called by the event reader ---
    void AppFunctionHandler(const robotcontrolapp::AppFunction& function) override;
    void UiUpdateHandler(const App::UiElementMap& updates) override;
    void OnStopping() override;

    // --- the app function ---
    void ObjectDetectionFunction(const robotcontrolapp::AppFunction& function);
    // The pass a call is answered from, with the poses computed from it.
    struct CalledPicture {
        std::shared_ptr<const PassResult> pass;
        Locator::Located located;
        // The settings the poses were computed with.
        std::shared_ptr<const ResultSettings> settings;
        std::chrono::steady_clock::time_point taken;
    };
    /// A fresh pass, or the previous call's when `samePicture`, with poses
    /// from the calibration and settings in force now; nullopt with `refusal`
    /// set when there is none that may be used.
    std::optional<CalledPicture> PictureForCall(bool samePicture, std::string& refusal);
    /// The part the request asks for; none beyond the count. Asks the robot
    /// for its tool pose for the nearest part, and keeps it in `outcome`.
    std::optional<size_t> ChosenPart(const PartChoice::Request& request, const std::vector<FoundPart>& parts,
                                     CallOutcome& outcome);
    /// Hands the ended call to the record (after its answer); never throws.
    void RecordCall(const robotcontrolapp::AppFunction& function, const CallOutcome& outcome,
                    std::chrono::system_clock::time_point start) noexcept;
    void SavePictureFunction(const robotcontrolapp::AppFunction& function);

    // --- UI event handling ---
    void ExamplePrintUIEvents(const App::UiElementMap& updates);
    void UIElementClicked(const App::UiElementMap& updates);
    void GroupGeneralSettings(const App::UiElementMap& updates);
    void GroupOffsetSettings(const App::UiElementMap& updates);
    void GroupImageFilterSettingsClicked(const App::UiElementMap& updates);
    void GroupDetectorSettingsClicked(const App::UiElementMap& updates);
    void GroupContourDetectorSettingsClicked(const App::UiElementMap& updates);
    void GroupBlobDetectorSettingsClicked(const App::UiElementMap& updates);

    // --- calibration wizard ---
    void GroupCalibrationClicked(const App::UiElementMap& updates);

    // --- camera-model panel ---
    void GroupCameraModelClicked(const App::UiElementMap& updates);
    void TakeModelPicture();
    void ClearModelPictures();
    void MakeCameraModel();
    void UseCameraModel();
    void RemoveCameraModel();
    /// Says why a button of the panel did nothing, beside it and on standard error.
    void RefuseModelAction(const std::string& element, const std::string& reason);

    // --- image interaction ---
    void GroupImageClicked(const App::UiElementMap& updates);
    void DetectionImageClicked(float x, float y);
    void FilteredImageClicked(float x, float y);

    /// Runs a blocking request with the UI lock of the running UI update
    /// released, so the main loop keeps publishing while the robot control answers.
    template <typename Request>
    auto WithoutUiLock(Request&& request) -> decltype(request());

    /// Shows another image: tells the task, which encodes it now, and takes
    /// that encoding, so the next publication is of the chosen picture.
    void ShowImage(const std::string& name);

    ImageMap m_images;
    std::string m_shownImageName = "overview";
    // The missing reference last reported on the screen; guarded by m_appMutex.
    std::string m_reportedMissingReference;
    // The pass summary last published; guarded by m_appMutex.
    std::string m_publishedPassSummary;
    // The simulation source text last published; guarded by m_appMutex.
    std::string m_publishedSimulationSource;
    std::vector<App::DataTypes::Vector3> m_robotCalibrationPoints;
    bool m_clickImageStart = true;
    bool m_clickImageEnd = false;
    bool m_showHSV = false;
    bool m_uiEventsEnabled = false;
    int m_calibrationStep = 0;
    bool m_calibrationPointsOk = false;
    std::chrono::steady_clock::time_point m_startTime;
    // Used by the event reader only (the app function); writes on its own thread.
    CallRecorder m_recorder;
    // The camera-model panel; works on a thread of its own.
    CameraModelPanel m_cameraModel;
    // The pass the last call was answered from, for "SamePicture"; used by
    // the event reader only.
    std::shared_ptr<const PassResult> m_calledPass;
    std::chrono::steady_clock::time_point m_calledPassTaken;

    // Guards the members above that the main loop and the event reader share
    // (m_images, m_shownImageName, m_showHSV, the wizard state, the publishing
    // counter). Recursive: the handling of a UI update publishes through UpdateUI.
    std::recursive_mutex m_appMutex;
    // The lock held by the UI update being handled, if any (event reader only).
    std::unique_lock<std::recursive_mutex>* m_uiUpdateLock = nullptr;
};

template <typename Request>
auto OcelixApp::WithoutUiLock(Request&& request) -> decltype(request()) {
    struct Relock {
        std::unique_lock<std::recursive_mutex>* lock;
        ~Relock() {
            if (lock != nullptr) {
                lock->lock();
            }
        }
    } relock{m_uiUpdateLock != nullptr && m_uiUpdateLock->owns_lock() ? m_uiUpdateLock : nullptr};
    if (relock.lock != nullptr) {
        relock.lock->unlock();
    }
    return request();
}
