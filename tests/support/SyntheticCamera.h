#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Pictures of a flat scene (a conveyor plane, a chessboard) as a camera with
// a known lens and pose sees them, with exact ground truth: every point of
// the scene is given in millimetres on its plane, and the camera says where
// it sees it. The tests and the accuracy benchmark draw through it.
namespace Synthetic {

/// A pinhole camera with lens distortion. The pose puts the scene's plane
/// (z = 0, millimetres) into the camera's frame: camera = R(rvec) plane + tvec.
struct Camera {
    cv::Size size;
    cv::Matx33d matrix;
    std::vector<double> distortion;
    cv::Vec3d rvec;
    cv::Vec3d tvec;

    /// 640 x 480, focal length 800 px, the plane 400 mm ahead and square to
    /// the view: half a millimetre per pixel, the plane's origin at the
    /// picture's centre.
    static Camera Ideal();
    /// The ideal camera turned by `degrees` about the picture's x axis (about
    /// the plane point in the picture's centre).
    static Camera Tilted(double degrees);
    /// The ideal camera with radial distortion that moves the picture's
    /// corners inward by `percent` of their distance from the centre (-3 for
    /// 3 % barrel distortion).
    static Camera Barrel(double percent);
    /// 3 % barrel distortion seen through a 5° tilt.
    static Camera TiltedAndDistorted();
    /// A wide-angle lens: focal length 400 px, the plane 200 mm ahead (half a
    /// millimetre per pixel at the centre, as the ideal camera), and 12 %
    /// barrel distortion at the picture's corners, a good part of it from the
    /// sixth-order term (k1 -0.20, k2 -0.10, k3 0.18): a model without k3 fitted
    /// to the middle of the picture misses the corners by tens of pixels.
    static Camera WideAngle();
    /// The same camera with a sensor of `factor` times the pixels per side
    /// (0.5: 320 x 240, one millimetre per pixel), for quick tests.
    Camera Scaled(double factor) const;
    /// The same lens looking at another plane (a chessboard held in view).
    Camera Looking(const cv::Vec3d& planeRvec, const cv::Vec3d& planeTvec) const;

    /// Where a point of the plane (millimetres) is seen, in pixels.
    cv::Point2f ToPixel(cv::Point2d planePoint) const;
};

/// A drawing of the plane: `picture` covers the plane from `origin` (the
/// millimetres of its top-left texel's corner) at `mmPerTexel`.
struct Texture {
    cv::Mat picture;
    cv::Point2d origin;
    double mmPerTexel = 0.1;

    cv::Point2d ToTexel(cv::Point2d planePoint) const;
};

/// A plain plane of `colour` from `corner` (millimetres) over `size`.
Texture Plane(cv::Point2d corner, cv::Size2d size, double mmPerTexel, const cv::Scalar& colour);
/// Fills a polygon given in plane millimetres, anti-aliased, to 1/16 texel.
void FillPolygon(Texture& texture, const std::vector<cv::Point2d>& outline, const cv::Scalar& colour);
void FillDisk(Texture& texture, cv::Point2d centre, double radius, const cv::Scalar& colour);

/// An arrow 50 x 22 mm (so its full turn is defined) placed at `at`, turned
/// by `degrees` (from the plane's x axis toward its y axis): its outline.
std::vector<cv::Point2d> ArrowOutline(cv::Point2d at, double degrees);
/// The centre of a polygon's area: the ground truth of a part's position.
cv::Point2d AreaCentre(const std::vector<cv::Point2d>& outline);

/// Renders the plane through the camera: each pixel averages `samples` x
/// `samples` rays (anti-aliasing as a sensor does), and a ray that misses the
/// texture sees `background`.
cv::Mat Render(const Camera& camera, const Texture& texture, int samples, const cv::Scalar& background);

/// A chessboard of `inner` inner corners (columns x rows) with squares of
/// `square` millimetres and a white margin of one square, as a texture whose
/// plane origin is the first inner corner.
Texture Chessboard(cv::Size inner, double square);

/// Poses of a chessboard of `inner` corners with `square` mm squares held in
/// front of `camera` at its working distance, tilted and spread so that the
/// boards together cover the whole picture; `count` of them.
std::vector<Camera> ChessboardViews(const Camera& camera, cv::Size inner, double square, int count);

/// Poses of the same board held where a person holds it for a camera model:
/// at the working distance, turned and tilted by 15 to 35°, over the middle
/// and toward the edges of the picture but never into its corners. The boards
/// together cover about 40 to 45 % of the picture; `count` of them (up to 15).
std::vector<Camera> HandHeldChessboardViews(const Camera& camera, cv::Size inner, double square, int count);

/// The camera's blur (Gaussian, sigma in pixels), sensor noise (sigma in grey
/// levels) and brightness (factor), applied to a rendered picture.
struct Degradation {
    double blurSigma = 0.0;
    double noiseSigma = 0.0;
    double brightness = 1.0;
};
cv::Mat Degrade(const cv::Mat& picture, const Degradation& degradation, cv::RNG& rng);

} // namespace Synthetic
