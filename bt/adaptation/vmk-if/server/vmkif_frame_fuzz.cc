// The control-frame assembler over a stream of arbitrary bytes fed in uneven pieces:
// every frame it hands out lies within its buffer and agrees with its own len field,
// and abandoning a frame half-way never loses step with what follows.
#include <stdlib.h>
#include <string.h>

#include "vmk_if_server.h"

static tVMKIF_RX rx;

static void run(const uint8_t* data, size_t size) {
    vmkif_rx_reset(&rx);
    size_t off = 0;
    unsigned step = 0;
    while (off < size) {
        /* the piece sizes come from the stream itself: 1 to 64 bytes */
        size_t piece = 1 + (data[off] & 0x3F);
        if (piece > size - off) piece = size - off;
        size_t used = 0;
        while (used < piece) {
            BOOLEAN ready = FALSE;
            int k = vmkif_rx_feed(&rx, data + off + used, (int)(piece - used), &ready);
            if (k < 0 || (size_t)k > piece - used) abort();
            used += (size_t)k;
            if (ready) {
                UINT16 len = (UINT16)(rx.buf[2] | rx.buf[3] << 8);
                if (len > VMKIF_MAX_PAYLOAD || rx.have != 4 + len) abort();
            } else if (k == 0) {
                abort(); /* no progress */
            }
        }
        off += piece;
        /* now and then the frame in progress times out */
        if ((++step & 7) == 0 && vmkif_rx_in_frame(&rx)) vmkif_rx_abandon(&rx);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    run(data, size);
    run(data, size); /* the reset leaves nothing behind */
    return 0;
}
