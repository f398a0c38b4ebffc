// The centre and axis of a part measured from its edge coverage, against the
// exact centre of a part drawn anti-aliased at a sub-pixel place.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "AxisAngle.h"
#include "ContourSearch.h"
#include "EdgeCoverage.h"
#include "SyntheticCamera.h"

namespace {

const cv::Scalar kBelt(178, 182, 186);
const cv::Scalar kRed(10, 70, 230);
// A red range that cuts a blurred edge inside the part.
const cv::Scalar kLower(170, 150, 100);
const cv::Scalar kUpper(180, 255, 255);
const cv::Scalar kLowerWrap(0, 150, 100);
const cv::Scalar kUpperWrap(10, 255, 255);

struct Scene {
    cv::Mat picture;
    cv::Mat mask;
    ContourSearch::Contours contours;
    cv::Point2f truth;
};

// Arrows on the plane of a small ideal camera (320 x 240, a millimetre per
// pixel); the outlines come largest first, without specks of noise.
Scene Render(const std::vector<std::pair<cv::Point2d, double>>& arrows, const Synthetic::Degradation& degradation) {
    const Synthetic::Camera camera = Synthetic::Camera::Ideal().Scaled(0.5);
    Synthetic::Texture plane = Synthetic::Plane({-170, -130}, {340, 260}, 0.25, kBelt);
    for (const auto& [at, degrees] : arrows) {
        Synthetic::FillPolygon(plane, Synthetic::ArrowOutline(at, degrees), kRed);
    }
    cv::RNG rng(3);
    Scene scene;
    scene.picture = Synthetic::Degrade(Synthetic::Render(camera, plane, 3, kBelt), degradation, rng);
    cv::Mat high;
    cv::Mat low;
    cv::Mat hsv;
    cv::cvtColor(scene.picture, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, kLower, kUpper, high);
    cv::inRange(hsv, kLowerWrap, kUpperWrap, low);
    scene.mask = high | low;
    scene.contours = ContourSearch::FilterByArea(ContourSearch::FindContours(scene.mask), 100.0f, 1e6f);
    std::sort(scene.contours.begin(), scene.contours.end(),
              [](const auto& a, const auto& b) { return cv::contourArea(a) > cv::contourArea(b); });
    scene.truth = camera.ToPixel(Synthetic::AreaCentre(Synthetic::ArrowOutline(arrows.front().first,
                                                                              arrows.front().second)));
    return scene;
}

double Distance(const cv::Moments& m, cv::Point2f truth) {
    return std::hypot(m.m10 / m.m00 - truth.x, m.m01 / m.m00 - truth.y);
}

// Blur and dimmer light move the outline a colour range cuts, and an arrow's
// centre with it; the coverage's centre stays within a tenth of a pixel.
TEST(EdgeCoverage, CentreStaysWhereTheSharpPartsIsUnderBlurNoiseAndDimLight) {
    const Synthetic::Degradation cases[] = {{0.0, 0.0, 1.0}, {1.5, 0.0, 0.75}, {1.5, 8.0, 0.75}};
    for (const auto& degradation : cases) {
        SCOPED_TRACE(::testing::Message() << "blur " << degradation.blurSigma << " noise " << degradation.noiseSigma
                                          << " brightness " << degradation.brightness);
        for (const double degrees : {33.3, 251.5}) {
            const Scene scene = Render({{{12.3, -7.7}, degrees}}, degradation);
            ASSERT_EQ(scene.contours.size(), 1u);
            const auto coverage = EdgeCoverage::Moments(scene.picture, scene.mask, scene.contours.front());
            ASSERT_TRUE(coverage) << degrees;
            EXPECT_LT(Distance(*coverage, scene.truth), 0.1)
                << degrees << " degrees; the outline's centre is "
                << Distance(cv::moments(scene.contours.front()), scene.truth) << " px off";
            // The axis of the coverage is the part's own (the arrow's long side).
            const cv::RotatedRect rect = cv::minAreaRect(scene.contours.front());
            const double axis = AxisAngle::Refined(*coverage, rect);
            const double apart = std::fmod(std::fabs(axis - degrees) + 720.0, 90.0);
            EXPECT_LT(std::min(apart, 90.0 - apart), 0.2) << degrees;
        }
    }
}

// Where the coverage would count what is not this part, the outline's own
// moments must be used instead.
TEST(EdgeCoverage, RefusedWhereItWouldMeasureSomethingElse) {
    const Synthetic::Degradation blurred{1.5, 0.0, 1.0};
    // Another arrow four millimetres (pixels) beside the first.
    const Scene neighbours = Render({{{0, 0}, 0.0}, {{0, 26}, 0.0}}, blurred);
    ASSERT_EQ(neighbours.contours.size(), 2u);
    EXPECT_FALSE(EdgeCoverage::Moments(neighbours.picture, neighbours.mask, neighbours.contours.front()));

    // An arrow at the picture's edge has no background all round.
    const Scene edge = Render({{{-158, 0}, 0.0}}, blurred);
    ASSERT_FALSE(edge.contours.empty());
    EXPECT_FALSE(EdgeCoverage::Moments(edge.picture, edge.mask, edge.contours.front()));

    // A grey picture, a mask of another size, an empty outline.
    const Scene part = Render({{{0, 0}, 0.0}}, blurred);
    cv::Mat grey;
    cv::cvtColor(part.picture, grey, cv::COLOR_BGR2GRAY);
    EXPECT_FALSE(EdgeCoverage::Moments(grey, part.mask, part.contours.front()));
    EXPECT_FALSE(EdgeCoverage::Moments(part.picture, part.mask(cv::Rect(0, 0, 10, 10)), part.contours.front()));
    EXPECT_FALSE(EdgeCoverage::Moments(part.picture, part.mask, {}));

    // Part and belt nearly alike.
    cv::Mat faint = part.picture.clone();
    faint.setTo(kBelt, ~part.mask);
    faint.setTo(kBelt + cv::Scalar(10, 0, 0), part.mask);
    EXPECT_FALSE(EdgeCoverage::Moments(faint, part.mask, part.contours.front()));
}

// A dark mark's centre, from a rough estimate (the blob search's, which with
// noise can be more than a pixel off), in the inverted grey picture.
TEST(EdgeCoverage, MarkCentreFromARoughEstimate) {
    const Synthetic::Camera camera = Synthetic::Camera::Ideal().Scaled(0.5);
    Synthetic::Texture plane = Synthetic::Plane({-170, -130}, {340, 260}, 0.25, kBelt);
    const cv::Point2d mark(12.3, -7.7);
    Synthetic::FillDisk(plane, mark, 8.0, cv::Scalar::all(30));
    cv::RNG rng(5);
    const cv::Mat picture = Synthetic::Degrade(Synthetic::Render(camera, plane, 3, kBelt), {1.5, 8.0, 0.75}, rng);
    cv::Mat bright;
    cv::cvtColor(picture, bright, cv::COLOR_BGR2GRAY);
    cv::bitwise_not(bright, bright);
    const cv::Point2f truth = camera.ToPixel(mark);
    const cv::Point2f rough = truth + cv::Point2f(1.2f, -0.9f);
    EXPECT_LT(cv::norm(EdgeCoverage::MarkCentre(bright, rough, 16.0f) - truth), 0.1);
    // No mark there, a window beyond the picture, a size that is no size: the estimate stands.
    const cv::Point2f empty(250.0f, 200.0f);
    const cv::Point2f corner(3.0f, 3.0f);
    EXPECT_EQ(EdgeCoverage::MarkCentre(bright, empty, 16.0f), empty);
    EXPECT_EQ(EdgeCoverage::MarkCentre(bright, corner, 16.0f), corner);
    EXPECT_EQ(EdgeCoverage::MarkCentre(bright, rough, std::nanf("")), rough);
    EXPECT_EQ(EdgeCoverage::MarkCentre(picture, rough, 16.0f), rough);
}

} // namespace
