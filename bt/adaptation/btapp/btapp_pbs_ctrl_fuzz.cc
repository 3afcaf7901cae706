// The SUB_PBS control frames as the server hands them over ({id, len, sub} then the payload,
// len matching it); what they post is run through the phonebook server in the stack task.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_pbs_int.h"
#include "btapp_pbs.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

static void run_tasks(void) {
    for (int round = 0; round < 64; round++) {
        BOOLEAN any = FALSE;
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) {
            any = TRUE;
            if ((p->event >> 8) == BTA_ID_PBS) bta_pbs_hdl_event(p);
            GKI_freebuf(p);
        }
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != NULL) GKI_freebuf(p);
        while ((p = (BT_HDR*)gki_take_from_mbox(PBS_TASK, TASK_MBOX_0)) != NULL) GKI_freebuf(p);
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
        std::vector<UINT8> f(6 + n);
        f[0] = (UINT8)id;
        f[1] = (UINT8)(id >> 8);
        f[2] = (UINT8)(n + 2);
        f[3] = (UINT8)((n + 2) >> 8);
        f[4] = SUB_PBS;
        if (n) memcpy(f.data() + 6, data, n);
        btapp_pbs_on_rx_ctrl(-1, id, f.data() + 6);
        run_tasks();
        data += n;
        size -= n;
    }
    run_tasks();
    return 0;
}
