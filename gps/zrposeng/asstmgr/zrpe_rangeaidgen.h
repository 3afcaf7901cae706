/*
 * Range-aid generator: for every satellite worth searching, the expected offset of its
 * signal against receiver time (the aid range, s, negative), the search window around
 * it, the expected Doppler, its uncertainty and rate (fractions of the carrier),
 * azimuth and elevation; computed from satellite states at the reference position,
 * taken from the filter or from network acquisition assistance, and propagated and
 * aged between recomputations.
 */
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

class ZrPeTimeManager;
class ZrPeSatPos;
class ZrPeAsstMgr;
class ZrSettings;
struct ZrSatAidEntry;

struct ZrPeRangeAid {
    s16 svId;  // 0x0FFF: empty
    s32 ageMs;
    u32 flags;  // bit n: valid flag n (1-8)
    double range;
    double window;
    double doppler;
    double dopplerUnc;
    double dopplerRate;
    s16 azimuth, elevation;
    u32 source;  // 1 ephemeris, 3 XEV, 4 GEO point (computed); 2 assistance or test
};

struct ZrPeRangeAidHeader {
    double gpsTime, gpsTimeUnc;    // s of week; 604800 when not known
    double glnsTime, glnsTimeUnc;  // s of day; 86400 when not known
    u32 testFlag;
};

// The filter's own prediction of each satellite.
struct ZrPeKfAidTable {
    s16 count;
    struct Entry {
        double doppler, dopplerUnc, range, window;
        u8 svId;
        double azimuth, elevation;
    } entry[36];
};

// Network acquisition assistance.
struct ZrAsstAcqRecord {
    s16 count;
    u32 refTowMs;
    struct Entry {
        s16 prn;      // 0-based: 0-31 GPS, 119-137 SBAS, 192-196 QZSS
        s16 doppler;  // 2.5 Hz
        s16 dopplerRateIndex, dopplerUncIndex;
        s16 codePhase;     // chips, 0-1022
        s16 intCodePhase;  // ms
        s16 bitNumber;
        s16 windowIndex;
        s16 azIndex, elIndex;
        s16 hasDopplerRate, hasAzEl;
    } entry[16];
};

class ZrPeRangeAidGen : public ZrUtlPatchBase {
  public:
    enum { kEntries = 36 };

    ZrPeRangeAidGen(ZrPeTimeManager* time = nullptr, ZrPeSatPos* satPos = nullptr,
                    ZrPeAsstMgr* asst = nullptr, ZrSettings* settings = nullptr);
    void Reset(bool all);
    // The ephemeris of (constellation kind, satellite number) was removed.
    void ReaidAfterEphRemoval(u32 kind, u32 number);

    bool HasSatAid() const;
    bool HasEnoughAid() const;
    ZrPeRangeAid* Find(int sv);
    ZrPeRangeAid* Add(int sv);
    void Remove(int sv);
    void Clear(bool all);
    const ZrPeRangeAidHeader& Header() const { return m_header; }

    void SetAsstAcq(const ZrAsstAcqRecord& r);
    void SetFactoryTestAid(int sv, int mode);
    void KfUpdate(u32 lms, const ZrPeKfAidTable* table, double oscOffset, double oscUnc, bool setDynamics);
    bool IsSatAidable(int sv, u32 lms, const ZrUtlSet96& sources);
    bool AddSatAid(int sv, u32 lms, const ZrUtlSet96& sources);
    s8 GetSatElevation(int sv, u32 lms, const ZrUtlSet96& sources);
    bool RecomputeAiding(u32 lms, const ZrUtlSet96& geo);
    bool Regenerate(u32 lms, bool reset);

    ZrPeTimeManager* m_pTime;
    ZrPeSatPos* m_pSatPos;
    ZrPeRangeAidHeader m_header;
    ZrPeRangeAid m_aEntry[kEntries];
    s8 m_aIndex[71];  // SV id -> entry, -1 none
    ZrPeAsstMgr* m_pAsst;
    ZrSettings* m_pSettings;
    u8 m_uCursor;
    ZrUtlSet96 m_processed;
    u32 m_uLastLms;
    u32 m_auGeoStart[71];
    u32 m_uLastUnc;
    ZrUtlSet96 m_kfUpdated;
    ZrPeKfAidTable m_kf;
    u32 m_uKfLms;
    u8 m_bForceNormal;
    u8 m_bWokeFromSleep;
    // Set while the chip measures without aiding (the second warm-standby phase).
    u8 m_bAidingStopped = 0;
    ZrUtlSet96 m_reaid[4];  // per kind, satellites whose ephemeris was removed

  private:
    bool MakeRoom(int sv, u32 lms, const ZrUtlSet96& sources);
    // The SV's entry in the SBAS manager's GEO aid table, or null.
    const ZrSatAidEntry* GeoAid(int sv) const;
};

double zrpe_carrier_hz(int sv);
