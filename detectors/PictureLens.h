#pragma once

#include <vector>

#include <opencv2/core.hpp>

/// How the camera sees: where a pixel of the picture (as the filter turned
/// it, full-picture coordinates) lies in the frame parts are measured in, and
/// back. A lens bends a part's outline and a tilted camera squeezes its far
/// side, so the centre of its picture is not the picture of its centre: the
/// centre and axis are measured where the part has its true shape (without
/// the lens's distortion, and seen square-on where the plane is known) and
/// carried back into the picture.
class PictureLens {
public:
    virtual ~PictureLens() = default;
    /// Points that cannot be carried come back not finite.
    virtual std::vector<cv::Point2d> ToMeasuring(const std::vector<cv::Point2d>& picture) const = 0;
    virtual std::vector<cv::Point2d> ToPicture(const std::vector<cv::Point2d>& measuring) const = 0;
};

/// The map over a small patch of the picture (a part, a mark) as a
/// quadratic fitted through nine points around it: the map is smooth, so over
/// a patch its third-order change is a hundredth of a pixel even for a wide-angle
/// lens, and evaluating it per pixel costs a few multiplications instead of an
/// iterative undistortion.
class LensPatch {
public:
    /// Fitted around `at` (full-picture coordinates) over `reach` pixels either
    /// side. The patch is used in coordinates `origin` short of full ones (a
    /// searched region, a window); its values are full measuring coordinates.
    static LensPatch Around(const PictureLens& lens, cv::Point2d at, cv::Point2d origin, double reach);

    cv::Point2d Map(double x, double y) const;
    /// How much larger a pixel at (x, y) is in the measuring frame.
    double AreaScale(double x, double y) const;
    /// The map's derivative at (x, y).
    cv::Matx22d JacobianAt(double x, double y) const;
    /// False when the map could not be sampled around the patch.
    bool Finite() const;

private:
    cv::Point2d m_centre;  // in the patch's own coordinates
    cv::Vec2d m_value;
    cv::Matx22d m_jacobian;
    // Second derivatives of both components: d2/dx2, d2/dxdy, d2/dy2.
    cv::Vec2d m_xx;
    cv::Vec2d m_xy;
    cv::Vec2d m_yy;
};
