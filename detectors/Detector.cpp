#include "EdgeCoverage.h"
#include "Detector.h"

#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include "ConfigFile.h"
#include "GreyPicture.h"
#include "SafeNumbers.h"

namespace {


double Distance(cv::Point2f a, cv::Point2f b) {
    return std::hypot(static_cast<double>(a.x) - static_cast<double>(b.x),
                      static_cast<double>(a.y) - static_cast<double>(b.y));
}

} // namespace

float Detector::getObjectAngle() const {
    return m_objectAngle;
}

float Detector::getObjectAngleOf(std::size_t index) const {
    return index < m_objectAngles.size() ? m_objectAngles[index] : m_objectAngle;
}

float Detector::getObjectAreaOf(std::size_t index) const {
    return index < m_objectAreas.size() ? m_objectAreas[index] : -1.0f;
}

float Detector::getObjectScoreOf(std::size_t index) const {
    return index < m_objectScores.size() ? m_objectScores[index] : -1.0f;
}

void Detector::ClearObjects() {
    m_objectPoints.clear();
    m_objectAngles.clear();
    m_objectAreas.clear();
    m_objectScores.clear();
    m_objectSpreads.clear();
}

void Detector::SetLens(std::shared_ptr<const PictureLens> lens) { m_lens = std::move(lens); }

std::optional<cv::Vec3d> Detector::getObjectSpreadOf(std::size_t index) const {
    // A part measured through a lens has its turn whole and hands on no spread.
    if (index < m_objectSpreads.size() && std::isfinite(m_objectSpreads[index][0])) {
        return m_objectSpreads[index];
    }
    return std::nullopt;
}

std::string Detector::getPassSummary() const { return m_passSummary; }

std::string Detector::getMissingReference() const {
    return m_missingReference;
}

void Detector::SetSearchedOrigin(cv::Point origin) {
    m_hasSearchedOrigin = true;
    m_searchedOrigin = origin;
    m_startX = origin.x;
    m_startY = origin.y;
}

std::vector<cv::Point2f> Detector::getAllKeypoints() const {
    return m_objectPoints;
}

cv::KeyPoint Detector::GetKeyPoint(int index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < m_keyPoints.size()) {
        return m_keyPoints[static_cast<std::size_t>(index)];
    }
    return cv::KeyPoint();
}

void Detector::waitMillis(unsigned int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Detector::SetCalibrationParams(cv::SimpleBlobDetector::Params& params) {
    // The marks are dark disks on a light card; inverted, they are the bright,
    // round regions of the picture. Circularity alone separates them from the
    // card's edges and from print on it.
    params = cv::SimpleBlobDetector::Params();
    params.thresholdStep = 2;
    params.minThreshold = 150;
    params.maxThreshold = 255;
    params.minRepeatability = 2;
    params.minDistBetweenBlobs = 10;
    params.filterByColor = false;
    params.filterByArea = false;
    params.filterByCircularity = true;
    params.minCircularity = 0.9f;
    params.maxCircularity = 500;
    params.filterByInertia = false;
    params.filterByConvexity = false;
}

bool Detector::getCalibrationPoints(cv::Mat& frame, cv::Mat& filtered, std::vector<cv::Point2f>& points) {
    cv::Mat inverted = GreyPicture::Copy(filtered);
    if (inverted.empty()) {
        std::cerr << "Calibration search: no picture to search" << std::endl;
        return false;
    }
    cv::bitwise_not(inverted, inverted);

    // A frame the library cannot draw on (an unusual pixel type) ends the
    // search like a picture without marks.
    try {
        return SearchMarks(frame, inverted, points);
    } catch (const cv::Exception& e) {
        std::cerr << "Calibration search failed: " << e.what() << std::endl;
        return false;
    }
}

bool Detector::SearchMarks(cv::Mat& frame, const cv::Mat& inverted, std::vector<cv::Point2f>& points) {
    cv::SimpleBlobDetector::Params params;
    SetCalibrationParams(params);
    std::vector<cv::KeyPoint> keyPoints;
    cv::SimpleBlobDetector::create(params)->detect(inverted, keyPoints);

    for (cv::KeyPoint& keyPoint : keyPoints) {
        keyPoint.pt = EdgeCoverage::MarkCentre(inverted, keyPoint.pt, keyPoint.size, m_lens.get(),
                                               cv::Point2d(m_startX, m_startY));
        keyPoint.pt.x += static_cast<float>(m_startX);
        keyPoint.pt.y += static_cast<float>(m_startY);
    }
    if (!frame.empty()) {
        cv::drawKeypoints(frame, keyPoints, frame, kResultColour,
                          cv::DrawMatchesFlags::DRAW_OVER_OUTIMG | cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS);
    }
    if (keyPoints.size() != 4) {
        std::cout << "Can not detect 4 Points" << std::endl;
        return false;
    }

    std::vector<cv::Point2f> found;
    for (const cv::KeyPoint& keyPoint : keyPoints) {
        found.push_back(keyPoint.pt);
    }
    if (!AssignPoints(found, points)) {
        return false;
    }
    LabelCalibrationPoints(frame, points);

    waitMillis(10);
    std::cout << "This could be the new reference Points" << std::endl;
    return true;
}

void Detector::LabelCalibrationPoints(cv::Mat& frame, const std::vector<cv::Point2f>& points) {
    if (frame.empty()) {
        return;
    }
    // Labels are written above-right of their mark (the position is the text's
    // bottom-left corner); near the right or top edge they would be cut off.
    for (std::size_t k = 0; k < points.size(); ++k) {
        int x = SafeNumbers::RoundToCoordinate(points[k].x);
        int y = SafeNumbers::RoundToCoordinate(points[k].y);
        if (points[k].x > static_cast<float>(frame.cols - 50)) {
            std::cout << "Punkt liegt am Rand in x richtung " << std::endl;
            x -= 50;
        }
        if (points[k].y < 20.0f) {
            std::cout << "Punkt liegt am Rand in y richtung " << std::endl;
            y += 20;
        }
        cv::putText(frame, "P" + std::to_string(k), cv::Point(x, y), cv::FONT_HERSHEY_DUPLEX, 1.2, kResultColour, 1,
                    cv::LINE_8);
    }
}

int Detector::ShortestDistPoint(cv::Point2f p, std::vector<cv::Point2f> points) {
    // A distance of 0 is the point itself; it only counts while nothing else
    // has been seen yet, so the first real neighbour replaces it.
    int result = 0;
    double best = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double d = Distance(p, points[i]);
        if ((d < best && d != 0.0) || best == 0.0) {
            best = d;
            result = static_cast<int>(i);
        }
    }
    return result;
}

bool Detector::AssignPoints(std::vector<cv::Point2f>& found, std::vector<cv::Point2f>& points) {
    if (found.size() != 4) {
        std::cout << "Wrong Points detected" << std::endl;
        return false;
    }
    // The check mark P3 sits close to the corner P0 and inside the pattern, so
    // it is the nearest neighbour of three marks: the hub.
    std::array<int, 4> named{};
    int hub = -1;
    for (int i = 0; i < 4; ++i) {
        const int n = ShortestDistPoint(found[static_cast<std::size_t>(i)], found);
        named[static_cast<std::size_t>(n)] += 1;
        if (named[static_cast<std::size_t>(n)] == 3) {
            hub = n;
        }
        if (i == 3 && named[static_cast<std::size_t>(n)] != 3) {
            std::cout << "Wrong Points detected" << std::endl;
            return false;
        }
    }

    const cv::Point2f p3 = found[static_cast<std::size_t>(hub)];
    const int corner = ShortestDistPoint(p3, found);
    int a = 0;
    while (a == corner || a == hub) {
        ++a;
    }
    const int b = 6 - corner - a - hub;
    // Coincident marks leave no distinct corner or arm ends to name.
    if (corner == hub || b < 0 || b > 3 || b == a || b == corner || b == hub) {
        std::cout << "Wrong Points detected" << std::endl;
        return false;
    }

    const cv::Point2f p0 = found[static_cast<std::size_t>(corner)];
    const cv::Point2f fa = found[static_cast<std::size_t>(a)];
    const cv::Point2f fb = found[static_cast<std::size_t>(b)];
    // P1 ends the longer arm from the corner, P2 the shorter one.
    const bool aIsLonger = Distance(p0, fa) > Distance(p0, fb);
    points = {p0, aIsLonger ? fa : fb, aIsLonger ? fb : fa, p3};
    return true;
}

void Detector::WriteToConfig(std::string fileName, std::string elementName, const char* attributeName, float value) {
    ConfigFile::Write(fileName, ConfigFile::CamMessage::Cam1, elementName.c_str(), kMissingSectionMessage,
                      [&](tinyxml2::XMLElement& element) { ConfigFile::SetFloat(element, attributeName, value); });
}

void Detector::ReadFilterGeometry(const tinyxml2::XMLElement& filterConfiguration) {
    QueryBoundedInt(filterConfiguration, "StartX", m_startX);
    QueryBoundedInt(filterConfiguration, "StartY", m_startY);
    // The filter may have handed on another part of the picture than the
    // file's region (the whole frame when the region does not fit).
    if (m_hasSearchedOrigin) {
        m_startX = m_searchedOrigin.x;
        m_startY = m_searchedOrigin.y;
    }
    QueryBoundedInt(filterConfiguration, "Rotation", m_rotation);
}

void Detector::ReadOffsets(const tinyxml2::XMLElement& offsetValues) {
    offsetValues.QueryFloatAttribute("OffsetX", &m_offsetX);
    offsetValues.QueryFloatAttribute("OffsetY", &m_offsetY);
}

void Detector::QueryBoundedInt(const tinyxml2::XMLElement& element, const char* attribute, int& target) {
    int value = 0;
    if (element.QueryIntAttribute(attribute, &value) == tinyxml2::XML_SUCCESS) {
        target = SafeNumbers::ClampCoordinate(value);
    }
}
