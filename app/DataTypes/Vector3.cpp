#include "DataTypes/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace App::DataTypes {

namespace {
constexpr double kPi = 3.141592653589793;
// Shorter vectors have no usable direction.
constexpr float kMinNormalizableMagnitude = 0.0001f;
// Below this product of magnitudes the cosine is reported as 0.
constexpr float kMinMagnitudeProduct = 1e-8f;
// An up vector closer than this to the x direction cannot span a plane with it.
constexpr float kMinUpAngleDeg = 5.0f;
} // namespace

Vector3::Vector3(float x, float y, float z) : x(x), y(y), z(z) {}

Vector3 Vector3::operator+(const Vector3& other) const { return {x + other.x, y + other.y, z + other.z}; }

Vector3 Vector3::operator-(const Vector3& other) const { return {x - other.x, y - other.y, z - other.z}; }

Vector3 Vector3::operator*(float factor) const { return {x * factor, y * factor, z * factor}; }

Vector3 Vector3::operator/(float divisor) const { return {x / divisor, y / divisor, z / divisor}; }

Vector3 Vector3::operator*(double factor) const {
    return {static_cast<float>(x * factor), static_cast<float>(y * factor), static_cast<float>(z * factor)};
}

Vector3 Vector3::operator/(double divisor) const {
    return {static_cast<float>(x / divisor), static_cast<float>(y / divisor), static_cast<float>(z / divisor)};
}

float Vector3::Magnitude() const {
    const float squares = x * x + y * y + z * z;
    return static_cast<float>(std::sqrt(static_cast<double>(squares)));
}

std::optional<Vector3> Vector3::Normalized() const {
    const float magnitude = Magnitude();
    if (magnitude > kMinNormalizableMagnitude) {
        return *this / magnitude;
    }
    return std::nullopt;
}

float Vector3::Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector3 Vector3::Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Vector3::Cos(const Vector3& a, const Vector3& b) {
    const float magnitudes = a.Magnitude() * b.Magnitude();
    if (std::fabs(magnitudes) < kMinMagnitudeProduct) {
        return 0.0f;
    }
    // Rounding can push parallel vectors a hair above 1, which would make the
    // arc cosine taken by callers undefined.
    return std::min(std::fabs(Dot(a, b)) / magnitudes, 1.0f);
}

float Vector3::Angle(const Vector3& a, const Vector3& b) {
    return std::acos(std::clamp(Dot(a, b), -1.0f, 1.0f));
}

void Vector3::RotateXRad(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float y0 = y;
    y = c * y0 - s * z;
    z = s * y0 + c * z;
}

void Vector3::RotateYRad(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float x0 = x;
    x = c * x0 + s * z;
    z = -s * x0 + c * z;
}

void Vector3::RotateZRad(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float x0 = x;
    x = c * x0 - s * y;
    y = s * x0 + c * y;
}

namespace {
float DegToRad(float degrees) { return static_cast<float>(degrees * kPi / 180.0); }

// Angle between two lines (not directions), in degrees: 0 to 90.
float AngleDeg(const Vector3& a, const Vector3& b) {
    return static_cast<float>(std::acos(static_cast<double>(Vector3::Cos(a, b))) * 180.0 / kPi);
}
} // namespace

void Vector3::RotateXDeg(float angle) { RotateXRad(DegToRad(angle)); }

void Vector3::RotateYDeg(float angle) { RotateYRad(DegToRad(angle)); }

void Vector3::RotateZDeg(float angle) { RotateZRad(DegToRad(angle)); }

void Vector3::CreateCoordSystem(Vector3& x, Vector3& up, Vector3& z) {
    const std::optional<Vector3> xn = x.Normalized();
    if (!xn) {
        throw std::invalid_argument("could not create coordinate system, vector x is 0");
    }
    std::optional<Vector3> upn = up.Normalized();
    if (!upn) {
        throw std::invalid_argument("could not create coordinate system, vector up is 0");
    }
    if (AngleDeg(*xn, *upn) < kMinUpAngleDeg) {
        upn = Vector3(1.0f, 0.0f, 0.0f);
        // With x itself along the X axis that replacement would be just as
        // parallel and leave zero axes; Y is then the usable up direction.
        if (AngleDeg(*xn, *upn) < kMinUpAngleDeg) {
            upn = Vector3(0.0f, 1.0f, 0.0f);
        }
    }
    // Deliberately not normalised again: their length is the sine of the angle
    // between x and up.
    const Vector3 zc = Cross(*upn, *xn);
    const Vector3 yc = Cross(*xn, zc);
    x = *xn;
    up = yc;
    z = zc;
}

std::string Vector3::ToString() const {
    char text[64];
    std::snprintf(text, sizeof(text), "(%.1lf, %.1lf, %.1lf)", static_cast<double>(x), static_cast<double>(y),
                  static_cast<double>(z));
    return text;
}

} // namespace App::DataTypes
