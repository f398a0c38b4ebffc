#pragma once

#include <array>
#include <string>

#include "DataTypes/Matrix44.h"
#include "DataTypes/ProgramVariable.h"

namespace App::DataTypes {

/// A robot position: joint values, external axis values and a Cartesian pose.
/// Parts the robot control did not send keep their neutral value (zero joints,
/// identity pose).
class PositionVariable : public ProgramVariable {
public:
    using Joints = std::array<double, 6>;
    using ExternalJoints = std::array<double, 3>;

    PositionVariable(const std::string& name, const Matrix44& pose, const ExternalJoints& externalJoints);
    PositionVariable(const std::string& name, const Joints& joints, const ExternalJoints& externalJoints);
    PositionVariable(const std::string& name, const Matrix44& pose, const Joints& joints,
                     const ExternalJoints& externalJoints);

    Joints m_joints{};
    ExternalJoints m_externalJoints{};
    Matrix44 m_pose;
};

} // namespace App::DataTypes
