/*
 * Keeps a 4x4 transform as sixteen doubles and converts it to and from the protobuf message,
 * position and angle values, and text. Apart from the message conversion, element access goes
 * through Index, which throws on a row or column outside 0 to 3. The single-angle getters and
 * setters all work through GetOrientation and SetOrientation, so they share one angle convention.
 * Products and the inverse round intermediate values to single precision, so their results are
 * coarser than the stored doubles.
 */
#include "DataTypes/Matrix44.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace App::DataTypes {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kHalfPi = 1.5707963267948966;
// Within this distance (radians) of +-90 deg about Y, A and C turn about the
// same axis and cannot be told apart; the whole turn is reported in C.
constexpr double kGimbalLockTolerance = 0.001;
// A running pivot product below this counts as a singular matrix.
constexpr float kMinDeterminant = 1e-10f;
constexpr int kTranslationColumn = 3;
} // namespace

Matrix44::Matrix44() : m_data{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

Matrix44::Matrix44(const robotcontrolapp::Matrix44& message) {
    // Checked before the loop, which reads exactly 16 elements and relies on the message having
    // them.
    if (message.data_size() != static_cast<int>(m_data.size())) {
        throw std::runtime_error("could not initialize Matrix44, GRPC matrix had invalid element count " +
                                 std::to_string(message.data_size()));
    }
    for (std::size_t i = 0; i < m_data.size(); ++i) {
        m_data[i] = message.data(static_cast<int>(i));
    }
}

// Writes the elements in storage order, row by row, which is the order the message constructor
// reads, so a round trip keeps each value.
robotcontrolapp::Matrix44 Matrix44::ToGrpc() const {
    robotcontrolapp::Matrix44 message;
    for (const double v : m_data) {
        message.add_data(v);
    }
    return message;
}

// Maps (1, 3) to 4 * 1 + 3 = 7. Both indices are checked separately because (0, 5) would otherwise
// land silently on element (1, 1).
std::size_t Matrix44::Index(int row, int column) {
    if (row < 0 || row > 3 || column < 0 || column > 3) {
        throw std::out_of_range("matrix index out of range");
    }
    return static_cast<std::size_t>(4 * row + column);
}

double& Matrix44::operator()(int row, int column) { return m_data[Index(row, column)]; }

const double& Matrix44::operator()(int row, int column) const { return m_data[Index(row, column)]; }

double Matrix44::GetX() const { return (*this)(0, kTranslationColumn); }
double Matrix44::GetY() const { return (*this)(1, kTranslationColumn); }
double Matrix44::GetZ() const { return (*this)(2, kTranslationColumn); }
void Matrix44::SetX(double v) { (*this)(0, kTranslationColumn) = v; }
void Matrix44::SetY(double v) { (*this)(1, kTranslationColumn) = v; }
void Matrix44::SetZ(double v) { (*this)(2, kTranslationColumn) = v; }

void Matrix44::Translate(double dx, double dy, double dz) {
    SetX(GetX() + dx);
    SetY(GetY() + dy);
    SetZ(GetZ() + dz);
}

// Inverts the formulas of SetOrientation. The square root is never negative, so B comes out
// between -90 and 90 degrees. A rotation set with B = 120 and A = C = 0 therefore reads back as B
// = 60 with A and C half a turn away: the same rotation, but other numbers.
void Matrix44::GetOrientation(double& a, double& b, double& c) const {
    const Matrix44& m = *this;
    b = std::atan2(-m(2, 0), std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0)));
    if (std::fabs(b - kHalfPi) < kGimbalLockTolerance) {
        a = 0.0;
        // With B at 90 degrees these two elements are the sine and cosine of C - A, so A = 30, C =
        // 50 is reported as A = 0, C = 20.
        c = std::atan2(m(0, 1), m(1, 1));
    } else if (std::fabs(b + kHalfPi) < kGimbalLockTolerance) {
        a = 0.0;
        // With B at -90 degrees the elements are -sin(A + C) and cos(A + C), hence the outer
        // minus: A = 30, C = 50 is reported as A = 0, C = 80.
        c = -std::atan2(m(0, 1), m(1, 1));
    } else {
        // Positive here, since B lies strictly inside +-90 degrees, so dividing by it keeps the
        // quadrant atan2 picks.
        const double cB = std::cos(b);
        a = std::atan2(m(1, 0) / cB, m(0, 0) / cB);
        c = std::atan2(m(2, 1) / cB, m(2, 2) / cB);
    }
    a *= kRadToDeg;
    b *= kRadToDeg;
    c *= kRadToDeg;
}

void Matrix44::SetOrientation(double a, double b, double c) {
    const double sA = std::sin(a * kDegToRad), cA = std::cos(a * kDegToRad);
    const double sB = std::sin(b * kDegToRad), cB = std::cos(b * kDegToRad);
    const double sC = std::sin(c * kDegToRad), cC = std::cos(c * kDegToRad);
    Matrix44& m = *this;
    m(0, 0) = cA * cB;
    m(0, 1) = cA * sB * sC - sA * cC;
    m(0, 2) = cA * sB * cC + sA * sC;
    m(1, 0) = sA * cB;
    m(1, 1) = sA * sB * sC + cA * cC;
    m(1, 2) = sA * sB * cC - cA * sC;
    // Depends on B alone, which is why GetOrientation starts from this element.
    m(2, 0) = -sB;
    m(2, 1) = cB * sC;
    m(2, 2) = cB * cC;
}

double Matrix44::GetA() const {
    double a, b, c;
    GetOrientation(a, b, c);
    return a;
}

double Matrix44::GetB() const {
    double a, b, c;
    GetOrientation(a, b, c);
    return b;
}

double Matrix44::GetC() const {
    double a, b, c;
    GetOrientation(a, b, c);
    return c;
}

// Decomposes the rotation, swaps in one angle and rebuilds it. The other two are the values
// GetOrientation reports, which near B = +-90 degrees may differ from those set earlier. Setting
// several angles one by one can thus give another result than a single SetOrientation call.
void Matrix44::SetA(double v) {
    double a, b, c;
    GetOrientation(a, b, c);
    SetOrientation(v, b, c);
}

void Matrix44::SetB(double v) {
    double a, b, c;
    GetOrientation(a, b, c);
    SetOrientation(a, v, c);
}

void Matrix44::SetC(double v) {
    double a, b, c;
    GetOrientation(a, b, c);
    SetOrientation(a, b, v);
}

void Matrix44::SetColumnVector(int column, const Vector3& v) {
    (*this)(0, column) = v.x;
    (*this)(1, column) = v.y;
    (*this)(2, column) = v.z;
}

// Each element is a row of the right operand times a column of the left one, so swapping the
// operands changes the result. To move a point by L first and then by R, write (L * R) * v.
Matrix44 Matrix44::operator*(const Matrix44& right) const {
    const Matrix44& left = *this;
    Matrix44 product;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The single-precision running sum is part of the established
            // results (calibration transforms are compared against it).
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum = static_cast<float>(sum + right(i, k) * left(k, j));
            }
            product(i, j) = sum;
        }
    }
    return product;
}

// Adds column 3 with weight 1, so the translation applies: use it for points, as a pure direction
// would be shifted too.
Vector3 Matrix44::operator*(const Vector3& v) const {
    const Matrix44& m = *this;
    const auto row = [&](int r) {
        return static_cast<float>(m(r, 0) * v.x + m(r, 1) * v.y + m(r, 2) * v.z + m(r, 3));
    };
    return {row(0), row(1), row(2)};
}

// Unlike the Vector3 overload, this uses the fourth component and the last row. With a plain pose,
// a fourth component of 0 leaves the translation out and 1 applies it in full.
VectorN Matrix44::operator*(const VectorN& v) const {
    if (v.size() != 4) {
        throw std::length_error("Matrix44: multiplication with VectorN of this length is not implemented");
    }
    VectorN result(4);
    for (int r = 0; r < 4; ++r) {
        double sum = 0.0;
        for (int c = 0; c < 4; ++c) {
            sum += (*this)(r, c) * v[static_cast<unsigned>(c)];
        }
        result[static_cast<unsigned>(r)] = static_cast<float>(sum);
    }
    return result;
}

Matrix44 Matrix44::Inverse() const {
    // Gauss-Jordan elimination with full pivoting, in place on a copy. Row and
    // column swaps negate the value that moves so the determinant keeps its
    // sign; the swaps are undone in reverse order at the end. Pivot, running
    // determinant and the held temporaries are single precision.
    Matrix44 m(*this);
    int pivotRow[4];
    int pivotColumn[4];
    float determinant = 1.0f;

    // Each round moves the largest remaining element to (k, k), then replaces row and column k by
    // their share of the inverse. The swaps are recorded for the undo loop.
    for (int k = 0; k < 4; ++k) {
        float pivot = static_cast<float>(m(k, k));
        pivotRow[k] = k;
        pivotColumn[k] = k;
        for (int i = k; i < 4; ++i) {
            for (int j = k; j < 4; ++j) {
                if (std::fabs(m(i, j)) > std::fabs(pivot)) {
                    pivotRow[k] = i;
                    pivotColumn[k] = j;
                    pivot = static_cast<float>(m(i, j));
                }
            }
        }

        // The check runs in every round, before any division by the pivot. It looks at the product
        // so far, so small scales count as singular: a scale of 0.0001 on three axes gives 1e-12
        // and throws.
        determinant *= pivot;
        // Written so that a NaN determinant (from a NaN or infinite entry)
        // counts as singular too: every comparison with NaN is false.
        if (!(std::fabs(determinant) >= kMinDeterminant) || !std::isfinite(determinant)) {
            throw std::runtime_error("Matrix inversion: determinant is zero");
        }

        if (pivotRow[k] != k) {
            for (int j = 0; j < 4; ++j) {
                const float hold = static_cast<float>(-m(k, j));
                m(k, j) = m(pivotRow[k], j);
                m(pivotRow[k], j) = hold;
            }
        }
        if (pivotColumn[k] != k) {
            for (int i = 0; i < 4; ++i) {
                const float hold = static_cast<float>(-m(i, k));
                m(i, k) = m(i, pivotColumn[k]);
                m(i, pivotColumn[k]) = hold;
            }
        }

        // Stores the negated elimination factors in column k; the next loop reads them from there.
        for (int i = 0; i < 4; ++i) {
            if (i != k) {
                m(i, k) = m(i, k) / -pivot;
            }
        }
        for (int i = 0; i < 4; ++i) {
            const float hold = static_cast<float>(m(i, k));
            for (int j = 0; j < 4; ++j) {
                if (i != k && j != k) {
                    // Needs row k still undivided, because the factor in hold already contains the
                    // division by the pivot. Scaling row k must therefore come after this loop.
                    m(i, j) = hold * m(k, j) + m(i, j);
                }
            }
        }
        for (int j = 0; j < 4; ++j) {
            if (j != k) {
                m(k, j) = m(k, j) / pivot;
            }
        }
        m(k, k) = 1.0f / pivot;
    }

    // Starts at 2 because the last round has a single candidate, (3, 3), and never swaps.
    // Inverting exchanges the roles of rows and columns, so a recorded column swap is undone on
    // rows and a row swap on columns.
    for (int k = 2; k >= 0; --k) {
        if (pivotColumn[k] != k) {
            for (int j = 0; j < 4; ++j) {
                const float hold = static_cast<float>(m(k, j));
                m(k, j) = -m(pivotColumn[k], j);
                m(pivotColumn[k], j) = hold;
            }
        }
        if (pivotRow[k] != k) {
            for (int i = 0; i < 4; ++i) {
                const float hold = static_cast<float>(m(i, k));
                m(i, k) = -m(i, pivotRow[k]);
                m(i, pivotRow[k]) = hold;
            }
        }
    }
    return m;
}

// Gives one line per row with three decimals, so a value such as 0.0004 shows as 0.000; not suited
// to storing a matrix.
std::string Matrix44::ToString() const {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3);
    for (int r = 0; r < 4; ++r) {
        text << "(";
        for (int c = 0; c < 4; ++c) {
            text << " " << (*this)(r, c);
        }
        text << " )\n";
    }
    return text.str();
}

} // namespace App::DataTypes
