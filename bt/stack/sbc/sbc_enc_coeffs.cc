// Tables of the SBC encoder: the analysis prototype filters and the loudness
// bit-allocation offsets.
//
// The prototype coefficients carry the analysis window's sign pattern and are
// scaled by 2^24 (rounded to nearest). At 2^15 the smallest taps of the 8-subband
// filter keep only two or three significant bits, and the leakage that adds to quiet
// subbands raises their scale factors and costs up to 2-3 dB of SNR on tones and
// sweeps near the filter bank's own limit.
#include "sbc_enc_func.h"

const int32_t gas32AnalCoeff8[80] = {
    0,       2627,    5759,    9305,    13823,   19125,   24770,   29926,   33753,    35295,
    33463,   27121,   15136,   -3000,   -27678,  -58673,  94951,   134711,  175464,   213863,
    245829,  266834,  272141,  257000,  217050,  148605,  49058,   -82473,  -245625,  -438051,
    -655572, -892335, 1140833, 1392253, 1637043, 1865571, 2068036, 2235806, 2361452,  2439237,
    2465497, 2439237, 2361452, 2235806, 2068036, 1865571, 1637043, 1392253, -1140833, -892335,
    -655572, -438051, -245625, -82473,  49058,   148605,  217050,  257000,  272141,   266834,
    245829,  213863,  175464,  134711,  -94951,  -58673,  -27678,  -3000,   15136,    27121,
    33463,   35295,   33753,   29926,   24770,   19125,   13823,   9305,    5759,     2627,
};

const int32_t gas32AnalCoeff4[40] = {
    0,       9002,    25030,   45864,   64378,    65298,    31303,   -51340,  183103,  342901,
    484455,  540125,  434140,  102885,  -483548,  -1302690, 2274878, 3271353, 4137877, 4728293,
    4937792, 4728293, 4137877, 3271353, -2274878, -1302690, -483548, 102885,  434140,  540125,
    484455,  342901,  -183103, -51340,  31303,    65298,    64378,   45864,   25030,   9002,
};

const int16_t sbc_enc_as16Offset4[4][4] = {{-1, 0, 0, 0}, {-2, 0, 0, 1}, {-2, 0, 0, 1}, {-2, 0, 0, 1}};

const int16_t sbc_enc_as16Offset8[4][8] = {{-2, 0, 0, 0, 0, 0, 0, 1},
                                           {-3, 0, 0, 0, 0, 0, 1, 2},
                                           {-4, 0, 0, 0, 0, 0, 1, 2},
                                           {-4, 0, 0, 0, 0, 0, 1, 2}};
