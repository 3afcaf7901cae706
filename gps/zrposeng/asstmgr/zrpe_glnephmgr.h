/*
 * GLONASS ephemeris manager: broadcast strings 1-4 per frequency channel are assembled
 * into one packed 320-bit record, committed when a complete set arrives, verified by a
 * second identical completion and decoded on demand. Long-term (XEV) orbits, already in
 * Keplerian form and keyed by orbital slot, live in the base store (kind 2).
 *
 * Engine thread only; no heap. Bad input is dropped silently; programming errors assert.
 */
#pragma once

#include "asstmgr/zrpe_ephmgr.h"
#include "timemgr/zrpe_gnsstime.h"
#include "zrmepeif_types.h"

class ZrPeGlnTimeMgr;
class ZrPeGlnSvStatusMgr;

// A decoded broadcast GLONASS ephemeris (PZ-90, km).
struct ZrPeGlnEph {
    ZrPeGlnsTime ref;  // calendar time of tb
    u8 m;
    double gamma;  // relative frequency offset
    double tau;    // s
    double x, y, z;
    double vx, vy, vz;  // km/s
    double ax, ay, az;  // km/s^2, lunisolar
    u8 bn, p;
    float accuracy;  // m
    u8 n;            // orbital slot
    double dTau;     // s
    u8 en, p1, p2, p3, p4, ln;
};

enum {
    ZRPE_GLN_EPH_NV_TYPE = 29,
    ZRPE_GLN_EPH_NV_VERSION = 2,
};

// 320 bits, bit 0 = bit 31 of word 0.
struct ZrPeGlnStrRecord {
    u32 words[10];
};

class ZrPeGlnEphMgr : public ZrPeEphStore {
  public:
    ZrPeGlnEphMgr(ZrPeGlnTimeMgr* glnTime, ZrPeGlnSvStatusMgr* status, ZrPeTimeManager* time,
                  ZrPeAsstPosMgr* asstPos, ZrPeXeoMgr* xeo);

    ZrUtlSet96 GetValidSvSet(ZrUtlSet96* broadcast, ZrUtlSet96* assisted, ZrUtlSet96* xev) override;

    // One immediate-data string (number 1-4) of a channel.
    void SetString(const ZrMeGlnsString& s, u32 number);
    // 1 when the committed record of the SV id (52-65) is usable at lms within limit seconds
    // of its reference time; offsetMs (optional) gets lms minus the reference time.
    int DecodeEph(int svId, ZrPeGlnEph* out, u32 lms, s32* offsetMs, u32 limit);
    int GetEph(int svId, ZrPeGlnEph* out, u32 lms, s32* offsetMs);
    int GetSlotFromEph(int svId, u32 lms, u32 limit);
    int GetEphState(int slot, u32 lms, double* refTime, u32* source);
    int GetEphAccuracy(int svId, u32 lms, float* meters);
    int GetXeoEph(int slot, ZrPeEph* out);
    u32 GetEphSource(int slot) const;
    bool IsUnhealthy(int svId) const;
    int GetSlotForSvId(int svId);

    void Serialize(ZrUtlNvSink* sink);
    void SerializeEph(int svId, ZrUtlNvSink* sink);
    int Deserialize(ZrUtlSlogCodec* record, bool overwrite);

    bool HasEph(int svId) const { return m_hasEph.IsMember((u32)svId); }
    bool IsEphVerified(int svId) const { return m_verifiedGln.IsMember((u32)svId); }
    const ZrPeGlnStrRecord& Committed(int svId) const { return m_aCommitted[svId - 52]; }

    static float AccuracyOfFt(u32 ft);

    ZrUtlSet96 m_hasEph;
    ZrUtlSet96 m_verifiedGln;
    ZrPeGlnTimeMgr* m_pGlnTime;
    ZrPeGlnSvStatusMgr* m_pStatus;
    ZrPeTimeManager* m_pTimeMgr;
    ZrPeGlnStrRecord m_aCommitted[14];
    ZrPeGlnStrRecord m_aWorking[14];
    u32 m_auDeadline[14];
    u32 m_auCounters[6];  // 168 bits of 3-bit counters, most significant bit first
    u32 m_auSlotSource[24];

  private:
    u32 Counter(int c, int s) const;
    void SetCounter(int c, int s, u32 v);
};
