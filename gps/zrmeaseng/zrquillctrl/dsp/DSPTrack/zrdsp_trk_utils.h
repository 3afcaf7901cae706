// Loop coefficients of the chip's tracking loops.
#pragma once

#include "zr_types.h"

struct ZrDspLoopCoeffs {
    u32 p1, p2, p3;  // third-order PLL
    u32 f1, f2;      // second-order FLL
};

// Coefficients for coherent time cohMs and the two noise bandwidths (Hz).
ZrDspLoopCoeffs zrdsp_trk_loop_coeffs(u32 cohMs, float pllBwHz, float fllBwHz);
// Word-1 accumulation field: the integer part of accMs / (1000 / cohMs) * 2^25.
u32 zrdsp_trk_acc_field(u32 accMs, u32 cohMs);
