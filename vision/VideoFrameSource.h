#pragma once

#include <string>

#include <opencv2/videoio.hpp>

#include "FrameSource.h"

/// Plays a video file through OpenCV's video reader, one frame per read, from
/// the start again after the last frame.
class VideoFrameSource : public FrameSource {
public:
    explicit VideoFrameSource(std::string path);

    bool Open(int) override { return IsOpened(); }
    bool IsOpened() const override { return m_capture.isOpened(); }
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override { return Grab() && Retrieve(frame); }
    bool Set(int property, double value) override { return m_capture.set(property, value); }
    double Get(int property) const override { return m_capture.get(property); }
    void Release() override { m_capture.release(); }
    std::string ShownText() const override;

private:
    bool GrabFromStart();

    std::string m_path;
    cv::VideoCapture m_capture;
    cv::Mat m_grabbed;
    long m_frameNumber = 0;
    long m_frameCount = 0;
};
