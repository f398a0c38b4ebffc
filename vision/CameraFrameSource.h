#pragma once

#include <opencv2/videoio.hpp>

#include "FrameSource.h"

/// A USB camera opened through OpenCV's video capture by device index.
class CameraFrameSource : public FrameSource {
public:
    bool Open(int deviceIndex) override;
    bool IsOpened() const override;
    bool Grab() override;
    bool Retrieve(cv::Mat& frame) override;
    bool Read(cv::Mat& frame) override;
    bool Set(int property, double value) override;
    double Get(int property) const override;
    void Release() override;

private:
    cv::VideoCapture m_capture;
};
