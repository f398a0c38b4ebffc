/*
 * Multiplies out the three rotations by hand and appends the result, with the position in the
 * fourth column, to a matrix message row by row.
 */
#include "TcpPose.h"

#include <cmath>

namespace RobotSim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

robotcontrolapp::Matrix44 TcpPose(const std::array<double, 6>& xyzabc) {
    const auto [x, y, z, aDeg, bDeg, cDeg] = xyzabc;
    const double toRad = kPi / 180.0;
    const double ca = std::cos(aDeg * toRad), sa = std::sin(aDeg * toRad);
    const double cb = std::cos(bDeg * toRad), sb = std::sin(bDeg * toRad);
    const double cc = std::cos(cDeg * toRad), sc = std::sin(cDeg * toRad);
    // For A = 90 and B = C = 0 the first row is about 0, -1, 0, x and the second 1, 0, 0, y.
    const double rows[16] = {
        ca * cb, ca * sb * sc - sa * cc, ca * sb * cc + sa * sc, x,
        sa * cb, sa * sb * sc + ca * cc, sa * sb * cc - ca * sc, y,
        -sb,     cb * sc,                cb * cc,                z,
        0.0,     0.0,                    0.0,                    1.0,
    };
    robotcontrolapp::Matrix44 pose;
    for (const double value : rows) {
        pose.add_data(value);
    }
    return pose;
}

} // namespace RobotSim
