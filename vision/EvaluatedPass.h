#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

/// How long the steps of one pass took, in milliseconds.
struct PassTimings {
    double takeMs = 0.0;
    double filterMs = 0.0;
    double detectMs = 0.0;
    double encodeMs = 0.0;
    double totalMs = 0.0;
};

/// What one evaluation saw and made, for inspection after the fact: the raw
/// frame before the filter, the result drawing, the result points and the
/// point taken as the object. The pictures are the task's own (shared, not
/// copied): the next pass writes into fresh buffers rather than over them.
struct EvaluatedPass {
    cv::Mat raw;
    cv::Mat overview;
    std::vector<cv::Point2f> points;
    /// Index into `points` of the object whose pose is given; -1 without points.
    int chosen = -1;
    PassTimings timings;
    /// Where the frame came from: "camera", or the simulation source's text.
    std::string source;
};
