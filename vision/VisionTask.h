#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "FrameSource.h"
#include "ImageMap.h"
#include "MarkPlane.h"

/// The vision engine: the frame source, the filter, the active detector, the
/// camera-to-robot calibration, the result offsets and the encoded images the
/// screen shows.
///
/// Two threads use it: the main loop (evaluation, calibration search) and the
/// event thread (settings, wizard, the app function). Every operation on shared
/// state runs under the task lock; callers that reach `m_filter` or
/// `m_detector` directly take it through `Lock()`.
class VisionTask {
public:
    /// Shown when there is no camera, and read instead of a failed grab.
    static constexpr const char* kNoCameraImage = "./Data/NoCamera.bmp";

    /// Every wait and period between a call and its grab: monotonic, so a step
    /// of the wall clock neither stretches a call's wait nor ends a pause early.
    using Clock = std::chrono::steady_clock;
    using Vector3 = App::DataTypes::Vector3;
    using Matrix44 = App::DataTypes::Matrix44;

    /// Positions, calibration points and offsets farther than this (in
    /// millimetres, or pixels) from the origin are faults, not measurements.
    static constexpr float kPlausibleLimit = 100000.0f;
    /// Calibration check limits (1 + 100 x the check mark's error relative to
    /// the pattern size): camera points within 2 % of the pattern, robot
    /// points within 3 %.
    static constexpr float kCameraAccuracyLimit = 3.0f;
    static constexpr float kRobotAccuracyLimit = 4.0f;
    /// How long an app-function call waits for its picture before it is
    /// answered failed: longer than any sound pass (with a camera reopen), short
    /// enough that a pass hanging in the camera does not hold the robot program.
    static constexpr std::chrono::milliseconds kPictureTimeout{10000};
    static constexpr const char* kNoPictureInTime = "no picture in time";
    static constexpr const char* kNotCalibrated = "not calibrated";
    /// A driver that refuses a buffer of one frame and does not say how many it
    /// queues is taken to queue OpenCV's usual four; more than this many are
    /// not believed.
    static constexpr int kAssumedQueuedFrames = 4;
    static constexpr int kMostQueuedFrames = 32;
    static bool IsPlausible(float value);
    static bool IsPlausible(const Vector3& point);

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
    /// an app-function call waits for a picture (so it need not wait out the
    /// rest of the pause as well as its 130 ms), or when the program stops.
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

    // --- accessors ---
    int GetPicSizeX() const;
    int GetPicSizeY() const;
    int getCameraPort() const;
    void setCameraNumber(int number);
    int getCameraNumber() const;
    bool IsCalibrated() const;
    void setIsCalibrated(bool calibrated);
    bool NewCameraAccuracy() const;
    void setNewCameraAccuracy(bool value);
    std::string getName() const;
    /// Only for the thread that holds `Lock()`; `CopyImages` takes the lock itself.
    const ImageMap& GetImages() const;
    ImageMap CopyImages() const;
    /// The image the screen shows: evaluation encodes it every pass; choosing
    /// another one encodes that one now from the last pass's picture.
    void SetShownImage(const std::string& name);
    /// The robot offset as a displacement in the picture, as the detector draws it.
    cv::Point2f GetOffsetInCamera() const;
    std::vector<Vector3> GetCamCalibPoints() const;
    std::vector<Vector3> GetRobCalibPoints() const;
    std::string GetImageEncoding() const;

    /// The task lock, for callers that use `m_filter` or `m_detector` directly.
    std::unique_lock<std::recursive_mutex> Lock() const;

    // --- evaluation and results ---
    int EvaluatePicture();
    /// Throws runtime_error "app is stopping" when the task is stopped while it
    /// waits, and "no picture in time" when no pass started after the call has
    /// ended within the picture timeout.
    int GetNumberOfObjects();
    /// The pass the last `GetNumberOfObjects` counted: its raw frame, result
    /// drawing, points and timings (empty pictures before the first call).
    EvaluatedPass CalledPass() const;
    /// The pass evaluated last, for callers that drive the passes themselves.
    EvaluatedPass LastPass() const;
    /// The number of result points of the last pass, without waiting for a new one.
    int ResultCount() const;
    /// Which simulation source plays and which of its pictures was shown last
    /// ("picture 3 of 12: a.png in folder ./Pictures/"); empty for the camera.
    std::string SimulationSourceText() const;
    void SetPictureTimeout(std::chrono::milliseconds timeout);
    Vector3 GetResultTarget();
    /// Every part of the last evaluated picture, in the detector's order, each
    /// with its own position, pose and angle.
    std::vector<FoundPart> FoundParts() const;
    /// Which of `count` result points (count > 0) answers a call that asks
    /// for no particular one: the last of the first ten.
    static size_t ChosenResultIndex(size_t count);
    /// The turn of the object whose position `GetResultTarget` uses, about
    /// the robot's Z axis in degrees: its direction in the picture carried
    /// through the calibration, zero for a part along the picture's x axis.
    float GetResultAngle() const;
    /// Why the last evaluated picture must not give the robot a pose ("no
    /// camera picture", "not calibrated", a missing reference); empty when it may.
    std::string ResultRefusal() const;
    bool IsPlaceholderPicture() const;
    bool HasValidCalibration() const;
    /// The pauses between attempts to open a lost camera: the first, doubling up to the longest.
    void SetReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    void RotatePoints(cv::Point2f& point, int quarterTurns) const;
    int SaveAsOriginalContour(int cameraNumber);

    // --- calibration ---
    int determineCamCalibPoints();
    bool determineRobCalibPoints(std::vector<Vector3> points);
    /// Checks the taught robot points (accuracy, and the same pattern as the
    /// camera points in use), builds the transforms from them when camera
    /// points are there too, and stores them. Refused points leave the points
    /// in use and the file as they were; `reason` says why.
    bool AdoptRobotPoints(const std::vector<Vector3>& points, std::string& reason);
    bool AdoptRobotPoints(const std::vector<Vector3>& points);
    /// Adopts the marks of the last search: they must have been found, be
    /// accurate enough, show the same pattern as the robot points in use and
    /// span a frame. On success the task is calibrated (the search ends), the
    /// rotation of the search becomes the calibration's and the points are
    /// stored; otherwise `reason` says why and nothing in use changes.
    bool AdoptCameraPoints(std::string& reason);
    /// The accuracy of the marks the last search found (-1 before any); with
    /// a camera model and robot points in use, their reprojection error in
    /// pixels instead (limit MarkPlane::kReprojectionLimit; -1 for no pose).
    float FoundMarksAccuracy() const;
    bool BuildTransformationMatrix();
    Vector3 TransformToRobot(float x, float y, float z) const;
    Vector3 TransformToCamera(float x, float y, float z) const;
    float getMeasureAccuracy(std::vector<Vector3> points) const;
    float getMeasureAccuracy(const std::string& name) const;
    void setOffsetTransformedToCamera();
    void readDataFromXMLFile();
    void writeCalibPointsToFile(const std::string& which);
    void ReadCalibrationPicture();
    void WriteOldCalibrationPicture();

    // --- camera model ---
    /// Reads ./Data/CameraModel.yml when it is there. A model that cannot be
    /// used, or is for another picture size than the camera's, is refused with
    /// one line, and results are refused until the file is replaced or removed.
    void LoadCameraModel();
    bool HasCameraModel() const;
    /// With a camera model: the largest distance in pixels between a found
    /// mark and its taught robot point seen through the model; -1 otherwise.
    float GetMarksReprojectionError() const;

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
    void readPictureSizeFromFile();

    Filter m_filter;
    std::shared_ptr<Detector> m_detector;

private:
    // Sets whether a grab runs (and its start with the first) and wakes the
    // app function's waits.
    void MarkGrab(bool grabbing);
    // Whether a call made at `called` still waits for its grab to start.
    bool AwaitsGrab(Clock::time_point called) const;
    struct OffsetEntry {
        float VisionTask::*member;
        bool movesCameraOffset;
    };
    static const std::map<std::string, OffsetEntry>& Offsets();

    void OpenFrameSource();
    bool LoadFileImage(const std::string& path);
    void EncodeImage(const std::string& name, const cv::Mat& image);
    bool TakeCameraFrame();
    void TakeSimulationFrame();
    void OpenSimulationSource();
    EvaluatedPass SnapshotOfPass() const;
    void EncodeEvaluationImages();
    // The images every pass produces, by name.
    struct PassImage {
        std::string name;
        cv::Mat VisionTask::*picture;
    };
    static const std::array<PassImage, 3>& PassImages();
    int QuarterTurnsSinceCalibration() const;
    // The part of result point `index` as the robot gets it.
    FoundPart PartAt(size_t index, const std::vector<cv::Point2f>& points) const;
    void ReopenCamera();
    void ConfigureOpenedCamera();
    bool UsableMarks(const std::vector<Vector3>& points, const char* what) const;
    // Builds both transforms from the points in use, without reading the file.
    bool BuildTransformsFromPoints();
    // The turn about the robot's Z axis of a direction at `imageAngle` degrees
    // in the picture as turned now, relative to the picture's x axis.
    float RobotAngle(float imageAngle) const;
    // The camera model's part of the calibration and of the results.
    void BuildMarkPlane();
    bool MakeMarkPlane(MarkPlane& plane, const std::vector<Vector3>& camera, int rotation, std::string& error) const;
    // With a camera model and robot points in use: the reprojection error of
    // the last search's marks (found under `rotation`), -1 when they give no
    // pose. False when the model does not check the marks.
    bool FoundMarksReprojection(int rotation, float& error) const;
    // Whether the model checks the found marks; `refusal` is then empty when
    // they pass and says why (for the wizard) when not.
    bool ModelChecksMarks(int rotation, std::string& refusal) const;
    cv::Point2f ToRawPicture(cv::Point2f turned, int rotation) const;
    bool ModelToRobot(cv::Point2f turned, Vector3& robot) const;
    bool ModelAngle(cv::Point2f centre, float pictureAngle, const std::optional<cv::Vec3d>& spread,
                    float& angle) const;
    double AxisShear(cv::Point2f centre, const std::optional<cv::Vec3d>& spread) const;

    // The name has a lock of its own: the app function reads it first, and a
    // pass hanging in the camera holds the task lock.
    mutable std::mutex m_nameMutex;
    std::string m_name = "na";
    int m_cameraNumber = 0;
    int m_cameraPort = 0;
    std::string m_xmlFileName = "na";
    std::unique_ptr<FrameSource> m_capture;
    // Guards every use of m_capture; recursive because the evaluation reopens
    // the camera through setCameraPort while holding it.
    mutable std::recursive_mutex m_captureMutex;
    int m_picSizeX = 0;
    int m_picSizeY = 0;
    int m_calibRotation = 0;
    cv::Point2f m_offsetInCamera{0.0f, 0.0f};
    int m_detectionMode = 0;
    std::vector<Vector3> m_camCalibPoints;
    // The marks of the last search, P0 to P3; in use only once adopted.
    std::vector<Vector3> m_foundCamPoints;
    std::vector<Vector3> m_robCalibPoints;
    Matrix44 m_robotToCamera;
    Matrix44 m_cameraToRobot;
    cv::Mat m_frame;
    cv::Mat m_fileImage;
    cv::Mat m_overviewImage;
    cv::Mat m_filteredImage;
    cv::Mat m_binaryDetectionImage;
    // The frame as taken, before the filter turns and adjusts it in place.
    cv::Mat m_rawFrame;
    PassTimings m_passTimings;
    // The pass the last app-function call counted.
    EvaluatedPass m_calledPass;
    // Plays a folder or a video in simulation; null for a still picture,
    // which is read afresh every pass.
    std::unique_ptr<FrameSource> m_simulationSource;
    bool m_simulation = false;
    std::string m_simulationImageFile;
    // The app function's wait reads these two without the task lock.
    std::atomic<Clock::time_point> m_grabStart{Clock::time_point{}};
    float m_grabDuration = 0.0f;
    ImageMap m_images;
    std::string m_shownImage = "overview";
    // Pass images whose entry in m_images is older than their picture.
    std::set<std::string> m_staleImages;
    CachedPicture m_referenceContourPicture{"./Data/contourOrigDrawn1.bmp", cv::IMREAD_COLOR};
    std::vector<unsigned char> m_encodeBuffer;
    bool m_calibrated = true;
    bool m_newCameraAccuracy = false;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    float m_offsetZ = 0.0f;
    float m_offsetAngle = 0.0f;
    // Millimetres of the parts' top faces above the marks' plane; used with a camera model.
    float m_partHeight = 0.0f;
    std::optional<CameraModel> m_cameraModel;
    // Why the camera model file was refused; empty when it was not.
    std::string m_cameraModelRefusal;
    MarkPlane m_markPlane;
    // Why the marks' plane could not be built from the model and the points.
    std::string m_markPlaneRefusal;
    int m_reconnectCount = 0;
    bool m_cameraLost = false;
    bool m_placeholderPicture = false;
    // Read by a call without the task lock, which a pass hanging in the camera may hold.
    std::atomic<bool> m_transformsValid{false};
    // The last mark search found and ordered four marks.
    bool m_marksFound = false;
    std::chrono::steady_clock::time_point m_nextReconnect{};
    std::chrono::milliseconds m_firstReconnectPause{500};
    std::chrono::milliseconds m_longestReconnectPause{5000};
    std::chrono::milliseconds m_reconnectPause{500};
    // Frames the camera may hold from before a grab: each pass grabs past them.
    // Under m_captureMutex.
    int m_queuedFrames = 1;
    std::atomic<bool> m_grabbing{false};
    // Set once by Stop from any thread; read by the app function's waits.
    std::atomic<bool> m_stopping{false};
    // Wakes the app function's waits when a grab starts or ends, or the
    // program stops. Its mutex guards nothing but the wait itself: the values
    // waited on are atomics, and the task lock stays free for the pass.
    std::mutex m_grabMutex;
    std::condition_variable m_grabChanged;
    // When the newest app-function call came (under m_grabMutex); it waits
    // for the first grab that starts after it.
    Clock::time_point m_lastCall{};
    // Under m_grabMutex.
    std::chrono::milliseconds m_pictureTimeout{kPictureTimeout};
    int m_newCalibRotation = 0;

    // The task lock: every operation on the filter, the detector, the
    // calibration (with the camera model and the marks' plane), the offsets
    // and the images (with the shown image's name, the stale set, the
    // reference picture, the encode buffer and the kept raw frame); never held
    // while the app function waits for a fresh picture.
    mutable std::recursive_mutex m_taskMutex;
};
