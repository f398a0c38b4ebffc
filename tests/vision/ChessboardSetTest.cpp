// Chessboard sets as people bring them: boards held in the middle of a
// wide-angle lens's picture, a dim picture only one search finds, and boards
// in any turn found by both searches in the board's own order.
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
#include <opencv2/imgproc.hpp>

#include "ChessboardCalibration.h"
#include "ChessboardSearch.h"
#include "SyntheticCamera.h"
#include "TempWorkDir.h"

namespace {

using Synthetic::Camera;

const ChessboardCalibration::Board kSetBoard{{9, 6}, 15.0};

cv::Mat GreyOf(const cv::Mat& picture) {
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Four rays per pixel side: the boards' edges as smooth as a lens draws them.
cv::Mat ShootBoard(const Camera& view) {
    return GreyOf(Synthetic::Render(view, Synthetic::Chessboard(kSetBoard.innerCorners, kSetBoard.squareSize), 4,
                                  cv::Scalar::all(128)));
}

void WriteSet(const std::vector<Camera>& views, const std::string& folder) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < views.size(); ++i) {
        cv::imwrite(folder + "/board" + std::to_string(10 + i) + ".png", ShootBoard(views[i]));
    }
}

// The board's inner corners where the camera sees them, in the board's order.
std::vector<cv::Point2f> SeenCorners(const Camera& view) {
    std::vector<cv::Point2f> corners;
    for (int row = 0; row < kSetBoard.innerCorners.height; ++row) {
        for (int col = 0; col < kSetBoard.innerCorners.width; ++col) {
            corners.push_back(view.ToPixel({col * kSetBoard.squareSize, row * kSetBoard.squareSize}));
        }
    }
    return corners;
}

// Of two lists of points, the largest distance between points of one index;
// lists of different lengths are far apart.
template <typename Point>
double FarthestApart(const std::vector<Point>& a, const std::vector<Point>& b) {
    double farthest = a.size() == b.size() ? 0.0 : 1e9;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        farthest = std::max(farthest, cv::norm(a[i] - b[i]));
    }
    return farthest;
}

// Where a lens's undistortion puts pixels: in the picture the same camera
// would take without distortion.
std::vector<cv::Point2d> Undistorted(const cv::Matx33d& matrix, const std::vector<double>& distortion,
                                     const std::vector<cv::Point2f>& pixels) {
    std::vector<cv::Point2d> undistorted;
    cv::undistortPoints(std::vector<cv::Point2d>(pixels.begin(), pixels.end()), undistorted, matrix, distortion,
                        cv::noArray(), matrix,
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-12));
    return undistorted;
}

// OpenCV's loops run on this thread (see ChessboardCalibrationTest).
class ChessboardSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_threads = cv::getNumThreads();
        cv::setNumThreads(0);
    }
    void TearDown() override { cv::setNumThreads(m_threads); }

    TestSupport::TempWorkDir m_dir;

private:
    int m_threads = 0;
};

} // namespace

// The board held where a person holds it covers less than half of a
// wide-angle picture and none of its corners. The model is made anyway, with
// the sixth-order term this lens has, and undoes the lens over the boards as
// well as the lens itself does and as a careful calibration of the same
// pictures with all five terms.
TEST_F(ChessboardSetTest, AWideAngleLensFromHandHeldBoards) {
    // A quarter of the pixels keeps the test quick: one millimetre per pixel.
    const Camera camera = Camera::WideAngle().Scaled(0.5);
    const auto views = Synthetic::HandHeldChessboardViews(camera, kSetBoard.innerCorners, kSetBoard.squareSize, 15);
    WriteSet(views, "boards");
    const std::vector<std::string> files = ChessboardCalibration::PicturesIn("boards");
    ChessboardCalibration::Result result;
    std::string error;
    std::ostringstream log;
    ASSERT_TRUE(ChessboardCalibration::Calibrate(files, kSetBoard, log, result, error)) << error << "\n" << log.str();
    EXPECT_EQ(result.used, 15);
    EXPECT_GT(result.coverage, 0.40);
    EXPECT_LT(result.coverage, 0.46);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0], "the boards cover " + std::to_string(std::lround(result.coverage * 100)) +
                                      " % of the picture; beyond them the lens is extrapolated and the pass names "
                                      "the parts found there: hold the board near the edges and corners as well");
    // The lens's own terms: radial to the sixth order, no tangential ones.
    EXPECT_EQ(result.terms, "k1 k2 k3");
    ASSERT_EQ(result.tried.size(), 6u);
    EXPECT_EQ(result.tried[2].terms, "k1 k2 k3");
    EXPECT_LT(result.tried[2].heldOutError, 0.9 * result.tried[1].heldOutError);
    EXPECT_EQ(result.model.boardOutlines.size(), 15u);

    // The careful calibration: the classic search refined to sub-pixel, all
    // five terms, on every board that search finds.
    std::vector<std::vector<cv::Point2f>> found;
    for (const std::string& file : files) {
        const cv::Mat grey = cv::imread(file, cv::IMREAD_GRAYSCALE);
        std::vector<cv::Point2f> corners;
        if (cv::findChessboardCorners(grey, kSetBoard.innerCorners, corners)) {
            cv::cornerSubPix(grey, corners, cv::Size(4, 4), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.001));
            found.push_back(corners);
        }
    }
    ASSERT_GE(found.size(), 12u);
    std::vector<cv::Point3f> board;
    for (int row = 0; row < kSetBoard.innerCorners.height; ++row) {
        for (int col = 0; col < kSetBoard.innerCorners.width; ++col) {
            board.emplace_back(static_cast<float>(col * kSetBoard.squareSize),
                               static_cast<float>(row * kSetBoard.squareSize), 0.0f);
        }
    }
    cv::Mat matrix;
    cv::Mat distortion;
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::calibrateCamera(std::vector<std::vector<cv::Point3f>>(found.size(), board), found, camera.size, matrix,
                        distortion, rvecs, tvecs);
    const std::vector<double> careful(distortion.begin<double>(), distortion.end<double>());

    std::vector<cv::Point2f> covered;
    for (float y = 0; y < camera.size.height; y += 4) {
        for (float x = 0; x < camera.size.width; x += 4) {
            if (result.model.CoveredByBoards({x, y})) {
                covered.emplace_back(x, y);
            }
        }
    }
    ASSERT_GT(covered.size(), 1000u);
    const std::vector<cv::Point2d> ours = Undistorted(result.model.cameraMatrix, result.model.distortion, covered);
    // A pixel here is two in the full picture; the same set at the full
    // 640 x 480 stays within half a pixel of both (0.47 and 0.48 px when
    // measured, but four times slower to draw). Without k3 the lens itself is
    // a pixel off in places already.
    EXPECT_LT(FarthestApart(ours, Undistorted(camera.matrix, camera.distortion, covered)), 1.0);
    EXPECT_LT(FarthestApart(ours, Undistorted(cv::Matx33d(matrix), careful, covered)), 1.0);

    // Beyond the boards, at the picture's corners, the sixth-order term keeps
    // the model within a pixel or two; a model without it misses them by 26.
    const std::vector<cv::Point2f> corners = {{0, 0}, {319, 0}, {0, 239}, {319, 239}};
    EXPECT_LT(FarthestApart(Undistorted(result.model.cameraMatrix, result.model.distortion, corners),
                            Undistorted(camera.matrix, camera.distortion, corners)),
              2.0);
}

// A dim picture: the classic search, which stretches the picture's contrast
// first, finds its board; the sector-based one does not. It is kept.
TEST_F(ChessboardSetTest, APictureOnlyTheClassicSearchFindsIsKept) {
    const Camera camera = Camera::Ideal().Scaled(0.5);
    const auto views = Synthetic::HandHeldChessboardViews(camera, kSetBoard.innerCorners, kSetBoard.squareSize, 7);
    WriteSet(std::vector<Camera>(views.begin(), views.begin() + 6), "boards");
    cv::Mat dim;
    // 15 grey levels between black and white squares.
    ShootBoard(views[6]).convertTo(dim, CV_8U, 0.06, 120.0);
    cv::imwrite("boards/dim.png", dim);
    ChessboardCalibration::Result result;
    std::string error;
    std::ostringstream log;
    ASSERT_TRUE(
        ChessboardCalibration::Calibrate(ChessboardCalibration::PicturesIn("boards"), kSetBoard, log, result, error))
        << error << "\n" << log.str();
    EXPECT_EQ(result.used, 7);
    ASSERT_EQ(result.perPicture.size(), 7u);
    EXPECT_EQ(result.perPicture.back().name, "dim.png");
    EXPECT_EQ(result.perPicture.back().foundBy, ChessboardSearch::Found::Classic);
    EXPECT_GT(result.perPicture.back().error, 0.0);
    EXPECT_NE(log.str().find("\ndim.png: board found by the classic search\n"), std::string::npos) << log.str();
    EXPECT_EQ(result.warnings.front(), "only 7 pictures show the board; 10 or more give a steadier model");
}

// However the board is turned, both searches give its corners where the
// camera sees them, in the board's own order (corner 0 beside its dark outer
// square, rows to the right seen from the front).
TEST_F(ChessboardSetTest, BothSearchesGiveTheCornersInTheBoardsOrder) {
    const Camera camera = Camera::Barrel(-3.0).Scaled(0.5);
    const double degrees = CV_PI / 180.0;
    for (const double turn : {0.0, 90.0, 180.0, 250.0}) {
        const cv::Matx33d r = cv::Matx33d(std::cos(turn * degrees), -std::sin(turn * degrees), 0,
                                          std::sin(turn * degrees), std::cos(turn * degrees), 0, 0, 0, 1) *
                              cv::Matx33d(1, 0, 0, 0, std::cos(20 * degrees), -std::sin(20 * degrees), 0,
                                          std::sin(20 * degrees), std::cos(20 * degrees));
        const cv::Vec3d centre(60.0, 37.5, 0.0);
        cv::Vec3d rvec;
        cv::Rodrigues(r, rvec);
        const Camera view = camera.Looking(rvec, cv::Vec3d(0, 0, 400) - r * centre);
        const ChessboardSearch::Corners found = ChessboardSearch::Find(ShootBoard(view), kSetBoard.innerCorners);
        ASSERT_EQ(found.FoundBy(), ChessboardSearch::Found::Both) << turn;
        const std::vector<cv::Point2f> truth = SeenCorners(view);
        EXPECT_LT(FarthestApart(found.classic, truth), 0.3) << "classic, turned " << turn;
        EXPECT_LT(FarthestApart(found.sectorBased, truth), 0.3) << "sector-based, turned " << turn;
    }
}
