// Records that cross between the measurement engine and the position engine and the
// assistance data: measurement sets, signal and satellite aiding, navigation data.
// Plain value types: no virtual operations, no heap, copied field by field, built in place
// by their owners.
//
// Satellite ids: 1-32 GPS, 33-51 SBAS, 52-65 GLONASS, 66-70 QZSS. "Lms" times are chip
// milliseconds; a Doppler is a frequency ratio (x 1e9 = ppb).
#pragma once

#include "zr_types.h"
#include "zrutl_set.h"

enum {
    ZRME_MEAS_SLOTS = 24,
    ZRME_EMPTY_SV = 0x0FFF,
    ZRME_SIG_AID_MAX = 64,
    ZRME_SAT_AID_ENTRIES = 36,
    ZRME_SLOG_MEAS = 13,
    ZRME_SLOG_SIG_AID = 19,
    ZRME_SLOG_GLNS_STRING = 18,
};

struct ZrMeasHeader {
    ZrMeasHeader() { Clear(); }
    void Clear();
    void Copy(const ZrMeasHeader& o);

    s16 m_sOnMs;
    s16 m_sRunMs;
    s16 m_sOnMs2;
    s16 m_sSleepMs;
    s16 m_sPeriodMs;
    float m_fPowerMw;
    // The acquisition manager's power state for the set: 12 full power, 13 full power about
    // to save, 14 saving about to return to full power, 15 saving.
    u8 m_ucPowerState;
};

struct ZrMeSigMeas {
    ZrMeSigMeas();
    ZrMeSigMeas(const ZrMeSigMeas& o) : ZrMeSigMeas() { *this = o; }
    void Reset(u16 id);
    // Every field but the spare word.
    ZrMeSigMeas& operator=(const ZrMeSigMeas& o);
    void Log(const char* tag) const;

    u16 m_usSvId;
    s16 m_sChan;
    ZrUtlSet96 m_otFlags;
    u8 m_ucQuality;
    u32 m_ulEpochCnt;
    u32 m_ulEpochAux;
    float m_fSs;
    double m_dRstBiasSec;
    u32 m_ulSpare;
    double m_dSpare1;
    double m_dSpare2;
    double m_dRstUncSec;
    double m_dCarrPhaseM;
    double m_dCarrPhaseErrM;
    double m_dDoppler;
    double m_dDopplerErr;
    s32 m_lAux;
    ZrUtlSet96 m_otFlags2;
    u8 m_ucChanAlgo;
    // How complete the signal's time is: below 3 the whole time is known; 0 and 1 are
    // the surest.
    s32 m_lTimeCode;
    // The drift of the transmit time between epochs, s/s.
    double m_dTimeRate;
};

struct ZrMeas {
    ZrMeas();
    ZrMeas(const ZrMeas& o) : ZrMeas() { *this = o; }
    ZrMeas& operator=(const ZrMeas& o);
    void Log() const;
    void WriteSlog() const;

    u32 m_ulTimeLms;
    ZrMeasHeader m_otHeader;
    ZrMeSigMeas m_aotStorage[ZRME_MEAS_SLOTS];
    ZrMeSigMeas* m_pSigMeas;
};

struct ZrMeMeas : ZrMeas {
    ZrMeMeas();
};

struct ZrMeSigAidEntry {
    u16 m_usSvId;
    u16 m_usFlags;  // bit 0 R, 1 F, 2 B, 11 P
};

struct ZrMeSigAid {
    ZrMeSigAid();
    ZrMeSigAid& operator=(const ZrMeSigAid& o);
    void Log(u32 code) const;
    void WriteSlog() const;

    u16 m_usNumSvs;
    ZrMeSigAidEntry m_aotEntries[ZRME_SIG_AID_MAX];
};

struct ZrSatAidEntry {
    ZrSatAidEntry() { Reset(); }
    ZrSatAidEntry(const ZrSatAidEntry& o) { *this = o; }
    ZrSatAidEntry& operator=(const ZrSatAidEntry& o);
    void Reset();

    u16 m_usSvId;
    u32 m_ulAux;
    ZrUtlSet96 m_otFlags;
    double m_dRangeSec;
    double m_dRangeUncSec;
    double m_dDoppler;
    double m_dDopplerUnc;
    double m_dAux;
    u16 m_usAux1;
    u16 m_usAux2;
    u32 m_ulAux3;
};

struct ZrSatAidSet {
    ZrSatAidSet();
    ZrSatAidSet(const ZrSatAidSet& o);
    ZrSatAidSet& operator=(const ZrSatAidSet& o);

    double m_dGpsTimeSec;
    double m_dGpsTimeUncSec;
    double m_dGlnsTimeSec;
    double m_dGlnsTimeUncSec;
    u32 m_ulLms;
    ZrSatAidEntry m_aotStorage[ZRME_SAT_AID_ENTRIES];
    ZrSatAidEntry* m_pEntries;
};

struct ZrMeGpsSubframe {
    ZrMeGpsSubframe();
    u16 m_usSvId;
    u8 m_ucSubframeId;
    u32 m_ulTowSec;
    u32 m_aulWords[10];
};

struct ZrMeGlnsString {
    ZrMeGlnsString();
    void WriteSlog(double t) const;
    u16 m_usSvId;
    s8 m_cFcn;
    u16 m_usTimeValid;   // bit 0: m_ulTodMs is valid
    u32 m_ulTodMs;       // GLONASS time of day at the string start
    u16 m_usStartSysMs;  // chip ms at the string start, low 16 bits
    u32 m_aulWords[3];   // the 85 string bits, most significant first
};

struct ZrMeSbasFrame {
    ZrMeSbasFrame();
    u16 m_usSvId;
    u8 m_ucMsgType;
    u32 m_ulSysCnt;  // chip ms of the report that completed the message
    u8 m_ucSpare;
    u32 m_ulSpare;
    u8 m_aucBits[32];  // the 250 message bits, first bit in the most significant bit of byte 0
};

struct ZrMeDataBits {
    ZrMeDataBits();
    u16 m_usSvId;
    u32 m_ulFirstBitLms;
    u16 m_usNumBits;
    u32 m_aulBits[2];
    u32 m_aulBits2[2];
};
