// Tables of the SBC encoder: the analysis prototype filters and the loudness
// bit-allocation offsets.
//
// The prototype coefficients carry the analysis window's sign pattern. The 8-subband filter
// is in 16 bits, x 2^17, so that each tap is one 16 x 16-bit product: scaled by 2^15 its
// largest tap would keep only 13 bits, whose leakage into quiet subbands costs up to
// 3 dB of SNR on sweeps; each value is rounded up or down (not to nearest) as keeps the
// decoded SNR of tones, sweeps and full-scale signals highest. The 4-subband filter is
// in two scales: its nine large taps (16..24) x 2^16, the most its largest leaves in 16
// bits, and the others x 2^18, rounded to nearest. Rounded to nearest, the large taps cost
// full-scale tones up to 3.8 dB of SNR beside libsbc; rounded up or down as below (the best
// of the 243 choices of -1, 0, +1 on each of their five values), full-scale tones, tones and
// sweeps stay within 0.05 dB of it.
#include "sbc_enc_func.h"

alignas(16) const int16_t gas16AnalCoeff8[80] = {
    0,     22,    44,    72,    109,   150,   194,   234,   264,   276,   261,   212,   119,   -23,
    -216,  -458,  742,   1052,  1371,  1671,  1920,  2084,  2126,  2008,  1696,  1161,  383,   -644,
    -1919, -3422, -5122, -6971, 8913,  10877, 12789, 14575, 16157, 17467, 18449, 19057, 19262, 19057,
    18449, 17467, 16157, 14575, 12789, 10877, -8913, -6971, -5122, -3422, -1919, -644,  383,   1161,
    1696,  2008,  2126,  2084,  1920,  1671,  1371,  1052,  -742,  -458,  -216,  -23,   119,   212,
    261,   276,   264,   234,   194,   150,   109,   72,    44,    22,
};

alignas(16) const int16_t gas16AnalCoeff4[40] = {
    0,     141,    391,  717,   1006,  1020,  489,   -802,  2861,  5358,  7570,  8439,   6783,  1608,
    -7555, -20355, 8885, 12780, 16165, 18470, 19289, 18470, 16165, 12780, -8885, -20355, -7555, 1608,
    6783,  8439,   7570, 5358,  -2861, -802,  489,   1020,  1006,  717,   391,   141,
};

const int16_t sbc_enc_as16Offset4[4][4] = {{-1, 0, 0, 0}, {-2, 0, 0, 1}, {-2, 0, 0, 1}, {-2, 0, 0, 1}};

const int16_t sbc_enc_as16Offset8[4][8] = {{-2, 0, 0, 0, 0, 0, 0, 1},
                                           {-3, 0, 0, 0, 0, 0, 1, 2},
                                           {-4, 0, 0, 0, 0, 0, 1, 2},
                                           {-4, 0, 0, 0, 0, 0, 1, 2}};
