// Single-precision vector and matrix kit shared by all scene code.
#pragma once

#include <cmath>

// Degrees to radians; the product is stored as a float before sin/cos.
constexpr double kDegreesToRadians = 0.0174532925;

struct Vec3 {
    float x = 0, y = 0, z = 0;

    Vec3() = default;
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](int axis) { return (&x)[axis]; }
    float operator[](int axis) const { return (&x)[axis]; }
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { a = a + b; return a; }
inline Vec3& operator-=(Vec3& a, Vec3 b) { a = a - b; return a; }
inline bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(Vec3 a, Vec3 b) { return !(a == b); }

inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// No zero-length check: a zero vector gives non-finite components.
inline Vec3 normalize(Vec3 a) { float l = length(a); return {a.x / l, a.y / l, a.z / l}; }

// Axis-aligned box: smallest and largest corner. Copied by value.
struct Box {
    Vec3 min;
    Vec3 max;
};

// 4x4 float matrix, column-major as OpenGL expects: element (row i, column j) at m[4j + i].
struct Mat4 {
    float m[16];

    Mat4();  // identity
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
};

Mat4 multiply(const Mat4& a, const Mat4& b);  // a b, summed over k = 0..3 in order
float determinant(const Mat4& m);             // full 24-term expansion
Mat4 inverse(const Mat4& m);                  // adjugate / determinant; no singularity check
Mat4 translation(float x, float y, float z);
Mat4 rotationX(float degrees);
Mat4 rotationY(float degrees);
Mat4 rotationZ(float degrees);
Mat4 eulerRotation(Vec3 degrees);             // Ry(r.y) Rx(r.x) Rz(r.z)
Vec3 transformPoint(const Mat4& m, Vec3 p);   // w taken as 1; fourth row unused
