#pragma once

#include <string>

#include "robotcontrolapp.pb.h"

namespace RobotSim {

/// One line for a program variable as the robot stores it: a number, or a
/// position with X, Y, Z and the angle A of a cartesian pose, or joint values.
std::string DescribeVariable(const robotcontrolapp::ProgramVariable& variable);

} // namespace RobotSim
