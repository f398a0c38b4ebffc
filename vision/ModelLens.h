#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "CameraModel.h"
#include "PictureLens.h"

/// The filter's quarter turns of the camera's picture (`raw` its size):
/// 1 clockwise, 2 half, 3 counter-clockwise.
namespace PictureTurn {
cv::Point2d ToRaw(cv::Point2d turned, int rotation, cv::Size raw);
cv::Point2d FromRaw(cv::Point2d point, int rotation, cv::Size raw);
} // namespace PictureTurn

/// The camera model as the detectors' lens, for the picture as the filter
/// turned it: a pixel is turned back into the camera's own picture, carried
/// along its viewing ray into the picture of an undistorted lens with the
/// same camera matrix, and turned again.
class ModelLens : public PictureLens {
public:
    ModelLens(CameraModel model, int rotation);
    /// The lens of `model` for pictures turned by `rotation`; none without a model.
    static std::shared_ptr<const PictureLens> Of(const std::optional<CameraModel>& model, int rotation);

    std::vector<cv::Point2d> ToUndistorted(const std::vector<cv::Point2d>& picture) const override;
    std::vector<cv::Point2d> ToPicture(const std::vector<cv::Point2d>& undistorted) const override;

    /// The viewing ray (x/z, y/z) of a point of the undistorted camera picture.
    static cv::Point2d RayOf(const CameraModel& model, cv::Point2d undistortedRaw);

private:
    CameraModel m_model;
    int m_rotation;
};
