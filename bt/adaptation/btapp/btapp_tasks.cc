/* The profile tasks "SBC" and "AVR" while their profiles are not in the build:
 * each waits for its events, frees what it is sent and leaves on shutdown. */
#include "bt_trace.h"
#include "btapp_dm.h"
#include "gki.h"
#include "platform/platform.h"

#define SBC_ENCODE_EVT 0x0800
#define SBC_OTHER_EVT 0x1000
#define AVR_READ_EVT 0x2000

static void drain_mboxes(UINT16 evt) {
    for (UINT8 m = 0; m < NUM_TASK_MBOX; m++) {
        if (!(evt & (1u << m))) continue;
        void* p;
        while ((p = GKI_read_mbox(m)) != NULL) GKI_freebuf(p);
    }
}

VMK_WEAK void sbc_encode_task(UINT32) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        drain_mboxes(evt);
        (void)(evt & (SBC_ENCODE_EVT | SBC_OTHER_EVT));
    }
    APPL_TRACE_DEBUG("SBC TASK: EXITING TASK");
}

VMK_WEAK void av_src_read_task(UINT32) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        drain_mboxes(evt);
        (void)(evt & AVR_READ_EVT);
    }
    __android_log_print(ANDROID_LOG_INFO, "BTAPP_AV", "%s is exiting.", "av_src_read_task");
}
