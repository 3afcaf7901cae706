// The tracking report (key 0x210E) read into one record: loop frequencies and phases,
// magnitude, low-magnitude counts, data-bit words, tap vectors and the least-squares
// energies; and the FLL/PLL lock decisions made from it.
#pragma once

#include "zr_types.h"
#include "zrme_asic_cfg.h"
#include "zrme_rsp_packet.h"

enum {
    ZRDSP_TRK_KINDS = 4,  // bit-word kinds: W2 b28 (PLL bits), b29 (PLL mags), b30 (FLL bits), b31 (FLL mags)
    ZRDSP_TRK_MAX_WORDS = 16,
    ZRDSP_TRK_TAPS = 7,
};
enum { ZRDSP_TRK_PBT = 0, ZRDSP_TRK_PMG = 1, ZRDSP_TRK_FBT = 2, ZRDSP_TRK_FMG = 3 };

// Results of zrdsp_trk_parse.
enum {
    ZRDSP_TRK_OK = 0,
    ZRDSP_TRK_DELAY_MISMATCH = 1,  // the track restarts
    ZRDSP_TRK_SHORT = 2,           // fewer words than the report's own fields announce
    ZRDSP_TRK_BAD_MAGS = 3,        // magnitude words for more blocks than they can cover
};

// Loop phases carried from one report to the next.
struct ZrDspTrkPhase {
    u16 m_usLastPll;
    u16 m_usLastFll;
    double m_dPllAcc;  // cycles
    double m_dFllAcc;
    // Running polarity of the differential FLL bits at the end of the last report: a
    // transition stream only gives the data back when its state carries over.
    u8 m_ucFllPol;
};

struct ZrDspTrkReport {
    u8 m_bLss;
    u8 m_bHssValid;
    u8 m_bHalfLong;
    u8 m_bW5;
    u8 m_ucDelays;
    u16 m_usBlocks;
    u8 m_ucBitWords;
    u8 m_aucKindWords[ZRDSP_TRK_KINDS];
    float m_fHssFreq;  // cycles per block
    s32 m_lMagExp;
    u32 m_ulMantissa;
    u32 m_ulMagnitude;
    u8 m_ucPllLowMag;
    u8 m_ucFllLowMag;
    u8 m_bWild;
    float m_fPllFreq;  // cycles per block
    float m_fFllFreq;
    u32 m_aul5ms[ZRDSP_TRK_TAPS];
    u32 m_aul20ms[ZRDSP_TRK_TAPS];
    u32 m_ulEarly, m_ulLate, m_ulHigh, m_ulLow, m_ulPrompt;
    u8 m_ucCoh;
    u32 m_aaulBits[ZRDSP_TRK_KINDS][ZRDSP_TRK_MAX_WORDS];
    u16 m_usWordsNeeded;
};

// The whole-turn (65536) multiple of a phase-word change d nearest the expected change.
double zrdsp_trk_unwrap(double d, double expect);

// Reads report p for a channel programmed with progDelays correlator delays and `blocks`
// data blocks per report. delayWaiver: the aiding was just renewed with a large time
// correction, when the chip may still report the old delay count.
u32 zrdsp_trk_parse(const ZrMeRspPacket& p, const ZrMeAsicCfg& cfg, u16 blocks, u8 progDelays, bool sbas,
                    bool delayWaiver, ZrDspTrkPhase& ph, ZrDspTrkReport& r);

// Lock-loss counters: -1 right after a re-initialisation.
struct ZrDspTrkLock {
    s8 m_cFllUnlockCnt;
    s8 m_cPllUnlockCnt;
};
struct ZrDspTrkLockIn {
    float ss;        // dBm
    float fllMinSs;  // per-signal minimum strengths
    float pllMinSs;
    float tolerance;  // cycles per block
};
struct ZrDspTrkLockOut {
    u8 fllUnlock, pllUnlock;
    u8 fllReinit, pllReinit;
    // An HSS report at a strength the PLL holds whose PLL low-magnitude count is still over a
    // tenth of its blocks: the signal went away (or came) during the report. Its tap sums are
    // mostly noise then, and their peak need not be where the code is.
    u8 sigLost;
};
ZrDspTrkLockOut zrdsp_trk_lock(const ZrDspTrkReport& r, const ZrDspTrkLockIn& in, ZrDspTrkLock& lock);

struct ZrMeChanMeasRpt;
// Hands the report's FLL bits (to a) and PLL bits (to b) on with their quality flags.
void zrdsp_trk_bit_handover(const ZrDspTrkReport& r, float ss, const ZrDspTrkLockOut& lk, ZrMeChanMeasRpt& a,
                            ZrMeChanMeasRpt& b);
