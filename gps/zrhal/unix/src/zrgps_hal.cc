// The HAL object: defaults, extra configuration keys, initialisation order, chip start
// and stop sequences, start/stop hooks and the static module table.
#include <string.h>

#include "platform/platform.h"
#include "zrgps_hal.h"
#include "zrnet_modules.h"

namespace {
GpsHal g_hal;
bool g_loaded;

struct Hook {
    GpsHalHookFn fn;
    void* ctx;
};
Hook g_startHooks[10];
Hook g_stopHooks[10];

// Hooks at fixed points of the sequences. The sensor hooks read the phone's sensor
// records from a local socket off the phone; on the phone they do nothing.
void GpsHalSensorHook(GpsHal* h, u32) {
    if (!platform_on_device()) GpsHalSensorSourceStart(h);
}
void GpsHalSensorStopHook(GpsHal* h) {
    if (!platform_on_device()) GpsHalSensorSourceStop(h);
}
void GpsHalAsicStopHook(GpsHal*) {}
void GpsHalCtrlFifoOpenedHook(GpsHal*) {}
void GpsHalDeInitHook(GpsHal*) {}

const ZrctModuleEntry kModules[5] = {
    {GpsHalLcsApiInit, GpsHalLcsApiDestroy, GpsHalLcsApiKey, GpsHalLcsApiStart, 0x01000000,
     GpsHalLcsApiEvents},
    {ZrArpSuplInit, nullptr, ZrArpSuplKey, ZrArpSuplStart, 0x00010000, ZrArpSuplEvents},
    {ZrArpLbsInit, ZrArpLbsDestroy, ZrArpLbsKey, ZrArpLbsStart, 0x02000000, ZrArpLbsEvents},
    {ZrRrlpArpInit, ZrRrlpArpDestroy, ZrRrlpArpKey, ZrRrlpArpStart, 0x00020400, ZrRrlpArpEvents},
    {ZrRrcArpInit, ZrRrcArpDestroy, ZrRrcArpKey, ZrRrcArpStart, 0x00040000, ZrRrcArpEvents},
};

bool is_true(const char* v) {
    return strcmp(v, "true") == 0;
}
}  // namespace

void GpsHalSetDefaults(GpsHal* h) {
    memset(h, 0, sizeof *h);
    GpsHalStrCpy(h->acPortName, sizeof h->acPortName, "UART");
    h->lBaudRate = 115200;
    GpsHalStrCpy(h->acNmeaOutName, sizeof h->acNmeaOutName, "/var/run/gpspipe");
    h->cLogEnabled = 1;
    GpsHalStrCpy(h->acLogDirectory, 256, "/var/log/zr");
    GpsHalStrCpy(h->acLogFileName, 256, "zrlog.txt");
    GpsHalStrCpy(h->acXevDir, 256, "/data/gps/");
    GpsHalStrCpy(h->xevFileName, 256, "xev.dat");
    GpsHalStrCpy(h->acNvStoDir, 256, "/data/gps/");
    GpsHalStrCpy(h->acNvStoName, 256, "zrdata.sto");
    GpsHalStrCpy(h->acEEDir, 256, "/data/gps");
    GpsHalStrCpy(h->acEEFileName, 256, "/data/gps");
    GpsHalStrCpy(h->ctrlPipe, sizeof h->ctrlPipe, "/data/gps/zrgpsctrl");
    h->logSuppressed = 1;
    h->ReAidingType = 3;
    h->ReAidingIntervalMs = 1200 * 1000;
    h->ReAidingRetryIntervalMs = 20 * 1000;
    h->ReAidingRetryCount = 10;
    h->SuplPort = 7275;
    h->suplSslVerify = 1;
    h->gpioDelayMs = 120;
    h->asicFd = -1;
    h->cbeeFd = -1;
    h->xevFd = -1;
    h->ctrlFd = -1;
    for (GpsHalNmeaSlot& s : h->nmea) s.fd = -1;
}

GpsHal* GpsHalInstance(void) {
    if (!g_loaded) {
        GpsHalSetDefaults(&g_hal);
        g_loaded = true;
    }
    return &g_hal;
}

GpsHal* GpsHalGet(void) {
    GpsHal* h = GpsHalInstance();
    h->asicFd = -1;
    return h;
}

void GpsHalConfigKey(GpsHal* h, const char* name, const char* value) {
    if (!name || !value) return;
    struct Text {
        const char* key;
        char* field;
        u32 size;
    } texts[] = {
        {"ctrlPipe", h->ctrlPipe, 257},
        {"acSuplServer", h->acSuplServer, 129},
        {"tlsCertPath", h->tlsCertPath, 256},
        {"arp-supl-interface-device", h->suplInterfaceDevice, 128},
    };
    for (Text& t : texts) {
        if (strcmp(name, t.key) == 0) GpsHalStrCpy(t.field, t.size, value);
    }
    struct Number {
        const char* key;
        u32* field;
        u32 scale;
    } numbers[] = {
        {"bPrintToConsole", &h->bPrintToConsole, 1},
        {"ReAidingType", &h->ReAidingType, 1},
        {"ReAidingIntervalSec", &h->ReAidingIntervalMs, 1000},
        {"ReAidingRetryIntervalSec", &h->ReAidingRetryIntervalMs, 1000},
        {"ReAidingRetryCount", &h->ReAidingRetryCount, 1},
        {"SuplPort", &h->SuplPort, 1},
    };
    for (Number& n : numbers) {
        if (strcmp(name, n.key) == 0) *n.field = (u32)atol(value) * n.scale;
    }
    struct Flag {
        const char* key;
        u32* field;
    } flags[] = {
        {"SuplForNTTDocomo", &h->SuplForNTTDocomo},
        {"tlsStopForInvPath", &h->tlsStopForInvPath},
        {"allowLcsSessionOverride", &h->allowLcsSessionOverride},
        {"arp-supl-use-apn", &h->suplUseApn},
    };
    for (Flag& f : flags) {
        if (strcmp(name, f.key) == 0) *f.field = is_true(value);
    }
    if (strcmp(name, "cLogEnableInitState") == 0)
        h->logSuppressed = !is_true(value);
    else if (strcmp(name, "arp-supl-disable-device") == 0)
        h->suplDisableDevice = strcmp(value, "on") == 0;
    else if (strcmp(name, "arp-supl-ssl-method") == 0)
        h->suplSslMethod = strcmp(value, "SSLv3") == 0 ? 1 : strcmp(value, "SSLv23") == 0 ? 2 : 0;
    else if (strcmp(name, "arp-supl-ssl-verify") == 0)
        h->suplSslVerify = strcmp(value, "none") != 0;
    GpsHalGpioConfigKey(h, name, value);
    GpsHalLcsApiConfig(h, name, value);
}

void GpsHalInit(GpsHal* h) {
    if (!h->acXevDir[0]) GpsHalStrCpy(h->acXevDir, 256, h->acLogDirectory);
    if (!h->acNvStoDir[0]) GpsHalStrCpy(h->acNvStoDir, 256, h->acLogDirectory);
    if (!h->acEEDir[0]) GpsHalStrCpy(h->acEEDir, 256, h->acLogDirectory);
    zrgps_event_init();
    GpsHalLogAttach(h);
    GpsHalSerialInit(h);
    GpsHalXevInit(h);
    GpsHalNvInit(h);
    GpsHalCbeeInit(h);
    GpsHalNmeaInit(h);
    GpsHalCtrlFifoOpen(h);
    GpsHalCtrlFifoOpenedHook(h);
    h->suplTlsEnable = 1;
    for (GpsHalSuplConn& c : h->supl) {
        c.hal = h;
        GpsHalSuplInit(&c);
    }
    memset(h->setId, 0, 8);
    GpsHalGpioInit(h);
}

void GpsHalDeInit(GpsHal* h) {
    GpsHalDeInitHook(h);
    GpsHalCtrlFifoClose(h);
    GpsHalLogDetach(h);
    zrgps_event_deinit();
}

int GpsHalAsicStart(GpsHal* h) {
    GpsHalDriverPowerOn(h);
    GpsHalDriverPowerOn(h);
    GpsHalSensorHook(h, h->SensorMask);
    int opened = 1;
    if (strcmp(h->acPortName, "null") != 0) {
        GpsHalPlatfRefFreqOpen(h);
        GpsHalAsicPowerEnable(h);
        opened = GpsHalPlatfSerialOpen(h, h->acPortName, h->lBaudRate);
    }
    for (Hook& k : g_startHooks)
        if (k.fn) k.fn(h, k.ctx);
    return opened ? 0 : 1;
}

void GpsHalAsicStop(GpsHal* h) {
    for (Hook& k : g_stopHooks)
        if (k.fn) k.fn(h, k.ctx);
    GpsHalSensorStopHook(h);
    GpsHalAsicStopHook(h);
    GpsHalPlatfSerialClose(h);
    GpsHalAsicStandby(h);
    GpsHalDriverPowerOff(h);
    GpsHalDriverPowerOff(h);
    GpsHalPlatfCloseLogFile(h);
}

static void register_hook(Hook* table, GpsHalHookFn fn, void* ctx) {
    for (int i = 0; i < 10; ++i) {
        if (!table[i].fn) {
            table[i].fn = fn;
            table[i].ctx = ctx;
            return;
        }
    }
}

void GpsHalRegisterStartHook(GpsHalHookFn fn, void* ctx) {
    register_hook(g_startHooks, fn, ctx);
}
void GpsHalRegisterStopHook(GpsHalHookFn fn, void* ctx) {
    register_hook(g_stopHooks, fn, ctx);
}

void GpsHalClearHooks(void) {
    memset(g_startHooks, 0, sizeof g_startHooks);
    memset(g_stopHooks, 0, sizeof g_stopHooks);
}

void GpsHalGetModule(GpsHal*, ZrctModuleEntry* destination, u32 index) {
    if (index < 5) *destination = kModules[index];
}
