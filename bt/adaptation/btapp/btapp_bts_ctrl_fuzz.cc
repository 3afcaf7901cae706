// The Java sockets' control frames as the framework server hands them over: the payload in
// a buffer of the server's frame size, the bytes after it zero. Requests to the Java socket
// layer are only taken off the stack task's mailbox.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btapp_bts.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

static void drain(void) {
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != NULL) GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        btapp_bts_init();
        drain();
    }
    static UINT8 payload[VMKIF_MAX_PAYLOAD];
    // frames one after another: {id low byte, flags, payload length u8, payload}; flags bit 0
    // picks one of two clients, bit 1 makes the id a local event of the server (0x10xx)
    while (size >= 3) {
        UINT16 id = (data[1] & 2) ? (UINT16)(0x1000 | (data[0] & 0x1F)) : (UINT16)(0x1100 | data[0]);
        int client = 20 + (data[1] & 1);
        size_t n = data[2];
        data += 3;
        size -= 3;
        if (n > size) n = size;
        memset(payload, 0, sizeof payload);
        if (n) memcpy(payload, data, n);
        btapp_bts_on_rx_ctrl(client, id, payload);
        drain();
        data += n;
        size -= n;
    }
    // the clients go: everything they held is freed
    for (int c = 20; c <= 21; c++) {
        INT32 d = c;
        btapp_bts_on_rx_ctrl(c, VMKIF_SUBSYSTEM_DETACHED, (UINT8*)&d);
        drain();
    }
    return 0;
}
