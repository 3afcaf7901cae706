/* A plain reference decoder of the same code (K = 7, generators 171 and 133 octal, both
 * symbols of a pair with one polarity), written for the benchmark: integer Hamming
 * metrics, one decision byte per state and step, and a traceback over the whole block. */
#ifndef REF_VITERBI_H
#define REF_VITERBI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes nbits bits from 2 * nbits hard symbols (one per byte, 0 or 1). decisions must
 * hold 64 * nbits bytes. */
void ref_viterbi_decode(const uint8_t* symbols, size_t nbits, uint8_t* bits, uint8_t* decisions);

#ifdef __cplusplus
}
#endif

#endif
