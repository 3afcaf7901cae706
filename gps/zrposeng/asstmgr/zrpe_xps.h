// Bit cross-correlation: the predicted start of a GPS subframe (the previous word's last two
// bits, TLM and HOW) for the three six-second TOW counts after a time, and the score of a
// received 64-bit window against one of them. Both sides are compared as bit transitions,
// so an inverted bit stream scores as well as an upright one.
#pragma once

#include "zr_types.h"

class ctXps {
  public:
    ctXps();

    // Markers of unknown fields: TLM message 0x4000, reserved bits 4, alert 2, anti-spoof 2.
    // 1 when every field was known.
    int BuildXP(u32 towMs, u32 tlmMessage, u32 tlmReserved, u32 alert, u32 antiSpoof);
    u32 GetCandidateTow(u32 index) const { return index < 3 ? m_auTow[index] : 0; }
    // The share of predicted transitions that the window matches; 0 unless every predictable
    // transition was received.
    float Xorr(u32 index, const u32 rxData[2], const u32 rxMask[2]) const;

    // The IS-GPS-200 parity of a word (bits 31-30 D29* D30*, data in 29-6, parity written to
    // 5-0, data complemented when D30* is set); with solve, bits 7-6 are first chosen so that
    // D29 and D30 come out 0.
    static u32 Parity(u32 word, bool solve);
    // Transitions of a 64-bit pattern and the mask of those whose both bits are known.
    static void Transitions(const u32 bits[2], const u32 mask[2], u32 outBits[2], u32 outMask[2]);

    u32 m_uTowMs;
    u16 m_usSpare0, m_usSpare1;
    u32 m_aauPattern[3][2];
    u32 m_auMask[2];
    u32 m_auTow[3];
};
