#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <tinyxml2.h>

#include "Detector.h"
#include "FrameSource.h"
#include "ShippedConfig.h"
#include "TempWorkDir.h"
#include "VisionTask.h"

namespace VisionTests {

/// Four calibration marks in the picture (P0 the corner, P1 and P2 the arms'
/// ends, P3 the inner mark) and the robot points taught at them.
inline const std::vector<cv::Point2f> kMarks = {{100, 100}, {400, 100}, {100, 300}, {160, 140}};
inline const std::vector<cv::Point3f> kRobot = {{500, 0, 10}, {500, 300, 10}, {300, 0, 10}, {460, 60, 10}};

using TestSupport::Setting;
using TestSupport::WriteShippedConfig;

/// Calibration settings for four camera marks and four robot points.
std::vector<Setting> CalibrationSettings(const std::vector<cv::Point2f>& camera,
                                         const std::vector<cv::Point3f>& robot, int calibRotation = 0);

/// A grey 640 x 480 picture with red rectangles (each given as centre and angle).
cv::Mat PictureWithRedParts(const std::vector<std::pair<cv::Point2f, float>>& parts);

/// Four dark disks at the given centres on a light picture, drawn the way a
/// camera sees printed marks (anti-aliased and slightly blurred).
cv::Mat CalibrationPicture(const std::vector<cv::Point>& marks);

using TestSupport::WritePicture;

/// A task initialised in simulation on "./Data/Sim.bmp" (written by the
/// caller) with the shipped configuration and the given changes.
std::unique_ptr<VisionTask> SimulationTask(const std::vector<Setting>& changes,
                                           const std::string& detectorType = "Contour");

/// A detector with fixed result points and object angle, for the arithmetic of
/// the result target.
class FixedResultDetector : public Detector {
public:
    FixedResultDetector(std::vector<cv::Point2f> points, float angle);
    /// Each point with its own object's angle; the object angle is `angle`.
    FixedResultDetector(std::vector<cv::Point2f> points, std::vector<float> angles, float angle);
    void Init(std::string) override {}
    int Detect(cv::Mat, cv::Mat, cv::Mat&, cv::Mat&, cv::Point2f) override;
    void addColorToDetector(cv::Vec3i) override {}
    void removeColorFromDetector(cv::Vec3i) override {}
    void setDetectorParameter(std::string, float) override {}
    float getDetectorParameter(std::string) const override { return -1.0f; }
    bool createOriginalContoures(cv::Mat) override { return false; }
};

/// A camera that delivers the scripted frames in turn and then fails, and
/// never opens.
class ScriptedFrameSource : public FrameSource {
public:
    explicit ScriptedFrameSource(std::vector<cv::Mat> frames = {}) : m_frames(std::move(frames)) {}
    bool Open(int) override { return false; }
    bool IsOpened() const override { return false; }
    bool Grab() override { return true; }
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override { return Retrieve(frame); }
    bool Set(int, double) override { return false; }
    double Get(int) const override { return 0.0; }
    void Release() override {}

private:
    std::vector<cv::Mat> m_frames;
    size_t m_next = 0;
};

/// A camera whose driver refuses a buffer of one frame: it keeps the frames
/// taken before a grab queued (how many it reports, 0 for "does not say"), and
/// hands them out oldest first before any frame taken after the grab began.
class QueueingCamera : public FrameSource {
public:
    QueueingCamera(double reportedQueue, cv::Mat fresh) : m_reportedQueue(reportedQueue), m_fresh(std::move(fresh)) {}
    /// Frames taken before the next pass, waiting in the driver's queue.
    void Queue(const cv::Mat& frame, int count);
    bool Open(int) override { return m_open = true; }
    bool IsOpened() const override { return m_open; }
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override { return Grab() && Retrieve(frame); }
    bool Set(int, double) override { return false; }
    double Get(int property) const override;
    void Release() override { m_open = false; }

private:
    double m_reportedQueue;
    cv::Mat m_fresh;
    std::vector<cv::Mat> m_queue;
    cv::Mat m_grabbed;
    bool m_open = false;
};

/// A camera whose grab hangs (as a driver can on a broken device) until the
/// test lets it go; it opens at every port and then delivers `frame`.
class HangingCamera : public FrameSource {
public:
    explicit HangingCamera(cv::Mat frame) : m_frame(std::move(frame)) {}
    /// Waits (up to a generous bound) until a grab hangs; false if none did.
    bool WaitUntilHanging();
    /// Lets the hanging grab and all later ones go.
    void LetGo();
    bool Open(int) override { return true; }
    bool IsOpened() const override { return true; }
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override { return Grab() && Retrieve(frame); }
    bool Set(int, double) override { return true; }
    double Get(int) const override { return 0.0; }
    void Release() override {}

private:
    cv::Mat m_frame;
    // Guards m_hanging and m_letGo between the grabbing thread and the test.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hanging = false;
    bool m_letGo = false;
};

/// A camera that opens only at the given ports; the port it was last opened at
/// (-1 while closed) shows which one is in use.
class CameraAtPorts : public FrameSource {
public:
    explicit CameraAtPorts(std::set<int> ports) : m_ports(std::move(ports)) {}
    bool Open(int port) override;
    bool IsOpened() const override { return m_openPort >= 0; }
    bool Grab() override { return IsOpened(); }
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override { return Retrieve(frame); }
    bool Set(int, double) override { return true; }
    double Get(int) const override { return 0.0; }
    void Release() override { m_openPort = -1; }
    int OpenPort() const { return m_openPort; }

private:
    std::set<int> m_ports;
    std::atomic<int> m_openPort{-1};
};

} // namespace VisionTests
