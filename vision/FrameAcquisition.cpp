#include "FrameAcquisition.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "CameraFrameSource.h"
#include "FolderFrameSource.h"
#include "PictureBuffer.h"
#include "PictureFile.h"
#include "VideoFrameSource.h"

namespace {
const char* const kSimulationCalibrationPicture = "./Data/SimPicCalib.bmp";
} // namespace

FrameAcquisition::FrameAcquisition() : m_camera(std::make_unique<CameraFrameSource>()) {}

FrameAcquisition::~FrameAcquisition() { Release(); }

void FrameAcquisition::SetSource(std::unique_ptr<FrameSource> source) {
    std::scoped_lock lock(m_mutex);
    m_camera = std::move(source);
}

bool FrameAcquisition::LoadFileImage(const std::string& path) {
    m_fileImage = PictureFile::Read(path, cv::IMREAD_COLOR);
    return !m_fileImage.empty();
}

void FrameAcquisition::Open(int port, bool simulation, const std::string& simulationFile) {
    std::scoped_lock lock(m_mutex);
    m_port = port;
    m_simulation = simulation;
    m_simulationImageFile = simulationFile;
    std::cout << "CameraApp: setCamPort." << port << std::endl;
    if (m_simulation) {
        std::cout << "VisionTask: starting with simulation image file " << m_simulationImageFile << std::endl;
        OpenSimulationSource();
        return;
    }
    OpenCamera();
}

int FrameAcquisition::Port() const { return m_port; }

// SimulationImageFile names a still picture, a folder of pictures or a video.
// A still picture is read afresh every pass (so a replaced file shows at
// once); a folder or a video plays one picture per pass.
void FrameAcquisition::OpenSimulationSource() {
    m_simulationSource.reset();
    const auto refuse = [this] {
        throw std::runtime_error("VisionTask: Could not load simulation image file '" + m_simulationImageFile + "'");
    };
    std::error_code error;
    if (std::filesystem::is_directory(m_simulationImageFile, error)) {
        auto folder = std::make_unique<FolderFrameSource>(m_simulationImageFile);
        if (!folder->IsOpened()) {
            refuse();
        }
        m_simulationSource = std::move(folder);
        return;
    }
    const bool file = std::filesystem::is_regular_file(m_simulationImageFile, error);
    if (file && !cv::haveImageReader(m_simulationImageFile)) {
        auto video = std::make_unique<VideoFrameSource>(m_simulationImageFile);
        if (!video->IsOpened()) {
            refuse();
        }
        m_simulationSource = std::move(video);
        return;
    }
    if (!LoadFileImage(m_simulationImageFile)) {
        refuse();
    }
}

void FrameAcquisition::OpenCamera() {
    if (m_camera->Open(m_port)) {
        ConfigureOpenedCamera();
        const int width = static_cast<int>(m_camera->Get(cv::CAP_PROP_FRAME_WIDTH));
        const int height = static_cast<int>(m_camera->Get(cv::CAP_PROP_FRAME_HEIGHT));
        std::cout << "Frame size: " << width << " x " << height << std::endl;
        return;
    }
    std::cerr << "ERROR! Unable to open camera" << std::endl;
    if (!LoadFileImage(kNoCameraImage)) {
        throw std::runtime_error(std::string("VisionTask: Could not load simulation image file '") + kNoCameraImage +
                                 "'");
    }
}

// Polled rather than a timed lock, which the thread checker does not see.
bool FrameAcquisition::LockForScreen(std::unique_lock<std::mutex>& lock) const {
    const auto deadline = Clock::now() + kScreenWait;
    while (!lock.try_lock()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool FrameAcquisition::ChangePort(int port) {
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (!LockForScreen(lock)) {
        std::cerr << "PortID refused: the camera does not answer, camera port " << Port()
                  << " stays in use" << std::endl;
        return false;
    }
    // In simulation the picture comes from its file, whatever the port.
    if (m_simulation) {
        m_port = port;
        return true;
    }
    m_camera->Release();
    if (!m_camera->Open(port)) {
        std::cerr << "PortID refused: no camera opens at port " << port << ", camera port " << m_port.load()
                  << " stays in use" << std::endl;
        // Should the camera in use not open again either, the passes go on
        // trying it as they do for a lost camera.
        if (m_camera->Open(m_port)) {
            ConfigureOpenedCamera();
        }
        return false;
    }
    ConfigureOpenedCamera();
    m_port = port;
    return true;
}

void FrameAcquisition::Release() {
    std::scoped_lock lock(m_mutex);
    if (m_camera && m_camera->IsOpened()) {
        m_camera->Release();
    }
}

// A buffer of one frame keeps the picture current instead of queued. A driver
// that refuses it keeps a queue of frames taken before the grab; how deep it
// is, the driver may say (or OpenCV's usual four are assumed), and each pass
// grabs past all of them.
void FrameAcquisition::ConfigureOpenedCamera() {
    const bool bufferOfOne = m_camera->Set(cv::CAP_PROP_BUFFERSIZE, 1);
    const double reported = m_camera->Get(cv::CAP_PROP_BUFFERSIZE);
    int queued = bufferOfOne ? 1 : kAssumedQueuedFrames;
    if (std::isfinite(reported) && reported >= 1.0) {
        queued = static_cast<int>(std::min(reported, static_cast<double>(kMostQueuedFrames)));
    }
    if (queued != m_queuedFrames && queued > 1) {
        std::cout << "Camera queues up to " << queued << " frames: each pass grabs past them" << std::endl;
    }
    m_queuedFrames = queued;
}

// Quiet: the loss and the return are reported once each, not every attempt.
void FrameAcquisition::ReopenCamera() {
    m_camera->Release();
    if (m_camera->Open(m_port)) {
        ConfigureOpenedCamera();
    }
}

void FrameAcquisition::SetReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    std::scoped_lock lock(m_mutex);
    m_firstReconnectPause = first;
    m_longestReconnectPause = longest;
    m_reconnectPause = first;
}

bool FrameAcquisition::Take(cv::Mat& frame, bool& placeholder) {
    std::scoped_lock lock(m_mutex);
    if (m_simulation) {
        placeholder = !TakeSimulationFrame(frame);
        return true;
    }
    return TakeCameraFrame(frame, placeholder);
}

// A camera that stops delivering is tried again for as long as it is missing,
// with a pause that doubles up to a few seconds, so that a glitch is bridged
// at once and an unplugged camera is found again whenever it comes back,
// without any pass waiting long. One line says it is lost, one that it is back.
bool FrameAcquisition::TakeCameraFrame(cv::Mat& frame, bool& placeholder) {
    // Past the frames queued before this pass, to one taken after its start.
    // Every grab must succeed: after a failed one, the frame retrieved could
    // be one queued from before the pass.
    bool grabbed = true;
    for (int grab = 0; grab <= m_queuedFrames && grabbed; ++grab) {
        grabbed = m_camera->Grab();
    }
    if (grabbed && m_camera->Retrieve(frame) && !frame.empty()) {
        if (m_cameraLost) {
            std::cerr << "Camera is back after " << m_reconnectCount << " attempts to open it" << std::endl;
        }
        m_cameraLost = false;
        m_reconnectCount = 0;
        m_reconnectPause = m_firstReconnectPause;
        placeholder = false;
        return true;
    }
    LoadFileImage(kNoCameraImage);
    PictureBuffer::CopyInto(m_fileImage, frame);
    placeholder = true;
    const auto now = Clock::now();
    if (!m_cameraLost) {
        std::cerr << "Camera lost: no picture from camera port " << m_port.load() << ", trying to open it again"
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
    if (frame.empty()) {
        std::cerr << "ERROR! blank frame NoCamera grabbed" << std::endl;
        return false;
    }
    return true;
}

// True when the frame is the simulation's own picture, not the placeholder.
bool FrameAcquisition::TakeSimulationFrame(cv::Mat& frame) {
    if (m_simulationSource) {
        if (!m_simulationSource->Read(m_fileImage)) {
            m_fileImage.release();
        }
    } else {
        LoadFileImage(m_simulationImageFile);
    }
    PictureBuffer::CopyInto(m_fileImage, frame);
    if (!frame.empty()) {
        return true;
    }
    LoadFileImage(kNoCameraImage);
    PictureBuffer::CopyInto(m_fileImage, frame);
    std::cerr << "ERROR! blank m_frame grabbed" << std::endl;
    return false;
}

std::string FrameAcquisition::SourceText() const {
    std::scoped_lock lock(m_mutex);
    if (!m_simulation) {
        return "camera";
    }
    return m_simulationSource ? m_simulationSource->ShownText() : "picture " + m_simulationImageFile;
}

bool FrameAcquisition::TakeForMarks(cv::Mat& frame) {
    if (m_simulation) {
        frame = PictureFile::Read(kSimulationCalibrationPicture, cv::IMREAD_COLOR);
        if (frame.empty()) {
            std::cout << "Empty Frame" << std::endl;
            return false;
        }
        return true;
    }
    std::scoped_lock lock(m_mutex);
    if (!m_camera->Read(frame)) {
        std::cerr << "DoCalibration(): read failed: no frames have been grabbed!" << std::endl;
        return false;
    }
    return true;
}

bool FrameAcquisition::TakeForTeach(cv::Mat& frame) {
    if (m_simulation) {
        std::cerr << std::endl << "ERROR: cannot SaveCurrentPic in Simulation mode!" << std::endl << std::endl;
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (!LockForScreen(lock)) {
        std::cerr << "SaveCurrentPic(): the camera does not answer" << std::endl;
        return false;
    }
    m_camera->Grab();
    if (!m_camera->Retrieve(frame)) {
        std::cerr << "SaveCurrentPic(): read failed: no frames have been grabbed!" << std::endl;
        return false;
    }
    return true;
}
