// One tested satellite of a factory test. The request's test-result callback receives this
// record, so its field order is part of the engine interface.
#pragma once

#include "zr_types.h"

enum {
    ZR_FACT_TEST_CW = 0,
    ZR_FACT_TEST_CN0 = 1,
    ZR_FACT_TEST_FRQ = 2,
    ZR_FACT_TEST_WER = 3,
    ZR_FACT_TEST_ACQ = 4,
};

enum {
    ZR_FACT_TEST_ONCE = 0,
    ZR_FACT_TEST_CONT = 1,
};

struct ZrFactTestItem {
    u32 state;  // 5 at start, then the step reached; 0 for a CW or scan result
    u32 mode;
    s16 satellite;  // 255 = none
    s16 signalPresent;
    s16 averagesReady;
    f64 power;     // dBm
    f64 avgPower;  // dBm
    f64 level;     // dB-Hz
    f64 avgLevel;  // dB-Hz
    f64 calOffset;
    s16 frqPresent;
    f64 frequency;
    f64 frqUnc;
    s16 werPresent;
    s32 wordErrors;
    s32 words;
    s32 cntinStatus;
    s16 cntinOk;
    f64 cntinOffset;
    s16 rtcFlag;
    f64 rtcValue;
    u8 linkFlag;
    f32 linkValue;
    u32 lostCount;
    s16 cwPresent;
    f64 cwFrequency;
    f64 cwSpread;
    f64 cwPower;
    s16 reportFlag;
    u32 constell;
    s16 number;
    s32 samples;
    u8 seen;
    u8 reported;
    u32 windowEnd;
};

void zrpe_facttest_item_reset(ZrFactTestItem* item, s16 satellite);
