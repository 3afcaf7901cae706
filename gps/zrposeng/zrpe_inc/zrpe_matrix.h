/*
 * Fixed-size matrices of the position engine.
 *
 * Ground rules
 * - Value types with 1-based element access; nothing allocates, results go into
 *   caller-provided objects. A destination must not be one of the operands: it is
 *   cleared or reset before the result is formed.
 * - ZrPeMatrix (up to 4 x 4) serves geometry: line-of-sight rows, 3 x 3 rotations.
 *   ZrPeMatrix12 (up to 12 x 12) serves estimation: covariance, gain, H, normal
 *   equations. Its storage is indexed directly by callers with stride 12.
 * - Dimension and index errors are programming errors (ZR_ASSERT); a matrix that is
 *   not positive definite is a result (0) of the Cholesky operations.
 */
#ifndef ZRPE_MATRIX_H
#define ZRPE_MATRIX_H

#include <stdint.h>

class ZrPeMatrix {
  public:
    static const int kStride = 4;

    double m_adElem[16];  // row-major, element (r, c) at (r - 1) * 4 + (c - 1)
    int16_t m_sRows;
    int16_t m_sCols;

    ZrPeMatrix() : m_adElem(), m_sRows(0), m_sCols(0) {}

    // 0 x 0; the elements are left as they are.
    void Clear() {
        m_sRows = 0;
        m_sCols = 0;
    }
    // 1 x 3 row (a, b, c).
    void SetRow3(double a, double b, double c);
    // 3 x 3 from nine values in row order.
    void Set3x3(double a11, double a12, double a13, double a21, double a22, double a23, double a31,
                double a32, double a33);
    // rows x columns elements and the dimensions of src.
    void Copy(const ZrPeMatrix& src);
    // Address of element (r, c), 1-based, r and c in 1..4.
    double* At(int r, int c);
    const double* At(int r, int c) const;
    // Address of storage element i - 1 (column i of a row vector), i in 1..16.
    double* AtFlat(int i);
    const double* AtFlat(int i) const;

    static void Transpose(ZrPeMatrix& dst, const ZrPeMatrix& src);
    // dst = src / s; s must not be exactly 0.0.
    static void DivScalar(ZrPeMatrix& dst, const ZrPeMatrix& src, double s);
    // dst = A * B (A.columns == B.rows).
    static void Multiply(ZrPeMatrix& dst, const ZrPeMatrix& a, const ZrPeMatrix& b);
    // dst = A - B over equal dimensions.
    static void Subtract(ZrPeMatrix& dst, const ZrPeMatrix& a, const ZrPeMatrix& b);
};

// Copies one double (used to assemble arguments).
void zrpe_copy_double(double* dst, const double* src);

class ZrPeMatrix12 {
  public:
    static const int kStride = 12;
    static const int kMax = 12;

    double m_adElem[144];  // row-major, element (r, c) at (r - 1) * 12 + (c - 1)
    int16_t m_sRows;
    int16_t m_sCols;

    ZrPeMatrix12() : m_adElem(), m_sRows(1), m_sCols(1) {}

    // r x c with every element 0 when 1 <= r, c <= 12; otherwise nothing changes.
    void InitZero(int r, int c);
    // Every element 0, dimensions kept.
    void Zero();
    // r x c, elements kept (1 <= r, c <= 12).
    void SetSize(int r, int c);
    // r x c, every element 0 (1 <= r, c <= 12).
    void SetSizeZero(int r, int c);
    // One more row; returns the new row count (at most 12).
    int AddRow();
    // Every element and the dimensions of src.
    void Copy(const ZrPeMatrix12& src);
    // 1 x 1, every element 0.
    void Reset();

    double& E(int r, int c) { return m_adElem[(r - 1) * kStride + (c - 1)]; }
    double E(int r, int c) const { return m_adElem[(r - 1) * kStride + (c - 1)]; }

    static void Transpose(ZrPeMatrix12& dst, const ZrPeMatrix12& src);
    static void Multiply(ZrPeMatrix12& dst, const ZrPeMatrix12& a, const ZrPeMatrix12& b);
    static void Add(ZrPeMatrix12& dst, const ZrPeMatrix12& a, const ZrPeMatrix12& b);
    // dst = A / d(1, 1); d must be 1 x 1.
    static void DivBy1x1(ZrPeMatrix12& dst, const ZrPeMatrix12& a, const ZrPeMatrix12& d);

    // A symmetric, held in its upper triangle (diagonal included). Writes the Cholesky
    // factor L below the diagonal of A and its diagonal into diag[0..n-1].
    // 1, or 0 when A is not positive definite.
    static int CholeskyDecompose(ZrPeMatrix12& a, int n, double* diag);
    // Solves A x = b for square A of order n = A's columns (b, x: n doubles).
    // 1, or 0 with x all zero when A is not positive definite. A keeps L below its
    // diagonal afterwards.
    static int CholeskySolve(ZrPeMatrix12& a, const double* b, double* x);
};

class ZrPeVector12 {
  public:
    double m_adElem[12];
    int16_t m_sCount;

    ZrPeVector12() : m_adElem(), m_sCount(0) {}
};

#endif
