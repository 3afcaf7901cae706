// Satellite aiding from the filter's fix: for every visible satellite its Doppler and code
// phase (pseudorange in seconds) with their sigmas, a trust state per satellite raised by a
// measurement that agrees with the aid and lowered when the orbit or ephemeris changes or
// measurements stop, and the trusted aids published to the range-aid generator.
#pragma once

#include "asstmgr/zrpe_rangeaidgen.h"
#include "zrpe_inc/zrpe_satstate.h"
#include "zrutl_set.h"

class ZrPeKF;
struct ZrPeSvDoppler;
struct ZrMeSigMeas;
struct ZrPeZrhPoint;

// The published aid of one satellite: Doppler (ratio, positive approaching), pseudorange
// (s), sigmas, azimuth and elevation (degrees) as the range-aid generator's table holds them.
using ZrPeKfSatAid = ZrPeKfAidTable::Entry;

struct ZrPeKfAidEntry {
    enum { kFree = 1, kUnverified = 2, kVerified = 3, kBad = 4 };
    s32 state;
    ZrPeKfSatAid aid;
    s32 orbitKind;
    u32 m_ulLastMsmtLms;
    u32 aidTime;
    s32 ephX, ephY;
    u8 consistent;
    void Clear();
    char Letter() const;
};

f32 zrpe_kfaid_osc_limit();

class ZrPeKfAid {
  public:
    enum { kMax = 36 };
    explicit ZrPeKfAid(ZrPeKF* kf);
    // Recomputes the aids after a fix; the published table is copied to out.
    void kfAiding(ZrPeKfAidTable* out);
    int AddToList(int sv);
    void RemoveFromList(int sv);
    void ComputeAid(ZrPeKfAidEntry* e, const ZrPeZrhPoint& pt, const ZrPeSatState& s, double vN, double vE,
                    double hSigma, double vSigma, double dopSigmaPpb);
    void CompareMsmtWithPrevAid(ZrPeKfAidEntry* e, const ZrMeSigMeas* m, double driftRatio,
                                const ZrPeSvDoppler& d, double clockMs);
    void KfSatAid(ZrPeKfAidEntry* e, u32 time, s32 orbitKind, bool measured, s32 x, s32 y);
    ZrPeKfAidEntry* Find(int sv);
    int Index(int sv) const;

    u8 m_bEnabled;
    ZrUtlSet96 m_svs;
    ZrPeKfAidEntry m_entries[kMax];
    ZrPeKF* m_pKf;
    ZrPeKfAidTable m_table;
    u8 m_ucCount;
};
