/*
 * Builds a position from a pose, joint values or both, always with external axes.
 */
#include "DataTypes/PositionVariable.h"

namespace App::DataTypes {

// The joints stay at zero, which cannot be told apart from a real all-zero position.
PositionVariable::PositionVariable(const std::string& name, const Matrix44& pose,
                                   const ExternalJoints& externalJoints)
    : ProgramVariable(name), m_externalJoints(externalJoints), m_pose(pose) {}

// The pose stays the identity; it is not computed from the joints.
PositionVariable::PositionVariable(const std::string& name, const Joints& joints,
                                   const ExternalJoints& externalJoints)
    : ProgramVariable(name), m_joints(joints), m_externalJoints(externalJoints) {}

PositionVariable::PositionVariable(const std::string& name, const Matrix44& pose, const Joints& joints,
                                   const ExternalJoints& externalJoints)
    : ProgramVariable(name), m_joints(joints), m_externalJoints(externalJoints), m_pose(pose) {}

} // namespace App::DataTypes
