#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraModel.h"

/// The plane of the four calibration marks as a camera with a known lens sees
/// it. The marks' pixels and their taught robot positions give the camera's
/// pose over the plane (planar PnP); a found point is where its viewing ray
/// meets the plane, or a plane parallel to it at a part's height. Perspective
/// (a tilted camera) and lens distortion are both undone, which the
/// three-mark affine map cannot do.
class MarkPlane {
public:
    /// The largest distance, in pixels, between a found mark and where its
    /// taught robot position is seen through the pose, for the calibration to
    /// be trusted. Hand-taught points a millimetre off at half a millimetre
    /// per pixel stay within it.
    static constexpr double kReprojectionLimit = 3.0;

    /// Solves the pose. `marks` are the pixels of P0 to P3 (as found, with the
    /// lens distortion), `robot` their robot positions in millimetres. False
    /// with the reason in `error` when they give no pose: the pose is kept
    /// only on success.
    bool Build(const CameraModel& model, const std::vector<cv::Point2f>& marks,
               const std::vector<cv::Point3d>& robot, std::string& error);
    bool IsBuilt() const { return m_built; }

    /// The robot position (millimetres) of what pixel `pixel` sees on the
    /// plane lifted by `height` millimetres toward the camera. False when the
    /// viewing ray does not meet it in front of the camera.
    bool ToRobot(cv::Point2f pixel, double height, cv::Point3d& robot) const;
    /// The same point in the plane's own frame (origin P0, x toward P1,
    /// millimetres), without the lift.
    bool ToPlane(cv::Point2f pixel, double height, cv::Point2d& onPlane) const;
    /// The pixel at which point `onPlane` of the plane lifted by `height` is seen.
    cv::Point2f FromPlane(cv::Point2d onPlane, double height) const;
    /// The pixel at which a robot position is seen (with the lens distortion).
    cv::Point2f ToPixel(const cv::Point3d& robot) const;
    /// Per mark: the distance in pixels between the found mark and its taught
    /// robot position seen through the pose.
    const std::vector<double>& MarkErrors() const { return m_markErrors; }
    /// The largest of MarkErrors().
    double ReprojectionError() const;

private:
    // Where the viewing ray of `pixel` meets the lifted plane, in the plane's frame.
    bool RayToPlane(cv::Point2f pixel, double height, cv::Vec3d& inPlane) const;
    // Robot positions to the plane's own frame (origin P0, x along P0->P1,
    // z the plane's normal) and back.
    cv::Point3d ToPlaneFrame(const cv::Point3d& robot) const;
    cv::Point3d FromPlaneFrame(const cv::Point3d& plane) const;

    CameraModel m_model;
    bool m_built = false;
    cv::Point3d m_origin;
    cv::Vec3d m_xAxis;
    cv::Vec3d m_yAxis;
    cv::Vec3d m_normal;
    // The plane frame in the camera's frame: camera = rotation * plane + translation.
    cv::Matx33d m_rotation;
    cv::Vec3d m_translation;
    cv::Vec3d m_rvec;
    // +1 or -1: the side of the plane's normal the camera is on, so a part
    // height always lifts the plane toward the camera.
    double m_towardCamera = 1.0;
    std::vector<double> m_markErrors;
};
