#pragma once

#include <cmath>
#include <limits>

// Values reach the detectors and the app from the configuration file, from the
// screen and from picture geometry. Converting a non-finite or out-of-range
// floating-point number to an integer (or a double beyond float to float) is
// undefined behaviour, so every such conversion goes through these helpers.
namespace SafeNumbers {

/// Truncates toward zero like a cast, saturating at the ends of int; NaN gives 0.
inline int TruncToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

/// Holds a wide integer at the ends of int.
inline int ClampToInt(long long value) {
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (value < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

/// Quarter turns brought into 0 to 3 (5 is 1, -1 is 3): the picture and the
/// points turned with it must always count the same turn.
inline int QuarterTurns(long long turns) {
    return static_cast<int>((turns % 4 + 4) % 4);
}

/// A double beyond the range of float has no float value (the conversion is
/// undefined), so it is held at the largest float first; NaN stays NaN.
inline float ToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) {
        return std::numeric_limits<float>::max();
    }
    if (value < -kMax) {
        return std::numeric_limits<float>::lowest();
    }
    return static_cast<float>(value);
}

/// Truncates toward zero into an unsigned count; negative values and NaN give 0.
inline unsigned TruncToUnsigned(double value) {
    if (std::isnan(value) || value <= 0.0) {
        return 0U;
    }
    if (value >= static_cast<double>(std::numeric_limits<unsigned>::max())) {
        return std::numeric_limits<unsigned>::max();
    }
    return static_cast<unsigned>(value);
}

/// Pixel coordinates and quarter-turn counts read from the file are kept within
/// this magnitude: far beyond any picture, yet small enough that sums of a few
/// of them, and OpenCV's fixed-point drawing, cannot overflow.
constexpr long long kCoordinateLimit = 1LL << 20;

inline int ClampCoordinate(long long value) {
    if (value < -kCoordinateLimit) {
        return static_cast<int>(-kCoordinateLimit);
    }
    if (value > kCoordinateLimit) {
        return static_cast<int>(kCoordinateLimit);
    }
    return static_cast<int>(value);
}

/// A floating-point pixel position as a drawable whole pixel, truncated toward zero.
inline int TruncToCoordinate(double value) {
    return ClampCoordinate(TruncToInt(value));
}

/// A floating-point pixel position rounded to the nearest whole pixel.
inline int RoundToCoordinate(double value) {
    return ClampCoordinate(TruncToInt(std::round(value)));
}

} // namespace SafeNumbers
