#pragma once

#include <string>

#include <opencv2/core.hpp>

/// Where camera frames come from. The vision task reads the camera only
/// through this interface, so a test can put a scripted source in its place.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    /// Opens the camera with this device index, letting the library choose the back end.
    virtual bool Open(int deviceIndex) = 0;
    virtual bool IsOpened() const = 0;
    virtual bool Grab() = 0;
    /// Decodes the last grabbed frame.
    virtual bool Retrieve(cv::Mat& frame) = 0;
    /// Grab and retrieve in one step.
    virtual bool Read(cv::Mat& frame) = 0;
    virtual bool Set(int property, double value) = 0;
    virtual double Get(int property) const = 0;
    virtual void Release() = 0;
    /// Which picture was delivered last, for a person; empty for a camera.
    virtual std::string ShownText() const { return std::string(); }
};
