/* Satellite state shared by the position engine and the assistance data. */
#ifndef ZRPE_SATSTATE_H
#define ZRPE_SATSTATE_H

#include <stdint.h>

struct ZrPeSatState {
    double x, y, z;     // m, ECEF
    double vx, vy, vz;  // m/s, ECEF
    double clkBias;     // s; GPS time = satellite time - bias
    double clkDrift;    // s/s
    int32_t kind;       // 1-3 ephemeris source (3 from XEV data), 4 almanac grade or none, 5 CBEE

    void Clear() {
        x = y = z = vx = vy = vz = clkBias = clkDrift = 0.0;
        kind = 4;
    }
};

#endif
