#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "CaptureOutput.h"
#include "TempWorkDir.h"

namespace DetectorTest {

/// A complete configuration file for the detectors, held as element name to
/// attribute name to text, so that each test changes only what it is about.
class TestConfig {
public:
    TestConfig();

    TestConfig& Set(const std::string& element, const std::string& attribute, const std::string& value);
    TestConfig& Set(const std::string& element, const std::string& attribute, double value);
    TestConfig& Remove(const std::string& element);

    /// Writes the file as "rcapp.xml" in the working directory and creates "./Data/".
    void Write() const;
    std::string Xml() const;

private:
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_elements;
};

/// The grey the contour tests' pictures are filled with.
inline const cv::Scalar kBackground(60, 60, 60);
/// The filtered picture is the region of interest starting here in the frame.
inline const cv::Point kStart(100, 50);
/// The test configuration with the region of interest starting at kStart.
TestConfig RegionConfig();

/// The attribute's text in `App`/`cam1`/element of "rcapp.xml" ("" when missing).
std::string ReadAttribute(const std::string& element, const std::string& attribute);

/// A filled rectangle of `size` turned by `angle` degrees (as cv::RotatedRect
/// turns it) about `centre`, hard-edged.
void FillRotatedRect(cv::Mat& picture, cv::Point2f centre, cv::Size2f size, float angle, const cv::Scalar& colour);

/// An arrow pointing along +x before turning: a shaft and a wider head, turned
/// by `angle` degrees about `centre`, hard-edged.
void FillArrow(cv::Mat& picture, cv::Point2f centre, float angle, const cv::Scalar& colour);

/// The same arrow with soft, anti-aliased edges and its corners placed to a
/// sixteenth of a pixel, as a camera sees a part.
void FillArrowSmooth(cv::Mat& picture, cv::Point2f centre, double angle, const cv::Scalar& colour);

/// A temporary working directory and a detector of kind D, initialised quietly
/// from the configuration a test loads.
template <typename D>
class LoadedDetector : public ::testing::Test {
protected:
    void Load(const TestConfig& config) {
        config.Write();
        TestSupport::CaptureOutput quiet;
        m_detector = D();
        m_detector.Init("rcapp.xml");
    }

    TestSupport::TempWorkDir m_dir;
    D m_detector;
};

const cv::Scalar kRedBgr(0, 0, 255);
const cv::Scalar kBlueBgr(255, 0, 0);

} // namespace DetectorTest
