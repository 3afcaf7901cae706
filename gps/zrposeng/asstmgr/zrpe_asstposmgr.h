/*
 * Assistance position manager: the one position the engine believes in before its own
 * fix (engine API, external fix status, the filter's fixes, NVRAM records 37 and 66),
 * with its accuracy, its time, its source and the user's dynamics; it seeds the
 * navigation filter when that is worthwhile.
 */
#pragma once

#include "asstmgr/zrpe_asst_types.h"
#include "timemgr/zrpe_timemgr.h"
#include "zr_types.h"
#include "zrpe_inc/zrpe_geodesy.h"

class ZrPeKF;
class ZrUtlNvSink;
class ZrUtlSlogCodec;

enum {
    ZRPE_POS_FROM_NVRAM = 0,
    ZRPE_POS_FROM_KF = 1,
    ZRPE_POS_FROM_AGPS = 2,
    ZRPE_POS_INVALID = 3,
    ZRPE_POS_KF_ASSIST = 4,
};
enum { ZRPE_DYN_STATIC = 0, ZRPE_DYN_MOVING = 1, ZRPE_DYN_HIGH_SPEED = 2, ZRPE_DYN_FLYING = 3 };
enum { ZRPE_ASSTPOS_NV_TYPE = 37, ZRPE_POSHIST_NV_TYPE = 66, ZRPE_ASSTPOS_NV_VERSION = 5 };

struct ZrPePosHistEntry {
    explicit ZrPePosHistEntry(u32 src = 0, u32 k = 0)
        : pos(), towMs(0), week(0), modulus(0), source(src), kind(k) {}
    ZrAsstPos pos;
    u32 towMs, week, modulus;
    u32 source, kind;
};

// A position that can be assistance: finite, on the Earth's graticule.
bool zrpe_asst_pos_usable(const ZrAsstPos& p);
const char* zrpe_pos_source_name(u32 source);
const char* zrpe_user_dyn_name(u32 dyn);

class ZrPeAsstPosMgr {
  public:
    ZrPeAsstPosMgr(ZrPeKF* kf, ZrPeTimeManager* time);

    // gpsTime null: received now, *ageS seconds old (null: 0).
    void SetPosition(const ZrAsstPos& pos, u32 source, const ZrPeGpsTime* gpsTime, const u32* ageS);
    void ProcessAssistance(const ZrAsstPos& pos, u32 dyn, u32 source, const ZrPeGpsTimeMod* gpsTime,
                           const u32* receiptLms, u32 receiptAge, u32 ageOverride, bool force);
    void Invalidate(bool clearFilter);
    bool GetEcef(ZrPeEcef* out) const;
    bool GetLla(ZrPeLla* out) const;
    bool GetPosition(ZrAsstPos* out) const;
    u32 CopyPosition(ZrAsstPos* out) const;
    u32 GetUserDyn() const { return m_uDyn; }
    void SetUserDyn(u32 dyn);
    bool GetAgeSeconds(s32* out) const;
    u32 Source() const { return m_uSource; }

    void Serialize(ZrUtlNvSink* sink, bool withSource);
    static void SerializeEntry(const ZrPePosHistEntry& e, ZrUtlNvSink* sink, int version);
    bool Deserialize(ZrUtlSlogCodec* r, bool posError, u32 ageOverride, bool force, bool history);

    ZrAsstPos m_pos;
    u32 m_uReceiptLms;  // 0xFFFFFFFF: the position came with a GPS time
    u32 m_uReceiptAge;  // s
    ZrPeGpsTimeMod m_time;
    ZrPeEcef m_ecef;
    ZrPeLla m_lla;
    u32 m_uSource;
    u32 m_uDyn;
    ZrPeKF* m_pKF;
    ZrPeTimeManager* m_pTime;

  private:
    void Displace(ZrAsstPos* pos);
};
