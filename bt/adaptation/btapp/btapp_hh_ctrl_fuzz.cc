// The SUB_HH control frames as the server hands them over ({id, len, sub} then the
// payload, len matching it), with one keyboard connected so that every request reaches its
// fields: each is read from inside its payload, and what reaches the module is freed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_hh_co.h"
#include "btapp_hh.h"
#include "gki.h"
#include "platform/devices.h"
#include "vmk_if_server.h"

static void drop(BT_HDR* p) {
    if (p) GKI_freebuf(p);
}
void BTA_HhEnable(UINT8, tBTA_HH_CBACK*) {}
void BTA_HhDisable(void) {}
void BTA_HhOpen(BD_ADDR, UINT8, UINT8) {}
void BTA_HhClose(UINT8) {}
void BTA_HhSetReport(UINT8, UINT8, BT_HDR* p) {
    drop(p);
}
void BTA_HhGetReport(UINT8, UINT8, UINT8, UINT16) {}
void BTA_HhSetIdle(UINT8, UINT16) {}
void BTA_HhGetIdle(UINT8) {}
void BTA_HhSetProtoMode(UINT8, UINT8) {}
void BTA_HhGetProtoMode(UINT8) {}
void BTA_HhSendCtrl(UINT8, UINT8) {}
void BTA_HhSendData(UINT8, BT_HDR* p) {
    drop(p);
}
void BTA_HhGetDscpInfo(UINT8) {}
void BTA_HhAddDev(BD_ADDR, UINT16, UINT8, UINT8, UINT16 len, const UINT8* p) {
    volatile UINT8 sum = 0;  // the bytes must be readable
    for (UINT16 i = 0; i < len; i++) sum = (UINT8)(sum + p[i]);
}
void BTA_HhRemoveDev(UINT8) {}
int VMK_IF_ServerInit(void) {
    return 0;
}
int VMK_IF_RegisterSubSystem(int* h, UINT8, tVMKIF_DATA_CBACK, tVMKIF_CTRL_CBACK) {
    *h = 1;
    return 0;
}
int VMK_IF_CtrlSend(int, UINT8, UINT16, const UINT8*, UINT16) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const BD_ADDR kb = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0B};
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        btapp_hh_init();
        bta_hh_co_open(0, 0x40, 0, 1);
        tBTA_HH e;
        memset(&e, 0, sizeof e);
        memcpy(e.conn.bda, kb, 6);
        btapp_hh_cback(BTA_HH_OPEN_EVT, &e);
    }
    // frames one after another: {id low byte (0x1100 | it), payload length u8, payload};
    // a payload that starts with 0xFF takes the connected keyboard's address
    while (size >= 2) {
        UINT16 id = (UINT16)(0x1100 | data[0]);
        size_t n = data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        std::vector<UINT8> f(6 + n);
        f[0] = (UINT8)id;
        f[1] = (UINT8)(id >> 8);
        f[2] = (UINT8)(n + 2);
        f[3] = (UINT8)((n + 2) >> 8);
        f[4] = SUB_HH;
        memcpy(f.data() + 6, data, n);
        if (n >= 6 && data[0] == 0xFF) memcpy(f.data() + 6, kb, 6);
        // the payload alone on the heap, so that reading past it is caught
        std::vector<UINT8> frame(f);
        btapp_hh_on_rx_ctrl(1, id, frame.data() + 6);
        data += n;
        size -= n;
    }
    return 0;
}
