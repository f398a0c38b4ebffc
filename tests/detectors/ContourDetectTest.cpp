// Detection, shape test and orientation of the contour detector, on pictures
// drawn here.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "DetectorContour.h"
#include "DetectorTestConfig.h"
#include "TempWorkDir.h"

using DetectorTest::FillArrow;
using DetectorTest::FillRotatedRect;
using DetectorTest::kBlueBgr;
using DetectorTest::kRedBgr;
using DetectorTest::kBackground;
using DetectorTest::kStart;
using DetectorTest::LoadedDetector;
using DetectorTest::RegionConfig;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::CountOf;
using TestSupport::TempWorkDir;

namespace {


// Each call returns a picture with pixels of its own, 320 wide and 240 high, so what one case
// draws cannot show up in the next. The background has to lie outside the detector's colour range,
// otherwise the empty pictures in these tests would yield contours.
cv::Mat Filtered() {
    return cv::Mat(240, 320, CV_8UC3, kBackground);
}

// Larger than the searched picture, so region coordinates and frame coordinates differ by an
// offset. The uniform grey is neither pure red nor pure white, so an exact colour search in the
// overview finds just what the detector drew.
cv::Mat Frame() {
    return cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
}


// Difference of two angles on the circle of `period` degrees, 0 to period / 2.
int CircularDistance(int a, int b, int period) {
    // In C++ the remainder keeps the sign of the dividend, hence the added period and the second
    // remainder. For 5 and 175 with period 180: -170 becomes 10, and the smaller of 10 and 170 is
    // 10.
    const int d = ((a - b) % period + period) % period;
    return std::min(d, period - d);
}

// A 120 x 50 red bar at a centre and turn with fractions, anti-aliased.
void FillSoftBar(cv::Mat& picture, cv::Point2d centre, double angle) {
    // Eight fractional bits: corners are handed over in 1/256 pixel. A corner at x = 90.3 becomes
    // 23117, which is 90.3008, so the drawn bar keeps its fraction instead of snapping to a whole
    // pixel.
    constexpr int kShift = 8;
    cv::Point2f corners[4];
    cv::RotatedRect(cv::Point2f(centre), cv::Size2f(120, 50), static_cast<float>(angle)).points(corners);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& corner : corners) {
        polygon.emplace_back(cvRound(corner.x * (1 << kShift)), cvRound(corner.y * (1 << kShift)));
    }
    cv::fillConvexPoly(picture, polygon, kRedBgr, cv::LINE_AA, kShift);
}

// The same wrap as CircularDistance, but with fmod so that fractions survive: 359.5 and 0.5 with
// period 360 are 1.0 apart, not 359.
double AngleApart(double a, double b, double period) {
    const double d = std::fmod(std::fmod(a - b, period) + period, period);
    return std::min(d, period - d);
}

// Needs the exact colour, so a blended edge pixel does not count. The point must lie inside the
// picture, since at() checks bounds in debug builds at most.
bool IsRed(const cv::Mat& picture, cv::Point p) {
    return picture.at<cv::Vec3b>(p) == cv::Vec3b(0, 0, 255);
}

// The centre of the red pixels inside `window`: the middle of their bounding box.
cv::Point2f RedCentreIn(const cv::Mat& picture, cv::Rect window) {
    // The window must lie wholly inside the picture, or taking the sub-picture throws. The box is
    // relative to the window, so the window's corner is added back. A box of 25 pixels starting at
    // 88 covers 88 to 112, and (25 - 1) / 2 gives the middle pixel 100.
    cv::Mat red;
    cv::inRange(picture(window), cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    const cv::Rect box = cv::boundingRect(red);
    return {window.x + box.x + (box.width - 1) / 2.0f, window.y + box.y + (box.height - 1) / 2.0f};
}

// Starts each test with the plain region settings loaded; a test that needs other settings calls
// Load again before it teaches or detects. Detect leaves its pictures and texts in the members,
// where the next call replaces them.
class ContourDetect : public LoadedDetector<DetectorContour> {
protected:
    void SetUp() override { Load(RegionConfig()); }

    int Detect(const cv::Mat& filtered, cv::Point2f offset = {}) {
        m_frame = Frame();
        // The detector draws its outlines and markers into the picture it searches. Working on a
        // clone keeps the caller's picture unmarked, so a test can pass the same one twice or
        // compare the result with it.
        m_filtered = filtered.clone();
        CaptureOutput output;
        const int count = m_detector.Detect(m_frame, m_filtered, m_overview, m_mask, offset);
        // The texts are taken while the capture is still alive. Standard output and error are kept
        // apart because some tests expect a message on one of them and silence on the other.
        m_out = output.Out();
        m_err = output.Err();
        return count;
    }

    // Stores the object in the picture as the reference that later shape tests and angles are
    // measured against. It returns void because ASSERT_TRUE needs that; a failure leaves this
    // helper but does not stop the calling test.
    void Teach(const cv::Mat& picture) {
        CaptureOutput quiet;
        ASSERT_TRUE(m_detector.createOriginalContoures(picture));
    }

    cv::Mat m_frame;
    // After Detect this is the searched clone including everything drawn on it, not the picture as
    // it was passed in.
    cv::Mat m_filtered;
    cv::Mat m_overview;
    cv::Mat m_mask;
    std::string m_out;
    std::string m_err;
};

} // namespace

TEST_F(ContourDetect, ResultIsTheCentreInFrameCoordinates) {
    struct Case {
        cv::Point2f centre;
        float angle;
    };
    // Upright and turned bars, two of them with a half pixel in the centre. The expected point is
    // the centre in the region plus the region's start.
    const Case cases[] = {{{160, 120}, 0}, {{100.5f, 80}, 20}, {{200, 150.5f}, 45}, {{140, 130}, 73}};
    for (const Case& c : cases) {
        cv::Mat filtered = Filtered();
        FillRotatedRect(filtered, c.centre, cv::Size2f(100, 50), c.angle, kRedBgr);
        // Has to stop the case on failure, because the first key point is read by index below.
        ASSERT_EQ(Detect(filtered), 1) << c.angle;
        ASSERT_EQ(m_detector.getAllKeypoints().size(), 1u);
        const cv::Point2f found = m_detector.getAllKeypoints()[0];
        EXPECT_NEAR(found.x, kStart.x + c.centre.x, 1.0) << c.angle;
        EXPECT_NEAR(found.y, kStart.y + c.centre.y, 1.0) << c.angle;

        // The mask is the colour range applied to the filtered picture.
        cv::Mat hsv;
        cv::Mat expectedMask;
        // Built from the untouched local picture. In m_filtered the red outline has been added,
        // which would widen the expected mask.
        cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
        // Pure red has hue 0, saturation 255 and value 255 and falls inside this range; pure blue
        // has hue 120 on OpenCV's 0 to 179 scale and falls outside.
        cv::inRange(hsv, cv::Scalar(0, 195, 175), cv::Scalar(20, 255, 255), expectedMask);
        EXPECT_EQ(cv::norm(m_mask, expectedMask, cv::NORM_INF), 0) << c.angle;
        // The outline is drawn into both pictures, shifted into the frame in the
        // overview, a line of 3 pixels around the object.
        cv::Mat filteredRed;
        cv::Mat overviewRed;
        // In the filtered picture the object itself is red too, so this box spans object and
        // outline. In the overview the outline alone is red. Both boxes must still agree, because
        // the outline lies around the object.
        cv::inRange(m_filtered, kRedBgr, kRedBgr, filteredRed);
        cv::inRange(m_overview, kRedBgr, kRedBgr, overviewRed);
        const cv::Rect objectBox = cv::boundingRect(expectedMask) + kStart;
        const cv::Rect drawnBox = cv::boundingRect(overviewRed);
        // Three pixels more on each side, hence six more in width and height. An intersection
        // equal to one of its operands means that operand lies inside the other: the drawn box
        // must contain the object and stay within this margin.
        const cv::Rect outer(objectBox.tl() - cv::Point(3, 3), objectBox.size() + cv::Size(6, 6));
        EXPECT_EQ(drawnBox & objectBox, objectBox) << c.angle;
        EXPECT_EQ(drawnBox & outer, drawnBox) << c.angle;
        EXPECT_EQ(cv::boundingRect(filteredRed) + cv::Point(kStart), drawnBox) << c.angle;
    }
}

// The bar is there but blue, so the colour range rejects it. Both pictures must then come back
// without outline or text, and nothing may be printed.
TEST_F(ContourDetect, NothingInRangeLeavesAPlainCopy) {
    cv::Mat filtered = Filtered();
    FillRotatedRect(filtered, {160, 120}, cv::Size2f(100, 50), 30, kBlueBgr);
    EXPECT_EQ(Detect(filtered), 0);
    EXPECT_TRUE(m_detector.getAllKeypoints().empty());
    EXPECT_EQ(cv::norm(m_overview, m_frame, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(m_filtered, filtered, cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(m_mask), 0);
    EXPECT_EQ(m_out + m_err, "");
}

TEST_F(ContourDetect, AreaLimitsIncludeTheirBounds) {
    // An 11 x 11 square's outline runs through its border pixels: area 10 x 10.
    struct Case {
        float minArea;
        float maxArea;
        int expected;
    };
    // The area is exactly 100. The first two rows put one limit right on it and accept; the last
    // two move that limit one past it, to 101 and 99, and reject.
    const Case cases[] = {{100, 200, 1}, {50, 100, 1}, {101, 200, 0}, {50, 99, 0}};
    for (const Case& c : cases) {
        Load(RegionConfig()
                 .Set("ContourDetectorSettings", "FilterByArea", 1)
                 .Set("ContourDetectorSettings", "MinArea", c.minArea)
                 .Set("ContourDetectorSettings", "MaxArea", c.maxArea));
        cv::Mat filtered = Filtered();
        cv::rectangle(filtered, cv::Rect(50, 50, 11, 11), kRedBgr, cv::FILLED);
        EXPECT_EQ(Detect(filtered), c.expected) << c.minArea << " " << c.maxArea;
    }
}

// Compares the detector's decision with a distance computed here by OpenCV, using limits set one
// percent to either side of it.
TEST_F(ContourDetect, ShapeDistanceMustBeBelowTheLimit) {
    Load(RegionConfig().Set("ContourDetectorSettings", "TestContours", 1));
    cv::Mat reference = Filtered();
    FillRotatedRect(reference, {160, 120}, cv::Size2f(100, 50), 20, kRedBgr);
    Teach(reference);
    cv::Mat disk = Filtered();
    cv::circle(disk, {160, 120}, 40, kRedBgr, cv::FILLED, cv::LINE_8);

    // The library's I1 distance between the two outlines, found independently.
    auto outline = [](const cv::Mat& picture) {
        cv::Mat hsv;
        cv::Mat mask;
        cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(0, 195, 175), cv::Scalar(20, 255, 255), mask);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        return contours.at(0);
    };
    const double diskDistance = cv::matchShapes(outline(reference), outline(disk), cv::CONTOURS_MATCH_I1, 0);
    // If the disk were almost as close as the reference itself, limits one percent off its
    // distance would prove nothing.
    ASSERT_GT(diskDistance, 0.01);

    struct Case {
        const char* what;
        // The rows refer to the pictures above rather than copying them, so those must outlive the
        // table.
        const cv::Mat& picture;
        float limit;
        int expected;
    };
    const Case cases[] = {
        // The same outline is at distance 0: a limit of 0 still rejects it.
        {"same outline, limit 0", reference, 0.0f, 0},
        {"same outline, any positive limit", reference, 1e-6f, 1},
        {"disk just above the limit", disk, static_cast<float>(diskDistance * 0.99), 0},
        {"disk just below the limit", disk, static_cast<float>(diskDistance * 1.01), 1},
    };
    for (const Case& c : cases) {
        {
            CaptureOutput quiet;
            m_detector.setDetectorParameter("MaxContourMatchValue", c.limit);
        }
        EXPECT_EQ(Detect(c.picture), c.expected) << c.what;
        EXPECT_EQ(m_detector.getAllKeypoints().size(), static_cast<std::size_t>(c.expected)) << c.what;
    }
}

// The pass summary says which step dropped a part: the colour, the size or the shape.
TEST_F(ContourDetect, PassSummaryCountsWhatEachStepKept) {
    cv::Mat reference = Filtered();
    FillRotatedRect(reference, {160, 120}, cv::Size2f(100, 50), 20, kRedBgr);
    cv::Mat picture = reference.clone();
    // Three red parts, one for each outcome: the bar matches the reference, the disk has the size
    // but not the shape, and the 5 x 5 square has an outline area of 4 x 4 = 16, below the minimum
    // of 500. The blue square fails on colour and is never counted.
    cv::circle(picture, {50, 60}, 30, kRedBgr, cv::FILLED, cv::LINE_8);
    cv::rectangle(picture, cv::Rect(280, 200, 5, 5), kRedBgr, cv::FILLED);
    cv::rectangle(picture, cv::Rect(20, 180, 40, 40), kBlueBgr, cv::FILLED);

    EXPECT_EQ(Detect(picture), 3);
    EXPECT_EQ(m_detector.getPassSummary(), "3 contours of the colour, size not tested, shape not tested");

    Load(RegionConfig()
             .Set("ContourDetectorSettings", "FilterByArea", 1)
             .Set("ContourDetectorSettings", "MinArea", 500)
             .Set("ContourDetectorSettings", "MaxArea", 100000)
             .Set("ContourDetectorSettings", "TestContours", 1)
             .Set("ContourDetectorSettings", "MaxContourMatchValue", 0.01));
    // The shape test is switched on but nothing has been taught yet, which the summary must name
    // as the reason. The count is not checked here, only the summary.
    Detect(picture);
    EXPECT_EQ(m_detector.getPassSummary(),
              "3 contours of the colour, 2 within the size limits, shape not tested: no reference contour");
    Teach(reference);
    // The bar was cloned from the taught picture, so its outline is identical and the best match
    // is 0.
    EXPECT_EQ(Detect(picture), 1);
    EXPECT_EQ(m_detector.getPassSummary(),
              "3 contours of the colour, 2 within the size limits, 1 passed the shape test (best match 0, limit 0.01)");
    // With no candidate there is no best match either: the summary must say "none" rather than a
    // number.
    cv::Mat blue = Filtered();
    EXPECT_EQ(Detect(blue), 0);
    EXPECT_EQ(m_detector.getPassSummary(),
              "0 contours of the colour, 0 within the size limits, 0 passed the shape test (best match none, limit 0.01)");
}

TEST_F(ContourDetect, AtMostFiftyCandidatesAreEvaluatedButAllAreDrawn) {
    cv::Mat filtered = Filtered();
    std::vector<cv::Point> corners;
    for (int i = 0; i < 51; ++i) {
        // Fifteen squares to a row, 20 pixels apart: number 50 lands at (110, 70) in the fourth
        // row. Squares of 9 pixels leave 11 free between them, so the outlines drawn around them
        // cannot merge them.
        const cv::Point corner(10 + (i % 15) * 20, 10 + (i / 15) * 20);
        cv::rectangle(filtered, cv::Rect(corner, cv::Size(9, 9)), kRedBgr, cv::FILLED);
        corners.push_back(corner);
    }
    // The return value counts every contour found, while the key points stop at 50. Callers must
    // not use the count as an index limit for the points.
    EXPECT_EQ(Detect(filtered), 51);
    EXPECT_EQ(m_detector.getAllKeypoints().size(), 50u);
    EXPECT_EQ(CountOf(m_out, "To many contours, only the first 50 contours are shown\n"), 1);
    for (const cv::Point& corner : corners) {
        // The 3-pixel outline reaches one pixel beyond each square.
        EXPECT_TRUE(IsRed(m_filtered, corner - cv::Point(1, 1))) << corner;
        EXPECT_TRUE(IsRed(m_overview, corner - cv::Point(1, 1) + kStart)) << corner;
    }
}

TEST_F(ContourDetect, ACandidateWithoutAreaIsCountedAndDrawnButHasNoCentre) {
    cv::Mat filtered = Filtered();
    // A line one pixel high has an outline that encloses no area, so a centre found by dividing by
    // the area does not exist. It must add to the count but not to the key points.
    cv::line(filtered, {20, 30}, {120, 30}, kRedBgr, 1, cv::LINE_8);
    cv::rectangle(filtered, cv::Rect(200, 150, 21, 21), kRedBgr, cv::FILLED);
    EXPECT_EQ(Detect(filtered), 2);
    ASSERT_EQ(m_detector.getAllKeypoints().size(), 1u);
    // The square covers 200 to 220 and 150 to 170, so its middle is exactly (210, 160). That is
    // also how the remaining point is known to belong to the square and not to the line.
    EXPECT_EQ(m_detector.getAllKeypoints()[0], cv::Point2f(kStart + cv::Point(210, 160)));
    // The line lies on row 30 alone, so red on row 29 here and on row 31 in the overview can come
    // from the drawn outline only.
    EXPECT_TRUE(IsRed(m_filtered, {70, 29}));
    EXPECT_TRUE(IsRed(m_overview, cv::Point(70, 31) + kStart));
}

TEST_F(ContourDetect, QuarterAndHalfTurnModesMeasureAgainstTheReference) {
    // The reference lies at 20 degrees; objects are turned further by `turn`
    // (clockwise on the screen).
    struct Case {
        int mode;
        int turn;
        int filterRotation;
        int expected;
    };
    // The expected angle is the turn plus 90 degrees per rotation step, reduced to the mode's
    // range. Mode 90, turn 100 gives 10; mode 180, turn 15, one step gives 105; turn 100, one step
    // is 190 and gives 10; turn 40, two steps is 220 and gives 40.
    const Case cases[] = {
        {90, 0, 0, 0},     {90, 15, 0, 15},    {90, 40, 0, 40},    {90, 100, 0, 10},    {90, 150, 0, 60},
        {180, 0, 0, 0},    {180, 15, 0, 15},   {180, 40, 0, 40},   {180, 100, 0, 100},  {180, 150, 0, 150},
        {180, 200, 0, 20}, {180, 15, 1, 105},  {180, 100, 1, 10},  {180, 40, 2, 40},
    };
    for (const Case& c : cases) {
        Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", c.mode));
        cv::Mat reference = Filtered();
        FillRotatedRect(reference, {160, 120}, cv::Size2f(120, 60), 20, kRedBgr);
        Teach(reference);
        // The filter has been turned since the reference was taught.
        TestConfig config = RegionConfig().Set("ContourDetectorSettings", "AngleRange", c.mode);
        // Written without another Load, after teaching. The expected angles come out only if the
        // detector takes the rotation from the settings when it detects.
        config.Set("FilterConfiguration", "Rotation", c.filterRotation).Write();

        cv::Mat filtered = Filtered();
        FillRotatedRect(filtered, {150, 110}, cv::Size2f(120, 60), 20.0f + c.turn, kRedBgr);
        ASSERT_EQ(Detect(filtered), 1);
        const int angle = static_cast<int>(m_detector.getObjectAngle());
        // Measured on the circle of the mode, since a reading of 89 in the 90 degree mode is just
        // one degree from 0.
        EXPECT_LE(CircularDistance(angle, c.expected, c.mode), 1)
            << "mode " << c.mode << ", turn " << c.turn << ", rotation " << c.filterRotation << ": " << angle;
        EXPECT_EQ(m_detector.getDetectorParameter("AngleValue"), m_detector.getObjectAngle());
    }
}

// A result rounded to whole pixels and degrees is an error that never
// averages out; parts drawn at fractions of a pixel and a degree (as a camera
// sees them, with soft edges) come back with their fractions.
TEST_F(ContourDetect, CentreAndAngleKeepTheirFractions) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 180));
    cv::Mat reference = Filtered();
    // Taught at 0 degrees, so the angle measured later equals the angle the bar is drawn at.
    FillSoftBar(reference, {160, 120}, 0.0);
    Teach(reference);
    struct Case {
        cv::Point2d centre;
        double angle;
    };
    // Rounded results would miss the tolerance of 0.15: 150.3 would come back as 150 and 20.4 as
    // 20. The last angle is close to 0 but stays clear of the wrap, because the comparison below
    // is a plain difference and not one on the circle.
    const Case cases[] = {{{150.3, 110.7}, 20.4}, {{170.55, 120.25}, 63.7}, {{140.8, 130.1}, 121.35},
                          {{160.45, 115.6}, 0.6}};
    for (const Case& c : cases) {
        cv::Mat filtered = Filtered();
        FillSoftBar(filtered, c.centre, c.angle);
        ASSERT_EQ(Detect(filtered), 1) << c.angle;
        const cv::Point2f found = m_detector.getAllKeypoints()[0];
        EXPECT_NEAR(found.x, kStart.x + c.centre.x, 0.15) << c.angle;
        EXPECT_NEAR(found.y, kStart.y + c.centre.y, 0.15) << c.angle;
        EXPECT_NEAR(m_detector.getObjectAngle(), c.angle, 0.15) << c.angle;
    }
}

TEST_F(ContourDetect, FullTurnModeTellsAnArrowFromItsHalfTurnedCopy) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 360));
    cv::Mat reference = Filtered();
    FillArrow(reference, {160, 120}, 30, kRedBgr);
    Teach(reference);

    // Each turn is measured twice, the second time half a turn further: 10 and 190, 50 and 230. A
    // measurement that cannot tell the two ends apart would give the same angle for both.
    for (int turn : {10, 50, 100, 160}) {
        double angles[2] = {};
        for (int half = 0; half < 2; ++half) {
            cv::Mat filtered = Filtered();
            // The taught arrow points at 30 degrees, so that is added to have the measured angle
            // equal the turn.
            FillArrow(filtered, {160, 120}, 30.0f + turn + 180.0f * half, kRedBgr);
            ASSERT_EQ(Detect(filtered), 1);
            angles[half] = m_detector.getObjectAngle();
        }
        // The arrows' corners are rounded to whole pixels, which turns each
        // drawn outline by up to about half a degree.
        EXPECT_LE(AngleApart(angles[0], turn, 360), 1.5) << turn;
        EXPECT_LE(AngleApart(angles[1], turn + 180, 360), 1.5) << turn;
    }
}

TEST_F(ContourDetect, FullTurnModeWithoutTheUprightReferenceReportsItInsteadOfGuessing) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 360));
    cv::Mat reference = Filtered();
    FillArrow(reference, {160, 120}, 30, kRedBgr);
    Teach(reference);
    cv::Mat filtered = Filtered();
    FillArrow(filtered, {160, 120}, 30 + 200, kRedBgr);

    // First shows that the taught files are enough for a correct full-turn angle, so the failure
    // below is due to the removed file alone.
    ASSERT_EQ(Detect(filtered), 1);
    EXPECT_LE(CircularDistance(static_cast<int>(m_detector.getObjectAngle()), 200, 360), 1);
    EXPECT_EQ(m_detector.getMissingReference(), "");
    // The half-turn result would be 20 here: wrong by 180 degrees.
    std::filesystem::remove("Data/contourOrigBin.bmp");
    ASSERT_EQ(Detect(filtered), 1);
    // The object is still found and counted, but -1 stands for an angle that could not be
    // determined, and the missing file is named. A copy of the upright reference kept from the
    // detection before must not hide that the file is gone.
    EXPECT_EQ(m_detector.getObjectAngle(), -1.0f);
    EXPECT_EQ(m_detector.getMissingReference(), "./Data/contourOrigBin.bmp");
    EXPECT_EQ(m_err, "");
}

// The upright reference is kept between detections, but a new file (a new
// teach, a hand edit) takes effect at the next detection.
TEST_F(ContourDetect, FullTurnModeFollowsANewUprightReferenceFile) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 360));
    cv::Mat reference = Filtered();
    FillArrow(reference, {160, 120}, 30, kRedBgr);
    Teach(reference);
    cv::Mat filtered = Filtered();
    FillArrow(filtered, {160, 120}, 30 + 60, kRedBgr);
    ASSERT_EQ(Detect(filtered), 1);
    EXPECT_LE(CircularDistance(static_cast<int>(m_detector.getObjectAngle()), 60, 360), 1);

    // The same upright object, upside down: the part now reads half a turn on.
    const cv::Mat upright = cv::imread("Data/contourOrigBin.bmp", cv::IMREAD_GRAYSCALE);
    cv::Mat flipped;
    cv::rotate(upright, flipped, cv::ROTATE_180);
    // Written under a second name and then renamed over the old file, so the reference changes in
    // one step and is never half written under its real name.
    cv::imwrite("Data/contourOrigBin.new.bmp", flipped);
    std::filesystem::rename("Data/contourOrigBin.new.bmp", "Data/contourOrigBin.bmp");
    ASSERT_EQ(Detect(filtered), 1);
    // The part itself has not moved. Turning the reference by 180 degrees shifts the reading from
    // 60 to 60 + 180 = 240.
    EXPECT_LE(CircularDistance(static_cast<int>(m_detector.getObjectAngle()), 240, 360), 1);
}

// Nothing is taught here, so the first reference picture is what is missing, not the upright one.
// Finding the object does not depend on it: the count is still 1 and only the angle is -1.
TEST_F(ContourDetect, FullTurnModeWithoutAReferenceSaysSo) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 360));
    cv::Mat filtered = Filtered();
    FillRotatedRect(filtered, {100, 100}, cv::Size2f(60, 30), 10, kRedBgr);
    ASSERT_EQ(Detect(filtered), 1);
    EXPECT_EQ(m_detector.getObjectAngle(), -1.0f);
    EXPECT_EQ(m_detector.getMissingReference(), "./Data/contourOrig.bmp");
    // " No original frame saved." is written in white next to the object.
    cv::Mat white;
    // The frame is grey and the outline red, so pure white picks out the text alone.
    cv::inRange(m_overview, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    const cv::Rect text = cv::boundingRect(white);
    EXPECT_GT(text.width, 200);
    // Its baseline is 20 pixels below the centre; the descenders reach below it.
    EXPECT_GE(text.br().y, kStart.y + 100 + 20);
    EXPECT_LE(text.br().y, kStart.y + 100 + 20 + 9);
}

TEST_F(ContourDetect, NoAngleModeNeverKeepsTheAngleOfAnEarlierMode) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 180));
    cv::Mat reference = Filtered();
    FillRotatedRect(reference, {160, 120}, cv::Size2f(120, 60), 20, kRedBgr);
    Teach(reference);
    cv::Mat turned = Filtered();
    FillRotatedRect(turned, {160, 120}, cv::Size2f(120, 60), 60, kRedBgr);
    ASSERT_EQ(Detect(turned), 1);
    const float measured = m_detector.getObjectAngle();
    EXPECT_LE(CircularDistance(static_cast<int>(measured), 40, 180), 1);

    {
        CaptureOutput quiet;
        // Changes the mode on the running detector instead of loading again, since a fresh load
        // could not show an angle left over from the mode before.
        m_detector.setDetectorParameter("AngleRange", 0);
    }
    ASSERT_EQ(Detect(reference), 1);
    // Exactly 0, and not the -1 used when an angle was wanted but could not be measured.
    EXPECT_EQ(m_detector.getObjectAngle(), 0.0f);
    EXPECT_EQ(m_detector.getObjectAngleOf(0), 0.0f);
    // Also without any object in the picture.
    ASSERT_EQ(Detect(Filtered()), 0);
    EXPECT_EQ(m_detector.getObjectAngle(), 0.0f);
    // An offset needs the angle, which is then 0 without an angle mode.
    RegionConfig().Set("OffsetValues", "OffsetX", 5).Write();
    ASSERT_EQ(Detect(turned), 1);
    EXPECT_EQ(m_detector.getObjectAngle(), 0.0f);
}

TEST_F(ContourDetect, AngleTextStaysInsideThePicture) {
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 90));
    cv::Mat filtered = Filtered();
    // Centre (300, 200): the text would start at (420, 270) of the frame.
    cv::rectangle(filtered, cv::Rect(290, 190, 21, 21), kRedBgr, cv::FILLED);
    ASSERT_EQ(Detect(filtered), 1);
    cv::Mat white;
    cv::inRange(m_overview, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    const cv::Rect text = cv::boundingRect(white);
    // The start moves left from 420 to 340, which is 300 pixels before the right edge of the 640
    // pixel frame. The baseline stays at 270, as the next two checks require.
    EXPECT_NEAR(text.x, 640 - 300, 3);
    EXPECT_GE(text.br().y, 270);
    EXPECT_LE(text.br().y, 270 + 9);
    EXPECT_LT(text.br().x, 640);
}

TEST_F(ContourDetect, GrippingPointFollowsTheOffsetAndTheRotationParity) {
    struct Case {
        int rotation;
        int calibRotation;
        float sign;
    };
    // The sign follows the difference of the two rotations: even keeps it, odd flips it. Rotation
    // 1 with calibration 3 differs by 2 and keeps it; rotation 3 with calibration 0 flips it.
    const Case cases[] = {{0, 0, 1}, {1, 0, -1}, {2, 0, 1}, {1, 3, 1}, {3, 0, -1}};
    const cv::Point2f offset(55, 0);
    for (const Case& c : cases) {
        Load(RegionConfig()
                 .Set("FilterConfiguration", "Rotation", c.rotation)
                 .Set("CamCalibrationPoints", "CalibRotation", c.calibRotation));
        // Two objects; each gets its marker displaced alike.
        cv::Mat filtered = Filtered();
        const cv::Point centres[] = {{100, 60}, {200, 170}};
        for (const cv::Point& centre : centres) {
            cv::rectangle(filtered, cv::Rect(centre - cv::Point(10, 10), cv::Size(21, 21)), kRedBgr, cv::FILLED);
        }
        ASSERT_EQ(Detect(filtered, offset), 2);
        for (const cv::Point& centre : centres) {
            // Angle 0 turns the offset by 360 degrees of 3.1415 / 180 each, then truncates.
            const double theta = 360 * 3.1415 / 180;
            // The shortened pi makes the truncation visible. Theta is 6.283, just under a full
            // turn, so for x = 100 and sign 1 the sum is 154.999999 and becomes 154; with sign -1
            // it is 45.000001 and becomes 45. For y = 60 the results are 60.01, giving 60, and
            // 59.99, giving 59. Rounding instead would be one pixel off.
            const int dx = static_cast<int>(centre.x + c.sign * offset.x * std::cos(theta));
            const int dy = static_cast<int>(centre.y - c.sign * offset.x * std::sin(theta));
            // 25 pixels around the expected marker: wide enough to show a displaced one, yet clear
            // of the object's own red, which would shift the measured centre.
            const cv::Rect window(dx - 12, dy - 12, 25, 25);
            const cv::Point2f marker = RedCentreIn(m_filtered, window);
            EXPECT_EQ(marker, cv::Point2f(static_cast<float>(dx), static_cast<float>(dy)))
                << c.rotation << "/" << c.calibRotation;
            EXPECT_EQ(RedCentreIn(m_overview, window + kStart), marker + cv::Point2f(kStart))
                << c.rotation << "/" << c.calibRotation;
        }
    }
}

TEST_F(ContourDetect, PicturesThatCannotBeSearchedGiveNothing) {
    cv::Mat filtered = Filtered();
    cv::rectangle(filtered, cv::Rect(50, 50, 30, 30), kRedBgr, cv::FILLED);
    // A successful search first, so that a key point left over from it would be noticed in the
    // cases below.
    ASSERT_EQ(Detect(filtered), 1);

    // No picture at all, one channel instead of three, and three channels of 16 bits.
    const cv::Mat pictures[] = {cv::Mat(), cv::Mat(240, 320, CV_8UC1, cv::Scalar(0)),
                                cv::Mat(240, 320, CV_16UC3, cv::Scalar(0, 0, 0))};
    for (const cv::Mat& picture : pictures) {
        EXPECT_EQ(Detect(picture), 0);
        EXPECT_TRUE(m_detector.getAllKeypoints().empty());
        EXPECT_EQ(m_err, "Contour detection: no 8-bit colour picture to search\n");
        EXPECT_EQ(cv::norm(m_overview, m_frame, cv::NORM_INF), 0);
    }
    cv::Mat overview;
    cv::Mat mask;
    CaptureOutput output;
    // Called directly because the helper always supplies a grey frame. Without a frame there is
    // nothing to copy, so the overview stays empty.
    EXPECT_EQ(m_detector.Detect(cv::Mat(), filtered, overview, mask, {}), 0);
    EXPECT_TRUE(overview.empty());
}

// The region starts at the two ends of the int range, so adding a coordinate can overflow, and
// converting 1e30, infinity or NaN to int is undefined in C++. Only the count is checked: the
// object must still be found whatever happens to its marker.
TEST_F(ContourDetect, HugeOffsetsAndRegionStartsDoNotBreakTheDrawing) {
    Load(RegionConfig()
             .Set("FilterConfiguration", "StartX", "2147483647")
             .Set("FilterConfiguration", "StartY", "-2147483648")
             .Set("OffsetValues", "OffsetX", "1e30")
             .Set("ContourDetectorSettings", "AngleRange", 90));
    cv::Mat filtered = Filtered();
    cv::rectangle(filtered, cv::Rect(50, 50, 30, 30), kRedBgr, cv::FILLED);
    EXPECT_EQ(Detect(filtered, cv::Point2f(1e30f, -std::numeric_limits<float>::infinity())), 1);
    EXPECT_EQ(Detect(filtered, cv::Point2f(std::nanf(""), 0)), 1);
}

TEST_F(ContourDetect, EachResultPointKeepsItsOwnObjectsAngle) {
    // Twelve bars turned 0, 7, ..., 77 degrees in a 0-180 mode against an
    // upright reference: the angle given with a point is that bar's angle, and
    // the object angle is that of the chosen point (the last of the first ten).
    Load(RegionConfig().Set("ContourDetectorSettings", "AngleRange", 180));
    cv::Mat reference = Filtered();
    FillRotatedRect(reference, {160, 120}, cv::Size2f(60, 16), 0, kRedBgr);
    Teach(reference);

    struct Bar {
        cv::Point2f centre;
        int angle;
    };
    std::vector<Bar> bars;
    cv::Mat filtered = Filtered();
    for (int i = 0; i < 12; ++i) {
        // Four to a row, 80 pixels apart: bar 5 is centred at (120, 120) and turned 35 degrees.
        // Bars 60 long cannot touch at that distance, and the largest angle, 77, stays clear of
        // the wrap at 180.
        const Bar bar{{40.0f + 80.0f * static_cast<float>(i % 4), 40.0f + 80.0f * static_cast<float>(i / 4)}, 7 * i};
        FillRotatedRect(filtered, bar.centre, cv::Size2f(60, 16), static_cast<float>(bar.angle), kRedBgr);
        bars.push_back(bar);
    }
    ASSERT_EQ(Detect(filtered), 12);
    const std::vector<cv::Point2f> points = m_detector.getAllKeypoints();
    ASSERT_EQ(points.size(), 12u);
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point2f inFiltered(static_cast<float>(points[i].x - kStart.x),
                                     static_cast<float>(points[i].y - kStart.y));
        // The order in which the detector returns its points is not assumed; each point is matched
        // to the bar whose centre is nearest. With centres 80 apart, the limit of 3 pixels below
        // leaves no doubt about the match.
        const Bar* nearest = &bars.front();
        for (const Bar& bar : bars) {
            if (cv::norm(bar.centre - inFiltered) < cv::norm(nearest->centre - inFiltered)) {
                nearest = &bar;
            }
        }
        ASSERT_LT(cv::norm(nearest->centre - inFiltered), 3.0) << i;
        // Small drawn bars measure to about two degrees; the bars differ by seven.
        EXPECT_LE(CircularDistance(static_cast<int>(m_detector.getObjectAngleOf(i)), nearest->angle, 180), 2)
            << "point " << i << " of the bar at " << nearest->angle;
    }
    // Index 9 is the tenth point. With twelve objects it differs from the last one, so choosing
    // the last of all points would fail here.
    EXPECT_EQ(m_detector.getObjectAngle(), m_detector.getObjectAngleOf(9));
    EXPECT_EQ(m_detector.getDetectorParameter("AngleValue"), m_detector.getObjectAngleOf(9));
}

TEST_F(ContourDetect, PositionsAreMeasuredFromThePictureActuallySearched) {
    // The file names a region start, but the filter handed on the whole frame.
    cv::Mat filtered = Filtered();
    FillRotatedRect(filtered, {100, 60}, cv::Size2f(40, 20), 0, kRedBgr);
    // Replaces the start given in the settings: the result must be the drawn centre itself,
    // without the region's start added.
    m_detector.SetSearchedOrigin({0, 0});
    ASSERT_EQ(Detect(filtered), 1);
    ASSERT_EQ(m_detector.getAllKeypoints().size(), 1u);
    EXPECT_NEAR(m_detector.getAllKeypoints()[0].x, 100, 1);
    EXPECT_NEAR(m_detector.getAllKeypoints()[0].y, 60, 1);
    // The outline is drawn where the part is in the frame.
    EXPECT_TRUE(IsRed(m_overview, {80, 60}));

    // A changed origin takes effect at the next detection without loading again: 100 + 30 = 130
    // and 60 + 20 = 80.
    m_detector.SetSearchedOrigin({30, 20});
    ASSERT_EQ(Detect(filtered), 1);
    EXPECT_NEAR(m_detector.getAllKeypoints()[0].x, 130, 1);
    EXPECT_NEAR(m_detector.getAllKeypoints()[0].y, 80, 1);
}
