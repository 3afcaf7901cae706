// The zrgps job: one run of the daemon between start and exit. The job context holds the
// configuration reader, the HAL object, the configuration records the reader fills, the
// request slots, the module table and the job's flags; the engine reaches it through its
// user data. Everything runs on the daemon's single thread.
#pragma once

#include "zr_types.h"
#include "zrgps_hal.h"

class ZrEngine;
class ZrRequest;

// ---- configuration records ---------------------------------------------------------------------

struct ZrctRemap {
    s32 in, out;
};

// Engine configuration (the zrl element), read when the chip starts.
struct ZrctEngCfg {
    u32 rfType;
    u32 frqPlan;
    u32 logPriMask;
    u32 logFacMask;
    u32 rfAtt;
    u8 padNum;
    u8 ppsEnable;
    s32 ppsOffsetMs;
    s32 ppsWidthNs;
    s32 nvmemWritePeriodMs;
    s32 countInOffsetPpb;
    u8 burstOn, burst1, burst2;
    char configParameters[50];
    u32 dynMode;
    u8 xevCbeeQatest;
    u32 psf;
    s16 periodicTimeOutSec;
    u32 wait4UserTimeoutMs;
    u32 warmStandby1Ms, warmStandby2Ms;
    ZrctRemap remap[16];
    u32 remapCount;
};

enum { ZRCT_TASKS = 10, ZRCT_REQS = 10, ZRCT_ASST = 5, ZRCT_SLOTS = 8 };

// Request descriptor: a kind and nine parameter words whose use depends on the kind.
enum {
    ZRCT_REQ_NONE = -1,
    ZRCT_REQ_PERIODIC = 1,
    ZRCT_REQ_SINGLE = 2,
    ZRCT_REQ_MEAS_SINGLE = 3,
    ZRCT_REQ_MEAS_PERIODIC = 4,
    ZRCT_REQ_COLLECT_EPH = 5,
    ZRCT_REQ_CNTIN = 6,
    ZRCT_REQ_SYNCIN = 7,
    ZRCT_REQ_TIMER = 8,
    ZRCT_REQ_FTEST = 9,
    ZRCT_REQ_RQD_ASST = 10,
    ZRCT_REQ_GPS_DATA = 11,
    ZRCT_REQ_BENCH = 12,
    ZRCT_REQ_FREQ_SCAN = 13,
};

// The parameter area of a descriptor: nine words whose use depends on the kind.
struct ZrctReqPeriodicParams {
    u32 periodMs;
    s32 periodicTimeout;  // seconds, 16 bits
    s32 accuracy;
    s32 validFixLimit;
    s32 fixCountLimit;
};
struct ZrctReqSingleParams {
    s32 accuracy;
    u32 ageSec;  // acceptable age, 16 bits
};
struct ZrctReqMeasSingleParams {
    s32 accuracy;
    u8 enhanced;
    u8 preferCoarseTime;
};
struct ZrctReqMeasPeriodicParams {
    u32 periodMs;
    s32 accuracy;
    s32 validFixLimit;
    s32 fixCountLimit;
    u8 enhanced;
    u8 preferCoarseTime;
};
struct ZrctReqTimerParams {
    u32 periodMs;
    u32 repeat;
};
struct ZrctReqFtestParams {
    s32 prn;
    u32 items;
    u32 mode;
    s32 avgIntervalSec;  // 16 bits
    s16 glonassSlot;     // 52..65, 255 none
};
struct ZrctReqGpsDataParams {
    u32 dataMask;
};
struct ZrctReqFreqScanParams {
    s32 startHz;
    s32 endHz;
    u32 stepHz;
    u32 acqTimeMs;
    u8 bandGps;  // 1 GPS, 0 GLONASS
};
union ZrctReqParams {
    u32 words[9];
    ZrctReqPeriodicParams periodic;
    ZrctReqSingleParams single;
    ZrctReqMeasSingleParams measSingle;
    ZrctReqMeasPeriodicParams measPeriodic;
    ZrctReqTimerParams timer;
    ZrctReqFtestParams ftest;
    ZrctReqGpsDataParams gpsData;
    ZrctReqFreqScanParams freqScan;
};
static_assert(sizeof(ZrctReqParams) == 36, "nine parameter words");

struct ZrctReqDesc {
    s32 kind;
    ZrctReqParams params;
    s32 timeout;
    s16 gsvRate;
};

// What the engine's next NVRAM read applies once (the startup element, the start-up helpers).
struct ZrctStartupRec {
    u32 ignore;       // NV storage items to ignore
    u32 ignoreAbort;  // items an abort adds (high half)
    u32 rtcErrorMs;
    u8 posError;
    u32 posAgeSec;
    u32 oscOffsetPpb;
    u32 oscAgeSec;
    u32 oscUncPpb;
};
static_assert(sizeof(ZrctStartupRec) == 32, "the 32-byte start-up record");

// Engine features, each 0 on, 1 off, 2 the engine's default.
struct ZrctFeatures {
    u32 lowPower;
    u32 stitching;
    u32 falseAlarms;
    u32 hahmMode;
    u32 propagate1s;
    u32 lowPowerExt;
    u32 highestElevation;
    u32 lowPowerTestMode;
    u32 flightMode;
    u32 xevUpdateCalibration;
};

struct ZrctFarStart {
    u32 enabled;  // 0 on, 1 off, 2 the engine's default
    u32 trustPosSec;
    u32 clearPosSec;
    u32 periodSec;
    u32 durationSec;
};

struct ZrctAsstItem {
    u32 kind;  // 0 none, 1 time, 2 position, 4 frequency
    u32 towMs;
    u16 week;
    u8 timeFlag;
    f64 lat, lon, alt, horAcc, verAcc;
    u32 ageSec;
    s32 offsetPpb;
    u16 uncPpb;
    u32 freqValid;
    u32 freqAgeSec;
};

struct ZrctReqSlot;

struct ZrctTask {
    char name[64];
    char banner[256];
    u8 randomSleep;
    s16 repeat, curRun;
    s16 asstCount, curAsst;
    ZrctAsstItem asst[ZRCT_ASST];
    s16 reqCount, curReq;
    ZrctReqDesc req[ZRCT_REQS];
    ZrctReqSlot* reqSlot[ZRCT_REQS];
    ZrctStartupRec startup;
    ZrctFeatures features;
    ZrctFarStart farStart;
};

struct ZrctJobRecord {
    char name[80];
    s16 repeat;
    s16 second;
    u32 state;  // 1 ready, 0 nothing runs; the runner keeps its own states here
    s16 taskCount, curTask;
    ZrctTask tasks[ZRCT_TASKS];
};

// ---- request slots -----------------------------------------------------------------------------

typedef void (*ZrctSlotResultFn)(ZrctReqSlot* slot, const void* value);
typedef void (*ZrctSlotStatusFn)(ZrctReqSlot* slot, u32 code);
typedef void (*ZrctSlotReleaseFn)(ZrctReqSlot* slot);
typedef void (*ZrctSlotNmeaFn)(ZrctReqSlot* slot, const char* text, u32 length);

struct ZrctReqSlot {
    ZrctReqDesc desc;
    ZrctSlotResultFn result, result2, result3;
    ZrctSlotStatusFn status;
    ZrctSlotReleaseFn open;  // before the engine gets the request
    ZrctSlotReleaseFn release;
    ZrctSlotNmeaFn nmea;
    void* owner[3];
    ZrEngine* engine;
    ZrRequest* request;
    u8 stopped;
};

typedef void (*ZrctRefFreqHook)(GpsHal* hal, const void* value);

void ZrctTaskInit(ZrctReqDesc* d, s32 kind, const ZrctEngCfg* cfg);
ZrctReqSlot* ZrctReqSlotAlloc(const ZrctReqDesc* d, ZrEngine* engine);
ZrctReqSlot* ZrctReqCreate(s32 kind, ZrEngine* engine);
int ZrctReqStart(ZrEngine* engine, ZrctReqSlot* slot);
void ZrctReqStop(ZrEngine* engine, ZrctReqSlot* slot);
void ZrctReqStopAll(ZrEngine* engine);
ZrctReqSlot* ZrctFindReqSlot(void* key, ZrEngine* engine);
void ZrctSetRefFreqHook(ZrEngine* engine, ZrctRefFreqHook hook);
void ZrctReqSlotReset(ZrctReqSlot* slot);
GpsHal* ZrctGetHal(ZrEngine* engine);

// ---- configuration reader ----------------------------------------------------------------------

enum { ZRCT_TOKEN_MAX = 2048, ZRCT_ELEMENTS = 28 };

struct ZrctJobContext;

struct ZrctXml {
    const char* text;
    const char* tokenStart;
    char token[ZRCT_TOKEN_MAX];
    u32 tokenLength;
    u32 pos;
    char word[ZRCT_TOKEN_MAX];
    int wordType;
    int wordIndex;
    u32 line, col;
    const char* const* keywords;  // the first name; the next one keywordStride bytes on
    u32 keywordCount;
    u32 keywordStride;
    int tokenKind;
    u32 elemState[ZRCT_ELEMENTS];
    char label[16];
    int verbose;
    int lastCode;
    char jobName[2048];
    bool halOpen;
    bool jobFound;  // the job element named on the command line was met
    ZrctJobRecord* job;
    ZrctTask* task;
    ZrctAsstItem* asstBlock;
    ZrctReqDesc* req;
    ZrctFeatures* features;
    ZrctEngCfg* cfg;
    GpsHal* hal;
    u32 remapSeen;
    ZrctRemap remapEntry;
};

void ZrctXmlInit(ZrctJobContext* ctx, int verbose);
void ZrctXmlParse(ZrctJobContext* ctx);
void ZrctXmlMessage(ZrctJobContext* ctx, int code, const char* text);
int ZrctXmlValue(ZrctJobContext* ctx, const char* name, const char* format, void* destination, u32 size);

// ---- the job -----------------------------------------------------------------------------------

struct ZrctJobContext {
    ZrctXml xml;
    GpsHal* hal;
    u8 nvWriteOpen;
    ZrctEngCfg cfg;
    ZrctFeatures features;
    ZrctFarStart farStart;
    ZrctStartupRec startupNv;
    ZrctReqSlot slots[ZRCT_SLOTS];
    ZrctJobRecord* jobRecord;
    ZrctModuleEntry modules[8];
    void* moduleCtx[8];
    u32 moduleCount;
    u32 wakeUpMs;
    ZrctRefFreqHook refFreqHook;
    bool running, stopRequested, quitting, aborted, engineStarted;
    bool jobMissing;  // a job name was given and the configuration has no such job
    s32 exitCode;
    ZrEngine* engine;
};

ZrctJobContext* ZrctJobContextGet(void);
void ZrctEngCfgDefaults(ZrctEngCfg* cfg);
void ZrctFeatureDefaults(ZrctFeatures* features);
void ZrctFarStartDefaults(ZrctFarStart* farStart);

s32 ZrctJobRun(const char* text, const char* jobName, u32 pairCount, const char* const* pairs);
// Called once the job is built and its loop is about to run (the daemon is ready).
void ZrctSetReadyHook(void (*hook)(void));
ZrEngine* ZrctJobBuild(const char* text, const char* jobName, u32 pairCount, const char* const* pairs);
bool ZrctJobDispatch(ZrEngine* engine, GpsHalEvent* event);
void ZrctEngineEvent(ZrEngine* engine, GpsHalEvent* event);
s32 ZrctJobEnd(ZrEngine* engine);
void ZrctModulesKey(ZrctJobContext* ctx, const char* key, const char* value);
void ZrctModulesStart(ZrEngine* engine);
void ZrctModulesDestroy(ZrEngine* engine);
void ZrctModulesEvent(ZrEngine* engine, GpsHalEvent* event);
bool ZrctOnJobEvent(u32 id, const void* data);
void ZrctJobQuit(ZrEngine* engine);
bool ZrctJobAbort(ZrEngine* engine, u32 nvIgnore);
bool ZrctEngineIdle(ZrEngine* engine);
void ZrctSetNvAdjustA(ZrEngine* engine, u32 value);
void ZrctSetNvAdjustB(ZrEngine* engine, u32 value);
int ZrctLogV(const char* format, va_list ap);
int ZrctLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ZrctLogCtx(void* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The job's own modules (job runner, control FIFO interpreter): entries 0 and 1.
u32 ZrctShellModules(ZrctModuleEntry* entries, u32 room);
void ZrctPostTaskRecords(ZrEngine* engine, const ZrctTask& task);

// Host callbacks the job installs (engine side, Part of the shell).
void ZrctInstallHostCallbacks(ZrEngine* engine);
ZrEngine* ZrctCreateEngine(void);

// The process shell.
s32 ZrctRunConfigFile(const char* path, const char* jobName);
int ZrctWritePidFile(pid_t pid, const char* path);
void ZrctDaemonize(const char* pidFile);
const char* ZrctExitName(s32 code);
