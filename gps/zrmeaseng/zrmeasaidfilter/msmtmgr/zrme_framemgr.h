// GPS and QZSS navigation frames from a tracking channel's data bits.
//
// One frame manager per GPS or QZSS satellite. It is fed the channel's data-bit reports
// (report A, then report B, each period), finds the subframe boundary from the TLM and
// HOW words, decides the bit polarity, checks word parity (IS-GPS-200), assembles the ten
// words of each subframe from both bit streams, repairs a lost TLM or HOW from the last
// good ones, hands finished subframes to the position engine and reports the channel's
// time of week with its confirmation state.
//
// Ground rules
// - Main thread only, called from the measurement manager; nothing allocates.
// - Words are 32-bit values: the previous word's D29* D30* in bits 31-30, D1..D30 in
//   bits 29-0. Subframes are handed on upright (D1 in bit 29, parity in bits 5-0); bit 31
//   marks a word that failed parity, and the markers ZRME_WORD_NONE (no bits) and
//   ZRME_WORD_AMBIG (no sure choice) stand for words that could not be read.
// - In a report, m_aulBits carries the bits and m_aulBits2 their low-magnitude flags: a
//   bit counts as strong when its flag is clear.
#pragma once

#include "zr_types.h"
#include "zrme_aidlistener.h"
#include "zrme_frameaidmgr.h"
#include "zrme_meas.h"
#include "zrme_timeaid.h"
#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"

enum : u32 {
    ZRME_WORD_NONE = 0x4BADC0DE,
    ZRME_WORD_AMBIG = 0x8BADC0DE,
    ZRME_SLOG_GPS_SUBFRAME = 15,
};

enum { ZRME_FRAME_NOT_SYNCED = 0, ZRME_FRAME_SYNCED = 1, ZRME_FRAME_TOW_CONFIRMED = 2 };

struct ZrMeTowMeas {
    u8 m_ucSvId;
    u32 m_ulSubframeStartMs;
    u32 m_ulTowSec;
    u32 m_ulLastConfirmedEpoch;
};

// Bits of one stream kept while searching: contiguous, the last bit ending at m_ulEndEpoch.
struct ZrMeFrameSrchWin {
    enum { BITS = 352 };
    void Clear() {
        m_usCount = 0;
        m_ulEndEpoch = 0;
    }
    void Append(u32 bit, u32 strong, u32 endEpoch);
    u32 Bit(u32 i) const { return (m_aulBits[i / 32] >> (31 - i % 32)) & 1; }
    u32 Strong(u32 i) const { return (m_aulStrong[i / 32] >> (31 - i % 32)) & 1; }
    u32 m_aulBits[BITS / 32];
    u32 m_aulStrong[BITS / 32];
    u16 m_usCount;
    u32 m_ulEndEpoch;
};

// A word being put together from one stream while synchronised.
struct ZrMeFrameWordAsm {
    void Clear() {
        m_bActive = false;
        m_bHavePrev = false;
        m_ucQueued = 0;
    }
    bool m_bActive;
    u32 m_ulEpoch;  // start of the word's first bit
    u32 m_ulValue;
    u32 m_ulMask1;  // bits received
    u32 m_ulMask2;  // strong bits
    bool m_bHavePrev;
    u32 m_ulPrevEpoch;  // start of the previous word
    u32 m_ulPrevValue;
    u32 m_ulPrevMask1;
    u32 m_ulPrevMask2;
    u32 m_ulNextBitEpoch;
    // Finished words waiting for the other stream.
    enum { QUEUE = 16 };
    u8 m_ucQueued;
    u32 m_aulQEpoch[QUEUE];
    u32 m_aulQValue[QUEUE];
    u32 m_aulQMask1[QUEUE];
    u32 m_aulQMask2[QUEUE];
};

class ZrMeFrameMgr : public ZrUtlPatchBase {
  public:
    ZrMeFrameMgr(u8 sv, ZrMeFrameAidMgr* frameAid, const ZrMeTimeAid* timeAid, ZrMeAidListener* werStats,
                 bool noEpochCheck);

    virtual void Update(const ZrMeChanMeasRpt& packet);
    virtual u32 GetTowMeas(ZrMeTowMeas& out);
    virtual u8 GetSvId() const { return m_ucSvId; }
    virtual bool IsValidWord(u32 w) const { return w != ZRME_WORD_NONE && w != ZRME_WORD_AMBIG; }
    virtual void SetState(u32 state);
    virtual u32 NormalizeWord(u32 w) const { return (w & 0x40000000) ? ~w : w; }
    virtual bool CheckWordEnds(u32 w, u32 k, u32 prevEnds, bool prevPassed) const;
    virtual bool IsTlm(u32 w) const;
    virtual bool CheckHow(u32 w, u32& tow) const;
    virtual bool CheckParity(u32 w) const;
    virtual u32 ChooseWordErasures(u32 f, u32 i, u32 prev, u32 a, u32 a1, u32 a2, bool pA, bool eA, u32 b,
                                   u32 b1, u32 b2, bool pB, bool eB);
    virtual bool AddBestWord(u32 e, u32 a, u32 a1, u32 a2, u32 b, u32 b1, u32 b2);
    virtual bool SendSubFrame();
    virtual u32 BitsToMs(u32 bits) const { return bits * 20; }
    virtual u32 MsToBits(u32 ms) const { return ms / 20; }
    virtual void LogSubFrame(const ZrMeGpsSubframe& sf) const;

    u32 State() const { return m_eState; }

    enum { SEARCH = 0, SYNCED = 1 };

  private:
    void Search(const ZrMeChanMeasRpt& p, u32 bits);
    void Synced(const ZrMeChanMeasRpt& p, u32 bits);
    void DeclareSync(const ZrMeChanMeasRpt& p, u32 start, u32 tow);
    void FeedBit(u32 stream, u32 startEpoch, u32 bit, u32 strong);
    void Queue(u32 stream);
    bool Merge(bool flush);
    void ResetSearch();
    u32 RebuildHow(u32 rawTlm) const;
    // The counted time of week is no longer taken as confirmed (why: for the log).
    void DropTowConfirmation(const char* why);

    u32 m_eState;
    // SEARCH
    ZrMeFrameSrchWin m_aotSrchWin[2];
    u32 m_ulReg;
    u32 m_ulRegCount;
    s64 m_lTlmEpoch;  // subframe start of the last TLM found, -1 none
    s64 m_lTlmTow;    // its TOW, -1 none
    s64 m_lHowEpoch;  // subframe start of the last HOW found, -1 none
    s64 m_lHowTow;
    // SYNCED
    u32 m_ulWordCount;
    bool m_bTowConfirmed;
    bool m_bTowSuspect;  // confirmation dropped (a gap, another HOW) until a HOW is read
    u8 m_ucHowConfirms;
    bool m_bConfirmCounted;
    u8 m_ucTlmRepair;
    u8 m_ucHowRepair;
    u32 m_ulLastEpoch[2];
    u32 m_ulTow;
    u32 m_ulSubframeStart;
    u32 m_ulTowMs;
    double m_dFirstSyncSec;
    u32 m_ulLastConfirmedEpoch;
    u32 m_ulSavedTlm;
    u32 m_ulSavedRawTlm;
    u32 m_ulSavedHow;
    u32 m_aulWords[10];
    ZrMeFrameWordAsm m_aotAsm[2];
    bool m_bSeen[2];
    double m_dCurTag;
    u32 m_ulCurEnd;

    const ZrMeTimeAid* m_pTimeAid;
    ZrMeFrameAidMgr* m_pFrameAid;
    ZrMeAidListener* m_pWerStats;
    u8 m_ucSvId;
    // Words 3-10 of subframes 1-3 repeat while their issue of data stays: per word slot,
    // the transition votes of its 31 bit pairs and the last word chosen.
    u32 m_ulIod;
    u32 m_ulPendingIod;
    s8 m_aacSoftBits[24][31];
    u32 m_aulLastWords[24];
    bool m_bNoEpochCheck;

    void ResetHistory();
};
