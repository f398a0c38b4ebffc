#include "MarkPerspective.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace {

constexpr size_t kFourMarks = 4;
// The robot points that give the plane: R0, R1 and R2.
constexpr size_t kPlaneMarks = 3;
// Larger than any limit; stands for marks that give no map at all.
constexpr double kWorstPerspective = 1000.0;
// Arms whose parallelogram is smaller than this share of the product of
// their lengths span no frame.
constexpr double kLeastArmSpread = 1e-6;
// How closely the built map must carry the marks onto their plane points, in
// units of the pattern's arms: a singular solve shows here.
constexpr double kMarkTolerance = 1e-6;
// Where the check mark lies on an exact pattern: a fifth along both arms.
constexpr double kCheckMarkShare = 0.2;

cv::Vec3d AsVector(const App::DataTypes::Vector3& v) {
    return {v.x, v.y, v.z};
}

bool FiniteMatrix(const cv::Matx33d& m) {
    return std::all_of(std::begin(m.val), std::end(m.val), [](double v) { return std::isfinite(v); });
}

// The picture point in the affine frame its three marks span: P0 at (0, 0),
// P1 at (1, 0), P2 at (0, 1).
cv::Matx33d PictureFrame(const std::vector<cv::Point2d>& marks) {
    const cv::Point2d u = marks[1] - marks[0];
    const cv::Point2d v = marks[2] - marks[0];
    return {u.x, v.x, marks[0].x, u.y, v.y, marks[0].y, 0.0, 0.0, 1.0};
}

std::string Formatted(const char* before, double perspective) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << before << perspective << " %, limit "
         << MarkPerspective::kPerspectiveLimit << " %";
    return text.str();
}

} // namespace

bool MarkPerspective::Build(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot,
                            std::string& error) {
    if (camera.size() < kFourMarks || robot.size() < kPlaneMarks) {
        error = "four camera points and three robot points are needed";
        return false;
    }
    MarkPerspective built;
    for (size_t k = 0; k < kFourMarks; ++k) {
        built.m_marks.emplace_back(camera[k].x, camera[k].y);
    }
    const cv::Matx33d pictureFrame = PictureFrame(built.m_marks);
    const double armU = cv::norm(built.m_marks[1] - built.m_marks[0]);
    const double armV = cv::norm(built.m_marks[2] - built.m_marks[0]);
    built.m_pictureNormal = pictureFrame(0, 0) * pictureFrame(1, 1) - pictureFrame(0, 1) * pictureFrame(1, 0);
    if (!(std::abs(built.m_pictureNormal) > kLeastArmSpread * armU * armV)) {
        error = "the camera points span no frame";
        return false;
    }
    built.m_origin = AsVector(robot[0]);
    const cv::Vec3d e1 = AsVector(robot[1]) - built.m_origin;
    const cv::Vec3d e2 = AsVector(robot[2]) - built.m_origin;
    const cv::Vec3d normal = e1.cross(e2);
    if (!(cv::norm(normal) > kLeastArmSpread * cv::norm(e1) * cv::norm(e2))) {
        error = "the robot points span no plane";
        return false;
    }
    built.m_frame = cv::Matx33d(e1[0], e2[0], normal[0], e1[1], e2[1], normal[1], e1[2], e2[2], normal[2]);
    built.m_frameInverse = built.m_frame.inv();

    // P3 in the frame of the other three marks, as seen. Among the marks'
    // own frames the three corners stay where they are and the check mark
    // goes from where it is seen to where the pattern has it. In these units
    // the four points are well conditioned whatever the picture's and the
    // robot's scales; single precision keeps 7 digits of them.
    const cv::Matx33d pictureInverse = pictureFrame.inv();
    const cv::Vec3d seen = pictureInverse * cv::Vec3d(built.m_marks[3].x, built.m_marks[3].y, 1.0);
    if (!std::isfinite(seen[0]) || !std::isfinite(seen[1])) {
        error = "the check mark P3 is not finite";
        return false;
    }
    const cv::Point2f from[kFourMarks] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f},
                                          {static_cast<float>(seen[0]), static_cast<float>(seen[1])}};
    const cv::Point2f to[kFourMarks] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f},
                                        {static_cast<float>(kCheckMarkShare), static_cast<float>(kCheckMarkShare)}};
    const cv::Matx33d amongMarks = cv::Matx33d(cv::getPerspectiveTransform(from, to));
    built.m_toPlane = amongMarks * pictureInverse;
    // The denominator is 1 at P0, so that it reads as P0's distance over the point's.
    const double atCorner = built.m_toPlane(2, 0) * built.m_marks[0].x + built.m_toPlane(2, 1) * built.m_marks[0].y +
                            built.m_toPlane(2, 2);
    if (!FiniteMatrix(built.m_toPlane) || !std::isfinite(atCorner) || atCorner == 0.0) {
        error = "the marks give no perspective map";
        return false;
    }
    built.m_toPlane = built.m_toPlane * (1.0 / atCorner);
    built.m_toPicture = built.m_toPlane.inv();
    if (!FiniteMatrix(built.m_toPicture)) {
        error = "the marks give no perspective map";
        return false;
    }
    built.m_built = true;
    // A mark at or near the horizon, or one the solve could not carry (three
    // marks on a line), gives no map.
    const cv::Point2d expected[kFourMarks] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {kCheckMarkShare, kCheckMarkShare}};
    for (size_t k = 0; k < kFourMarks; ++k) {
        const cv::Vec3d onPlane = built.m_toPlane * cv::Vec3d(built.m_marks[k].x, built.m_marks[k].y, 1.0);
        const double denominator = onPlane[2];
        if (!(denominator >= 1.0 / kFarthest)) {
            error = "the marks give no perspective map: P" + std::to_string(k) + " lies at or beyond the horizon";
            return false;
        }
        const cv::Point2d carried(onPlane[0] / denominator, onPlane[1] / denominator);
        if (!(cv::norm(carried - expected[k]) <= kMarkTolerance)) {
            error = "the marks give no perspective map";
            return false;
        }
    }
    *this = built;
    return true;
}

double MarkPerspective::Denominator(const cv::Point2d& picture) const {
    return m_toPlane(2, 0) * picture.x + m_toPlane(2, 1) * picture.y + m_toPlane(2, 2);
}

bool MarkPerspective::ToRobot(const cv::Point3d& picture, cv::Point3d& robot) const {
    if (!m_built) {
        return false;
    }
    const cv::Vec3d onPlane = m_toPlane * cv::Vec3d(picture.x, picture.y, 1.0);
    // Also false for NaN: the comparison fails.
    if (!(onPlane[2] >= 1.0 / kFarthest)) {
        return false;
    }
    const cv::Vec3d r = m_origin + m_frame * cv::Vec3d(onPlane[0] / onPlane[2], onPlane[1] / onPlane[2],
                                                       picture.z / m_pictureNormal);
    if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2])) {
        return false;
    }
    robot = {r[0], r[1], r[2]};
    return true;
}

bool MarkPerspective::ToPicture(const cv::Point3d& robot, cv::Point3d& picture) const {
    if (!m_built) {
        return false;
    }
    const cv::Vec3d inFrame = m_frameInverse * (cv::Vec3d(robot.x, robot.y, robot.z) - m_origin);
    const cv::Vec3d seen = m_toPicture * cv::Vec3d(inFrame[0], inFrame[1], 1.0);
    // The picture's denominator is the inverse of the plane's: the point is
    // at most kFarthest times as far as P0 (and in front of the camera).
    if (!(seen[2] > 0.0 && seen[2] <= kFarthest)) {
        return false;
    }
    const cv::Point3d p(seen[0] / seen[2], seen[1] / seen[2], inFrame[2] * m_pictureNormal);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        return false;
    }
    picture = p;
    return true;
}

// The denominator is the corner mark's distance from the camera over the
// point's, so its extremes over the marks give the farthest over the nearest.
double MarkPerspective::Perspective() const {
    if (!m_built) {
        return kWorstPerspective;
    }
    // The nearest mark has the largest denominator.
    double nearest = Denominator(m_marks[0]);
    double farthest = nearest;
    for (const cv::Point2d& mark : m_marks) {
        nearest = std::max(nearest, Denominator(mark));
        farthest = std::min(farthest, Denominator(mark));
    }
    const double perspective = 100.0 * (nearest / farthest - 1.0);
    return std::isfinite(perspective) ? std::min(perspective, kWorstPerspective) : kWorstPerspective;
}

// The perspective does not depend on where the plane lies for the robot, so
// any robot frame serves.
double MarkPerspective::Of(const std::vector<Vector3>& camera) {
    static const std::vector<Vector3> kPattern = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    MarkPerspective map;
    std::string error;
    if (!map.Build(camera, kPattern, error)) {
        return kWorstPerspective;
    }
    return map.Perspective();
}

bool MarkPerspective::Passes(double perspective) {
    return perspective >= 0.0 && perspective <= kPerspectiveLimit;
}

std::string MarkPerspective::Adopted(double perspective) {
    return Formatted("Camera points adopted: perspective ", perspective);
}

std::string MarkPerspective::Refusal(double perspective) {
    return Formatted("Camera points not adopted: perspective ", perspective) +
           "; more than a tilted camera shows, the marks look like lens distortion: make a camera model with "
           "ocelix-camera-model (README, \"Camera model: tilt and lens distortion\")";
}

namespace {

// Within this many pixels over the whole picture the perspective map and the
// affine map of P0 to P2 are as good as one another: too little perspective
// to tell a tilt from distortion, and too little to matter. Mark noise of a
// tenth of a pixel alone puts 2 px between them.
constexpr double kMapsAgree = 3.0;
// A tilted camera's marks, read through the focal length that fits them best,
// are a square pattern seen square: arms at right angles and of their own
// lengths. Mark noise of a tenth of a pixel leaves 0.2 degrees and 0.15 %
// from that; 1 % barrel distortion read as a tilt leaves 0.4 degrees and 0.6 %.
constexpr double kMostSkewDegrees = 0.25;
constexpr double kMostStretchPercent = 0.25;
// Focal lengths of real lenses, in half picture diagonals: from a fish-eye's
// to a long telephoto's. Distortion read as perspective fits either none at
// all or one far beyond.
constexpr double kLeastFocal = 0.5;
constexpr double kMostFocal = 20.0;

std::string Number(double value, int digits) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
}

} // namespace

// A plane seen by a pinhole camera with square pixels, its principal point in
// the picture's centre, maps to the picture as H = K [r1 r2 t] with
// K = diag(f, f, 1) in centred pixels: K^-1 h1 and K^-1 h2 are at right
// angles and of one length. These are two conditions on the one unknown f; a
// real tilt meets both, distortion read as perspective meets neither at any
// positive f (or only at one no lens has).
std::string MarkPerspective::LensDistortion(cv::Size picture) const {
    if (!m_built || picture.width <= 0 || picture.height <= 0) {
        return std::string();
    }
    // How far the two maps put the picture's corners apart, in pixels: the
    // affine picture frame carries the perspective map's plane point back.
    const cv::Matx33d affine = PictureFrame(m_marks);
    const double right = picture.width - 1.0;
    const double bottom = picture.height - 1.0;
    double apart = 0.0;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(right, 0), cv::Point2d(0, bottom),
                                     cv::Point2d(right, bottom)}) {
        const cv::Vec3d onPlane = m_toPlane * cv::Vec3d(corner.x, corner.y, 1.0);
        if (!(onPlane[2] >= 1.0 / kFarthest)) {
            apart = kWorstPerspective;
            break;
        }
        const cv::Vec3d back = affine * cv::Vec3d(onPlane[0] / onPlane[2], onPlane[1] / onPlane[2], 1.0);
        apart = std::max(apart, std::hypot(back[0] - corner.x, back[1] - corner.y));
    }
    if (apart <= kMapsAgree) {
        return std::string();
    }
    // The plane in millimetres along the pattern's square arms, to the
    // picture with its origin in the centre and in half diagonals, so that
    // the numbers are alike whatever the picture's and the pattern's sizes.
    const double half = 0.5 * std::hypot(picture.width, picture.height);
    const cv::Matx33d centred(1.0 / half, 0.0, -0.5 * right / half, 0.0, 1.0 / half, -0.5 * bottom / half, 0.0, 0.0,
                              1.0);
    const double armU = cv::norm(cv::Vec3d(m_frame(0, 0), m_frame(1, 0), m_frame(2, 0)));
    const double armV = cv::norm(cv::Vec3d(m_frame(0, 1), m_frame(1, 1), m_frame(2, 1)));
    const cv::Matx33d h = centred * m_toPicture * cv::Matx33d::diag(cv::Vec3d(1.0 / armU, 1.0 / armV, 1.0));
    // Each column's scale is free; bring the picture parts to about 1.
    const double scale = 0.5 * (std::hypot(h(0, 0), h(1, 0)) + std::hypot(h(0, 1), h(1, 1)));
    const cv::Vec3d g1 = cv::Vec3d(h(0, 0), h(1, 0), h(2, 0)) * (1.0 / scale);
    const cv::Vec3d g2 = cv::Vec3d(h(0, 1), h(1, 1), h(2, 1)) * (1.0 / scale);
    // Both conditions are linear in u = 1/f^2: least squares over the two,
    // each weighted by what it says about u (a tilt about one arm leaves the
    // right angle silent).
    const double square = g1[0] * g2[0] + g1[1] * g2[1];
    const double squareRest = g1[2] * g2[2];
    const double length = g1[0] * g1[0] + g1[1] * g1[1] - g2[0] * g2[0] - g2[1] * g2[1];
    const double lengthRest = g1[2] * g1[2] - g2[2] * g2[2];
    const double u = -(square * squareRest + length * lengthRest) / (square * square + length * length);
    const std::string prefix = "the marks look like lens distortion, not a tilt (";
    if (!(u > 0.0) || !std::isfinite(u)) {
        return prefix + "no focal length fits them)";
    }
    const double focal = 1.0 / std::sqrt(u);
    const std::string focalText = "focal length " + Number(focal * half, 0) + " px";
    if (focal < kLeastFocal || focal > kMostFocal) {
        return prefix + focalText + ")";
    }
    const cv::Vec3d k1(g1[0], g1[1], g1[2] * focal);
    const cv::Vec3d k2(g2[0], g2[1], g2[2] * focal);
    const double skew = 90.0 - std::acos(std::clamp(k1.dot(k2) / (cv::norm(k1) * cv::norm(k2)), -1.0, 1.0)) * 180.0 / CV_PI;
    const double stretch = 100.0 * (cv::norm(k1) / cv::norm(k2) - 1.0);
    if (std::abs(skew) <= kMostSkewDegrees && std::abs(stretch) <= kMostStretchPercent) {
        return std::string();
    }
    return prefix + focalText + ": arms off square by " + Number(std::abs(skew), 2) + " deg, unequal by " +
           Number(std::abs(stretch), 2) + " %)";
}

std::string MarkPerspective::AdoptedAffine(double perspective, const std::string& distortion) {
    return Adopted(perspective) + "; " + distortion +
           ": the affine map of P0, P1 and P2 is used; for the accuracy of the perspective map make a camera model "
           "with ocelix-camera-model (README, \"Camera model: tilt and lens distortion\")";
}

std::string MarkPerspective::LensDistortion(const std::vector<Vector3>& camera, const std::vector<Vector3>& robot,
                                            cv::Size picture) {
    MarkPerspective map;
    std::string error;
    if (!map.Build(camera, robot, error)) {
        return std::string();
    }
    return map.LensDistortion(picture);
}
