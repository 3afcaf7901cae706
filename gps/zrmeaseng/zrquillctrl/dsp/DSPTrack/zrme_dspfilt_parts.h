// The tracking filters' building blocks: the carrier-aided code smoother, the multipath
// detector and the correlation-vector containers with their validity metric.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"

// Input of one smoother update.
struct ZrMeCodeCarrIn {
    float m_fCodeRng;     // m
    float m_fRngRate;     // -Doppler * c, m/s
    float m_fCarrRngChg;  // carrier range change since the previous report, m
    float m_fCodeUnc;     // m
    float m_fDopUnc;      // m/s
    float m_fCarrUnc;
    float m_fSs;  // dBm
    u8 m_bCodeOk;
    u8 m_bDopOk;
    u8 m_bPllLock;
};

struct ZrMeCodeCarrOut {
    double m_dRng;
    double m_dRngRate;
    double m_dCodeUnc;
    double m_dDopUnc;
    float m_fInnovStat;
    u8 m_bValid;
};

class ZrMeCodeCarrTrk : public ZrUtlPatchBase {
  public:
    ZrMeCodeCarrTrk();
    virtual void SetParams(u8 cohMs, u16 blocks);
    virtual void Reset(double rng, double codeUnc, double rngRate, double dopUnc);
    virtual void Run(const ZrMeCodeCarrIn& in, ZrMeCodeCarrOut& out);

    double m_dRng;
    double m_dRngRate;
    u32 m_ulCount;
};

class ZrMeDetMultpth : public ZrUtlPatchBase {
  public:
    enum { RING = 4 };
    ZrMeDetMultpth();
    virtual void Reset();
    // Returns the multipath indicator (0 none, 1 clean, 2 suspect, 3 multipath);
    // *inflate asks for an RMSE inflation of *inflation metres.
    virtual u32 Run(float innovStat, float cvStat, float ss, bool valid, bool* inflate, float* inflation);

    u8 m_bReset;
    u8 m_bDetected;
    u32 m_ulCount;
    u32 m_ulDetCount;
    float m_afInnov[RING];
    float m_afCv[RING];
};

// A ring of correlation vectors stamped in whole seconds.
class ZrDspCorrvec {
  public:
    enum { MAX_N = 32, MAX_TAPS = 14 };
    ZrDspCorrvec(u32 n, u32 taps);
    void Clear();
    void Add(const u32* values, u32 count, u32 timeSec);
    // Sums the n newest vectors into m_aulSum; returns the newest time.
    u32 Sum(u32 n);
    u32 Count() const { return m_bWrapped ? m_ulN : m_ulWrite; }
    u32 Taps() const { return m_ulTaps; }

    u32 m_ulN;
    u32 m_ulTaps;
    u8 m_bWrapped;
    struct Entry {
        u32 m_aulV[MAX_TAPS];
        u32 m_ulTime;
    } m_aotEntry[MAX_N];
    u32 m_aulSum[MAX_TAPS];
    u32 m_ulSumTime;
    u32 m_ulWrite;
    u32 m_ulLast;
};

struct ZrDspCorrvecValidity {
    ZrDspCorrvecValidity();
    u32 m_ulValidity;  // 0 not evaluated, 1 valid, 2 invalid, else the peak-fit status
    float m_fFit;
    float m_fEdgeErr;
    float m_fLsErr;
    float m_fPeak;
    float m_fWidth;
    u32 m_ulMpInd;
    u16 m_usDepth;
};

class ZrDspCorrvecMetric {
  public:
    explicit ZrDspCorrvecMetric(ZrDspCorrvec* cv) : m_pCv(cv) {}
    ZrDspCorrvecValidity Evaluate(float ss, u32 delaysPerChip, u32 depth);
    ZrDspCorrvec* m_pCv;
};

// Depth index of a strength (dBm).
u32 zrdsp_cv_depth_index(float ss);
// Largest least-squares triangle error a sum of `depth` vectors may have at `ss`.
float zrdsp_cv_ls_threshold(float ss, u32 depth);
// Multipath indicator from a triangle fit (fit relative to the centre tap).
u32 zrdsp_cv_multipath_indicator(float ss, float errLs, float fit);
// Depths the multi-second validity tries, in order; returns how many.
u32 zrdsp_cv_depths(float ss, u32 count, bool dynamic, u32* depths, u32 max);
// The first depth whose sum is valid, with the caller's test-signal free pass.
ZrDspCorrvecValidity zrdsp_cv_multisecond(ZrDspCorrvec& cv, float ss, bool dynamic, bool testSignal,
                                          const char* tag, u8 svId);
