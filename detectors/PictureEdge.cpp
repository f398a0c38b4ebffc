#include "PictureEdge.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

namespace PictureEdge {

bool Touches(const std::vector<cv::Point>& outline, cv::Size picture) {
    const int lastColumn = picture.width - 1;
    const int lastRow = picture.height - 1;
    return std::any_of(outline.begin(), outline.end(), [&](const cv::Point& p) {
        return p.x <= 0 || p.y <= 0 || p.x >= lastColumn || p.y >= lastRow;
    });
}

namespace {

using Outline = std::vector<cv::Point>;
using Params = cv::SimpleBlobDetector::Params;

// One outline as the library's blob search keeps it.
struct LevelBlob {
    cv::Point2d centre;
    double radius;
};

// The filters below are those of the library's blob search for one outline,
// in its order and with its comparisons (OpenCV 4.6,
// SimpleBlobDetectorImpl::findBlobs): a lower limit is included, an upper one
// is not.
bool WithinLimits(double value, float lower, float upper) {
    return value >= lower && value < upper;
}

bool PassesArea(const cv::Moments& moments, const Params& params) {
    return !params.filterByArea || WithinLimits(moments.m00, params.minArea, params.maxArea);
}

bool PassesCircularity(const Outline& outline, const cv::Moments& moments, const Params& params) {
    if (!params.filterByCircularity) {
        return true;
    }
    const double perimeter = cv::arcLength(outline, true);
    return WithinLimits(4 * CV_PI * moments.m00 / (perimeter * perimeter), params.minCircularity,
                        params.maxCircularity);
}

// The smallest over the largest second moment about the centre; 1 for an
// outline without a distinct axis. (The library turns the moments onto their
// axes; the two moments it gets are the half sum less and plus this half
// difference.)
double InertiaRatio(const cv::Moments& moments) {
    const double difference = std::hypot(2 * moments.mu11, moments.mu20 - moments.mu02);
    if (!(difference > 1e-2)) {
        return 1.0;
    }
    const double halfSum = 0.5 * (moments.mu20 + moments.mu02);
    return (halfSum - 0.5 * difference) / (halfSum + 0.5 * difference);
}

bool PassesInertia(const cv::Moments& moments, const Params& params) {
    return !params.filterByInertia || WithinLimits(InertiaRatio(moments), params.minInertiaRatio,
                                                   params.maxInertiaRatio);
}

bool PassesConvexity(const Outline& outline, const Params& params) {
    if (!params.filterByConvexity) {
        return true;
    }
    Outline hull;
    cv::convexHull(outline, hull);
    const double hullArea = cv::contourArea(hull);
    if (std::fabs(hullArea) < DBL_EPSILON) {
        return false;
    }
    return WithinLimits(cv::contourArea(outline) / hullArea, params.minConvexity, params.maxConvexity);
}

// The radius the library gives an outline: the median distance of its points
// from its centre.
double MedianDistance(const Outline& outline, cv::Point2d centre) {
    std::vector<double> distances;
    distances.reserve(outline.size());
    for (const cv::Point& point : outline) {
        distances.push_back(cv::norm(centre - cv::Point2d(point)));
    }
    std::sort(distances.begin(), distances.end());
    return (distances[(distances.size() - 1) / 2] + distances[distances.size() / 2]) / 2.0;
}

// The outline as the library's search keeps it at one threshold level, or
// nothing when one of its filters rejects it. `binary` is that level's
// picture, of which `window` is cut out.
std::optional<LevelBlob> AsTheSearchKeepsIt(const Outline& outline, const cv::Mat& binary, const cv::Rect& window,
                                            const Params& params) {
    const cv::Moments moments = cv::moments(outline);
    if (!PassesArea(moments, params) || !PassesCircularity(outline, moments, params) ||
        !PassesInertia(moments, params) || !PassesConvexity(outline, params) || moments.m00 == 0.0) {
        return std::nullopt;
    }
    const cv::Point2d centre(moments.m10 / moments.m00, moments.m01 / moments.m00);
    if (params.filterByColor) {
        const int x = std::clamp(cvRound(centre.x) - window.x, 0, binary.cols - 1);
        const int y = std::clamp(cvRound(centre.y) - window.y, 0, binary.rows - 1);
        if (binary.at<uchar>(y, x) != params.blobColor) {
            return std::nullopt;
        }
    }
    return LevelBlob{centre, MedianDistance(outline, centre)};
}

// Where a key point's own outlines can lie. The key point's size is twice the
// median distance of an outline's points from its centre; a piece the edge has
// left of a disk (a cap, a half disk) or of a bar (down to a bar's end, whose
// far corners lie half its length away) reaches no farther than that from its
// centre. An outline merged into the key point lies a merging distance away
// at most, and a pixel more holds the outline's own pixels.
cv::Rect Reach(const cv::KeyPoint& keyPoint, const Params& params, cv::Size picture) {
    // No farther than across the whole picture, whatever the settings say.
    const double across = static_cast<double>(picture.width) + picture.height;
    double reach = keyPoint.size + std::max(0.0f, params.minDistBetweenBlobs) + 2.0;
    if (!(reach < across)) {
        reach = across;
    }
    const cv::Point topLeft(static_cast<int>(std::floor(keyPoint.pt.x - reach)),
                            static_cast<int>(std::floor(keyPoint.pt.y - reach)));
    const cv::Point bottomRight(static_cast<int>(std::ceil(keyPoint.pt.x + reach)) + 1,
                                static_cast<int>(std::ceil(keyPoint.pt.y + reach)) + 1);
    return cv::Rect(topLeft, bottomRight) & cv::Rect(cv::Point(), picture);
}

bool ReachesTheEdge(const cv::Rect& rect, cv::Size picture) {
    return rect.x == 0 || rect.y == 0 || rect.br().x == picture.width || rect.br().y == picture.height;
}

// The sides of `box` (within `window`) that lie on the picture's edge, and
// those that lie on a side of the window inside the picture.
struct Sides {
    bool onPictureEdge = false;
    bool onWindowSide = false;
};

Sides SidesReached(const cv::Rect& box, const cv::Rect& window, cv::Size picture) {
    Sides sides;
    const auto note = [&sides](bool reached, bool windowSideIsPictureEdge) {
        if (reached) {
            (windowSideIsPictureEdge ? sides.onPictureEdge : sides.onWindowSide) = true;
        }
    };
    note(box.x == 0, window.x == 0);
    note(box.y == 0, window.y == 0);
    note(box.br().x == window.width, window.br().x == picture.width);
    note(box.br().y == window.height, window.br().y == picture.height);
    return sides;
}

// The library's series of threshold levels; none when the settings would
// make it endless (the detection itself refuses those).
std::vector<double> Levels(const Params& params) {
    constexpr std::size_t kMostLevels = 1024;
    std::vector<double> levels;
    if (!(params.thresholdStep > 0) || !std::isfinite(params.minThreshold) || !std::isfinite(params.maxThreshold)) {
        return levels;
    }
    for (double level = params.minThreshold; level < params.maxThreshold; level += params.thresholdStep) {
        if (levels.size() == kMostLevels) {
            return {};
        }
        levels.push_back(level);
    }
    return levels;
}

// True when at some threshold level the bright region at the key point's
// centre reaches the picture's edge and is an outline the search merged into
// the key point.
bool IsCut(const cv::Mat& grey, const Params& params, const std::vector<double>& levels,
           const cv::KeyPoint& keyPoint) {
    const cv::Rect window = Reach(keyPoint, params, grey.size());
    const cv::Point seed = cv::Point(cvRound(keyPoint.pt.x), cvRound(keyPoint.pt.y)) - window.tl();
    // Most key points lie far from the edge: none of their outlines can reach it.
    if (!cv::Rect(cv::Point(), window.size()).contains(seed) || !ReachesTheEdge(window, grey.size())) {
        return false;
    }
    const double mergedWithin = std::max(static_cast<double>(params.minDistBetweenBlobs), keyPoint.size / 2.0);
    const cv::Mat centre = grey(cv::Rect(window.tl() + seed, cv::Size(1, 1)));
    cv::Mat centreBinary;
    cv::Mat binary;
    cv::Mat region;
    std::vector<Outline> outlines;
    // The bright region at the centre grows as the level falls, and holds the
    // regions of the levels above. So the levels are walked down from the top:
    // once the region leaves the window, the regions of all lower levels do
    // too (around a dark blob that is the first level at which its centre is
    // bright, where it is one region with its background).
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        // The centre alone first, as the whole picture is thresholded: at the
        // levels at which it is dark there is no bright region around it.
        cv::threshold(centre, centreBinary, *level, 255, cv::THRESH_BINARY);
        if (centreBinary.at<uchar>(0, 0) == 0) {
            continue;
        }
        cv::threshold(grey(window), binary, *level, 255, cv::THRESH_BINARY);
        region = cv::Mat::zeros(window.height + 2, window.width + 2, CV_8UC1);
        cv::Rect box;
        // 8-connected, as the outline search joins a bright region's pixels.
        cv::floodFill(binary, region, seed, cv::Scalar(), &box, cv::Scalar(), cv::Scalar(),
                      8 | cv::FLOODFILL_MASK_ONLY | (255 << 8));
        const Sides sides = SidesReached(box, window, grey.size());
        if (sides.onWindowSide) {
            return false;
        }
        if (!sides.onPictureEdge) {
            continue;
        }
        cv::findContours(region(cv::Rect(1, 1, window.width, window.height)), outlines, cv::RETR_EXTERNAL,
                         cv::CHAIN_APPROX_NONE, window.tl());
        for (const Outline& outline : outlines) {
            const std::optional<LevelBlob> blob = AsTheSearchKeepsIt(outline, binary, window, params);
            // The library merges an outline into a key point whose middle
            // outline lies closer than the larger of the two radii and the
            // least distance between blobs.
            if (blob && cv::norm(blob->centre - cv::Point2d(keyPoint.pt)) < std::max(mergedWithin, blob->radius)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::vector<bool> CutBlobs(const cv::Mat& grey, const cv::SimpleBlobDetector::Params& params,
                           const std::vector<cv::KeyPoint>& keyPoints) {
    std::vector<bool> cut(keyPoints.size(), false);
    if (grey.empty() || grey.type() != CV_8UC1) {
        return cut;
    }
    const std::vector<double> levels = Levels(params);
    for (std::size_t i = 0; i < keyPoints.size(); ++i) {
        cut[i] = IsCut(grey, params, levels, keyPoints[i]);
    }
    return cut;
}

} // namespace PictureEdge
