// The H4 receiver on arbitrary bytes in random chunks: it must resynchronise, never hang
// or overrun, and hand over only packets that fit their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hci_edge.h"
#include "userial.h"

static void drain(void) {
    bt_edge::take_stack_in([](BT_HDR* p) {
        if (sizeof(BT_HDR) + p->offset + p->len > GKI_get_buf_size(p)) abort();
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        bt_edge::adopt_hci_task();
        bt_edge::fresh_btu();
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
