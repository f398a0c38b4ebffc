#include "ChessboardSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace ChessboardSearch {

namespace {

// Grey levels by which an outer square must be darker than another to tell
// the board's ends apart; printed black and white differ by far more.
constexpr double kDarkerBy = 40.0;
// The sub-pixel window's half side against the distance to the nearest
// neighbouring corner: wide enough to see the corner's four squares, narrow
// enough to see no other corner.
constexpr double kWindowShare = 0.4;
constexpr int kLeastHalfWindow = 2;
constexpr int kLargestHalfWindow = 11;

cv::Point2f At(const std::vector<cv::Point2f>& corners, cv::Size inner, int row, int col) {
    return corners[static_cast<size_t>(row * inner.width + col)];
}

// The corners read in another order: transposed (square boards only), then
// with the rows and the columns each run backwards or not.
std::vector<cv::Point2f> Reordered(const std::vector<cv::Point2f>& corners, cv::Size inner, bool transpose,
                                   bool flipRows, bool flipCols) {
    std::vector<cv::Point2f> out;
    out.reserve(corners.size());
    for (int row = 0; row < inner.height; ++row) {
        for (int col = 0; col < inner.width; ++col) {
            int r = flipRows ? inner.height - 1 - row : row;
            int c = flipCols ? inner.width - 1 - col : col;
            if (transpose) {
                std::swap(r, c);
            }
            out.push_back(At(corners, inner, r, c));
        }
    }
    return out;
}

// Seen from the board's front, the next corner of a row lies to the right of
// the next row's first corner (the picture's y runs down).
bool SeenFromFront(const std::vector<cv::Point2f>& corners, cv::Size inner) {
    const cv::Point2f origin = corners[0];
    const cv::Point2f alongRow = At(corners, inner, 0, 1) - origin;
    const cv::Point2f alongColumn = At(corners, inner, 1, 0) - origin;
    return alongRow.cross(alongColumn) > 0.0f;
}

// The grey of the outer square diagonally beyond corner 0.
double OuterSquareGrey(const cv::Mat& grey, const std::vector<cv::Point2f>& corners, cv::Size inner) {
    const cv::Point2f origin = corners[0];
    const cv::Point2f centre =
        origin - 0.5f * (At(corners, inner, 0, 1) - origin) - 0.5f * (At(corners, inner, 1, 0) - origin);
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) {
        return std::numeric_limits<double>::max();
    }
    cv::Mat patch;
    // Replicates the picture's border where the square lies beyond it.
    cv::getRectSubPix(grey, cv::Size(3, 3), centre, patch, CV_32F);
    return cv::mean(patch)[0];
}

void Refine(const cv::Mat& grey, cv::Size inner, std::vector<cv::Point2f>& corners) {
    float nearest = std::numeric_limits<float>::max();
    for (int row = 0; row < inner.height; ++row) {
        for (int col = 0; col < inner.width; ++col) {
            const cv::Point2f here = At(corners, inner, row, col);
            if (col + 1 < inner.width) {
                nearest = std::min(nearest, static_cast<float>(cv::norm(At(corners, inner, row, col + 1) - here)));
            }
            if (row + 1 < inner.height) {
                nearest = std::min(nearest, static_cast<float>(cv::norm(At(corners, inner, row + 1, col) - here)));
            }
        }
    }
    const int half = std::clamp(static_cast<int>(nearest * kWindowShare), kLeastHalfWindow, kLargestHalfWindow);
    cv::cornerSubPix(grey, corners, cv::Size(half, half), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.001));
}

} // namespace

const char* Describe(Found found) {
    static const char* const kTexts[] = {"no search", "the classic search", "the sector-based search",
                                         "both searches"};
    return kTexts[static_cast<int>(found)];
}

Found Corners::FoundBy() const {
    if (classic.empty()) {
        return sectorBased.empty() ? Found::None : Found::SectorBased;
    }
    return sectorBased.empty() ? Found::Classic : Found::Both;
}

const std::vector<cv::Point2f>& Corners::Best() const { return sectorBased.empty() ? classic : sectorBased; }

Corners Find(const cv::Mat& grey, cv::Size inner) {
    Corners corners;
    std::vector<cv::Point2f> found;
    if (cv::findChessboardCorners(grey, inner, found, cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
        Refine(grey, inner, found);
        Orient(grey, inner, found);
        corners.classic = found;
    }
    found.clear();
    if (cv::findChessboardCornersSB(grey, inner, found, cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY)) {
        Orient(grey, inner, found);
        corners.sectorBased = found;
    }
    return corners;
}

void Orient(const cv::Mat& grey, cv::Size inner, std::vector<cv::Point2f>& corners) {
    if (inner.width < 2 || inner.height < 2 || corners.size() != static_cast<size_t>(inner.area())) {
        return;
    }
    // The orders a search may give one board: the grid's turns and mirror
    // images that keep its columns x rows, seen from the front.
    struct Order {
        std::vector<cv::Point2f> corners;
        double grey;
    };
    std::vector<Order> orders;
    for (const bool transpose : {false, true}) {
        if (transpose && inner.width != inner.height) {
            continue;
        }
        for (const bool flipRows : {false, true}) {
            for (const bool flipCols : {false, true}) {
                std::vector<cv::Point2f> order = Reordered(corners, inner, transpose, flipRows, flipCols);
                if (SeenFromFront(order, inner)) {
                    const double outerGrey = OuterSquareGrey(grey, order, inner);
                    orders.push_back({std::move(order), outerGrey});
                }
            }
        }
    }
    if (orders.empty()) {
        return;
    }
    const double darkest =
        std::min_element(orders.begin(), orders.end(), [](const Order& a, const Order& b) { return a.grey < b.grey; })
            ->grey;
    const Order* chosen = nullptr;
    for (const Order& order : orders) {
        if (order.grey > darkest + kDarkerBy) {
            continue;
        }
        const cv::Point2f first = order.corners[0];
        if (chosen == nullptr || first.x + first.y < chosen->corners[0].x + chosen->corners[0].y) {
            chosen = &order;
        }
    }
    corners = chosen->corners;
}

} // namespace ChessboardSearch
