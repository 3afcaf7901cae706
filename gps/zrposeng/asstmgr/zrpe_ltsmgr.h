// LTS manager: per tracked GPS satellite the raw navigation bits with a mask of those
// received; a 64-bit window slides over them and is scored against the predicted subframe
// starts around the time the time manager predicts. A good match, or two matches a whole
// number of subframes apart, confirms the satellite's time of week before any subframe is
// decoded.
#pragma once

#include "asstmgr/zrpe_xps.h"
#include "zr_types.h"
#include "zrutl_set.h"

class ZrPeBitAidMgr;
class ZrPeTimeManager;

struct LtsSlot {
    enum { kBits = 608, kWords = kBits / 32 };
    u8 svId;
    u8 towValid;
    u8 matchCount;
    u32 matchLms;  // LMS at the start of the matched TLM word
    u32 matchTow;  // TOW count of the matched subframe start
    u32 matchWords[2];
    f32 matchRatio;  // kNoMatch: none yet
    u32 firstEpoch;  // epoch count (ms) of the first stored bit
    u32 searchEpoch;
    u8 searchEnabled;
    u32 refLms;
    u32 refEpoch;
    u16 nBits;
    u32 mask[kWords];  // 1 = received
    u32 data[kWords];
};

class LtsSlots {
  public:
    static const float kNoMatch;
    explicit LtsSlots(ZrPeTimeManager* time);
    LtsSlot* GetSlot(int svId, bool readOnly);
    void Init(LtsSlot* s, int svId);
    bool IsTowValid(int svId);

    ZrPeTimeManager* m_pTime;
    ZrUtlArray m_array;
    LtsSlot m_aSlot[12];
    u8 m_aMap[32];
    u8 m_aOrder[12];
};

class LtsMgr {
  public:
    LtsMgr(ZrPeBitAidMgr* bitAid, ZrPeTimeManager* time);
    void Lms(int svId, u32 refLms, u32 refEpoch);
    // nBits bits (first in time in the most significant bit of words[0]) whose first bit
    // starts at the epoch count.
    void Bit(int svId, u32 nBits, const u32* words, u32 epoch);
    static u32 SubframeIdFromTow(u32 tow) { return (tow + 100799u) % 100800u % 5u + 1u; }

    void StoreRx(LtsSlot* s, u32 nBits, const u32* words);
    void StoreGap(LtsSlot* s, u32 nBits);
    void Search(LtsSlot* s);

    ZrPeBitAidMgr* m_pBitAid;
    ZrPeTimeManager* m_pTime;
    LtsSlots m_slots;

  private:
    void Append(LtsSlot* s, u32 n, u32 data, u32 mask);
};
