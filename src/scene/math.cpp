// Single-precision matrix kit: products, the general inverse and the rotations.
#include "scene/math.h"

namespace {

// Element (row, column) of a column-major matrix.
inline float at(const Mat4& m, int row, int column) { return m.m[4 * column + row]; }

// Degrees to radians, rounded to float before any sine or cosine is taken.
inline float toRadians(float degrees) { return static_cast<float>(degrees * kDegreesToRadians); }

// Determinant of the 3x3 minor of m that leaves out one row and one column.
float minorDeterminant(const Mat4& m, int skipRow, int skipColumn) {
    // The indices that survive the skip, in ascending order: skipping row 1 leaves rows 0, 2, 3.
    // Both skips must lie in 0..3, or a fourth index would be written past the array's end.
    int rows[3], columns[3];
    for (int i = 0, r = 0, c = 0; i < 4; ++i) {
        if (i != skipRow) rows[r++] = i;
        if (i != skipColumn) columns[c++] = i;
    }
    auto e = [&](int i, int j) { return at(m, rows[i], columns[j]); };
    return e(0, 0) * e(1, 1) * e(2, 2) - e(0, 0) * e(1, 2) * e(2, 1)
         - e(0, 1) * e(1, 0) * e(2, 2) + e(0, 1) * e(1, 2) * e(2, 0)
         + e(0, 2) * e(1, 0) * e(2, 1) - e(0, 2) * e(1, 1) * e(2, 0);
}

// The 24 permutations of the column indices, in lexicographic order, with their signs.
struct Permutation {
    // column[r] is the column taken in row r; sign is +1 when an even number of swaps restores the
    // order 0, 1, 2, 3.
    int column[4];
    int sign;
};
constexpr Permutation kPermutations[24] = {
    {{0, 1, 2, 3}, +1}, {{0, 1, 3, 2}, -1}, {{0, 2, 1, 3}, -1}, {{0, 2, 3, 1}, +1},
    {{0, 3, 1, 2}, +1}, {{0, 3, 2, 1}, -1}, {{1, 0, 2, 3}, -1}, {{1, 0, 3, 2}, +1},
    {{1, 2, 0, 3}, +1}, {{1, 2, 3, 0}, -1}, {{1, 3, 0, 2}, -1}, {{1, 3, 2, 0}, +1},
    {{2, 0, 1, 3}, +1}, {{2, 0, 3, 1}, -1}, {{2, 1, 0, 3}, -1}, {{2, 1, 3, 0}, +1},
    {{2, 3, 0, 1}, +1}, {{2, 3, 1, 0}, -1}, {{3, 0, 1, 2}, -1}, {{3, 0, 2, 1}, +1},
    {{3, 1, 0, 2}, +1}, {{3, 1, 2, 0}, -1}, {{3, 2, 0, 1}, -1}, {{3, 2, 1, 0}, +1},
};

}  // namespace

// Starts as the identity; translation and the rotations rely on this and set only the elements
// that differ.
Mat4::Mat4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

// Applied to a point, the product acts as b first, then a.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 product;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += at(a, i, k) * at(b, k, j);
            product.m[4 * j + i] = sum;
        }
    }
    return product;
}

// Sums 24 signed products, each taking one element from every row and column. With a bottom row of
// 0, 0, 0, 1 only the six permutations ending in column 3 contribute.
float determinant(const Mat4& m) {
    float sum = 0;
    for (const Permutation& p : kPermutations) {
        float term = at(m, 0, p.column[0]) * at(m, 1, p.column[1]) * at(m, 2, p.column[2]) *
                     at(m, 3, p.column[3]);
        sum += p.sign > 0 ? term : -term;
    }
    return sum;
}

// Divides the adjugate by the determinant. The matrix must be invertible: a zero determinant is
// not caught and yields infinities or NaNs.
Mat4 inverse(const Mat4& m) {
    float det = determinant(m);
    Mat4 result;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Adjugate element (i, j) is the cofactor of element (j, i).
            float cofactor = minorDeterminant(m, j, i);
            // Signs alternate like a chessboard: element (0, 1) is negated, (1, 1) is not.
            if ((i + j) % 2 != 0) cofactor = -cofactor;
            result.m[4 * j + i] = cofactor / det;
        }
    }
    return result;
}

Mat4 translation(float x, float y, float z) {
    Mat4 t;
    // Elements 12 to 14 are the top of the fourth column, which transformPoint adds last.
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
}

// A positive angle turns +Y towards +Z.
Mat4 rotationX(float degrees) {
    float radians = toRadians(degrees);
    float c = std::cos(radians), s = std::sin(radians);
    Mat4 r;
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

// A positive angle turns +Z towards +X, hence the minus on element 2 rather than 8.
Mat4 rotationY(float degrees) {
    float radians = toRadians(degrees);
    float c = std::cos(radians), s = std::sin(radians);
    Mat4 r;
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

// A positive angle turns +X towards +Y.
Mat4 rotationZ(float degrees) {
    float radians = toRadians(degrees);
    float c = std::cos(radians), s = std::sin(radians);
    Mat4 r;
    r.m[0] = c;
    r.m[1] = s;
    r.m[4] = -s;
    r.m[5] = c;
    return r;
}

// The rightmost factor acts first: z, then x, then y. For (90, 90, 0), +Y goes to +Z by the x
// turn, then to +X by the y turn.
Mat4 eulerRotation(Vec3 degrees) {
    return multiply(multiply(rotationY(degrees.y), rotationX(degrees.x)), rotationZ(degrees.z));
}

// Takes the point's fourth coordinate as 1 and ignores the bottom row, with no perspective divide,
// so it suits affine matrices only.
Vec3 transformPoint(const Mat4& m, Vec3 p) {
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12],
            m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}
