// The serial-port and dial-up control frames as the framework server hands them over (the
// payload in a buffer of the server's frame size, the bytes after it zero), and the peer's
// bytes on a dial-up port, which go through the command-line assembly and the modem
// emulator. Requests to the data gateway are only taken off the stack task's mailbox, and
// the PPP helper is not run.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "bta_dg_co.h"
#include "btapp_dg.h"
#include "btapp_dg_pppd.h"
#include "btapp_modules.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

static pid_t fake_pid[BTAPP_DUN_NUM_PORTS] = {-1, -1, -1};
int start_pppd(int port, int, int) {
    if (port < 0 || port >= BTAPP_DUN_NUM_PORTS || fake_pid[port] != -1) return -1;
    fake_pid[port] = 1;
    return 0;
}
void stop_pppd(int port) {
    if (port >= 0 && port < BTAPP_DUN_NUM_PORTS) fake_pid[port] = -1;
}
int pppd_reap(int) {
    return 0;
}
pid_t pppd_pid(int port) {
    return port >= 0 && port < BTAPP_DUN_NUM_PORTS ? fake_pid[port] : -1;
}

static void drain(void) {
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != NULL) GKI_freebuf(p);
    for (int i = 0; i < BTUI_DG_NUM_APPS; i++) {
        void* b;
        while ((b = GKI_dequeue(&btui_dg_cb[i].rx_q)) != NULL) GKI_freebuf(b);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        btapp_dg_init();
        drain();
    }
    static UINT8 payload[VMKIF_MAX_PAYLOAD];
    // frames one after another: {id low byte, kind, payload length u8, payload}; kind bits 0-1
    // pick SPP control, DUN control or the peer's bytes on DUN port (id % 3), bit 2 makes a
    // control id a local event of the server (0x10xx)
    while (size >= 3) {
        UINT8 kind = data[1] & 3;
        UINT16 id = (data[1] & 4) ? (UINT16)(0x1000 | (data[0] & 0x1F)) : (UINT16)(0x1100 | data[0]);
        size_t n = data[2];
        UINT8 low = data[0];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        if (kind == 2) {
            BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1));
            if (b != NULL) {
                b->offset = 0;
                b->len = (UINT16)n;
                memcpy(b + 1, data, n);
                btapp_dg_dun_rx_data((UINT8)(BTUI_DG_FIRST_DUN_APP + low % 3), b);
                GKI_freebuf(b);
            }
        } else {
            memset(payload, 0, sizeof payload);
            if (n) memcpy(payload, data, n);
            if (kind == 0)
                btapp_dg_spp_on_rx_ctrl(30, id, payload);
            else
                btapp_dg_dun_on_rx_ctrl(31, id, payload);
        }
        drain();
        data += n;
        size -= n;
    }
    for (int i = 0; i < BTAPP_DUN_NUM_PORTS; i++) stop_pppd(i);
    return 0;
}
