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

#include "zrpe_inc/zrpe_matrix.h"
#include "zrutl_set.h"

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

// Per-epoch measurement counts.
struct ZrPeKfMeasCounts {
    int8_t cPr;
    int8_t cRr;
    int8_t cTime;
    int8_t cAl;
    int8_t cTow;
    int8_t cLoc;
    int8_t cSpdHdg;
    int8_t cFullPr;
    int8_t cPrNeedsMs;
    float fWeakestFullPrDbm;
};

// A velocity solution: the least-squares one and the filter's own.
struct ZrPeLsVel {
    double vn, ve, vd;  // m/s
    double drift;       // m/s
    double varN, varE;  // (m/s)^2, 400 when not solved
    ZrPeVector12 prior;
    ZrPeVector12 post;  // cm/s
    uint32_t time;
};

// The least-squares fix record.
struct ZrPeLsFix {
    uint8_t valid;
    double lat, lon;
    float hErr;
    float hdop;
    uint8_t altValid;
    float alt;
    float vErr;
    float vdop;
    uint8_t trackValid;
    float track;       // rad
    float trackSigma;  // degrees
    uint8_t speedValid;
    float speed;
    float speedSigma;
    uint8_t vvValid;
    float vv;  // m/s, up
    float vvSigma;
    int16_t nSats;
    double clock;  // m
    ZrPeLsVel vel;
};

// The DOPs of a satellite set; 99 is a value not computed.
struct ZrPeDopRec {
    uint32_t time;
    ZrUtlSet96 svs;
    float altSigma;
    float hdop;
    float vdop;
    float hdop09;
    // The time offset was a fifth unknown (coarse time): a record made so is not reused
    // once the time is fine, nor the other way round.
    uint8_t dtsCol;
};

// Sorts short candidate lists by their `key` member, ascending; equal keys keep their order.
template <class T>
void zrpe_sort_by_key_asc(T* a, int n) {
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && a[j].key < a[j - 1].key; j--) {
            const T t = a[j];
            a[j] = a[j - 1];
            a[j - 1] = t;
        }
}

// Speed and heading from a velocity.
struct ZrPeSpdTrk {
    double heading;  // rad
    double headingVar;
    double speed;
    double vd;
    double rawSpeed;
    double speedVar;
    uint8_t headingValid;
    uint8_t speedValid;
};

#endif
