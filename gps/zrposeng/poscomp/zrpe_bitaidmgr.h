// Bit-aid tables of the position engine, in the least form the subframe-start search needs:
// the TOW-assist entries by SV id and their answers for a satellite without one.
#pragma once

#include "zr_types.h"
#include "zrutl_set.h"

class ZrPeAsstMgr;
class ZrPeTimeManager;

struct ZrPeTowAssist {
    u16 tlmMessage;
    u8 antiSpoof;    // first flag byte
    u8 alert;        // second flag byte
    u8 tlmReserved;  // third flag byte
    u8 spare[3];
};

class ZrPeBitAidMgr {
  public:
    ZrPeBitAidMgr();
    void SetTowAssist(int svId, const ZrPeTowAssist& entry);
    void ClearTowAssist(int svId);
    // 0x4000, 2, 2 and 4 when the SV has no entry.
    u16 GetTlmMessage(int svId) const;
    u8 GetAlertFlag(int svId) const;
    u8 GetAntiSpoofFlag(int svId) const;
    u8 GetTlmReserved(int svId) const;

    ZrPeAsstMgr* m_pAsst;
    ZrPeTimeManager* m_pTime;
    ZrUtlArray m_towAssist;

  private:
    const ZrPeTowAssist* Find(int svId) const;
    ZrPeTowAssist m_aTow[16];
    u8 m_aTowMap[32];
    u8 m_aTowOrder[16];
};
