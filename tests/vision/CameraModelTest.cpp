// The camera model file, the marks' plane seen through a known lens, and the
// model made from chessboard pictures.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "CameraModel.h"
#include "ChessboardCalibration.h"
#include "MarkPlane.h"
#include "SyntheticCamera.h"
#include "TempWorkDir.h"

namespace {

using Synthetic::Camera;

CameraModel ModelOf(const Camera& camera) {
    CameraModel model;
    model.cameraMatrix = camera.matrix;
    model.distortion = camera.distortion;
    model.pictureSize = camera.size;
    model.rms = 0.1;
    model.date = "2024-05-01T10:00:00";
    return model;
}

// The robot's frame differs from the scene plane's in origin, turn and the
// direction of its normal (the robot's z points up, toward the camera).
const cv::Matx33d kPlaneToRobot = [] {
    const double a = 30.0 * CV_PI / 180.0;
    const cv::Matx33d turn(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
    const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
    return turn * flip;
}();
const cv::Vec3d kRobotOrigin(400.0, 50.0, 10.0);

cv::Point3d RobotOf(const cv::Point3d& plane) {
    const cv::Vec3d r = kPlaneToRobot * cv::Vec3d(plane.x, plane.y, plane.z) + kRobotOrigin;
    return {r[0], r[1], r[2]};
}

cv::Point3d PlaneOf(const cv::Point3d& robot) {
    const cv::Vec3d p = kPlaneToRobot.t() * (cv::Vec3d(robot.x, robot.y, robot.z) - kRobotOrigin);
    return {p[0], p[1], p[2]};
}

// P0 the corner, P1 the longer arm's end, P2 the shorter's, P3 the check mark.
const std::vector<cv::Point2d> kMarksOnPlane = {{-140, -100}, {140, -100}, {-140, 100}, {-84, -60}};

struct Calibrated {
    std::vector<cv::Point2f> pixels;
    std::vector<cv::Point3d> robot;
};

Calibrated MarksSeenBy(const Camera& camera) {
    Calibrated marks;
    for (const cv::Point2d& m : kMarksOnPlane) {
        marks.pixels.push_back(camera.ToPixel(m));
        marks.robot.push_back(RobotOf({m.x, m.y, 0.0}));
    }
    return marks;
}

// Where the true camera sees a robot point: an independent projection.
cv::Point2f SeenByTrueCamera(const Camera& camera, const cv::Point3d& robot) {
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(std::vector<cv::Point3d>{PlaneOf(robot)}, camera.rvec, camera.tvec, camera.matrix,
                      camera.distortion, pixels);
    return pixels[0];
}

} // namespace

TEST(MarkPlaneTest, FoundRobotPointIsSeenAtTheFoundPixelAtAnyHeight) {
    const Camera camera = Camera::TiltedAndDistorted();
    const Calibrated marks = MarksSeenBy(camera);
    MarkPlane plane;
    std::string error;
    ASSERT_TRUE(plane.Build(ModelOf(camera), marks.pixels, marks.robot, error)) << error;
    EXPECT_LT(plane.ReprojectionError(), 0.01);

    for (const double height : {0.0, 25.0}) {
        for (const cv::Point2f pixel : {cv::Point2f(0, 0), cv::Point2f(639, 0), cv::Point2f(320, 240),
                                        cv::Point2f(12.5f, 470.25f), cv::Point2f(600, 400)}) {
            cv::Point3d robot;
            ASSERT_TRUE(plane.ToRobot(pixel, height, robot));
            const cv::Point2f seen = SeenByTrueCamera(camera, robot);
            EXPECT_LT(cv::norm(seen - pixel), 1e-3) << "pixel " << pixel << " height " << height;
            // On the plane lifted toward the camera (the camera is at negative plane z).
            EXPECT_NEAR(PlaneOf(robot).z, -height, 1e-6);
        }
    }
}

TEST(MarkPlaneTest, MarksReprojectionErrorShowsABadlyTaughtPoint) {
    const Camera camera = Camera::Tilted(5.0);
    Calibrated marks = MarksSeenBy(camera);
    marks.robot[3].x += 3.0;  // 6 pixels at half a millimetre per pixel
    MarkPlane plane;
    std::string error;
    ASSERT_TRUE(plane.Build(ModelOf(camera), marks.pixels, marks.robot, error)) << error;
    EXPECT_GT(plane.ReprojectionError(), MarkPlane::kReprojectionLimit);

    Calibrated collinear = MarksSeenBy(camera);
    collinear.robot[2] = collinear.robot[0] + 0.5 * (collinear.robot[1] - collinear.robot[0]);
    MarkPlane refused;
    EXPECT_FALSE(refused.Build(ModelOf(camera), collinear.pixels, collinear.robot, error));
    EXPECT_EQ(error, "the robot points span no plane");
    EXPECT_FALSE(refused.IsBuilt());
}

TEST(CameraModelTest, SavedModelLoadsAgain) {
    TestSupport::TempWorkDir dir;
    CameraModel model = ModelOf(Camera::TiltedAndDistorted());
    model.boardOutlines = {{{100.5f, 80.25f}, {300, 90}, {290, 200}, {110, 190}}, {{400, 300}, {600, 310}, {500, 450}}};
    std::string error;
    std::filesystem::create_directories("Data");
    ASSERT_TRUE(model.Save(CameraModel::kFileName, error)) << error;
    CameraModel loaded;
    ASSERT_TRUE(CameraModel::Load(CameraModel::kFileName, loaded, error)) << error;
    EXPECT_EQ(loaded.pictureSize, model.pictureSize);
    EXPECT_EQ(cv::norm(cv::Mat(loaded.cameraMatrix), cv::Mat(model.cameraMatrix)), 0.0);
    EXPECT_EQ(loaded.distortion, model.distortion);
    EXPECT_EQ(loaded.rms, model.rms);
    EXPECT_EQ(loaded.date, model.date);
    EXPECT_EQ(loaded.boardOutlines, model.boardOutlines);
}

// Where the model was measured: inside either board, on an edge, and beyond
// both, also between them.
TEST(CameraModelTest, TheBoardsRegionHoldsThePointsOnTheBoards) {
    CameraModel model = ModelOf(Camera::Ideal());
    model.boardOutlines = {{{100, 100}, {300, 100}, {300, 200}, {100, 200}}, {{400, 300}, {600, 300}, {500, 450}}};
    struct Case {
        cv::Point2f pixel;
        bool covered;
    };
    const Case cases[] = {{{200, 150}, true},  {{500, 350}, true},  {{300, 150}, true},  {{99.5f, 150}, false},
                          {{350, 250}, false}, {{420, 440}, false}, {{0, 0}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(model.CoveredByBoards(c.pixel), c.covered) << c.pixel;
    }
}

// A model written before the boards were kept still serves: it simply knows
// no region.
TEST(CameraModelTest, AFileWithoutBoardOutlinesLoadsWithoutARegion) {
    TestSupport::TempWorkDir dir;
    dir.WriteFile("Data/CameraModel.yml",
                  "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
                  "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                  "   data: [ 800., 0., 319.5, 0., 800., 239.5, 0., 0., 1. ]\n"
                  "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n"
                  "   data: [ -0.1, 0.01, 0., 0., 0. ]\n"
                  "rms: 0.12\ndate: \"2024-05-01T10:00:00\"\n");
    CameraModel model;
    std::string error;
    ASSERT_TRUE(CameraModel::Load(CameraModel::kFileName, model, error)) << error;
    EXPECT_EQ(model.distortion, (std::vector<double>{-0.1, 0.01, 0., 0., 0.}));
    EXPECT_FALSE(model.HasBoardRegion());
    EXPECT_FALSE(model.CoveredByBoards({320, 240}));
}

TEST(CameraModelTest, BadModelsAreRefusedWithTheReason) {
    TestSupport::TempWorkDir dir;
    const std::string good_matrix = "camera_matrix: !!opencv-matrix\n  rows: 3\n  cols: 3\n  dt: d\n"
                                    "  data: [ 800., 0., 319.5, 0., 800., 239.5, 0., 0., 1. ]\n";
    const std::string size = "image_width: 640\nimage_height: 480\n";
    const auto distortion = [](const std::string& data, int cols) {
        return "distortion_coefficients: !!opencv-matrix\n  rows: 1\n  cols: " + std::to_string(cols) +
               "\n  dt: d\n  data: [ " + data + " ]\n";
    };
    const auto matrix = [](const std::string& data) {
        return "camera_matrix: !!opencv-matrix\n  rows: 3\n  cols: 3\n  dt: d\n  data: [ " + data + " ]\n";
    };
    struct Case {
        std::string name;
        std::string text;  // empty: no file at all
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing file", "", "cannot be read"},
        {"no matrix", "%YAML:1.0\n" + size + distortion("0., 0., 0., 0., 0.", 5),
         "has no 3x3 camera_matrix or no distortion_coefficients"},
        {"negative focal length",
         "%YAML:1.0\n" + size + matrix("-800., 0., 319.5, 0., 800., 239.5, 0., 0., 1.") +
             distortion("0., 0., 0., 0., 0.", 5),
         "the camera matrix is not a camera's (positive focal lengths, last row 0 0 1)"},
        {"principal point outside",
         "%YAML:1.0\n" + size + matrix("800., 0., 900., 0., 800., 239.5, 0., 0., 1.") +
             distortion("0., 0., 0., 0., 0.", 5),
         "the principal point lies outside the picture"},
        {"three coefficients", "%YAML:1.0\n" + size + good_matrix + distortion("0., 0., 0.", 3),
         "the distortion coefficients are not 4, 5, 8, 12 or 14 finite numbers"},
        {"not a number", "%YAML:1.0\n" + size + good_matrix + distortion(".Nan, 0., 0., 0., 0.", 5),
         "the distortion coefficients are not 4, 5, 8, 12 or 14 finite numbers"},
        {"folding lens", "%YAML:1.0\n" + size + good_matrix + distortion("-3., 0., 0., 0., 0.", 5),
         "the lens distortion cannot be undone over the whole picture"},
        {"no picture size", "%YAML:1.0\n" + good_matrix + distortion("0., 0., 0., 0., 0.", 5),
         "the picture size is missing or out of range"},
        {"outlines not a list", "%YAML:1.0\n" + size + good_matrix + distortion("0., 0., 0., 0., 0.", 5) +
             "board_outlines: 3\n",
         "has board_outlines that are not lists of x y pixels"},
        {"outline of two points", "%YAML:1.0\n" + size + good_matrix + distortion("0., 0., 0., 0., 0.", 5) +
             "board_outlines:\n  - !!opencv-matrix\n    rows: 2\n    cols: 2\n    dt: f\n    data: [ 1., 2., 3., 4. ]\n",
         "the board outlines are not polygons of finite pixels"},
    };
    for (const Case& c : cases) {
        const std::string file = "Data/" + std::to_string(&c - cases.data()) + ".yml";
        if (!c.text.empty()) {
            dir.WriteFile(file, c.text);
        }
        CameraModel model;
        std::string error;
        EXPECT_FALSE(CameraModel::Load(file, model, error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    // Not YAML at all: refused, whatever OpenCV's words for it.
    dir.WriteFile("Data/garbage.yml", "\x01\x02{{{ not yaml");
    CameraModel model;
    std::string error;
    EXPECT_FALSE(CameraModel::Load("Data/garbage.yml", model, error));
    EXPECT_FALSE(error.empty());
}

namespace {

const ChessboardCalibration::Board kBoard{{9, 6}, 15.0};

void WriteViews(const Camera& camera, int count, const std::string& folder) {
    // Four rays per pixel side: the boards' edges as smooth as a lens draws them.
    std::filesystem::create_directories(folder);
    const Synthetic::Texture board = Synthetic::Chessboard(kBoard.innerCorners, kBoard.squareSize);
    const auto views = Synthetic::ChessboardViews(camera, kBoard.innerCorners, kBoard.squareSize, count);
    for (size_t i = 0; i < views.size(); ++i) {
        const cv::Mat picture = Synthetic::Render(views[i], board, 4, cv::Scalar::all(128));
        cv::imwrite(folder + "/board" + std::to_string(10 + i) + ".png", picture);
    }
}

// OpenCV's loops (the rendering, the chessboard search, the calibration) run
// on this thread: on the worker threads of the system's TBB their memory is
// handed over where ThreadSanitizer cannot see it. The results are the same.
class ChessboardCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_threads = cv::getNumThreads();
        cv::setNumThreads(0);
    }
    void TearDown() override { cv::setNumThreads(m_threads); }

private:
    int m_threads = 0;
};

} // namespace

TEST_F(ChessboardCalibrationTest, RecoversTheLensOfTheCameraThatTookTheBoards) {
    TestSupport::TempWorkDir dir;
    // A quarter of the pixels keeps the test quick: one millimetre per pixel.
    Camera camera = Camera::TiltedAndDistorted().Scaled(0.5);
    WriteViews(camera, 16, "boards");
    ChessboardCalibration::Result result;
    std::string error;
    std::ostringstream log;
    ASSERT_TRUE(ChessboardCalibration::Calibrate(ChessboardCalibration::PicturesIn("boards"), kBoard, log, result,
                                                 error))
        << error << "\n" << log.str();
    EXPECT_EQ(result.used, 16);
    EXPECT_LT(result.model.rms, 0.2);
    EXPECT_GT(result.coverage, ChessboardCalibration::kAdvisedCoverage);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_FALSE(result.worstPicture.empty());
    // A plain barrel lens of one radial term: every further term would only
    // fit the noise, and bend the model where no board held it.
    EXPECT_EQ(result.terms, "k1");
    EXPECT_EQ(result.model.distortion.size(), 5u);
    EXPECT_EQ(result.model.distortion[4], 0.0);

    // Used as the pass uses it, over the marks seen by the true camera, the
    // recovered model puts every point of the plane where it is.
    const Calibrated marks = MarksSeenBy(camera);
    MarkPlane plane;
    ASSERT_TRUE(plane.Build(result.model, marks.pixels, marks.robot, error)) << error;
    EXPECT_LT(plane.ReprojectionError(), 0.5);
    double worst = 0.0;
    for (double y = -110; y <= 110; y += 22) {
        for (double x = -150; x <= 150; x += 30) {
            cv::Point3d found;
            ASSERT_TRUE(plane.ToRobot(camera.ToPixel({x, y}), 0.0, found));
            worst = std::max(worst, cv::norm(found - RobotOf({x, y, 0.0})));
        }
    }
    // Half a pixel over the whole picture, corners beyond the marks included.
    EXPECT_LT(worst, 0.5) << "mm, at one millimetre per pixel";
}

TEST_F(ChessboardCalibrationTest, TooFewBoardsAreRefusedWithTheLimit) {
    TestSupport::TempWorkDir dir;
    WriteViews(Camera::Ideal().Scaled(0.5), ChessboardCalibration::kLeastPictures - 1, "few");
    dir.WriteFile("few/notes.png", "not a picture");
    ChessboardCalibration::Result result;
    std::string error;
    std::ostringstream log;
    EXPECT_FALSE(ChessboardCalibration::Calibrate(ChessboardCalibration::PicturesIn("few"), kBoard, log, result, error));
    EXPECT_EQ(error, "only 5 of 6 pictures show the board; at least 6 are needed");
    EXPECT_EQ(log.str().substr(log.str().rfind("notes.png")), "notes.png: not a picture, skipped\n");
}

// The same board square to the view in the middle, six times: a model is
// written, with every warning the set earns.
TEST_F(ChessboardCalibrationTest, ANarrowSquareOnSetGivesAModelWithItsWarnings) {
    TestSupport::TempWorkDir dir;
    WriteViews(Camera::Ideal().Scaled(0.5), 1, "one");
    std::filesystem::create_directories("middle");
    for (int i = 0; i < ChessboardCalibration::kLeastPictures; ++i) {
        std::filesystem::copy_file("one/board10.png", "middle/m" + std::to_string(i) + ".png");
    }
    ChessboardCalibration::Result result;
    std::string error;
    std::ostringstream log;
    ASSERT_TRUE(
        ChessboardCalibration::Calibrate(ChessboardCalibration::PicturesIn("middle"), kBoard, log, result, error))
        << error;
    const std::vector<std::string> warnings = {
        "only 6 pictures show the board; 10 or more give a steadier model",
        "the boards cover 12 % of the picture; beyond them the lens is extrapolated and the pass names the parts "
        "found there: hold the board near the edges and corners as well",
        "no board is tilted by 10° or more; the focal length is not pinned down: tilt the board by 20 to 45° toward "
        "and away from the camera",
    };
    EXPECT_EQ(result.warnings, warnings);
}
