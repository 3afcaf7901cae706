// Viterbi decoder of the SBAS rate-1/2, constraint-length-7 convolutional code
// (generators 171 and 133 octal, both symbols of a pair with the same polarity).
//
// The caller keeps one state per channel between calls; the decoder works on hard
// symbols packed most significant bit first and answers with the bits of the steps that
// lie 35 steps (its decoding delay) before the end of the stream so far. Nothing here
// allocates; a call runs in time linear in its symbols.
#pragma once

#include "zr_types.h"

enum {
    ZRME_VITERBI_STATES = 64,
    ZRME_VITERBI_DELAY = 35,                      // bits
    ZRME_VITERBI_CARRY = 2 * ZRME_VITERBI_DELAY,  // symbols
    ZRME_VITERBI_MAX_BITS = 250,
    ZRME_VITERBI_SKIP = 84,  // symbols after a restart not counted as errors
};

struct ZrMeViterbiState {
    u8 m_aucMetrics[ZRME_VITERBI_STATES];
    u8 m_aucHistory[ZRME_VITERBI_DELAY * ZRME_VITERBI_STATES / 8];
    s8 m_acSymbols[ZRME_VITERBI_CARRY];
    u8 m_ucEncoder;
    u8 m_ucSkip;  // symbols still left out of the error count
};

// Decodes n hard symbols of words in place: on return the words hold the n/2 decoded bits
// (at most 250), packed the same way. Answers the number of received symbols that differ
// from the decoded bits encoded again.
u16 zrme_viterbi_decode_bits(u32 n, u32* words, bool restart, ZrMeViterbiState& state);
