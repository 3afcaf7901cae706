/* A hostile peer's AV/C frames: byte 0 picks the connection and C/R, the rest is the frame
 * as AVCTP hands it up. Answers must stay inside their buffer. */
#include <stdlib.h>
#include <string.h>

#include "avrc_int.h"

// Feeds arbitrary frames to avrc_msg_cback and checks both directions. Each answer must end inside
// its GKI buffer or the run aborts, and the message callback reads every payload byte the parsed
// record claims, so a length past the frame is touched. All frames go to connection 0, which is
// both target and controller.
UINT16 AVCT_MsgReq(UINT8, UINT8, UINT8, BT_HDR* p) {
    if (p == NULL) return 1;
    if ((UINT32)p->offset + p->len > GKI_get_buf_size(p) - sizeof(BT_HDR)) abort();
    GKI_freebuf(p);
    return 0;
}
UINT16 AVCT_RemoveConn(UINT8) {
    return 0;
}

static void msg_cback(UINT8, UINT8, UINT8 opcode, tAVRC_MSG* m) {
    volatile UINT8 sum = 0;
    if (opcode == AVRC_OP_PASS_THRU)
        for (UINT8 i = 0; i < m->pass.pass_len; i++) sum = (UINT8)(sum + m->pass.p_pass_data[i]);
    if (opcode == AVRC_OP_VENDOR)
        for (UINT16 i = 0; i < m->vendor.vendor_len; i++) sum = (UINT8)(sum + m->vendor.p_vendor_data[i]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        init = true;
    }
    if (size < 1 || size > 600) return 0;
    AVRC_Init();
    avrc_cb.trace_level = 0;
    avrc_cb.ccb[0] = {NULL, msg_cback, 0x001958, 1, AVRC_CT_TARGET | AVRC_CT_CONTROL};
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (p == NULL) return 0;
    // The high four bits of byte 0 set the offset and the low two the C/R value: 0x52 gives offset
    // 5 and C/R 2.
    p->offset = (UINT16)(data[0] >> 4);
    p->len = (UINT16)(size - 1);
    if (p->offset + p->len > GKI_get_buf_size(p) - sizeof(BT_HDR)) {
        GKI_freebuf(p);
        return 0;
    }
    memcpy((UINT8*)(p + 1) + p->offset, data + 1, size - 1);
    avrc_msg_cback(0, 1, (UINT8)(data[0] & 3), p);
    return 0;
}
