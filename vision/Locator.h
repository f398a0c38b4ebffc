#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Calibration.h"
#include "DataTypes/Matrix44.h"
#include "FoundPart.h"
#include "PassResult.h"
#include "ResultSettings.h"

/// Robot poses from what a pass found: a pure function of the pass result,
/// the calibration and the settings, so the same three always give the same
/// poses, whichever thread asks and whatever has changed since.
namespace Locator {

struct Located {
    /// Every part of the pass, in the detector's order.
    std::vector<FoundPart> parts;
    /// Why these poses must not reach the robot ("not calibrated", "no camera
    /// picture", ...); empty when they may.
    std::string refusal;
};

Located Locate(const PassResult& pass, const Calibration& calibration, const ResultSettings& settings);

/// Why a pass's picture cannot be mapped with this calibration; empty when it can.
std::string Refusal(const PassResult& pass, const Calibration& calibration);

/// Which of `count` parts (count > 0) answers a call that asks for no
/// particular one: the last of the first ten.
size_t ChosenIndex(size_t count);

/// The pose a call answers with for `part` of `pass`: its target, turned by
/// its angle plus the settings' offset angle where the pass's detector
/// measures an orientation. Nullopt when the pose is not finite or out of range.
std::optional<App::DataTypes::Matrix44> PoseOf(const FoundPart& part, const PassResult& pass,
                                               const ResultSettings& settings);

/// The robot offset as a displacement in the picture turned by `rotation`,
/// as the detector draws it.
cv::Point2f OffsetInCamera(const Calibration& calibration, const ResultSettings& settings, int rotation);

/// "the camera's picture is 800 x 600, the configuration's width and height are 640 x 480".
std::string PictureSizeRefusal(cv::Size picture, cv::Size configured);

} // namespace Locator
