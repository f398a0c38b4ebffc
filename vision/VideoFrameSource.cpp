#include "VideoFrameSource.h"

VideoFrameSource::VideoFrameSource(std::string path) : m_path(std::move(path)) {
    try {
        // A file is read through FFmpeg only: probing every back end would also
        // wake the camera back ends, which list the USB devices for nothing.
        m_capture.open(m_path, cv::CAP_FFMPEG);
        m_frameCount = static_cast<long>(m_capture.get(cv::CAP_PROP_FRAME_COUNT));
    } catch (const cv::Exception&) {
        m_capture.release();
    }
}

bool VideoFrameSource::Grab() {
    try {
        if (m_capture.read(m_grabbed) && !m_grabbed.empty()) {
            ++m_frameNumber;
            return true;
        }
        // The end of the video: reopened rather than rewound, since not every
        // reader can seek in every file.
        return GrabFromStart();
    } catch (const cv::Exception&) {
        m_grabbed.release();
        return false;
    }
}

bool VideoFrameSource::GrabFromStart() {
    m_capture.release();
    if (!m_capture.open(m_path, cv::CAP_FFMPEG)) {
        return false;
    }
    m_frameNumber = 0;
    if (!m_capture.read(m_grabbed) || m_grabbed.empty()) {
        return false;
    }
    m_frameNumber = 1;
    return true;
}

bool VideoFrameSource::Retrieve(cv::Mat& frame) {
    if (m_grabbed.empty()) {
        return false;
    }
    frame = m_grabbed;
    return true;
}

std::string VideoFrameSource::ShownText() const {
    const std::string where = "video " + m_path;
    if (m_frameNumber == 0) {
        return where;
    }
    const std::string of = m_frameCount > 0 ? " of " + std::to_string(m_frameCount) : "";
    return "frame " + std::to_string(m_frameNumber) + of + " of " + where;
}
