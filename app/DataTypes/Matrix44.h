#pragma once

#include <array>
#include <string>

#include "DataTypes/Vector3.h"
#include "DataTypes/VectorN.h"
#include "robotcontrolapp.pb.h"

namespace App::DataTypes {

/// A 4x4 homogeneous transform in double precision, row-major: element (r, c)
/// is number 4*r + c. Used as a pose, the translation X, Y, Z is column 3 and
/// the orientation A, B, C (degrees) is R = Rz(A) * Ry(B) * Rx(C).
class Matrix44 {
public:
    /// The identity.
    Matrix44();
    /// Takes the 16 numbers of the message; any other count throws runtime_error.
    explicit Matrix44(const robotcontrolapp::Matrix44& message);

    robotcontrolapp::Matrix44 ToGrpc() const;

    double& operator()(int row, int column);
    const double& operator()(int row, int column) const;

    double GetX() const;
    double GetY() const;
    double GetZ() const;
    void SetX(double v);
    void SetY(double v);
    void SetZ(double v);
    /// Shifts along the base axes, not the rotated ones.
    void Translate(double dx, double dy, double dz);

    void GetOrientation(double& a, double& b, double& c) const;
    /// Replaces the rotation block; translation and last row stay.
    void SetOrientation(double a, double b, double c);
    double GetA() const;
    double GetB() const;
    double GetC() const;
    void SetA(double v);
    void SetB(double v);
    void SetC(double v);

    /// Rows 0 to 2 of the column; row 3 stays.
    void SetColumnVector(int column, const Vector3& v);

    /// L * R is the conventional product R . L: the right operand is applied
    /// after the left one.
    Matrix44 operator*(const Matrix44& right) const;
    /// Transforms a point (the last row is not used).
    Vector3 operator*(const Vector3& v) const;
    /// v must have 4 components.
    VectorN operator*(const VectorN& v) const;

    Matrix44 Inverse() const;

    std::string ToString() const;

private:
    static std::size_t Index(int row, int column);

    std::array<double, 16> m_data;
};

} // namespace App::DataTypes
