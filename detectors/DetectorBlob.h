#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "Detector.h"

namespace tinyxml2 {
class XMLElement;
}

/// Finds compact bright or dark regions in a grey version of the filtered
/// frame with the library's blob detector. The settings live in the
/// configuration file and are re-read before every detection; the grey
/// threshold range is widened and narrowed with grey values picked in the image.
class DetectorBlob : public Detector {
public:
    void Init(std::string configFile) override;
    int Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overview, cv::Mat& mask, cv::Point2f offset) override;
    void addColorToDetector(cv::Vec3i color) override;
    void removeColorFromDetector(cv::Vec3i color) override;
    void setDetectorParameter(std::string name, float value) override;
    float getDetectorParameter(std::string name) const override;
    /// Blobs have no reference contour: does nothing.
    bool createOriginalContoures(cv::Mat image) override;

    /// Copies the settings into the library's parameter block.
    void SetDetectorParams();

protected:
    /// Draws the found key points into `filtered` and `overview`, moves them
    /// into full-frame coordinates and records them as the result points.
    void MarkKeyPoints(cv::Mat& filtered, cv::Mat& overview);
    /// Removes the key points of blobs that the picture's edge cuts from
    /// `m_keyPoints` and returns them.
    std::vector<cv::KeyPoint> TakeCutKeyPoints(const cv::Mat& grey);
    /// Outlines the cut blobs, which are no result, in `filtered` and `overview`.
    void DrawCutKeyPoints(const std::vector<cv::KeyPoint>& cut, cv::Mat& filtered, cv::Mat& overview) const;

    float m_minThreshold = 0.0f;
    float m_maxThreshold = 0.0f;
    int m_thresholdStep = 0;
    float m_minRepeatability = 0.0f;
    float m_minDistBetweenBlobs = 0.0f;
    bool m_filterByArea = false;
    float m_minArea = 0.0f;
    float m_maxArea = 0.0f;
    bool m_filterByColor = false;
    int m_blobColor = 0;
    bool m_filterByCircularity = false;
    float m_minCircularity = 0.0f;
    float m_maxCircularity = 0.0f;
    bool m_filterByConvexity = false;
    float m_minConvexity = 0.0f;
    float m_maxConvexity = 0.0f;
    bool m_filterByInertia = false;
    float m_minInertiaRatio = 0.0f;
    float m_maxInertiaRatio = 0.0f;
    std::string m_configFile;
    cv::SimpleBlobDetector::Params m_blobParams;
    // The filtered picture in grey, kept between detections.
    cv::Mat m_grey;

private:
    void ReadBlobSettings(const tinyxml2::XMLElement& element);
};
