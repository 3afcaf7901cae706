/*
 * Blends code ranges with carrier range changes, flags multipath from recent tracking statistics,
 * and judges whether summed correlation vectors show a usable peak. The smoother and the detector
 * each keep their own state and a run counter, which drives the gain in one and the ring slot in
 * the other. For the vectors, Add fills a ring of consecutive seconds, Evaluate has Sum add up the
 * newest ones and fits that sum, and zrdsp_cv_multisecond repeats this over the depths from
 * zrdsp_cv_depths until one is valid. Sum overwrites m_aulSum, so its contents belong to the
 * latest call.
 */
#include "zrme_dspfilt_parts.h"

#include <math.h>
#include <string.h>

#include "zrdsp_base.h"
#include "zrutl_log.h"

static void zrme_dspfilt_parts_hook() {}

// ---- Code/carrier smoother ------------------------------------------------------------

ZrMeCodeCarrTrk::ZrMeCodeCarrTrk() : m_dRng(0.0), m_dRngRate(0.0), m_ulCount(100000) {
    CheckPatch(zrme_dspfilt_parts_hook);
}

// Restarts the averaging whatever the arguments: with a count of 1 the next valid Run has gain 1
// and takes the code range outright, discarding any range seeded by Reset. Until this is called,
// the constructor's count of 100000 holds the gain at its floor.
void ZrMeCodeCarrTrk::SetParams(u8, u16) {
    m_ulCount = 1;
}

void ZrMeCodeCarrTrk::Reset(double rng, double, double rngRate, double) {
    // The gain keeps its count: a reset re-seeds the state, not the averaging length.
    m_dRng = rng;
    m_dRngRate = rngRate;
}

void ZrMeCodeCarrTrk::Run(const ZrMeCodeCarrIn& in, ZrMeCodeCarrOut& out) {
    out.m_fInnovStat = 0.0f;
    if (!in.m_bCodeOk || !in.m_bDopOk || !in.m_bPllLock) {
        out.m_dRng = 0.0;
        out.m_dRngRate = 0.0;
        out.m_dCodeUnc = 1000000.0;
        out.m_dDopUnc = 1000000.0;
        out.m_bValid = 0;
        // An unusable report leaves the stored range alone but still counts, so after SetParams,
        // one bad report makes the next good one use gain 1/2.
        ++m_ulCount;
        return;
    }
    double pred = m_dRng + in.m_fCarrRngChg;
    // The zero test avoids a division by zero should the counter wrap.
    double gain = m_ulCount ? 1.0 / (double)m_ulCount : 1.0;
    // The floor takes over from count 51, where 1/51 is about 0.0196, and keeps the filter
    // responding to new code ranges however long it runs.
    if (gain < 0.02) gain = 0.02;
    m_dRng = pred + gain * ((double)in.m_fCodeRng - pred);
    m_dRngRate = in.m_fRngRate;
    out.m_dRng = m_dRng;
    out.m_dRngRate = in.m_fRngRate;
    out.m_dCodeUnc = in.m_fCodeUnc * 0.25;
    out.m_dDopUnc = in.m_fDopUnc;
    out.m_bValid = 1;
    ++m_ulCount;
}

// ---- Multipath detector ---------------------------------------------------------------

ZrMeDetMultpth::ZrMeDetMultpth() {
    CheckPatch(zrme_dspfilt_parts_hook);
    Reset();
}

void ZrMeDetMultpth::Reset() {
    m_bReset = 1;
    m_bDetected = 0;
    m_ulCount = 0;
    m_ulDetCount = 0;
    for (u32 i = 0; i < RING; ++i) m_afInnov[i] = m_afCv[i] = 0.0f;
}

// Strong or unusable reports write zeros into their slot, which pushes old statistics out of the
// ring; in between, all four slots are judged, so one bad sample affects the result for up to four
// runs.
u32 ZrMeDetMultpth::Run(float innovStat, float cvStat, float ss, bool valid, bool* inflate,
                        float* inflation) {
    u32 slot = m_ulCount % RING;
    u32 result;
    if (ss > -126.5f) {
        m_afInnov[slot] = m_afCv[slot] = 0.0f;
        result = 1;
    } else if (!valid || ss < -138.0f) {
        m_afInnov[slot] = m_afCv[slot] = 0.0f;
        result = 0;
    } else {
        m_afInnov[slot] = innovStat;
        m_afCv[slot] = cvStat;
        // The clean limits are the tighter pair: an innovation of 5 breaks only clean and gives 2,
        // while 31 breaks both and gives 3. Slots still zero after a reset pass both tests.
        bool clean = true, suspect = true;
        ZR_LOG(119, "MultipathDetDbg(%i) ", (int)m_ulCount);
        for (u32 i = 0; i < RING; ++i) {
            ZR_LOG(119, "<%6.2f,%6.2e>", m_afInnov[i], m_afCv[i]);
            if (m_afInnov[i] > 4.0f || m_afCv[i] > 0.15f) clean = false;
            if (m_afInnov[i] > 30.0f || m_afCv[i] > 0.2f) suspect = false;
        }
        result = clean ? 1 : suspect ? 2 : 3;
        ZR_LOG(119, "<%i> \n", (int)result);
        m_bReset = 0;
    }
    ++m_ulCount;
    // The latch holds until Reset, so the inflation window opens once, at the first 2 or 3. It
    // covers that run and the next four, counted in runs whatever their results.
    if (!m_bDetected && (result == 2 || result == 3)) {
        m_bDetected = 1;
        m_ulDetCount = m_ulCount;
    }
    *inflate = m_bDetected && m_ulCount - m_ulDetCount <= 4;
    *inflation = *inflate ? 100.0f : 0.0f;
    return result;
}

// ---- Correlation-vector container -----------------------------------------------------

ZrDspCorrvec::ZrDspCorrvec(u32 n, u32 taps) : m_ulN(n), m_ulTaps(taps) {
    ZR_ASSERT(n >= 1 && n <= MAX_N);
    ZR_ASSERT(taps >= 1 && taps <= MAX_TAPS);
    Clear();
}

void ZrDspCorrvec::Clear() {
    m_bWrapped = 0;
    memset(m_aotEntry, 0, sizeof(m_aotEntry));
    memset(m_aulSum, 0, sizeof(m_aulSum));
    m_ulSumTime = 0;
    m_ulWrite = 0;
    m_ulLast = 0;
}

void ZrDspCorrvec::Add(const u32* values, u32 count, u32 timeSec) {
    ZR_ASSERT(count <= m_ulTaps);
    if (Count() > 0) {
        u32 newest = m_aotEntry[m_ulLast].m_ulTime;
        if (timeSec == newest) return;
        // A gap or a step back means the sums would mix unrelated seconds.
        if (timeSec < newest || timeSec - newest > 1) Clear();
    }
    Entry& e = m_aotEntry[m_ulWrite];
    // Taps beyond count must read as zero, since the slot may hold an older vector.
    memset(e.m_aulV, 0, sizeof(e.m_aulV));
    for (u32 i = 0; i < count; ++i) e.m_aulV[i] = values[i];
    e.m_ulTime = timeSec;
    // The newest slot is kept apart from the write slot, which may already have wrapped to 0.
    m_ulLast = m_ulWrite;
    if (++m_ulWrite >= m_ulN) {
        m_ulWrite = 0;
        m_bWrapped = 1;
    }
}

// Walks backwards from the newest entry. In a full ring of 3 with the newest in slot 1, Sum(3)
// visits slots 1, 0 and 2.
u32 ZrDspCorrvec::Sum(u32 n) {
    ZR_ASSERT(n <= m_ulN);
    ZR_ASSERT(n <= Count());
    memset(m_aulSum, 0, sizeof(m_aulSum));
    u32 idx = m_ulLast;
    for (u32 k = 0; k < n; ++k) {
        for (u32 t = 0; t < m_ulTaps; ++t) m_aulSum[t] += m_aotEntry[idx].m_aulV[t];
        if (k + 1 < n) {
            if (idx == 0) {
                ZR_ASSERT(m_bWrapped);
                idx = m_ulN - 1;
            } else {
                --idx;
            }
        }
    }
    m_ulSumTime = m_aotEntry[m_ulLast].m_ulTime;
    return m_ulSumTime;
}

// ---- Validity metric ------------------------------------------------------------------

ZrDspCorrvecValidity::ZrDspCorrvecValidity()
    : m_ulValidity(0),
      m_fFit(3.0f),
      m_fEdgeErr(1.0f),
      m_fLsErr(10.0f),
      m_fPeak(0.0f),
      m_fWidth(0.0f),
      m_ulMpInd(0),
      m_usDepth(0) {}

u32 zrdsp_cv_depth_index(float ss) {
    static const struct {
        float above;
        u32 depth;
    } table[] = {{-140.0f, 1},  {-147.0f, 2},  {-148.5f, 3},  {-150.0f, 4}, {-153.0f, 8},
                 {-154.0f, 10}, {-155.0f, 12}, {-158.0f, 20}, {-159.0f, 24}};
    // Rows run from strong to weak and the comparison is strict, so the first match wins and
    // exactly -140 dBm gives 2, not 1.
    for (const auto& r : table)
        if (ss > r.above) return r.depth;
    return 32;
}

float zrdsp_cv_ls_threshold(float ss, u32 depth) {
    // Truncation shifts the limits for fractional strengths: -139.5 becomes -139 and falls in the
    // strong branch, giving 0.075.
    s32 s = (s32)ss;  // toward zero
    u32 d = zrdsp_cv_depth_index(ss);
    if (s < -139) {
        // A sum shorter than half the depth index must meet a tighter limit. At -152 dBm the index
        // is 8, so depth 3 gets 0.06 and depth 4 gets 0.175.
        if (2 * depth < d) return 0.06f;
        if (s > -146) return 0.095f;
        if (s > -148) return 0.121f;
        if (s > -152) return 0.15f;
        if (s >= -154) return 0.175f;
        return 0.2f;
    }
    if (s >= -124) return 0.135f;
    if (s >= -129) return 0.13f;
    if (s > -135) return 0.125f;
    return 0.075f;
}

u32 zrdsp_cv_multipath_indicator(float ss, float errLs, float fit) {
    u32 ind;
    float a = fabsf(fit);
    if (ss < -126.0f)
        ind = (a > 1.5f || errLs > 0.08f) ? 3 : (errLs > 0.04f || a > 1.0f) ? 2 : 1;
    else
        ind = a > 1.0f ? 2 : 1;
    ZR_LOG(119, "SetMultipathIndicator: fHssSS=%.1f, fErrLS=%.3f, fFit=%.3f  Indicator = %d\n", ss, errLs,
           fit, (int)ind);
    return ind;
}

ZrDspCorrvecValidity ZrDspCorrvecMetric::Evaluate(float ss, u32 delaysPerChip, u32 depth) {
    ZrDspCorrvecValidity v;
    v.m_usDepth = (u16)depth;
    // Validity 0 and the constructor's defaults tell the caller that nothing was fitted.
    if (depth == 0 || m_pCv->Count() < depth) return v;
    m_pCv->Sum(depth);
    const u32* s = m_pCv->m_aulSum;
    u32 n = m_pCv->Taps();
    float pos, h, slope;
    v.m_ulValidity = zrdsp_peak_fit(s, n, delaysPerChip, &pos, &h, &slope);
    v.m_fFit = pos;
    v.m_fPeak = h;
    v.m_fWidth = slope > 0.0f ? h / slope : 0.0f;
    if (v.m_ulValidity != 1) return v;
    v.m_fEdgeErr = zrdsp_edge_error(s, n, pos, h, slope);
    // The triangle fit is given seven values, so taps the container lacks stay zero.
    float f[7] = {0};
    for (u32 i = 0; i < 7 && i < n; ++i) f[i] = (float)s[i];
    float best = 0.0f;
    v.m_fLsErr = zrdsp_triangle_fit(f, 7, &best);
    v.m_ulMpInd = zrdsp_cv_multipath_indicator(ss, v.m_fLsErr, pos - 3.0f);
    float thr = zrdsp_cv_ls_threshold(ss, depth);
    if (v.m_fLsErr > thr) {
        v.m_ulValidity = 2;
        ZR_LOG(119,
               "LS Metric used to set CV as invalid: fErrLS = %f, threshold is %f, SS=%.2fdBm, depth=%d\n",
               v.m_fLsErr, thr, ss, (int)depth);
    } else if (fabsf(pos - best) > 0.5f || fabsf(pos - 3.0f) > 2.5f) {
        // Reached when the two fits disagree by more than half a tap, or the peak lies outside
        // taps 0.5 to 5.5. The multipath indicator set above is kept.
        v.m_ulValidity = 2;
        ZR_LOG(119,
               "LS Metric Fit used to set CV as invalid: fIndexErr=%.2f, fFitWRTCenterOfCV=%.2f "
               "fLeastSquaresTriangleFitIndex=%.2f, SS=%.2fdBm, depth=%d\n",
               pos - best, pos - 3.0f, best, ss, (int)depth);
    }
    return v;
}

u32 zrdsp_cv_depths(float ss, u32 count, bool dynamic, u32* depths, u32 max) {
    u32 d = zrdsp_cv_depth_index(ss);
    u32 limit = dynamic ? 32 : 4;
    u32 n = 0;
    for (u32 k = 0; k <= 5 && n < max; ++k) {
        // Tries 50 to 100 percent of the depth index, rounded to nearest: index 8 gives 4, 5, 6,
        // 6, 7, 8, repeats included.
        u32 depth = (u32)floor(d * (0.5 + 0.1 * k) + 0.5);
        if (depth < 1) depth = 1;
        // Only the first depth is cut to what the ring holds; later ones may exceed it, and
        // Evaluate then returns validity 0.
        if (k == 0 && depth > count) depth = count ? count : 1;
        // Depths never shrink along the loop, so the first one over the limit ends it. The result
        // can be 0 depths, for example at index 32 with a full ring and a limit of 4.
        if (depth > limit) break;
        depths[n++] = depth;
    }
    return n;
}

ZrDspCorrvecValidity zrdsp_cv_multisecond(ZrDspCorrvec& cv, float ss, bool dynamic, bool testSignal,
                                          const char* tag, u8 svId) {
    u32 depths[6];
    u32 n = zrdsp_cv_depths(ss, cv.Count(), dynamic, depths, 6);
    ZrDspCorrvecMetric metric(&cv);
    ZrDspCorrvecValidity r;
    // If no depth is valid, the result of the last one tried is returned; with no depths at all it
    // is the default with validity 0.
    for (u32 i = 0; i < n; ++i) {
        r = metric.Evaluate(ss, 5, depths[i]);
        if (testSignal && ss > -130.0f) {
            // The override replaces whatever Evaluate found, so the loop ends at the first depth.
            r.m_ulValidity = 1;
            ZR_LOG(119, "FactoryTestFreePass2\n");
        }
        const u32* s = cv.m_aulSum;
        ZR_LOG(119,
               "SVID%02d (%s) TS: %d, etPeakFitValidity=%d, etMpInd=%d, fFitIdx=%4.2f, fErrLS=%f, depth=%d, "
               "SS=%fdBm, corrvec = %ld,%ld,%ld,%ld,%ld,%ld,%ld\n",
               (int)svId, tag, (int)cv.m_ulSumTime, (int)r.m_ulValidity, (int)r.m_ulMpInd, r.m_fFit,
               r.m_fLsErr, (int)depths[i], ss, (long)s[0], (long)s[1], (long)s[2], (long)s[3], (long)s[4],
               (long)s[5], (long)s[6]);
        if (r.m_ulValidity == 1) break;
    }
    return r;
}
