#pragma once

/// The settings that turn a found part into the pose a robot gets: the
/// offsets, given in the part's own frame, and the parts' height over the
/// marks' plane (used with a camera model). A value, replaced whole when one
/// of them changes, so a call computes its pose from one consistent set.
struct ResultSettings {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float offsetZ = 0.0f;
    float offsetAngle = 0.0f;
    /// Millimetres of the parts' top faces above the marks' plane.
    float partHeight = 0.0f;
};
