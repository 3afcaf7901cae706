// Navigation-bit aiding: the TOW-assist entries that arrive with time assistance (TLM
// message and flags per satellite), the prediction of the next two subframes a satellite
// transmits from them and from the words the assistance managers can rebuild, and the
// smoothed sub-millisecond range a satellite's tracker keeps.
#pragma once

#include <stddef.h>

#include "zr_types.h"
#include "zrutl_set.h"

class ZrPeAsstMgr;
class ZrPeTimeManager;

// One TOW-assist entry, in the time-assistance record's 8-byte layout.
struct ZrPeTowAssist {
    u8 satellite;  // 0-31 in the record; the SV id 1-32 once stored
    u8 pad0;
    u16 tlmMessage;  // 14 bits
    u8 antiSpoof;
    u8 alert;
    u8 tlmReserved;  // 2 bits
    u8 pad1;
};
static_assert(sizeof(ZrPeTowAssist) == 8, "the record's entry layout");

// The predicted words of one satellite: two subframes from start (GPS ms of week, a
// multiple of 600). A word is its 30 transmitted bits (data in 29..6 as sent, parity in
// 5..0), or bit 31 set when unavailable, or bit 30 alone when its data is known but the
// previous word was not (data uncomplemented, no parity).
struct ZrPeBitAidEntry {
    u8 kind;  // 20
    u16 svId;
    ZrUtlSet96 sats;
    u32 start;
    u32 words[20];
};

enum : u32 { ZRPE_BITAID_UNAVAILABLE = 0x80000000u, ZRPE_BITAID_NO_PARITY = 0x40000000u };

class ZrPeBitAidMgr {
  public:
    enum { kMaxEntries = 32, kRecordCountOffset = 6, kRecordEntriesOffset = 8 };

    ZrPeBitAidMgr();
    // Replaces every entry with the record's: its count at byte 6, its 8-byte entries from
    // byte 8. The entries read are bounded by the record's size and by 32; satellites 32
    // and above are left out. Returns 1.
    int SetTowAssist(const u8* record, size_t size);
    // 0x4000, 2, 2 and 4 when the SV has no entry.
    u16 GetTlmMessage(int svId) const;
    u8 GetAlert(int svId) const;
    u8 GetAntiSpoof(int svId) const;
    u8 GetTlmReserved(int svId) const;

    // One entry per TOW-assist entry (at most 32), nothing while GPS time is unknown.
    void GetBitAid(u32 towMs, ZrPeBitAidEntry* out, u32* count);
    // Data bits of a word in bits 29..6, or 0x80000000 when unavailable.
    u32 BuildWord(int svId, u32 towCount, int page, int subframe, int word);

    // The six parity bits of IS-GPS-200 for data bits 29..6 of w (uncomplemented) and the
    // previous word's D29*, D30* in bits 31, 30.
    static u32 Parity(u32 w);

    ZrPeAsstMgr* m_pAsst;
    ZrPeTimeManager* m_pTime;
    ZrUtlArray m_towAssist;

  private:
    const ZrPeTowAssist* Find(int svId) const;
    ZrPeTowAssist m_aTow[kMaxEntries];
    u8 m_aTowMap[32];
    u8 m_aTowOrder[kMaxEntries];
};

// Sub-millisecond range carried forward by the accumulated carrier range and averaged
// with the received times.
class ZrPeAccRng {
  public:
    ZrPeAccRng() { Reset(); }
    void Reset();
    void Update(double rcvdTimeS, double accCarRng, u32 epochCount, s16 prn, u32 timeTag, u8 forceReset);
    double GetAccRngSubMs() const { return m_dAccRngSubMs; }
    s32 GetMeasCount() const { return m_iMeasCount; }

    double m_dAccRngSubMs;
    u32 m_ulLatestEpochCount;
    s32 m_iMeasCount;
    double m_dPrevAccCarRngMs;
    u32 m_ulPrevTime;
};
