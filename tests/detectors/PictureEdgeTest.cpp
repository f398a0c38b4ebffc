// A part cut by the edge of the searched picture (the camera picture's edge or
// the region's) is not a part: the centre of its visible piece is not where it
// lies. Both detectors drop it and count it in their pass summary.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "CaptureOutput.h"
#include "DetectorBlob.h"
#include "DetectorContour.h"
#include "DetectorTestConfig.h"
#include "PictureEdge.h"
#include "TempWorkDir.h"

using DetectorTest::kRedBgr;
using DetectorTest::TestConfig;
using TestSupport::CaptureOutput;
using TestSupport::TempWorkDir;

namespace {

const cv::Size kEdgeCamera(640, 480);

// A camera picture turned as the filter turns it: Rotation counts
// quarter turns clockwise.
cv::Mat TurnedLikeTheFilter(const cv::Mat& camera, int rotation) {
    cv::Mat turned;
    switch (rotation) {
    case 1:
        cv::rotate(camera, turned, cv::ROTATE_90_CLOCKWISE);
        return turned;
    case 2:
        cv::rotate(camera, turned, cv::ROTATE_180);
        return turned;
    case 3:
        cv::rotate(camera, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        return turned;
    default:
        return camera.clone();
    }
}

// Where a point of the turned picture lies in the camera picture, solved by
// hand for the turns used here: a quarter turn counter-clockwise takes the
// camera's top-right corner (639, 0) to the turned picture's top-left (0, 0).
cv::Point2f InEdgeCamera(cv::Point2f turned, int rotation) {
    if (rotation == 3) {
        return {static_cast<float>(kEdgeCamera.width - 1) - turned.y, turned.x};
    }
    return turned;
}

// A scene of three parts, laid out in the picture as the filter turns it: one
// wholly inside the region, one across the picture's own edge (where the
// region, clipped to the picture, ends too), one across the region's edge
// inside the picture.
struct EdgeScene {
    int rotation;
    cv::Rect region;  // in the turned picture; StartX 0, so its left edge is the picture's
    cv::Point2f inside() const { return {region.x + region.width / 2.0f, region.y + region.height / 2.0f}; }
    cv::Point2f acrossPictureEdge() const { return {0.0f, region.y + region.height / 3.0f}; }
    cv::Point2f acrossRegionEdge() const {
        return {region.x + region.width / 3.0f, static_cast<float>(region.y + region.height)};
    }
};

const EdgeScene kEdgeScenes[] = {
    {0, cv::Rect(0, 100, 400, 300)},
    // The region asks for more width than the turned picture (480 wide) has;
    // the filter clips it, so its right edge is the picture's too.
    {3, cv::Rect(0, 150, 520, 400)},
};

// What the filter hands the detector: the region of the turned picture,
// clipped to it, and where that region starts.
struct EdgeSearched {
    cv::Mat picture;
    cv::Point origin;
};

EdgeSearched SearchedLikeTheFilter(const cv::Mat& camera, const EdgeScene& scene) {
    const cv::Mat turned = TurnedLikeTheFilter(camera, scene.rotation);
    const cv::Rect clipped = scene.region & cv::Rect(cv::Point(), turned.size());
    return {turned(clipped).clone(), clipped.tl()};
}

TestConfig EdgeSceneConfig(const EdgeScene& scene) {
    return TestConfig()
        .Set("FilterConfiguration", "Rotation", scene.rotation)
        .Set("FilterConfiguration", "StartX", scene.region.x)
        .Set("FilterConfiguration", "StartY", scene.region.y)
        .Set("FilterConfiguration", "WidthX", scene.region.width)
        .Set("FilterConfiguration", "WidthY", scene.region.height);
}

// A red 60 x 30 bar, upright in the turned picture, drawn into the camera
// picture (where a quarter turn makes it 30 x 60).
void DrawEdgeBar(cv::Mat& camera, cv::Point2f centreTurned, int rotation) {
    const cv::Point2f centre = InEdgeCamera(centreTurned, rotation);
    const cv::Size2f size = rotation % 2 == 0 ? cv::Size2f(60, 30) : cv::Size2f(30, 60);
    DetectorTest::FillRotatedRect(camera, centre, size, 0, kRedBgr);
}

// A bright disk of radius 20, drawn as a camera sees it (soft edges).
void DrawEdgeDisk(cv::Mat& camera, cv::Point2f centreTurned, int rotation) {
    const cv::Point2f centre = InEdgeCamera(centreTurned, rotation);
    cv::circle(camera, cv::Point(cvRound(centre.x * 16), cvRound(centre.y * 16)), 20 * 16, cv::Scalar(220, 220, 220),
               cv::FILLED, cv::LINE_AA, 4);
}

template <typename D>
class EdgeTest : public ::testing::Test {
protected:
    int Detect(const EdgeScene& scene, const cv::Mat& camera) {
        EdgeSceneConfig(scene).Write();
        return DetectWithWrittenSettings(scene, camera);
    }

    // As a pass would, with the settings the test wrote to the file.
    int DetectWithWrittenSettings(const EdgeScene& scene, const cv::Mat& camera) {
        {
            CaptureOutput quiet;
            m_detector = D();
            m_detector.Init("rcapp.xml");
        }
        const EdgeSearched searched = SearchedLikeTheFilter(camera, scene);
        m_searchedSize = searched.picture.size();
        m_detector.SetSearchedOrigin(searched.origin);
        cv::Mat frame = TurnedLikeTheFilter(camera, scene.rotation);
        cv::Mat overview;
        cv::Mat mask;
        CaptureOutput quiet;
        return m_detector.Detect(frame, searched.picture.clone(), overview, mask, cv::Point2f());
    }

    // Only the part wholly inside is a result, with one entry in every list.
    void ExpectOnlyTheWholePart(const EdgeScene& scene, int count) {
        EXPECT_EQ(count, 1);
        const std::vector<cv::Point2f> points = m_detector.getAllKeypoints();
        ASSERT_EQ(points.size(), 1u);
        EXPECT_NEAR(points[0].x, scene.inside().x, 1.0);
        EXPECT_NEAR(points[0].y, scene.inside().y, 1.0);
        EXPECT_GT(m_detector.getObjectAreaOf(0), 0.0f);
        EXPECT_EQ(m_detector.getObjectAreaOf(1), -1.0f);
        EXPECT_EQ(m_detector.getObjectScoreOf(1), -1.0f);
        EXPECT_FALSE(m_detector.getObjectSpreadOf(1).has_value());
    }

    TempWorkDir m_dir;
    D m_detector;
    cv::Size m_searchedSize;
};

using ContourEdge = EdgeTest<DetectorContour>;
using BlobEdge = EdgeTest<DetectorBlob>;

} // namespace

TEST_F(ContourEdge, PartsCutByThePicturesOrTheRegionsEdgeAreNoResults) {
    for (const EdgeScene& scene : kEdgeScenes) {
        SCOPED_TRACE("Rotation " + std::to_string(scene.rotation));
        cv::Mat camera(kEdgeCamera, CV_8UC3, DetectorTest::kBackground);
        DrawEdgeBar(camera, scene.inside(), scene.rotation);
        DrawEdgeBar(camera, scene.acrossPictureEdge(), scene.rotation);
        DrawEdgeBar(camera, scene.acrossRegionEdge(), scene.rotation);

        ExpectOnlyTheWholePart(scene, Detect(scene, camera));
        EXPECT_EQ(m_detector.getPassSummary(),
                  "3 contours of the colour, size not tested, 2 cut by the edge, shape not tested");
    }
}

// The shape test and the angle are left to parts that are whole, and the cut
// ones are counted before the shape test would count them as misshapen.
TEST_F(ContourEdge, CutPartsAreCountedBeforeTheShapeTest) {
    const EdgeScene& scene = kEdgeScenes[1];
    cv::Mat camera(kEdgeCamera, CV_8UC3, DetectorTest::kBackground);
    DrawEdgeBar(camera, scene.inside(), scene.rotation);
    DrawEdgeBar(camera, scene.acrossRegionEdge(), scene.rotation);
    EdgeSceneConfig(scene).Set("ContourDetectorSettings", "TestContours", 1).Write();
    {
        // Taught from the whole part alone, as the filter hands it on.
        cv::Mat alone(kEdgeCamera, CV_8UC3, DetectorTest::kBackground);
        DrawEdgeBar(alone, scene.inside(), scene.rotation);
        CaptureOutput quiet;
        m_detector = DetectorContour();
        m_detector.Init("rcapp.xml");
        ASSERT_TRUE(m_detector.createOriginalContoures(SearchedLikeTheFilter(alone, scene).picture));
    }
    const EdgeSearched searched = SearchedLikeTheFilter(camera, scene);
    m_detector.SetSearchedOrigin(searched.origin);
    cv::Mat overview;
    cv::Mat mask;
    CaptureOutput quiet;
    EXPECT_EQ(m_detector.Detect(TurnedLikeTheFilter(camera, scene.rotation), searched.picture.clone(), overview, mask, {}), 1);
    EXPECT_EQ(m_detector.getPassSummary(),
              "2 contours of the colour, size not tested, 1 cut by the edge, 1 passed the shape test (best match 0, "
              "limit 0.2)");
}

// An outline with a pixel on the first or last row or column touches the edge;
// one pixel in from it does not.
TEST(PictureEdge, AnOutlineTouchesTheEdgeWithAPixelOnItsFirstOrLastRowOrColumn) {
    const cv::Size picture(100, 80);
    struct Case {
        cv::Rect part;
        bool touches;
    };
    const Case cases[] = {
        {cv::Rect(1, 1, 98, 78), false}, {cv::Rect(0, 10, 20, 20), true},  {cv::Rect(10, 0, 20, 20), true},
        {cv::Rect(80, 10, 20, 20), true}, {cv::Rect(10, 60, 20, 20), true}, {cv::Rect(79, 59, 20, 20), false},
    };
    for (const Case& c : cases) {
        cv::Mat mask = cv::Mat::zeros(picture, CV_8UC1);
        cv::rectangle(mask, c.part, cv::Scalar(255), cv::FILLED);
        std::vector<std::vector<cv::Point>> outlines;
        cv::findContours(mask, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        ASSERT_EQ(outlines.size(), 1u);
        EXPECT_EQ(PictureEdge::Touches(outlines[0], picture), c.touches) << c.part;
    }
}

TEST_F(BlobEdge, BlobsCutByThePicturesOrTheRegionsEdgeAreNoResults) {
    for (const EdgeScene& scene : kEdgeScenes) {
        SCOPED_TRACE("Rotation " + std::to_string(scene.rotation));
        cv::Mat camera(kEdgeCamera, CV_8UC3, cv::Scalar(5, 5, 5));
        DrawEdgeDisk(camera, scene.inside(), scene.rotation);
        DrawEdgeDisk(camera, scene.acrossPictureEdge(), scene.rotation);
        DrawEdgeDisk(camera, scene.acrossRegionEdge(), scene.rotation);
        cv::GaussianBlur(camera, camera, cv::Size(3, 3), 0);

        ExpectOnlyTheWholePart(scene, Detect(scene, camera));
        EXPECT_EQ(m_detector.GetKeyPoint(1).class_id, -1);
        EXPECT_EQ(m_detector.getPassSummary(), "3 blobs within the threshold and size settings, 2 cut by the edge");
    }
}

// A blob near the edge but wholly inside stays a result, and without cut
// blobs the summary says nothing about the edge.
TEST_F(BlobEdge, BlobsNearTheEdgeButWhollyInsideAreResults) {
    const EdgeScene& scene = kEdgeScenes[0];
    cv::Mat camera(kEdgeCamera, CV_8UC3, cv::Scalar(5, 5, 5));
    // 20 + 3 pixels from the picture's and from the region's edge; the blur
    // reaches one pixel further.
    const cv::Point2f nearPictureEdge(23.0f, 200.0f);
    const cv::Point2f nearRegionEdge(200.0f, static_cast<float>(scene.region.br().y) - 24.0f);
    DrawEdgeDisk(camera, nearPictureEdge, scene.rotation);
    DrawEdgeDisk(camera, nearRegionEdge, scene.rotation);
    cv::GaussianBlur(camera, camera, cv::Size(3, 3), 0);

    EXPECT_EQ(Detect(scene, camera), 2);
    EXPECT_EQ(m_detector.getAllKeypoints().size(), 2u);
    EXPECT_EQ(m_detector.getPassSummary(), "2 blobs within the threshold and size settings");
}

// A long bar lying along the edge, a few pixels from it: its key point's
// circle (the median distance of its outline from its centre) reaches beyond
// the edge, but the bar itself does not.
TEST_F(BlobEdge, ALongBarAlongTheEdgeIsMeasuredByItsOutlineNotByItsCircle) {
    const EdgeScene& scene = kEdgeScenes[0];
    cv::Mat camera(kEdgeCamera, CV_8UC3, cv::Scalar(5, 5, 5));
    // 140 x 16, its long side 4 pixels from the picture's left edge.
    cv::rectangle(camera, cv::Rect(4, 150, 16, 140), cv::Scalar(220, 220, 220), cv::FILLED);
    EXPECT_EQ(Detect(scene, camera), 1);
    ASSERT_EQ(m_detector.getAllKeypoints().size(), 1u);
    EXPECT_GT(m_detector.GetKeyPoint(0).size / 2, m_detector.getAllKeypoints()[0].x);
    EXPECT_EQ(m_detector.getPassSummary(), "1 blob within the threshold and size settings");

    // Widened to the edge, it touches it.
    cv::rectangle(camera, cv::Rect(0, 150, 4, 140), cv::Scalar(220, 220, 220), cv::FILLED);
    EXPECT_EQ(Detect(scene, camera), 0);
    EXPECT_EQ(m_detector.getPassSummary(), "1 blob within the threshold and size settings, 1 cut by the edge");
}

// Dark parts on a light belt, with the shipped blob settings: around a dark
// part the belt is a region of the low levels that reaches the edge, but it is
// not the part's outline. A dark part across the edge runs into the dark the
// outline search puts around the picture and is never found.
TEST_F(BlobEdge, DarkBlobsOnALightBeltAreMeasuredByTheirOwnOutlines) {
    const EdgeScene& scene = kEdgeScenes[0];
    cv::Mat camera(kEdgeCamera, CV_8UC3, cv::Scalar(175, 172, 170));
    // Lighter than the lowest levels, so that at those the part is one region
    // with the belt.
    const cv::Scalar dark(90, 90, 90);
    for (const cv::Point centre : {cv::Point(200, 250), cv::Point(23, 300), cv::Point(0, 200)}) {
        cv::circle(camera, centre * 16, 20 * 16, dark, cv::FILLED, cv::LINE_AA, 4);
    }
    cv::GaussianBlur(camera, camera, cv::Size(3, 3), 0);
    EdgeSceneConfig(scene)
        .Set("BlobDetectorSettings", "MinThreshold", 50)
        .Set("BlobDetectorSettings", "MaxThreshold", 220)
        .Set("BlobDetectorSettings", "FilterByArea", 1)
        .Set("BlobDetectorSettings", "MinArea", 200)
        .Set("BlobDetectorSettings", "MaxArea", 50000)
        .Write();
    EXPECT_EQ(DetectWithWrittenSettings(scene, camera), 2);
    EXPECT_EQ(m_detector.getPassSummary(), "2 blobs within the threshold and size settings");
}

// What the edge leaves of a bar standing across it reaches farthest from its
// centre for its size: its far corners lie half its length away.
TEST_F(BlobEdge, ABarStandingAcrossTheEdgeIsCut) {
    const EdgeScene& scene = kEdgeScenes[0];
    for (const int merging : {10, 0}) {
        SCOPED_TRACE("MinDistBetweenBlobs " + std::to_string(merging));
        cv::Mat camera(kEdgeCamera, CV_8UC3, cv::Scalar(5, 5, 5));
        // 16 x 100, half of it beyond the region's bottom edge.
        cv::rectangle(camera, cv::Rect(150, scene.region.br().y - 50, 16, 100), cv::Scalar(220, 220, 220),
                      cv::FILLED);
        EdgeSceneConfig(scene).Set("BlobDetectorSettings", "MinDistBetweenBlobs", merging).Write();
        EXPECT_EQ(DetectWithWrittenSettings(scene, camera), 0);
        EXPECT_EQ(m_detector.getPassSummary(), "1 blob within the threshold and size settings, 1 cut by the edge");
    }
}
