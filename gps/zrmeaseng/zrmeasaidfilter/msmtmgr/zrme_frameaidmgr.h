// Where GPS subframe boundaries lie in receiver time, learnt from every channel.
//
// All GPS satellites start their subframes at the same GPS time, so the TLM and HOW words
// one channel finds tell the others where their boundaries lie (within the range
// differences) and which TOW the next subframe carries. Boundaries are kept as phases in
// ms of the packets' time tags, three candidates of each kind, with votes for the HOW
// candidates. One instance is shared by every GPS frame manager; it also holds the
// interface through which they hand subframes to the position engine.
// Main thread only; nothing allocates.
#pragma once

#include "zr_types.h"
#include "zrme_mepeif.h"
#include "zrutl_patch_base.h"

class ZrMeFrameAidMgr : public ZrUtlPatchBase {
  public:
    explicit ZrMeFrameAidMgr(ZrMePeIf* mePeIf);

    virtual void Reset();
    virtual void SetSearching(bool searching);
    virtual bool IsSearching() const;
    // bits: from the word's subframe start to the end of the packet of time tag timeSec.
    virtual void FoundTLM(double timeSec, u32 bits);
    virtual void FoundHOW(double timeSec, u32 bits, u32 tow);
    // The TOW of the boundary that lies bitsToBoundary bits before timeSec, within
    // toleranceBits; false when no single best candidate pair is known.
    virtual bool GetAiding(double timeSec, u32& tow, s32& bitsToBoundary, s32& toleranceBits);
    virtual u32 WrapTow(s64 tow) const;
    virtual void Diff(u32 e1, u32 e2, s32& bits, s32& toleranceBits) const;
    virtual bool Consistent(u32 e1, u32 e2, bool& aligned, bool& near) const;
    virtual bool BestPair(u32& tlm, u32& how) const;
    virtual u32 BitsToMs(u32 bits) const { return bits * 20; }
    virtual u32 MsToBits(u32 ms) const { return (ms + 19) / 20; }

    ZrMePeIf* MePeIf() const { return m_pMePeIf; }

    u32 m_aulTlmMs[3];
    u32 m_aulHowMs[3];
    u8 m_ucTlmIdx;
    u8 m_ucHowIdx;
    u32 m_aulHowTow[3];
    s8 m_acHowVotes[3];
    s8 m_cSearching;

  private:
    u32 Phase(double timeSec, u32 bits) const;
    void LogAiding(double timeSec);
    ZrMePeIf* m_pMePeIf;
};
