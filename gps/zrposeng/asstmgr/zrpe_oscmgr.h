/*
 * Oscillator manager: the reference oscillator's frequency offset and its uncertainty
 * (ppb) with the chip time they were set at; kept in NVRAM as record type 55 with the
 * GPS time of the value, whose uncertainty grows with its age at the next start.
 */
#pragma once

#include "zr_types.h"

class ZrPeTimeManager;
class ZrUtlNvSink;
class ZrUtlSlogCodec;

enum { ZRPE_OSC_NV_TYPE = 55, ZRPE_OSC_NV_VERSION = 3 };

class ZrPeOscMgr {
  public:
    ZrPeOscMgr(double defaultUnc, ZrPeTimeManager* time);
    void Reset();
    // Fractions.
    void SetOscOff(double offset, double unc);
    u32 GetOscOff(double* offset, double* unc) const;
    void SetFreshOverride() { m_bFreshOverride = 1; }
    void Serialize(ZrUtlNvSink* sink) const;
    // offsetPpb is added to the stored offset; the stamp moves back by shiftS.
    bool Deserialize(ZrUtlSlogCodec* r, s32 offsetPpb, s32 shiftS);
    void Update();
    s16 UncPpb() const { return m_iUncPpb; }
    void SetUncPpb(s16 ppb) { m_iUncPpb = ppb; }

    s16 m_iOffsetPpb;
    s16 m_iUncPpb;
    s16 m_iDefaultUncPpb;
    u8 m_bFreshOverride;
    ZrPeTimeManager* m_pTime;
    s16 m_iWeek;
    u32 m_uTowMs;
    u32 m_uLms;  // all ones: no value since the last reset
    u8 m_bFromNv;
    struct {
        s16 offset, unc, dflt, week;
        u32 ms;
    } m_read;
    s16 m_iUpdatedUncPpb;
};
