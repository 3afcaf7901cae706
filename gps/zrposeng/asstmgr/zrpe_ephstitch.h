/*
 * Ephemeris stitching: subframes 1-3 of one GPS or QZSS satellite assembled word by
 * word across frames. Every word is parity-checked on its own, counted on each
 * repetition and kept with one rival; a subframe is complete once its required
 * words are confirmed and their parity bits chain; the three form one ephemeris
 * once their IOD words agree. Owned by the ephemeris manager (fixed storage, engine
 * thread only).
 */
#pragma once

#include "zr_types.h"
#include "zrmepeif_types.h"

class ZrPeEphStitchMgr {
  public:
    // 1 when subframes 1-3 now form one complete ephemeris.
    int AddSubframe(const ZrMeGpsSubframe* meas, u32 now);
    void Reset(u32 lms);

    // Data bits (24, right-aligned) of word index w (0-7 for words 3-10) of subframe s (0-2).
    u32 DataBits(u32 s, u32 w) const { return m_cur[s][w] >> 8; }
    u32 Entry(u32 s, u32 w) const { return m_cur[s][w]; }
    u32 AltEntry(u32 s, u32 w) const { return m_alt[s][w]; }
    u8 Confirmed(u32 s) const { return m_confirmed[s]; }
    u8 ChainChecked() const { return m_chainChecked; }
    u32 StartLms() const { return m_startLms; }
    u8 IodKnown() const { return m_iodKnown; }
    u8 IodValue() const { return m_iod; }

    static u32 Parity(u32 v);

  private:
    void AddWord(u32 s, u32 w, u32 raw);
    static bool MatchWord(u32 entry, u32 m);
    void IncWordCount(u32 s, u32 w, bool certain);
    void DecWordCount(u32 s, u32 w);
    void SetWordCount(u32* entry, u32 count, u32 s, u32 w, bool current);
    void UpdateConfirmed(u32 s, u32 w);
    void UnconfirmWords(const u32* unseen);
    int CheckIod();
    void ClearWords();
    void ChainCheck(u32 s);
    static u32 Count(u32 entry) { return entry & 0xF; }
    bool Seen(u32 key) const { return (m_seen[key / 32] >> (key % 32)) & 1; }

    u32 m_startLms;
    u32 m_cur[3][8];
    u32 m_alt[3][8];
    u8 m_confirmed[3];
    u8 m_chainChecked;
    u32 m_frame;
    u32 m_seen[3];  // keys (subframe << 4) | word, counted since the frame began
    u8 m_iod;
    u8 m_iodKnown;
    u8 m_iodMatch;
};
