/*
 * Almanac manager: GPS (PRN 1-32), QZSS (5) and GLONASS (24 slots) almanacs in one
 * Keplerian form, from broadcast pages, assistance, ephemerides and NVRAM (record type
 * 32), with their ages, the broadcast integer form, and the satellite states and
 * elevation estimates computed from them.
 *
 * The search planning orders the GPS satellites by the geometry of the six orbital
 * planes so that a receiver without time or position spreads its first searches.
 *
 * A built-in almanac (constant data of 2011) fills what nothing better gives.
 */
#pragma once

#include "asstmgr/zrpe_asst_types.h"
#include "zr_types.h"
#include "zrmepeif_types.h"
#include "timemgr/zrpe_gnsstime.h"
#include "zrpe_inc/zrpe_geodesy.h"
#include "zrpe_inc/zrpe_satstate.h"
#include "zrutl_set.h"

class ZrPeTimeManager;
class ZrNvMem;
class ZrUtlNvSink;
class ZrUtlSlogCodec;
struct ZrPeEph;

// An ordered list of GPS PRNs without repeats.
struct ZrPeAlmSearchList {
    ZrPeAlmSearchList() : count(0) {}
    void Clear() {
        count = 0;
        set.Clear();
    }
    void Add(int prn) {
        if (prn < 1 || prn > 32 || set.IsMember((u32)prn) || count >= 70) return;
        list[count++] = (s16)prn;
        set.Insert((u32)prn);
    }
    bool Has(int prn) const { return prn >= 0 && prn < 96 && set.IsMember((u32)prn); }
    s16 list[70];
    int count;
    ZrUtlSet96 set;
};

struct ZrPeAlmElements {
    s16 number;
    double m, omega0, omega;  // rad
};

struct ZrPeAlmanac {
    ZrPeAlmanac();
    // kind: 0 GPS, 2 GLONASS, 3 QZSS (the reference inclination).
    static void Pack(const ZrPeAlmanac& a, ZrAsstAlm* out, int kind);
    static void Unpack(ZrPeAlmanac* a, const ZrAsstAlm& in, int kind);

    u16 number;  // GPS PRN, QZSS PRN 193-197, GLONASS slot
    s16 health;  // 0 healthy, -1 none
    double e;
    u32 toa;                   // s of week
    double i;                  // rad
    double omegaDot;           // rad/s
    double sqrtA;              // m^1/2
    double omega0, omega, m0;  // rad
    double af0, af1;
    u16 week;    // compared modulo 256
    u32 source;  // 1 broadcast, 2 built-in, 3 from an ephemeris, 4 none
    s8 channel;  // GLONASS frequency channel
};

enum { ZRPE_ALM_NV_TYPE = 32, ZRPE_ALM_NV_VERSION = 3 };

class ZrPeAlmMgr {
  public:
    ZrPeAlmMgr(ZrPeTimeManager* time, ZrNvMem* nvmem);
    virtual ~ZrPeAlmMgr() {}
    void Reset();

    bool GetAlmanac(int kind, int number, ZrPeAlmanac* out, bool healthyOnly) const;
    bool GetOldAlmanac(int kind, int number, ZrPeAlmanac* out, bool healthyOnly) const;
    bool GetAnyAlmanac(int kind, int number, ZrPeAlmanac* out) const;
    s32 GetAlmanacAge(const ZrPeAlmanac& a) const;
    bool IsAlmanacFresh(int kind, int number) const;
    s8 GetGlnsChannel(int slot) const;
    // Slots (at most two) whose almanac carries the channel; the count.
    int FindGlnsSlotsByChannel(int channel, int* slots) const;
    bool GetPackedAlmanac(u8 satellite, ZrAsstAlm* out) const;

    bool SetAsstAlmanac(const ZrAsstAlm& a);
    void SetAlmanacFromEph(const ZrPeEph& eph);
    // Subframes 4 and 5 of GPS and QZSS satellites.
    virtual void SetSubframe45(const ZrMeGpsSubframe* meas);
    bool SetBroadcastAlmanac(int svId, const u32* words);

    void Serialize(ZrUtlNvSink* sink);
    void SerializeEntry(int kind, int number, ZrUtlNvSink* sink);
    // One stored record; false when it was not taken.
    bool DeserializeRecord(ZrUtlSlogCodec* r, bool ageCheck);

    // Orbits.
    bool GetSatPos(int kind, int number, u32 lms, ZrPeSatState* out);
    s8 ComputeSatPos(int kind, double t, const ZrPeEcef& user, const ZrPeAlmanac& a, bool* computed) const;
    bool IsAboveHorizon(int kind, double t, const ZrPeEcef& user, const ZrPeAlmanac& a) const {
        return ComputeSatPos(kind, t, user, a, nullptr) >= 0;
    }
    // The GPS satellites below the horizon, nearest first, spread over the bearings.
    void ComputeVisibility(int kind, u32 lms, double latDeg, double lonDeg, double height, ZrUtlSet96* out,
                           s32* list, int* count);
    // The built-in almanac where no current almanac exists; fresh (within 182 days of its
    // date) into the current sets, else into the old ones. Returns 1.
    int LoadRomAlmanac();
    // The built-in almanac's date (UTC) of kind 0, 2 or 3; false for other kinds.
    static bool GetRomAlmDate(int kind, ZrPeUtcCalendar* out);
    // Built-in record i of a kind (GPS 31, GLONASS 24, QZSS 1); false past the end.
    static bool GetRomAlmanac(int kind, int i, ZrPeAlmanac* out);

    // Every decoded GLONASS string (the almanac strings 6-15 and string 5 are used).
    void SetGlnsAlmString(const ZrMeGlnsString& s);

    // Bit aiding: word 3-10 of a subframe-4 or -5 page as a 30-bit word (data in bits 29..6,
    // parity 0), from the page-25 buffer or the current almanacs; false when not held.
    bool GetSubframeWord(int subframe, int page, int word, u32* out) const;

    // false: keep the previous list.
    bool GetSearchList(const ZrUtlSet96* tracked, ZrMeSigAid* out, u16 flags, u8 withGps, u8 withGlns);

    // Planes.
    bool BuildPlaneTable();
    bool PropagateElements(int kind, int number, ZrPeAlmElements* out, double dt) const;
    int NextInPlane(const ZrUtlSet96& used, int plane, int start) const;
    void OrderByPlanes(ZrPeAlmSearchList* list, const ZrUtlSet96& skip);
    void OrderFromTracked(ZrUtlSet96* planes, ZrPeAlmSearchList* list, const ZrUtlSet96& tracked);

    ZrUtlSet96 m_pending[4];
    ZrUtlSet96 m_current[4];
    ZrUtlSet96 m_old[4];
    ZrPeTimeManager* m_pTime;
    ZrNvMem* m_pNvMem;
    ZrPeAlmanac m_aGps[32];
    u32 m_aGpsPending[32][8];
    ZrPeAlmanac m_aQzss[5];
    u32 m_aQzssPending[5][8];
    ZrPeAlmanac m_aGlns[24];
    u32 m_auRefWord[2];  // subframe-5 page-25 word 3 of GPS and QZSS; 0xFFFFFFFF none
    // Raw page-25 bits: subframe 4 at bit 0, subframe 5 at 182, QZSS at 364 (16 bits of word
    // 3, 24 of words 4-9, 22 of word 10); presence flags in that order.
    u32 m_auPage25[18];
    u8 m_abPage25[3];
    // GLONASS almanac strings: the even string at bit 0, the odd one at bit 96.
    u32 m_auGlnsStr[6];
    struct GlnsAssembly {
        u8 slot;
        s8 channel;
        u32 tlambda;            // s
        f64 lambda, deltaI;     // semicircles
        f64 deltaT, deltaTDot;  // s per orbit, s per orbit squared
        f64 eps, omega;         // -, semicircles
        f64 tau;                // s
        u8 cn;
        u8 id;    // identifier of the string that opened it
        u32 lms;  // LMS of that string; 0 = none
        u8 channelValid;
        u32 spare;
    } m_aGlnsAsm[24];
    u8 m_uGlnsOpenSlot;
    u16 m_usGlnsNa;
    u8 m_uGlnsN4;
    u8 m_bGlnsStr5;
    u8 m_bPlanesValid;
    struct Plane {
        u8 prn[8];
        u32 key[6];  // argument of latitude, whole degrees
        u32 count;
    } m_aPlane[6];
    ZrUtlSet96 m_prevTracked;  // full: no previous search
    u8 m_bPrevTimeValid;
    ZrUtlSet96 m_everTracked;

  private:
    void ConvertGlnsAlmanac(GlnsAssembly& r);
    ZrPeAlmanac* Slot(int kind, int number);
    const ZrPeAlmanac* Slot(int kind, int number) const;
    bool Lookup(const ZrUtlSet96* sets, int kind, int number, ZrPeAlmanac* out, bool healthyOnly) const;
};

const char* zrpe_alm_gnss_name(int kind);
