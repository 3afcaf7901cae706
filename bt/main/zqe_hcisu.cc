/* The HCI transport task ("HCI", task 0). */
#include "bt_trace.h"
#include "gki.h"
#include "zqe_main.h"

void zqe_hcisu_select_h4(void) {}

void zqe_hcisu_lp_disable(void) {}

void zqe_hcisu_task(UINT32 param) {
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        for (UINT8 m = 0; m < NUM_TASK_MBOX; m++) {
            if (!(evt & (1u << m))) continue;
            void* p;
            while ((p = GKI_read_mbox(m)) != NULL) GKI_freebuf(p);
        }
    }
}
