#pragma once

#include "DataTypes/Vector3.h"

/// One part found in a picture, as a robot program may receive it.
struct FoundPart {
    /// Robot position of the part's centre, millimetres.
    App::DataTypes::Vector3 centre;
    /// The pose's position: the centre with the offsets turned with the part.
    App::DataTypes::Vector3 target;
    /// Turn about the robot's Z axis in degrees, without the offset angle.
    float angle = 0.0f;
    /// Area in the picture, pixels.
    float area = 0.0f;
    /// Contour detector: the shape match value (lower is better); blob
    /// detector: the blob's area; -1 where there is none.
    float score = -1.0f;
};
