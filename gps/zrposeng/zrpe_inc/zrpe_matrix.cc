/*
 * Implements two fixed-capacity matrix types, a small one with rows four elements apart and a
 * larger one that also offers a Cholesky solver for symmetric systems. Each object carries its
 * current row and column counts beside its storage. The static operations clear the destination
 * before reading the operands and set its size last, so the destination must be a different object
 * from every operand. Size mismatches are asserted, while a matrix that cannot be factored is
 * reported by a return value of 0.
 */
#include "zrpe_matrix.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_set.h"

// ---- ZrPeMatrix ------------------------------------------------------------------------------

void ZrPeMatrix::SetRow3(double a, double b, double c) {
    // Only the first row is written; elements outside it keep their old values.
    m_adElem[0] = a;
    m_adElem[1] = b;
    m_adElem[2] = c;
    m_sRows = 1;
    m_sCols = 3;
}

void ZrPeMatrix::Set3x3(double a11, double a12, double a13, double a21, double a22, double a23, double a31,
                        double a32, double a33) {
    const double v[9] = {a11, a12, a13, a21, a22, a23, a31, a32, a33};
    // The source is packed three to a row but the storage is not, so the fourth column is skipped
    // and keeps its contents.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) m_adElem[r * kStride + c] = v[r * 3 + c];
    m_sRows = 3;
    m_sCols = 3;
}

// Copies only the part in use, so elements beyond the source's size keep this object's earlier
// values.
void ZrPeMatrix::Copy(const ZrPeMatrix& src) {
    for (int r = 0; r < src.m_sRows; r++)
        for (int c = 0; c < src.m_sCols; c++) m_adElem[r * kStride + c] = src.m_adElem[r * kStride + c];
    m_sRows = src.m_sRows;
    m_sCols = src.m_sCols;
}

// Indices beyond the 4 x 4 storage would write past the object, so they are refused
// like indices below 1.
double* ZrPeMatrix::At(int r, int c) {
    ZR_ASSERT(r >= 1 && c >= 1 && r <= 4 && c <= 4);
    // Indices start at 1: At(2, 3) is element 6. The check is against the storage, not the current
    // size.
    return &m_adElem[(r - 1) * kStride + (c - 1)];
}

const double* ZrPeMatrix::At(int r, int c) const {
    return const_cast<ZrPeMatrix*>(this)->At(r, c);
}

// Counts along the full storage rows whatever the current size, so AtFlat(5) is At(2, 1).
double* ZrPeMatrix::AtFlat(int i) {
    ZR_ASSERT(i >= 1 && i <= 16);
    return &m_adElem[i - 1];
}

const double* ZrPeMatrix::AtFlat(int i) const {
    return const_cast<ZrPeMatrix*>(this)->AtFlat(i);
}

// Zeroing the sizes as well means that an operand passed as its own destination would look empty
// and the result would be 0 x 0.
static void zrpe_matrix_clear_all(ZrPeMatrix& m) {
    memset(m.m_adElem, 0, sizeof(m.m_adElem));
    m.m_sRows = 0;
    m.m_sCols = 0;
}

// A 1 x 3 row becomes a 3 x 1 column.
void ZrPeMatrix::Transpose(ZrPeMatrix& dst, const ZrPeMatrix& src) {
    zrpe_matrix_clear_all(dst);
    for (int r = 0; r < src.m_sRows; r++)
        for (int c = 0; c < src.m_sCols; c++) dst.m_adElem[c * kStride + r] = src.m_adElem[r * kStride + c];
    dst.m_sRows = src.m_sCols;
    dst.m_sCols = src.m_sRows;
}

void ZrPeMatrix::DivScalar(ZrPeMatrix& dst, const ZrPeMatrix& src, double s) {
    ZR_ASSERT(s != 0.0);
    zrpe_matrix_clear_all(dst);
    for (int r = 0; r < src.m_sRows; r++)
        for (int c = 0; c < src.m_sCols; c++)
            dst.m_adElem[r * kStride + c] = src.m_adElem[r * kStride + c] / s;
    dst.m_sRows = src.m_sRows;
    dst.m_sCols = src.m_sCols;
}

void ZrPeMatrix::Multiply(ZrPeMatrix& dst, const ZrPeMatrix& a, const ZrPeMatrix& b) {
    // The inner sizes must agree: a 3 x 3 times a 3 x 1 gives a 3 x 1.
    ZR_ASSERT(a.m_sCols == b.m_sRows);
    zrpe_matrix_clear_all(dst);
    for (int i = 0; i < a.m_sRows; i++) {
        for (int j = 0; j < b.m_sCols; j++) {
            double sum = 0.0;
            for (int k = 0; k < a.m_sCols; k++)
                sum += a.m_adElem[i * kStride + k] * b.m_adElem[k * kStride + j];
            dst.m_adElem[i * kStride + j] = sum;
        }
    }
    dst.m_sRows = a.m_sRows;
    dst.m_sCols = b.m_sCols;
}

void ZrPeMatrix::Subtract(ZrPeMatrix& dst, const ZrPeMatrix& a, const ZrPeMatrix& b) {
    ZR_ASSERT(a.m_sRows == b.m_sRows && a.m_sCols == b.m_sCols);
    zrpe_matrix_clear_all(dst);
    for (int r = 0; r < a.m_sRows; r++)
        for (int c = 0; c < a.m_sCols; c++)
            dst.m_adElem[r * kStride + c] = a.m_adElem[r * kStride + c] - b.m_adElem[r * kStride + c];
    dst.m_sRows = a.m_sRows;
    dst.m_sCols = a.m_sCols;
}

void zrpe_copy_double(double* dst, const double* src) {
    *dst = *src;
}

// ---- ZrPeMatrix12 ----------------------------------------------------------------------------

void ZrPeMatrix12::InitZero(int r, int c) {
    // An out-of-range size leaves the matrix entirely unchanged, with no assertion, unlike
    // SetSize.
    if (r < 1 || r > kMax || c < 1 || c > kMax) return;
    memset(m_adElem, 0, sizeof(m_adElem));
    m_sRows = static_cast<int16_t>(r);
    m_sCols = static_cast<int16_t>(c);
}

void ZrPeMatrix12::Zero() {
    memset(m_adElem, 0, sizeof(m_adElem));
}

// Elements are kept, so enlarging a matrix exposes whatever the storage already held. SetSizeZero
// is the variant that clears.
void ZrPeMatrix12::SetSize(int r, int c) {
    ZR_ASSERT(r >= 1 && r <= kMax && c >= 1 && c <= kMax);
    m_sRows = static_cast<int16_t>(r);
    m_sCols = static_cast<int16_t>(c);
}

void ZrPeMatrix12::SetSizeZero(int r, int c) {
    SetSize(r, c);
    Zero();
}

// Returns the 1-based index of the new row. Its elements are not cleared; the caller fills them.
// Eleven rows may still grow to twelve.
int ZrPeMatrix12::AddRow() {
    ZR_ASSERT(m_sRows <= 11);
    m_sRows++;
    return m_sRows;
}

// Copies the whole storage, including elements outside the current size.
void ZrPeMatrix12::Copy(const ZrPeMatrix12& src) {
    memcpy(m_adElem, src.m_adElem, sizeof(m_adElem));
    m_sRows = src.m_sRows;
    m_sCols = src.m_sCols;
}

// The empty state is a 1 x 1 zero, not 0 x 0 as for the smaller type.
void ZrPeMatrix12::Reset() {
    memset(m_adElem, 0, sizeof(m_adElem));
    m_sRows = 1;
    m_sCols = 1;
}

void ZrPeMatrix12::Transpose(ZrPeMatrix12& dst, const ZrPeMatrix12& src) {
    // Resetting also shrinks dst to 1 x 1, which is why src must not be the same object.
    dst.Reset();
    for (int r = 1; r <= src.m_sRows; r++)
        for (int c = 1; c <= src.m_sCols; c++) dst.E(c, r) = src.E(r, c);
    dst.m_sRows = src.m_sCols;
    dst.m_sCols = src.m_sRows;
}

void ZrPeMatrix12::Multiply(ZrPeMatrix12& dst, const ZrPeMatrix12& a, const ZrPeMatrix12& b) {
    ZR_ASSERT(a.m_sCols == b.m_sRows);
    dst.Reset();
    for (int i = 1; i <= a.m_sRows; i++) {
        for (int j = 1; j <= b.m_sCols; j++) {
            double sum = 0.0;
            for (int k = 1; k <= a.m_sCols; k++) sum += a.E(i, k) * b.E(k, j);
            dst.E(i, j) = sum;
        }
    }
    dst.m_sRows = a.m_sRows;
    dst.m_sCols = b.m_sCols;
}

void ZrPeMatrix12::Add(ZrPeMatrix12& dst, const ZrPeMatrix12& a, const ZrPeMatrix12& b) {
    ZR_ASSERT(a.m_sRows == b.m_sRows && a.m_sCols == b.m_sCols);
    dst.Reset();
    for (int r = 1; r <= a.m_sRows; r++)
        for (int c = 1; c <= a.m_sCols; c++) dst.E(r, c) = a.E(r, c) + b.E(r, c);
    dst.m_sRows = a.m_sRows;
    dst.m_sCols = a.m_sCols;
}

void ZrPeMatrix12::DivBy1x1(ZrPeMatrix12& dst, const ZrPeMatrix12& a, const ZrPeMatrix12& d) {
    ZR_ASSERT(d.m_sRows == 1 && d.m_sCols == 1);
    dst.Reset();
    // Read after the reset, so d must not be dst either: the divisor would then be 0.
    const double s = d.E(1, 1);
    for (int r = 1; r <= a.m_sRows; r++)
        for (int c = 1; c <= a.m_sCols; c++) dst.E(r, c) = a.E(r, c) / s;
    dst.m_sRows = a.m_sRows;
    dst.m_sCols = a.m_sCols;
}

// Factors a into L times its transpose, reading only the diagonal and upper triangle. L goes below
// the diagonal of a and its diagonal into diag, so the upper part of a survives. For rows (4, 2)
// and (2, 5), diag becomes 2, 2 and the element below the diagonal 1.
int ZrPeMatrix12::CholeskyDecompose(ZrPeMatrix12& a, int n, double* diag) {
    ZR_ASSERT(n >= 1 && n <= kMax);
    for (int i = 0; i < n; i++) diag[i] = 0.0;
    for (int i = 1; i <= n; i++) {
        for (int j = i; j <= n; j++) {
            double sum = a.E(i, j);
            // Uses columns of L finished in earlier passes, so i must run upwards.
            for (int k = i - 1; k >= 1; k--) sum -= a.E(i, k) * a.E(j, k);
            // j starts at i, so the pivot is stored before the rest of the column divides by it.
            // On failure the lower triangle may already be partly overwritten and the remaining
            // diag entries are 0.
            if (j == i) {
                // Also refuses a NaN pivot: it would make every later value NaN.
                if (!(sum > 0.0)) return 0;
                diag[i - 1] = sqrt(sum);
            } else {
                a.E(j, i) = sum / diag[i - 1];
            }
        }
    }
    return 1;
}

// Solves a * x = b for a symmetric positive definite a, whose lower triangle is overwritten even
// on success.
int ZrPeMatrix12::CholeskySolve(ZrPeMatrix12& a, const double* b, double* x) {
    ZR_ASSERT(a.m_sRows == a.m_sCols);
    const int n = a.m_sCols;
    double diag[kMax];
    // x is all zeros when the factoring fails. Since this runs before b is read, x and b must be
    // separate arrays.
    for (int i = 0; i < n; i++) x[i] = 0.0;
    if (!CholeskyDecompose(a, n, diag)) return 0;
    // Forward substitution with L. Continuing the example above with b = (6, 7): 6 / 2 = 3, then
    // (7 - 1 * 3) / 2 = 2.
    for (int i = 1; i <= n; i++) {
        double sum = b[i - 1];
        for (int k = i - 1; k >= 1; k--) sum -= a.E(i, k) * x[k - 1];
        x[i - 1] = sum / diag[i - 1];
    }
    // Back substitution with the transpose of L, hence the swapped indices, done in place from the
    // last row up: 2 / 2 = 1, then (3 - 1 * 1) / 2 = 1, so x = (1, 1).
    for (int i = n; i >= 1; i--) {
        double sum = x[i - 1];
        for (int k = i + 1; k <= n; k++) sum -= a.E(k, i) * x[k - 1];
        x[i - 1] = sum / diag[i - 1];
    }
    return 1;
}
