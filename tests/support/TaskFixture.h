#pragma once

#include <filesystem>
#include <map>
#include <memory>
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

} // namespace VisionTests
