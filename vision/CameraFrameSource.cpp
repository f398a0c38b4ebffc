/*
 * Forwards each call unchanged to one OpenCV capture, so that code holding a FrameSource can open
 * a camera and then take a frame in two steps, grab and retrieve, or in one read.
 */
#include "CameraFrameSource.h"

bool CameraFrameSource::Open(int deviceIndex) { return m_capture.open(deviceIndex, cv::CAP_ANY); }

bool CameraFrameSource::IsOpened() const { return m_capture.isOpened(); }

bool CameraFrameSource::Grab() { return m_capture.grab(); }

bool CameraFrameSource::Retrieve(cv::Mat& frame) { return m_capture.retrieve(frame); }

bool CameraFrameSource::Read(cv::Mat& frame) { return m_capture.read(frame); }

bool CameraFrameSource::Set(int property, double value) { return m_capture.set(property, value); }

double CameraFrameSource::Get(int property) const { return m_capture.get(property); }

void CameraFrameSource::Release() { m_capture.release(); }
