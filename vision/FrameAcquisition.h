#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "FrameSource.h"

/// Where a pass's frames come from: the camera (reopened when it is lost,
/// read past the frames it queued) or the simulation's picture, folder or
/// video. The only unit that touches the device. The thread that runs passes
/// takes frames; the screen's few uses of the device (another port, a teach)
/// wait for it a bounded time only, so a camera that hangs in a grab holds
/// no one but the pass.
class FrameAcquisition {
public:
    using Clock = std::chrono::steady_clock;
    /// Shown when there is no camera, and read instead of a failed grab.
    static constexpr const char* kNoCameraImage = "./Data/NoCamera.bmp";
    /// A driver that refuses a buffer of one frame and does not say how many it
    /// queues is taken to queue OpenCV's usual four; more than this many are
    /// not believed.
    static constexpr int kAssumedQueuedFrames = 4;
    static constexpr int kMostQueuedFrames = 32;
    /// How long the screen waits for a device that a pass is using.
    static constexpr std::chrono::seconds kScreenWait{2};

    FrameAcquisition();
    ~FrameAcquisition();
    FrameAcquisition(const FrameAcquisition&) = delete;
    FrameAcquisition& operator=(const FrameAcquisition&) = delete;

    /// Replaces the camera (tests put a scripted source here).
    void SetSource(std::unique_ptr<FrameSource> source);
    /// Opens the camera at `port`, or the simulation's `simulationFile` (a
    /// picture, a folder of pictures or a video). A camera that does not open
    /// leaves the placeholder; a simulation file that cannot be read throws.
    void Open(int port, bool simulation, const std::string& simulationFile);
    /// A port chosen on the screen: taken only if a camera opens there (in
    /// simulation it is only stored); otherwise the camera in use stays, a line
    /// says why, and false is returned.
    bool ChangePort(int port);
    int Port() const;
    bool IsSimulation() const { return m_simulation; }
    void Release();

    /// A pass's frame into `frame`: false when not even the placeholder picture
    /// could be had; `placeholder` tells whether it is the placeholder.
    bool Take(cv::Mat& frame, bool& placeholder);
    /// Which simulation source plays and which picture it gave last; "camera"
    /// for the camera. For the thread that takes frames.
    std::string SourceText() const;
    /// A frame for the calibration marks' search: the simulation's
    /// calibration picture, or one camera frame.
    bool TakeForMarks(cv::Mat& frame);
    /// One camera frame for teaching the reference contour; false with a line
    /// in simulation or when the camera gives none.
    bool TakeForTeach(cv::Mat& frame);
    /// The pauses between attempts to open a lost camera: the first, doubling up to the longest.
    void SetReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);

private:
    bool LockForScreen(std::unique_lock<std::mutex>& lock) const;
    bool LoadFileImage(const std::string& path);
    void OpenSimulationSource();
    void OpenCamera();
    void ConfigureOpenedCamera();
    void ReopenCamera();
    bool TakeCameraFrame(cv::Mat& frame, bool& placeholder);
    bool TakeSimulationFrame(cv::Mat& frame);

    // Set by Open before any pass; read-only afterwards.
    bool m_simulation = false;
    std::string m_simulationImageFile;

    // Guards the device and everything below. The pass holds it across a
    // grab; the screen waits for it at most kScreenWait (LockForScreen).
    mutable std::mutex m_mutex;
    std::unique_ptr<FrameSource> m_camera;
    // Changed under the lock; read without it, so that a refusal can name it
    // while a pass holds the lock.
    std::atomic<int> m_port{0};
    // Plays a folder or a video in simulation; null for a still picture,
    // which is read afresh every pass.
    std::unique_ptr<FrameSource> m_simulationSource;
    cv::Mat m_fileImage;
    int m_reconnectCount = 0;
    bool m_cameraLost = false;
    Clock::time_point m_nextReconnect{};
    std::chrono::milliseconds m_firstReconnectPause{500};
    std::chrono::milliseconds m_longestReconnectPause{5000};
    std::chrono::milliseconds m_reconnectPause{500};
    // Frames the camera may hold from before a grab: each pass grabs past them.
    int m_queuedFrames = 1;
};
