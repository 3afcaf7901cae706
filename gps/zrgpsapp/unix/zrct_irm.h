// The control-FIFO command interpreter (module 1 of the job, event mask 32) and the job
// runner's result dumps that it shares.
//
// Ground rules
// - Main thread only: each command runs to its end inside one job-loop turn.
// - A line is at most 256 characters; its first word is ignored, the second is the command
//   (matched by its beginning), the rest are its arguments, mostly name/value pairs.
// - Unknown, too short or too long lines are logged ("IRM: Unknown cmd") and change nothing.
#pragma once

#include "zrct_job.h"

enum {
    ZRCT_IRM_NONE = 0,
    ZRCT_IRM_POS_SINGLE = 1,
    ZRCT_IRM_POS_PERIODIC = 2,
    ZRCT_IRM_MEAS_SINGLE = 3,
    ZRCT_IRM_MEAS_PERIODIC = 4,
    ZRCT_IRM_CNTIN = 5,
    ZRCT_IRM_COLLECT_EPH = 6,
    ZRCT_IRM_ARM_SYNCIN = 7,
    ZRCT_IRM_FACTORY = 8,
    ZRCT_IRM_REQ_AID = 9,
    ZRCT_IRM_REQ_GPS_DATA = 10,
    ZRCT_IRM_STOP = 11,
    ZRCT_IRM_QUIT = 12,
    ZRCT_IRM_ABORT = 13,
    ZRCT_IRM_CLEAR = 14,
    ZRCT_IRM_STARTUP = 15,
    ZRCT_IRM_PWM = 16,
    ZRCT_IRM_PPS = 17,
    ZRCT_IRM_CPU = 18,
    ZRCT_IRM_SET_AID = 19,
    ZRCT_IRM_REF_TIME = 20,
    ZRCT_IRM_XEV = 21,
    ZRCT_IRM_FIX_STATUS = 22,
    ZRCT_IRM_CLK_UNC_CHANGE = 23,
    ZRCT_IRM_SUPL_NI = 24,
    ZRCT_IRM_FLIGHT_MODE = 25,
    ZRCT_IRM_LINE_MAX = 256,
};

void* ZrctIrmInit(void);
void ZrctIrmStart(void* ctx, ZrEngine* engine);
void ZrctIrmDispatch(void* ctx, ZrEngine* engine, GpsHalEvent* event);
// The command number of a line, 0 when it holds none.
int ZrctIrmParse(const char* text, u32 length);
// The NV-ignore bits a "clear" has gathered for the next "abort" (upper half).
u32 ZrctIrmPendingClear(void);
// Ties a request slot's NMEA output to a new listener of that name; false when none is free.
bool ZrctIrmBindListener(ZrctReqSlot* slot, const char* name);

// The CNTIN result as request handlers deliver it.
struct ZrctCntinRec {
    u32 status;
    f64 offset;  // fraction of the nominal frequency
    f64 uncertainty;
    f64 spare;
};
void ZrctCntinCalResult(GpsHal* hal, const void* record);

// ---- result dumps (job runner) --------------------------------------------------------------

// One call of a GPS data query: the data kind (0 begin, 0x8000 end) and its item or null.
struct ZrctGpsDataItem {
    u32 kind;
    const void* item;
};
// Item records of the GPS data report, as the dump prints them.
struct ZrctDataEph {
    u32 satellite, ura, health;
};
struct ZrctDataAlm {
    u32 satellite, toa;
    u16 health;
};
struct ZrctDataTime {
    u16 week;
    u32 towMs;
    u32 uncUs;
};
struct ZrctDataPos {
    f64 lat, lon, alt, horErr, verErr;
};
struct ZrctDataIono {
    s32 alfa0;
};
struct ZrctDataUtc {
    s32 tot, wnt;
};
struct ZrctDataSbas {
    u32 prn;
    f64 lon;
    u16 health;
};
// The required-assistance report: four groups of {type, count, entries of 16 bytes}.
struct ZrctRqdAsstGroup {
    u32 type;
    u8 count;
    u8 entry[32][16];
};
struct ZrctRqdAsstReport {
    ZrctRqdAsstGroup group[4];
};

void ZrctDumpSetContext(GpsHal* hal);
void ZrctDumpDataCb(ZrctReqSlot* slot, const void* value);
void ZrctDumpAlmCb(ZrctReqSlot* slot, const void* value);
// The dump itself, for one call (kind, item); alm selects the <zrlAlm> frame.
void ZrctDumpData(bool alm, u32 kind, const void* item);
void ZrTkmAsstResponse(ZrctReqSlot* slot, const void* report);
void ZrctReqOnPosResult(ZrctReqSlot* slot, const void* record);
