// The SUB_MSE control frames as the socket server hands them over, with every answer awaited
// by three connected sessions; what the answers post is run through the message access
// server in the stack task.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_mse_int.h"
#include "btapp_mse.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

static void run_tasks(void) {
    for (int round = 0; round < 64; round++) {
        BOOLEAN any = FALSE;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) {
            any = TRUE;
            if ((p->event >> 8) == BTA_ID_MSE) bta_mse_hdl_event(p);
            GKI_freebuf(p);
        }
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != NULL) GKI_freebuf(p);
        if (!any) break;
    }
}

static void await_everything(void) {
    for (UINT16 k = 0; k < 3; k++) {
        tBTAPP_MSE_SESSION* s = &btapp_mse_cb.sessions[k];
        if (!s->in_use) {
            memset(s, 0, sizeof *s);
            s->in_use = 1;
            s->push_fd = -1;
            s->session_id = (UINT16)(k + 1);
        }
        s->fentry_evt = BTA_MSE_CI_GET_FENTRY_EVT;
        s->ml_info_evt = BTA_MSE_CI_GET_ML_INFO_EVT;
        s->ml_entry_evt = BTA_MSE_CI_GET_ML_ENTRY_EVT;
        s->get_evt = BTA_MSE_CI_GET_MSG_EVT;
        s->push_evt = BTA_MSE_CI_PUSH_MSG_EVT;
        s->del_evt = BTA_MSE_CI_DEL_MSG_EVT;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        ZQE_Init();
        /* no framework socket server: what the adaptation sends goes nowhere */
    }
    // frames one after another: {id low byte (0x11xx), payload length u16, payload}
    while (size >= 3) {
        UINT16 id = (UINT16)(0x1100 | data[0]);
        size_t n = (size_t)data[1] | ((size_t)data[2] << 8);
        data += 3;
        size -= 3;
        if (n > size) n = size;
        std::vector<UINT8> f(data, data + n);
        await_everything();
        btapp_mse_ctrl(-1, id, f.data(), (UINT16)n);
        run_tasks();
        data += n;
        size -= n;
    }
    run_tasks();
    for (auto& s : btapp_mse_cb.sessions) {
        if (s.in_use) bta_mse_co_session_closed(s.session_id);
        s.in_use = 0;
    }
    return 0;
}
