// The H4 receiver on arbitrary bytes in random chunks: it must resynchronise, never hang
// or overrun, and hand over only packets that fit their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btu.h"
#include "gki_int.h"
#include "userial.h"

static void drain(void) {
    tGKI_TASK* t = &gki_cb.task[BTU_TASK];
    while (t->mbox_first[0] != NULL) {
        tGKI_BUF_HDR* h = t->mbox_first[0];
        t->mbox_first[0] = h->next;
        if (t->mbox_first[0] == NULL) t->mbox_last[0] = NULL;
        h->next = NULL;
        h->status = GKI_BUF_UNLINKED;
        BT_HDR* p = (BT_HDR*)GKI_USER_OF(h);
        if (sizeof(BT_HDR) + p->offset + p->len > GKI_get_buf_size(p)) abort();
        GKI_freebuf(p);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        ZQE_Init();
        gki_adopt_thread(HCI_TASK, "HCI");
        gki_cb.task[BTU_TASK].state = TASK_READY;
    }
    hcisu_h4_reset_for_test(BTU_TASK);
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + (data[i] % 97);  // chunk sizes taken from the input itself
        if (n > size - i) n = size - i;
        userial_inject_for_test(data + i, (UINT16)n);
        hcisu_h4_receive_bytes();
        drain();
        i += n;
    }
    hcisu_h4_reset_for_test(BTU_TASK);
    return 0;
}
