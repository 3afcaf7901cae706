// The FM receiver's answer handling on arbitrary register answers: RDS data, preset lists,
// noise samples and flags, for a command of either kind awaiting its answer in any state;
// the RDS pieces that come out go through the adaptation into the decoder.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_fm_int.h"
#include "btapp_modules.h"
#include "fuzz_world.h"

static const UINT8 regs[] = {0x80, 0xFF, 0x12, 0x0A, 0x0F, 0x4D, 0x90, 0xDF, 0xF8, 0xFC, 0x10, 0x05};

static void drain(void) {
    BT_HDR* p;
    for (int round = 0; round < 8; round++) {
        BOOLEAN any = FALSE;
        while ((p = (BT_HDR*)gki_take_from_mbox(APPL_TASK, TASK_MBOX_0)) != NULL) {
            any = TRUE;
            if (BTAPP_FmHandleEvents(p)) GKI_freebuf(p);
        }
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) {
            any = TRUE;
            GKI_freebuf(p);
        }
        if (!any) break;
    }
    bt_edge::drop_hci_out();
    bt_edge::drop_cmd_queues();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        bt_edge::fuzz_btm_world();
        gki_cb.task[APPL_TASK].state = TASK_READY;
        bta_fm_co_init(data && size && (data[0] & 1));
    }
    if (size < 4) return 0;
    bta_fm_clear_cb(&bta_fm_cb);
    tBTA_FM_CB* p_cb = &bta_fm_cb;
    p_cb->enabled = 1;
    p_cb->state = (UINT8)(1 + data[0] % 6);
    p_cb->pending_evt = data[1] & 0x9F;
    p_cb->upd_flags = data[2];
    p_cb->vsc_flags = (UINT8)(data[2] >> 5);
    p_cb->rds_mode = data[3] & 0x11;
    UINT8 reg = regs[data[3] % sizeof regs];
    // the command that awaits this answer
    if (data[0] & 0x80)
        bta_fm_vnd_cmd_read(reg, data[1] & 0x80, 240);
    else
        bta_fm_vnd_cmd_write_2b(reg, 0, (UINT8)(data[1] & 0x88));
    data += 4;
    size -= 4;
    tBTA_FM_VSC_MSG* m = (tBTA_FM_VSC_MSG*)GKI_getbuf(sizeof(tBTA_FM_MSG));
    if (m == NULL) return 0;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_FM_VSC_EVT;
    m->opcode = 0xFC15;
    m->param_len = (UINT16)(size > sizeof m->param ? sizeof m->param : size);
    memcpy(m->param, data, m->param_len);
    bta_fm_sm_execute(p_cb, BTA_FM_VSC_EVT, (tBTA_FM_MSG*)m);
    GKI_freebuf(m);
    drain();
    bta_fm_clear_cb(p_cb);
    return 0;
}
