/*
 * XEV manager: routes the records of a complete long-term orbit file to the managers that
 * own them (ephemerides, almanacs, SBAS, UTC, GLONASS time) and keeps what survives a
 * restart: the last file's identity, one bad-satellite set and two times per
 * constellation, and 32 auxiliary records (NVRAM records 36 and 52).
 */
#pragma once

#include "asstmgr/zrpe_asst_types.h"
#include "asstmgr/zrpe_xeoreader.h"
#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"
#include "zrutl_slog_codec.h"

class ZrPeAlmMgr;
class ZrPeEphStore;
class ZrPeClkCalibrateMgr;
class ZrPeWaasMgr;
class ZrPeUtcMgr;
class ZrPeGlnTimeMgr;

enum {
    ZRPE_XEV_BAD_NV_TYPE = 36,
    ZRPE_XEV_BAD_NV_VERSION = 6,
    ZRPE_XEV_AUX_NV_TYPE = 52,
    ZRPE_XEV_AUX_NV_VERSION = 1,
};

class ZrPeXeoMgr : public ZrUtlPatchBase {
  public:
    ZrPeXeoMgr();
    void MarkSatBad(int constellation, int number);
    bool IsSatBad(int constellation, int number) const;
    void ClearSatBad(int constellation, int number);
    // Start (A) and end (B) of a constellation's XEV data, GPS seconds; 0 when none.
    uint32_t GetTimeA(int constellation) const;
    uint32_t GetTimeB(int constellation) const;
    void SetValidity(int constellation, uint32_t a, uint32_t b);

    // The managers a file's records go to (any may be null).
    void SetLinks(ZrPeAlmMgr* alm, ZrPeEphStore* gpsEph, ZrPeEphStore* qzssEph, ZrPeClkCalibrateMgr* clkCal);
    void SetMoreLinks(ZrPeEphStore* glnEph, ZrPeWaasMgr* waas, ZrPeUtcMgr* utc, ZrPeGlnTimeMgr* glnTime);
    void ResetBadSets();
    // Bytes of the last applied file's identity copied: 0 when there is none.
    u32 GetFileId(u8* out, u32 capacity) const;
    // A new identity empties the bad sets; the same one changes nothing.
    void SetFileId(const u8 id[16]);
    ZrPeXeoAux* FindAux(int constellation, int number);
    void ApplyAux(int constellation, const ZrPeXeoAux* record);
    void ApplyOrbit(int constellation, const ZrAsstEph* orbit);
    void ApplyAlmanac(const ZrAsstAlm* record);
    void ApplyGeo(const ZrPeSbasGeoNav* record);
    void ApplyGeoList(const u32* entries, u32 count);
    void ApplyUtc(const ZrAsstUtc* record);
    void ApplyGlnTime(const ZrPeXeoGlnTime* record);
    // The records of a complete file to their managers.
    void ApplyFile(ZrPeXeoReader& reader);

    // NVRAM: false for a record that was not taken (another version, or damaged).
    bool ReadBadRecord(ZrUtlSlogCodec* codec, bool keepTimes);
    void SerializeBad(ZrUtlNvSink* sink);
    bool ReadAuxRecord(ZrUtlSlogCodec* codec);
    void SerializeAux(ZrUtlNvSink* sink);

    u32 m_uFileValue;

  private:
    ZrUtlSet96 m_aBad[4];
    uint32_t m_auTimeA[4];
    uint32_t m_auTimeB[4];
    u8 m_aFileId[16];
    u8 m_bFileIdValid;
    ZrPeXeoAux m_aAux[32];
    ZrPeAlmMgr* m_pAlm;
    ZrPeEphStore* m_pGpsEph;
    ZrPeEphStore* m_pQzssEph;
    ZrPeEphStore* m_pGlnEph;
    ZrPeWaasMgr* m_pWaas;
    ZrPeUtcMgr* m_pUtc;
    ZrPeGlnTimeMgr* m_pGlnTime;
    ZrPeClkCalibrateMgr* m_pClkCal;
};
