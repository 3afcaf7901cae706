// The latest satellite-aid set from the position engine, and its aid propagated to any
// chip millisecond time: received satellite time, Doppler and their uncertainties.
//
// Ground rules: main thread only; no allocation. The stored set's GPS time is also the
// time aid of the GPS frame managers.
#pragma once

#include "zrmepeif_types.h"
#include "zrme_timeaid.h"
#include "zrutl_set.h"

// Flag bits of a satellite-aid entry as the aid filter reads them.
enum {
    ZRME_AID_CODE = 1,     // "C": range (received time) aid valid
    ZRME_AID_DOPPLER = 4,  // "D": Doppler aid valid
    ZRME_AID_RATE = 5,     // "R": Doppler rate (m_dAux) valid
};

class ZrMeSatAidMgr : public ZrMeTimeAid {
  public:
    ZrMeSatAidMgr();

    virtual void SetSatAid(const ZrSatAidSet& set);
    // GPS (or GLONASS) time at a chip ms time, with the set's time uncertainty.
    virtual double GetAidSysTm(u32 lms, double* unc, bool glonass) const;
    // The SV's aid propagated to the target (chip ms); null without aid. Valid until the
    // next call.
    virtual ZrSatAidEntry* GetSatAid(s16 sv, double targetLms);
    virtual ZrSatAidEntry* FindEntry(u16 sv);
    virtual const ZrUtlSet96& GetAidedSvs() const { return m_otAidedSvs; }

    void GetGpsTimeAid(double& towSec, double& uncSec, u32& lms) const override;
    const ZrSatAidSet& GetSet() const { return m_otSet; }

  private:
    ZrSatAidSet m_otSet;
    ZrSatAidEntry m_otOut;
    ZrUtlSet96 m_otAidedSvs;
};
