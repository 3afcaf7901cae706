// The HAL's side of the control plane: the radio daemon's socket opened (retried every 2 s
// until it is), its RRLP and RRC payloads posted as HAL events for their modules, the
// modules' payloads sent back, and the UE state it reports kept.
#include <string.h>

#include "zrcp_hal_asn1.h"
#include "zrgps_hal.h"

namespace {

struct CpState {
    void* handle;
    QntrCpSendFn send;
    ZrEngine* engine;
    GpsHal* log;
    char name[108];
    u32 ueState;
    QntrCpCallbacks cb;
};

CpState g_cp;

const u8 kResetMarker[5] = {0x01, 0x02, 0x03, 0x04, 0x05};

bool try_open(void) {
    g_cp.handle = QntrCpHalAsn1_init(&g_cp.cb, &g_cp.send, g_cp.log, g_cp.name);
    return g_cp.handle != nullptr;
}

}  // namespace

int GpsHalControlPlanSetUeState(void* handle, u32 protocol, u32 state) {
    GpsHalLog(g_cp.log, "C-Plan: %s:ril(%d), protocol(%d)\n", __func__, handle == g_cp.handle ? 1 : 0,
              (int)protocol);
    if (handle && handle == g_cp.handle) g_cp.ueState = state;
    return 0;
}

int GpsHalControlPlanReceiveDataFromRILD(void* handle, u32 protocol, const u8* bytes, u32 length) {
    GpsHalLog(g_cp.log, "C-Plan: %s:ril(%d), protocol(%d), size(%d)\n", __func__,
              handle == g_cp.handle ? 1 : 0, (int)protocol, (int)length);
    if (handle && handle == g_cp.handle) GpsHalControlPlanCreateEvent(protocol, bytes, length);
    return 0;
}

int GpsHalControlPlanResetAssistanceData(void* handle, u32 protocol) {
    GpsHalLog(g_cp.log, "C-Plan: %s:ril(%d), protocol(%d)\n", __func__, handle == g_cp.handle ? 1 : 0,
              (int)protocol);
    if (handle && handle == g_cp.handle) GpsHalControlPlanCreateEvent(protocol, kResetMarker, 5);
    return 0;
}

void GpsHalControlPlanCreateEvent(u32 protocol, const u8* bytes, u32 length) {
    GpsHalLog(g_cp.log, "C-Plan: %s\n", __func__);
    // HAL events carry a 16-bit length; the socket's records never reach it.
    s16 n = length > 0x7FFF ? (s16)0x7FFF : (s16)length;
    GpsHalEvent* e = nullptr;
    if (protocol == 0)
        e = GpsHalPostEvent(GPSHAL_EV_RRLP, (void*)bytes, n);
    else if (protocol == 1)
        e = GpsHalPostEvent(GPSHAL_EV_RRC, (void*)bytes, n);
    else
        return;
    if (!e) GpsHalLog(g_cp.log, "Lost event data\n");
}

int GpsHalControlPlanTimeoutCallback(GpsHal*, s32, u32) {
    GpsHalLog(g_cp.log, "C-Plan: %s\n", __func__);
    int opened = 0;
    if (!g_cp.handle && try_open()) {
        zrgps_event_del(ZRGPS_EV_PERIODIC, 2000, GpsHalControlPlanTimeoutCallback);
        opened = 1;
    }
    GpsHalLog(g_cp.log, "C-Plan: IPC status(%d)\n", opened);
    return 0;
}

int GpsHalControlPlanInit(ZrEngine* engine, const char* name) {
    if (g_cp.handle) {
        GpsHalLog(g_cp.log, "C-Plan: IPC status(%d)\n", 1);
        return 1;
    }
    g_cp.engine = engine;
    g_cp.log = GpsHalInstance();
    GpsHalLog(g_cp.log, "C-Plan: %s:pCpSockname(%s)\n", __func__, name ? name : "");
    g_cp.ueState = 4;
    GpsHalStrCpy(g_cp.name, sizeof g_cp.name, name ? name : "");
    g_cp.cb = QntrCpCallbacks{GpsHalControlPlanSetUeState, GpsHalControlPlanResetAssistanceData,
                              GpsHalControlPlanReceiveDataFromRILD};
    int ok = try_open() ? 1 : 0;
    if (!ok) zrgps_event_add(ZRGPS_EV_PERIODIC, 2000, GpsHalControlPlanTimeoutCallback);
    GpsHalLog(g_cp.log, "C-Plan: IPC status(%d)\n", ok);
    return ok;
}

void GpsHalControlPlanDeInit(void) {
    GpsHalLog(g_cp.log, "C-Plan: %s\n", __func__);
    // A retry still pending would open the socket after its users have gone.
    zrgps_event_del(ZRGPS_EV_PERIODIC, 2000, GpsHalControlPlanTimeoutCallback);
    if (g_cp.handle) {
        QntrCpHalAsn1_close(g_cp.handle);
        g_cp.handle = nullptr;
    }
}

namespace {
int data_send(const char* fn, u32 protocol, const u8* bytes, u32 length) {
    if (!g_cp.handle || !g_cp.send) return 0;
    GpsHalLog(g_cp.log, "C-Plan: %s:size(%d)\n", fn, (int)length);
    return g_cp.send(protocol, bytes, length, g_cp.engine) == 0 ? 1 : 0;
}
}  // namespace

int GpsHalRrcDataSend(const u8* bytes, u32 length) {
    return data_send(__func__, 1, bytes, length);
}

int GpsHalRrlpDataSend(const u8* bytes, u32 length) {
    return data_send(__func__, 0, bytes, length);
}

u32 GpsHalControlPlanUeState(void) {
    return g_cp.ueState;
}
