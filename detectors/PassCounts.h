#pragma once

#include <cstddef>
#include <optional>
#include <string>

/// What one contour detection made of its candidates, step by step, so that an
/// operator who sees a part the detector did not report can tell which step
/// dropped it: the colour range, the size limits or the shape test.
struct PassCounts {
    /// Outlines in the colour range (outer and inner ones alike).
    std::size_t rightColour = 0;
    /// Of those, the ones within the size limits; empty when size is not tested.
    std::optional<std::size_t> withinSize;
    /// Of those, the ones that passed the shape test; empty when shape is not tested.
    std::optional<std::size_t> shapeMatched;
    /// The smallest match value of the tested outlines (0: the reference's own
    /// shape); empty when none was tested against a reference.
    std::optional<double> bestMatch;
    /// A match value must stay below this to pass.
    double matchLimit = 0.0;
    /// Of those within the size limits, the ones whose outline touches the
    /// searched picture's edge: no result, and not shape tested.
    std::size_t cutByEdge = 0;
    /// The shape test had no reference and let every outline pass.
    bool noReference = false;

    /// One line for the screen, for example "5 contours of the colour, 2 within
    /// the size limits, 1 cut by the edge, 0 passed the shape test (best match
    /// 0.412, limit 0.3)". The parts cut by the edge are named only when there
    /// are any.
    std::string Describe() const;

    /// ", <count> cut by the edge" for a pass summary (the blob detector's
    /// too); empty for none.
    static std::string CutByTheEdge(std::size_t count);
};
