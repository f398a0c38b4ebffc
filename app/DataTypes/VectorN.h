#pragma once

#include <string>
#include <vector>

namespace App::DataTypes {

/// A vector of any length in single precision; used for homogeneous 4-vectors.
class VectorN {
public:
    explicit VectorN(unsigned count);
    /// Copies `count` numbers from `values`.
    VectorN(unsigned count, const float* values);

    unsigned size() const;

    float& operator[](unsigned index);
    const float& operator[](unsigned index) const;

    VectorN operator+(const VectorN& other) const;
    VectorN& operator+=(const VectorN& other);
    VectorN operator-(const VectorN& other) const;
    VectorN& operator-=(const VectorN& other);
    VectorN operator-() const;

    VectorN operator*(float factor) const;
    VectorN operator/(float divisor) const;
    // Computed in double, rounded back to single.
    VectorN operator*(double factor) const;
    VectorN operator/(double divisor) const;

    /// Summed in double.
    double Magnitude() const;
    double MagnitudeQ() const;
    /// Scales to unit length in place; a zero vector stays as it is.
    void Normalize();

    std::string ToString(int decimals) const;

private:
    unsigned Checked(unsigned index) const;

    std::vector<float> m_values;
};

} // namespace App::DataTypes
