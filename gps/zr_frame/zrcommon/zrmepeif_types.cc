#include "zrmepeif_types.h"

#include <float.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

void ZrMeasHeader::Clear() {
    m_sOnMs = m_sRunMs = m_sOnMs2 = m_sSleepMs = m_sPeriodMs = 0;
    m_fPowerMw = 0.0f;
    m_ucPowerState = 12;
}

void ZrMeasHeader::Copy(const ZrMeasHeader& o) {
    m_sOnMs = o.m_sOnMs;
    m_sRunMs = o.m_sRunMs;
    m_sOnMs2 = o.m_sOnMs2;
    m_sSleepMs = o.m_sSleepMs;
    m_sPeriodMs = o.m_sPeriodMs;
    m_fPowerMw = o.m_fPowerMw;
    m_ucPowerState = o.m_ucPowerState;
}

ZrMeSigMeas::ZrMeSigMeas() {
    Reset(ZRME_EMPTY_SV);
}

void ZrMeSigMeas::Reset(u16 id) {
    m_usSvId = id;
    m_sChan = -1;
    m_otFlags.Clear();
    m_ucQuality = 0;
    m_ulEpochCnt = 0;
    m_ulEpochAux = 0;
    m_fSs = 0.0f;
    m_dRstBiasSec = 0.0;
    m_ulSpare = 0;
    m_dSpare1 = 0.0;
    m_dSpare2 = 0.0;
    m_dRstUncSec = 604800.0;
    m_dCarrPhaseM = 0.0;
    m_dCarrPhaseErrM = (double)FLT_MAX;
    m_dDoppler = 0.0;
    m_dDopplerErr = 1e-4;
    m_lAux = 0;
    m_otFlags2.Clear();
    m_ucChanAlgo = 0;
    m_lTimeCode = 0;
    m_dTimeRate = 0.0;
}

ZrMeSigMeas& ZrMeSigMeas::operator=(const ZrMeSigMeas& o) {
    m_usSvId = o.m_usSvId;
    m_sChan = o.m_sChan;
    m_otFlags.Assign(o.m_otFlags);
    m_ucQuality = o.m_ucQuality;
    m_ulEpochCnt = o.m_ulEpochCnt;
    m_ulEpochAux = o.m_ulEpochAux;
    m_fSs = o.m_fSs;
    m_dRstBiasSec = o.m_dRstBiasSec;
    m_dSpare1 = o.m_dSpare1;
    m_dSpare2 = o.m_dSpare2;
    m_dRstUncSec = o.m_dRstUncSec;
    m_dCarrPhaseM = o.m_dCarrPhaseM;
    m_dCarrPhaseErrM = o.m_dCarrPhaseErrM;
    m_dDoppler = o.m_dDoppler;
    m_dDopplerErr = o.m_dDopplerErr;
    m_lAux = o.m_lAux;
    m_otFlags2.Assign(o.m_otFlags2);
    m_ucChanAlgo = o.m_ucChanAlgo;
    m_lTimeCode = o.m_lTimeCode;
    m_dTimeRate = o.m_dTimeRate;
    return *this;
}

static double zrme_capped(double v) {
    return v < DBL_MAX ? v : 9999999.0;
}

void ZrMeSigMeas::Log(const char* tag) const {
    ZR_LOG(87, "UnitTest %i %f %10.10f %f %f\n", (int)m_usSvId, m_dCarrPhaseM, m_dRstBiasSec, (double)m_fSs,
           m_dDoppler * 1e9);
    if (!zrutl_log_enabled(78)) return;
    static const struct {
        u8 bit;
        const char* set;
        const char* clear;
    } kFlags[11] = {{1, "CL", "cl"},    {2, "SL", "sl"},      {3, "BL", "bl"},   {4, "FL", "fl"},
                    {5, "STL", "stl"},  {6, "CSP", "csp"},    {8, "EP", "ep"},   {9, "SS", "ss"},
                    {10, "DLY", "dly"}, {11, "XCOR", "xcor"}, {12, "ADR", "adr"}};
    const char* f[11];
    for (u32 i = 0; i < 11; ++i) f[i] = m_otFlags.IsMember(kFlags[i].bit) ? kFlags[i].set : kFlags[i].clear;
    double bias = m_dRstBiasSec;
    long sec = (long)bias;
    double rest = (bias - (double)sec) * 1000.0;
    long ms = (long)rest;
    rest = (rest - (double)ms) * 1000.0;
    long us = (long)rest;
    rest = (rest - (double)us) * 1000.0;
    long ns = (long)rest;
    zrutl_log->Printf(
        78,
        "<iDbgSig%i><%s> <SS=%i> <DOP(ppb)=%f,err=%f> <CPH(m)=%f,err=%f> "
        "<RSTbias(sec)=%li.%03li.%03li.%03li,err=%f> <EP=%lu> <%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s>\n",
        (int)m_usSvId, tag, (int)m_fSs, m_dDoppler * 1e9, zrme_capped(m_dDopplerErr * 1e9), m_dCarrPhaseM,
        m_dCarrPhaseErrM, sec, ms, us, ns, zrme_capped(m_dRstUncSec * 1e6), (unsigned long)m_ulEpochCnt, f[0],
        f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]);
}

ZrMeas::ZrMeas() : m_ulTimeLms(0), m_pSigMeas(m_aotStorage) {
    m_otHeader.Clear();
}

ZrMeas& ZrMeas::operator=(const ZrMeas& o) {
    m_ulTimeLms = o.m_ulTimeLms;
    m_otHeader.Copy(o.m_otHeader);
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) m_pSigMeas[i] = o.m_pSigMeas[i];
    return *this;
}

void ZrMeas::Log() const {
    int n = 0;
    u32 end = 0;
    while (end < ZRME_MEAS_SLOTS && m_pSigMeas[end].m_usSvId != ZRME_EMPTY_SV) {
        if (m_pSigMeas[end].m_otFlags.IsMember(1)) ++n;
        ++end;
    }
    ZR_LOG(79, "<iDbgSig><PE> <TIMElms = %lu><NumSigMeas = %i>\n", (unsigned long)m_ulTimeLms, n);
    for (u32 i = 0; i < end; ++i) m_pSigMeas[i].Log("PE");
}

void ZrMeas::WriteSlog() const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(ZRME_SLOG_MEAS, 6);
    zrutl_slog_write_s16(&r, m_otHeader.m_sOnMs);
    zrutl_slog_write_s16(&r, m_otHeader.m_sRunMs);
    zrutl_slog_write_s16(&r, m_otHeader.m_sOnMs2);
    zrutl_slog_write_s16(&r, m_otHeader.m_sSleepMs);
    zrutl_slog_write_u32(&r, m_ulTimeLms);
    zrutl_slog_write_s16(&r, m_otHeader.m_sPeriodMs);
    zrutl_slog_write_f32(&r, m_otHeader.m_fPowerMw);
    // One slot takes 93 bytes, so a record holds at most 21 of the 24: the rest of a full
    // set is left out rather than overrunning the record.
    const u32 kSlotBytes = 2 + 13 + 1 + 4 + 4 + 4 + 4 + 6 * 8 + 13;
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) {
        if (r.length + kSlotBytes > ZRUTL_SLOG_MAX) break;
        const ZrMeSigMeas& s = m_pSigMeas[i];
        bool empty = s.m_usSvId == ZRME_EMPTY_SV;
        zrutl_slog_write_u16(&r, empty ? 0xFFFF : s.m_usSvId);
        zrutl_slog_write_set(&r, s.m_otFlags);
        zrutl_slog_write_u8(&r, s.m_ucQuality);
        zrutl_slog_write_s32(&r, s.m_lAux);
        zrutl_slog_write_f32(&r, s.m_fSs);
        zrutl_slog_write_u32(&r, s.m_ulEpochCnt);
        zrutl_slog_write_u32(&r, s.m_ulEpochAux);
        zrutl_slog_write_f64(&r, s.m_dRstBiasSec);
        zrutl_slog_write_f64(&r, s.m_dRstUncSec);
        zrutl_slog_write_f64(&r, s.m_dDoppler);
        zrutl_slog_write_f64(&r, s.m_dDopplerErr);
        zrutl_slog_write_f64(&r, s.m_dCarrPhaseM);
        zrutl_slog_write_f64(&r, s.m_dCarrPhaseErrM);
        zrutl_slog_write_set(&r, s.m_otFlags2);
        if (empty) break;
    }
    r.Emit(nullptr);
}

ZrMeMeas::ZrMeMeas() {
    m_ulTimeLms = 0;
    for (u32 i = 0; i < ZRME_MEAS_SLOTS; ++i) m_pSigMeas[i].Reset(ZRME_EMPTY_SV);
}

ZrMeSigAid::ZrMeSigAid() : m_usNumSvs(0) {
    memset(m_aotEntries, 0, sizeof m_aotEntries);
}

ZrMeSigAid& ZrMeSigAid::operator=(const ZrMeSigAid& o) {
    m_usNumSvs = o.m_usNumSvs;
    for (u32 i = 0; i < ZRME_SIG_AID_MAX; ++i) m_aotEntries[i] = o.m_aotEntries[i];
    return *this;
}

void ZrMeSigAid::Log(u32 code) const {
    if (!zrutl_log_enabled(code)) return;
    u32 n = m_usNumSvs < ZRME_SIG_AID_MAX ? m_usNumSvs : (u32)ZRME_SIG_AID_MAX;
    zrutl_log->Printf(code, "SIGAID:");
    for (u32 i = 0; i < n; ++i) zrutl_log->Printf(code, "%02d ", (int)m_aotEntries[i].m_usSvId);
    zrutl_log->Printf(code, "\n");
    zrutl_log->Printf(code, "SIGAID:");
    for (u32 i = 0; i < n; ++i) {
        u16 f = m_aotEntries[i].m_usFlags;
        zrutl_log->Printf(code, "%c%c%c%c", (f & 1) ? 'R' : 'r', (f & 2) ? 'F' : 'f', (f & 4) ? 'B' : 'b',
                          (f & 0x800) ? 'P' : 'p');
    }
    zrutl_log->Printf(code, "\n");
}

void ZrMeSigAid::WriteSlog() const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(ZRME_SLOG_SIG_AID, 2);
    u32 n = m_usNumSvs < ZRME_SIG_AID_MAX ? m_usNumSvs : (u32)ZRME_SIG_AID_MAX;
    zrutl_slog_write_s8(&r, (s8)(u8)m_usNumSvs);
    for (u32 i = 0; i < n; ++i) {
        zrutl_slog_write_u16(&r, m_aotEntries[i].m_usFlags);
        zrutl_slog_write_u8(&r, (u8)m_aotEntries[i].m_usSvId);
    }
    r.Emit(nullptr);
}

void ZrSatAidEntry::Reset() {
    m_usSvId = 0;
    m_ulAux = 0;
    m_otFlags.Clear();
    m_dRangeSec = m_dRangeUncSec = m_dDoppler = m_dDopplerUnc = m_dAux = 0.0;
    m_usAux1 = m_usAux2 = 0;
    m_ulAux3 = 4;
}

ZrSatAidEntry& ZrSatAidEntry::operator=(const ZrSatAidEntry& o) {
    m_usSvId = o.m_usSvId;
    m_ulAux = o.m_ulAux;
    m_otFlags.Assign(o.m_otFlags);
    m_dRangeSec = o.m_dRangeSec;
    m_dRangeUncSec = o.m_dRangeUncSec;
    m_dDoppler = o.m_dDoppler;
    m_dDopplerUnc = o.m_dDopplerUnc;
    m_dAux = o.m_dAux;
    m_usAux1 = o.m_usAux1;
    m_usAux2 = o.m_usAux2;
    m_ulAux3 = o.m_ulAux3;
    return *this;
}

ZrSatAidSet::ZrSatAidSet()
    : m_dGpsTimeSec(0.0),
      m_dGpsTimeUncSec(604800.0),
      m_dGlnsTimeSec(0.0),
      m_dGlnsTimeUncSec(86400.0),
      m_ulLms(0),
      m_pEntries(m_aotStorage) {}

ZrSatAidSet::ZrSatAidSet(const ZrSatAidSet& o)
    : m_dGpsTimeSec(o.m_dGpsTimeSec),
      m_dGpsTimeUncSec(o.m_dGpsTimeUncSec),
      m_dGlnsTimeSec(o.m_dGlnsTimeSec),
      m_dGlnsTimeUncSec(o.m_dGlnsTimeUncSec),
      m_ulLms(o.m_ulLms),
      m_pEntries(m_aotStorage) {
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) m_aotStorage[i] = o.m_pEntries[i];
}

ZrSatAidSet& ZrSatAidSet::operator=(const ZrSatAidSet& o) {
    m_dGpsTimeSec = o.m_dGpsTimeSec;
    m_dGpsTimeUncSec = o.m_dGpsTimeUncSec;
    m_dGlnsTimeSec = o.m_dGlnsTimeSec;
    m_dGlnsTimeUncSec = o.m_dGlnsTimeUncSec;
    m_ulLms = o.m_ulLms;
    for (u32 i = 0; i < ZRME_SAT_AID_ENTRIES; ++i) m_pEntries[i] = o.m_pEntries[i];
    return *this;
}

ZrMeGpsSubframe::ZrMeGpsSubframe() : m_usSvId(0), m_ucSubframeId(0), m_ulTowSec(0) {
    memset(m_aulWords, 0, sizeof m_aulWords);
}

ZrMeGlnsString::ZrMeGlnsString() : m_usSvId(0), m_cFcn(0), m_usTimeValid(0), m_ulTodMs(0), m_usStartSysMs(0) {
    memset(m_aulWords, 0, sizeof m_aulWords);
}

void ZrMeGlnsString::WriteSlog(double t) const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec r;
    r.Init(ZRME_SLOG_GLNS_STRING, 1);
    zrutl_slog_write_u16(&r, m_usSvId);
    zrutl_slog_write_s8(&r, m_cFcn);
    zrutl_slog_write_u16(&r, m_usTimeValid);
    zrutl_slog_write_u32(&r, m_ulTodMs);
    zrutl_slog_write_u16(&r, m_usStartSysMs);
    for (u32 w : m_aulWords) zrutl_slog_write_u32(&r, w);
    zrutl_slog_write_f64(&r, t);
    r.Emit(nullptr);
}

ZrMeSbasFrame::ZrMeSbasFrame() : m_usSvId(0), m_ucMsgType(0), m_ulSysCnt(0), m_ucSpare(0), m_ulSpare(0) {
    memset(m_aucBits, 0, sizeof m_aucBits);
}

ZrMeDataBits::ZrMeDataBits() : m_usSvId(0), m_ulFirstBitLms(0), m_usNumBits(0) {
    m_aulBits[0] = m_aulBits[1] = 0;
    m_aulBits2[0] = m_aulBits2[1] = 0;
}
