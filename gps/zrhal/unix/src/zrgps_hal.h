// The platform HAL of zrgps: one static object (GpsHal) with every platform setting the
// configuration can change and the run-time state of every platform resource (chip link,
// files, FIFOs, power lines), the single event loop with its event ring, and the log.
//
// Ground rules
// - Main thread only, except GpsHalLog, which serialises whole lines with a mutex.
// - Operations return 1 for success and 0 for failure; descriptors are -1 and streams
//   null while closed. Platform failures are logged through GpsHalLog and otherwise
//   ignored.
// - Every absolute device path goes through the platform root (platform_path).
// - No allocation: rings, buffers and tables are fixed storage.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "zr_types.h"

class ZrEngine;
struct GpsHal;

// ---- events ------------------------------------------------------------------------------------

enum {
    GPSHAL_EV_NONE = 1,
    GPSHAL_EV_STOP = 2,
    GPSHAL_EV_ASIC_DATA = 4,
    GPSHAL_EV_REF_FREQ = 8,
    GPSHAL_EV_TICK = 16,
    GPSHAL_EV_CTRL_FIFO = 32,
    GPSHAL_EV_POWER_SAVE = 64,
    GPSHAL_EV_EXT_SENSOR = 256,
    GPSHAL_EV_FIX_REPORT = 0x400,
    GPSHAL_EV_SUPL = 0x00010000,
    GPSHAL_EV_RRLP = 0x00020000,
    GPSHAL_EV_RRC = 0x00040000,
    GPSHAL_EV_LCS = 0x01000000,
    GPSHAL_EV_MODULE = 0x04000000,
};

struct GpsHalEvent {
    u32 kind;
    void* data;
    s16 length;
};

// Event-source flags.
enum {
    ZRGPS_EV_READ = 0x01,
    ZRGPS_EV_WRITE = 0x02,
    ZRGPS_EV_EXCEPT = 0x04,
    ZRGPS_EV_PERIODIC = 0x08,
    ZRGPS_EV_SIGNAL = 0x10,
};
typedef int (*ZrgpsEventCb)(GpsHal* hal, s32 value, u32 kind);

int zrgps_event_add(u32 flags, s32 value, ZrgpsEventCb cb);
int zrgps_event_del(u32 flags, s32 value, ZrgpsEventCb cb);
GpsHalEvent* zrgps_event_loop_once(GpsHal* hal);
GpsHalEvent* zrgps_event_wait(GpsHal* hal, u32 ms);
int GpsHalNextEvent(GpsHal* hal, GpsHalEvent* out, u32 ms);
GpsHalEvent* GpsHalPostEvent(u32 kind, void* data, s16 length);
GpsHalEvent* GpsHalTakeEvent(void);
u32 GpsHalQueuedAsicBytes(void);
void zrgps_event_init(void);
void zrgps_event_deinit(void);
u32 zrgps_event_count(void);
u32 GpsHalGetTimeMs(void);
u32 GpsHalGetCachedTimeMs(void);
// The phone's sensor records from the local socket the setting ZRGPS_SENSOR_SOCKET names
// (off unless set), posted as GPSHAL_EV_EXT_SENSOR events of whole records.
void GpsHalSensorSourceStart(GpsHal* h);
void GpsHalSensorSourceStop(GpsHal* h);
u32 GpsHalSensorRecordsPosted(void);

// ---- modules -----------------------------------------------------------------------------------

// One module of the job loop: its functions are called in table order on the main thread;
// init's result is handed back unchanged to the other four.
struct ZrctModuleEntry {
    void* (*init)(void);
    void (*destroy)(void* ctx, ZrEngine* engine);
    void (*key)(void* ctx, const char* key, const char* value);
    void (*start)(void* ctx, ZrEngine* engine);
    u32 mask;
    void (*handler)(void* ctx, ZrEngine* engine, GpsHalEvent* event);
};

// ---- the HAL object ----------------------------------------------------------------------------

struct GpsHalRingBuf {
    u8* read;
    u8* storage;
    u32 capacity;
    u32 count;
};

struct GpsHalNmeaSlot {
    u32 inUse;
    s32 fd;
    char path[256];
};

struct GpsHalLinkStats {
    u32 rxMal, tx, rx, txCrc, rxCrc, txSeq, rxSeq, txBracket, rxBracket;
};

struct GpsHalSuplConn {
    GpsHal* hal;
    s32 fd;
    void* tls;
};

typedef void (*GpsHalUserHook)(GpsHal* hal, u32 a, u32 b);
typedef void (*GpsHalHookFn)(GpsHal* hal, void* ctx);

struct GpsHal {
    // configuration
    char acPortName[64];
    s32 lBaudRate;
    char acNmeaOutName[64];
    u8 cLogEnabled;
    char acLogDirectory[256];
    char acLogFileName[256];
    char acXevDir[256];
    char xevFileName[256];
    char acNvStoDir[256];
    char acNvStoName[256];
    char acEEDir[256];
    char acEEFileName[256];
    char acAlmFile[256];
    u32 SensorMask;
    char acSuplLogFullName[256];
    u8 cSuppressNvmemWrite;
    u32 bPrintToConsole;
    char ctrlPipe[257];
    u32 logSuppressed;
    u32 ReAidingType;
    u32 ReAidingIntervalMs;
    u32 ReAidingRetryIntervalMs;
    u32 ReAidingRetryCount;
    char acSuplServer[129];
    u32 SuplPort;
    u32 SuplForNTTDocomo;
    char tlsCertPath[256];
    u32 tlsStopForInvPath;
    u32 allowLcsSessionOverride;
    u32 suplUseApn;
    char suplInterfaceDevice[128];
    u32 suplDisableDevice;
    u32 suplSslMethod;
    u32 suplSslVerify;
    char gpioNResetPath[256];
    char gpioNStdbyPath[256];
    u32 gpioDelayMs;
    char rfkillNStdby[32];

    // run-time state
    s32 asicFd;
    GpsHalRingBuf writeRing;
    GpsHalUserHook userHook;
    char nvPath[256];
    FILE* nvStream;
    // A store being written goes to nvPath + ".tmp" and replaces the old one only when
    // it is complete, so a power cut leaves the old store or the new one.
    u8 nvWriting;
    u8 nvWriteFailed;
    char cbeePath[256];
    s32 cbeeFd;
    char xevPath[256];
    s32 xevFd;
    GpsHalNmeaSlot nmea[16];
    s32 ctrlFd;
    GpsHalSuplConn supl[2];
    u32 suplTlsEnable;
    u32 setIdKind;
    u8 setId[16];
    char gpioValuePath[2][256];
};

GpsHal* GpsHalGet(void);
// The object itself, without touching its state.
GpsHal* GpsHalInstance(void);
// Restores the load-time defaults (the job build of a new job in one process, and tests).
void GpsHalSetDefaults(GpsHal* hal);
void GpsHalConfigKey(GpsHal* hal, const char* name, const char* value);
void GpsHalInit(GpsHal* hal);
void GpsHalDeInit(GpsHal* hal);
int GpsHalAsicStart(GpsHal* hal);
void GpsHalAsicStop(GpsHal* hal);
void GpsHalRegisterStartHook(GpsHalHookFn fn, void* ctx);
void GpsHalRegisterStopHook(GpsHalHookFn fn, void* ctx);
void GpsHalClearHooks(void);
void GpsHalGetModule(GpsHal* hal, ZrctModuleEntry* destination, u32 index);

// Network location services' entries the HAL calls (their modules live beside them).
void GpsHalLcsApiConfig(GpsHal* hal, const char* key, const char* value);
void GpsHalSuplInit(GpsHalSuplConn* conn);

// ---- chip link ---------------------------------------------------------------------------------

enum { GPSHAL_RX_BUF = 536, GPSHAL_TX_RING = 4096, GPSHAL_TX_STEP = 256 };

void GpsHalRingBufInit(GpsHalRingBuf* ring, u8* storage, u32 capacity);
u32 GpsHalRingBufPut(GpsHalRingBuf* ring, const u8* bytes, u32 n);
u32 GpsHalRingBufPeek(GpsHalRingBuf* ring, u8* buffer, u32 n);
u32 GpsHalRingBufSkip(GpsHalRingBuf* ring, u32 n);

void GpsHalSerialInit(GpsHal* hal);
int GpsHalPlatfSerialOpen(GpsHal* hal, const char* port, s32 speed);
int GpsHalPlatfTTYOpen(GpsHal* hal, const char* path, s32 speed);
int GpsHalPlatfTcpOpen(GpsHal* hal, const char* address, u16 port);
int GpsHalPlatfSerialClose(GpsHal* hal);
void GpsHalSerialWrite(GpsHal* hal, const u8* bytes, u32 n);
int GpsHalSerialOnReadable(GpsHal* hal, s32 fd, u32 kind);
int GpsHalSerialOnWritable(GpsHal* hal, s32 fd, u32 kind);
void GpsHalSerialErrorsLog(GpsHal* hal, const GpsHalLinkStats* stats);
void GpsHalSerialErrorsReset(void);

// ---- power lines, driver node, reference frequency -----------------------------------------------

void GpsHalDriverRequest(GpsHal* hal, u32 request);
void GpsHalDriverPowerOn(GpsHal* hal);
void GpsHalDriverPowerOff(GpsHal* hal);
void GpsHalGpioInit(GpsHal* hal);
void GpsHalGpioExport(const char* directory);
int GpsHalGpioOpen(GpsHal* hal, int line);
void GpsHalGpioSet(GpsHal* hal, int line);
void GpsHalGpioClear(GpsHal* hal, int line);
int GpsHalGpioRead(GpsHal* hal, int line);
int GpsHalRfkillFind(const char* type, char* out, u32 size);
void GpsHalAsicPowerEnable(GpsHal* hal);
void GpsHalAsicStandby(GpsHal* hal);
void GpsHalGpioConfigKey(GpsHal* hal, const char* name, const char* value);
void GpsHalPlatfRefFreqOpen(GpsHal* hal);
int GpsHalRefFreqOn(GpsHal* hal);
int GpsHalRefFreqQuery(GpsHal* hal);
int GpsHalRefFreqOff(GpsHal* hal);

// ---- files and log -----------------------------------------------------------------------------

void GpsHalNvInit(GpsHal* hal);
int GpsHalNvCreate(GpsHal* hal);
int GpsHalNvOpen(GpsHal* hal);
u16 GpsHalNvWrite(GpsHal* hal, const u8* bytes, u32 n);
u16 GpsHalNvRead(GpsHal* hal, u8* buffer, u32 n);
void GpsHalNvClose(GpsHal* hal);
void GpsHalCbeeInit(GpsHal* hal);
int GpsHalCbeeOpen(GpsHal* hal);
u16 GpsHalCbeeRead(GpsHal* hal, u8* buffer, u32 n);
void GpsHalCbeeSeek(GpsHal* hal, u32 offset);
void GpsHalCbeeClose(GpsHal* hal);
void GpsHalXevInit(GpsHal* hal);
int GpsHalXevOpen(GpsHal* hal);
u16 GpsHalXevRead(GpsHal* hal, u8* buffer, u32 n);
void GpsHalXevClose(GpsHal* hal);
int GpsHalMakeDirs(const char* path);
void GpsHalLog(GpsHal* hal, const char* format, ...) __attribute__((format(printf, 2, 3)));
void GpsHalLogV(GpsHal* hal, const char* format, va_list ap);
void GpsHalLogText(GpsHal* hal, const char* text);
void GpsHalLogAttach(GpsHal* hal);
void GpsHalLogDetach(GpsHal* hal);
void GpsHalLogFileOpen(GpsHal* hal);
void GpsHalPlatfCloseLogFile(GpsHal* hal);
void GpsHalFlushStdout(GpsHal* hal);
// The rooted form of a device path, in out (256 bytes); relative paths are unchanged.
const char* GpsHalPath(const char* path, char* out, u32 size);

// ---- FIFOs and request listeners ---------------------------------------------------------------

struct ZrctListener {
    s32 slot;
    char name[16];
};

int OpenFifo(GpsHal* hal, const char* path, int flags);
void GpsHalCtrlFifoOpen(GpsHal* hal);
void GpsHalCtrlFifoClose(GpsHal* hal);
int GpsHalCtrlFifoRead(GpsHal* hal, s32 fd, u32 kind);
void GpsHalNmeaInit(GpsHal* hal);
int GpsHalNmeaOpen(GpsHal* hal);
void GpsHalNmeaWrite(GpsHal* hal, int slot, const u8* bytes, u32 n);
void GpsHalNmeaClose(GpsHal* hal, int slot);
void ZrctListenerClearAll(void);
ZrctListener* ZrctListenerCreate(const char* name);
ZrctListener* ZrctListenerFind(const char* name);
void ZrctListenerOnOpen(ZrctListener* listener);
void ZrctListenerOnWrite(ZrctListener* listener, const u8* bytes, u32 n);
void ZrctListenerOnClose(ZrctListener* listener);

// ---- control plane (the radio daemon's socket) ------------------------------------------------

int GpsHalControlPlanInit(ZrEngine* engine, const char* name);
void GpsHalControlPlanDeInit(void);
int GpsHalRrcDataSend(const u8* bytes, u32 length);
int GpsHalRrlpDataSend(const u8* bytes, u32 length);
int GpsHalControlPlanSetUeState(void* handle, u32 protocol, u32 state);
int GpsHalControlPlanReceiveDataFromRILD(void* handle, u32 protocol, const u8* bytes, u32 length);
int GpsHalControlPlanResetAssistanceData(void* handle, u32 protocol);
void GpsHalControlPlanCreateEvent(u32 protocol, const u8* bytes, u32 length);
int GpsHalControlPlanTimeoutCallback(GpsHal* hal, s32 period, u32 kind);
// The UE state the radio side reported last (4 until it reports one).
u32 GpsHalControlPlanUeState(void);
// Keeps a periodic position request alive for ms milliseconds (-1: until stopped; 0: stop).
void GpsHalReqPeriodicKeepAlive(ZrEngine* engine, s32 ms);

// ---- string helpers ----------------------------------------------------------------------------

int GpsHalStrCpy(char* destination, u32 size, const char* source);
int GpsHalStrCat(char* destination, u32 size, const char* source);
int GpsHalVsnprintf(char* buffer, u32 size, const char* format, va_list ap);
int GpsHalSnprintf(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
