#include "zrdsp_trk_utils.h"

#include <math.h>

static u32 Rnd(double x) {
    return (u32)floor(x + 0.5);
}

ZrDspLoopCoeffs zrdsp_trk_loop_coeffs(u32 cohMs, float pllBwHz, float fllBwHz) {
    double t = cohMs * 0.001;
    double wp = (double)pllBwHz * 1.2 * t;
    double wf = (double)fllBwHz * 1.89 * t;
    ZrDspLoopCoeffs c;
    c.p1 = Rnd(wp * 131072.0);
    c.p2 = Rnd(wp * wp * 131072.0);
    c.p3 = Rnd(wp * wp * wp * 524288.0);
    c.f1 = Rnd(wf * 1048576.0 * 0.45015815);
    c.f2 = Rnd(wf * wf * 2097152.0 / 3.14159265358979323846);
    return c;
}

u32 zrdsp_trk_acc_field(u32 accMs, u32 cohMs) {
    if (cohMs == 0) return 0;
    // Single precision, as the chip's own tables were built: 30 ms at 5 ms gives 5033165.
    float v = (float)accMs / (1000.0f / (float)cohMs) * 33554432.0f;
    return (u32)v & 0x1FFFFFF;
}
