// GLONASS navigation strings from a tracking channel's data symbols.
//
// One manager per GLONASS satellite slot. Each tracking report hands it a pair of
// channel reports: A with the FLL symbols, B with the PLL symbols (10-ms symbols; the
// low-magnitude flags in the second bit area). In symbol mode it finds the 30-symbol time
// mark, decodes the 200 symbols of the string ending with it (relative code and meander)
// into candidates, checks their Hamming code and delivers the one at least two candidates
// agree on; the first time mark fixes the string timing. Once the timing is known and the
// chip wipes the meander and time mark off (flag 6 in both reports), the reports carry
// 20-ms bits that are placed in a 100-bit string window by time and decoded from there.
// String 1 gives the time of day.
//
// Ground rules: main thread only; all state lives inside the object; no allocation.
#pragma once

#include "zr_types.h"
#include "zrme_meas.h"
#include "zrme_mepeif.h"
#include "zrutl_patch_base.h"

struct ZrMeGlnsSearchData {
    u16 m_usFllCnt;
    u16 m_usPllCnt;
    u32 m_ulFllEpCnt;
    u32 m_ulPllEpCnt;
    u32 m_aulFllBits[8];
    u32 m_aulFllLMag[8];
    u32 m_aulPllBits[8];
    u32 m_aulPllLMag[8];
    u8 m_bTmKnown;
    u8 m_bTodKnown;
    u32 m_ulSyncEpCnt;
    u32 m_ulSyncTodMs;
    u32 m_aulFllStrWin[4];
    u32 m_aulFllStrValid[4];
    u32 m_aulPllStrWin[4];
    u32 m_aulPllStrValid[4];
    u8 m_bFllTmCheck;
    u8 m_bPllTmCheck;
    u8 m_bFllTmNoisy;
    u8 m_bPllTmNoisy;
    u8 m_bWipeInit;
    s32 m_lFllXsitSum;
    s32 m_lPllXsitSum;
    s32 m_lFllXsitCnt;
    s32 m_lPllXsitCnt;
};

struct ZrMeGlnsWipeoffBits {
    u32 m_aulSymbols[5];
    u8 m_bAligned20ms;
    u8 m_bKnown;
    u8 m_ucBitIdx;
};

class ZrMeGlonassFrameMgr : public ZrUtlPatchBase {
  public:
    ZrMeGlonassFrameMgr(u8 sv, ZrMePeIf* mePeIf);

    virtual void Update(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b);
    virtual u8 GetStringSync(u32& epochCnt, u32& todMs, u8& timingKnown);
    virtual void GetWipeoffBits(u32 epochCnt, u8 lookAhead, ZrMeGlnsWipeoffBits& out);
    virtual void SearchManCoded(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b);
    virtual void ProcessWipedOff(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b);
    virtual void SyncedUpdate(const ZrMeChanMeasRpt&, const ZrMeChanMeasRpt&) {}
    virtual void SetState(u32 state);
    virtual ZrMeGlnsSearchData& GetSearchData();
    virtual ZrMeGlnsSearchData& GetSyncedData();
    virtual bool CheckParity(const u32 string[3]) const;
    // Erasures (U) and at most one error among the candidates (K) solved over the check
    // sums; the string is changed in place. Diagnostic only: nothing solved is delivered.
    virtual bool SolveErasures(u32 string[3], const u32 unknown[3], const u32 candidates[3]) const;
    virtual void SaveBits(u32* bits, u32* lmag, u32& epCnt, u16& cnt, const u32* rBits, const u32* rLMag,
                          u32 rEpCnt, u32 rCnt);
    virtual void SearchWipedOff(const ZrMeChanMeasRpt& r, u32 out[3], u32& elapsedMs, u8& found, bool fll);

    u32 State() const { return m_eState; }

  private:
    void Diagnose(const u32 cand[4][3], const u32 candLm[4][3], const bool have[4]) const;
    void Deliver(const u32 decoded[3], const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& chosen, u32 e,
                 bool wiped);

    u32 m_eState;
    ZrMeGlnsSearchData m_otData;
    u8 m_ucSvId;
    ZrMePeIf* m_pMePeIf;
};
