/* The application frame while its own code is not in the build: modules register a
 * handler, messages posted to the stack task's mailbox 2 reach it there, and the frame
 * frees a message when the handler returns non-zero. Its own definitions replace these. */
#include <string.h>

#include "bt_trace.h"
#include "bta_sys.h"
#include "gki.h"

#define W VMK_WEAK

static const tBTA_SYS_REG* bta_sys_reg[BTA_ID_MAX];
static UINT8 bta_sys_task_id;

W void bta_sys_init(void) {
    memset(bta_sys_reg, 0, sizeof bta_sys_reg);
    bta_sys_task_id = GKI_get_taskid();
}

W void bta_sys_register(UINT8 id, const tBTA_SYS_REG* p_reg) {
    if (id < BTA_ID_MAX) bta_sys_reg[id] = p_reg;
}

W void bta_sys_sendmsg(void* p_msg) { GKI_send_msg(BTU_TASK, TASK_MBOX_2, p_msg); }

W void bta_sys_event(BT_HDR* p_msg) {
    APPL_TRACE_DEBUG("BTA got event 0x%x", p_msg->event);
    UINT8 id = (UINT8)(p_msg->event >> 8);
    if (id < BTA_ID_MAX && bta_sys_reg[id] != NULL && bta_sys_reg[id]->evt_hdlr != NULL) {
        if (bta_sys_reg[id]->evt_hdlr(p_msg)) GKI_freebuf(p_msg);
        return;
    }
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
    GKI_freebuf(p_msg);
}

W void bta_sys_timer_update(void) {}
