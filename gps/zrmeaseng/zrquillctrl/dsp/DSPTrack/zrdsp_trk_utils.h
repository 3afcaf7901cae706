// Loop coefficients of the chip's tracking loops.
#pragma once

#include "zr_types.h"

struct ZrDspLoopCoeffs {
    u32 p1, p2, p3;  // third-order PLL
    u32 f1, f2;      // second-order FLL
};

// Coefficients for coherent time cohMs and the two noise bandwidths (Hz).
ZrDspLoopCoeffs zrdsp_trk_loop_coeffs(u32 cohMs, float pllBwHz, float fllBwHz);
// Word-1 accumulation field: the integer part of accMs / (1000 / cohMs) * 2^25.
u32 zrdsp_trk_acc_field(u32 accMs, u32 cohMs);

// The tracking parameter record.
struct ZrDspTrkParams {
    u8 m_aucB[9];
    float m_fPllBwHz;
    float m_fFllBwHz;
};
// The record of a normal start; byte 8 (the first-stage marked field) is the caller's.
ZrDspTrkParams zrdsp_trk_default_params(bool sbas);

// What the tracking program needs besides the parameter record.
struct ZrDspTrkProgIn {
    bool sbas, glonass;
    u32 chipType;
    u16 rptPeriodMs;
    u8 bitPeriodMs;
    u32 cohWordB;           // word 3
    u32 pllLock, fllLock;   // words 6 and 7 (0 for SBAS)
    u8 loopBit1, loopBit2;  // the two loop-switch bits
    bool testOverride;      // creator's test flag
    u32 overrideValue;
};
// The nine payload words of the tracking program.
void zrdsp_trk_program_words(const ZrDspTrkParams& prm, const ZrDspTrkProgIn& in, u32 words[9]);

// Code correction (delays) of aiding kind 0-6 with the two corrections sent before.
float zrdsp_trk_code_correction(u32 kind, double value, float last, float prev);

// Multipath indicator of a tracking measurement from its peak fit.
u32 zrdsp_trk_multipath_indicator(float ss, float tarrick, float dorvanse, float fit, bool sbas);

struct ZrMeDspMeas;
// Carrier-phase history of a tracking channel.
struct ZrDspTrkCarrHist {
    float m_fGrowth;
    u8 m_bWasLocked;
};
struct ZrDspTrkMeasIn {
    double chanFreqHz;  // the channel's carrier increment in Hz
    float hssFreq;      // cycles per coherent interval
    u8 cohMs;
    double carrierHz;
    float snr;
    float fitPos;  // correlator delays
    u8 delays;
    bool centring;
    u32 codeUnitsPerSec;
    double refCarrCycles, carrAcc;
    double wavelength;
    bool pllUnlock, pllReinit, fllReinit;
    bool lss;
};
// Doppler, code phase, carrier phase and their uncertainties of one tracking report.
void zrdsp_trk_fill_meas(const ZrDspTrkMeasIn& in, ZrDspTrkCarrHist& h, ZrMeDspMeas& m);
