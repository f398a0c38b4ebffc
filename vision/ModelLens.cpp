#include "ModelLens.h"

#include <utility>

namespace PictureTurn {

namespace {
int QuarterTurns(int rotation) { return ((rotation % 4) + 4) % 4; }
} // namespace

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

ModelLens::ModelLens(CameraModel model, int rotation) : m_model(std::move(model)), m_rotation(rotation) {}

std::shared_ptr<const PictureLens> ModelLens::Of(const std::optional<CameraModel>& model, int rotation) {
    if (!model) {
        return nullptr;
    }
    return std::make_shared<ModelLens>(*model, rotation);
}

cv::Point2d ModelLens::RayOf(const CameraModel& model, cv::Point2d undistortedRaw) {
    const cv::Matx33d& k = model.cameraMatrix;
    const double y = (undistortedRaw.y - k(1, 2)) / k(1, 1);
    const double x = (undistortedRaw.x - k(0, 2) - k(0, 1) * y) / k(0, 0);
    return {x, y};
}

std::vector<cv::Point2d> ModelLens::ToUndistorted(const std::vector<cv::Point2d>& picture) const {
    std::vector<cv::Point2f> raw;
    raw.reserve(picture.size());
    for (const cv::Point2d& p : picture) {
        raw.push_back(PictureTurn::ToRaw(p, m_rotation, m_model.pictureSize));
    }
    const std::vector<cv::Point2d> rays = m_model.ToRays(raw);
    const cv::Matx33d& k = m_model.cameraMatrix;
    std::vector<cv::Point2d> undistorted;
    undistorted.reserve(rays.size());
    for (const cv::Point2d& ray : rays) {
        const cv::Point2d pixel(k(0, 0) * ray.x + k(0, 1) * ray.y + k(0, 2), k(1, 1) * ray.y + k(1, 2));
        undistorted.push_back(PictureTurn::FromRaw(pixel, m_rotation, m_model.pictureSize));
    }
    return undistorted;
}

std::vector<cv::Point2d> ModelLens::ToPicture(const std::vector<cv::Point2d>& undistorted) const {
    std::vector<cv::Point3d> rays;
    rays.reserve(undistorted.size());
    for (const cv::Point2d& p : undistorted) {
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
