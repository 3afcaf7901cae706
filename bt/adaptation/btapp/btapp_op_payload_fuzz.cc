// The framework's payloads to the object exchange adaptations: FTPS control frames of any
// id and length (access answers with any operation, access value and path, enable, close)
// and the object push tunnel methods (grant with any operation, value and unterminated
// path; owner card; exchange folder), as the socket server hands them over.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_sys_int.h"
#include "btapp_fts.h"
#include "btapp_ops.h"
#include "btu.h"
#include "gki_int.h"
#include "vmk_if_server.h"

static void drain(void) {
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        init = true;
        setenv("PLATFORM_LOG", "/dev/null", 1);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        bta_sys_cb.task_id = BTU_TASK;
    }
    if (size < 2 || size > 4000) return 0;
    const uint8_t* pay = data + 2;
    size_t n = size - 2;
    if (data[0] & 0x80) {
        /* a tunnel method: {id, len} then the payload, len as the server checked it */
        static const UINT8 ids[] = {DTUN_METHOD_OPS_CLOSE, DTUN_METHOD_OP_GRANT_ACCESS,
                                    DTUN_METHOD_OP_SET_OWNER_VCARD, DTUN_METHOD_OP_SET_EXCHANGE_FOLDER};
        UINT8 id = ids[data[1] % 4];
        std::vector<UINT8> msg(DTUN_HDR_LEN + n);
        msg[0] = id;
        msg[2] = (UINT8)n;
        msg[3] = (UINT8)(n >> 8);
        if (n) memcpy(msg.data() + DTUN_HDR_LEN, pay, n);
        tDTUN_METHOD_TBL tbl;
        memset(&tbl, 0, sizeof tbl);
        btapp_op_register_methods(&tbl);
        if (tbl.method[id - 1]) tbl.method[id - 1](msg.data());
    } else {
        /* an FTPS frame: {id, len, sub} then the payload */
        static const UINT16 ids[] = {VMKIF_FTPS_ACCESS_RSP, VMKIF_FTPS_CLOSE, VMKIF_FTPS_AUTH_RSP,
                                     VMKIF_FTPS_DISABLE, 0x1148};
        UINT16 id = ids[data[1] % 5];
        std::vector<UINT8> f(6 + n);
        UINT16 len = (UINT16)(2 + n);
        f[0] = (UINT8)id;
        f[1] = (UINT8)(id >> 8);
        f[2] = (UINT8)len;
        f[3] = (UINT8)(len >> 8);
        f[4] = SUB_FTPS;
        if (n) memcpy(f.data() + 6, pay, n);
        btapp_fts_on_rx_ctrl(0, id, f.data() + 6);
    }
    drain();
    return 0;
}
