/*
 * Replaces a lens's point mapping near one spot by a second-order polynomial. Around asks the lens
 * once for nine samples and turns them into a value, a Jacobian and three second derivatives; Map,
 * JacobianAt and AreaScale then work from those alone. Samples that are not finite are stored
 * rather than refused, so Finite has to be asked before the results are used.
 */
#include "PictureLens.h"

#include <algorithm>
#include <cmath>

LensPatch LensPatch::Around(const PictureLens& lens, cv::Point2d at, cv::Point2d origin, double reach) {
    // A reach that is not finite becomes 0 and then the smallest step, 2, so the divisions by h
    // below never meet zero or NaN.
    const double h = std::clamp(std::isfinite(reach) ? reach : 0.0, 2.0, 64.0);
    const std::vector<cv::Point2d> samples = {at,
                                              at + cv::Point2d(h, 0),
                                              at - cv::Point2d(h, 0),
                                              at + cv::Point2d(0, h),
                                              at - cv::Point2d(0, h),
                                              at + cv::Point2d(h, h),
                                              at + cv::Point2d(h, -h),
                                              at + cv::Point2d(-h, h),
                                              at + cv::Point2d(-h, -h)};
    const std::vector<cv::Point2d> f = lens.ToMeasuring(samples);
    const auto v = [&f](size_t i) { return cv::Vec2d(f[i].x, f[i].y); };
    LensPatch patch;
    // Subtracting origin lets callers pass window coordinates: with at (500, 300) and origin (480,
    // 260) the centre is (20, 40), and Map(20, 40) gives m_value.
    patch.m_centre = at - origin;
    patch.m_value = v(0);
    const cv::Vec2d dx = (v(1) - v(2)) / (2.0 * h);
    const cv::Vec2d dy = (v(3) - v(4)) / (2.0 * h);
    // Columns are the derivatives by x and by y, rows the two output components; JacobianAt relies
    // on this layout.
    patch.m_jacobian = cv::Matx22d(dx[0], dy[0], dx[1], dy[1]);
    patch.m_xx = (v(1) - 2.0 * v(0) + v(2)) / (h * h);
    patch.m_yy = (v(3) - 2.0 * v(0) + v(4)) / (h * h);
    patch.m_xy = (v(5) - v(6) - v(7) + v(8)) / (4.0 * h * h);
    return patch;
}

cv::Point2d LensPatch::Map(double x, double y) const {
    const double dx = x - m_centre.x;
    const double dy = y - m_centre.y;
    const cv::Vec2d linear = m_jacobian * cv::Vec2d(dx, dy);
    const cv::Vec2d value = m_value + linear + 0.5 * (m_xx * (dx * dx) + 2.0 * m_xy * (dx * dy) + m_yy * (dy * dy));
    return {value[0], value[1]};
}

cv::Matx22d LensPatch::JacobianAt(double x, double y) const {
    const double dx = x - m_centre.x;
    const double dy = y - m_centre.y;
    const cv::Vec2d alongX = cv::Vec2d(m_jacobian(0, 0), m_jacobian(1, 0)) + m_xx * dx + m_xy * dy;
    const cv::Vec2d alongY = cv::Vec2d(m_jacobian(0, 1), m_jacobian(1, 1)) + m_xy * dx + m_yy * dy;
    return cv::Matx22d(alongX[0], alongY[0], alongX[1], alongY[1]);
}

double LensPatch::AreaScale(double x, double y) const { return cv::determinant(JacobianAt(x, y)); }

bool LensPatch::Finite() const {
    // A bad corner sample shows only in m_xy, so the second derivatives have to be tested too.
    const double values[] = {m_value[0], m_value[1], m_jacobian(0, 0), m_jacobian(0, 1), m_jacobian(1, 0),
                             m_jacobian(1, 1), m_xx[0], m_xx[1], m_xy[0], m_xy[1], m_yy[0], m_yy[1]};
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    // A map that folds or flattens the patch measures nothing.
    return std::abs(cv::determinant(m_jacobian)) > 1e-6;
}
