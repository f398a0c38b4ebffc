#pragma once

#include <array>

#include "robotcontrolapp.pb.h"

namespace RobotSim {

/// The 4x4 row-major transform of a pose given as X, Y, Z (mm) and A, B, C
/// (degrees) with the rotation Rz(A)·Ry(B)·Rx(C).
robotcontrolapp::Matrix44 TcpPose(const std::array<double, 6>& xyzabc);

} // namespace RobotSim
