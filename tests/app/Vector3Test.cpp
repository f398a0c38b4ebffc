/*
 * Checks a three-component float vector: arithmetic, normalisation, angles, rotation, building a
 * coordinate frame and text output. Expected values come from OpenCV or are worked out by hand.
 * The table-driven tests put a text for the current row into a scoped trace, so a failure tells
 * which row broke, and compare through one helper whose tolerance can be set to zero where float
 * results are exact. No test depends on another.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "Angles.h"
#include "DataTypes/Vector3.h"
#include "ExpectThrow.h"

using App::DataTypes::Vector3;
using AppTests::ThrowsWith;

namespace {

using TestSupport::kPi;

// Each axis is compared on its own, so a failure names the one that differs. A tolerance of 0
// demands equal values; the default of 1e-5 leaves room for the rounding of roots and sines. A NaN
// fails at any tolerance.
void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(Vector3Test, ArithmeticAndProductsMatchOpenCv) {
    const Vector3 a(1.5f, -2.0f, 3.25f);
    const Vector3 b(-4.0f, 0.5f, 2.0f);
    const cv::Vec3f ca(1.5f, -2.0f, 3.25f);
    const cv::Vec3f cb(-4.0f, 0.5f, 2.0f);

    EXPECT_EQ(Vector3().ToString(), "(0.0, 0.0, 0.0)");
    // The inputs are multiples of 1/4, so sums, products and halves are exact in float and a
    // tolerance of 0 holds, as in 3.25 / 2 = 1.625.
    ExpectNear(a + b, Vector3(-2.5f, -1.5f, 5.25f), 0);
    ExpectNear(a - b, Vector3(5.5f, -2.5f, 1.25f), 0);
    ExpectNear(a * 2.0f, Vector3(3.0f, -4.0f, 6.5f), 0);
    ExpectNear(a / 2.0, Vector3(0.75f, -1.0f, 1.625f), 0);
    EXPECT_FLOAT_EQ(Vector3::Dot(a, b), ca.dot(cb));
    const cv::Vec3f cross = ca.cross(cb);
    ExpectNear(Vector3::Cross(a, b), Vector3(cross[0], cross[1], cross[2]), 0);
    EXPECT_FLOAT_EQ(a.Magnitude(), static_cast<float>(cv::norm(ca)));

    // Division by zero follows floating-point rules instead of failing.
    const Vector3 inf = Vector3(1, -1, 0) / 0.0f;
    EXPECT_TRUE(std::isinf(inf.x) && inf.x > 0);
    EXPECT_TRUE(std::isinf(inf.y) && inf.y < 0);
    EXPECT_TRUE(std::isnan(inf.z));
}

// The lengths 5e-5 and 1e-3 lie on either side of the limit. NaN must give no result as well, so
// the limit has to be tested in a form that NaN fails: "length > limit" refuses it, while "length
// < limit" as the reason to refuse would let it pass.
TEST(Vector3Test, NormalizedNeedsAMagnitudeAboveOneTenThousandth) {
    struct Case {
        Vector3 v;
        std::optional<Vector3> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{0, 0, 5e-5f}, std::nullopt},
        {{0, 0, 0}, std::nullopt},
        {{nan, 0, 0}, std::nullopt},
        {{0, 0, 1e-3f}, Vector3(0, 0, 1)},
        {{3, -4, 0}, Vector3(0.6f, -0.8f, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.ToString());
        const auto n = c.v.Normalized();
        ASSERT_EQ(n.has_value(), c.expected.has_value());
        if (n) {
            ExpectNear(*n, *c.expected);
        }
    }
}

// Cos allows for the lengths and drops the sign, so opposite vectors give 1, and a zero vector
// gives 0 instead of NaN. Angle is the arc cosine of the raw, clamped dot product, so it is the
// true angle only for unit vectors: (1, 1, 0) and (2, 0, 0) give 0 although they stand 45 degrees
// apart.
TEST(Vector3Test, CosIgnoresDirectionAndAngleUsesThePlainDotProduct) {
    struct Case {
        Vector3 a, b;
        float cos, angle;
    };
    const float halfPi = static_cast<float>(kPi / 2);
    const Case cases[] = {
        {{1, 0, 0}, {-1, 0, 0}, 1.0f, static_cast<float>(kPi)},
        {{1, 0, 0}, {1, 0, 0}, 1.0f, 0.0f},
        {{1, 0, 0}, {0, 1, 0}, 0.0f, halfPi},
        {{1, 1, 0}, {2, 0, 0}, static_cast<float>(std::sqrt(0.5)), 0.0f},  // dot 2 is clamped to 1
        {{0, 0, 0}, {1, 0, 0}, 0.0f, halfPi},
        {{0.6f, 0.8f, 0}, {-0.6f, -0.8f, 0}, 1.0f, static_cast<float>(kPi)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.ToString() + " " + c.b.ToString());
        EXPECT_NEAR(Vector3::Cos(c.a, c.b), c.cos, 1e-6);
        // Catches a cosine rounded just past 1, which the tolerance above would accept.
        EXPECT_LE(Vector3::Cos(c.a, c.b), 1.0f);
        EXPECT_NEAR(Vector3::Angle(c.a, c.b), c.angle, 1e-6);
    }
}

// A positive angle turns Y towards Z about the X axis, Z towards X about Y, and X towards Y about
// Z. That cyclic order is why the signs of the sines in ry are swapped against rx and rz.
TEST(Vector3Test, RotationsTurnCounterClockwiseAboutEachAxis) {
    // Rotation matrices written out by hand for the same angle.
    const double deg = 35;
    const double r = deg * kPi / 180, c = std::cos(r), s = std::sin(r);
    const cv::Matx33d rx(1, 0, 0, 0, c, -s, 0, s, c);
    const cv::Matx33d ry(c, 0, s, 0, 1, 0, -s, 0, c);
    const cv::Matx33d rz(c, -s, 0, s, c, 0, 0, 0, 1);
    const cv::Vec3d p(1.5, -2.0, 3.0);

    struct Case {
        const char* axis;
        void (Vector3::*deg)(float);
        void (Vector3::*rad)(float);
        cv::Matx33d rotation;
    };
    const Case cases[] = {{"X", &Vector3::RotateXDeg, &Vector3::RotateXRad, rx},
                          {"Y", &Vector3::RotateYDeg, &Vector3::RotateYRad, ry},
                          {"Z", &Vector3::RotateZDeg, &Vector3::RotateZRad, rz}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.axis);
        const cv::Vec3d e = k.rotation * p;
        Vector3 byDeg(1.5f, -2.0f, 3.0f);
        (byDeg.*k.deg)(static_cast<float>(deg));
        ExpectNear(byDeg, Vector3(static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])));
        // The rotations change the vector in place, so the radian variant needs a fresh point;
        // going on with byDeg would turn it by 70 degrees in all.
        Vector3 byRad(1.5f, -2.0f, 3.0f);
        (byRad.*k.rad)(static_cast<float>(r));
        ExpectNear(byRad, byDeg);
    }
}

// x and up are read and then overwritten; z receives the third axis. The expected rows fit z = up
// cross x, then up = x cross z, after x and up are brought to length 1. In the tilted row up
// becomes (h, h, 0), which gives z = (0, 0, -h) and a new up of (0, h, 0).
TEST(Vector3Test, CreateCoordSystemBuildsAFrameFromDirectionAndUp) {
    struct Case {
        const char* what;
        Vector3 x, up;
        Vector3 ex, eup, ez;
    };
    const float h = static_cast<float>(std::sqrt(0.5));
    const Case cases[] = {
        {"axes", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        // Not re-normalised: up and z have the length sin(45 deg).
        {"tilted up", {2, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, h, 0}, {0, 0, -h}},
        // Up within 5 deg of x, or of its opposite, is replaced by the X axis.
        {"up near x", {0, 3, 0}, {0, 1, 0.05f}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"up opposite x", {0, 3, 0}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        // x along the X axis with such an up: the X axis cannot serve, Y does.
        {"x along X, up near x", {5, 0, 0}, {1, 0.01f, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vector3 x = c.x, up = c.up, z(9, 9, 9);
        Vector3::CreateCoordSystem(x, up, z);
        ExpectNear(x, c.ex);
        ExpectNear(up, c.eup);
        ExpectNear(z, c.ez);
    }
}

TEST(Vector3Test, CreateCoordSystemRejectsZeroVectorsAndLeavesThemUnchanged) {
    Vector3 x(0, 0, 5e-5f), up(0, 1, 0), z(7, 7, 7);
    EXPECT_TRUE(ThrowsWith<std::invalid_argument>([&] { Vector3::CreateCoordSystem(x, up, z); },
                                                  "could not create coordinate system, vector x is 0"));
    x = Vector3(1, 0, 0);
    up = Vector3(0, 0, 0);
    EXPECT_TRUE(ThrowsWith<std::invalid_argument>([&] { Vector3::CreateCoordSystem(x, up, z); },
                                                  "could not create coordinate system, vector up is 0"));
    ExpectNear(x, Vector3(1, 0, 0), 0);
    ExpectNear(z, Vector3(7, 7, 7), 0);
}

TEST(Vector3Test, ToStringHasOneDecimalAndStaysShort) {
    EXPECT_EQ(Vector3(1.5f, -2.0f, 0.0f).ToString(), "(1.5, -2.0, 0.0)");
    EXPECT_EQ(Vector3(0.04f, 123.46f, -0.06f).ToString(), "(0.0, 123.5, -0.1)");
    const float big = std::numeric_limits<float>::max();
    // Written out in full, the largest float has 39 digits before the point, so three of them
    // would pass 120 characters. The text has to stay within 63 even then.
    EXPECT_LE(Vector3(big, -big, big).ToString().size(), 63u);
}

} // namespace
