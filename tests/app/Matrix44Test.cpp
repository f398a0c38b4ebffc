/*
 * Tests the 4x4 matrix App::DataTypes::Matrix44 against OpenCV and against rotations written out
 * by hand. Pose() builds the test matrices, ToCv() and FromCv() carry them between the two
 * libraries, and ExpectNear() compares element by element. Angles are in degrees: A turns about Z,
 * B about Y and C about X, combined as Rz(A) * Ry(B) * Rx(C). Tolerances differ on purpose: values
 * that are only stored are compared exactly, while products and inverses are held to about single
 * precision.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "Angles.h"
#include "DataTypes/Matrix44.h"
#include "ExpectThrow.h"

using App::DataTypes::Matrix44;
using App::DataTypes::Vector3;
using App::DataTypes::VectorN;
using AppTests::ThrowsWith;

namespace {

using TestSupport::kPi;

// Elementary rotations written out by hand, independent of the code under test.
cv::Matx33d Rx(double deg) {
    // Converts degrees to radians for the standard functions. The elements below are listed row by
    // row.
    const double r = deg * kPi / 180, c = std::cos(r), s = std::sin(r);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
cv::Matx33d Ry(double deg) {
    const double r = deg * kPi / 180, c = std::cos(r), s = std::sin(r);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}
cv::Matx33d Rz(double deg) {
    const double r = deg * kPi / 180, c = std::cos(r), s = std::sin(r);
    // With 90 degrees c is 0 and s is 1, so the x axis (1, 0, 0) goes to (0, 1, 0): positive
    // angles turn counterclockwise seen from +Z.
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

cv::Matx44d ToCv(const Matrix44& m) {
    cv::Matx44d result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            result(r, c) = m(r, c);
        }
    }
    return result;
}

Matrix44 FromCv(const cv::Matx44d& m) {
    // Starts as the identity, but all 16 elements are overwritten, so a last row that no pose
    // would have is carried over too.
    Matrix44 result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            result(r, c) = m(r, c);
        }
    }
    return result;
}

// Position and orientation occupy different elements, so the setters do not disturb one another.
Matrix44 Pose(double x, double y, double z, double a, double b, double c) {
    Matrix44 m;
    m.SetOrientation(a, b, c);
    m.SetX(x);
    m.SetY(y);
    m.SetZ(z);
    return m;
}

// A tolerance of 0.0 demands equal values; the element's indices are added to a failure.
void ExpectNear(const Matrix44& actual, const cv::Matx44d& expected, double tolerance) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "element (" << r << ", " << c << ")";
        }
    }
}

TEST(Matrix44Test, DefaultIsIdentityAndTheProtocolMessageKeepsRowMajorOrder) {
    const Matrix44 identity;
    ExpectNear(identity, cv::Matx44d::eye(), 0.0);

    robotcontrolapp::Matrix44 message;
    for (int i = 0; i < 16; ++i) {
        // Element (r, c) gets 4 * r + c + 0.5, so each value shows its own place. The last column
        // then holds 3.5, 7.5 and 11.5 for X, Y and Z; reading column by column would give other
        // numbers.
        message.add_data(i + 0.5);
    }
    const Matrix44 m(message);
    EXPECT_EQ(m(1, 2), 6.5);  // row 1, column 2 is number 6
    EXPECT_EQ(m.GetX(), 3.5);
    EXPECT_EQ(m.GetY(), 7.5);
    EXPECT_EQ(m.GetZ(), 11.5);
    EXPECT_EQ(m.ToGrpc().SerializeAsString(), message.SerializeAsString());
}

TEST(Matrix44Test, ProtocolMessageWithOtherThanSixteenNumbersIsRejected) {
    // Covers empty, a 3x4 matrix without its last row, and one number too few or too many.
    for (const int count : {0, 12, 15, 17}) {
        robotcontrolapp::Matrix44 message;
        for (int i = 0; i < count; ++i) {
            message.add_data(1.0);
        }
        EXPECT_TRUE(ThrowsWith<std::runtime_error>(
            [&] { Matrix44{message}; },
            "could not initialize Matrix44, GRPC matrix had invalid element count " + std::to_string(count)));
    }
}

TEST(Matrix44Test, IndexOutsideTheMatrixThrows) {
    Matrix44 m;
    const Matrix44& constM = m;
    // Row and column have to be checked separately. As a flat index 4 * row + column, (0, 4) gives
    // 4 and (2, -1) gives 7, both inside the storage but belonging to another element.
    const std::vector<std::pair<int, int>> outside = {{4, 0}, {0, 4}, {-1, 2}, {2, -1}, {1000000, 0}};
    for (const auto& [row, column] : outside) {
        // Writing goes through the non-const operator and reading through the const one; each
        // needs its own check.
        EXPECT_TRUE(ThrowsWith<std::out_of_range>([&] { m(row, column) = 1; }, "matrix index out of range"));
        EXPECT_TRUE(ThrowsWith<std::out_of_range>([&] { (void)constM(row, column); }, "matrix index out of range"));
    }
    // A column vector outside the matrix would write past its storage.
    EXPECT_TRUE(ThrowsWith<std::out_of_range>([&] { m.SetColumnVector(4, Vector3(1, 2, 3)); },
                                              "matrix index out of range"));
    // None of the refused writes may have changed an element.
    ExpectNear(m, cv::Matx44d::eye(), 0.0);
}

TEST(Matrix44Test, SetOrientationBuildsRzRyRxAndKeepsTheTranslation) {
    struct Case {
        double a, b, c;
    };
    const Case cases[] = {{30, 20, 10}, {-170, 45, 170}, {90, 0, 0}, {0, -60, 135}, {12.5, 89.5, -33}};
    for (const auto& k : cases) {
        Matrix44 m;
        m.SetX(1);
        m.SetY(2);
        m.SetZ(3);
        m(3, 0) = 7;  // the last row is left alone
        m.SetOrientation(k.a, k.b, k.c);

        // Read from right to left: the turn by C about X acts first, then B about Y, then A about
        // Z, all about fixed axes. The hand-written factors fix this order independently of
        // SetOrientation().
        const cv::Matx33d rotation = Rz(k.a) * Ry(k.b) * Rx(k.c);
        cv::Matx44d expected = cv::Matx44d::eye();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                expected(r, c) = rotation(r, c);
            }
        }
        expected(0, 3) = 1;
        expected(1, 3) = 2;
        expected(2, 3) = 3;
        expected(3, 0) = 7;
        SCOPED_TRACE(testing::Message() << "A " << k.a << " B " << k.b << " C " << k.c);
        ExpectNear(m, expected, 1e-12);
    }
}

// At B = 90 or -90 the axes of A and C fall together, and many pairs give the same matrix. The
// convention tested here sets A to 0 and puts the whole turn into C: A = 40, C = 10 at B = 90
// reads back as C = 10 - 40 = -30, and A = 10, C = 20 at B = -90 as 20 + 10 = 30.
TEST(Matrix44Test, OrientationReadsBackAndFoldsTheTurnIntoCNearPlusMinus90) {
    struct Case {
        double a, b, c;           // set
        double ea, eb, ec;        // read back
    };
    // An angle of 180 has to come back as 180, not as -180, although both describe the same turn.
    const Case cases[] = {
        {30, 20, 10, 30, 20, 10},
        {-170, 45, 170, -170, 45, 170},
        {180, -30, -90, 180, -30, -90},
        {0, 89.9, 0, 0, 89.9, 0},        // 0.0017 rad from the pole: still the general branch
        {0, 90, 0, 0, 90, 0},
        {40, 90, 10, 0, 90, -30},       // at B = 90 only C - A is defined
        {10, -90, 20, 0, -90, 30},      // at B = -90 only C + A is defined
        {25, 89.97, 5, 0, 89.97, -20},  // within 0.001 rad of the pole
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "A " << k.a << " B " << k.b << " C " << k.c);
        Matrix44 m = Pose(4, 5, 6, k.a, k.b, k.c);
        double a = 0, b = 0, c = 0;
        m.GetOrientation(a, b, c);
        EXPECT_NEAR(a, k.ea, 1e-6);
        EXPECT_NEAR(b, k.eb, 1e-6);
        EXPECT_NEAR(c, k.ec, 1e-2);  // the folded turn is exact only at the pole itself
        // The single getters must follow the same rule as GetOrientation(), near the poles as
        // well.
        EXPECT_DOUBLE_EQ(m.GetA(), a);
        EXPECT_DOUBLE_EQ(m.GetB(), b);
        EXPECT_DOUBLE_EQ(m.GetC(), c);
        EXPECT_EQ(m.GetX(), 4);
        EXPECT_EQ(m.GetY(), 5);
        EXPECT_EQ(m.GetZ(), 6);
    }
}

// The angles chosen for B stay well away from 90 and -90, where A and C could not be read back
// separately. The angles pass through sine and cosine and get a small tolerance; the translation
// must stay exactly as it was.
TEST(Matrix44Test, SettingOneAngleKeepsTheOthersAndTheTranslation) {
    Matrix44 m = Pose(100, -200, 300, 0, 20, 10);
    m.SetA(45);
    EXPECT_NEAR(m.GetA(), 45, 1e-9);
    EXPECT_NEAR(m.GetB(), 20, 1e-9);
    EXPECT_NEAR(m.GetC(), 10, 1e-9);
    m.SetB(-35);
    m.SetC(170);
    EXPECT_NEAR(m.GetA(), 45, 1e-9);
    EXPECT_NEAR(m.GetB(), -35, 1e-9);
    EXPECT_NEAR(m.GetC(), 170, 1e-9);
    EXPECT_EQ(m.GetX(), 100);
    EXPECT_EQ(m.GetY(), -200);
    EXPECT_EQ(m.GetZ(), 300);
}

// The matrix is turned so that the two possible meanings differ. Along the base axes X becomes 1 +
// 10 = 11; along the matrix's own axes, turned by 90 degrees, X would become 1 - 20 = -19.
TEST(Matrix44Test, TranslateShiftsAlongTheBaseAxes) {
    Matrix44 m = Pose(1, 2, 3, 90, 30, 0);
    m.Translate(10, 20, 30);
    EXPECT_EQ(m.GetX(), 11);
    EXPECT_EQ(m.GetY(), 22);
    EXPECT_EQ(m.GetZ(), 33);
    EXPECT_NEAR(m.GetA(), 90, 1e-9);
}

// The operands are reversed compared with the usual matrix notation: left * right here is R.L in
// OpenCV. Anyone who chains transforms must write the one that acts first on the left.
TEST(Matrix44Test, ProductAppliesTheRightOperandAfterTheLeft) {
    Matrix44 translation;
    translation.SetX(10);
    Matrix44 rotation;
    rotation.SetOrientation(90, 0, 0);

    // Shift, then turn: the origin moves to (10, 0, 0) and the turn by 90 degrees takes it to (0,
    // 10, 0). In the other order below the turn leaves the origin in place and the shift ends at
    // (10, 0, 0).
    const Matrix44 lr = translation * rotation;
    EXPECT_NEAR(lr.GetX(), 0, 1e-6);
    EXPECT_NEAR(lr.GetY(), 10, 1e-6);
    EXPECT_NEAR(lr.GetZ(), 0, 1e-6);
    const Matrix44 rl = rotation * translation;
    EXPECT_NEAR(rl.GetX(), 10, 1e-6);
    EXPECT_NEAR(rl.GetY(), 0, 1e-6);

    // General operands against OpenCV's conventional product R.L; the running
    // sum is single precision, so agreement is to float accuracy.
    const Matrix44 left = Pose(120.5, -33.25, 410, 33, -12, 71);
    Matrix44 right = Pose(-5, 250, 17.5, -120, 40, 5);
    right(3, 1) = 0.25;  // not a pose: every term of the sum matters
    const cv::Matx44d expected = ToCv(right) * ToCv(left);
    const Matrix44 product = left * right;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The tolerance grows with the value, because float rounding does: about 0.00001 near
            // zero, but about 0.004 for an element of 400.
            EXPECT_NEAR(product(r, c), expected(r, c), 1e-5 * (1 + std::fabs(expected(r, c))));
            // The stored sum is a single-precision value.
            EXPECT_EQ(product(r, c), static_cast<double>(static_cast<float>(product(r, c))));
        }
    }
}

// Unlike the matrix product, the product with a vector follows the usual notation, matrix times
// column vector.
TEST(Matrix44Test, PointAndFourVectorProductsMatchOpenCv) {
    Matrix44 m = Pose(10, -20, 30, 25, 35, -45);
    m(3, 0) = 0.5;  // used by the 4-vector product, ignored for a point
    const cv::Matx44d cvM = ToCv(m);

    const Vector3 point = m * Vector3(1.5f, -2.0f, 4.0f);
    // A point counts as having a fourth component of 1, so the translation is added once.
    const cv::Vec4d expectedPoint = cvM * cv::Vec4d(1.5, -2.0, 4.0, 1.0);
    EXPECT_NEAR(point.x, expectedPoint[0], 1e-4);
    EXPECT_NEAR(point.y, expectedPoint[1], 1e-4);
    EXPECT_NEAR(point.z, expectedPoint[2], 1e-4);

    // The fourth component 2 makes the translation count twice. The last result is 0.5 * 1.5 + 1 *
    // 2 = 2.75, which shows that the bottom row is used.
    const float values[] = {1.5f, -2.0f, 4.0f, 2.0f};
    const VectorN v = m * VectorN(4, values);
    const cv::Vec4d expected = cvM * cv::Vec4d(1.5, -2.0, 4.0, 2.0);
    ASSERT_EQ(v.size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[i], expected[static_cast<int>(i)], 1e-4);
    }

    // Length 3 is refused as well: a VectorN is not taken for a point, which has to be passed as a
    // Vector3.
    for (const unsigned size : {0u, 3u, 5u}) {
        EXPECT_TRUE(ThrowsWith<std::length_error>([&] { (void)(m * VectorN(size)); },
                                                  "Matrix44: multiplication with VectorN of this length is not implemented"));
    }
}

TEST(Matrix44Test, InverseMatchesOpenCvAndLeavesTheMatrixUnchanged) {
    cv::Matx44d noPose(0, 2, 1, -3,  //
                       4, 0, 0, 1,   //
                       1, 1, 0, 5,   //
                       0, 3, -2, 0);  // zero diagonal: every step needs a row or column swap
    // Diagonal values from 0.02 to 300 lie far apart; the small one must not be taken for zero,
    // and its inverse is 50.
    cv::Matx44d scaled(5, 0, 0, 7,  //
                       0, 0.02, 0, -4,  //
                       0, 0, 300, 1,  //
                       0, 0, 0, 1);
    cv::Matx44d general(2, -1, 0.5, 3,  //
                        0.3, 4, -2, 1,  //
                        -1, 0.7, 3, -2,  //
                        0.2, 0.1, -0.4, 1.5);
    const std::vector<cv::Matx44d> cases = {ToCv(Pose(100, 0, 0, 90, 0, 0)), ToCv(Pose(-40, 220, 12, 33, -70, 150)),
                                            noPose, scaled, general};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c);
        const Matrix44 m = FromCv(c);
        const Matrix44 inverse = m.Inverse();
        // Inverse() returns a new matrix; the source has to be equal to the last bit.
        ExpectNear(m, c, 0.0);
        const cv::Matx44d expected = c.inv(cv::DECOMP_LU);
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(inverse(r, k), expected(r, k), 1e-5 * (1 + std::fabs(expected(r, k))));
            }
        }
    }
}

// The inverse first takes away the position and then turns back. The point (100, 1, 0) becomes (0,
// 1, 0) and, turned by -90 degrees about Z, (1, 0, 0).
TEST(Matrix44Test, InverseOfAPoseTakesItsPositionBackToTheOrigin) {
    const Matrix44 pose = Pose(100, 0, 0, 90, 0, 0);
    const Vector3 origin = pose.Inverse() * Vector3(100, 0, 0);
    EXPECT_NEAR(origin.x, 0, 1e-4);
    EXPECT_NEAR(origin.y, 0, 1e-4);
    EXPECT_NEAR(origin.z, 0, 1e-4);
    // Hand-derived: Rz(90)^-1 takes (0, 1, 0) to (1, 0, 0).
    const Vector3 v = pose.Inverse() * Vector3(100, 1, 0);
    EXPECT_NEAR(v.x, 1, 1e-4);
    EXPECT_NEAR(v.y, 0, 1e-4);
}

TEST(Matrix44Test, InverseOfASingularMatrixThrows) {
    Matrix44 zero;
    for (int r = 0; r < 4; ++r) {
        // Clearing the diagonal of the identity leaves a matrix of zeros.
        zero(r, r) = 0;
    }
    // Has no zero row, but its first two rows are equal, so the determinant is zero all the same.
    // That shows up only during the elimination.
    Matrix44 twoEqualRows = FromCv(cv::Matx44d(1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 0, 1));
    for (const Matrix44& m : {zero, twoEqualRows}) {
        EXPECT_TRUE(ThrowsWith<std::runtime_error>([&] { (void)m.Inverse(); }, "Matrix inversion: determinant is zero"));
    }
}

TEST(Matrix44Test, ToStringShowsFourRowsWithThreeDecimals) {
    EXPECT_EQ(Matrix44().ToString(),
              "( 1.000 0.000 0.000 0.000 )\n"
              "( 0.000 1.000 0.000 0.000 )\n"
              "( 0.000 0.000 1.000 0.000 )\n"
              "( 0.000 0.000 0.000 1.000 )\n");
    Matrix44 m;
    // Rounded and not cut off: -12.3456 is shown as -12.346. The large value below must appear in
    // full, without an exponent.
    m.SetX(-12.3456);
    m.SetY(1234567.0);
    const std::string firstRows =
        "( 1.000 0.000 0.000 -12.346 )\n"
        "( 0.000 1.000 0.000 1234567.000 )\n";
    EXPECT_EQ(m.ToString().substr(0, firstRows.size()), firstRows);
}

} // namespace
