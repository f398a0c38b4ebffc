#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "AppStopping.h"
#include "PictureBuffer.h"
#include "PictureFile.h"
#include "VisionTask.h"

namespace {
const char* const kReferenceContourImageName = "originalContour";
// The robot program gets no answer sooner than this after the grab it waits for.
constexpr auto kMinimumAnswerTime = std::chrono::milliseconds(130);
// The vision task takes the last of the first ten result points as the object.
constexpr size_t kChosenAmong = 10;

double MillisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

float MillisecondsSince(VisionTask::Clock::time_point start) {
    return std::chrono::duration<float, std::milli>(VisionTask::Clock::now() - start).count();
}
} // namespace

// Returns false when not even the placeholder picture could be had.
//
// A camera that stops delivering is tried again for as long as it is missing,
// with a pause that doubles up to a few seconds, so that a glitch is bridged
// at once and an unplugged camera is found again whenever it comes back,
// without any pass waiting long. One line says it is lost, one that it is back.
bool VisionTask::TakeCameraFrame() {
    std::scoped_lock captureLock(m_captureMutex);
    // Past the frames queued before this pass, to one taken after its start.
    for (int grab = 0; grab <= m_queuedFrames; ++grab) {
        if (!m_capture->Grab()) {
            break;
        }
    }
    if (m_capture->Retrieve(m_frame) && !m_frame.empty()) {
        if (m_cameraLost) {
            std::cerr << "Camera is back after " << m_reconnectCount << " attempts to open it" << std::endl;
        }
        m_cameraLost = false;
        m_reconnectCount = 0;
        m_reconnectPause = m_firstReconnectPause;
        m_placeholderPicture = false;
        return true;
    }
    LoadFileImage(kNoCameraImage);
    PictureBuffer::CopyInto(m_fileImage, m_frame);
    m_placeholderPicture = true;
    const auto now = std::chrono::steady_clock::now();
    if (!m_cameraLost) {
        std::cerr << "Camera lost: no picture from camera port " << m_cameraPort << ", trying to open it again"
                  << std::endl;
        m_cameraLost = true;
        m_reconnectPause = m_firstReconnectPause;
        m_nextReconnect = now;
    }
    if (now >= m_nextReconnect) {
        ++m_reconnectCount;
        ReopenCamera();
        m_nextReconnect = now + m_reconnectPause;
        m_reconnectPause = std::min(m_reconnectPause * 2, m_longestReconnectPause);
    }
    if (m_frame.empty()) {
        std::cerr << "ERROR! blank frame NoCamera grabbed" << std::endl;
        return false;
    }
    return true;
}

// Quiet: the loss and the return are reported once each, not every attempt.
void VisionTask::ReopenCamera() {
    std::scoped_lock captureLock(m_captureMutex);
    m_capture->Release();
    if (m_capture->Open(m_cameraPort)) {
        ConfigureOpenedCamera();
    }
}

void VisionTask::SetReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    auto lock = Lock();
    std::scoped_lock captureLock(m_captureMutex);
    m_firstReconnectPause = first;
    m_longestReconnectPause = longest;
    m_reconnectPause = first;
}

void VisionTask::TakeSimulationFrame() {
    m_reconnectCount = 0;
    if (m_simulationSource) {
        if (!m_simulationSource->Read(m_fileImage)) {
            m_fileImage.release();
        }
    } else {
        LoadFileImage(m_simulationImageFile);
    }
    PictureBuffer::CopyInto(m_fileImage, m_frame);
    m_placeholderPicture = m_frame.empty();
    if (m_frame.empty()) {
        LoadFileImage(kNoCameraImage);
        PictureBuffer::CopyInto(m_fileImage, m_frame);
        std::cerr << "ERROR! blank m_frame grabbed" << std::endl;
    }
}

int VisionTask::EvaluatePicture() {
    // A simulated pass marks its start like a camera grab does, so the app
    // function's wait for a fresh picture also ends in simulation.
    MarkGrab(true);
    auto lock = Lock();
    const auto passStart = std::chrono::steady_clock::now();
    if (m_simulation) {
        TakeSimulationFrame();
    } else if (!TakeCameraFrame()) {
        MarkGrab(false);
        return -1;
    }
    // Kept for a record of the call that counts this pass: the filter turns
    // and adjusts m_frame in place.
    PictureBuffer::CopyInto(m_frame, m_rawFrame);
    const auto taken = std::chrono::steady_clock::now();
    // The filter writes the filtered picture and the detector the overview
    // whole, into the buffers of the last pass; no copy of the frame first.
    m_filter.Init(m_xmlFileName);
    m_filter.DoFilter(m_frame, m_filteredImage);
    const auto filtered = std::chrono::steady_clock::now();
    int count = 0;
    if (m_detector) {
        m_detector->SetSearchedOrigin(m_filter.GetSearchedOrigin());
        cv::Mat frame = m_frame;
        cv::Mat filtered = m_filteredImage;
        count = m_detector->Detect(frame, filtered, m_overviewImage, m_binaryDetectionImage, m_offsetInCamera);
    } else {
        PictureBuffer::CopyInto(m_frame, m_overviewImage);
    }
    const auto detected = std::chrono::steady_clock::now();
    EncodeEvaluationImages();
    const auto encoded = std::chrono::steady_clock::now();
    m_passTimings = {MillisecondsBetween(passStart, taken), MillisecondsBetween(taken, filtered),
                     MillisecondsBetween(filtered, detected), MillisecondsBetween(detected, encoded),
                     MillisecondsBetween(passStart, encoded)};
    MarkGrab(false);
    return count;
}

EvaluatedPass VisionTask::SnapshotOfPass() const {
    EvaluatedPass pass;
    // The raw frame is shared: the next pass copies into a buffer of its own
    // (PictureBuffer lets go of a shared one). The overview is drawn on by
    // the detector, so it is copied.
    pass.raw = m_rawFrame;
    pass.overview = m_overviewImage.clone();
    pass.points = m_detector ? m_detector->getAllKeypoints() : std::vector<cv::Point2f>();
    pass.chosen = pass.points.empty() ? -1 : static_cast<int>(ChosenResultIndex(pass.points.size()));
    pass.timings = m_passTimings;
    pass.source = m_simulation ? SimulationSourceText() : "camera";
    return pass;
}

EvaluatedPass VisionTask::CalledPass() const {
    auto lock = Lock();
    return m_calledPass;
}

EvaluatedPass VisionTask::LastPass() const {
    auto lock = Lock();
    return SnapshotOfPass();
}

int VisionTask::ResultCount() const {
    auto lock = Lock();
    return m_detector ? static_cast<int>(m_detector->getAllKeypoints().size()) : 0;
}

const std::array<VisionTask::PassImage, 3>& VisionTask::PassImages() {
    static const std::array<PassImage, 3> kImages = {{
        {"filtered", &VisionTask::m_filteredImage},
        {"overview", &VisionTask::m_overviewImage},
        {"binaryDetectionFrame", &VisionTask::m_binaryDetectionImage},
    }};
    return kImages;
}

// Only the shown image is encoded every pass; the others keep their pictures
// and are encoded when the screen selects them (SetShownImage). The reference
// contour picture is encoded when its file changes.
void VisionTask::EncodeEvaluationImages() {
    for (const PassImage& image : PassImages()) {
        if ((this->*image.picture).empty()) {
            continue;
        }
        if (image.name == m_shownImage) {
            EncodeImage(image.name, this->*image.picture);
            m_staleImages.erase(image.name);
        } else {
            m_staleImages.insert(image.name);
        }
    }
    const bool changed = m_referenceContourPicture.Refresh();
    const cv::Mat& reference = m_referenceContourPicture.Picture();
    if (reference.empty()) {
        std::cout << "No Frame" << std::endl;
    } else if (changed || m_images.count(kReferenceContourImageName) == 0) {
        EncodeImage(kReferenceContourImageName, reference);
    }
}

void VisionTask::SetShownImage(const std::string& name) {
    auto lock = Lock();
    m_shownImage = name;
    if (m_staleImages.erase(name) == 0) {
        return;
    }
    for (const PassImage& image : PassImages()) {
        if (image.name == name) {
            EncodeImage(image.name, this->*image.picture);
        }
    }
}

void VisionTask::MarkGrab(bool grabbing) {
    {
        // Changed under the wait's mutex, so no waiter can miss the change
        // between testing its condition and going to sleep.
        std::lock_guard<std::mutex> guard(m_grabMutex);
        if (grabbing) {
            m_grabStart = Clock::now();
        }
        m_grabbing = grabbing;
    }
    m_grabChanged.notify_all();
}

void VisionTask::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_grabMutex);
        m_stopping = true;
    }
    m_grabChanged.notify_all();
}

bool VisionTask::AwaitsGrab(Clock::time_point called) const {
    // A grab that started in the same millisecond as the call counts as after it.
    return called - m_grabStart.load() >= std::chrono::milliseconds(1);
}

void VisionTask::PauseBeforePass(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> wait(m_grabMutex);
    m_grabChanged.wait_for(wait, pause, [this] { return m_stopping || AwaitsGrab(m_lastCall); });
}

void VisionTask::SetPictureTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> guard(m_grabMutex);
    m_pictureTimeout = timeout;
}

int VisionTask::GetNumberOfObjects() {
    std::unique_lock<std::mutex> wait(m_grabMutex);
    const auto called = Clock::now();
    // A pass blocked in the camera (a grab or a reopen that hangs) must not
    // hold the call, and the robot program behind it, without end.
    const auto deadline = called + m_pictureTimeout;
    // A stopping program runs no further pass: every wait below would be endless.
    const auto throwIfStopping = [this] {
        if (m_stopping) {
            throw std::runtime_error(App::kAppStopping);
        }
    };
    const auto awaitUntilDeadline = [&](auto done) {
        if (!m_grabChanged.wait_until(wait, deadline, [&] { return m_stopping || done(); })) {
            throw std::runtime_error(kNoPictureInTime);
        }
        throwIfStopping();
    };
    // Wait for a grab that starts after this call, not the one running now
    // (one that started in the same millisecond counts as after).
    m_lastCall = std::max(m_lastCall, called);
    m_grabChanged.notify_all();
    awaitUntilDeadline([&] { return !AwaitsGrab(called); });
    const auto grabStart = m_grabStart.load();
    m_grabChanged.wait_until(wait, grabStart + kMinimumAnswerTime, [this] { return m_stopping.load(); });
    throwIfStopping();
    if (m_grabbing) {
        std::cout << ".";
        awaitUntilDeadline([this] { return !m_grabbing; });
    }
    wait.unlock();
    auto lock = Lock();
    const auto points = m_detector ? m_detector->getAllKeypoints() : std::vector<cv::Point2f>();
    m_grabDuration = MillisecondsSince(grabStart);
    m_calledPass = SnapshotOfPass();
    return static_cast<int>(points.size());
}

bool VisionTask::IsPlaceholderPicture() const {
    auto lock = Lock();
    return m_placeholderPicture;
}

std::string VisionTask::ResultRefusal() const {
    auto lock = Lock();
    // Without a calibration no picture could give a pose, so that comes
    // first: a new installation with no camera attached yet says what to do
    // first, and the screen shows the placeholder picture all the same.
    if (!m_transformsValid) {
        return kNotCalibrated;
    }
    if (!m_cameraModelRefusal.empty()) {
        return m_cameraModelRefusal;
    }
    if (m_cameraModel && !m_markPlane.IsBuilt()) {
        return m_markPlaneRefusal.empty() ? std::string("camera model: not calibrated") : m_markPlaneRefusal;
    }
    if (m_placeholderPicture) {
        return "no camera picture";
    }
    const std::string missing = m_detector ? m_detector->getMissingReference() : std::string();
    if (!missing.empty()) {
        return "no reference contour taught: " + missing + " is missing";
    }
    return std::string();
}

int VisionTask::QuarterTurnsSinceCalibration() const {
    // Counted in 64 bits and brought into 0..3 whatever the two values in the file.
    const long long turns = (static_cast<long long>(m_filter.getRotation()) - m_calibRotation) % 4;
    return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

size_t VisionTask::ChosenResultIndex(size_t count) {
    return std::min(count, kChosenAmong) - 1;
}

float VisionTask::GetResultAngle() const {
    auto lock = Lock();
    if (!m_detector) {
        return 0.0f;
    }
    const auto points = m_detector->getAllKeypoints();
    return PartAt(points.empty() ? 0 : ChosenResultIndex(points.size()), points).angle;
}

// The pose's A is a turn about the robot's Z axis, so the part's direction in
// the picture is carried through the calibration: a camera looking down sees
// the robot's table mirrored, and a part turning one way in the picture turns
// the other way for the robot. Measured from the picture's x axis, so that a
// part lying along it keeps A = OffsetAngle and offsets keep their meaning.
float VisionTask::RobotAngle(float imageAngle) const {
    if (!m_transformsValid || !std::isfinite(imageAngle)) {
        return imageAngle;
    }
    const int turns = QuarterTurnsSinceCalibration();
    const double turn = turns * M_PI / 2.0;
    // Long enough that the float transform's rounding does not show in the angle.
    constexpr double kLength = 1000.0;
    const Vector3 origin = TransformToRobot(0.0f, 0.0f, 0.0f);
    const auto robotDirection = [&](double degrees) {
        const double radians = degrees * M_PI / 180.0;
        const double x = kLength * std::cos(radians);
        const double y = kLength * std::sin(radians);
        // Into the picture as turned when the marks were found, as RotatePoints does.
        const double xThen = std::cos(turn) * x + std::sin(turn) * y;
        const double yThen = -std::sin(turn) * x + std::cos(turn) * y;
        const Vector3 end = TransformToRobot(static_cast<float>(xThen), static_cast<float>(yThen), 0.0f);
        return std::atan2(static_cast<double>(end.y) - origin.y, static_cast<double>(end.x) - origin.x);
    };
    const double degrees = (robotDirection(imageAngle) - robotDirection(0.0)) * 180.0 / M_PI;
    // Into (-180, 180], the range a pose reads back.
    double normalised = std::fmod(degrees, 360.0);
    if (normalised <= -180.0) {
        normalised += 360.0;
    } else if (normalised > 180.0) {
        normalised -= 360.0;
    }
    return static_cast<float>(normalised);
}

VisionTask::Vector3 VisionTask::GetResultTarget() {
    auto lock = Lock();
    const auto points = m_detector ? m_detector->getAllKeypoints() : std::vector<cv::Point2f>();
    // The last of the first ten points is the object.
    const Vector3 result = PartAt(points.empty() ? 0 : ChosenResultIndex(points.size()), points).target;
    m_grabDuration = MillisecondsSince(m_grabStart.load());
    // Written as one piece: the main loop prints from its own thread.
    std::ostringstream line;
    line << "Duration: grap  " << m_grabDuration << '\n';
    std::cout << line.str() << std::flush;
    return result;
}

std::vector<FoundPart> VisionTask::FoundParts() const {
    auto lock = Lock();
    const auto points = m_detector ? m_detector->getAllKeypoints() : std::vector<cv::Point2f>();
    std::vector<FoundPart> parts;
    parts.reserve(points.size());
    for (size_t index = 0; index < points.size(); ++index) {
        parts.push_back(PartAt(index, points));
    }
    return parts;
}

FoundPart VisionTask::PartAt(size_t index, const std::vector<cv::Point2f>& points) const {
    FoundPart part;
    const float imageAngle = m_detector ? m_detector->getObjectAngleOf(index) : 0.0f;
    part.angle = RobotAngle(imageAngle);
    if (index < points.size()) {
        cv::Point2f point = points[index];
        const int turns = QuarterTurnsSinceCalibration();
        if (turns > 0) {
            RotatePoints(point, turns);
        }
        part.centre = TransformToRobot(point.x, point.y, 0.0f);
        if (m_markPlane.IsBuilt()) {
            // The camera model undoes tilt and lens distortion, which the
            // three-mark map cannot; a ray that misses the plane gives no pose.
            if (!ModelToRobot(points[index], part.centre)) {
                part.centre = Vector3(NAN, NAN, NAN);
            }
            // The turn is then measured on the marks' plane; a detector
            // without an angle mode has none to measure.
            float onPlane = 0.0f;
            if (m_detector && m_detector->getDetectorParameter("AngleRange") > 0.0f && std::isfinite(imageAngle) &&
                ModelAngle(points[index], imageAngle, m_detector->getObjectSpreadOf(index), onPlane)) {
                part.angle = onPlane;
            }
        }
    }
    if (m_detector) {
        part.area = m_detector->getObjectAreaOf(index);
        part.score = m_detector->getObjectScoreOf(index);
    }
    // The offsets are given in the part's own frame, so they turn with it
    // about the robot's Z axis.
    const double angle = part.angle * M_PI / 180.0;
    part.target = part.centre;
    part.target.x += static_cast<float>(m_offsetX * std::cos(angle) - m_offsetY * std::sin(angle));
    part.target.y += static_cast<float>(m_offsetX * std::sin(angle) + m_offsetY * std::cos(angle));
    part.target.z += m_offsetZ;
    return part;
}

// Maps a point of the picture as turned now into the picture as it was turned
// when the calibration marks were found.
void VisionTask::RotatePoints(cv::Point2f& point, int quarterTurns) const {
    auto lock = Lock();
    const float angle = static_cast<float>(quarterTurns * M_PI / 2.0);
    const int rotation = m_filter.getRotation();
    const bool turnedNow = rotation == 1 || rotation == 3;
    const cv::Point2f centreNow = turnedNow ? cv::Point2f(m_picSizeY / 2, m_picSizeX / 2)
                                            : cv::Point2f(m_picSizeX / 2, m_picSizeY / 2);
    const bool turnedAtCalibration = !(m_calibRotation == 0 || m_calibRotation == 2);
    const cv::Point2f centreThen = turnedAtCalibration ? cv::Point2f(m_picSizeY / 2, m_picSizeX / 2)
                                                       : cv::Point2f(m_picSizeX / 2, m_picSizeY / 2);
    const double x = point.x - centreNow.x;
    const double y = point.y - centreNow.y;
    point.x = static_cast<float>(std::cos(angle) * x + std::sin(angle) * y);
    point.y = static_cast<float>(-std::sin(angle) * x + std::cos(angle) * y);
    point += centreThen;
}

int VisionTask::SaveAsOriginalContour(int /*cameraNumber*/) {
    auto lock = Lock();
    if (m_simulation) {
        std::cerr << std::endl << "ERROR: cannot SaveCurrentPic in Simulation mode!" << std::endl << std::endl;
        return 0;
    }
    cv::Mat image;
    {
        std::scoped_lock captureLock(m_captureMutex);
        m_capture->Grab();
        if (!m_capture->Retrieve(image)) {
            std::cerr << "SaveCurrentPic(): read failed: no frames have been grabbed!" << std::endl;
            return 0;
        }
    }
    if (image.empty()) {
        std::cerr << "ERROR! blank m_frame grabbed" << std::endl;
        return 0;
    }
    cv::Mat filtered;
    m_filter.DoFilter(image, filtered);
    return m_detector && m_detector->createOriginalContoures(filtered) ? 1 : 0;
}
