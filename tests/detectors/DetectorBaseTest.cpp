// The shared part of every detector: accessors, the configuration writer and
// the calibration-mark search.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "DetectorBlob.h"
#include "DetectorContour.h"
#include "DetectorTestConfig.h"
#include "TempWorkDir.h"

using DetectorTest::ReadAttribute;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::CountOf;
using TestSupport::TempWorkDir;

namespace {

// Exposes the key points, so the accessors can be checked against known content.
class KeyPointProbe : public DetectorBlob {
public:
    // Handing out a reference lets a test assign the base class's list directly, with no picture
    // and no detection run.
    std::vector<cv::KeyPoint>& KeyPoints() { return m_keyPoints; }
};

// Dark marks on a light card, drawn the way a camera sees them: anti-aliased
// and slightly blurred.
cv::Mat CalibrationCard(cv::Size size, const std::vector<cv::Point2f>& marks, int radius) {
    cv::Mat card(size, CV_8UC3, cv::Scalar(235, 235, 235));
    for (const cv::Point2f& mark : marks) {
        // Four fractional bits place the centre between pixels.
        const cv::Point centre(cvRound(mark.x * 16), cvRound(mark.y * 16));
        // The shift of 4 applies to the radius as well as the centre, so both are multiplied by
        // 16. A mark at x = 100.25 is passed as 1604, which a whole-pixel centre could not
        // express.
        cv::circle(card, centre, radius * 16, cv::Scalar(20, 20, 20), cv::FILLED, cv::LINE_AA, 4);
    }
    // With sigma 0, OpenCV derives the blur from the kernel size: 5 gives a sigma of about 1.1.
    cv::GaussianBlur(card, card, cv::Size(5, 5), 0);
    return card;
}

// Strongly red pixels in a square window around `centre`.
int RedPixelsNear(const cv::Mat& picture, cv::Point2f centre, int halfWidth) {
    int count = 0;
    // Both ends are included, so a half width of 16 looks at 33 x 33 pixels.
    for (int y = cvRound(centre.y) - halfWidth; y <= cvRound(centre.y) + halfWidth; ++y) {
        for (int x = cvRound(centre.x) - halfWidth; x <= cvRound(centre.x) + halfWidth; ++x) {
            // Parts of the window beyond the picture are skipped, because at<>() does not check
            // its indices in a release build.
            if (x < 0 || y < 0 || x >= picture.cols || y >= picture.rows) {
                continue;
            }
            const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
            // The channels are in BGR order. The card's grey (235) fails the limits on green and
            // blue, and a mark's dark grey (20) fails the one on red, so what counts is drawing
            // added by the detector.
            count += (p[2] > 200 && p[1] < 80 && p[0] < 80) ? 1 : 0;
        }
    }
    return count;
}

// The tolerance holds per axis: with 0.5 a point may be off by up to about 0.7 pixels diagonally.
void ExpectNear(cv::Point2f actual, cv::Point2f expected, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

} // namespace

TEST(DetectorAccessors, KeyPointByIndexAndDefaultOutOfRange) {
    KeyPointProbe detector;
    // The arguments are position, size, angle, response, octave and class id. They all differ from
    // a default key point, so a default returned by mistake would be noticed.
    detector.KeyPoints() = {cv::KeyPoint(cv::Point2f(3, 4), 7, 12, 0.5f, 1, 9)};

    const cv::KeyPoint inRange = detector.GetKeyPoint(0);
    EXPECT_EQ(inRange.pt, cv::Point2f(3, 4));
    EXPECT_EQ(inRange.class_id, 9);

    // One below the range, the first index past the single entry, and one far beyond. The expected
    // fields are those of a default-constructed cv::KeyPoint, including -1 for angle and class id.
    for (int index : {-1, 1, 1000}) {
        const cv::KeyPoint outside = detector.GetKeyPoint(index);
        EXPECT_EQ(outside.pt, cv::Point2f(0, 0)) << index;
        EXPECT_EQ(outside.size, 0.0f) << index;
        EXPECT_EQ(outside.angle, -1.0f) << index;
        EXPECT_EQ(outside.response, 0.0f) << index;
        EXPECT_EQ(outside.octave, 0) << index;
        EXPECT_EQ(outside.class_id, -1) << index;
    }
}

TEST(DetectorAccessors, ResultPointsAreAnIndependentCopy) {
    TempWorkDir dir;
    // The configuration goes to a relative path, so the temporary directory has to exist first and
    // Init() has to come afterwards.
    TestConfig().Write();
    DetectorContour detector;
    cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(30, 30, 30));
    // Pure red is (0, 255, 255) in HSV and lies inside the default contour range; the grey has
    // saturation 0 and lies outside. That leaves exactly one part to find.
    cv::rectangle(frame, cv::Rect(20, 20, 30, 30), DetectorTest::kRedBgr, cv::FILLED);
    cv::Mat overview;
    cv::Mat mask;
    {
        CaptureOutput quiet;
        detector.Init("rcapp.xml");
        // Copying a cv::Mat shares its pixels, so clones are what make the two input pictures
        // independent of one another.
        ASSERT_EQ(detector.Detect(frame.clone(), frame.clone(), overview, mask, {}), 1);
    }

    std::vector<cv::Point2f> copy = detector.getAllKeypoints();
    ASSERT_EQ(copy.size(), 1u);
    // Both an element and the length are changed, so a shared list would show up in either of the
    // checks below.
    copy[0] = cv::Point2f(-5, -5);
    copy.emplace_back(1, 1);
    EXPECT_EQ(detector.getAllKeypoints().size(), 1u);
    EXPECT_NE(detector.getAllKeypoints()[0], cv::Point2f(-5, -5));
}

TEST(DetectorAccessors, DetectorsAreDroppedThroughTheBaseClass) {
    // The vision task replaces its detector whenever the type changes.
    std::shared_ptr<Detector> detector = std::make_shared<DetectorContour>();
    // A shared_ptr remembers how to delete the concrete type it was made with, so this replacement
    // alone would work even without a virtual destructor.
    detector = std::make_shared<DetectorBlob>();
    // Here the deletion does go through a Detector pointer, which is defined behaviour only if the
    // base class has a virtual destructor.
    std::unique_ptr<Detector> owned(new DetectorContour());
    owned.reset();
    // The name belongs to the contour settings, so the -1 also shows that the call reaches the
    // blob detector now held.
    EXPECT_EQ(detector->getDetectorParameter("ColorMinH"), -1.0f);
}

TEST(DetectorWriteToConfig, WritesOneFloatAttribute) {
    TempWorkDir dir;
    TestConfig().Write();
    DetectorBlob detector;

    // The default text is "20", so the old value must be overwritten. 0.1f is really
    // 0.10000000149; eight digits give "0.1", while nine would give "0.100000001".
    detector.WriteToConfig("rcapp.xml", "BlobDetectorSettings", "MinArea", 0.1f);
    // Single precision, eight significant digits.
    EXPECT_EQ(ReadAttribute("BlobDetectorSettings", "MinArea"), "0.1");
    // The default element has no such attribute, so this one must be added. A whole number gets no
    // decimal point.
    detector.WriteToConfig("rcapp.xml", "OffsetValues", "Extra", 640.0f);
    EXPECT_EQ(ReadAttribute("OffsetValues", "Extra"), "640");
}

TEST(DetectorWriteToConfig, MissingElementOrFileLeavesEverythingAsItWas) {
    TempWorkDir dir;
    TestConfig().Remove("BlobDetectorSettings").Write();
    // The whole text is kept, so that even a rewrite with the same values but another layout would
    // fail the comparison.
    const std::string before = dir.ReadFile("rcapp.xml");
    DetectorBlob detector;

    {
        CaptureOutput output;
        detector.WriteToConfig("rcapp.xml", "BlobDetectorSettings", "MinArea", 3.0f);
        EXPECT_EQ(output.Out(), " Detector Type not found");
    }
    EXPECT_EQ(dir.ReadFile("rcapp.xml"), before);
    {
        CaptureOutput output;
        detector.WriteToConfig("missing.xml", "BlobDetectorSettings", "MinArea", 3.0f);
        EXPECT_EQ(output.Out(), "Quarvel: could not find file");
    }
    // A failed load must not leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists("missing.xml"));
}

TEST(CalibrationMarks, ShortestDistPointAsWritten) {
    struct Case {
        const char* what;
        cv::Point2f p;
        std::vector<cv::Point2f> points;
        int expected;
    };
    // In the tie all three points are 5 away, so a later equal distance must not replace the
    // first. An empty list also gives 0, so the caller has to rule that out before using the
    // result as an index.
    const Case cases[] = {
        {"the point itself is skipped", {0, 0}, {{0, 0}, {3, 4}, {1, 1}}, 2},
        {"first index wins a tie", {0, 0}, {{3, 4}, {4, 3}, {0, 5}}, 0},
        {"a copy of the point after a real neighbour is skipped", {0, 0}, {{2, 0}, {0, 0}}, 0},
        {"nearest at the end", {10, 10}, {{0, 0}, {20, 20}, {11, 10}}, 2},
        {"empty list", {1, 1}, {}, 0},
    };
    DetectorBlob detector;
    for (const Case& c : cases) {
        EXPECT_EQ(detector.ShortestDistPoint(c.p, c.points), c.expected) << c.what;
    }
}

TEST(CalibrationMarks, AssignPointsNamesCornerArmsAndCheckMark) {
    struct Case {
        const char* what;
        std::vector<cv::Point2f> found;
        std::vector<cv::Point2f> expected;
    };
    // Expected order: corner, end of the longer arm, end of the shorter arm, check mark. In both
    // cases the arms are 300 and 200 long and the check mark is about 72 from the corner; in the
    // second the longer arm runs down, so length decides and not direction.
    const Case cases[] = {
        {"check mark first",
         {{160, 140}, {100, 100}, {400, 100}, {100, 300}},
         {{100, 100}, {400, 100}, {100, 300}, {160, 140}}},
        {"longer arm downwards",
         {{100, 400}, {140, 160}, {300, 100}, {100, 100}},
         {{100, 100}, {100, 400}, {300, 100}, {140, 160}}},
    };
    DetectorBlob detector;
    for (const Case& c : cases) {
        std::vector<cv::Point2f> found = c.found;
        std::vector<cv::Point2f> points(4);
        CaptureOutput output;
        ASSERT_TRUE(detector.AssignPoints(found, points)) << c.what;
        EXPECT_EQ(points, c.expected) << c.what;
        EXPECT_EQ(output.Out(), "") << c.what;
    }
}

TEST(CalibrationMarks, AssignPointsFailsWhenTheLastMarkIsNotNextToTheHub) {
    // The nearest neighbour of the last mark, (100, 100), is named only once.
    std::vector<cv::Point2f> found = {{100, 100}, {400, 100}, {100, 300}, {160, 140}};
    // The value -1 occurs in no input, so it reveals any write to the result before the failure.
    std::vector<cv::Point2f> points(4, cv::Point2f(-1, -1));
    DetectorBlob detector;
    CaptureOutput output;
    EXPECT_FALSE(detector.AssignPoints(found, points));
    EXPECT_EQ(output.Out(), "Wrong Points detected\n");
    EXPECT_EQ(points, std::vector<cv::Point2f>(4, cv::Point2f(-1, -1)));
}

TEST(CalibrationMarks, AssignPointsRejectsDegenerateInput) {
    // No marks, one too few, one too many, and four in the same place, where no mark has a
    // neighbour at a distance above zero.
    const std::vector<std::vector<cv::Point2f>> inputs = {
        {},
        {{1, 1}, {2, 2}, {3, 3}},
        {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}},
        {{7, 7}, {7, 7}, {7, 7}, {7, 7}},
    };
    DetectorBlob detector;
    for (const auto& input : inputs) {
        std::vector<cv::Point2f> found = input;
        std::vector<cv::Point2f> points;
        CaptureOutput output;
        EXPECT_FALSE(detector.AssignPoints(found, points)) << input.size();
        EXPECT_EQ(output.Out(), "Wrong Points detected\n") << input.size();
    }
}

TEST(CalibrationMarks, SetCalibrationParamsStartsFromTheLibraryDefaults) {
    cv::SimpleBlobDetector::Params params;
    // This value would survive if the function changed single fields instead of starting from a
    // fresh set.
    params.minArea = 1234;
    params.filterByColor = true;
    DetectorBlob detector;
    detector.SetCalibrationParams(params);

    EXPECT_EQ(params.thresholdStep, 2.0f);
    EXPECT_EQ(params.minThreshold, 150.0f);
    EXPECT_EQ(params.maxThreshold, 255.0f);
    EXPECT_EQ(params.minRepeatability, 2u);
    EXPECT_EQ(params.minDistBetweenBlobs, 10.0f);
    EXPECT_FALSE(params.filterByColor);
    EXPECT_FALSE(params.filterByArea);
    EXPECT_TRUE(params.filterByCircularity);
    // A perfect disk has circularity 1 and a square about 0.79, so the lower limit rejects
    // squares, while 500 is no practical upper limit.
    EXPECT_EQ(params.minCircularity, 0.9f);
    EXPECT_EQ(params.maxCircularity, 500.0f);
    EXPECT_FALSE(params.filterByInertia);
    EXPECT_FALSE(params.filterByConvexity);
    // Compared with a fresh object rather than a number, so the check follows the installed
    // library's default.
    EXPECT_EQ(params.minArea, cv::SimpleBlobDetector::Params().minArea);
}

// The region of interest starts at (20, 10), so a mark at (100, 100) on the card is expected at
// (120, 110) in the frame.
class CalibrationSearch : public ::testing::Test {
protected:
    void SetUp() override {
        TestConfig()
            .Set("FilterConfiguration", "StartX", 20)
            .Set("FilterConfiguration", "StartY", 10)
            .Write();
        CaptureOutput quiet;
        m_detector.Init("rcapp.xml");
    }

    // Declared before the detector, so the directory exists first and is removed last.
    TempWorkDir m_dir;
    DetectorBlob m_detector;
};

TEST_F(CalibrationSearch, FindsAndOrdersFourMarksInFrameCoordinates) {
    // Listed in the expected result order, which lets the loop below compare index by index
    // whatever order the search finds them in.
    const std::vector<cv::Point2f> marks = {{100.5f, 100.25f}, {400, 100}, {100, 300}, {160.75f, 140}};
    cv::Mat filtered = CalibrationCard(cv::Size(600, 420), marks, 12);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(235, 235, 235));
    std::vector<cv::Point2f> points(4);

    CaptureOutput output;
    ASSERT_TRUE(m_detector.getCalibrationPoints(frame, filtered, points)) << output.Out();
    EXPECT_EQ(output.Out(), "This could be the new reference Points\n");
    ASSERT_EQ(points.size(), 4u);
    const cv::Point2f start(20, 10);
    for (std::size_t k = 0; k < 4; ++k) {
        // For the first mark the target is (120.5, 110.25); half a pixel still catches a missing
        // or doubled shift.
        ExpectNear(points[k], marks[k] + start, 0.5f, "P" + std::to_string(k));
        // The blob's circle is drawn on the frame around the shifted position.
        EXPECT_GT(RedPixelsNear(frame, marks[k] + start, 16), 20) << k;
    }
}

TEST_F(CalibrationSearch, FiveMarksAreReportedAndStillDrawn) {
    const std::vector<cv::Point2f> marks = {{100, 100}, {400, 100}, {100, 300}, {160, 140}, {400, 300}};
    cv::Mat filtered = CalibrationCard(cv::Size(600, 420), marks, 12);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(235, 235, 235));
    std::vector<cv::Point2f> points(4);

    CaptureOutput output;
    EXPECT_FALSE(m_detector.getCalibrationPoints(frame, filtered, points));
    EXPECT_EQ(output.Out(), "Can not detect 4 Points\n");
    // Drawing happens before the count is judged, so the user can see which marks were found.
    for (const cv::Point2f& mark : marks) {
        EXPECT_GT(RedPixelsNear(frame, mark + cv::Point2f(20, 10), 16), 20) << mark;
    }
}

TEST_F(CalibrationSearch, LabelsNearTheEdgesAreMovedInside) {
    // A new TestConfig starts from the defaults, so StartY is 0 again and the shift becomes (20,
    // 0).
    TestConfig().Set("FilterConfiguration", "StartX", 20).Write();
    {
        CaptureOutput quiet;
        m_detector.Init("rcapp.xml");
    }
    // P0 and P1 lie near the top, P1 also near the right edge of the frame.
    const std::vector<cv::Point2f> marks = {{330, 14}, {600, 14}, {330, 200}, {384, 51}};
    cv::Mat filtered = CalibrationCard(cv::Size(620, 460), marks, 9);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(235, 235, 235));
    std::vector<cv::Point2f> points(4);

    CaptureOutput output;
    ASSERT_TRUE(m_detector.getCalibrationPoints(frame, filtered, points)) << output.Out();
    EXPECT_EQ(CountOf(output.Out(), "Punkt liegt am Rand in x richtung \n"), 1);
    // P0 and P1 both lie at y = 14; the other two, at 51 and 200, need no move.
    EXPECT_EQ(CountOf(output.Out(), "Punkt liegt am Rand in y richtung \n"), 2);
    // P1 is at (620, 14) of the frame; its label's bottom-left corner moves to
    // (570, 34), so the text lies inside the frame left of the mark.
    EXPECT_GT(RedPixelsNear(frame, cv::Point2f(585, 22), 10), 0);
}

TEST_F(CalibrationSearch, PicturesThatCannotBeSearchedFailWithALine) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(235, 235, 235));
    std::vector<cv::Point2f> points;
    // Empty, floating point, and two channels.
    const std::vector<cv::Mat> pictures = {cv::Mat(), cv::Mat(10, 10, CV_32FC3, cv::Scalar(0, 0, 0)),
                                           cv::Mat(10, 10, CV_8UC2, cv::Scalar(0, 0))};
    for (const cv::Mat& picture : pictures) {
        cv::Mat filtered = picture;
        CaptureOutput output;
        EXPECT_FALSE(m_detector.getCalibrationPoints(frame, filtered, points));
        // This message goes to the error stream, unlike the search's other failures, which are
        // printed to standard output.
        EXPECT_EQ(output.Err(), "Calibration search: no picture to search\n");
    }
}
