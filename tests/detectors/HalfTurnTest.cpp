// The half-turn test of the 0-360 orientation works on the part's bounding
// box; it must decide as the whole-picture computation it replaces does.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CachedPicture.h"
#include "CaptureOutput.h"
#include "ContourSearch.h"
#include "DetectorContour.h"
#include "DetectorTestConfig.h"
#include "HalfTurn.h"
#include "TempWorkDir.h"

using DetectorTest::FillArrowSmooth;
using DetectorTest::kRedBgr;
using DetectorTest::LoadedDetector;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

using Contours = std::vector<std::vector<cv::Point>>;
using Outline = std::vector<cv::Point2f>;

// Parts whose head and tail differ, so that the right way up is well defined.
const Outline kNotchedBar = {{-60, -25}, {60, -25}, {60, 25}, {-60, 25}, {-25, 0}};
const Outline kLShape = {{-40, -30}, {40, -30}, {40, -10}, {-20, -10}, {-20, 30}, {-40, 30}};
const Outline kWedge = {{-50, -20}, {50, -5}, {50, 5}, {-50, 20}};

void FillPart(cv::Mat& mask, const Outline& outline, cv::Point2f centre, double angle) {
    const double c = std::cos(angle * CV_PI / 180.0);
    const double s = std::sin(angle * CV_PI / 180.0);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : outline) {
        polygon.emplace_back(cvRound(centre.x + p.x * c - p.y * s), cvRound(centre.y + p.x * s + p.y * c));
    }
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255), cv::LINE_8);
}

// The largest outline of the mask: the part.
int PartIndex(const Contours& contours) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(contours.size()); ++i) {
        if (cv::contourArea(contours[i]) > cv::contourArea(contours[best])) {
            best = i;
        }
    }
    return best;
}

// The part alone on a picture of the mask's size, turned as a whole picture:
// the computation the bounding-box version replaces.
cv::Mat WholePictureTurn(const Contours& contours, int index, const cv::Mat& mask, int angle) {
    cv::Mat object = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::drawContours(object, contours, index, cv::Scalar(255), cv::FILLED);
    cv::bitwise_and(object, mask, object);
    cv::Mat turned;
    DetectorContour::rotateImage(object, angle, turned);
    return turned;
}

int OverlapWith(const cv::Mat& object, const cv::Mat& reference) {
    cv::Mat scaled;
    cv::resize(object, scaled, reference.size(), 0, 0, cv::INTER_LINEAR);
    return cv::countNonZero(scaled & reference);
}

struct Decision {
    bool upsideDown;
    int margin;  // how far apart the two overlaps are
};

Decision WholePictureDecision(cv::Mat turned, const cv::Mat& reference) {
    const bool tall = turned.rows > turned.cols;
    const bool wide = turned.cols > turned.rows;
    const bool referenceTall = reference.rows > reference.cols;
    const bool referenceWide = reference.cols > reference.rows;
    if (!((tall && referenceTall) || (wide && referenceWide))) {
        DetectorContour::rotateImage(turned, 90, turned);
    }
    const int first = OverlapWith(turned, reference);
    DetectorContour::rotateImage(turned, 180, turned);
    const int second = OverlapWith(turned, reference);
    return {second > first, std::abs(second - first)};
}

// The upright reference as teaching makes it: the part turned by its
// rectangle's angle, on a picture of the teach picture's size.
cv::Mat UprightReference(const Outline& outline, double angle) {
    cv::Mat mask = cv::Mat::zeros(480, 640, CV_8UC1);
    FillPart(mask, outline, {320, 240}, angle);
    Contours contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    const int index = PartIndex(contours);
    return WholePictureTurn(contours, index, mask, static_cast<int>(cv::minAreaRect(contours[index]).angle));
}

struct Case {
    const char* name;
    const Outline* outline;
    cv::Size picture;
    int count;
};

} // namespace

TEST(HalfTurn, DecidesAsTheWholePictureTurnOnManyParts) {
    const Case cases[] = {
        {"notched bar 640x480", &kNotchedBar, {640, 480}, 60},
        {"L shape 640x480", &kLShape, {640, 480}, 60},
        {"wedge 640x480", &kWedge, {640, 480}, 60},
        {"notched bar 1280x720", &kNotchedBar, {1280, 720}, 25},
        {"L shape, odd sizes", &kLShape, {1001, 767}, 25},
        {"wedge 1921x1079", &kWedge, {1921, 1079}, 15},
    };
    cv::RNG rng(2024);
    int decided = 0;
    for (const Case& c : cases) {
        const cv::Mat reference = UprightReference(*c.outline, rng.uniform(0.0, 180.0));
        for (int i = 0; i < c.count; ++i) {
            // Anywhere in the picture, partly cut off at its edges too.
            const cv::Point2f centre(rng.uniform(0.0f, static_cast<float>(c.picture.width)),
                                     rng.uniform(0.0f, static_cast<float>(c.picture.height)));
            const double partAngle = rng.uniform(0.0, 360.0);
            const int quarterTurns = rng.uniform(0, 4);
            cv::Mat mask = cv::Mat::zeros(c.picture, CV_8UC1);
            FillPart(mask, *c.outline, centre, partAngle);
            Contours contours;
            cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
            if (contours.empty()) {
                continue;
            }
            const int index = PartIndex(contours);
            const int angle = static_cast<int>(cv::minAreaRect(contours[index]).angle + 90.0 * quarterTurns);
            const std::string what = std::string(c.name) + ", part at (" + std::to_string(centre.x) + ", " +
                                     std::to_string(centre.y) + ") turned " + std::to_string(partAngle) +
                                     ", object turned " + std::to_string(angle);

            const cv::Mat whole = WholePictureTurn(contours, index, mask, angle);
            const cv::Mat boxed = HalfTurn::TurnedObject(contours, index, mask, angle);
            // The same picture, bar the library's fixed-point warp: it places
            // sampling points in 1/32 pixel steps, rounded a little differently
            // for a moved origin (and differently again by the vector code of
            // each processor), so an edge value may be off by a step or two of
            // 255/32, and a faint edge pixel set in one turn and not in the
            // other widens the cut-out by one pixel.
            ASSERT_FALSE(boxed.empty()) << what;
            EXPECT_LE(std::abs(boxed.cols - whole.cols), 1) << what;
            EXPECT_LE(std::abs(boxed.rows - whole.rows), 1) << what;
            if (boxed.size() == whole.size()) {
                EXPECT_LE(cv::norm(boxed, whole, cv::NORM_INF), 16.0) << what;
            }

            const Decision expected = WholePictureDecision(whole, reference);
            EXPECT_EQ(HalfTurn::UpsideDown(boxed, reference), expected.upsideDown)
                << what << " (overlaps differ by " << expected.margin << ")";
            decided += expected.upsideDown ? 1 : 0;
        }
    }
    // The cases cover both answers.
    EXPECT_GT(decided, 20);
}

TEST(HalfTurn, PartOutsideTheMaskGivesNoObject) {
    const cv::Mat mask = cv::Mat::zeros(100, 100, CV_8UC1);
    const Contours outside = {{{200, 200}, {220, 200}, {220, 220}}};
    EXPECT_TRUE(HalfTurn::TurnedObject(outside, 0, mask, 30).empty());
}

namespace {

const cv::Scalar kGrey(60, 60, 60);
// The red range of the test configuration.
const cv::Scalar kRedLower(0, 195, 175);
const cv::Scalar kRedUpper(20, 255, 255);

// How far a reported angle is from the part's true turn, on the circle: a
// degree or two from truncation, about 180 for a part taken the wrong way round.
int MissBy(int reported, double turn) {
    const int d = ((reported - static_cast<int>(std::lround(turn))) % 360 + 360) % 360;
    return std::min(d, 360 - d);
}

// The 0-360 mode with an arrow taught at a given angle. A part standing
// upright (its rectangle's angle reported as about 0 or about 90 by turns)
// lies at 0, 90, 180 or 270 degrees in the picture, and so does the taught
// part when taught at 0 or 90.
class FullTurnSweep : public LoadedDetector<DetectorContour> {
protected:
    void TeachArrowAt(double angle, cv::Size size) {
        Load(TestConfig().Set("ContourDetectorSettings", "AngleRange", 360));
        cv::Mat picture(size, CV_8UC3, kGrey);
        FillArrowSmooth(picture, Centre(size), angle, kRedBgr);
        CaptureOutput quiet;
        ASSERT_TRUE(m_detector.createOriginalContoures(picture));
    }

    // Off the pixel grid, so that the edges are soft on every side.
    static cv::Point2f Centre(cv::Size size) { return {size.width / 2.0f + 0.3f, size.height / 2.0f - 0.4f}; }
};

} // namespace

// The orientation itself, on a small picture of the part alone, in quarter
// degree steps round the whole circle; the detection's other steps (colour
// conversion, drawing, reading the settings) are left out to keep the sweep
// quick under sanitizers and emulation.
TEST_F(FullTurnSweep, NoTurnOfTheCircleIsTakenTheWrongWayRound) {
    const cv::Size crop(140, 140);  // the arrow's diagonal is 130
    TeachArrowAt(0.0, crop);
    std::string wrong;
    for (int step = 0; step < 360 * 4; ++step) {
        const double turn = step * 0.25;
        cv::Mat picture(crop, CV_8UC3, kGrey);
        FillArrowSmooth(picture, Centre(crop), turn, kRedBgr);
        const cv::Mat mask = ContourSearch::ColourMask(picture, kRedLower, kRedUpper);
        const ContourSearch::Contours contours = ContourSearch::FindContours(mask);
        ASSERT_EQ(contours.size(), 1u) << turn;
        const int angle = m_detector.calculateAngle(contours, 0, mask);
        if (MissBy(angle, turn) > 2) {
            wrong += " " + std::to_string(turn) + " -> " + std::to_string(angle) + ";";
        }
    }
    EXPECT_EQ(wrong, "");
}

// The same through the whole detection, where the rectangle's angle jumps: a
// few degrees either side of each quarter.
TEST_F(FullTurnSweep, TheDetectionTakesUprightPartsTheRightWayRound) {
    const cv::Size filtered(200, 200);
    for (const double taught : {0.0, 90.0}) {
        TeachArrowAt(taught, filtered);
        std::string wrong;
        for (const int quarter : {0, 90, 180, 270}) {
            for (double turn = quarter - 2.0; turn <= quarter + 2.0; turn += 0.25) {
                cv::Mat picture(filtered, CV_8UC3, kGrey);
                FillArrowSmooth(picture, Centre(filtered), taught + turn, kRedBgr);
                const cv::Mat frame(filtered, CV_8UC3, kGrey);
                cv::Mat overview;
                cv::Mat mask;
                ASSERT_EQ(m_detector.Detect(frame, picture, overview, mask, cv::Point2f()), 1) << turn;
                const int angle = static_cast<int>(m_detector.getObjectAngle());
                if (MissBy(angle, turn) > 2) {
                    wrong += " " + std::to_string(turn) + " -> " + std::to_string(angle) + ";";
                }
            }
        }
        EXPECT_EQ(wrong, "") << "taught at " << taught;
    }
}

namespace {

// The camera's picture, turned as the filter turns it: Rotation counts
// quarter turns clockwise.
cv::Mat TurnedByRotation(const cv::Mat& camera, int rotation) {
    static const cv::RotateFlags kTurns[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
    cv::Mat turned = camera.clone();
    if (rotation >= 1 && rotation <= 3) {
        cv::rotate(camera, turned, kTurns[rotation - 1]);
    }
    return turned;
}

// A notched arrow (its head and tail differ) in a camera picture, pointing
// `angle` degrees clockwise from the camera's x axis.
cv::Mat CameraWithArrow(double angle) {
    cv::Mat camera(240, 320, CV_8UC3, kGrey);
    FillArrowSmooth(camera, {160.3f, 119.6f}, angle, kRedBgr);
    return camera;
}

} // namespace

// The part's angle is its turn from the taught part, the way the part lies in
// the camera's own picture. Turning the picture (a Rotation set since the
// teach) turns every part in it by as many quarter turns, the taught one too:
// the answer stays the part's own turn, as the 0-90 and 0-180 modes already
// take it.
TEST(FullTurnAcrossRotations, ThePartsTurnDoesNotDependOnThePicturesRotation) {
    constexpr double kTaughtAt = 30.0;
    for (const int taughtRotation : {0, 1}) {
        TempWorkDir dir;
        TestConfig()
            .Set("ContourDetectorSettings", "AngleRange", 360)
            .Set("FilterConfiguration", "Rotation", taughtRotation)
            .Write();
        DetectorContour detector;
        {
            CaptureOutput quiet;
            detector.Init("rcapp.xml");
            ASSERT_TRUE(detector.createOriginalContoures(TurnedByRotation(CameraWithArrow(kTaughtAt), taughtRotation)));
        }
        std::string wrong;
        for (const int rotation : {0, 1, 2, 3}) {
            TestConfig()
                .Set("ContourDetectorSettings", "AngleRange", 360)
                .Set("FilterConfiguration", "Rotation", rotation)
                .Write();
            // Round the circle, through the quarters where the rectangle's
            // angle jumps and through the taught part's own turn.
            for (double partAt = 0.0; partAt < 360.0; partAt += 7.5) {
                const cv::Mat picture = TurnedByRotation(CameraWithArrow(partAt), rotation);
                cv::Mat overview;
                cv::Mat mask;
                CaptureOutput quiet;
                ASSERT_EQ(detector.Detect(picture, picture.clone(), overview, mask, cv::Point2f()), 1);
                const int angle = static_cast<int>(detector.getObjectAngle());
                if (MissBy(angle, partAt - kTaughtAt) > 2) {
                    wrong += " rotation " + std::to_string(rotation) + ", part at " + std::to_string(partAt) +
                             " -> " + std::to_string(angle) + ";";
                }
            }
        }
        EXPECT_EQ(wrong, "") << "taught at rotation " << taughtRotation;
    }
}

TEST(CachedPicture, ReadsTheFileAgainOnlyWhenItChanges) {
    TempWorkDir dir;
    CachedPicture cached("picture.bmp", cv::IMREAD_GRAYSCALE);
    EXPECT_TRUE(cached.Refresh());
    EXPECT_TRUE(cached.Picture().empty());  // no file yet
    EXPECT_FALSE(cached.Refresh());

    cv::imwrite("picture.bmp", cv::Mat(20, 30, CV_8UC1, cv::Scalar(7)));
    EXPECT_TRUE(cached.Refresh());
    EXPECT_EQ(cached.Picture().size(), cv::Size(30, 20));
    EXPECT_FALSE(cached.Refresh());
    EXPECT_EQ(cached.Picture().at<uchar>(0, 0), 7);

    // Another file put in its place, as an atomic write does.
    cv::imwrite("other.bmp", cv::Mat(20, 30, CV_8UC1, cv::Scalar(9)));
    std::filesystem::rename("other.bmp", "picture.bmp");
    EXPECT_TRUE(cached.Refresh());
    EXPECT_EQ(cached.Picture().at<uchar>(0, 0), 9);

    // Rewritten in place with the same size: the modification time tells.
    // The file system's clock may be coarse; wait until the stamp moves.
    const auto stampBefore = std::filesystem::last_write_time("picture.bmp");
    for (int attempt = 0; attempt < 200; ++attempt) {
        cv::imwrite("picture.bmp", cv::Mat(20, 30, CV_8UC1, cv::Scalar(11)));
        if (std::filesystem::last_write_time("picture.bmp") != stampBefore) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(cached.Refresh());
    EXPECT_EQ(cached.Picture().at<uchar>(0, 0), 11);

    std::filesystem::remove("picture.bmp");
    EXPECT_TRUE(cached.Refresh());
    EXPECT_TRUE(cached.Picture().empty());

    cached.Forget();
    EXPECT_TRUE(cached.Refresh());
}
