/*
 * Turns a program variable into one line of text by switching on which value the message holds.
 * DescribeVariable writes the quoted name and passes a position on to DescribePosition, which
 * hands its pose and joint lists to the two helpers. They append to the same stream, so the pieces
 * come out in call order.
 */
#include "VariableText.h"

#include <cmath>
#include <sstream>

#include "Printable.h"

namespace RobotSim {

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

void DescribeCartesian(std::ostream& out, const robotcontrolapp::Matrix44& pose) {
    // The fixed indices below need all 16 values, so a pose of another size is reported by its
    // count instead of read.
    if (pose.data_size() != 16) {
        out << "a cartesian pose of " << pose.data_size() << " numbers instead of 16";
        return;
    }
    // Stored row by row, so indices 3, 7 and 11 end the first three rows; m[4] = 1 with m[0] = 0
    // gives A = 90.
    const auto& m = pose.data();
    // With B = C = 0, as the app writes its poses, the first column of the
    // rotation is (cos A, sin A, 0).
    // Adding 0 turns a -0 from atan2 into the 0 a reader expects.
    out << "X " << m[3] << " Y " << m[7] << " Z " << m[11] << " A "
        << std::atan2(m[4], m[0]) * kDegreesPerRadian + 0.0;
}

void DescribeNumbers(std::ostream& out, const char* label, const google::protobuf::RepeatedField<double>& numbers) {
    out << label;
    for (const double value : numbers) {
        out << " " << value;
    }
}

void DescribePosition(std::ostream& out, const robotcontrolapp::ProgramVariable::ProgramVariablePosition& position) {
    using Position = robotcontrolapp::ProgramVariable::ProgramVariablePosition;
    switch (position.value_case()) {
    case Position::kCartesian:
        DescribeCartesian(out, position.cartesian());
        break;
    case Position::kRobotJoints:
        DescribeNumbers(out, "joints", position.robot_joints().joints());
        break;
    case Position::kBoth:
        DescribeCartesian(out, position.both().cartesian());
        DescribeNumbers(out, ", joints", position.both().robot_joints().joints());
        break;
    case Position::VALUE_NOT_SET:
        out << "a position without a value";
        break;
    }
    // External joints lie outside the value switch, so they are added even to a position without a
    // value.
    if (position.external_joints_size() > 0) {
        DescribeNumbers(out, ", external", position.external_joints());
    }
}

} // namespace

std::string DescribeVariable(const robotcontrolapp::ProgramVariable& variable) {
    std::ostringstream out;
    out << "\"" << Printable(variable.name()) << "\" = ";
    switch (variable.value_case()) {
    case robotcontrolapp::ProgramVariable::kNumber:
        out << variable.number();
        break;
    case robotcontrolapp::ProgramVariable::kPosition:
        DescribePosition(out, variable.position());
        break;
    case robotcontrolapp::ProgramVariable::VALUE_NOT_SET:
        out << "no value";
        break;
    }
    return out.str();
}

} // namespace RobotSim
