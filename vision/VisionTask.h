#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CachedPicture.h"
#include "CameraModel.h"
#include "DataTypes/Matrix44.h"
#include "DataTypes/Vector3.h"
#include "Detector.h"
#include "EvaluatedPass.h"
#include "Filter.h"
#include "FoundPart.h"
#include "FrameAcquisition.h"
#include "FrameSource.h"
#include "ImageMap.h"
#include "Calibration.h"
#include "Locator.h"
#include "MarkPattern.h"
#include "MarkPlane.h"
#include "PassBoard.h"
#include "PassResult.h"
#include "Published.h"
#include "ResultSettings.h"

/// The vision engine's front: the frame source, the filter and the detector
/// a pass runs, the pictures the screen shows and the calibration wizard's
/// mark search, with the units that own the rest: the calibration and the
/// result settings (values replaced whole), the pass results (PassBoard) and
/// the poses computed from them (Locator).
///
/// Two threads use it: the main loop (passes, mark search) and the event
/// thread (settings, wizard, the app function). The filter, the detector, the
/// pictures and the wizard's search are used under the task lock; callers
/// that reach `m_filter` or `m_detector` directly take it through `Lock()`.
/// A pass takes its frame without the task lock, and a call waits for its
/// pass without it.
class VisionTask {
public:
    /// Shown when there is no camera, and read instead of a failed grab.
    static constexpr const char* kNoCameraImage = FrameAcquisition::kNoCameraImage;

    /// Every wait and period between a call and its grab: monotonic, so a step
    /// of the wall clock neither stretches a call's wait nor ends a pause early.
    using Clock = PassBoard::Clock;
    using Vector3 = App::DataTypes::Vector3;
    using Matrix44 = App::DataTypes::Matrix44;

    static constexpr float kPlausibleLimit = MarkPattern::kPlausibleLimit;
    static constexpr float kRobotAccuracyLimit = MarkPattern::kRobotAccuracyLimit;
    static constexpr std::chrono::milliseconds kPictureTimeout = PassBoard::kPictureTimeout;
    static constexpr const char* kNoPictureInTime = PassBoard::kNoPictureInTime;
    static constexpr const char* kNotCalibrated = Calibration::kNotCalibrated;
    /// A driver that refuses a buffer of one frame and does not say how many it
    /// queues is taken to queue OpenCV's usual four; more than this many are
    /// not believed.
    static constexpr int kAssumedQueuedFrames = FrameAcquisition::kAssumedQueuedFrames;
    static constexpr int kMostQueuedFrames = FrameAcquisition::kMostQueuedFrames;
    static bool IsPlausible(float value) { return MarkPattern::IsPlausible(value); }
    static bool IsPlausible(const Vector3& point) { return MarkPattern::IsPlausible(point); }

    VisionTask();
    virtual ~VisionTask();
    VisionTask(const VisionTask&) = delete;
    VisionTask& operator=(const VisionTask&) = delete;

    // --- lifecycle and frame source ---
    void Init(std::string detectorType, const std::string& name, int cameraNumber, int cameraPort, bool simulation,
              const std::string& simulationImageFile, std::string xmlFileName);
    void setCameraPort(int port);
    /// A port chosen on the screen: taken only if a camera opens there (in
    /// simulation it is only stored); otherwise the camera in use stays, a line
    /// says why, and false is returned.
    bool ChangeCameraPort(int port);
    void Deinit();
    /// Replaces the camera (tests put a scripted source here).
    void SetFrameSource(std::unique_ptr<FrameSource> source);
    /// The program is stopping: no further pass comes, so the app function's
    /// wait for one ends (now and for later calls).
    void Stop();
    /// The main loop's pause before a pass: ends after `pause`, or as soon as
    /// an app-function call waits for a picture, or when the program stops.
    void PauseBeforePass(std::chrono::milliseconds pause);

    // --- detector choice ---
    void SetDetectionMode(const std::string& mode);
    std::string GetDetectionMode() const;

    // --- parameters ---
    void SetParameter(const std::string& name, const std::string& text);
    void SetParameter(const std::string& name, float value);
    /// Why SetParameter would refuse this text or value (the line it prints);
    /// empty when it would take it, or when the name is none it knows.
    static std::string RefusalOf(const std::string& name, const std::string& text);
    static std::string RefusalOf(const std::string& name, float value);
    float getParameter(const std::string& name) const;
    /// The settings in force now, as one value.
    std::shared_ptr<const ResultSettings> CurrentSettings() const { return m_settings.Get(); }

    // --- accessors ---
    int GetPicSizeX() const;
    int GetPicSizeY() const;
    int getCameraPort() const;
    void setCameraNumber(int number);
    int getCameraNumber() const;
    /// False while the wizard's camera step searches the marks.
    bool IsCalibrated() const;
    void setIsCalibrated(bool calibrated);
    /// The wizard's camera step begins: the filter in camera mode and the
    /// marks' search running, as one change the main loop sees whole.
    void BeginMarkSearch();
    /// What the screen's camera accuracy shows after a pass: nothing to
    /// publish (nullopt) when no search runs and none found new marks; -1
    /// while searching without new marks; otherwise their accuracy, once.
    std::optional<double> TakeCameraAccuracy();
    bool NewCameraAccuracy() const;
    void setNewCameraAccuracy(bool value);
    std::string getName() const;
    /// Only for the thread that holds `Lock()`; `CopyImages` takes the lock itself.
    const ImageMap& GetImages() const;
    ImageMap CopyImages() const;
    /// The image the screen shows: evaluation encodes it every pass; choosing
    /// another one encodes that one now from the last pass's picture, which
    /// is returned (none when there is no such picture yet).
    std::optional<ImageMap::mapped_type> SetShownImage(const std::string& name);
    /// The robot offset as a displacement in the picture, as the detector draws it.
    cv::Point2f GetOffsetInCamera() const;
    std::vector<Vector3> GetCamCalibPoints() const;
    std::vector<Vector3> GetRobCalibPoints() const;
    std::string GetImageEncoding() const;

    /// The task lock, for callers that use `m_filter` or `m_detector` directly.
    std::unique_lock<std::mutex> Lock() const;

    // --- evaluation and results ---
    /// One pass: takes a frame, filters it, detects and publishes the result.
    /// Returns the count of found parts, -1 when no usable frame exists.
    int EvaluatePicture();
    /// Waits for the first pass that began after the call and returns its
    /// result. Throws runtime_error "app is stopping" when the task is stopped
    /// while it waits, and "no picture in time" when no such pass has ended
    /// within the picture timeout.
    std::shared_ptr<const PassResult> WaitForPass();
    /// WaitForPass's count of parts.
    int GetNumberOfObjects();
    /// The newest pass's result; null before the first pass.
    std::shared_ptr<const PassResult> NewestPass() const { return m_passes.Newest(); }
    /// The pass evaluated last, as a record keeps it.
    EvaluatedPass LastPass() const;
    /// The number of parts of the last pass, without waiting for a new one.
    int ResultCount() const;
    /// The last pass's summary: the detector's line, and how many parts lie
    /// beyond the boards the camera model was made from. Empty before a pass.
    std::string PassSummary() const;
    /// Which simulation source plays and which of its pictures was shown last
    /// ("picture 3 of 12: a.png in folder ./Pictures/"); empty for the camera.
    std::string SimulationSourceText() const;
    void SetPictureTimeout(std::chrono::milliseconds timeout);
    /// The poses of the newest pass with the calibration and settings in force now.
    Locator::Located LocateNewest() const;
    /// The target of the part a call without a choice gets, from the newest pass.
    Vector3 GetResultTarget();
    /// Every part of the last evaluated picture, in the detector's order.
    std::vector<FoundPart> FoundParts() const;
    static size_t ChosenResultIndex(size_t count) { return Locator::ChosenIndex(count); }
    /// The turn of the part whose position `GetResultTarget` uses, about the
    /// robot's Z axis in degrees, without the offset angle.
    float GetResultAngle() const;
    /// Why the newest pass must not give the robot a pose; empty when it may.
    std::string ResultRefusal() const;
    bool IsPlaceholderPicture() const;
    bool HasValidCalibration() const;
    /// The pauses between attempts to open a lost camera: the first, doubling up to the longest.
    void SetReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    void RotatePoints(cv::Point2f& point, int quarterTurns) const;
    int SaveAsOriginalContour(int cameraNumber);

    // --- calibration ---
    /// The calibration in use, as one value.
    std::shared_ptr<const Calibration> CurrentCalibration() const { return m_calibration.Get(); }
    int determineCamCalibPoints();
    /// Whether robot points would pass the checks of an adoption on their own
    /// (plausible, accurate); changes nothing.
    bool determineRobCalibPoints(std::vector<Vector3> points);
    /// Checks the taught robot points (accuracy, and the same pattern as the
    /// camera points of the draft or in use) and keeps them in the wizard's
    /// draft. Nothing in use changes before `FinishCalibration`.
    bool AdoptRobotPoints(const std::vector<Vector3>& points, std::string& reason);
    bool AdoptRobotPoints(const std::vector<Vector3>& points);
    /// Checks the marks of the last search (found; through a camera model
    /// within its reprojection limit, without one within the perspective a
    /// tilted camera gives; the same pattern as the robot points of the draft
    /// or in use) and keeps them, with the rotation of the search, in the
    /// draft; the search ends. `text` says why they were refused, or what
    /// was adopted ("Camera points adopted: perspective 4.4 %, limit 20.0 %").
    bool AdoptCameraPoints(std::string& text);
    /// Puts the draft in use: writes it to the configuration file first (one
    /// atomic save) and only then uses it. A draft that gives no calibration,
    /// or a save that fails, changes nothing in use; `reason` says why.
    bool FinishCalibration(std::string& reason);
    /// Drops what the wizard adopted: the robot points, the camera points, or both.
    void DropDraftRobotPoints();
    void DropDraftCameraPoints();
    void DropDraft();
    /// The accuracy of the marks the last search found (-1 before any); with
    /// a camera model and robot points, their reprojection error in pixels
    /// instead (limit MarkPlane::kReprojectionLimit; -1 for no pose).
    float FoundMarksAccuracy() const;
    /// Reads the calibration from the configuration file and puts it in use.
    bool BuildTransformationMatrix();
    Vector3 TransformToRobot(float x, float y, float z) const;
    Vector3 TransformToCamera(float x, float y, float z) const;
    static float getMeasureAccuracy(const std::vector<Vector3>& points) { return MarkPattern::Accuracy(points); }
    float getMeasureAccuracy(const std::string& name) const;
    /// Reads the calibration and the offsets from the configuration file and
    /// puts them in use.
    void readDataFromXMLFile();
    void ReadCalibrationPicture();
    void WriteOldCalibrationPicture();

    // --- camera model ---
    bool HasCameraModel() const;
    /// With a camera model: the largest distance in pixels between a found
    /// mark and its taught robot point seen through the model; -1 otherwise.
    float GetMarksReprojectionError() const;
    /// Puts the model of `fileName` in use, as a start with it as
    /// ./Data/CameraModel.yml would: it must be usable, for the camera's
    /// picture size and, once calibrated, give the marks' plane with the
    /// calibration's points. The model file is replaced first (atomically),
    /// then the calibration is made anew with it. False when refused, with
    /// nothing changed; `outcome` says what happened, for a person. Runs on
    /// the thread that puts calibrations in use (the event thread).
    bool UseCameraModel(const std::string& fileName, std::string& outcome);
    /// Removes ./Data/CameraModel.yml and makes the calibration anew without a
    /// model (the three-mark map). False when the file stays; `outcome` says
    /// what happened.
    bool RemoveCameraModel(std::string& outcome);

    // --- pictures for the camera model ---
    /// Waits for the next pass like GetNumberOfObjects and writes its camera
    /// frame, as taken (not turned or filtered), into `folder` under a
    /// time-stamped name. On success `fileName` is the written file and `count`
    /// the number of pictures now in the folder; otherwise `error` says why.
    /// Throws runtime_error "app is stopping" when the task stops meanwhile.
    bool SaveNextPicture(const std::string& folder, std::string& fileName, int& count, std::string& error);

    // --- configuration file ---
    void WriteToConfig(const std::string& fileName, const std::string& elementName, const char* attributeName,
                       float value);
    void WriteStringToConfig(const std::string& fileName, const char* attributeName, const std::string& value);

    Filter m_filter;
    std::shared_ptr<Detector> m_detector;

private:
    static const std::map<std::string, float ResultSettings::*>& Offsets();

    void UseCalibration(Calibration calibration);
    std::uint64_t NextCalibrationNumber();
    static void LoadCameraModel(cv::Size pictureSize, std::optional<CameraModel>& model, std::string& refusal);

    void EncodeImage(const std::string& name, const cv::Mat& image);
    void EncodeEvaluationImages();
    // The images every pass produces, by name.
    struct PassImage {
        std::string name;
        cv::Mat VisionTask::*picture;
    };
    static const std::array<PassImage, 3>& PassImages();
    // The result of the pass that just ran, from the detector's findings.
    std::shared_ptr<PassResult> MakePassResult(std::uint64_t number, Clock::time_point started, bool placeholder,
                                               const Calibration& calibration);
    // The draft's points, with those in use where the wizard adopted none.
    Calibration::Points DraftPoints() const;
    // With a camera model and robot points: the reprojection error of the
    // last search's marks (found under `rotation`), -1 when they give no
    // pose. False when the model does not check the marks.
    bool FoundMarksReprojection(int rotation, float& error) const;
    // Whether the model checks the found marks; `refusal` is then empty when
    // they pass and says why (for the wizard) when not.
    bool ModelChecksMarks(int rotation, std::string& refusal) const;
    // The perspective the last search's marks show (MarkPerspective::Of);
    // under the task lock.
    double FoundMarksPerspective() const;
    float FoundMarksAccuracyLocked() const;
    // Says once when the camera's picture size starts or stops differing
    // from the configured one.
    void ReportPictureSize(cv::Size picture, const Calibration& calibration);

    // The name has a lock of its own: the app function reads it first.
    mutable std::mutex m_nameMutex;
    std::string m_name = "na";
    // Only stored and shown; read without the task lock.
    std::atomic<int> m_cameraNumber{0};
    std::string m_xmlFileName = "na";

    // The camera or the simulation's source.
    FrameAcquisition m_frames;

    // --- the pass's own buffers: used by the thread that runs passes ---
    cv::Mat m_frame;
    // The frame as taken, before the filter turns and adjusts it in place.
    cv::Mat m_rawFrame;
    // Set by Init; read-only afterwards.
    bool m_simulation = false;
    std::string m_simulationImageFile;
    // The picture size last reported as differing from the configured one.
    cv::Size m_reportedPictureSize;

    // --- under the task lock ---
    // Read without the lock: callers ask for the mode beside the lock's work.
    std::atomic<int> m_detectionMode{0};
    cv::Mat m_overviewImage;
    cv::Mat m_filteredImage;
    cv::Mat m_binaryDetectionImage;
    ImageMap m_images;
    std::string m_shownImage = "overview";
    // Pass images whose entry in m_images is older than their picture.
    std::set<std::string> m_staleImages;
    CachedPicture m_referenceContourPicture{"./Data/contourOrigDrawn1.bmp", cv::IMREAD_COLOR};
    std::vector<unsigned char> m_encodeBuffer;
    // The wizard's mark search: running while false.
    bool m_calibrated = true;
    bool m_newCameraAccuracy = false;
    // The marks of the last search, P0 to P3, and the rotation they were found at.
    std::vector<Vector3> m_foundCamPoints;
    bool m_marksFound = false;
    int m_newCalibRotation = 0;
    // What the wizard adopted and has not yet put in use.
    std::optional<std::vector<Vector3>> m_draftRobot;
    std::optional<std::pair<std::vector<Vector3>, int>> m_draftCamera;
    std::atomic<std::uint64_t> m_calibrationCount{0};

    // --- values replaced whole, and the pass results ---
    Published<Calibration> m_calibration;
    Published<ResultSettings> m_settings;
    PassBoard m_passes;

    // The task lock: the filter, the detector, the pictures and the wizard's
    // search; never held across a grab or a wait for a pass.
    mutable std::mutex m_taskMutex;
};
