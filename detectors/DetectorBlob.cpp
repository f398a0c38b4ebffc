#include "DetectorBlob.h"

#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "ConfigFile.h"
#include "GreyPicture.h"
#include "PassCounts.h"
#include "PictureBuffer.h"
#include "PictureEdge.h"
#include "SafeNumbers.h"

namespace {

const char* const kBlobSettingsElement = "BlobDetectorSettings";
// The grey scale has 256 levels; more threshold levels than a few times that
// only come from broken settings and would stall the main loop.
constexpr double kMostThresholdLevels = 1024;

// The number of grey levels the library will threshold at, or -1 when the
// settings would make it fail or never finish.
double ThresholdLevels(const cv::SimpleBlobDetector::Params& params) {
    if (!std::isfinite(params.minThreshold) || !std::isfinite(params.maxThreshold) ||
        !std::isfinite(params.thresholdStep)) {
        return -1;
    }
    if (params.minThreshold >= params.maxThreshold) {
        return 0;
    }
    if (params.thresholdStep <= 0) {
        return -1;
    }
    const double levels =
        std::ceil((static_cast<double>(params.maxThreshold) - params.minThreshold) / params.thresholdStep);
    return levels <= kMostThresholdLevels ? levels : -1;
}

cv::Point RoundedPixel(const cv::Point2f& position) {
    return {SafeNumbers::RoundToCoordinate(position.x), SafeNumbers::RoundToCoordinate(position.y)};
}

} // namespace

void DetectorBlob::Init(std::string configFile) {
    m_configFile = configFile;
    const bool complete = ConfigFile::Read(
        m_configFile, ConfigFile::CamMessage::Cam1,
        {
            {kBlobSettingsElement, "", [this](const tinyxml2::XMLElement& e) { ReadBlobSettings(e); }},
            {"FilterConfiguration", "FilterConfiguration not found",
             [this](const tinyxml2::XMLElement& e) { ReadFilterGeometry(e); }},
            {"OffsetValues", "OffsetValues not found", [this](const tinyxml2::XMLElement& e) { ReadOffsets(e); }},
        });
    if (!complete) {
        return;
    }
    SetDetectorParams();
    m_objectAngle = 0.0f;
}

void DetectorBlob::ReadBlobSettings(const tinyxml2::XMLElement& element) {
    element.QueryFloatAttribute("MinThreshold", &m_minThreshold);
    element.QueryFloatAttribute("MaxThreshold", &m_maxThreshold);
    element.QueryIntAttribute("ThresholdStep", &m_thresholdStep);
    element.QueryFloatAttribute("MinRepetability", &m_minRepeatability);
    element.QueryFloatAttribute("MinDistBetweenBlobs", &m_minDistBetweenBlobs);
    element.QueryBoolAttribute("FilterByArea", &m_filterByArea);
    element.QueryFloatAttribute("MinArea", &m_minArea);
    element.QueryFloatAttribute("MaxArea", &m_maxArea);
    element.QueryBoolAttribute("FilterByColor", &m_filterByColor);
    element.QueryIntAttribute("BlobColor", &m_blobColor);
    element.QueryBoolAttribute("FilterByCircularity", &m_filterByCircularity);
    element.QueryFloatAttribute("MinCircularity", &m_minCircularity);
    element.QueryFloatAttribute("MaxCircularity", &m_maxCircularity);
    element.QueryBoolAttribute("FilterByConvexity", &m_filterByConvexity);
    element.QueryFloatAttribute("MinConvexity", &m_minConvexity);
    element.QueryFloatAttribute("MaxConvexity", &m_maxConvexity);
    element.QueryBoolAttribute("FilterByInertia", &m_filterByInertia);
    element.QueryFloatAttribute("MinInertiaRatio", &m_minInertiaRatio);
    element.QueryFloatAttribute("MaxInertiaRatio", &m_maxInertiaRatio);
}

void DetectorBlob::SetDetectorParams() {
    m_blobParams.thresholdStep = static_cast<float>(m_thresholdStep);
    m_blobParams.minThreshold = m_minThreshold;
    m_blobParams.maxThreshold = m_maxThreshold;
    // With at most one threshold level a blob can be seen only once.
    m_blobParams.minRepeatability = (m_minThreshold + static_cast<float>(m_thresholdStep) >= m_maxThreshold)
                                        ? 1
                                        : SafeNumbers::TruncToUnsigned(m_minRepeatability);
    m_blobParams.minDistBetweenBlobs = m_minDistBetweenBlobs;
    m_blobParams.filterByColor = m_filterByColor;
    m_blobParams.blobColor = static_cast<uchar>(m_blobColor);
    m_blobParams.filterByArea = m_filterByArea;
    m_blobParams.minArea = m_minArea;
    m_blobParams.maxArea = m_maxArea;
    m_blobParams.filterByCircularity = m_filterByCircularity;
    m_blobParams.minCircularity = m_minCircularity;
    m_blobParams.maxCircularity = m_maxCircularity;
    m_blobParams.filterByInertia = m_filterByInertia;
    // A ratio that is not positive falls back to the library's own default.
    if (m_minInertiaRatio <= 0.0f) {
        m_minInertiaRatio = 0.1f;
    }
    m_blobParams.minInertiaRatio = m_minInertiaRatio;
    m_blobParams.maxInertiaRatio = m_maxInertiaRatio;
    m_blobParams.filterByConvexity = m_filterByConvexity;
    m_blobParams.minConvexity = m_minConvexity;
    m_blobParams.maxConvexity = m_maxConvexity;
}

int DetectorBlob::Detect(cv::Mat frame, cv::Mat filtered, cv::Mat& overview, cv::Mat& mask, cv::Point2f /*offset*/) {
    // The file is the single source of truth: the settings, the region start
    // and the offsets are re-read before every detection.
    Init(m_configFile);
    m_keyPoints.clear();
    ClearObjects();
    m_passSummary = "no picture searched";
    PictureBuffer::CopyInto(frame, overview);

    if (!GreyPicture::Convert(filtered, m_grey) || frame.empty()) {
        std::cerr << "Blob detection: no 8-bit picture to search" << std::endl;
        mask = cv::Mat();
        return 0;
    }
    const cv::Mat& grey = m_grey;
    PictureBuffer::CopyInto(grey, mask);
    const double levels = ThresholdLevels(m_blobParams);
    if (levels < 0) {
        std::cerr << "Blob detection skipped: the threshold range and step give no usable threshold levels"
                  << std::endl;
        return 0;
    }
    // An empty range (the reset state) finds nothing, whatever the other settings.
    if (levels == 0) {
        m_passSummary = "no blob searched: the threshold range is empty";
        return 0;
    }
    try {
        cv::SimpleBlobDetector::create(m_blobParams)->detect(grey, m_keyPoints);
        const std::size_t found = m_keyPoints.size();
        const std::vector<cv::KeyPoint> cut = TakeCutKeyPoints(grey);
        DrawCutKeyPoints(cut, filtered, overview);
        MarkKeyPoints(filtered, overview);
        m_passSummary = std::to_string(found) + (found == 1 ? " blob" : " blobs") +
                        " within the threshold and size settings" + PassCounts::CutByTheEdge(cut.size());
    } catch (const cv::Exception& e) {
        std::cerr << "Blob detection failed: " << e.what() << std::endl;
        m_keyPoints.clear();
        ClearObjects();
        PictureBuffer::CopyInto(frame, overview);
        return 0;
    }
    return static_cast<int>(m_keyPoints.size());
}

std::vector<cv::KeyPoint> DetectorBlob::TakeCutKeyPoints(const cv::Mat& grey) {
    const std::vector<bool> isCut = PictureEdge::CutBlobs(grey, m_blobParams, m_keyPoints);
    std::vector<cv::KeyPoint> whole;
    std::vector<cv::KeyPoint> cut;
    for (std::size_t i = 0; i < m_keyPoints.size(); ++i) {
        (isCut[i] ? cut : whole).push_back(m_keyPoints[i]);
    }
    m_keyPoints = std::move(whole);
    return cut;
}

void DetectorBlob::DrawCutKeyPoints(const std::vector<cv::KeyPoint>& cut, cv::Mat& filtered, cv::Mat& overview) const {
    // Their circles show the operator what was found and left out; no marker,
    // since they are no result.
    const cv::Point2f start(static_cast<float>(m_startX), static_cast<float>(m_startY));
    for (const cv::KeyPoint& keyPoint : cut) {
        const int radius = SafeNumbers::RoundToCoordinate(keyPoint.size / 2.0f);
        cv::circle(filtered, RoundedPixel(keyPoint.pt), radius, kCutColour, 1, cv::LINE_AA);
        cv::circle(overview, RoundedPixel(keyPoint.pt + start), radius, kCutColour, 1, cv::LINE_AA);
    }
}

void DetectorBlob::MarkKeyPoints(cv::Mat& filtered, cv::Mat& overview) {
    // The offsets are millimetres that the vision task adds to the robot
    // position; they are not added to the pixel positions here as well.
    const int flags = static_cast<int>(cv::DrawMatchesFlags::DRAW_OVER_OUTIMG) |
                      static_cast<int>(cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS);
    cv::drawKeypoints(filtered, m_keyPoints, filtered, kResultColour, static_cast<cv::DrawMatchesFlags>(flags));
    for (cv::KeyPoint& keyPoint : m_keyPoints) {
        cv::drawMarker(filtered, RoundedPixel(keyPoint.pt), kResultColour, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
        keyPoint.pt.x += static_cast<float>(m_startX);
        keyPoint.pt.y += static_cast<float>(m_startY);
    }
    cv::drawKeypoints(overview, m_keyPoints, overview, kResultColour, static_cast<cv::DrawMatchesFlags>(flags));
    for (const cv::KeyPoint& keyPoint : m_keyPoints) {
        cv::drawMarker(overview, RoundedPixel(keyPoint.pt), kResultColour, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
        m_objectPoints.push_back(keyPoint.pt);
        // A blob's only measure of how well it fits is its size.
        const float area = static_cast<float>(CV_PI / 4.0 * keyPoint.size * keyPoint.size);
        m_objectAreas.push_back(area);
        m_objectScores.push_back(area);
    }
}

void DetectorBlob::setDetectorParameter(std::string name, float value) {
    struct Setting {
        const char* name;
        void (*apply)(DetectorBlob&, float);
    };
    static const Setting kSettings[] = {
        // 255 alone is accepted whatever the maximum: together with a maximum
        // of 255 it is the reset state that finds nothing.
        {"MinThreshold",
         [](DetectorBlob& d, float v) {
             if (v == 255.0f) {
                 d.m_minThreshold = 255.0f;
             } else if (v >= 0.0f && v <= d.m_maxThreshold) {
                 d.m_minThreshold = v;
             } else {
                 d.m_minThreshold = 0.0f;
             }
             d.WriteToConfig(d.m_configFile, kBlobSettingsElement, "MinThreshold", d.m_minThreshold);
         }},
        {"MaxThreshold",
         [](DetectorBlob& d, float v) {
             if (v >= 255.0f) {
                 d.m_maxThreshold = 255.0f;
             } else if (v >= d.m_minThreshold) {
                 d.m_maxThreshold = v;
             } else {
                 d.m_maxThreshold = 255.0f;
             }
             d.WriteToConfig(d.m_configFile, kBlobSettingsElement, "MaxThreshold", d.m_maxThreshold);
         }},
        {"FilterByArea",
         [](DetectorBlob& d, float v) {
             d.m_filterByArea = v == 1.0f;
             d.WriteToConfig(d.m_configFile, kBlobSettingsElement, "FilterByArea", v);
         }},
        // Area limits that would cross are ignored rather than repaired.
        {"MinArea",
         [](DetectorBlob& d, float v) {
             if (v > 0.0f && v < d.m_maxArea) {
                 d.m_minArea = v;
                 d.WriteToConfig(d.m_configFile, kBlobSettingsElement, "MinArea", v);
             }
         }},
        {"MaxArea",
         [](DetectorBlob& d, float v) {
             if (v > d.m_minArea) {
                 d.m_maxArea = v;
                 d.WriteToConfig(d.m_configFile, kBlobSettingsElement, "MaxArea", v);
             }
         }},
    };
    for (const Setting& setting : kSettings) {
        if (name != setting.name) {
            continue;
        }
        // Infinities and NaN would be stored in the file and defeat every range check.
        if (!std::isfinite(value)) {
            std::cerr << "Ignored " << name << ": the value is not a finite number" << std::endl;
            return;
        }
        setting.apply(*this, value);
        return;
    }
}

float DetectorBlob::getDetectorParameter(std::string name) const {
    struct Getter {
        const char* name;
        float (*get)(const DetectorBlob&);
    };
    static const Getter kGetters[] = {
        {"MinThreshold", [](const DetectorBlob& d) { return d.m_minThreshold; }},
        {"MaxThreshold", [](const DetectorBlob& d) { return d.m_maxThreshold; }},
        {"FilterByArea", [](const DetectorBlob& d) { return d.m_filterByArea ? 1.0f : 0.0f; }},
        {"MinArea", [](const DetectorBlob& d) { return d.m_minArea; }},
        {"MaxArea", [](const DetectorBlob& d) { return d.m_maxArea; }},
    };
    for (const Getter& getter : kGetters) {
        if (name == getter.name) {
            return getter.get(*this);
        }
    }
    return -1.0f;
}

void DetectorBlob::addColorToDetector(cv::Vec3i color) {
    const double grey = color[0];
    // A blob must be seen at `repeatability` levels `step` apart, so the range
    // reaches that far beyond the picked grey value.
    const double margin = SafeNumbers::TruncToInt(static_cast<double>(m_thresholdStep) * m_minRepeatability);
    double low = m_minThreshold;
    double high = m_maxThreshold;
    if (m_minThreshold == 255.0f && m_maxThreshold == 255.0f) {
        std::cout << "Reset before" << std::endl;
        low = grey - margin;
    } else {
        if (grey - margin < low) {
            low = grey - margin;
        }
        if (grey + margin > high) {
            high = grey + margin;
        }
    }
    // Both limits are widened before either is checked, so the minimum is
    // compared with the widened maximum.
    m_minThreshold = static_cast<float>(low);
    m_maxThreshold = static_cast<float>(high);
    setDetectorParameter("MinThreshold", static_cast<float>(low));
    setDetectorParameter("MaxThreshold", static_cast<float>(high));
}

void DetectorBlob::removeColorFromDetector(cv::Vec3i color) {
    const int grey = color[0];
    std::cout << "remove Color From Detector" << grey << std::endl;
    if (grey == 400) {
        setDetectorParameter("MaxThreshold", 255);
        setDetectorParameter("MinThreshold", 255);
        return;
    }
    const double g = grey;
    if (g < m_minThreshold || g > m_maxThreshold) {
        return;
    }
    // Cut the grey value off at the nearer end of the range; a tie cuts the upper end.
    const int dLow = SafeNumbers::TruncToInt(g - m_minThreshold);
    const int dHigh = SafeNumbers::TruncToInt(m_maxThreshold - g);
    if (dLow < dHigh) {
        setDetectorParameter("MinThreshold", static_cast<float>(g + 2));
    } else {
        setDetectorParameter("MaxThreshold", static_cast<float>(g - 2));
    }
}

bool DetectorBlob::createOriginalContoures(cv::Mat /*image*/) {
    return false;
}
