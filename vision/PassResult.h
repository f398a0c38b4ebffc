#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "EvaluatedPass.h"

/// One part as a pass found it, in the picture as the filter turned it.
struct PassPart {
    /// Pixels with their fractions.
    cv::Point2f centre;
    /// Degrees in the picture; the detector's orientation.
    float angle = 0.0f;
    float area = -1.0f;
    /// Contour detector: the shape match value (lower is better); blob
    /// detector: the blob's area; -1 where there is none.
    float score = -1.0f;
    /// Second central moments over the area (xx, xy, yy) where the detector measures an axis.
    std::optional<cv::Vec3d> spread;
};

/// What one pass saw: made by the pass, never changed afterwards, and kept by
/// whoever needs it (a call, its record, the next "SamePicture" call) while
/// later passes go on. Poses are computed from it with the calibration and
/// settings in force when they are asked for.
struct PassResult {
    using Clock = std::chrono::steady_clock;

    /// Counts the passes from 1.
    std::uint64_t number = 0;
    /// When the pass began to take its frame.
    Clock::time_point started;
    /// The frame as taken, before the filter turned it.
    cv::Size pictureSize;
    /// The filter's rotation the parts are measured in.
    int rotation = 0;
    /// "Blob" or "Contour".
    std::string detector;
    /// The contour detector's orientation range (0, 90, 180, 360); -1 for none.
    float angleRange = -1.0f;
    std::vector<PassPart> parts;
    /// No camera picture: the placeholder was evaluated, or nothing was.
    bool placeholder = false;
    /// The reference a detection lacked; empty when nothing was missing.
    std::string missingReference;
    /// The detector's line on what it made of its candidates.
    std::string summary;
    /// Where the frame came from: "camera", or the simulation source's text.
    std::string source;
    /// The frame as taken and the result drawing; shared, never drawn on again.
    cv::Mat raw;
    cv::Mat overview;
    PassTimings timings;

    /// What a record keeps of this pass, with part `chosen` (-1 for none) as the answered one.
    EvaluatedPass Evaluated(int chosen) const {
        EvaluatedPass pass;
        pass.raw = raw;
        pass.overview = overview;
        for (const PassPart& part : parts) {
            pass.points.push_back(part.centre);
        }
        pass.chosen = chosen;
        pass.timings = timings;
        pass.source = source;
        return pass;
    }
};
