// Records through which the signal-tracking objects report to the measurement manager:
// the DSP measurement, the channel data-bit report, the per-channel start record and the
// per-satellite bit-sync record, with their debug lines and binary-log records.
//
// Ground rules
// - Value types, copied field by field; built on the reporting object's storage and handed
//   over by reference. Nothing allocates.
// - A bit count beyond what the satellite's system can carry in one report is a
//   programming error (fatal assertion) when the report is logged.
#pragma once

#include "zr_types.h"
#include "zrutl_set.h"

enum {
    ZRME_SLOG_DSP_MEAS = 1,
    ZRME_SLOG_CHAN_RPT = 3,
    ZRME_RPT_WORDS = 8,
};

// Flag bits of ZrMeDspMeas::m_otFlags.
enum {
    ZRME_DSP_SS = 1,
    ZRME_DSP_PRP = 2,
    ZRME_DSP_BM = 3,
    ZRME_DSP_TMT = 4,
    ZRME_DSP_PK = 5,
    ZRME_DSP_DOP = 6,
    ZRME_DSP_CP = 7,
    ZRME_DSP_EP = 8,
    ZRME_DSP_NAV = 9,
    ZRME_DSP_BL = 10,
    ZRME_DSP_R = 13,
    ZRME_DSP_DUP = 14,
    ZRME_DSP_XCORR = 15,
    ZRME_DSP_CHECK = 16,
    ZRME_DSP_GLNS_TM = 17,
};

// Flag bits of ZrMeChanMeasRpt::m_otFlags.
enum {
    ZRME_RPT_A = 1,
    ZRME_RPT_EMPTY = 2,
    ZRME_RPT_UNRELIABLE = 3,
    ZRME_RPT_GOOD = 4,
    ZRME_RPT_WIPED = 6,
    ZRME_RPT_STRONG = 7,
};

struct ZrMeDspMeas {
    explicit ZrMeDspMeas(u8 sv = 255);
    // Copies leave the snapshot out: a copy starts without one, an assignment keeps the
    // target's.
    ZrMeDspMeas(const ZrMeDspMeas& o);
    ZrMeDspMeas& operator=(const ZrMeDspMeas& o);
    void Reset(u8 sv);
    void WriteSlog() const;
    void Log(const char* tag) const;

    u8 m_ucSvId;
    u8 m_ucGroup;
    u8 m_ucChan;
    ZrUtlSet96 m_otFlags;
    u8 m_ucQuality;
    float m_fSs;
    u32 m_ulEpochCnt;
    u32 m_ulEpochAux;
    double m_dDoppler;
    double m_dDopplerUnc;
    double m_dCarrPhaseM;
    float m_fCarrPhaseUncM;
    float m_fCodeOffsetSec;
    float m_fCodeUncSec;
    double m_dPropOffsetSec;
    double m_dTimeSec;
    float m_fSnr;
    float m_fRatio;
    u32 m_ulGoodEpochCnt;
    u32 m_ulGoodEpochAux;
    double m_dGoodTimeSec;
    double m_dGoodDoppler;
    double m_dGoodDopplerUnc;
    u8 m_bGoodValid;
    u32 m_ulClass;

  private:
    void CopyMeasurement(const ZrMeDspMeas& o);
};

struct ZrMeChanMeasRpt {
    ZrMeChanMeasRpt();
    ZrMeChanMeasRpt(const ZrMeChanMeasRpt& o) : ZrMeChanMeasRpt() { *this = o; }
    ZrMeChanMeasRpt& operator=(const ZrMeChanMeasRpt& o);
    void WriteSlog() const;
    void CheckTransitions() const;

    u8 m_ucChan;
    u16 m_usSvId;
    ZrUtlSet96 m_otFlags;
    u8 m_ucNumBits;
    u32 m_ulEpochCnt;
    u32 m_ulSysCnt;
    double m_dTimeStampSecs;
    u32 m_aulBits[ZRME_RPT_WORDS];
    u32 m_aulBits2[ZRME_RPT_WORDS];
};

struct ZrMeBitSyncRec {
    ZrMeBitSyncRec() : m_ucSvId(255), m_ulTimeSec(0xFFFFFFFF) {}
    void Reset(u8 sv) {
        m_ucSvId = sv;
        m_ulTimeSec = 0xFFFFFFFF;
    }
    u8 m_ucSvId;
    u32 m_ulTimeSec;  // whole seconds of the last confirmed bit sync; 0xFFFFFFFF none
};

struct ZrMeChanStart {
    ZrMeChanStart() { Reset(); }
    void Reset();
    u8 m_ucSvId;
    u16 m_usAlgo;
    float m_fDoppler;
    float m_fDopplerUnc;  // at most 5e-6
    float m_fTimeSec;
    float m_fCodeUncSec;  // at most 0.001 s
};

// Satellite-id classes.
static inline bool zrme_is_gps(u32 sv) {
    return sv >= 1 && sv <= 32;
}
static inline bool zrme_is_sbas(u32 sv) {
    return sv >= 33 && sv <= 51;
}
static inline bool zrme_is_glonass(u32 sv) {
    return sv >= 52 && sv <= 65;
}
static inline bool zrme_is_qzss(u32 sv) {
    return sv >= 66 && sv <= 70;
}

// The most bits a report of the satellite's system may carry (fatal assertion beyond).
void zrme_check_bit_count(u32 sv, u32 bits);

void zrme_time_add(double& t, double x);
double zrme_time_ms_in_bit(double t);
double zrme_time_mod_bit(double t, bool positive);
double zrme_time_mod_ms(double t, bool positive);
