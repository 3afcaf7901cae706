/*
 * GPS-UTC model manager: A0, A1 and the leap-second counts of subframe 4 page 18.
 *
 * Fed by broadcast subframes (through the navigation-message parser), by assistance
 * and long-term orbit data, and by the NVRAM store; every new model is announced to
 * the time manager, which takes its GPS-UTC offset from here. Engine thread only.
 * Bad input is refused silently; programming errors (null records, satellites that
 * cannot send a subframe) assert.
 */
#pragma once

#include "asstmgr/zrpe_asst_types.h"
#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"
#include "zrutl_slog_codec.h"
#include "zrmepeif_types.h"

class ZrPeTimeManager;

// The subframe record the measurement side decodes.
using ZrSubFrmMeas = ZrMeGpsSubframe;

// GPS time as the UTC conversion takes it.
struct ZrPeUtcGpsTime {
    u8 week;  // modulo 256
    u32 towMs;
    u16 us;  // within the millisecond
};

class ZrPeUtcMgr : public ZrUtlPatchBase {
  public:
    enum { kNvType = 35, kNvVersion = 1, kNvLength = 25 };

    explicit ZrPeUtcMgr(ZrPeTimeManager* time);

    void Invalidate() { m_valid = 0; }
    bool IsValid() const { return m_valid != 0; }

    void SetAsstUtc(const ZrAsstUtc* record);
    bool GetAsstUtc(ZrAsstUtc* record) const;
    // Words 6-9 of subframe 4 page 18 without parity (data bits 29-6).
    bool GetSubframeWord(u32 word, u32* out) const;
    void SetDataSubFrmMeas(const ZrSubFrmMeas* subframe);

    // A stored record is taken only while no model is held. False when it is not a
    // version-1 record of exactly the record's length (a damaged store): nothing is taken.
    bool Deserialize(ZrUtlSlogCodec* codec);
    void Serialize(ZrUtlNvSink* sink) const;

    // UTC time of day (s) of a GPS time; false without a model.
    bool GpsToUtcTod(const ZrPeUtcGpsTime& t, double* utcTod) const;
    // GPS - UTC in whole seconds at a GPS time; false without a model.
    bool GetUtcOffset(const ZrPeUtcGpsTime* t, s32* seconds) const;

    double m_dA0;  // s
    double m_dA1;  // s/s
    s8 m_cDtLs;
    s32 m_lTot;  // s
    u8 m_ucWnt;
    u8 m_ucWnLsf;
    u8 m_ucDn;
    s8 m_cDtLsf;
    ZrUtlSet96 m_healthy;  // satellites whose last subframe 1 said healthy
    u8 m_valid;
    ZrPeTimeManager* m_pTime;

  private:
    void Announce();
};
