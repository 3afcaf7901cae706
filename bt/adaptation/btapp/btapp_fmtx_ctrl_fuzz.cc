// The SUB_FMTX control frames as the server hands them over ({id, len, sub} then the
// payload, len matching it): every command's fields are read from inside its payload, and
// what it posts to the transmitter module is taken off the stack task's mailbox.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "btapp_modules.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
    }
    // frames one after another: {id low byte (0x1100 | it), payload length u8, payload}
    while (size >= 2) {
        UINT16 id = (UINT16)(0x1100 | data[0]);
        if (data[0] == 0x10 || data[0] == 0x11) id = (UINT16)(0x1000 | data[0]);
        size_t n = data[1];
        data += 2;
        size -= 2;
        if (n > size) n = size;
        // an exact frame, so that a read past the payload is caught
        std::vector<UINT8> f(6 + n);
        f[0] = (UINT8)id;
        f[1] = (UINT8)(id >> 8);
        f[2] = (UINT8)(n + 2);
        f[3] = (UINT8)((n + 2) >> 8);
        f[4] = SUB_FMTX;
        if (n) memcpy(f.data() + 6, data, n);
        vmkif_fmtx_api_ctrl_cb(1, id, f.data() + 6);
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
        data += n;
        size -= n;
    }
    return 0;
}
