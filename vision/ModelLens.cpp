/*
 * Maps points between the turned picture and measuring coordinates, where the lens distortion, and
 * for PlaneLens the perspective too, is taken out. Both lenses first turn a point back to the raw
 * camera picture, in which the camera model works. UndistortingLens then goes through the viewing
 * ray to an ideal pixel; PlaneLens goes through the plane at a fixed height and a turn and scale
 * near the picture's own. PlaneLens can map only after Fit, so its Of runs Fit before handing the
 * lens out.
 */
#include "ModelLens.h"

#include <cmath>
#include <utility>

namespace PictureTurn {

namespace {
// The remainder of a negative number is negative in C++, so 4 is added before the second one: -1
// gives 3, and 5 gives 1.
int QuarterTurns(int rotation) { return ((rotation % 4) + 4) % 4; }
} // namespace

// `raw` is the size of the unturned picture, also for odd turns. Pixel centres run from 0 to size
// - 1: for 640 x 480 and one clockwise quarter turn, the turned corner (0, 0) comes from raw (0,
// 479).
cv::Point2d ToRaw(cv::Point2d turned, int rotation, cv::Size raw) {
    const double right = raw.width - 1;
    const double bottom = raw.height - 1;
    switch (QuarterTurns(rotation)) {
    case 1:
        return {turned.y, bottom - turned.x};
    case 2:
        return {right - turned.x, bottom - turned.y};
    case 3:
        return {right - turned.y, turned.x};
    default:
        return turned;
    }
}

// The exact inverse of ToRaw when given the same rotation and unturned size: with one turn, raw
// (0, 479) goes back to (0, 0). Points outside the picture are not clamped.
cv::Point2d FromRaw(cv::Point2d point, int rotation, cv::Size raw) {
    const double right = raw.width - 1;
    const double bottom = raw.height - 1;
    switch (QuarterTurns(rotation)) {
    case 1:
        return {bottom - point.y, point.x};
    case 2:
        return {right - point.x, bottom - point.y};
    case 3:
        return {point.y, right - point.x};
    default:
        return point;
    }
}

} // namespace PictureTurn

namespace {

// The viewing ray (x/z, y/z) of a point of the undistorted camera picture.
cv::Point2d RayOf(const CameraModel& model, cv::Point2d undistortedRaw) {
    // Inverts the camera matrix by back substitution: y comes first because the skew k(0, 1) makes
    // x depend on it.
    const cv::Matx33d& k = model.cameraMatrix;
    const double y = (undistortedRaw.y - k(1, 2)) / k(1, 1);
    const double x = (undistortedRaw.x - k(0, 2) - k(0, 1) * y) / k(0, 0);
    return {x, y};
}

bool IsFinite(cv::Point2d p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Stands for a point that maps to nothing. NaN equals nothing, not even itself, so test for it
// with IsFinite.
const cv::Point2d kNowhere(NAN, NAN);

} // namespace

UndistortingLens::UndistortingLens(CameraModel model, int rotation)
    : m_model(std::move(model)), m_rotation(rotation) {}

// No model gives null, not a lens that changes nothing.
std::shared_ptr<const PictureLens> UndistortingLens::Of(const std::optional<CameraModel>& model, int rotation) {
    if (!model) {
        return nullptr;
    }
    return std::make_shared<UndistortingLens>(*model, rotation);
}

std::vector<cv::Point2d> UndistortingLens::ToMeasuring(const std::vector<cv::Point2d>& picture) const {
    std::vector<cv::Point2f> raw;
    raw.reserve(picture.size());
    for (const cv::Point2d& p : picture) {
        raw.push_back(PictureTurn::ToRaw(p, m_rotation, m_model.pictureSize));
    }
    const std::vector<cv::Point2d> rays = m_model.ToRays(raw);
    const cv::Matx33d& k = m_model.cameraMatrix;
    std::vector<cv::Point2d> measuring;
    measuring.reserve(rays.size());
    for (const cv::Point2d& ray : rays) {
        // The same camera matrix without the distortion, so measuring points keep the picture's
        // pixel scale. With focal length 1000, centre 320 and no skew, ray x 0.1 lands at 420.
        const cv::Point2d pixel(k(0, 0) * ray.x + k(0, 1) * ray.y + k(0, 2), k(1, 1) * ray.y + k(1, 2));
        measuring.push_back(PictureTurn::FromRaw(pixel, m_rotation, m_model.pictureSize));
    }
    return measuring;
}

// Runs ToMeasuring backwards: RayOf undoes the ideal projection and the model then gives the pixel
// where the lens shows that ray.
std::vector<cv::Point2d> UndistortingLens::ToPicture(const std::vector<cv::Point2d>& measuring) const {
    std::vector<cv::Point3d> rays;
    rays.reserve(measuring.size());
    for (const cv::Point2d& p : measuring) {
        const cv::Point2d ray = RayOf(m_model, PictureTurn::ToRaw(p, m_rotation, m_model.pictureSize));
        rays.emplace_back(ray.x, ray.y, 1.0);
    }
    const std::vector<cv::Point2f> pixels = m_model.ToPixels(rays);
    std::vector<cv::Point2d> picture;
    picture.reserve(pixels.size());
    for (const cv::Point2f& p : pixels) {
        picture.push_back(PictureTurn::FromRaw(p, m_rotation, m_model.pictureSize));
    }
    return picture;
}

PlaneLens::PlaneLens(std::shared_ptr<const Calibration> calibration, int rotation, double height)
    : m_calibration(std::move(calibration)), m_rotation(rotation), m_height(height) {}

std::shared_ptr<const PictureLens> PlaneLens::Of(std::shared_ptr<const Calibration> calibration, int rotation,
                                                 double height) {
    // The null test must come first, as the tests after it dereference the calibration.
    if (!calibration || !calibration->Model() || !calibration->Plane().IsBuilt() || !std::isfinite(height)) {
        return nullptr;
    }
    std::shared_ptr<PlaneLens> lens(new PlaneLens(std::move(calibration), rotation, height));
    if (!lens->Fit()) {
        return nullptr;
    }
    return lens;
}

// Reads m_size, so Fit has to set that before its first call here.
bool PlaneLens::OnPlane(cv::Point2d turned, cv::Point2d& onPlane) const {
    const cv::Point2d raw = PictureTurn::ToRaw(turned, m_rotation, m_size);
    return m_calibration->Plane().ToPlane(cv::Point2f(static_cast<float>(raw.x), static_cast<float>(raw.y)),
                                          m_height, onPlane);
}

// The turn and scale nearest to the plane-to-picture map at the picture's centre.
bool PlaneLens::Fit() {
    m_size = m_calibration->Model()->pictureSize;
    const cv::Point2d centre =
        PictureTurn::FromRaw(cv::Point2d((m_size.width - 1) / 2.0, (m_size.height - 1) / 2.0), m_rotation, m_size);
    constexpr double kStep = 5.0;
    cv::Point2d middle, right, left, down, up;
    // Samples the plane 5 pixels to each side of the centre. If one of the five views misses the
    // plane, there is no lens.
    if (!OnPlane(centre, middle) || !OnPlane(centre + cv::Point2d(kStep, 0), right) ||
        !OnPlane(centre - cv::Point2d(kStep, 0), left) || !OnPlane(centre + cv::Point2d(0, kStep), down) ||
        !OnPlane(centre - cv::Point2d(0, kStep), up)) {
        return false;
    }
    // Central differences, in plane millimetres per picture pixel: 5 mm between right and left
    // over 10 pixels is 0.5. They form the columns of `toPlane`.
    const cv::Point2d alongX = (right - left) / (2.0 * kStep);
    const cv::Point2d alongY = (down - up) / (2.0 * kStep);
    const cv::Matx22d toPlane(alongX.x, alongY.x, alongX.y, alongY.y);
    if (!(std::abs(cv::determinant(toPlane)) > 1e-12)) {
        return false;
    }
    const cv::Matx22d toPicture = toPlane.inv();
    const double a = toPicture(0, 0), b = toPicture(0, 1), c = toPicture(1, 0), d = toPicture(1, 1);
    // The nearest similarity: a turn and scale, or a mirrored one when the
    // plane's frame is mirrored against the picture's.
    if (cv::determinant(toPicture) > 0.0) {
        // Averages the matrix into the form of a turn and scale: a stretch of 2 by 2.2 becomes an
        // even 2.1.
        const double p = (a + d) / 2.0, q = (c - b) / 2.0;
        m_scale = cv::Matx22d(p, -q, q, p);
    } else {
        // The mirrored form has a negative determinant: diagonal 2 and -2.2 becomes 2.1 and -2.1.
        const double p = (a - d) / 2.0, q = (b + c) / 2.0;
        m_scale = cv::Matx22d(p, q, q, -p);
    }
    const cv::Vec2d mapped = m_scale * cv::Vec2d(middle.x, middle.y);
    // Chosen so that the picture's centre maps onto itself and measuring points stay near their
    // picture points.
    m_shift = cv::Vec2d(centre.x, centre.y) - mapped;
    // ToPicture inverts m_scale, so a singular one is refused here.
    return std::abs(cv::determinant(m_scale)) > 1e-12;
}

// Each input gives one output, NaN where there is no plane point, so indexes still match. The
// similarity keeps the plane's angles and length ratios.
std::vector<cv::Point2d> PlaneLens::ToMeasuring(const std::vector<cv::Point2d>& picture) const {
    std::vector<cv::Point2d> measuring;
    measuring.reserve(picture.size());
    for (const cv::Point2d& p : picture) {
        cv::Point2d onPlane;
        if (!IsFinite(p) || !OnPlane(p, onPlane)) {
            measuring.push_back(kNowhere);
            continue;
        }
        const cv::Vec2d m = m_scale * cv::Vec2d(onPlane.x, onPlane.y) + m_shift;
        measuring.emplace_back(m[0], m[1]);
    }
    return measuring;
}

// Undoes shift and scale in reverse order, then projects at the same height that ToMeasuring used;
// another height would give another pixel.
std::vector<cv::Point2d> PlaneLens::ToPicture(const std::vector<cv::Point2d>& measuring) const {
    const cv::Matx22d back = m_scale.inv();
    std::vector<cv::Point2d> picture;
    picture.reserve(measuring.size());
    for (const cv::Point2d& p : measuring) {
        if (!IsFinite(p)) {
            picture.push_back(kNowhere);
            continue;
        }
        const cv::Vec2d onPlane = back * (cv::Vec2d(p.x, p.y) - m_shift);
        const cv::Point2f raw = m_calibration->Plane().FromPlane({onPlane[0], onPlane[1]}, m_height);
        picture.push_back(PictureTurn::FromRaw(raw, m_rotation, m_size));
    }
    return picture;
}
