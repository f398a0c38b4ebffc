/*
 * Solves the camera's pose over the plane of four marks and then converts between pixels, plane
 * coordinates and robot positions. Build works out the plane's frame, the pose, the side the
 * camera is on and the error of the marks. ToRobot and ToPlane go from pixel to plane through
 * RayToPlane, which refuses when nothing is built. FromPlane and ToPixel project the other way
 * with the stored pose and need a successful Build first.
 */
#include "MarkPlane.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace {

constexpr size_t kMarks = 4;
// Robot points closer than this to a line (millimetres, as the area of their
// parallelogram over the longer arm) span no plane.
constexpr double kLeastSpread = 1e-3;

bool Finite(const cv::Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

cv::Vec3d AsVec(const cv::Point3d& p) {
    return {p.x, p.y, p.z};
}

} // namespace

// The axes are orthonormal, so three dot products are the whole inverse of FromPlaneFrame. With R0
// (100, 50, 0), R1 (200, 50, 0) and R2 (100, 150, 0), the robot point (130, 70, 5) becomes (30,
// 20, 5).
cv::Point3d MarkPlane::ToPlaneFrame(const cv::Point3d& robot) const {
    const cv::Vec3d d = AsVec(robot - m_origin);
    return {d.dot(m_xAxis), d.dot(m_yAxis), d.dot(m_normal)};
}

cv::Point3d MarkPlane::FromPlaneFrame(const cv::Point3d& plane) const {
    const cv::Vec3d r = AsVec(m_origin) + plane.x * m_xAxis + plane.y * m_yAxis + plane.z * m_normal;
    return {r[0], r[1], r[2]};
}

// Works on the local `built` and copies it over at the end, so a failed call leaves an earlier
// pose usable. Entries after the fourth are ignored.
bool MarkPlane::Build(const CameraModel& model, const std::vector<cv::Point2f>& marks,
                      const std::vector<cv::Point3d>& robot, std::string& error) {
    if (marks.size() < kMarks || robot.size() < kMarks) {
        error = "four marks and four robot points are needed";
        return false;
    }
    const std::string problem = model.Problem();
    if (!problem.empty()) {
        error = "camera model: " + problem;
        return false;
    }
    // The plane's frame comes from P0, P1 and P2, as the affine map's does, so
    // the check mark P3 stays a check.
    const cv::Vec3d u = AsVec(robot[1] - robot[0]);
    const cv::Vec3d v = AsVec(robot[2] - robot[0]);
    const cv::Vec3d n = u.cross(v);
    const double longer = std::max(cv::norm(u), cv::norm(v));
    // Written as negated comparisons so that NaN is refused too. Arms (100, 0, 0) and (50, 0.0005,
    // 0) have area 0.05; over 100 that is 0.0005, below the limit.
    if (!Finite(u) || !Finite(v) || !(longer > 0.0) || !(cv::norm(n) / longer > kLeastSpread)) {
        error = "the robot points span no plane";
        return false;
    }
    MarkPlane built;
    built.m_model = model;
    built.m_origin = robot[0];
    built.m_xAxis = cv::normalize(u);
    built.m_normal = cv::normalize(n);
    // Taken from the normal, not from R2 - R0, because the arms need not be perpendicular; this
    // keeps the frame right-handed and of unit length.
    built.m_yAxis = built.m_normal.cross(built.m_xAxis);

    std::vector<cv::Point3d> planePoints;
    for (size_t k = 0; k < kMarks; ++k) {
        // P3 is put onto the plane; its height off it is a teaching error the
        // reprojection error below shows.
        cv::Point3d p = built.ToPlaneFrame(robot[k]);
        p.z = 0.0;
        planePoints.push_back(p);
    }
    std::vector<cv::Point2d> pixels(marks.begin(), marks.begin() + kMarks);
    try {
        // The IPPE solver takes coplanar points, hence the zeroed z. The pixels still carry the
        // lens distortion, which the solver gets as a parameter.
        if (!cv::solvePnP(planePoints, pixels, model.cameraMatrix, model.distortion, built.m_rvec,
                          built.m_translation, false, cv::SOLVEPNP_IPPE)) {
            error = "the marks give no camera pose";
            return false;
        }
    } catch (const cv::Exception& e) {
        error = std::string("the marks give no camera pose: ") + e.err;
        return false;
    }
    // The translation is P0 in the camera's frame, so its z is P0's depth and must be positive.
    if (!Finite(built.m_rvec) || !Finite(built.m_translation) || !(built.m_translation[2] > 0.0)) {
        error = "the marks give no camera pose in front of the camera";
        return false;
    }
    cv::Rodrigues(built.m_rvec, built.m_rotation);
    // The camera sits at the origin of its frame; the plane's normal there is
    // the rotation's third column.
    const cv::Vec3d normalInCamera(built.m_rotation(0, 2), built.m_rotation(1, 2), built.m_rotation(2, 2));
    // The camera seen from P0 is -translation. With translation (0, 0, 500), a normal of (0, 0,
    // -1) gives +1 and (0, 0, 1) gives -1.
    built.m_towardCamera = normalInCamera.dot(-built.m_translation) >= 0.0 ? 1.0 : -1.0;

    for (size_t k = 0; k < kMarks; ++k) {
        // Against the taught point itself, off-plane part included.
        const cv::Point2f taught = built.ToPixel(robot[k]);
        built.m_markErrors.push_back(cv::norm(cv::Point2d(taught) - pixels[k]));
    }
    built.m_built = true;
    *this = built;
    return true;
}

bool MarkPlane::ToRobot(cv::Point2f pixel, double height, cv::Point3d& robot) const {
    cv::Vec3d inPlane;
    if (!RayToPlane(pixel, height, inPlane)) {
        return false;
    }
    robot = FromPlaneFrame({inPlane[0], inPlane[1], inPlane[2]});
    return true;
}

bool MarkPlane::ToPlane(cv::Point2f pixel, double height, cv::Point2d& onPlane) const {
    cv::Vec3d inPlane;
    if (!RayToPlane(pixel, height, inPlane)) {
        return false;
    }
    onPlane = cv::Point2d(inPlane[0], inPlane[1]);
    return true;
}

cv::Point2f MarkPlane::FromPlane(cv::Point2d onPlane, double height) const {
    std::vector<cv::Point2d> pixels;
    const cv::Point3d lifted(onPlane.x, onPlane.y, m_towardCamera * height);
    cv::projectPoints(std::vector<cv::Point3d>{lifted}, m_rvec, m_translation, m_model.cameraMatrix,
                      m_model.distortion, pixels);
    return pixels[0];
}

// Example: translation (0, 0, 500), normal (0, 0, -1) and height 20 put the lifted plane at depth
// 480. The ray (0.1, 0, 1) gets scale 480 and meets it at (48, 0, 480), which is 20 along the
// normal in the plane's frame.
bool MarkPlane::RayToPlane(cv::Point2f pixel, double height, cv::Vec3d& inPlane) const {
    if (!m_built) {
        return false;
    }
    const std::vector<cv::Point2d> rays = m_model.ToRays({pixel});
    const cv::Vec3d ray(rays[0].x, rays[0].y, 1.0);
    const cv::Vec3d normal(m_rotation(0, 2), m_rotation(1, 2), m_rotation(2, 2));
    // The lifted plane in the camera's frame: normal . X = normal . (t + h n).
    const cv::Vec3d onPlane = m_translation + (m_towardCamera * height) * normal;
    const double along = normal.dot(ray);
    // A ray parallel to the plane would divide by zero below.
    if (std::abs(along) < 1e-12) {
        return false;
    }
    const double scale = normal.dot(onPlane) / along;
    // A scale of zero or less puts the meeting point at or behind the camera.
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return false;
    }
    // A rotation's transpose is its inverse, so this undoes camera = rotation * plane +
    // translation.
    inPlane = m_rotation.t() * (scale * ray - m_translation);
    return true;
}

// Unlike FromPlane, this keeps the point's own height off the plane, so an off-plane teaching
// error shows in the mark errors.
cv::Point2f MarkPlane::ToPixel(const cv::Point3d& robot) const {
    const cv::Point3d plane = ToPlaneFrame(robot);
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(std::vector<cv::Point3d>{plane}, m_rvec, m_translation, m_model.cameraMatrix,
                      m_model.distortion, pixels);
    return pixels[0];
}

// The maximum, so one bad mark is not averaged away. It is also 0 before any successful Build.
double MarkPlane::ReprojectionError() const {
    return m_markErrors.empty() ? 0.0 : *std::max_element(m_markErrors.begin(), m_markErrors.end());
}
