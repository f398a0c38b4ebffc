#include "TaskFixture.h"

#include <cstdio>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace VisionTests {

std::vector<Setting> CalibrationSettings(const std::vector<cv::Point2f>& camera,
                                         const std::vector<cv::Point3f>& robot, int calibRotation) {
    std::vector<Setting> settings;
    // Both lists must hold at least four points; further ones are ignored.
    for (size_t k = 0; k < 4; ++k) {
        const std::string p = "P" + std::to_string(k);
        settings.push_back({"CamCalibrationPoints", p + "x", std::to_string(camera[k].x)});
        settings.push_back({"CamCalibrationPoints", p + "y", std::to_string(camera[k].y)});
        settings.push_back({"RobCalibrationPoints", p + "x", std::to_string(robot[k].x)});
        settings.push_back({"RobCalibrationPoints", p + "y", std::to_string(robot[k].y)});
        settings.push_back({"RobCalibrationPoints", p + "z", std::to_string(robot[k].z)});
    }
    settings.push_back({"CamCalibrationPoints", "CalibRotation", std::to_string(calibRotation)});
    return settings;
}

cv::Mat PictureWithRedParts(const std::vector<std::pair<cv::Point2f, float>>& parts) {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(180, 180, 180));
    for (const auto& [centre, angle] : parts) {
        // The corners are rounded to whole pixels below, so a drawn part can differ by a fraction
        // of a pixel from the centre and angle asked for.
        cv::Point2f corners[4];
        cv::RotatedRect(centre, cv::Size2f(80, 40), angle).points(corners);
        std::vector<cv::Point> outline(corners, corners + 4);
        cv::fillConvexPoly(picture, outline, cv::Scalar(20, 20, 220), cv::LINE_AA);
    }
    return picture;
}

cv::Mat CalibrationPicture(const std::vector<cv::Point>& marks) {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(235, 235, 235));
    for (const auto& mark : marks) {
        cv::circle(picture, mark, 16, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(picture, picture, cv::Size(5, 5), 0);
    return picture;
}

std::unique_ptr<VisionTask> SimulationTask(const std::vector<Setting>& changes, const std::string& detectorType) {
    // Must come before Init, which is given the name of the file written here.
    WriteShippedConfig(changes);
    auto task = std::make_unique<VisionTask>();
    task->Init(detectorType, "Dosen Erkennung", 0, 0, true, "./Data/Sim.bmp", "rcapp.xml");
    return task;
}

FixedResultDetector::FixedResultDetector(std::vector<cv::Point2f> points, float angle) {
    m_objectPoints = std::move(points);
    m_objectAngle = angle;
}

FixedResultDetector::FixedResultDetector(std::vector<cv::Point2f> points, std::vector<float> angles, float angle)
    : FixedResultDetector(std::move(points), angle) {
    // Set after the delegated constructor, which fills only the points and the single object
    // angle.
    m_objectAngles = std::move(angles);
}

int FixedResultDetector::Detect(cv::Mat frame, cv::Mat, cv::Mat& overview, cv::Mat& mask, cv::Point2f) {
    // The frame's content plays no part: the results were fixed at construction, and only their
    // number is returned.
    overview = frame.clone();
    mask = cv::Mat();
    return static_cast<int>(m_objectPoints.size());
}

bool ScriptedFrameSource::Retrieve(cv::Mat& frame) {
    // Once the script is used up, `frame` is left as it was and each further call fails.
    if (m_next >= m_frames.size()) {
        return false;
    }
    frame = m_frames[m_next++].clone();
    return true;
}

void QueueingCamera::Queue(const cv::Mat& frame, int count) { m_queue.insert(m_queue.end(), count, frame); }

// Each grab uses up one queued frame: after Queue(old, 3) three grabs give `old` and the fourth
// the fresh picture, which then repeats.
bool QueueingCamera::Grab() {
    if (m_queue.empty()) {
        m_grabbed = m_fresh;
    } else {
        m_grabbed = m_queue.front();
        m_queue.erase(m_queue.begin());
    }
    return m_open;
}

bool QueueingCamera::Retrieve(cv::Mat& frame) {
    frame = m_grabbed.clone();
    return m_open && !frame.empty();
}

double QueueingCamera::Get(int property) const {
    // The number given at construction, not the queue's real length, so a test can make the two
    // disagree.
    return property == cv::CAP_PROP_BUFFERSIZE ? m_reportedQueue : 0.0;
}

bool HangingCamera::WaitUntilHanging() {
    std::unique_lock lock(m_mutex);
    // The flag is checked before waiting, so a grab that hung earlier counts too. It is never
    // cleared: after the first grab this returns true at once.
    return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_hanging; });
}

void HangingCamera::LetGo() {
    {
        // Released before the notification, so the woken grab can take the mutex straight away.
        std::scoped_lock lock(m_mutex);
        m_letGo = true;
    }
    m_changed.notify_all();
}

bool HangingCamera::Grab() {
    std::unique_lock lock(m_mutex);
    m_hanging = true;
    m_changed.notify_all();
    // Waiting gives up the mutex, which lets LetGo get in. There is no time limit, so a test must
    // call LetGo before it joins the grabbing thread; if LetGo came first, the grab passes
    // straight through.
    m_changed.wait(lock, [this] { return m_letGo; });
    return true;
}

bool HangingCamera::Retrieve(cv::Mat& frame) {
    frame = m_frame.clone();
    return true;
}

bool CameraAtPorts::Open(int port) {
    // A refused port also closes the one in use: with ports {0, 2}, Open(2) followed by Open(1)
    // leaves -1.
    m_openPort = m_ports.count(port) != 0 ? port : -1;
    return IsOpened();
}

bool CameraAtPorts::Retrieve(cv::Mat& frame) {
    if (!IsOpened()) {
        return false;
    }
    frame = PictureWithRedParts({});
    return true;
}

} // namespace VisionTests
