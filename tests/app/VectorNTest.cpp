/*
 * Checks a float vector whose size is chosen at run time: access by index, arithmetic,
 * normalisation and text output. Results are mostly compared as text with a fixed number of
 * decimals, which covers the size and every component in one step. Operands of different sizes and
 * indexes past the end must throw with a fixed message.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "DataTypes/VectorN.h"
#include "ExpectThrow.h"

using App::DataTypes::VectorN;
using AppTests::ThrowsWith;

namespace {

VectorN Of(std::initializer_list<float> values) { return VectorN(static_cast<unsigned>(values.size()), values.begin()); }

TEST(VectorNTest, ComponentsAreCheckedAgainstTheSize) {
    EXPECT_EQ(VectorN(3).ToString(1), "(0.0, 0.0, 0.0)");
    VectorN v = Of({1, 2, 3});
    v[2] = 7;
    const VectorN& constV = v;
    EXPECT_EQ(constV[2], 7);
    EXPECT_EQ(v.size(), 3u);
    // 3 is the first index past the end. 4000000000 does not fit a signed 32-bit integer and would
    // turn negative there, so a check made on a signed index could miss it.
    for (const unsigned index : {3u, 4u, 4000000000u}) {
        EXPECT_TRUE(ThrowsWith<std::out_of_range>([&] { v[index] = 1; }, "vector component out of range"));
        EXPECT_TRUE(ThrowsWith<std::out_of_range>([&] { (void)constV[index]; }, "vector component out of range"));
    }
    EXPECT_TRUE(ThrowsWith<std::out_of_range>([] { (void)VectorN(0)[0]; }, "vector component out of range"));
    EXPECT_THROW(VectorN(2, nullptr), std::invalid_argument);
}

TEST(VectorNTest, ArithmeticIsComponentwiseAndNeedsEqualSizes) {
    VectorN a = Of({1, -2, 3.5f});
    const VectorN b = Of({0.5f, 2, -1});
    EXPECT_EQ((a + b).ToString(2), "(1.50, 0.00, 2.50)");
    EXPECT_EQ((a - b).ToString(2), "(0.50, -4.00, 4.50)");
    EXPECT_EQ((-a).ToString(1), "(-1.0, 2.0, -3.5)");
    EXPECT_EQ((a * 2.0f).ToString(1), "(2.0, -4.0, 7.0)");
    EXPECT_EQ((a / 2.0).ToString(2), "(0.50, -1.00, 1.75)");
    a += b;
    a -= b;
    EXPECT_EQ(a.ToString(1), "(1.0, -2.0, 3.5)");
    a = a;  // self-assignment keeps the vector
    EXPECT_EQ(a.ToString(1), "(1.0, -2.0, 3.5)");

    const VectorN shorter = Of({1, 2});
    EXPECT_TRUE(ThrowsWith<std::invalid_argument>([&] { (void)(a + shorter); }, "tried to add VectorN with different sizes"));
    EXPECT_TRUE(ThrowsWith<std::invalid_argument>([&] { a += shorter; }, "tried to add VectorN with different sizes"));
    EXPECT_TRUE(
        ThrowsWith<std::invalid_argument>([&] { (void)(a - shorter); }, "tried to subtract VectorN with different sizes"));
    EXPECT_TRUE(ThrowsWith<std::invalid_argument>([&] { a -= shorter; }, "tried to subtract VectorN with different sizes"));
    // The refused += and -= must compare the sizes before they touch a component, so a still has
    // its old values.
    EXPECT_EQ(a.ToString(1), "(1.0, -2.0, 3.5)");
}

TEST(VectorNTest, MagnitudeAndNormalize) {
    VectorN v = Of({3, 0, -4, 0});
    EXPECT_DOUBLE_EQ(v.MagnitudeQ(), 25.0);
    EXPECT_DOUBLE_EQ(v.Magnitude(), 5.0);
    v.Normalize();
    EXPECT_EQ(v.ToString(3), "(0.600, 0.000, -0.800, 0.000)");

    VectorN zero(4);
    // A zero vector has no direction; it stays zero instead of turning into NaN through 0 / 0.
    zero.Normalize();
    EXPECT_EQ(zero.ToString(1), "(0.0, 0.0, 0.0, 0.0)");
}

TEST(VectorNTest, ToStringUsesTheGivenDecimals) {
    const VectorN v = Of({1, -2.5f, 0.126f});
    EXPECT_EQ(v.ToString(2), "(1.00, -2.50, 0.13)");
    // -2.5 lies exactly between two integers and goes to the even one, -2, not to -3.
    EXPECT_EQ(v.ToString(0), "(1, -2, 0)");
    EXPECT_EQ(VectorN(0).ToString(3), "()");
}

} // namespace
