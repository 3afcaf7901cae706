// The patch download on arbitrary patch files (record files and raw images), against a
// controller that completes every command: it must end, in success or failure, without
// overrunning a buffer or leaking one.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bta_sys.h"
#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "hcisu.h"
#include "zqe_patchram.h"

static int g_done;
static void done_cb(UINT8 status) {
    g_done = 1 + status;
}

static BT_HDR* take(UINT8 task, UINT8 mbox) {
    return (BT_HDR*)gki_take_from_mbox(task, mbox);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char path[4096];
    if (path[0] == 0) {
        setenv("PLATFORM_LOG", "/dev/null", 1);
        setenv("PLATFORM_TIME_SCALE", "10000", 1); /* the loader's pauses */
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[HCI_TASK].state = TASK_READY;
        const char* tmp = getenv("TMPDIR");
        snprintf(path, sizeof path, "%s/prm_fuzz.%d.hcd", tmp && *tmp ? tmp : "/tmp", (int)getpid());
    }
    ZQE_Init();
    BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
    btm_init();
    bta_sys_init();
    btu_cb.cmd_ctrl[0].credits = 1;
    /* the first byte chooses the format */
    bool raw = size > 0 && (data[0] & 1);
    if (size > 0) {
        data++;
        size--;
    }
    path[strlen(path) - 4] = 0;
    strcat(path, raw ? ".bin" : ".hcd");
    FILE* f = fopen(path, "wb");
    if (f == NULL) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    g_done = 0;
    if (!BTA_PatchRam(done_cb, path, 20, 0)) return 0;
    for (int round = 0; round < 5000 && !g_done; round++) {
        BT_HDR* p;
        bool any = false;
        while ((p = take(BTU_TASK, 2)) != NULL) {
            bta_sys_event(p);
            any = true;
        }
        while ((p = take(BTU_TASK, 0)) != NULL) {
            btu_route_mbox0_msg(p);
            any = true;
        }
        while ((p = take(HCI_TASK, 2)) != NULL) {
            any = true;
            if ((p->event & 0xFF00) != 0x2000) {
                GKI_freebuf(p);
                continue;
            }
            UINT8* d = (UINT8*)(p + 1) + p->offset;
            UINT8 op0 = d[0], op1 = d[1];
            GKI_freebuf(p);
            BT_HDR* e = (BT_HDR*)GKI_getpoolbuf(2);
            if (e == NULL) continue;
            e->event = 0x1000;
            e->offset = 0;
            e->len = 6;
            UINT8 cc[6] = {0x0E, 4, 1, op0, op1, 0};
            memcpy(e + 1, cc, 6);
            btu_hcif_process_event(0, e);
            GKI_freebuf(e);
        }
        if (!any) break;
    }
    unlink(path);
    void* q;
    while ((q = GKI_dequeue(&btu_cb.cmd_ctrl[0].pending_q)) != NULL) GKI_freebuf(q);
    while ((q = GKI_dequeue(&btu_cb.cmd_ctrl[0].sent_q)) != NULL) GKI_freebuf(q);
    BT_HDR* p;
    while ((p = take(BTU_TASK, 0)) != NULL) GKI_freebuf(p);
    while ((p = take(BTU_TASK, 2)) != NULL) GKI_freebuf(p);
    while ((p = take(HCI_TASK, 2)) != NULL) GKI_freebuf(p);
    return 0;
}
