/*
 * Implements a float vector whose length is fixed by its constructor. Public element access is
 * bounds-checked, and adding or subtracting vectors of different lengths throws. The binary plus
 * and minus copy the left operand and reuse the compound forms, while negation and scaling go
 * through Map.
 */
#include "DataTypes/VectorN.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace App::DataTypes {

namespace {
// More decimals than a double can carry only make the text huge.
constexpr int kMaxDecimals = 64;

// Builds a new vector of the same length from op applied to each component; the input stays
// unchanged.
template <typename Op>
VectorN Map(const VectorN& v, Op op) {
    VectorN result(v.size());
    for (unsigned i = 0; i < v.size(); ++i) {
        result[i] = op(v[i]);
    }
    return result;
}
} // namespace

VectorN::VectorN(unsigned count) : m_values(count, 0.0f) {}

// A null pointer is accepted only with a count of 0. The caller must provide at least count
// readable floats, as the length cannot be checked here.
VectorN::VectorN(unsigned count, const float* values) : m_values(count, 0.0f) {
    if (count > 0 && values == nullptr) {
        throw std::invalid_argument("VectorN: no values given");
    }
    std::copy(values, values + count, m_values.begin());
}

unsigned VectorN::size() const { return static_cast<unsigned>(m_values.size()); }

unsigned VectorN::Checked(unsigned index) const {
    if (index >= size()) {
        throw std::out_of_range("vector component out of range");
    }
    return index;
}

float& VectorN::operator[](unsigned index) { return m_values[Checked(index)]; }

const float& VectorN::operator[](unsigned index) const { return m_values[Checked(index)]; }

VectorN VectorN::operator+(const VectorN& other) const {
    VectorN result(*this);
    result += other;
    return result;
}

// The size check comes before the first write, so a refused addition leaves this vector unchanged.
VectorN& VectorN::operator+=(const VectorN& other) {
    if (other.size() != size()) {
        throw std::invalid_argument("tried to add VectorN with different sizes");
    }
    for (unsigned i = 0; i < size(); ++i) {
        m_values[i] += other.m_values[i];
    }
    return *this;
}

VectorN VectorN::operator-(const VectorN& other) const {
    VectorN result(*this);
    result -= other;
    return result;
}

VectorN& VectorN::operator-=(const VectorN& other) {
    if (other.size() != size()) {
        throw std::invalid_argument("tried to subtract VectorN with different sizes");
    }
    for (unsigned i = 0; i < size(); ++i) {
        m_values[i] -= other.m_values[i];
    }
    return *this;
}

VectorN VectorN::operator-() const {
    return Map(*this, [](float v) { return -v; });
}

VectorN VectorN::operator*(float factor) const {
    return Map(*this, [factor](float v) { return v * factor; });
}

VectorN VectorN::operator/(float divisor) const {
    return Map(*this, [divisor](float v) { return v / divisor; });
}

VectorN VectorN::operator*(double factor) const {
    return Map(*this, [factor](float v) { return static_cast<float>(v * factor); });
}

VectorN VectorN::operator/(double divisor) const {
    return Map(*this, [divisor](float v) { return static_cast<float>(v / divisor); });
}

// The squared length, without the root: (3, 4) gives 25, and Magnitude gives 5. Widening before
// multiplying keeps the squares of large floats from overflowing.
double VectorN::MagnitudeQ() const {
    double sum = 0.0;
    for (const float v : m_values) {
        sum += static_cast<double>(v) * v;
    }
    return sum;
}

double VectorN::Magnitude() const { return std::sqrt(MagnitudeQ()); }

void VectorN::Normalize() {
    const double magnitude = Magnitude();
    // Guards the division below. The squares are taken in double, where even the smallest float
    // does not vanish, so only an all-zero or empty vector stops here.
    if (magnitude == 0.0) {
        return;
    }
    for (float& v : m_values) {
        v = static_cast<float>(v / magnitude);
    }
}

// Decimals outside 0 to 64 are clamped, so -1 prints whole numbers. An empty vector gives "()".
std::string VectorN::ToString(int decimals) const {
    std::ostringstream text;
    text << std::fixed << std::setprecision(std::clamp(decimals, 0, kMaxDecimals)) << "(";
    for (unsigned i = 0; i < size(); ++i) {
        text << (i > 0 ? ", " : "") << m_values[i];
    }
    text << ")";
    return text.str();
}

} // namespace App::DataTypes
