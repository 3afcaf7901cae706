/*
 * Filter measurements and the control record of the measurement model.
 *
 * One ZrPeSkfMeas is one scalar measurement of any estimator of the position engine
 * (filter, least squares, Doppler navigation); ZrPeKF::computeZRH turns a list of them
 * into measured and predicted values, variances and design-matrix rows.
 */
#ifndef ZRPE_KFMEAS_H
#define ZRPE_KFMEAS_H

#include <stdint.h>

enum ZrPeSkfMeasKind {
    SKF_MEAS_NONE = -1,
    SKF_MEAS_PR = 0,
    SKF_MEAS_TIME = 1,
    SKF_MEAS_RANGE_RATE = 2,
    SKF_MEAS_ALTITUDE = 3,
    SKF_MEAS_VEL_X = 4,
    SKF_MEAS_VEL_Y = 5,
    SKF_MEAS_LATITUDE = 8,
    SKF_MEAS_LONGITUDE = 9,
};

struct ZrPeSkfMeas {
    double value;  // pr: sub-millisecond part (m); rr m/s; time s; altitude m; lat/lon degrees
    double sigma;
    int32_t kind;
    int32_t time;      // LMS
    int32_t lPrIntMs;  // whole milliseconds of a pseudorange, -1 when absent
    int32_t bitOffset;
    uint8_t used;
    uint8_t used2;
    double ss;  // dBm
    int16_t svId;

    void Clear() {
        value = sigma = ss = 0;
        kind = SKF_MEAS_NONE;
        time = lPrIntMs = bitOffset = 0;
        used = used2 = 0;
        svId = 0;
    }
};

enum { CALLING_FROMSKF = 0, CALLING_FROMDN = 1, CALLING_FROMTS = 2 };

struct ZrPeZrhFlags {
    uint8_t intMsUnresolved;
    uint8_t rangeOnly;
    uint8_t bitAmbiguity;
    int32_t callingMode;
};

// Elevations (degrees) of the rows that compute one.
struct ZrPeZrhAux {
    double el[28];
    uint8_t count;
};

#endif
