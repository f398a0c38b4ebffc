/*
 * Runs one detection pass directly on OpenCV, with its buffers held as members so that later
 * passes can reuse them. The constructor sets the blob parameters and, in contour mode, teaches
 * the reference that later passes compare against. Run then loads the picture, lets Filter produce
 * the blurred picture, the region and the filtered copy, and hands over to the contour or the blob
 * detector. Both detectors leave their drawing in m_overview, which Run encodes as a JPEG in
 * memory. The steps depend on the members written before them, so their order matters.
 */
#include "BarePass.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The shipped settings (rcapp.xml): contour colour range and area, blob
// detector, blur 3, contrast 1, brightness 0.
const cv::Scalar kLower(0, 195, 175);
const cv::Scalar kUpper(20, 255, 255);
// Both area limits are in square pixels and inclusive.
constexpr double kMinArea = 1000;
constexpr double kMaxArea = 20000;
// matchShapes gives 0 for equal shapes and grows with the difference, so this is an upper limit,
// itself excluded.
constexpr double kMaxMatch = 0.2;
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kWhite(255, 255, 255);

cv::Rect NonZeroBox(const cv::Mat& picture) {
    return cv::boundingRect(picture);
}

} // namespace

BarePass::BarePass(std::string pictureFile, bool contour) : m_pictureFile(std::move(pictureFile)), m_contour(contour) {
    // The picture is thresholded at 50, 60 and so on up to 210, and a blob must turn up in at
    // least two of these steps. With the other filters off, area alone decides among the blobs.
    m_blobParams.thresholdStep = 10;
    m_blobParams.minThreshold = 50;
    m_blobParams.maxThreshold = 220;
    m_blobParams.minRepeatability = 2;
    m_blobParams.minDistBetweenBlobs = 10;
    m_blobParams.filterByArea = true;
    m_blobParams.minArea = 200;
    m_blobParams.maxArea = 50000;
    m_blobParams.filterByColor = false;
    m_blobParams.filterByCircularity = false;
    m_blobParams.filterByConvexity = false;
    m_blobParams.filterByInertia = false;
    // The blob detector uses no reference, so in that mode the reference picture need not exist.
    if (m_contour) {
        Teach();
    }
}

void BarePass::Teach() {
    const cv::Mat picture = cv::imread("./Data/contourOrig.bmp", cv::IMREAD_COLOR);
    cv::Mat hsv;
    cv::Mat mask;
    cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, kLower, kUpper, mask);
    std::vector<Contour> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (const Contour& contour : contours) {
        const double area = cv::contourArea(contour);
        if (area >= kMinArea && area <= kMaxArea) {
            // There is no break, so if several contours are in range the last one listed becomes
            // the reference.
            m_reference = contour;
        }
    }
    if (m_reference.empty()) {
        throw std::runtime_error("bare pass: no reference part in ./Data/contourOrig.bmp");
    }
    const cv::RotatedRect rect = cv::minAreaRect(m_reference);
    const cv::Rect box = cv::boundingRect(m_reference);
    cv::Mat object = cv::Mat::zeros(box.size(), CV_8UC1);
    // The offset moves the contour from its place in the picture to the corner of its own box.
    cv::drawContours(object, std::vector<Contour>{m_reference}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                     cv::noArray(), INT_MAX, -box.tl());
    // The angle is cut to whole degrees, as in Orientation, so the reference and the objects are
    // turned upright in the same way.
    Turn(object, static_cast<int>(rect.angle), m_upright);
    // Gives the direction of the short side, whichever side minAreaRect calls the width. A 50 x 22
    // part lying along x reads as 0 + 90 = 90 when the width is 50, and as 90 when the width is
    // 22.
    m_referenceAngle = rect.angle + (rect.size.height < rect.size.width ? 90.0f : 0.0f);
}

int BarePass::Run() {
    m_frame = cv::imread(m_pictureFile, cv::IMREAD_COLOR);
    Filter();
    const int found = m_contour ? DetectContours() : DetectBlobs();
    cv::imencode(".jpg", m_overview, m_jpeg);
    return found;
}

void BarePass::Filter() {
    // Gain 1 and offset 0 leave the 8-bit values as they are, but the step still costs its run
    // over the picture.
    cv::convertScaleAbs(m_frame, m_frame, 1.0, 0.0);
    cv::GaussianBlur(m_frame, m_blurred, cv::Size(3, 3), 0, 0);
    m_region = cv::Rect(0, 0, m_blurred.cols - 1, m_blurred.rows - 1);
    // For 640 x 480 the region is 639 x 479 and the corners are (-2, -2) and (641, 481), outside
    // the picture, where OpenCV clips the drawing.
    cv::rectangle(m_blurred, m_region.tl() - cv::Point(2, 2), m_region.br() + cv::Point(2, 2), cv::Scalar(0), 2);
    // A real copy, so that drawing on m_filtered leaves m_blurred clean for the overview.
    m_blurred(m_region).copyTo(m_filtered);
}

int BarePass::DetectContours() {
    cv::cvtColor(m_filtered, m_hsv, cv::COLOR_BGR2HSV);
    // The mask has to be taken before the red outlines go onto m_filtered below.
    cv::inRange(m_hsv, kLower, kUpper, m_mask);
    cv::findContours(m_mask, m_contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    m_candidates.clear();
    for (const Contour& contour : m_contours) {
        const double area = cv::contourArea(contour);
        // The cheap area test comes first and spares the shape comparison for small specks.
        if (area >= kMinArea && area <= kMaxArea &&
            cv::matchShapes(m_reference, contour, cv::CONTOURS_MATCH_I1, 0) < kMaxMatch) {
            m_candidates.push_back(contour);
        }
    }
    m_blurred.copyTo(m_overview);
    // Contours are in the region's coordinates; the offset moves them to those of the whole
    // picture.
    cv::drawContours(m_overview, m_candidates, -1, kRed, 3, cv::LINE_8, cv::noArray(), INT_MAX, m_region.tl());
    cv::drawContours(m_filtered, m_candidates, -1, kRed, 3, cv::LINE_8);
    for (const Contour& contour : m_candidates) {
        const cv::Moments moments = cv::moments(contour);
        // The area limit guarantees that m00 is not zero here.
        const cv::Point centre(static_cast<int>(moments.m10 / moments.m00),
                               static_cast<int>(moments.m01 / moments.m00));
        const int angle = Orientation(contour, cv::minAreaRect(contour));
        cv::putText(m_overview, "angle: " + std::to_string(angle) + " degree", centre + cv::Point(20, 20),
                    cv::FONT_HERSHEY_SIMPLEX, 0.8, kWhite, 1, cv::LINE_8);
        cv::drawMarker(m_overview, centre + m_region.tl(), kRed, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
        cv::drawMarker(m_filtered, centre, kRed, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
    }
    return static_cast<int>(m_candidates.size());
}

// The 0-180 angle of the rectangle, then the half-turn decision: the object,
// turned upright on its own bounding box, against the upright reference.
int BarePass::Orientation(const Contour& contour, const cv::RotatedRect& rect) {
    const int a0 = static_cast<int>(rect.angle);
    double a = rect.angle + (rect.size.height < rect.size.width ? 90.0 : 0.0);
    // Adding 360 keeps the value positive before the remainder: 30 against a reference of 90 gives
    // 300, then 120. A rectangle looks the same after a half turn, so this is known only up to 180
    // degrees.
    const int k = static_cast<int>(a - m_referenceAngle + 360) % 180;
    a = k;
    const cv::Rect box = cv::boundingRect(contour);
    m_object.create(box.size(), CV_8UC1);
    // create keeps the old buffer when the size matches, so the previous object must be wiped.
    m_object.setTo(0);
    cv::drawContours(m_object, std::vector<Contour>{contour}, 0, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                     cv::noArray(), INT_MAX, -box.tl());
    // Takes out pixels inside the outline that the colour range rejected, such as holes.
    cv::bitwise_and(m_object, m_mask(box), m_object);
    Turn(m_object, a0, m_turned);
    const bool tall = m_turned.rows > m_turned.cols;
    const bool referenceTall = m_upright.rows > m_upright.cols;
    // Brings the long sides into line: a 50 x 22 object against a 22 x 50 reference gets a quarter
    // turn more.
    if (tall != referenceTall || m_turned.rows == m_turned.cols) {
        Turn(m_turned, 90, m_turned);
    }
    const int first = Overlap(m_turned);
    Turn(m_turned, 180, m_turned);
    // A tie keeps the first position. With k from 0 to 179, the half turn extends the result to 0
    // to 359.
    if (Overlap(m_turned) > first) {
        a += 180;
    }
    return static_cast<int>(a) % 360;
}

// Source and destination may be the same Mat, because the result is built in a local one and
// assigned last.
void BarePass::Turn(const cv::Mat& source, double angle, cv::Mat& destination) {
    const cv::Point2f centre(static_cast<float>(source.cols / 2), static_cast<float>(source.rows / 2));
    cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    const cv::Rect2f box = cv::RotatedRect(cv::Point2f(), cv::Size2f(source.size()), static_cast<float>(angle))
                               .boundingRect2f();
    // Moves the centre of rotation to the middle of the new canvas, so no corner is cut off. For
    // 50 x 22 turned by 90 the canvas is 22 x 50 and the shift is 11 - 25 = -14 in x and 25 - 11 =
    // 14 in y.
    rotation.at<double>(0, 2) += box.width / 2.0 - source.cols / 2;
    rotation.at<double>(1, 2) += box.height / 2.0 - source.rows / 2;
    cv::Mat turned;
    cv::warpAffine(source, turned, rotation, cv::Size(cvRound(box.width), cvRound(box.height)));
    const cv::Rect content = NonZeroBox(turned);
    // A picture without content is kept whole, since Overlap could not resize an empty one.
    destination = content.area() > 0 ? turned(content) : turned;
}

int BarePass::Overlap(const cv::Mat& object) {
    // Stretching to the reference's size lets the two be compared pixel by pixel, whatever the
    // object's size.
    cv::resize(object, m_scaled, m_upright.size(), 0, 0, cv::INTER_LINEAR);
    cv::bitwise_and(m_scaled, m_upright, m_scaled);
    return cv::countNonZero(m_scaled);
}

int BarePass::DetectBlobs() {
    cv::cvtColor(m_filtered, m_grey, cv::COLOR_BGR2GRAY);
    cv::SimpleBlobDetector::create(m_blobParams)->detect(m_grey, m_keyPoints);
    m_blurred.copyTo(m_overview);
    // Drawing over the output picture keeps its contents, which allows the same Mat as input and
    // output. The rich style draws circles in the size of the blobs.
    const auto flags = static_cast<cv::DrawMatchesFlags>(static_cast<int>(cv::DrawMatchesFlags::DRAW_OVER_OUTIMG) |
                                                        static_cast<int>(cv::DrawMatchesFlags::DRAW_RICH_KEYPOINTS));
    cv::drawKeypoints(m_filtered, m_keyPoints, m_filtered, kRed, flags);
    for (const cv::KeyPoint& keyPoint : m_keyPoints) {
        cv::drawMarker(m_filtered, keyPoint.pt, kRed, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
    }
    cv::drawKeypoints(m_overview, m_keyPoints, m_overview, kRed, flags);
    for (const cv::KeyPoint& keyPoint : m_keyPoints) {
        cv::drawMarker(m_overview, keyPoint.pt, kRed, cv::MARKER_TILTED_CROSS, 10, 5, cv::LINE_4);
    }
    return static_cast<int>(m_keyPoints.size());
}
