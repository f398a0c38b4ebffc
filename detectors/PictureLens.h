#pragma once

#include <vector>

#include <opencv2/core.hpp>

/// The camera's lens as the detectors see it: where a pixel of the picture
/// (as the filter turned it, full-picture coordinates) lies in the picture an
/// undistorted lens with the same focal length would have taken, and back.
/// A lens bends a part's outline; its centre and axis are measured on the
/// undistorted outline, where the plane's geometry holds.
class PictureLens {
public:
    virtual ~PictureLens() = default;
    virtual std::vector<cv::Point2d> ToUndistorted(const std::vector<cv::Point2d>& picture) const = 0;
    virtual std::vector<cv::Point2d> ToPicture(const std::vector<cv::Point2d>& undistorted) const = 0;
};

/// The lens's map over a small patch of the picture (a part, a mark) as a
/// quadratic fitted through nine points around it: the map is smooth, so over
/// a patch its third-order change is a hundredth of a pixel even for a wide-angle
/// lens, and evaluating it per pixel costs a few multiplications instead of an
/// iterative undistortion.
class LensPatch {
public:
    /// Fitted around `at` (full-picture coordinates) over `reach` pixels either
    /// side. The patch is used in coordinates `origin` short of full ones (a
    /// searched region, a window); its values are full undistorted coordinates.
    static LensPatch Around(const PictureLens& lens, cv::Point2d at, cv::Point2d origin, double reach);

    cv::Point2d Map(double x, double y) const;
    /// How much larger a pixel at (x, y) is in the undistorted picture.
    double AreaScale(double x, double y) const;
    /// The map's derivative at the patch's centre.
    const cv::Matx22d& Jacobian() const { return m_jacobian; }

private:
    cv::Point2d m_centre;  // in the patch's own coordinates
    cv::Vec2d m_value;
    cv::Matx22d m_jacobian;
    // Second derivatives of both components: d2/dx2, d2/dxdy, d2/dy2.
    cv::Vec2d m_xx;
    cv::Vec2d m_xy;
    cv::Vec2d m_yy;
};
