/*
 * Draws a flat scene as a distorted pinhole camera sees it, by going backward from picture to
 * scene. Render takes an undistorted viewing ray for each sample from RayMap, meets it with the
 * plane, looks the point up in the texture through ToTexel and averages the samples down to
 * pixels. ToPixel goes forward through the same pose and lens, so it gives the exact position to
 * compare a rendering with. Chessboard poses are the same lens with another plane pose, worked out
 * by HeldViews from tables of holds. The one state shared between calls is RayMap's cache, which a
 * mutex guards.
 */
#include "SyntheticCamera.h"

#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace Synthetic {

namespace {

constexpr double kFocal = 800.0;
constexpr double kDistance = 400.0;
const cv::Size kPicture(640, 480);

double Radians(double degrees) {
    return degrees * CV_PI / 180.0;
}

cv::Matx33d Rotation(const cv::Vec3d& rvec) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return r;
}

cv::Vec3d RotationVector(const cv::Matx33d& r) {
    cv::Vec3d v;
    cv::Rodrigues(r, v);
    return v;
}

cv::Matx33d AboutX(double degrees) {
    const double a = Radians(degrees);
    return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
}

cv::Matx33d AboutY(double degrees) {
    const double a = Radians(degrees);
    return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
}

cv::Matx33d AboutZ(double degrees) {
    const double a = Radians(degrees);
    return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}

// The undistorted viewing ray (x/z, y/z) of every sample of every pixel. It
// depends only on the lens, so it is made once per lens and sampling: the
// undistortion is the slow part of a rendering.
const cv::Mat& RayMap(const Camera& camera, int samples) {
    static std::mutex mutex;  // guards the cache below
    static std::map<std::string, cv::Mat> cache;
    // Seventeen significant digits tell any two different doubles apart, so two lenses that differ
    // only in the last bit don't share an entry. The pose is left out because the rays don't
    // depend on it.
    std::ostringstream key;
    key.precision(17);
    key << camera.size << samples;
    for (const double v : camera.matrix.val) {
        key << ' ' << v;
    }
    for (const double v : camera.distortion) {
        key << ' ' << v;
    }
    // Held through the computation too: a second thread that wants the same lens waits for the
    // finished map instead of seeing a half-made one.
    std::scoped_lock lock(mutex);
    cv::Mat& rays = cache[key.str()];
    if (rays.empty()) {
        const int width = camera.size.width * samples;
        const int height = camera.size.height * samples;
        // One long column, row after row, so that the reshape below restores the grid. With 2
        // samples per side, columns 0 and 1 lie at -0.25 and 0.25, evenly about the centre of
        // pixel 0.
        cv::Mat pixels(height * width, 1, CV_64FC2);
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                // The sample's centre in pixel coordinates, pixel centres on whole numbers.
                pixels.at<cv::Vec2d>(row * width + col) =
                    cv::Vec2d((col + 0.5) / samples - 0.5, (row + 0.5) / samples - 0.5);
            }
        }
        cv::Mat undistorted;
        // Without a new camera matrix the results stay normalised rays (x/z, y/z), not pixels. The
        // inverse of the distortion is found by iteration, so the tight limits set how well a
        // rendering agrees with ToPixel.
        cv::undistortPoints(pixels, undistorted, camera.matrix, camera.distortion, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 1e-14));
        rays = undistorted.reshape(2, height);
    }
    // The reference outlives the lock: map entries don't move when others are added, and none is
    // erased or changed once filled.
    return rays;
}

} // namespace

Camera Camera::Ideal() {
    Camera camera;
    camera.size = kPicture;
    // Pixel centres are whole numbers from 0 to 639 and 0 to 479, so the middle of the picture is
    // (319.5, 239.5), not (320, 240).
    camera.matrix = cv::Matx33d(kFocal, 0, (kPicture.width - 1) / 2.0, 0, kFocal, (kPicture.height - 1) / 2.0, 0, 0, 1);
    camera.distortion = {0, 0, 0, 0, 0};
    camera.rvec = cv::Vec3d(0, 0, 0);
    camera.tvec = cv::Vec3d(0, 0, kDistance);
    return camera;
}

Camera Camera::Tilted(double degrees) {
    Camera camera = Ideal();
    // Only the rotation changes. The plane's origin stays at tvec, 400 mm ahead, and so keeps its
    // place in the picture's centre.
    camera.rvec = RotationVector(AboutX(degrees));
    return camera;
}

Camera Camera::Barrel(double percent) {
    Camera camera = Ideal();
    // The corner's ray in normalised units, about (0.399, 0.299), with squared radius 0.249. For
    // -3 percent k1 becomes -0.03 / 0.249, about -0.12.
    const double cornerX = (kPicture.width - 1) / 2.0 / kFocal;
    const double cornerY = (kPicture.height - 1) / 2.0 / kFocal;
    // r' = r (1 + k1 r^2): the corner ray lands at (1 + percent/100) of its radius.
    camera.distortion[0] = percent / 100.0 / (cornerX * cornerX + cornerY * cornerY);
    return camera;
}

Camera Camera::TiltedAndDistorted() {
    Camera camera = Barrel(-3.0);
    camera.rvec = Tilted(5.0).rvec;
    return camera;
}

Camera Camera::WideAngle() {
    constexpr double kWideFocal = 400.0;
    Camera camera = Ideal();
    camera.matrix(0, 0) = camera.matrix(1, 1) = kWideFocal;
    // Half the focal length at half the distance: the same scale at the centre.
    camera.tvec = cv::Vec3d(0, 0, kDistance * kWideFocal / kFocal);
    // OpenCV's order is k1, k2, p1, p2, k3, hence the two zeros in the middle. At the corner r^2
    // is about 0.997, and 1 - 0.199 - 0.099 + 0.178 gives 0.88 of the undistorted radius.
    camera.distortion = {-0.20, -0.10, 0, 0, 0.18};
    return camera;
}

// The distortion is kept as it is, since it acts on normalised rays and not on pixels.
Camera Camera::Scaled(double factor) const {
    Camera camera = *this;
    camera.size = cv::Size(cvRound(size.width * factor), cvRound(size.height * factor));
    camera.matrix(0, 0) *= factor;
    camera.matrix(1, 1) *= factor;
    // Scaling is about the picture's outer edge, which lies at -0.5, not about the centre of pixel
    // 0. For factor 0.5, (319.5 + 0.5) * 0.5 - 0.5 = 159.5, again the middle of 320 columns.
    camera.matrix(0, 2) = (camera.matrix(0, 2) + 0.5) * factor - 0.5;
    camera.matrix(1, 2) = (camera.matrix(1, 2) + 0.5) * factor - 0.5;
    return camera;
}

Camera Camera::Looking(const cv::Vec3d& planeRvec, const cv::Vec3d& planeTvec) const {
    Camera camera = *this;
    camera.rvec = planeRvec;
    camera.tvec = planeTvec;
    return camera;
}

cv::Point2f Camera::ToPixel(cv::Point2d planePoint) const {
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(std::vector<cv::Point3d>{{planePoint.x, planePoint.y, 0.0}}, rvec, tvec, matrix, distortion,
                      pixels);
    return pixels[0];
}

cv::Point2d Texture::ToTexel(cv::Point2d planePoint) const {
    // Texel centres lie half a texel inside their corners.
    return {(planePoint.x - origin.x) / mmPerTexel - 0.5, (planePoint.y - origin.y) / mmPerTexel - 0.5};
}

cv::Mat Render(const Camera& camera, const Texture& texture, int samples, const cv::Scalar& background) {
    const cv::Mat& rays = RayMap(camera, samples);
    const cv::Matx33d r = Rotation(camera.rvec);
    // The third column of the rotation is the plane's z axis in the camera's frame. The plane is
    // then every X with normal.X = normal.tvec, which is `reach`.
    const cv::Vec3d normal(r(0, 2), r(1, 2), r(2, 2));
    const cv::Matx33d back = r.t();
    const double reach = normal.dot(camera.tvec);
    cv::Mat mapX(rays.size(), CV_32F);
    cv::Mat mapY(rays.size(), CV_32F);
    for (int row = 0; row < rays.rows; ++row) {
        const cv::Vec2d* ray = rays.ptr<cv::Vec2d>(row);
        float* x = mapX.ptr<float>(row);
        float* y = mapY.ptr<float>(row);
        for (int col = 0; col < rays.cols; ++col) {
            const cv::Vec3d d(ray[col][0], ray[col][1], 1.0);
            const double along = normal.dot(d);
            // The ray meets the plane at scale * d. A ray parallel to the plane has no such point
            // and gets -1, so that it is handled like one whose plane lies behind the camera.
            const double scale = along != 0.0 ? reach / along : -1.0;
            if (scale <= 0.0) {
                // Far outside any texture, so remap fills the sample with the background.
                x[col] = y[col] = -1e6f;
                continue;
            }
            // Undoes camera = R plane + tvec; the transpose is the inverse of a rotation. For the
            // ideal camera and the ray (0.1, 0, 1), scale is 400 and the point (40, 0, 400) - (0,
            // 0, 400) is 40 mm along the plane's x axis.
            const cv::Vec3d onPlane = back * (scale * d - camera.tvec);
            const cv::Point2d texel = texture.ToTexel({onPlane[0], onPlane[1]});
            x[col] = static_cast<float>(texel.x);
            y[col] = static_cast<float>(texel.y);
        }
    }
    cv::Mat sampled;
    cv::remap(texture.picture, sampled, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, background);
    cv::Mat picture;
    // The sampled picture is a whole multiple of the camera's size, so area interpolation is the
    // plain mean of each samples x samples block.
    cv::resize(sampled, picture, camera.size, 0, 0, cv::INTER_AREA);
    return picture;
}

namespace {
// Texel coordinates are drawn with this many bits of fraction.
constexpr int kShift = 4;

// Plane millimetres to the fixed-point texels that OpenCV's drawing calls take with a shift. Texel
// 10.3 becomes 165, which is 10.3125; rounding costs at most 1/32 texel.
cv::Point Fixed(const Texture& texture, cv::Point2d planePoint) {
    const cv::Point2d texel = texture.ToTexel(planePoint);
    return {cvRound(texel.x * (1 << kShift)), cvRound(texel.y * (1 << kShift))};
}
} // namespace

Texture Plane(cv::Point2d corner, cv::Size2d size, double mmPerTexel, const cv::Scalar& colour) {
    Texture texture;
    texture.mmPerTexel = mmPerTexel;
    texture.origin = corner;
    // The size is rounded to whole texels, so a size that is no multiple of mmPerTexel is covered
    // only to the nearest texel.
    texture.picture =
        cv::Mat(cvRound(size.height / mmPerTexel), cvRound(size.width / mmPerTexel), CV_8UC3, colour);
    return texture;
}

void FillPolygon(Texture& texture, const std::vector<cv::Point2d>& outline, const cv::Scalar& colour) {
    std::vector<cv::Point> polygon;
    for (const cv::Point2d& p : outline) {
        polygon.push_back(Fixed(texture, p));
    }
    cv::fillPoly(texture.picture, std::vector<std::vector<cv::Point>>{polygon}, colour, cv::LINE_AA, kShift);
}

void FillDisk(Texture& texture, cv::Point2d centre, double radius, const cv::Scalar& colour) {
    // The radius needs the same fraction bits as the centre: 8 mm at 0.1 mm per texel is 80
    // texels, passed as 1280.
    cv::circle(texture.picture, Fixed(texture, centre), cvRound(radius / texture.mmPerTexel * (1 << kShift)), colour,
               cv::FILLED, cv::LINE_AA, kShift);
}

std::vector<cv::Point2d> ArrowOutline(cv::Point2d at, double degrees) {
    // The tip points along +x at 0 degrees. `at` is the middle of the length, not of the area: the
    // area's centre lies about 3 mm behind it, so the true position has to come from AreaCentre.
    static const std::vector<cv::Point2d> kUpright = {{-25, -11}, {12.5, -11}, {25, 0}, {12.5, 11}, {-25, 11}};
    const double a = Radians(degrees);
    std::vector<cv::Point2d> outline;
    for (const cv::Point2d& p : kUpright) {
        outline.emplace_back(at.x + p.x * std::cos(a) - p.y * std::sin(a),
                             at.y + p.x * std::sin(a) + p.y * std::cos(a));
    }
    return outline;
}

// Needs at least one vertex and an area other than zero. Either direction round the outline will
// do, as the sign cancels between `sum` and `area`.
cv::Point2d AreaCentre(const std::vector<cv::Point2d>& outline) {
    // Shoelace sums relative to the first vertex keep the precision of doubles.
    const cv::Point2d o = outline.front();
    double area = 0.0;
    cv::Point2d sum;
    for (size_t i = 0; i < outline.size(); ++i) {
        const cv::Point2d a = outline[i] - o;
        const cv::Point2d b = outline[(i + 1) % outline.size()] - o;
        const double cross = a.x * b.y - b.x * a.y;
        area += cross;
        sum += (a + b) * cross;
    }
    // `area` holds twice the signed area, so the usual divisor of six times the area is three
    // times this sum.
    return o + sum * (1.0 / (3.0 * area));
}

Texture Chessboard(cv::Size inner, double square) {
    Texture texture;
    // A square is 40 texels whatever its size in millimetres, so only the scale changes with
    // `square`.
    texture.mmPerTexel = square / 40.0;
    const int side = 40;
    // One white square of margin around the squares.
    const int columns = inner.width + 1;
    // Inner corners lie between squares, so there is one square more than corners each way: 9 x 6
    // corners need 10 x 7 squares and, with the margin, 480 x 360 texels.
    const int rows = inner.height + 1;
    texture.picture = cv::Mat((rows + 2) * side, (columns + 2) * side, CV_8UC3, cv::Scalar::all(255));
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            if ((row + col) % 2 == 0) {
                cv::rectangle(texture.picture, cv::Rect((col + 1) * side, (row + 1) * side, side, side),
                              cv::Scalar::all(0), cv::FILLED);
            }
        }
    }
    // The first inner corner lies one margin and one square in from the texture's corner. Putting
    // it at the plane's origin makes corner (i, j) simply (i * square, j * square).
    texture.origin = cv::Point2d(-2.0 * square, -2.0 * square);
    return texture;
}

namespace {

// How a board is held: where its centre is seen (shares of the picture), its
// tilts about the picture's x and y axes and its turn (degrees), and its
// distance against the working distance.
struct Hold {
    double u, v, tiltX, tiltY, turn, distance;
};

std::vector<Camera> HeldViews(const Camera& camera, cv::Size inner, double square, const Hold* holds, size_t holdCount,
                              int count) {
    // Measured from the first inner corner, the plane's origin. The holds place this point, so the
    // board's size doesn't shift where it is seen.
    const cv::Point3d boardCentre((inner.width - 1) * square / 2.0, (inner.height - 1) * square / 2.0, 0.0);
    std::vector<Camera> views;
    for (int i = 0; i < count; ++i) {
        // Starts over when `count` exceeds the table, so further views repeat earlier poses
        // exactly; a smaller count takes the first rows.
        const Hold& hold = holds[static_cast<size_t>(i) % holdCount];
        const double distance = camera.tvec[2] * hold.distance;
        // Applied from right to left: the tilts come first, then the turn about the viewing axis.
        const cv::Matx33d r = AboutZ(hold.turn) * AboutY(hold.tiltY) * AboutX(hold.tiltX);
        // The pinhole projection inverted at the hold's distance. For the ideal camera u = 0.3
        // gives (192 - 319.5) / 800 * 400 = -63.75 mm. Distortion is ignored, so a distorting lens
        // sees the board's centre somewhat off this share.
        const double x = (hold.u * camera.size.width - camera.matrix(0, 2)) / camera.matrix(0, 0) * distance;
        const double y = (hold.v * camera.size.height - camera.matrix(1, 2)) / camera.matrix(1, 1) * distance;
        const cv::Vec3d centre(x, y, distance);
        // Rotation acts about the plane's origin, a corner of the board; this translation brings
        // the rotated board centre to `centre`.
        const cv::Vec3d t = centre - r * cv::Vec3d(boardCentre.x, boardCentre.y, 0.0);
        views.push_back(camera.Looking(RotationVector(r), t));
    }
    return views;
}

} // namespace

std::vector<Camera> ChessboardViews(const Camera& camera, cv::Size inner, double square, int count) {
    // Strong tilts and two distances: the foreshortening is what pins the
    // focal length down; boards square to the view alone leave it loose.
    static const Hold kHolds[] = {
        {0.5, 0.5, 0, 0, 0, 1.0},        {0.3, 0.3, 35, -30, 5, 1.0},    {0.7, 0.3, 30, 35, -5, 1.0},
        {0.3, 0.7, -35, -30, 3, 1.0},    {0.7, 0.7, -30, 35, -3, 1.0},   {0.5, 0.3, 45, 0, 0, 0.8},
        {0.5, 0.7, -45, 0, 0, 0.8},      {0.3, 0.5, 0, -45, 8, 0.8},     {0.7, 0.5, 0, 45, -8, 0.8},
        {0.5, 0.5, 30, 30, 30, 0.8},     {0.4, 0.4, -30, 35, -20, 0.9},  {0.6, 0.6, 35, -30, 15, 0.9},
        {0.28, 0.28, 10, -10, 0, 1.1},   {0.72, 0.28, 10, 10, 0, 1.1},   {0.28, 0.72, -10, -10, 0, 1.1},
        {0.72, 0.72, -10, 10, 0, 1.1},
    };
    return HeldViews(camera, inner, square, kHolds, sizeof(kHolds) / sizeof(kHolds[0]), count);
}

std::vector<Camera> HandHeldChessboardViews(const Camera& camera, cv::Size inner, double square, int count) {
    // Arms' length in front of the camera: mostly the middle, a board at each
    // edge, none pushed into a corner.
    static const Hold kHolds[] = {
        {0.50, 0.50, 0, 0, 0, 1.0},      {0.50, 0.50, 25, -20, 10, 1.0},  {0.24, 0.50, 0, -30, 5, 1.0},
        {0.76, 0.50, 0, 30, -5, 1.0},    {0.50, 0.34, 30, 0, -8, 1.0},    {0.50, 0.66, -30, 0, 8, 1.0},
        {0.40, 0.42, 20, -25, 15, 1.0},  {0.60, 0.42, 20, 25, -15, 1.0},  {0.40, 0.58, -20, -25, -10, 1.0},
        {0.60, 0.58, -20, 25, 10, 1.0},  {0.45, 0.55, 35, 15, 20, 1.1},   {0.55, 0.45, -35, -15, -20, 1.1},
        {0.32, 0.50, 15, -35, 0, 1.0},   {0.68, 0.50, -15, 35, 0, 1.0},   {0.50, 0.50, -25, 25, -25, 1.0},
    };
    return HeldViews(camera, inner, square, kHolds, sizeof(kHolds) / sizeof(kHolds[0]), count);
}

cv::Mat Degrade(const cv::Mat& picture, const Degradation& degradation, cv::RNG& rng) {
    cv::Mat result;
    // Worked in floats so that neither rounding nor clipping happens between the steps; values
    // below 0 or above 255 survive until the last conversion.
    picture.convertTo(result, CV_32F, degradation.brightness);
    if (degradation.blurSigma > 0.0) {
        cv::GaussianBlur(result, result, cv::Size(), degradation.blurSigma);
    }
    if (degradation.noiseSigma > 0.0) {
        // Added after the blur, which would otherwise smooth it and lower its sigma. Drawing it
        // advances the caller's `rng`, so repeating a picture needs the generator in the same
        // state.
        cv::Mat noise(result.size(), result.type());
        rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(degradation.noiseSigma));
        result += noise;
    }
    cv::Mat out;
    // For an 8-bit picture this rounds and clips to 0..255.
    result.convertTo(out, picture.type());
    return out;
}

} // namespace Synthetic
