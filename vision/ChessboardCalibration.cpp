#include "ChessboardCalibration.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>
#include <system_error>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "PictureFile.h"

namespace ChessboardCalibration {

namespace {

const std::set<std::string> kPictureExtensions = {".bmp", ".png", ".jpg", ".jpeg", ".tif", ".tiff"};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream text;
    text << std::put_time(&local, "%Y-%m-%dT%H:%M:%S");
    return text.str();
}

std::vector<cv::Point3f> BoardCorners(const Board& board) {
    std::vector<cv::Point3f> corners;
    for (int row = 0; row < board.innerCorners.height; ++row) {
        for (int col = 0; col < board.innerCorners.width; ++col) {
            corners.emplace_back(static_cast<float>(col * board.squareSize),
                                 static_cast<float>(row * board.squareSize), 0.0f);
        }
    }
    return corners;
}

// The board's outline in the picture: the hull of its outer corners.
void MarkCovered(cv::Mat& covered, const std::vector<cv::Point2f>& corners) {
    std::vector<cv::Point> hull;
    std::vector<cv::Point> points;
    for (const cv::Point2f& p : corners) {
        points.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    cv::convexHull(points, hull);
    cv::fillConvexPoly(covered, hull, cv::Scalar(255));
}

// The found boards of the set: their corners, each with its file name.
struct Views {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<std::string> names;
    cv::Size size;
    cv::Mat covered;
};

bool FindBoards(const std::vector<std::string>& files, const Board& board, std::ostream& log, Views& views,
                std::string& error) {
    for (const std::string& file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        const cv::Mat picture = PictureFile::Read(file, cv::IMREAD_GRAYSCALE);
        if (picture.empty()) {
            log << name << ": not a picture, skipped" << std::endl;
            continue;
        }
        if (views.size.empty()) {
            views.size = picture.size();
            views.covered = cv::Mat::zeros(views.size, CV_8U);
        } else if (picture.size() != views.size) {
            error = name + " is " + std::to_string(picture.cols) + " x " + std::to_string(picture.rows) +
                    ", the pictures before it " + std::to_string(views.size.width) + " x " +
                    std::to_string(views.size.height) + ": all pictures must come from the same camera setting";
            return false;
        }
        std::vector<cv::Point2f> corners;
        const bool found = cv::findChessboardCornersSB(picture, board.innerCorners, corners,
                                                       cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY);
        if (!found) {
            log << name << ": no board of " << board.innerCorners.width << " x " << board.innerCorners.height
                << " inner corners found, skipped" << std::endl;
            continue;
        }
        log << name << ": board found" << std::endl;
        MarkCovered(views.covered, corners);
        views.corners.push_back(corners);
        views.names.push_back(name);
    }
    return true;
}

} // namespace

std::vector<std::string> PicturesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && kPictureExtensions.count(Lower(entry.path().extension().string())) != 0) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Calibrate(const std::vector<std::string>& files, const Board& board, std::ostream& log, Result& result,
               std::string& error) {
    if (board.innerCorners.width < 2 || board.innerCorners.height < 2 || !(board.squareSize > 0.0) ||
        !std::isfinite(board.squareSize)) {
        error = "the board needs at least 2 x 2 inner corners and a positive square size";
        return false;
    }
    Views views;
    try {
        if (!FindBoards(files, board, log, views, error)) {
            return false;
        }
    } catch (const cv::Exception& e) {
        error = std::string("the board search failed: ") + e.err;
        return false;
    }
    result.pictures = static_cast<int>(files.size());
    result.used = static_cast<int>(views.corners.size());
    if (result.used < kLeastPictures) {
        error = "only " + std::to_string(result.used) + " of " + std::to_string(files.size()) +
                " pictures show the board; at least " + std::to_string(kLeastPictures) + " are needed";
        return false;
    }
    result.coverage = static_cast<double>(cv::countNonZero(views.covered)) / views.covered.total();
    if (result.coverage < kLeastCoverage) {
        std::ostringstream text;
        text << "the boards cover " << std::lround(result.coverage * 100) << " % of the picture; at least "
             << std::lround(kLeastCoverage * 100)
             << " % is needed: hold the board near the edges and corners as well";
        error = text.str();
        return false;
    }
    const std::vector<std::vector<cv::Point3f>> objects(views.corners.size(), BoardCorners(board));
    cv::Mat matrix;
    cv::Mat distortion;
    std::vector<cv::Mat> rvecs;
    std::vector<cv::Mat> tvecs;
    cv::Mat intrinsicsDeviations;
    cv::Mat extrinsicsDeviations;
    cv::Mat perView;
    try {
        // k3 stays 0: with a board held in a dozen poses the sixth-order term
        // mostly fits the noise at the corners.
        result.model.rms = cv::calibrateCamera(objects, views.corners, views.size, matrix, distortion, rvecs, tvecs,
                                               intrinsicsDeviations, extrinsicsDeviations, perView,
                                               cv::CALIB_FIX_K3);
    } catch (const cv::Exception& e) {
        error = std::string("no model could be fitted: ") + e.err;
        return false;
    }
    matrix.convertTo(matrix, CV_64F);
    distortion.convertTo(distortion, CV_64F);
    result.model.cameraMatrix = cv::Matx33d(matrix.ptr<double>());
    result.model.distortion.assign(distortion.ptr<double>(), distortion.ptr<double>() + distortion.total());
    result.model.pictureSize = views.size;
    result.model.date = Now();
    const auto worst = std::max_element(perView.begin<double>(), perView.end<double>());
    result.worstPicture = views.names[static_cast<size_t>(worst - perView.begin<double>())];
    result.worstError = *worst;
    const std::string problem = result.model.Problem();
    if (!problem.empty()) {
        error = "the fitted model is not usable: " + problem;
        return false;
    }
    return true;
}

} // namespace ChessboardCalibration
