/* Frames from a hostile peer: the first byte picks the multiplexer's role and flow
 * control, the rest is one frame; a UIH on DLCI 0 is parsed as a control message. A
 * parsed frame must leave an information field inside the received bytes. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rfc_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2000) return 0;
    rfc_trace_level = 0;
    tRFC_MCB mcb;
    memset(&mcb, 0, sizeof(mcb));
    mcb.is_initiator = (BOOLEAN)(data[0] & 1);
    mcb.flow = (data[0] & 2) ? RFC_MCB_FLOW_CREDIT : RFC_MCB_FLOW_FC;
    std::vector<UINT8> mem(sizeof(BT_HDR) + 8 + size);
    BT_HDR* p = (BT_HDR*)mem.data();
    p->offset = 8;
    p->len = (UINT16)(size - 1);
    memcpy((UINT8*)(p + 1) + 8, data + 1, size - 1);
    tRFC_FRAME fr;
    UINT8 ev = rfc_parse_data(&mcb, &fr, p);
    if (ev == RFC_EVENT_BAD_FRAME) return 0;
    if (p->offset < 8 || (size_t)p->offset - 8 + p->len > size - 1) abort();
    if (ev == RFC_EVENT_UIH && fr.dlci == 0) {
        UINT8 cr, tb;
        const UINT8* q = (const UINT8*)(p + 1) + p->offset;
        UINT8 t = rfc_parse_mx_message(&fr, q, p->len, &cr, &tb);
        if (t == RFCOMM_MX_TEST &&
            (fr.u.test.p_data < q || fr.u.test.p_data + fr.u.test.data_len > q + p->len))
            abort();
    }
    return 0;
}
