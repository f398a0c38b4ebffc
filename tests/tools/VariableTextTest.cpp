/*
 * Compares the simulator's tool pose with the app's own matrix type and checks the text that
 * describes a program variable. Both tests run a table of cases through one function, without a
 * simulator or a connection. The text cases take their poses from TcpPose, which the first test
 * covers.
 */
#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "DataTypes/Matrix44.h"
#include "TcpPose.h"
#include "VariableText.h"

using robotcontrolapp::ProgramVariable;

namespace {

TEST(TcpPoseTest, MatchesTheAppsOwnPoseType) {
    const std::array<double, 6> poses[] = {
        {300, 0, 400, 0, 180, 0},
        {10, -20, 30, 90, 0, 0},
        {-5.5, 120, 0, 30, -45, 60},
    };
    for (const auto& xyzabc : poses) {
        App::DataTypes::Matrix44 expected;
        expected.SetOrientation(xyzabc[3], xyzabc[4], xyzabc[5]);
        expected.SetX(xyzabc[0]);
        expected.SetY(xyzabc[1]);
        expected.SetZ(xyzabc[2]);
        const auto pose = RobotSim::TcpPose(xyzabc);
        ASSERT_EQ(pose.data_size(), 16);
        for (int i = 0; i < 16; ++i) {
            // The 16 numbers are stored row by row: number 7 is row 1, column 3.
            EXPECT_NEAR(pose.data(i), expected(i / 4, i % 4), 1e-12) << "number " << i << " of pose " << xyzabc[3];
        }
    }
}

ProgramVariable Cartesian(const std::string& name, const robotcontrolapp::Matrix44& pose) {
    ProgramVariable variable;
    variable.set_name(name);
    *variable.mutable_position()->mutable_cartesian() = pose;
    // Three external joints at zero are what gives the expected texts their ending "external 0 0
    // 0".
    for (int i = 0; i < 3; ++i) {
        variable.mutable_position()->add_external_joints(0);
    }
    return variable;
}

TEST(VariableTextTest, NumbersAndPositionsReadAsTheRobotStoresThem) {
    ProgramVariable number;
    number.set_name("Found");
    number.set_number(1);

    ProgramVariable joints;
    joints.set_name("J");
    for (const double j : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) {
        joints.mutable_position()->mutable_robot_joints()->add_joints(j);
    }

    // Cartesian() supplies the name and the external joints. The pose is then set again in the
    // combined field, next to a single joint of 9.
    ProgramVariable both = Cartesian("B", RobotSim::TcpPose({1, 2, 3, 0, 0, 0}));
    *both.mutable_position()->mutable_both()->mutable_cartesian() = RobotSim::TcpPose({1, 2, 3, 0, 0, 0});
    both.mutable_position()->mutable_both()->mutable_robot_joints()->add_joints(9);

    robotcontrolapp::Matrix44 shortPose;
    // One number instead of 16. The text must say so and not read numbers that are not there.
    shortPose.add_data(1);
    ProgramVariable empty;
    empty.set_name("E");

    struct Case {
        ProgramVariable variable;
        std::string text;
    };
    // The texts show A as the only angle. The fourth case starts from -0.0 and must read "A 0",
    // without a minus sign.
    const Case cases[] = {
        {number, "\"Found\" = 1"},
        {Cartesian("P1", RobotSim::TcpPose({100, 50, 0, 45, 0, 0})), "\"P1\" = X 100 Y 50 Z 0 A 45, external 0 0 0"},
        // A sum of 200 degrees is the same turn as -160.
        {Cartesian("P1", RobotSim::TcpPose({-12.5, 0, 3, 200, 0, 0})), "\"P1\" = X -12.5 Y 0 Z 3 A -160, external 0 0 0"},
        {Cartesian("P1", RobotSim::TcpPose({0, 0, 0, -0.0, 0, 0})), "\"P1\" = X 0 Y 0 Z 0 A 0, external 0 0 0"},
        {joints, "\"J\" = joints 1 2 3 4 5 6"},
        {both, "\"B\" = X 1 Y 2 Z 3 A 0, joints 9, external 0 0 0"},
        {Cartesian("P2", shortPose), "\"P2\" = a cartesian pose of 1 numbers instead of 16, external 0 0 0"},
        {empty, "\"E\" = no value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RobotSim::DescribeVariable(c.variable), c.text);
    }
}

} // namespace
