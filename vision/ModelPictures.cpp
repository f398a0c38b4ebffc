/*
 * Keeps the numbered pictures of a folder and draws which parts of the camera's picture their
 * boards covered. Add lists the folder, takes the highest number found and writes the frame under
 * the next one; Clear removes what the same listing returns. For the drawing, Outline turns a
 * board's corners into a hull, and DrawCoverage lays the hulls over each other and measures their
 * union. The folder itself is the only state, read anew on each call.
 */
#include "ModelPictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "ChessboardCalibration.h"
#include "PictureFile.h"

namespace ModelPictures {

namespace {

namespace fs = std::filesystem;

const char* const kPrefix = "Picture_";
const char* const kExtension = ".png";
// Four digits keep the names in the order of their numbers up to 9999,
// far beyond kMostPictures.
const char* const kNumberFormat = "Picture_%04d.png";

// The number of a name this folder gives ("Picture_0012.png" is 12); 0 for any other.
int NumberOf(const std::string& fileName) {
    const std::string prefix = kPrefix;
    if (fileName.rfind(prefix, 0) != 0 || fileName.size() <= prefix.size()) {
        return 0;
    }
    long long number = 0;
    size_t i = prefix.size();
    for (; i < fileName.size() && fileName[i] >= '0' && fileName[i] <= '9'; ++i) {
        // Capped at each digit, so a name with a very long number cannot overflow; the result also
        // stays within int.
        number = std::min(number * 10 + (fileName[i] - '0'), 1000000LL);
    }
    // What follows the digits must be exactly the extension: "Picture_12a.png" leaves "a.png" and
    // gives 0, as does "Picture_.png", which has no digits.
    return fileName.substr(i) == kExtension ? static_cast<int>(number) : 0;
}

std::string NumberedName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, kNumberFormat, number);
    return name;
}

// The coverage drawing's colours (BGR): the dark of a part no board covered,
// the green each board adds, its edge, and the newest board's edge.
const cv::Scalar kUncovered(28, 28, 28);
// Added once per board: the background (28, 28, 28) becomes (50, 68, 50) under one board and (72,
// 108, 72) under two.
const cv::Scalar kLayer(22, 40, 22);
const cv::Scalar kEdge(90, 230, 90);
const cv::Scalar kNewestEdge(0, 215, 255);

} // namespace

std::vector<std::string> List(const std::string& folder) { return ChessboardCalibration::PicturesIn(folder); }

bool Add(const std::string& folder, const cv::Mat& frame, std::string& path, std::string& error) {
    if (frame.empty()) {
        error = "no camera picture";
        return false;
    }
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (failed) {
        error = "cannot create folder " + folder + ": " + failed.message();
        return false;
    }
    const std::vector<std::string> pictures = List(folder);
    // Counts each picture the listing returns, including those whose names carry no number of this
    // folder's kind.
    if (static_cast<int>(pictures.size()) >= kMostPictures) {
        error = "the folder holds " + std::to_string(pictures.size()) + " pictures, as many as a model is made from; "
                "clear it first";
        return false;
    }
    // Starts at 0, so an empty folder begins with Picture_0001.png; with 0001 and 0007 present the
    // next is 0008, and the gap stays open.
    int highest = 0;
    for (const std::string& picture : pictures) {
        highest = std::max(highest, NumberOf(fs::path(picture).filename().string()));
    }
    path = (fs::path(folder) / NumberedName(highest + 1)).string();
    if (!PictureFile::Write(path, frame)) {
        error = "could not write " + path;
        return false;
    }
    return true;
}

bool Clear(const std::string& folder, std::string& error) {
    for (const std::string& picture : List(folder)) {
        std::error_code failed;
        fs::remove(picture, failed);
        if (failed) {
            // Stops here: pictures removed before this one are gone, and the rest remain.
            error = "could not remove " + picture + ": " + failed.message();
            return false;
        }
    }
    return true;
}

std::vector<cv::Point> Outline(const std::vector<cv::Point2f>& corners) {
    std::vector<cv::Point> points;
    for (const cv::Point2f& corner : corners) {
        points.emplace_back(cvRound(corner.x), cvRound(corner.y));
    }
    std::vector<cv::Point> hull;
    if (!points.empty()) {
        cv::convexHull(points, hull);
    }
    return hull;
}

cv::Mat DrawCoverage(cv::Size size, const std::vector<std::vector<cv::Point>>& outlines, int newest,
                     double& covered) {
    cv::Mat drawing(size, CV_8UC3, kUncovered);
    cv::Mat all = cv::Mat::zeros(size, CV_8U);
    cv::Mat one(size, CV_8U);
    for (const auto& outline : outlines) {
        // Fewer than three points enclose no area. Such an outline is skipped but keeps its place
        // in the list, so `newest` still points at the right one.
        if (outline.size() < 3) {
            continue;
        }
        // The mask must hold this board alone; otherwise earlier boards would be brightened again
        // with each later one.
        one.setTo(0);
        cv::fillConvexPoly(one, outline, cv::Scalar(255));
        // Saturating: many boards over one spot end in the brightest green.
        cv::add(drawing, kLayer, drawing, one);
        all.setTo(255, one);
    }
    for (size_t i = 0; i < outlines.size(); ++i) {
        if (outlines[i].size() >= 3 && static_cast<int>(i) != newest) {
            cv::polylines(drawing, outlines[i], true, kEdge, 1, cv::LINE_AA);
        }
    }
    // The newest last, so no older edge crosses it.
    const bool hasNewest = newest >= 0 && newest < static_cast<int>(outlines.size());
    if (hasNewest && outlines[static_cast<size_t>(newest)].size() >= 3) {
        cv::polylines(drawing, outlines[static_cast<size_t>(newest)], true, kNewestEdge, 2, cv::LINE_AA);
    }
    // The union counts a pixel once however many boards cover it: 76800 of 640 x 480 pixels give
    // 0.25. A picture without pixels gives 0.
    covered = all.total() == 0 ? 0.0 : static_cast<double>(cv::countNonZero(all)) / static_cast<double>(all.total());
    return drawing;
}

} // namespace ModelPictures
