// The FM transmitter module's register answers on arbitrary data (flags, 242-byte scan
// results, channel read-backs, short and failed answers), in any state and operation: the
// best-channel list stays within its count and nothing reads past an answer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_fmtx_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "hcisu.h"

static void cback(UINT8 evt, void* p) {
    const tBTA_FMTX_EVT_DATA* d = (const tBTA_FMTX_EVT_DATA*)p;
    if (evt == BTA_FMTX_BCHNL_EVT && d->num_chnl > 40) __builtin_trap();
    for (UINT16 i = 0; d->p_chnl && i < d->num_chnl; i++)
        if (d->p_chnl[i].rssi > 128) __builtin_trap();
}

static void drain(void) {
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
    while ((p = (BT_HDR*)gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
    while ((p = (BT_HDR*)GKI_dequeue(&btu_cb.cmd_ctrl[0].pending_q)) != NULL) GKI_freebuf(p);
    while ((p = (BT_HDR*)GKI_dequeue(&btu_cb.cmd_ctrl[0].sent_q)) != NULL) GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
        ZQE_Init();
        BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
        btm_init();
        BTA_FmtxEnable(cback);
        drain();
    }
    if (size < 4) return 0;
    bta_fmtx_fuzz_setup(data[0], data[1], data[2], data[3]);
    data += 4;
    size -= 4;
    if (size > 255) size = 255;
    // an exact copy, so that a read past the answer is caught
    std::vector<UINT8> a(data, data + size);
    tBTM_VSC_CMPL c = {0xFC82, (UINT16)a.size(), a.empty() ? NULL : a.data()};
    bta_fmtx_i2c_cback(&c);
    drain();
    bta_fmtx_fuzz_setup(0, 0xFF, 0, 0);
    return 0;
}
