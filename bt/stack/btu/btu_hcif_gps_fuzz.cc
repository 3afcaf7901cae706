// GPS tunnel consolidation on arbitrary tunnel data cut at arbitrary points: every
// command sent must carry only whole GPS commands of at most 199 bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btu.h"
#include "gki_int.h"
#include "hcidefs.h"

static BT_HDR* tunnel(const uint8_t* p, size_t n) {
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(2);
    if (b == NULL) return NULL;
    b->event = BTU_MSG_HCI_CMD;
    b->offset = HCI_VSC_CBACK_SIZE;
    b->len = (UINT16)(n + 4);
    memset(b + 1, 0, HCI_VSC_CBACK_SIZE);
    UINT8* d = (UINT8*)(b + 1) + b->offset;
    d[0] = 0x89;
    d[1] = 0xFC;
    d[2] = (UINT8)(n + 1);
    d[3] = (UINT8)n;
    memcpy(d + 4, p, n);
    return b;
}

static void check(BT_HDR* h) {
    UINT8* d = (UINT8*)(h + 1) + h->offset;
    size_t n = h->len - 4;
    if (n > 199) abort();
    size_t pos = 0;
    while (pos < n) {
        size_t size = d[4 + pos] == 0xFF ? 8 : d[4 + pos] == 0xFE && pos + 1 < n ? 12 + 4 * d[5 + pos] : 0;
        if (size == 0 || pos + size > n || d[4 + pos + size - 1] != 0xFC) abort();
        pos += size;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        ZQE_Init();
    }
    tGKI_QUEUE q;
    GKI_init_q(&q);
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + data[i] % 250;
        i++;
        if (n > size - i) n = size - i;
        BT_HDR* b = tunnel(data + i, n);
        if (b) GKI_enqueue(&q, b);
        i += n;
        for (int guard = 0; guard < 64; guard++) {
            BT_HDR* h = (BT_HDR*)GKI_dequeue(&q);
            if (h == NULL) break;
            UINT8 r = btu_hcif_consolidate_gps(&h, &q);
            if (r == 2 && h != NULL) {
                check(h);
                GKI_freebuf(h);
            }
            if (r == 1) break;
        }
    }
    void* p;
    while ((p = GKI_dequeue(&q)) != NULL) GKI_freebuf(p);
    return 0;
}
