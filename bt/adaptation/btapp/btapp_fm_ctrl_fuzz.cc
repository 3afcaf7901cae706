// The SUB_FM control frames as the server hands them over ({id, len, sub} then the payload,
// len matching it), each run through the application task and the receiver's timers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "btapp_fm.h"
#include "btapp_modules.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

static void run_tasks(void) {
    for (int round = 0; round < 64; round++) {
        BOOLEAN any = FALSE;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(APPL_TASK, TASK_MBOX_0)) != NULL) {
            any = TRUE;
            if (BTAPP_FmHandleEvents(p)) GKI_freebuf(p);
        }
        // the receiver is not enabled here: its requests are only taken off the mailbox
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) {
            any = TRUE;
            GKI_freebuf(p);
        }
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != NULL) GKI_freebuf(p);
        if (btu_cb.quick_timer_queue.first != NULL) {
            any = TRUE;
            btu_process_timer_list(TRUE);
        }
        if (!any) break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        gki_cb.task[APPL_TASK].state = TASK_READY;
        ZQE_Init();
        btapp_fm_init();
    }
    // frames one after another: {id u16, payload length u8, payload}
    while (size >= 3) {
        UINT16 id = (UINT16)(0x1100 | data[0]);
        if (data[1] & 1) id = (UINT16)(data[0] | data[1] << 8);
        size_t n = data[2];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        std::vector<UINT8> f(6 + n);
        f[0] = (UINT8)id;
        f[1] = (UINT8)(id >> 8);
        f[2] = (UINT8)(n + 2);
        f[3] = (UINT8)((n + 2) >> 8);
        f[4] = SUB_FM;
        if (n) memcpy(f.data() + 6, data, n);
        btapp_fm_on_rx_ctrl(0, id, f.data() + 6);
        run_tasks();
        data += n;
        size -= n;
    }
    run_tasks();
    return 0;
}
