#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

/// Finds a chessboard's inner corners in one picture with both of OpenCV's
/// searches: each finds boards the other misses (the classic one holds on
/// to boards seen at a steep slant; the sector-based one to blurred and noisy
/// ones), so a picture is kept when either finds its board.
namespace ChessboardSearch {

/// Which search found the board.
enum class Found { None, Classic, SectorBased, Both };

/// "both searches", "the classic search", "the sector-based search", "no search".
const char* Describe(Found found);

struct Corners {
    /// The classic search, refined to sub-pixel; empty when it found nothing.
    std::vector<cv::Point2f> classic;
    /// The sector-based search; empty when it found nothing.
    std::vector<cv::Point2f> sectorBased;

    Found FoundBy() const;
    /// The corners to fit the camera to: the sector-based search's where it
    /// found the board (it measures each corner from the whole of its four
    /// squares, which blur and noise move less), else the classic one's.
    const std::vector<cv::Point2f>& Best() const;
};

/// Searches an 8-bit grey picture for a board of `inner` corners (columns x
/// rows). Both searches' corners come in the board's own order (see Orient).
Corners Find(const cv::Mat& grey, cv::Size inner);

/// Puts a found board's corners, row by row, in the board's own order: the
/// board seen from its front (a row runs to the right of its column), and
/// corner 0 beside the board's dark outer corner square. A board whose outer
/// corner squares are all alike (odd x odd or even x even squares) looks the
/// same turned by a half turn; corner 0 is then the one nearer the
/// picture's top-left corner. Two searches of one picture so agree corner
/// for corner.
void Orient(const cv::Mat& grey, cv::Size inner, std::vector<cv::Point2f>& corners);

} // namespace ChessboardSearch
