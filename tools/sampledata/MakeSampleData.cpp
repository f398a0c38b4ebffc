// Draws the bundled sample pictures: a simulation scene with red parts, the
// taught reference part, the calibration pattern and the no-camera placeholder.
// The pictures in Data/ were made with this program; run it again after a
// change of the scene and commit the result.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "PictureFile.h"

namespace {

const cv::Size kPictureSize(640, 480);
const cv::Scalar kConveyor(178, 182, 186);
const cv::Scalar kPartRed(20, 20, 220);
const cv::Scalar kPartBlue(200, 90, 30);

// An arrow-like part (a 100 x 44 px bar with a pointed end) so that its
// orientation is defined over the whole turn.
std::vector<cv::Point> PartOutline(cv::Point2f centre, double angleDeg) {
    const std::vector<cv::Point2f> upright = {{-50, -22}, {25, -22}, {50, 0}, {25, 22}, {-50, 22}};
    const double a = angleDeg * CV_PI / 180.0;
    std::vector<cv::Point> outline;
    for (const auto& p : upright) {
        const double x = p.x * std::cos(a) - p.y * std::sin(a);
        const double y = p.x * std::sin(a) + p.y * std::cos(a);
        outline.emplace_back(cvRound(centre.x + x), cvRound(centre.y + y));
    }
    return outline;
}

cv::Mat Conveyor() {
    cv::Mat picture(kPictureSize, CV_8UC3, kConveyor);
    cv::Mat noise(kPictureSize, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(4));
    picture += noise;
    return picture;
}

void DrawPart(cv::Mat& picture, cv::Point2f centre, double angleDeg, const cv::Scalar& colour) {
    const std::vector<std::vector<cv::Point>> outlines = {PartOutline(centre, angleDeg)};
    cv::fillPoly(picture, outlines, colour, cv::LINE_AA);
}

cv::Mat SimulationScene() {
    cv::Mat picture = Conveyor();
    DrawPart(picture, {170, 140}, 0, kPartRed);
    DrawPart(picture, {450, 170}, 35, kPartRed);
    DrawPart(picture, {330, 350}, 120, kPartRed);
    DrawPart(picture, {130, 370}, 70, kPartBlue);  // a part of another colour, not to be found
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
    return picture;
}

cv::Mat ReferencePart() {
    cv::Mat picture = Conveyor();
    DrawPart(picture, {320, 240}, 0, kPartRed);
    cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
    return picture;
}

// Four dark disks: P0 the corner, P1 the end of the longer arm, P2 the end of
// the shorter arm and P3 the check mark at P0 + 0.2 (P1 - P0) + 0.2 (P2 - P0).
// Drawn anti-aliased and blurred, as a camera sees printed marks.
cv::Mat CalibrationPattern() {
    cv::Mat picture(kPictureSize, CV_8UC3, cv::Scalar(235, 235, 235));
    const std::vector<cv::Point> marks = {{120, 100}, {520, 100}, {120, 380}, {200, 156}};
    for (const auto& mark : marks) {
        cv::circle(picture, mark, 16, cv::Scalar(30, 30, 30), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(picture, picture, cv::Size(5, 5), 0);
    return picture;
}

cv::Mat NoCameraPlaceholder() {
    cv::Mat picture(kPictureSize, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::putText(picture, "No camera", {200, 250}, cv::FONT_HERSHEY_DUPLEX, 1.5, cv::Scalar(220, 220, 220), 2,
                cv::LINE_AA);
    return picture;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "Data";
    std::filesystem::create_directories(folder);
    cv::setRNGSeed(7);
    const std::vector<std::pair<std::string, cv::Mat>> pictures = {
        {"SimPic.bmp", SimulationScene()},
        {"contourOrig.bmp", ReferencePart()},
        {"SimPicCalib.bmp", CalibrationPattern()},
        {"NoCamera.bmp", NoCameraPlaceholder()},
    };
    for (const auto& [file, picture] : pictures) {
        const auto path = folder / file;
        // Written like the program's own pictures: a rerun cut off halfway
        // leaves the old picture, not a broken one.
        if (!PictureFile::Write(path.string(), picture)) {
            return 1;
        }
        std::cout << "wrote " << path << std::endl;
    }
    return 0;
}
