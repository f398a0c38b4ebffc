#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "Calibration.h"
#include "CameraModel.h"
#include "PictureLens.h"

/// The filter's quarter turns of the camera's picture (`raw` its size):
/// 1 clockwise, 2 half, 3 counter-clockwise.
namespace PictureTurn {
cv::Point2d ToRaw(cv::Point2d turned, int rotation, cv::Size raw);
cv::Point2d FromRaw(cv::Point2d point, int rotation, cv::Size raw);
} // namespace PictureTurn

/// The camera model's lens alone: a pixel is turned back into the camera's
/// own picture, carried along its viewing ray into the picture of a lens
/// without distortion and the same camera matrix, and turned again. The
/// calibration marks are measured through it (the plane is not known yet).
class UndistortingLens : public PictureLens {
public:
    UndistortingLens(CameraModel model, int rotation);
    /// The lens of `model` for pictures turned by `rotation`; none without a model.
    static std::shared_ptr<const PictureLens> Of(const std::optional<CameraModel>& model, int rotation);

    std::vector<cv::Point2d> ToMeasuring(const std::vector<cv::Point2d>& picture) const override;
    std::vector<cv::Point2d> ToPicture(const std::vector<cv::Point2d>& measuring) const override;

private:
    CameraModel m_model;
    int m_rotation;
};

/// The marks' plane, lifted by the parts' height, as a camera without lens
/// distortion looking square onto it would see it: a part there has its true
/// shape, so the centre of its picture is the picture of its centre and its
/// sides are square. The frame is the plane's millimetres turned and scaled
/// to match the picture at its centre, so that sizes and directions stay
/// those of the picture there.
class PlaneLens : public PictureLens {
public:
    /// None without a camera model whose plane is built, or where the plane
    /// is not seen at the picture's centre.
    static std::shared_ptr<const PictureLens> Of(std::shared_ptr<const Calibration> calibration, int rotation,
                                                 double height);

    std::vector<cv::Point2d> ToMeasuring(const std::vector<cv::Point2d>& picture) const override;
    std::vector<cv::Point2d> ToPicture(const std::vector<cv::Point2d>& measuring) const override;

private:
    PlaneLens(std::shared_ptr<const Calibration> calibration, int rotation, double height);
    bool OnPlane(cv::Point2d turned, cv::Point2d& onPlane) const;
    bool Fit();

    std::shared_ptr<const Calibration> m_calibration;
    int m_rotation;
    double m_height;
    cv::Size m_size;
    // measuring = m_scale * onPlane + m_shift: a turn and a scale, mirrored
    // when the plane's frame is.
    cv::Matx22d m_scale;
    cv::Vec2d m_shift;
};
