// The blob detector: its settings, its threshold range and its detection.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "DetectorBlob.h"
#include "DetectorTestConfig.h"
#include "TempWorkDir.h"

using DetectorTest::ReadAttribute;
using DetectorTest::kBackground;
using DetectorTest::kStart;
using DetectorTest::LoadedDetector;
using DetectorTest::RegionConfig;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

// Exposes the key points and the parameter block, and the step that reports
// found key points, so that they can be checked with exactly known positions.
class BlobProbe : public DetectorBlob {
public:
    std::vector<cv::KeyPoint>& KeyPoints() { return m_keyPoints; }
    const cv::SimpleBlobDetector::Params& BlobParams() const { return m_blobParams; }
    void Mark(cv::Mat& filtered, cv::Mat& overview) { MarkKeyPoints(filtered, overview); }
};


// The centre of the pure red pixels of a picture: the middle of their bounding box.
cv::Point2f RedCentre(const cv::Mat& picture) {
    cv::Mat red;
    // Equal lower and upper bounds keep only the exact BGR value (0, 0, 255); blended or darker
    // reds drop out.
    cv::inRange(picture, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    const cv::Rect box = cv::boundingRect(red);
    // Pixel indexes are inclusive, hence the minus one: a box at x 9 with width 5 covers 9 to 13,
    // and 9 + 4 / 2 gives the middle 11.
    return {box.x + (box.width - 1) / 2.0f, box.y + (box.height - 1) / 2.0f};
}

// Bright disks on a nearly black picture, drawn as a camera sees them.
const std::vector<cv::Point2f> kDisks = {{60.5f, 60}, {160, 120.25f}, {250, 180}};

cv::Mat DiskPicture() {
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(5, 5, 5));
    for (const cv::Point2f& disk : kDisks) {
        // The last argument means four fractional bits: centre and radius are given in sixteenths
        // of a pixel. A centre at 60.5 becomes 968 and the radius 15 becomes 240, so disks can lie
        // between pixels.
        cv::circle(picture, cv::Point(cvRound(disk.x * 16), cvRound(disk.y * 16)), 15 * 16,
                   cv::Scalar(220, 220, 220), cv::FILLED, cv::LINE_AA, 4);
    }
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
    return picture;
}

// Loads the plain region configuration before each test; a test that needs other settings calls
// Load again. Detect keeps pictures and captured text in members for the checks after the call.
class BlobDetector : public LoadedDetector<BlobProbe> {
protected:
    void SetUp() override { Load(RegionConfig()); }

    int Detect(const cv::Mat& filtered) {
        m_frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 40, 40));
        // The step that reports key points draws on the filtered picture, so the detector gets a
        // copy and the caller's picture stays as it was.
        m_filtered = filtered.clone();
        CaptureOutput output;
        const int count = m_detector.Detect(m_frame, m_filtered, m_overview, m_mask, cv::Point2f(30, 30));
        m_out = output.Out();
        m_err = output.Err();
        return count;
    }

    cv::Mat m_frame;
    cv::Mat m_filtered;
    cv::Mat m_overview;
    cv::Mat m_mask;
    std::string m_out;
    std::string m_err;
};

} // namespace

TEST_F(BlobDetector, KeyPointsMoveIntoTheFrameAndAreMarkedOnBothPictures) {
    // The offsets are millimetres for the robot; they do not move pixel results.
    for (const char* offset : {"0", "7"}) {
        Load(RegionConfig().Set("OffsetValues", "OffsetX", offset).Set("OffsetValues", "OffsetY", offset));
        // The point is given in region coordinates. The region starts at (100, 50) in the frame,
        // so (10.6, 20.2) becomes (110.6, 70.2), whatever the offset is.
        m_detector.KeyPoints() = {cv::KeyPoint(cv::Point2f(10.6f, 20.2f), 0)};
        cv::Mat filtered(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat overview(300, 300, CV_8UC3, cv::Scalar(0, 0, 0));
        m_detector.Mark(filtered, overview);

        ASSERT_EQ(m_detector.getAllKeypoints().size(), 1u);
        EXPECT_EQ(m_detector.getAllKeypoints()[0], cv::Point2f(110.6f, 70.2f)) << offset;
        EXPECT_EQ(m_detector.GetKeyPoint(0).pt, cv::Point2f(110.6f, 70.2f)) << offset;
        // Marks are centred on whole pixels: 10.6 rounds to 11 and 20.2 to 20 in the region
        // picture, 110.6 to 111 and 70.2 to 70 in the frame.
        EXPECT_EQ(RedCentre(filtered), cv::Point2f(11, 20)) << offset;
        EXPECT_EQ(RedCentre(overview), cv::Point2f(111, 70)) << offset;
    }
}

TEST_F(BlobDetector, FindsBrightDisks) {
    EXPECT_EQ(Detect(DiskPicture()), 3);
    const std::vector<cv::Point2f> points = m_detector.getAllKeypoints();
    ASSERT_EQ(points.size(), kDisks.size());
    for (const cv::Point2f& disk : kDisks) {
        // Found points are in frame coordinates and the disks in region coordinates, so the region
        // start is added. The order of the found points is left open, and each axis may be off by
        // half a pixel.
        const cv::Point2f expected = disk + cv::Point2f(kStart);
        bool found = false;
        for (const cv::Point2f& point : points) {
            found = found || (std::abs(point.x - expected.x) <= 0.5f && std::abs(point.y - expected.y) <= 0.5f);
        }
        EXPECT_TRUE(found) << disk;
    }
    cv::Mat grey;
    cv::cvtColor(DiskPicture(), grey, cv::COLOR_BGR2GRAY);
    // The largest difference is 0, so the mask equals the grey version of the input in every
    // pixel: it is neither thresholded nor marked.
    EXPECT_EQ(cv::norm(m_mask, grey, cv::NORM_INF), 0);
    // Circles and markers are drawn on a copy of the frame, not into the frame.
    EXPECT_GT(cv::norm(m_overview, m_frame, cv::NORM_INF), 0);
    // countNonZero takes a single channel, so reshape(1) lays the three channels side by side; no
    // value may differ from the fill value 40.
    EXPECT_EQ(cv::countNonZero(m_frame.reshape(1) != 40), 0);
    EXPECT_EQ(m_out + m_err, "");
}

// Both limits at 255 are the state that removing the value 400 leaves behind in the range rules
// below. Detect then returns 0 without an error message and draws nothing on the overview.
TEST_F(BlobDetector, ResetStateFindsNothing) {
    Load(RegionConfig()
             .Set("BlobDetectorSettings", "MinThreshold", 255)
             .Set("BlobDetectorSettings", "MaxThreshold", 255));
    EXPECT_EQ(Detect(DiskPicture()), 0);
    EXPECT_TRUE(m_detector.getAllKeypoints().empty());
    EXPECT_EQ(cv::norm(m_overview, m_frame, cv::NORM_INF), 0);
    EXPECT_EQ(m_detector.BlobParams().minRepeatability, 1u);
    EXPECT_EQ(m_err, "");

    // Nothing to threshold, so settings that could not drive a search do not matter.
    Load(RegionConfig()
             .Set("BlobDetectorSettings", "MinThreshold", 255)
             .Set("BlobDetectorSettings", "MaxThreshold", 255)
             .Set("BlobDetectorSettings", "ThresholdStep", 0)
             .Set("BlobDetectorSettings", "MinRepetability", 0));
    // With a usable range, step 0 and repeatability 0 each give an error line. Here neither may,
    // so the reset state has to be recognised before those settings are judged.
    EXPECT_EQ(Detect(DiskPicture()), 0);
    EXPECT_EQ(m_out + m_err, "");
}

TEST_F(BlobDetector, SettingsChangedInTheFileApplyAtTheNextDetection) {
    ASSERT_EQ(Detect(DiskPicture()), 3);
    // Only the file is rewritten and Load is not called, so the detector has to read the file
    // again at the next Detect. The disks have grey 220, below the new minimum 230, and the second
    // search finds none.
    RegionConfig().Set("BlobDetectorSettings", "MinThreshold", 230).Write();
    EXPECT_EQ(Detect(DiskPicture()), 0);
}

// Moves the limits through the setters and through picking and removing colours, then checks them
// in memory and in the file. A minimum that cannot be used falls back to 0 and a maximum to 255,
// not to the value held before. The exception is minimum 255, which is accepted even above a
// maximum of 200.
TEST_F(BlobDetector, ThresholdRangeRules) {
    enum class Op { SetMin, SetMax, Add, Remove };
    struct Case {
        const char* what;
        Op op;
        float value;
        // Limits before the call. A pick only widens them: 100 with the range 120 to 180 gives the
        // minimum 100 - 20 = 80, and 250 gives 270, cut to 255. A removal inside the range moves
        // one limit 2 past the value: from 100 to 200, removing 150 lowers the maximum to 148 and
        // removing 110 raises the minimum to 112.
        float startMin;
        float startMax;
        float expectedMin;
        float expectedMax;
        std::string output;
    };
    // Threshold step 10 and repeatability 2: picked values get a margin of 20.
    const Case cases[] = {
        {"minimum 255 whatever the maximum", Op::SetMin, 255, 10, 200, 255, 200, ""},
        {"minimum above 255", Op::SetMin, 300, 10, 200, 0, 200, ""},
        {"minimum below 0", Op::SetMin, -1, 10, 200, 0, 200, ""},
        {"minimum inside", Op::SetMin, 150, 10, 200, 150, 200, ""},
        {"minimum equal to the maximum", Op::SetMin, 200, 10, 200, 200, 200, ""},
        {"minimum above the maximum", Op::SetMin, 201, 10, 200, 0, 200, ""},
        {"maximum above 255", Op::SetMax, 300, 10, 200, 10, 255, ""},
        {"maximum below the minimum", Op::SetMax, 5, 10, 200, 10, 255, ""},
        {"maximum inside", Op::SetMax, 150, 10, 200, 10, 150, ""},
        {"pick after reset", Op::Add, 100, 255, 255, 80, 255, "Reset before\n"},
        {"pick below the range", Op::Add, 100, 120, 180, 80, 180, ""},
        {"pick above the range", Op::Add, 190, 120, 180, 120, 210, ""},
        {"pick inside the range", Op::Add, 150, 120, 180, 120, 180, ""},
        {"pick near the top", Op::Add, 250, 120, 180, 120, 255, ""},
        // Both limits are widened before either is checked.
        {"pick 255 with the maximum below the minimum", Op::Add, 255, 255, 100, 235, 255, ""},
        {"pick between crossed limits", Op::Add, 150, 200, 100, 130, 170, ""},
        {"remove the middle", Op::Remove, 150, 100, 200, 100, 148, "remove Color From Detector150\n"},
        {"remove near the bottom", Op::Remove, 110, 100, 200, 112, 200, "remove Color From Detector110\n"},
        {"remove outside", Op::Remove, 50, 100, 200, 100, 200, "remove Color From Detector50\n"},
        {"reset", Op::Remove, 400, 100, 200, 255, 255, "remove Color From Detector400\n"},
    };
    for (const Case& c : cases) {
        Load(RegionConfig()
                 .Set("BlobDetectorSettings", "MinThreshold", c.startMin)
                 .Set("BlobDetectorSettings", "MaxThreshold", c.startMax)
                 .Set("BlobDetectorSettings", "ThresholdStep", 10)
                 .Set("BlobDetectorSettings", "MinRepetability", 2));
        // The grey value goes into the first channel and is the number printed on removal. Vec3i
        // holds more than a byte, so the reset case can pass 400, a value no 8-bit picture
        // contains.
        const int grey = static_cast<int>(c.value);
        CaptureOutput output;
        switch (c.op) {
        case Op::SetMin:
            m_detector.setDetectorParameter("MinThreshold", c.value);
            break;
        case Op::SetMax:
            m_detector.setDetectorParameter("MaxThreshold", c.value);
            break;
        case Op::Add:
            m_detector.addColorToDetector(cv::Vec3i(grey, 0, 0));
            break;
        case Op::Remove:
            m_detector.removeColorFromDetector(cv::Vec3i(grey, 0, 0));
            break;
        }
        EXPECT_EQ(output.Out(), c.output) << c.what;
        EXPECT_EQ(m_detector.getDetectorParameter("MinThreshold"), c.expectedMin) << c.what;
        EXPECT_EQ(m_detector.getDetectorParameter("MaxThreshold"), c.expectedMax) << c.what;
        EXPECT_EQ(ReadAttribute("BlobDetectorSettings", "MinThreshold"), cv::format("%g", c.expectedMin)) << c.what;
        EXPECT_EQ(ReadAttribute("BlobDetectorSettings", "MaxThreshold"), cv::format("%g", c.expectedMax)) << c.what;
    }
}

TEST_F(BlobDetector, AreaParameters) {
    struct Case {
        const char* name;
        float value;
        float expected;
        // The text in the file can differ from what the getter returns: FilterByArea 0.5 is stored
        // as 0.5 but counts as 0. A refused value changes neither: MinArea 0 and MinArea 50000,
        // equal to the maximum, leave 20, and MaxArea 20, equal to the minimum, leaves 50000.
        const char* stored;
    };
    // The file starts with FilterByArea 0, MinArea 20, MaxArea 50000.
    const Case cases[] = {
        {"FilterByArea", 1, 1, "1"},      {"FilterByArea", 0.5f, 0, "0.5"}, {"MinArea", 30, 30, "30"},
        {"MinArea", 0, 20, "20"},         {"MinArea", 50000, 20, "20"},     {"MaxArea", 800, 800, "800"},
        {"MaxArea", 20, 50000, "50000"},
    };
    for (const Case& c : cases) {
        Load(RegionConfig());
        CaptureOutput output;
        m_detector.setDetectorParameter(c.name, c.value);
        EXPECT_EQ(m_detector.getDetectorParameter(c.name), c.expected) << c.name << " " << c.value;
        EXPECT_EQ(ReadAttribute("BlobDetectorSettings", c.name), c.stored) << c.name << " " << c.value;
        EXPECT_EQ(output.Out() + output.Err(), "") << c.name << " " << c.value;
    }
}

TEST_F(BlobDetector, UnknownNamesNonFiniteValuesAndTeaching) {
    const std::string before = m_dir.ReadFile("rcapp.xml");
    CaptureOutput output;
    // Names the setter does not take are ignored without an error line and the getter answers -1,
    // even for ThresholdStep, which is a setting in the file.
    for (const char* name : {"ThresholdStep", "ColorMinH", "AngleValue", "Bogus"}) {
        m_detector.setDetectorParameter(name, 3);
        EXPECT_EQ(m_detector.getDetectorParameter(name), -1.0f) << name;
    }
    EXPECT_EQ(output.Err(), "");
    m_detector.setDetectorParameter("MaxArea", std::nanf(""));
    EXPECT_EQ(output.Err(), "Ignored MaxArea: the value is not a finite number\n");
    EXPECT_EQ(m_detector.getDetectorParameter("MaxArea"), 50000.0f);
    // The whole file is compared, so none of the refused calls, the one with NaN included, may
    // have written anything.
    EXPECT_EQ(m_dir.ReadFile("rcapp.xml"), before);
    EXPECT_FALSE(m_detector.createOriginalContoures(DiskPicture()));
}

TEST_F(BlobDetector, ParameterBlockFollowsTheSettings) {
    Load(RegionConfig()
             .Set("BlobDetectorSettings", "MinThreshold", 20)
             .Set("BlobDetectorSettings", "MaxThreshold", 180)
             .Set("BlobDetectorSettings", "ThresholdStep", 5)
             .Set("BlobDetectorSettings", "MinRepetability", 3.7)
             .Set("BlobDetectorSettings", "MinDistBetweenBlobs", 12.5)
             .Set("BlobDetectorSettings", "FilterByArea", 1)
             .Set("BlobDetectorSettings", "MinArea", 30)
             .Set("BlobDetectorSettings", "MaxArea", 900)
             .Set("BlobDetectorSettings", "FilterByColor", "true")
             .Set("BlobDetectorSettings", "BlobColor", 255)
             .Set("BlobDetectorSettings", "FilterByCircularity", 1)
             .Set("BlobDetectorSettings", "MinCircularity", 0.6)
             .Set("BlobDetectorSettings", "MaxCircularity", 0.95)
             .Set("BlobDetectorSettings", "FilterByConvexity", 1)
             .Set("BlobDetectorSettings", "MinConvexity", 0.7)
             .Set("BlobDetectorSettings", "MaxConvexity", 0.99)
             .Set("BlobDetectorSettings", "FilterByInertia", 1)
             .Set("BlobDetectorSettings", "MinInertiaRatio", 0.2)
             .Set("BlobDetectorSettings", "MaxInertiaRatio", 0.8));
    const cv::SimpleBlobDetector::Params& p = m_detector.BlobParams();
    EXPECT_EQ(p.minThreshold, 20.0f);
    EXPECT_EQ(p.maxThreshold, 180.0f);
    EXPECT_EQ(p.thresholdStep, 5.0f);
    // 3.7 is cut to 3, not rounded. The range 20 to 180 with step 5 spans 32 steps, so the rule
    // that forces 1 for a single level does not apply.
    EXPECT_EQ(p.minRepeatability, 3u);
    EXPECT_EQ(p.minDistBetweenBlobs, 12.5f);
    EXPECT_TRUE(p.filterByArea);
    EXPECT_EQ(p.minArea, 30.0f);
    EXPECT_EQ(p.maxArea, 900.0f);
    EXPECT_TRUE(p.filterByColor);
    EXPECT_EQ(p.blobColor, 255);
    EXPECT_TRUE(p.filterByCircularity);
    EXPECT_EQ(p.minCircularity, 0.6f);
    EXPECT_EQ(p.maxCircularity, 0.95f);
    EXPECT_TRUE(p.filterByConvexity);
    EXPECT_EQ(p.minConvexity, 0.7f);
    EXPECT_EQ(p.maxConvexity, 0.99f);
    EXPECT_TRUE(p.filterByInertia);
    EXPECT_EQ(p.minInertiaRatio, 0.2f);
    EXPECT_EQ(p.maxInertiaRatio, 0.8f);
}

// SimpleBlobDetector drops blobs seen at fewer levels than the repeatability asks for. From 190 to
// 200 in steps of 10 there is one level, where a demand of 4 could not be met, so it becomes 1;
// from 10 to 200 the 2 in the file stays. An inertia minimum of 0 or -3 becomes 0.1.
TEST_F(BlobDetector, RepeatabilityAndInertiaRules) {
    struct Case {
        const char* what;
        float minThreshold;
        float maxThreshold;
        int step;
        const char* repeatability;
        const char* minInertia;
        std::size_t expectedRepeatability;
        float expectedInertia;
    };
    const Case cases[] = {
        {"several levels", 10, 200, 10, "2", "0.3", 2, 0.3f},
        {"exactly one level", 190, 200, 10, "4", "0.3", 1, 0.3f},
        {"no level at all", 200, 200, 10, "4", "0.3", 1, 0.3f},
        {"inertia 0 is forced up", 10, 200, 10, "2", "0", 2, 0.1f},
        {"negative inertia is forced up", 10, 200, 10, "2", "-3", 2, 0.1f},
    };
    for (const Case& c : cases) {
        Load(RegionConfig()
                 .Set("BlobDetectorSettings", "MinThreshold", c.minThreshold)
                 .Set("BlobDetectorSettings", "MaxThreshold", c.maxThreshold)
                 .Set("BlobDetectorSettings", "ThresholdStep", c.step)
                 .Set("BlobDetectorSettings", "MinRepetability", c.repeatability)
                 .Set("BlobDetectorSettings", "MinInertiaRatio", c.minInertia));
        EXPECT_EQ(m_detector.BlobParams().minRepeatability, c.expectedRepeatability) << c.what;
        EXPECT_EQ(m_detector.BlobParams().minInertiaRatio, c.expectedInertia) << c.what;
    }
}

// The results show the reading order: without FilterConfiguration or OffsetValues the minimum 42
// has already been taken over, so the blob section is read before either absence stops Init.
TEST_F(BlobDetector, InitStopsAtTheFirstMissingSection) {
    struct Case {
        const char* missing;
        std::string output;
        float minThreshold;
    };
    const Case cases[] = {
        {"BlobDetectorSettings", "", -1},
        {"FilterConfiguration", "FilterConfiguration not found", 42},
        {"OffsetValues", "OffsetValues not found", 42},
    };
    for (const Case& c : cases) {
        RegionConfig().Set("BlobDetectorSettings", "MinThreshold", 42).Remove(c.missing).Write();
        // A new detector is needed here, because the fixture's own was loaded by SetUp and already
        // holds values from a complete file.
        BlobProbe detector;
        CaptureOutput output;
        detector.Init("rcapp.xml");
        EXPECT_EQ(output.Out(), c.output) << c.missing;
        // A -1 in the table means that the value was not read; the getter then gives 0.
        const float expected = c.minThreshold < 0 ? 0.0f : c.minThreshold;
        EXPECT_EQ(detector.getDetectorParameter("MinThreshold"), expected) << c.missing;
        // The parameter block is built only from a complete read.
        EXPECT_EQ(detector.BlobParams().minThreshold, cv::SimpleBlobDetector::Params().minThreshold) << c.missing;
    }
}

TEST_F(BlobDetector, BrokenSettingsOrPicturesFindNothingWithALine) {
    struct Case {
        const char* what;
        TestConfig config;
        cv::Mat picture;
        std::string error;
    };
    const std::string skipped =
        "Blob detection skipped: the threshold range and step give no usable threshold levels\n";
    // The first four settings could keep a loop over the levels from ending: step 0 stands still,
    // a negative step moves away from the maximum, a small step added to -1e30 is lost in
    // rounding, and minus infinity stays what it is. They have to be caught before the search
    // starts.
    const Case cases[] = {
        {"step 0", RegionConfig().Set("BlobDetectorSettings", "ThresholdStep", 0), DiskPicture(), skipped},
        {"negative step", RegionConfig().Set("BlobDetectorSettings", "ThresholdStep", -10), DiskPicture(), skipped},
        {"endless range", RegionConfig().Set("BlobDetectorSettings", "MinThreshold", "-1e30"), DiskPicture(),
         skipped},
        {"infinite minimum", RegionConfig().Set("BlobDetectorSettings", "MinThreshold", "-inf"), DiskPicture(),
         skipped},
        {"repeatability 0", RegionConfig().Set("BlobDetectorSettings", "MinRepetability", 0), DiskPicture(),
         "Blob detection failed: "},
        {"empty picture", RegionConfig(), cv::Mat(), "Blob detection: no 8-bit picture to search\n"},
        {"floating-point picture", RegionConfig(), cv::Mat(20, 20, CV_32FC3, cv::Scalar(0, 0, 0)),
         "Blob detection: no 8-bit picture to search\n"},
    };
    for (const Case& c : cases) {
        Load(c.config);
        EXPECT_EQ(Detect(c.picture), 0) << c.what;
        EXPECT_TRUE(m_detector.getAllKeypoints().empty()) << c.what;
        // Only the beginning is compared, so whatever follows "Blob detection failed: " is left
        // open; a failing check prints the full text.
        EXPECT_EQ(m_err.substr(0, c.error.size()), c.error) << c.what << ": " << m_err;
        EXPECT_EQ(cv::norm(m_overview, m_frame, cv::NORM_INF), 0) << c.what;
    }
}
