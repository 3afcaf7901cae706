#include "zrpe_matrix.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

void FillSym(ZrPeMatrix12& a, int n, const double* v) {
    a.InitZero(n, n);
    for (int r = 1; r <= n; r++)
        for (int c = 1; c <= n; c++) a.E(r, c) = v[(r - 1) * n + (c - 1)];
}

TEST(ZrPeMatrix, MultiplyRowByColumnGivesOneByOne) {
    ZrPeMatrix a, b, p;
    a.SetRow3(1, 2, 3);
    ZrPeMatrix::Transpose(b, a);
    EXPECT_EQ(3, b.m_sRows);
    EXPECT_EQ(1, b.m_sCols);
    ZrPeMatrix::Multiply(p, a, b);
    EXPECT_EQ(1, p.m_sRows);
    EXPECT_EQ(1, p.m_sCols);
    EXPECT_EQ(14.0, *p.At(1, 1));
    // The outer product, the other way round.
    ZrPeMatrix::Multiply(p, b, a);
    EXPECT_EQ(3, p.m_sRows);
    EXPECT_EQ(3, p.m_sCols);
    EXPECT_EQ(6.0, *p.At(2, 3));
    EXPECT_EQ(9.0, *p.At(3, 3));
}

TEST(ZrPeMatrix, RotationTimesTransposeIsIdentity) {
    ZrPeMatrix r, rt, p;
    const double c = cos(0.3), s = sin(0.3);
    r.Set3x3(c, -s, 0, s, c, 0, 0, 0, 1);
    ZrPeMatrix::Transpose(rt, r);
    ZrPeMatrix::Multiply(p, r, rt);
    for (int i = 1; i <= 3; i++)
        for (int j = 1; j <= 3; j++) EXPECT_NEAR(i == j ? 1.0 : 0.0, *p.At(i, j), 1e-15);
    ZrPeMatrix d;
    ZrPeMatrix::Subtract(d, r, r);
    for (int i = 1; i <= 16; i++) EXPECT_EQ(0.0, *d.AtFlat(i));
    ZrPeMatrix::DivScalar(d, r, 2.0);
    EXPECT_EQ(c / 2, *d.At(1, 1));
    ZrPeMatrix cp;
    cp.Copy(r);
    EXPECT_EQ(3, cp.m_sRows);
    EXPECT_EQ(-s, *cp.At(1, 2));
    cp.Clear();
    EXPECT_EQ(0, cp.m_sRows);
    EXPECT_EQ(-s, *cp.At(1, 2));  // Clear keeps the elements
}

TEST(ZrPeMatrix, FlatIndexAndStride) {
    ZrPeMatrix m;
    m.Set3x3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.At(2, 1), m.AtFlat(5));  // stride 4
    EXPECT_EQ(4.0, *m.AtFlat(5));
}

using ZrPeMatrixDeath = ::testing::Test;

TEST(ZrPeMatrixDeath, ProgrammingErrorsAssert) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZrPeMatrix a, b, d;
    a.SetRow3(1, 2, 3);
    ZrPeMatrix::Transpose(b, a);
    EXPECT_DEATH(ZrPeMatrix::Subtract(d, b, a), "Assertion failed in .*zrpe_matrix");
    EXPECT_DEATH(ZrPeMatrix::Multiply(d, a, a), "Assertion failed");
    EXPECT_DEATH(ZrPeMatrix::DivScalar(d, a, 0.0), "Assertion failed");
    EXPECT_DEATH(a.At(0, 1), "Assertion failed");
    EXPECT_DEATH(a.At(1, 5), "Assertion failed");
    EXPECT_DEATH(a.AtFlat(0), "Assertion failed");
    EXPECT_DEATH(a.AtFlat(17), "Assertion failed");
    ZrPeMatrix12 m, n, p;
    m.SetSizeZero(12, 3);
    EXPECT_DEATH(m.AddRow(), "Assertion failed");
    EXPECT_DEATH(m.SetSize(0, 3), "Assertion failed");
    EXPECT_DEATH(m.SetSize(3, 13), "Assertion failed");
    n.SetSizeZero(2, 3);
    EXPECT_DEATH(ZrPeMatrix12::Multiply(p, m, n), "Assertion failed");
    EXPECT_DEATH(ZrPeMatrix12::Add(p, m, n), "Assertion failed");
    EXPECT_DEATH(ZrPeMatrix12::DivBy1x1(p, m, n), "Assertion failed");
    double x[12];
    const double b12[12] = {};
    EXPECT_DEATH(ZrPeMatrix12::CholeskySolve(n, b12, x), "Assertion failed");
}

TEST(ZrPeMatrix12, SizesAndRows) {
    ZrPeMatrix12 m;
    m.InitZero(11, 2);
    m.E(3, 2) = 5.0;
    EXPECT_EQ(12, m.AddRow());
    m.InitZero(13, 1);  // silently refused
    EXPECT_EQ(12, m.m_sRows);
    EXPECT_EQ(5.0, m.E(3, 2));
    m.InitZero(1, 0);
    EXPECT_EQ(5.0, m.E(3, 2));
    m.SetSize(2, 2);
    EXPECT_EQ(5.0, m.E(3, 2));  // elements kept
    m.SetSizeZero(2, 2);
    EXPECT_EQ(0.0, m.E(3, 2));
    m.E(1, 1) = 7;
    ZrPeMatrix12 c;
    c.Copy(m);
    EXPECT_EQ(7.0, c.E(1, 1));
    EXPECT_EQ(2, c.m_sCols);
    c.Reset();
    EXPECT_EQ(1, c.m_sRows);
    EXPECT_EQ(0.0, c.E(1, 1));
}

TEST(ZrPeMatrix12, MultiplyAddTransposeDivide) {
    ZrPeMatrix12 h, ht, p, s, d, q;
    h.SetSizeZero(2, 12);
    for (int c = 1; c <= 12; c++) {
        h.E(1, c) = c;
        h.E(2, c) = 13 - c;
    }
    ZrPeMatrix12::Transpose(ht, h);
    EXPECT_EQ(12, ht.m_sRows);
    EXPECT_EQ(2, ht.m_sCols);
    ZrPeMatrix12::Multiply(p, h, ht);
    double s11 = 0, s12 = 0;
    for (int c = 1; c <= 12; c++) {
        s11 += c * c;
        s12 += c * (13 - c);
    }
    EXPECT_EQ(s11, p.E(1, 1));
    EXPECT_EQ(s12, p.E(1, 2));
    EXPECT_EQ(s12, p.E(2, 1));
    ZrPeMatrix12::Add(s, p, p);
    EXPECT_EQ(2 * s11, s.E(1, 1));
    d.SetSizeZero(1, 1);
    d.E(1, 1) = 4.0;
    ZrPeMatrix12::DivBy1x1(q, s, d);
    EXPECT_EQ(s11 / 2, q.E(1, 1));
    EXPECT_EQ(2, q.m_sRows);
}

// Cholesky on a table: well-conditioned, singular, indefinite, ill-conditioned.
struct CholCase {
    const char* name;
    int n;
    double a[16];
    int expect;  // result code
};

const CholCase kCholCases[] = {
    {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
    {"spd 3x3", 3, {4, 12, -16, 12, 37, -43, -16, -43, 98}, 1},
    {"spd 4x4", 4, {5, 1, 0, 2, 1, 6, 1, 0, 0, 1, 7, 3, 2, 0, 3, 8}, 1},
    {"singular rank 1", 2, {1, 1, 1, 1}, 0},
    {"singular rank 2", 3, {1, 2, 3, 2, 4, 6, 3, 6, 10}, 0},
    {"zero pivot first", 2, {0, 0, 0, 1}, 0},
    {"negative pivot", 2, {-1, 0, 0, 2}, 0},
    {"indefinite", 2, {1, 2, 2, 1}, 0},
    {"nan", 2, {NAN, 0, 0, 1}, 0},
};

class CholTable : public ::testing::TestWithParam<CholCase> {};

TEST_P(CholTable, SolveMatchesResultCode) {
    const CholCase& k = GetParam();
    ZrPeMatrix12 a;
    FillSym(a, k.n, k.a);
    // Known solution x0, right-hand side b = A x0.
    double x0[12], b[12], x[12];
    for (int i = 0; i < k.n; i++) x0[i] = 1.0 + i;
    for (int i = 0; i < k.n; i++) {
        b[i] = 0;
        for (int j = 0; j < k.n; j++) b[i] += k.a[i * k.n + j] * x0[j];
    }
    for (int i = 0; i < 12; i++) x[i] = 99.0;
    ASSERT_EQ(k.expect, ZrPeMatrix12::CholeskySolve(a, b, x)) << k.name;
    if (k.expect == 1) {
        for (int i = 0; i < k.n; i++)
            EXPECT_NEAR(x0[i], x[i], 1e-12 * (1 + fabs(x0[i]))) << k.name << " x" << i;
        // L L^T reproduces A.
        double diag[12];
        FillSym(a, k.n, k.a);
        ASSERT_EQ(1, ZrPeMatrix12::CholeskyDecompose(a, k.n, diag));
        for (int i = 1; i <= k.n; i++)
            for (int j = i; j <= k.n; j++) {
                double s = 0;
                for (int m = 1; m <= i; m++) {
                    const double li = (m == i) ? diag[i - 1] : a.E(i, m);
                    const double lj = (m == j) ? diag[j - 1] : a.E(j, m);
                    s += li * lj;
                }
                EXPECT_NEAR(k.a[(i - 1) * k.n + (j - 1)], s, 1e-12 * 100) << k.name;
            }
    } else {
        for (int i = 0; i < k.n; i++) EXPECT_EQ(0.0, x[i]) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CholTable, ::testing::ValuesIn(kCholCases));

// Only the upper triangle is read: garbage below the diagonal does not matter.
TEST(ZrPeMatrix12, CholeskyReadsUpperTriangleOnly) {
    const double v[9] = {4, 12, -16, 1e9, 37, -43, -5e7, 3, 98};
    ZrPeMatrix12 a;
    FillSym(a, 3, v);
    const double b[3] = {4 * 1 + 12 * 2 - 16 * 3, 12 * 1 + 37 * 2 - 43 * 3, -16 * 1 - 43 * 2 + 98 * 3};
    double x[3];
    ASSERT_EQ(1, ZrPeMatrix12::CholeskySolve(a, b, x));
    EXPECT_NEAR(1.0, x[0], 1e-12);
    EXPECT_NEAR(2.0, x[1], 1e-12);
    EXPECT_NEAR(3.0, x[2], 1e-12);
}

// Hilbert matrices: positive definite but ill-conditioned. The solution error grows
// with the condition number (about 1e13 at n = 10), the residual stays small.
TEST(ZrPeMatrix12, HilbertIllConditioned) {
    const struct {
        int n;
        double errBound;
    } cases[] = {{4, 1e-11}, {6, 1e-8}, {8, 1e-5}, {10, 1e-2}, {12, 10.0}};
    for (const auto& k : cases) {
        ZrPeMatrix12 a, keep;
        a.InitZero(k.n, k.n);
        for (int r = 1; r <= k.n; r++)
            for (int c = 1; c <= k.n; c++) a.E(r, c) = 1.0 / (r + c - 1);
        keep.Copy(a);
        double b[12], x[12];
        for (int r = 1; r <= k.n; r++) {
            b[r - 1] = 0;
            for (int c = 1; c <= k.n; c++) b[r - 1] += keep.E(r, c);  // x0 = all ones
        }
        ASSERT_EQ(1, ZrPeMatrix12::CholeskySolve(a, b, x)) << k.n;
        double maxErr = 0, maxRes = 0;
        for (int r = 1; r <= k.n; r++) {
            maxErr = fmax(maxErr, fabs(x[r - 1] - 1.0));
            double s = 0;
            for (int c = 1; c <= k.n; c++) s += keep.E(r, c) * x[c - 1];
            maxRes = fmax(maxRes, fabs(s - b[r - 1]));
        }
        EXPECT_LT(maxErr, k.errBound) << "n=" << k.n;
        EXPECT_LT(maxRes, 1e-12) << "n=" << k.n;
    }
}

// A nearly singular covariance whose last pivot rounds to a tiny positive value is
// still accepted; one that is exactly singular in floating point is refused.
TEST(ZrPeMatrix12, NearlySingular) {
    const double eps = 1e-10;
    const double ok[4] = {1, 1, 1, 1 + eps};
    ZrPeMatrix12 a;
    FillSym(a, 2, ok);
    double diag[2];
    EXPECT_EQ(1, ZrPeMatrix12::CholeskyDecompose(a, 2, diag));
    EXPECT_NEAR(sqrt(eps), diag[1], 1e-9);
    const double bad[4] = {1, 1, 1, 1 + 1e-17};  // 1 + 1e-17 == 1 in double
    FillSym(a, 2, bad);
    EXPECT_EQ(0, ZrPeMatrix12::CholeskyDecompose(a, 2, diag));
}

}  // namespace
