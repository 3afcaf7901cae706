// Signal-processing base: correlation vectors in, peak fits, triangle-model errors,
// table interpolation and the correlation-vector record.
#include <math.h>

#include "zrdsp_base.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

// Turns correlation samples from response packets into a peak position, height and slope, and
// scores how closely a triangle explains them. The packet handlers clear their pending-response
// bit, unpack the samples and pass them to zrdsp_peak_fit, whose status decides what may follow:
// an error is computed from the fit only after status 1. ZrDspCorrVecRec gathers vectors and four
// floats per slot between Init and WriteSlog, with a bit mask recording which slots hold a vector.
// InterpolateTable and ComputeBitContrast work purely on their arguments and keep nothing between
// calls.
static void zrdsp_base_corrvec_hook() {}

namespace {

// One flank of a correlation peak, ordered from the peak outwards: x is the sample index, y its
// value, and the first n entries are valid.
struct Edge {
    u32 x[16];
    u32 y[16];
    u32 n;
};

void Add(Edge& l, u32 x, u32 y) {
    // A seventeenth point is dropped without notice, so the arrays hold whatever window the caller
    // of zrdsp_peak_fit asks for.
    if (l.n < 16) {
        l.x[l.n] = x;
        l.y[l.n] = y;
        ++l.n;
    }
}

// Keeps the points between the first and the last step at or above the threshold.
void Trim(Edge& l, double thr) {
    // A single point has no step to judge, so it stays as it is instead of being emptied.
    if (l.n < 2) return;
    s32 first = -1, last = -1;
    for (u32 j = 0; j + 1 < l.n; ++j) {
        double d = (double)l.y[j] - (double)l.y[j + 1];
        if (d >= thr) {
            if (first < 0) first = (s32)j;
            last = (s32)j;
        }
    }
    if (first < 0) {
        l.n = 0;
        return;
    }
    u32 k = 0;
    // Step j joins points j and j + 1, hence the copy up to last + 1. With y = 100, 98, 60, 20, 19
    // and thr = 10 the steps are 2, 38, 40 and 1, so 98, 60 and 20 remain. Weak steps between the
    // first and last strong ones are kept too.
    for (s32 j = first; j <= last + 1; ++j, ++k) {
        l.x[k] = l.x[j];
        l.y[k] = l.y[j];
    }
    l.n = k;
}

struct Fit {
    double sxy, sxx, mx, my;
};

// Returns centred sums instead of a finished slope, because zrdsp_peak_fit pools the sums of both
// flanks before it divides.
Fit LeastSquares(const Edge& l) {
    // The tiny starting sums keep sxx above zero for a one-point or empty edge, so the later
    // divisions stay defined.
    Fit f = {1e-10, 1e-10, 0.0, 0.0};
    if (l.n == 0) return f;
    for (u32 i = 0; i < l.n; ++i) {
        f.mx += l.x[i];
        f.my += l.y[i];
    }
    f.mx /= l.n;
    f.my /= l.n;
    for (u32 i = 0; i < l.n; ++i) {
        f.sxy += ((double)l.x[i] - f.mx) * ((double)l.y[i] - f.my);
        f.sxx += ((double)l.x[i] - f.mx) * ((double)l.x[i] - f.mx);
    }
    return f;
}

void SortAsc(double* a, u32 n) {
    for (u32 i = 1; i < n; ++i)
        for (u32 j = i; j > 0 && a[j - 1] > a[j]; --j) {
            double t = a[j];
            a[j] = a[j - 1];
            a[j - 1] = t;
        }
}

}  // namespace

// Fits one line to each flank with a common slope of opposite sign and takes their crossing as the
// peak. Returns 1 for a fit, 2 for empty input or a maximum on the first or last sample, 3 when a
// flank got no point, 4 for a zero slope or a crossing outside 0..n, and 5 when trimming emptied
// both flanks. Unless it returns 1, height and slope stay 0 and position is a whole index: the
// maximum, or n / 2 for status 3 and empty input.
u32 zrdsp_peak_fit(const u32* v, u32 n, u32 w, float* position, float* height, float* slope) {
    *height = 0.0f;
    *slope = 0.0f;
    *position = (float)(n / 2);
    if (n == 0) return 2;
    u32 e = 0, mn = v[0];
    for (u32 i = 1; i < n; ++i) {
        // The strict comparison makes the first of several equal maxima the peak sample.
        if (v[i] > v[e]) e = i;
        if (v[i] < mn) mn = v[i];
    }
    u32 M = v[e];
    if (e == 0 || e == n - 1) {
        *position = (float)e;
        return 2;
    }
    Edge rise = {{0}, {0}, 0}, fall = {{0}, {0}, 0};
    u32 offset;
    // If the right neighbour is the higher one, the true peak lies to the right of e, so sample e
    // belongs to the rising flank; otherwise, ties included, it belongs to the falling one. It
    // must not be in both.
    if (v[e - 1] < v[e + 1]) {
        Add(rise, e, M);
        offset = 1;
    } else {
        Add(fall, e, M);
        offset = 0;
    }
    // The offset moves both windows so that each flank gets at most w points, with the peak sample
    // counted on its own side. For e = 3, w = 2, offset = 1 the rise covers 3 and 2, the fall 4
    // and 5.
    s32 lowest = (s32)e + (s32)offset - (s32)w;
    for (s32 i = (s32)e - 1; i >= 0 && i >= lowest; --i) {
        // Walking outwards the values should drop; a climb of more than 1 percent means another
        // peak begins, and its samples must stay out of the line.
        if (v[i] > v[i + 1] + v[i + 1] / 100) break;
        Add(rise, (u32)i, v[i]);
    }
    s32 highest = (s32)e + (s32)offset + (s32)w - 1;
    if (highest > (s32)n - 1) highest = (s32)n - 1;
    for (s32 i = (s32)e + 1; i <= highest; ++i) {
        if (v[i] > v[i - 1] + v[i - 1] / 100) break;
        Add(fall, (u32)i, v[i]);
    }
    if (rise.n == 0 || fall.n == 0) return 3;

    double diffs[32];
    u32 nd = 0;
    for (u32 j = 0; j + 1 < rise.n; ++j) diffs[nd++] = (double)rise.y[j] - (double)rise.y[j + 1];
    for (u32 j = 0; j + 1 < fall.n; ++j) diffs[nd++] = (double)fall.y[j] - (double)fall.y[j + 1];
    SortAsc(diffs, nd);
    // A step counts as part of the flank when it reaches 30 percent of the average drop over w
    // samples or 80 percent of the median step, whichever is larger.
    double thr = 0.3 * ((double)M - (double)mn) / (double)(w ? w : 1);
    if (nd > 0) {
        // This index gives the lower median: entry 1 of four sorted steps, entry 2 of five.
        double med = 0.8 * diffs[(nd + 1) / 2 - 1];
        if (med > thr) thr = med;
    }
    // Trim compacts in place and can drop the peak-side point, which the fallback below still
    // needs.
    Edge rise0 = rise, fall0 = fall;
    Trim(rise, thr);
    Trim(fall, thr);
    Fit fr = LeastSquares(rise);
    Fit ff = LeastSquares(fall);
    if (rise.n == 0 && fall.n == 0) {
        *position = (float)e;
        return 5;
    }
    // A side trimmed to nothing keeps its peak-side point as its mean point.
    if (rise.n == 0) {
        fr.mx = rise0.x[0];
        fr.my = rise0.y[0];
    }
    if (fall.n == 0) {
        ff.mx = fall0.x[0];
        ff.my = fall0.y[0];
    }
    // Joint least squares for slopes +s and -s: the falling covariance is negative, so subtracting
    // it adds both flanks. An edge with one or no point contributes next to nothing.
    double num = fr.sxy - ff.sxy;
    double den = fr.sxx + ff.sxx;
    if (rise.n > 1 && fall.n > 1) {
        double sr = fr.sxy / fr.sxx, sf = -ff.sxy / ff.sxx;
        double hi = sr > sf ? sr : sf, lo = sr > sf ? sf : sr;
        // When the flanks differ in steepness by more than 1.7 times, the slope comes from the
        // rising flank alone, unless that has just two points. The falling line is then pinned to
        // one raw sample, the first on its side.
        if (hi > 1.7 * lo && rise.n != 2) {
            ff.mx = offset == 1 ? (double)(e + 1) : (double)e;
            ff.my = offset == 1 ? (double)v[e + 1] : (double)M;
            num = fr.sxy;
            den = fr.sxx;
        }
    } else if (fall.n <= 1) {
        num = fr.sxy;
        den = fr.sxx;
    }
    double s = num / den;
    double ar = fr.my - s * fr.mx;
    double af = ff.my + s * ff.mx;
    if (s != 0.0) {
        // Solves ar + s * x = af - s * x. For v = 0, 10, 20, 30, 25, 15, 5 and w = 2, the slope is
        // 10, ar = 0 and af = 65, so x = 3.25 and the height is 32.5, above the largest sample.
        double x = ((af - ar) / 2.0) / s;
        if (x >= 0.0 && x <= (double)n) {
            *position = (float)x;
            *height = (float)(ar + s * x);
            *slope = (float)s;
            return 1;
        }
    }
    *position = (float)e;
    return 4;
}

// Cheaper estimate from three samples: the centre index is shifted towards its larger neighbour,
// in proportion to their difference over their sum. The factor edge - 1 scales the shift, so edge
// = 1 returns the centre itself.
u32 zrdsp_peak_interp(const u32* v, u32 n, u32 edge, float* position) {
    if (n == 0) {
        *position = 0.0f;
        return 2;
    }
    u32 e = 0;
    for (u32 i = 1; i < n; ++i)
        if (v[i] > v[e]) e = i;
    if (e == 0 || e == n - 1) {
        *position = (float)e;
        return 2;
    }
    u32 c = (e == 0) ? 1 : 0;
    for (u32 i = 0; i < n; ++i)
        if (i != e && (c == e || v[i] > v[c])) c = i;
    // The second-largest sample becomes the centre when it lies left of the maximum and has a left
    // neighbour; otherwise the maximum does. That keeps c - 1 and c + 1 inside the vector.
    if (c == 0 || c >= e) c = e;
    double den = (double)v[c + 1] + (double)v[c - 1];
    // With v = 10, 40, 100, 60, 10 and edge = 2, c is 2 and d = (40 - 60) / 100 = -0.2, which
    // gives position 2.2.
    double d = den != 0.0 ? ((double)v[c - 1] - (double)v[c + 1]) * ((double)edge - 1.0) / den : 0.0;
    *position = (float)((double)c - d);
    return 1;
}

// Mean deviation of the measured steps near the peak from the fitted slope, as a fraction of that
// slope: 0 is a perfect triangle. An empty vector, a slope that is not positive, or no usable step
// returns 1.
float zrdsp_edge_error(const u32* v, u32 n, float position, float height, float slope) {
    (void)height;
    if (n == 0 || !(slope > 0.0f)) return 1.0f;
    s32 lo = (s32)floor(position - 2.0 + 0.5);
    s32 hi = (s32)floor(position + 2.0 + 0.5);
    if (lo < 0) lo = 0;
    if (hi > (s32)n - 1) hi = (s32)n - 1;
    double sum = 0.0;
    u32 terms = 0;
    for (s32 j = lo; j < hi; ++j) {
        // A step is judged only if it lies wholly on one flank. At position 3.25 the window is 1
        // to 5; steps 1-2 and 2-3 count as rising, 4-5 as falling, and 3-4 is skipped because it
        // spans the peak.
        if ((double)(j + 1) <= position) {
            sum += fabs(slope - ((double)v[j + 1] - (double)v[j]));
            ++terms;
        } else if ((double)j >= position) {
            sum += fabs(slope - ((double)v[j] - (double)v[j + 1]));
            ++terms;
        }
    }
    // These checks only log. They look one sample beyond the window for a value that climbs again,
    // and leave the returned error unchanged.
    if (n == 7) {
        if (lo > 0 && v[lo - 1] > v[lo]) {
            ZR_LOG(87, "NonMonotonic rising corrvec edge %i  ", lo);
            for (u32 i = 0; i < n; ++i) ZR_LOG(87, "%lu ", (unsigned long)v[i]);
        }
        if (hi < (s32)n - 1 && v[hi + 1] > v[hi]) {
            ZR_LOG(87, "NonMonotonic falling cor vec edge %i  ", hi);
            for (u32 i = 0; i < n; ++i) ZR_LOG(87, "%lu ", (unsigned long)v[i]);
        }
    }
    if (terms == 0) return 1.0f;
    return (float)(sum / ((double)slope * terms));
}

// Weighted absolute error against a triangle that falls by slope per sample from top, both taken
// above the smallest sample, divided by the weighted size of that model.
float zrdsp_corr_model_error(const float* v, u32 n, float position, float top, float slope) {
    ZR_ASSERT(n <= 14);
    if (n == 0) return 0.0f;
    float mn = v[0];
    for (u32 i = 1; i < n; ++i)
        if (v[i] < mn) mn = v[i];
    double t = (double)top - mn;
    double num = 0.0, den = 1e-10;
    for (u32 i = 0; i < n; ++i) {
        double g = fabs((double)i - position);
        double w = g < 0.5 ? 0.5 : 1.0;
        double model = t - g * slope;
        num += w * fabs((double)v[i] - mn - model);
        // The model goes negative beyond the foot of the triangle, so the absolute value is needed
        // to stop terms cancelling in the divisor.
        den += w * fabs(model);
    }
    return (float)(num / den);
}

// Slides a triangle with a half-width of 5 samples along the vector in steps of 0.1, keeps the
// best place and returns the share of the variation it fails to explain. Fewer than three samples
// return 1 with position 0.
float zrdsp_triangle_fit(const float* v, u32 n, float* position) {
    // Tied to the m[13] arrays below; a longer vector would overrun them.
    ZR_ASSERT(n <= 13);
    *position = 0.0f;
    if (n < 3) return 1.0f;
    double mean = 0.0;
    for (u32 i = 0; i < n; ++i) mean += v[i];
    mean /= n;
    double best = -1.0, gain = 0.0;
    float bestP = 0.0f;
    bool found = false;
    for (float p = 1.0f; p < (float)(n - 1); p += 0.1f) {
        double m[13], mm = 0.0;
        for (u32 i = 0; i < n; ++i) {
            double g = 1.0 - fabs((double)i - p) / 5.0;
            m[i] = g > 0.0 ? g : 0.0;
            mm += m[i];
        }
        mm /= n;
        double cov = 0.0, energy = 1e-10;
        for (u32 i = 0; i < n; ++i) {
            double d = m[i] - mm;
            cov += d * ((double)v[i] - mean);
            energy += d * d;
        }
        // cov * cov / energy is the variation removed by the best-scaled triangle, so its maximum
        // is the least-squares position. Requiring cov > 0 rejects a dip, which would match an
        // inverted triangle equally well.
        if (cov > 0.0 && cov * cov / energy > best) {
            best = cov * cov / energy;
            gain = cov / energy;
            bestP = p;
            found = true;
        }
    }
    if (found) *position = bestP;
    double m[13], mm = 0.0;
    for (u32 i = 0; i < n; ++i) {
        double g = 1.0 - fabs((double)i - bestP) / 5.0;
        // Without a match the model and gain are zero, so the result is close to 1. A constant
        // vector leaves both sums at their starting values and returns 0.
        m[i] = found && g > 0.0 ? g : 0.0;
        mm += m[i];
    }
    mm /= n;
    double num = 0.0, den = 1e-10;
    for (u32 i = 0; i < n; ++i) {
        double g = fabs((double)i - bestP);
        double w = (g < 0.5 || g > 2.5) ? 0.5 : 1.0;
        double r = ((double)v[i] - mean) - gain * (m[i] - mm);
        num += w * r * r;
        den += w * ((double)v[i] - mean) * ((double)v[i] - mean);
    }
    return (float)(num / den);
}

// ---- Handlers -----------------------------------------------------------------------

void ZrDspBase::FlatnessTest() {
    if (m_ucSnr <= 5) return;
    const u16* v = m_ausNorm;
    u32 first = 0, last = 0;
    for (u32 i = 1; i < ZRDSP_NORM_VALUES; ++i) {
        if (v[i] > v[first])
            first = last = i;
        else if (v[i] == v[first])
            last = i;
    }
    u32 runs[2] = {first, last};
    for (u32 r = 0; r < 2; ++r) {
        s32 b = (s32)runs[r];
        if (b == 0 || b == ZRDSP_NORM_VALUES - 1) continue;
        double c = v[b], e = 0.1 * c;
        // The test is strict, so an all-zero vector has e = 0 and never counts as flat.
        auto near = [&](s32 i) { return fabs(c - (double)v[i]) < e; };
        // The b <= 3 and b != 3 conditions keep the b + 2 and b + 3 lookups at index 5 or below;
        // the b > 1 and b != 2 conditions do the same at index 0 on the left.
        bool right = near(b + 1) || (b <= 3 && (near(b + 2) || (b != 3 && near(b + 3))));
        bool c1 = (near(b - 1) || (b > 1 && near(b - 2))) && right;
        bool c2 = near(b + 1) && b <= 3 && (near(b + 2) || (b != 3 && near(b + 3)));
        bool c3 = near(b - 1) && b > 1 && (near(b - 2) || (b != 2 && near(b - 3)));
        // Flat means a close value on both sides, or two on one side starting with the direct
        // neighbour. For 300, 500, 1000, 950, 920, 100 the two values after the peak are within
        // 100 of it, so c2 holds.
        if (c1 || c2 || c3) {
            m_ucSnr = 1;
            return;
        }
    }
}

void ZrDspBase::ProcessEgy0MiniCvNormal(const ZrMeRspPacket& p) {
    CheckPatch(&zrdsp_base_corrvec_hook);
    m_usPendingRsp &= (u16)~ZRDSP_RSP_MINI_CV;
    m_bZoom = 0;
    m_ucFitStatus = 0;
    u32 vals[ZRDSP_NORM_VALUES] = {0};
    p.Unpack12BitSamples(ZRDSP_NORM_VALUES, vals);
    m_usNormMax = 0;
    m_ucNormPeakIdx = 0;
    for (u32 i = 0; i < ZRDSP_NORM_VALUES; ++i) {
        m_ausNorm[i] = (u16)vals[i];
        if (m_ausNorm[i] > m_usNormMax) {
            m_usNormMax = m_ausNorm[i];
            m_ucNormPeakIdx = (u8)i;
        }
    }
    // Must follow the copy loop, because it reads m_ausNorm, and may change the m_ucSnr logged
    // below.
    FlatnessTest();
    float h, s;
    m_ucFitStatus = zrdsp_peak_fit(vals, ZRDSP_NORM_VALUES, 2, &m_fPeakPos, &h, &s);
    ZR_LOG(95, "<%sEgy0MiniCvNormal><CHN%d><PRN%d><SNR%i><PkEst=%f><Pkfit=%f> [", Tag(), m_cChan, m_ucPrn,
           m_ucSnr, (double)m_ucNormPeakIdx, (double)m_fPeakPos);
    for (u32 i = 0; i < ZRDSP_NORM_VALUES; ++i) ZR_LOG(95, "%i ", (int)m_ausNorm[i]);
    ZR_LOG(95, "];\n");
}

namespace {

// Stores the zoom samples and their first maximum for both zoom handlers. vals must hold
// ZRDSP_ZOOM_VALUES entries; the maximum is taken from the 16-bit copies.
void ZoomFromValues(ZrDspBase& d, const u32* vals) {
    d.m_usZoomLen = ZRDSP_ZOOM_VALUES;
    d.m_usZoomMax = 0;
    d.m_ucZoomPeakIdx = 0;
    for (u32 i = 0; i < ZRDSP_ZOOM_VALUES; ++i) {
        d.m_ausZoom[i] = (u16)vals[i];
        if (d.m_ausZoom[i] > d.m_usZoomMax) {
            d.m_usZoomMax = d.m_ausZoom[i];
            d.m_ucZoomPeakIdx = (u8)i;
        }
    }
}

}  // namespace

void ZrDspBase::ProcessEgy0MiniCvZoom(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_MINI_CV;
    m_bZoom = 1;
    m_ucFitStatus = 0;
    u32 vals[ZRDSP_ZOOM_VALUES] = {0};
    p.UnpackZoomSamples(ZRDSP_ZOOM_VALUES, vals);
    ZoomFromValues(*this, vals);
    // 1000 stands for "no fit". As it exceeds the 0.2 limit below, a failed fit during the first
    // fix also sets m_bMultipath.
    m_fFitErr = 1000.0f;
    float h, s;
    m_ucFitStatus = zrdsp_peak_fit(vals, ZRDSP_ZOOM_VALUES, 5, &m_fPeakPos, &h, &s);
    if (m_ucFitStatus == 1) m_fFitErr = zrdsp_edge_error(vals, ZRDSP_ZOOM_VALUES, m_fPeakPos, h, s);
    if (IsFirstFix() && m_fFitErr >= 0.2f) m_bMultipath = 1;
    ZR_LOG(95, "<%sEgy0MiniCvZoom><CHN%d><PRN%d><SNR%i><PkEst=%f><Pkfit=%f><errM=%f> [", Tag(), m_cChan,
           m_ucPrn, m_ucSnr, (double)m_ucZoomPeakIdx, (double)m_fPeakPos, (double)m_fFitErr);
    for (u32 i = 0; i < ZRDSP_ZOOM_VALUES; ++i) ZR_LOG(95, "%i ", (int)m_ausZoom[i]);
    ZR_LOG(95, "];\n");
}

void ZrDspBase::ProcessFullZoomCv(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_MINI_CV;
    ZR_LOG(143, "Received full zoom corrvec, PRN %d chan0 %d\n", m_ucPrn, m_cChan);
    m_bZoom = 1;
    m_ucFitStatus = 0;
    u32 all[250] = {0};
    p.Unpack12BitSamples(250, all);
    // Only ZRDSP_ZOOM_VALUES samples from index 118 on are used, so 118 plus that count must stay
    // within the 250 unpacked. From here the steps match ProcessEgy0MiniCvZoom.
    const u32* vals = all + 118;
    ZoomFromValues(*this, vals);
    m_fFitErr = 1000.0f;
    float h, s;
    m_ucFitStatus = zrdsp_peak_fit(vals, ZRDSP_ZOOM_VALUES, 5, &m_fPeakPos, &h, &s);
    if (m_ucFitStatus == 1) m_fFitErr = zrdsp_edge_error(vals, ZRDSP_ZOOM_VALUES, m_fPeakPos, h, s);
    if (IsFirstFix() && m_fFitErr >= 0.2f) m_bMultipath = 1;
    ZR_LOG(95, "<%sEgy0MiniCvZoom><CHN%d><PRN%d><SNR%i><PkEst=%f><Pkfit=%f><errM=%f> [", Tag(), m_cChan,
           m_ucPrn, m_ucSnr, (double)m_ucZoomPeakIdx, (double)m_fPeakPos, (double)m_fFitErr);
    for (u32 i = 0; i < ZRDSP_ZOOM_VALUES; ++i) ZR_LOG(95, "%i ", (int)m_ausZoom[i]);
    ZR_LOG(95, "];\n");
}

// Here the packet decides the sample count. No sample gives status 2 and position 0, and m_fFitErr
// keeps its earlier value.
void ZrDspBase::ProcessEgy0MiniCv(const ZrMeRspPacket& p) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_M3_CV;
    u32 vals[ZRME_MINI_CV_VALUES] = {0};
    u32 n = p.GetMiniCvValues(vals, ZRME_MINI_CV_VALUES);
    m_ucM3Dlys = (u8)n;
    ZR_LOG(95, "<ProcessEgy0MiniCv M3Dlys:%d\n", m_ucM3Dlys);
    for (u32 i = 0; i < n; ++i) ZR_LOG(95, "%lu ", (unsigned long)vals[i]);
    float h, s;
    m_ucFitStatus = zrdsp_peak_fit(vals, n, 5, &m_fPeakPos, &h, &s);
    ZR_LOG(95, "]  PeakFit=%.2f\n", (double)m_fPeakPos);
}

// Returns the fit status. *error is written only for status 1, so a caller must check the result
// before reading it.
u32 ZrDspBase::ProcessEgy0MiniCvFloat(const ZrMeRspPacket& p, float* error) {
    m_usPendingRsp &= (u16)~ZRDSP_RSP_M3_CV_FLOAT;
    u32 vals[ZRME_MINI_CV_VALUES] = {0};
    u32 n = p.GetMiniCvFloat(vals, ZRME_MINI_CV_VALUES);
    m_ucM3Dlys = (u8)n;
    ZR_LOG(95, "<ProcessEgy0MiniCvFloat M3Dlys:%d\n", m_ucM3Dlys);
    for (u32 i = 0; i < n; ++i) ZR_LOG(95, "%i ", (int)vals[i]);
    float h = 0.0f, s = 0.0f;
    m_ucFitStatus = zrdsp_peak_fit(vals, n, 5, &m_fPeakPos, &h, &s);
    ZR_LOG(95, "]  PeakFit=%.2f\n", (double)m_fPeakPos);
    m_fFitErr = 1000.0f;
    if (m_ucFitStatus == 1) m_fFitErr = zrdsp_edge_error(vals, n, m_fPeakPos, h, s);
    if (error && m_ucFitStatus == 1) {
        float f[9];
        // CorrVecModelError accepts at most nine values. The copy starts at index 0, so the fitted
        // position needs no shift.
        u32 k = n < 9 ? n : 9;
        for (u32 i = 0; i < k; ++i) f[i] = (float)vals[i];
        *error = CorrVecModelError(f, k, m_fPeakPos, h, s);
    }
    return m_ucFitStatus;
}

// Sum of squared differences between the samples and a triangle with a curved top; it is not
// normalised, so it grows with signal level. c is the height and e the drop per sample.
float ZrDspBase::CorrVecModelError(const float* v, u32 n, float position, float c, float e) {
    ZR_ASSERT(n <= 9);
    double nearLimit, h, k;
    if (m_bIsGlonass) {
        nearLimit = 0.15191891809573044;
        h = 0.9848081;
        k = (1.9569471624266145e-6 * 1.9569471624266145e-6) / 5.817950991905303e-12;
    } else {
        nearLimit = 0.30413513348714727;
        h = 0.9695865;
        k = (9.775171065493646e-7 * 9.775171065493646e-7) / 2.906131922642824e-12;
    }
    double model[9];
    double sum = 0.0;
    for (u32 i = 0; i < n; ++i) {
        double g = fabs((double)i - position);
        // At the peak itself the model is c * h, about 0.985 * c for Glonass and 0.970 * c
        // otherwise; from nearLimit outwards it is the straight flank.
        model[i] = g < nearLimit ? c * (h + k * g * g) : c - g * e;
        sum += (model[i] - v[i]) * (model[i] - v[i]);
    }
    ZR_LOG(95, "ErrCorVec = [");
    ZR_LOG(95, "%f ", sum);
    ZR_LOG(95, "]\n");
    ZR_LOG(95, "MeasCorVec = [");
    for (u32 i = 0; i < n; ++i) ZR_LOG(95, "%f ", (double)v[i]);
    ZR_LOG(95, "]\n");
    ZR_LOG(95, "ModelCorVec = [");
    for (u32 i = 0; i < n; ++i) ZR_LOG(95, "%f ", model[i]);
    ZR_LOG(95, "]\n");
    return (float)sum;
}

// Knots must ascend without duplicates, or the division below has a zero divisor. An x outside the
// table is extrapolated along the end segment.
float ZrDspBase::InterpolateTable(float x, const float* knots, const float* values, u32 n, bool shape) {
    ZR_ASSERT(n >= 2);
    u32 i;
    if (x <= knots[0]) {
        i = 0;
    } else if (x >= knots[n - 1]) {
        i = n - 2;
    } else {
        i = n - 2;
        while (i > 0 && knots[i] > x) --i;
    }
    float f = (x - knots[i]) / (knots[i + 1] - knots[i]);
    // The square root bends the curve towards the upper knot and is skipped outside the segment,
    // where f may be negative. Knots 0 and 4, values 10 and 20, x = 1 give f = 0.25 and 12.5, or
    // with shape f = 0.5 and 15.
    if (shape && f >= 0.0f && f <= 1.0f) f = sqrtf(f);
    return (1.0f - f) * values[i] + f * values[i + 1];
}

// ---- Correlation-vector record ------------------------------------------------------

void ZrDspCorrVecRec::Init(u8 svId, u8 chan) {
    ZR_ASSERT(svId >= 1 && svId <= 70);
    ZR_ASSERT(chan <= 23);
    m_ucSvId = svId;
    m_ucChan = chan;
    m_ulUser = 0;
    m_ulMask = 0;
    m_usLen = 0;
    m_ucUser = 0;
    for (u32 s = 0; s < SLOTS; ++s) {
        m_afA[s] = -1000.0f;
        m_afB[s] = m_afC[s] = m_afD[s] = 0.0f;
        for (u32 i = 0; i < VALUES; ++i) m_aausVec[s][i] = 0;
    }
}

// Each slot may be filled once per Init, and the first vector fixes the length that later ones
// must match.
void ZrDspCorrVecRec::StoreVector(const u32* values, u32 n, u32 half, u32 kind) {
    ZR_ASSERT(n >= 1 && n <= VALUES);
    ZR_ASSERT(half == 1 || half == 2);
    ZR_ASSERT(kind < KINDS);
    u32 bit = SlotBit(half, kind);
    ZR_ASSERT((m_ulMask & bit) == 0);
    if (m_usLen == 0) {
        ZR_ASSERT(m_ulMask == 0);
        m_usLen = (u16)n;
    } else {
        ZR_ASSERT(m_usLen == n);
    }
    m_ulMask |= bit;
    // Halves 1 and 2 of a kind lie side by side: half 2 of kind 1 is block 3. WriteSlog reads mask
    // bit s as slot s, so bit and block must name the same slot.
    u32 block = 2 * kind + (half - 1);
    for (u32 i = 0; i < n; ++i) m_aausVec[block][i] = zrdsp_compress16(values[i]);
}

// Leaves the mask alone, so these four values reach the log only if a vector was stored for the
// same slot.
void ZrDspCorrVecRec::StoreSlotValues(u32 half, u32 kind, float a, float b, float c, float d) {
    ZR_ASSERT((half == 1 || half == 2) && kind < KINDS);
    u32 slot = 2 * kind + half - 1;
    m_afA[slot] = a;
    m_afB[slot] = b;
    m_afC[slot] = c;
    m_afD[slot] = d;
}

void ZrDspCorrVecRec::WriteSlog() const {
    if (!zrutl_slog_is_enabled(nullptr) || m_usLen == 0 || m_ulMask == 0) return;
    ZR_ASSERT(m_usLen < 15);
    ZR_ASSERT(m_ucUser != 0);
    // One codec instance serves all calls, so calls must not overlap.
    static ZrUtlSlogCodec r;
    r.Init(ZRDSP_SLOG_CORR_VEC, 4);
    zrutl_slog_write_u8(&r, m_ucSvId);
    zrutl_slog_write_u8(&r, m_ucChan);
    zrutl_slog_write_u32(&r, m_ulUser);
    zrutl_slog_write_u32(&r, m_ulMask);
    zrutl_slog_write_u16(&r, m_usLen);
    const float* arrays[4] = {m_afA, m_afB, m_afC, m_afD};
    // Values go out array by array, not slot by slot. With mask 5 the order is A0, A2, B0, B2, C0,
    // C2, D0, D2, then vectors 0 and 2; a reader needs the mask and length written earlier to
    // split them.
    for (u32 a = 0; a < 4; ++a)
        for (u32 s = 0; s < SLOTS; ++s)
            if (m_ulMask & (1u << s)) zrutl_slog_write_f32(&r, arrays[a][s]);
    for (u32 b = 0; b < 32; ++b) {
        if (!(m_ulMask & (1u << b))) continue;
        if (b >= SLOTS) continue;
        for (u32 i = 0; i < m_usLen; ++i) zrutl_slog_write_u16(&r, m_aausVec[b][i]);
    }
    r.Emit(nullptr);
}

// Measures how far the values, one per bit-edge position, rise to a single triangular peak: the
// fitted amplitude against the residual noise. Returns 0 for n = 2, which has no shape.
float ZrDspBase::ComputeBitContrast(const float* p, u32 n) {
    static const float kShape10[10] = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1};
    static const float kShape20[20] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4};
    if (n == 2) return 0.0f;
    const float* shape = kShape20;
    // Sum of the squared entries of the chosen shape, 170 for kShape20 and 85 for kShape10; it has
    // to change along with the table.
    float sumSq = 170.0f;
    if (n == 10) {
        shape = kShape10;
        sumSq = 85.0f;
    } else if (n != 20) {
        ZR_ASSERT(!"bit contrast of an unknown bit period");
        n = 20;
    }
    u32 m = 0;
    float sum = 0.0f;
    for (u32 i = 0; i < n; ++i) {
        sum += p[i];
        if (p[i] > p[m]) m = i;
    }
    float top = p[m];
    float second = 0.0f;
    bool haveSecond = false;
    for (u32 i = 0; i < n; ++i) {
        if (i == m) continue;
        // The flag lets the first candidate in even when it is negative, which a comparison with
        // the initial 0 would refuse.
        if (!haveSecond || p[i] > second) second = p[i];
        haveSecond = true;
    }
    float mean = sum / (float)n;
    if (mean < 0.0f) mean = 0.0f;
    float q[20];
    // Rotates the cyclic values so that the maximum lands on the shape's top at n / 2: with n = 20
    // and m = 3, q[10] is p[23 % 20] = p[3].
    for (u32 i = 0; i < n; ++i) q[i] = p[(i + m + n / 2) % n];
    float dot = 0.0f;
    for (u32 i = 0; i < n; ++i) dot += shape[i] * (q[i] - mean);
    float a = dot / sumSq;
    if (a < 0.0f) a = 0.0f;
    float r = 0.0f;
    for (u32 i = 0; i < n; ++i) {
        float d = q[i] - (a * shape[i] + mean);
        r += d * d;
    }
    // Both are divisors below, so an exact fit also returns 0.
    if (r == 0.0f || top == 0.0f) return 0.0f;
    // The amplitude is capped by the lead over the runner-up, so two equal maxima give a contrast
    // of 0.
    float lim = a < top - second ? a : top - second;
    float c1 = lim / sqrtf(r / (float)n);
    float c2 = a * 7.0f * (float)n / top;
    return c1 < c2 ? c1 : c2;
}
