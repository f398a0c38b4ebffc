#pragma once

#include <optional>
#include <string>

namespace App::DataTypes {

/// A 3D point or direction in single precision.
class Vector3 {
public:
    Vector3() = default;
    Vector3(float x, float y, float z);

    Vector3 operator+(const Vector3& other) const;
    Vector3 operator-(const Vector3& other) const;
    Vector3 operator*(float factor) const;
    Vector3 operator/(float divisor) const;
    // Widened to double for the operation, rounded back to single.
    Vector3 operator*(double factor) const;
    Vector3 operator/(double divisor) const;

    float Magnitude() const;
    /// The unit vector, or no value for a vector too short to have a direction.
    std::optional<Vector3> Normalized() const;

    static float Dot(const Vector3& a, const Vector3& b);
    static Vector3 Cross(const Vector3& a, const Vector3& b);
    /// |cos| of the angle between a and b: 1 for parallel and antiparallel vectors.
    static float Cos(const Vector3& a, const Vector3& b);
    /// Arc cosine of the plain dot product: the angle only for unit vectors.
    static float Angle(const Vector3& a, const Vector3& b);

    void RotateXRad(float angle);
    void RotateYRad(float angle);
    void RotateZRad(float angle);
    void RotateXDeg(float angle);
    void RotateYDeg(float angle);
    void RotateZDeg(float angle);

    /// Builds a frame from a direction x and an up vector; all three are replaced.
    static void CreateCoordSystem(Vector3& x, Vector3& up, Vector3& z);

    std::string ToString() const;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

} // namespace App::DataTypes
