/*
 * Clock calibration of long-term (XEV) orbits: the broadcast clock terms last decoded
 * for each GPS satellite, put into XEV-derived ephemerides while they are recent
 * enough. Kept in NVRAM as record type 49.
 */
#pragma once

#include "asstmgr/zrpe_asst_types.h"
#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrPeTimeManager;
class ZrSettings;
class ZrUtlNvSink;
class ZrUtlSlogCodec;

struct ZrPeClkCalibrateEntry {
    s32 af0;   // broadcast scaling
    s32 af1;   // broadcast scaling
    u32 toc;   // s of week
    u16 week;  // below 1024: + 1024
};

enum { ZRPE_CLKCAL_NV_TYPE = 49, ZRPE_CLKCAL_NV_VERSION = 2 };

class ZrPeClkCalibrateMgr : public ZrUtlPatchBase {
  public:
    ZrPeClkCalibrateMgr(ZrPeTimeManager* time, ZrSettings* settings);

    ZrPeClkCalibrateEntry* GetEntry(int constellation, int satellite);
    ZrPeClkCalibrateEntry* GetValidEntry(int constellation, int satellite);
    void XEVCalibrate(int constellation, int satellite, const ZrPeClkCalibrateEntry& entry);
    // now: GPS seconds; xevAge: seconds since the XEV data's start. 1 when the record changed.
    int ApplyCalibrationParameters(int constellation, ZrAsstEph* record, u32 now, u32 xevAge);
    u32 GetCalibWeek(int constellation, int satellite, int which = 0);
    s32 GetCalibAge(int constellation, int satellite);
    void Serialize(ZrUtlNvSink* sink);
    bool Deserialize(ZrUtlSlogCodec* record);
    // Satellites the week is also wanted for (the third set of GetCalibWeek).
    void MarkWeekWanted(int constellation, int satellite);

    ZrPeTimeManager* m_pTime;
    ZrSettings* m_pSettings;
    ZrPeClkCalibrateEntry m_aEntry[32];
    ZrUtlSet96 m_calibrated[4];
    ZrUtlSet96 m_applied[4];
    ZrUtlSet96 m_weekWanted[4];
};

const char* zrpe_gnss_name(int constellation);
