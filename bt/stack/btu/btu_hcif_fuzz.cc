// HCI event dispatch on arbitrary events of both controllers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "hcisu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
    }
    ZQE_Init();
    BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
    btm_init();
    if (size < 1) return 0;
    UINT8 ctrl = data[0] & 1;
    data++;
    size--;
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (p == NULL) return 0;
    size_t room = GKI_get_buf_size(p) - sizeof(BT_HDR);
    if (size > room) size = room;
    p->event = (UINT16)(0x1000 | ctrl);
    p->offset = 0;
    p->len = (UINT16)size;
    memcpy(p + 1, data, size);
    btu_hcif_process_event(ctrl, p);
    GKI_freebuf(p);
    // drop whatever the handlers sent or queued
    void* m;
    while ((m = gki_take_from_mbox(HCI_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(m);
    for (int c = 0; c < BTU_MAX_LOCAL_CTRLS; c++) {
        void* q;
        while ((q = GKI_dequeue(&btu_cb.cmd_ctrl[c].pending_q)) != NULL) GKI_freebuf(q);
        while ((q = GKI_dequeue(&btu_cb.cmd_ctrl[c].sent_q)) != NULL) GKI_freebuf(q);
    }
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; mb++)
        while ((m = gki_take_from_mbox(BTU_TASK, mb)) != NULL) GKI_freebuf(m);
    return 0;
}
