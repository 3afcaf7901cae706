// L2CAP's receive side on one connected link with an open channel and a channel being
// configured. The first byte chooses: even, the rest is one signalling payload, given to
// the parser in a buffer of exactly its length so that a read past it shows; odd, the
// rest is a stream of ACL fragments {flags byte, length u16, bytes} joined by the
// transport's hooks and routed by the receive path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_world.h"
#include "l2c_hooks.h"
#include "l2c_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    bt_edge::fuzz_l2cap_world(27);
    // the channels' owner takes every callback; it asks for no transmit confirmations
    static l2c_appl_info appl = bt_edge::kSinkAppl;
    appl.pL2CA_TxComplete_Cb = NULL;
    L2CA_Register(0x1001, &appl);
    const BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = bt_edge::fuzz_link(a);
    l2c_ccb* open = l2cu_allocate_ccb(l, 0);
    open->p_rcb = l2cu_find_rcb_by_psm(0x1001);
    open->remote_cid = 0x80;
    open->chnl_state = CST_OPEN;
    l2c_ccb* conf = l2cu_allocate_ccb(l, 0);
    conf->p_rcb = open->p_rcb;
    conf->remote_cid = 0x81;
    conf->chnl_state = CST_CONFIG;
    if (size >= 1 && size <= 4096) {
        if (!(in[0] & 1)) {
            UINT16 n = (UINT16)(size - 1);
            UINT8* p = (UINT8*)malloc(n ? n : 1);
            if (n) memcpy(p, in + 1, n);
            process_l2cap_cmd(l, p, n);
            free(p);
        } else {
            size_t at = 1;
            while (at + 3 <= size) {
                UINT8 flags = in[at];
                UINT16 len = (UINT16)(in[at + 1] | (in[at + 2] << 8));
                at += 3;
                if (len > size - at) len = (UINT16)(size - at);
                BT_HDR* m = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
                if (!m) break;
                m->event = BTU_MSG_ACL_DATA;
                m->offset = 0;
                m->layer_specific = 0;
                UINT8* h = (UINT8*)(m + 1);
                h[0] = 1;
                h[1] = (UINT8)((flags & 0x30) | ((flags & 0x80) ? 0x02 : 0)); /* sometimes another handle */
                h[2] = (UINT8)len;
                h[3] = (UINT8)(len >> 8);
                m->len = 4;
                m = l2cap_link_chk_pkt_start(m);
                /* what the transport does: the payload only when it fits its buffer */
                if (m && (UINT32)m->offset + m->len + len + sizeof(BT_HDR) <= GKI_get_buf_size(m)) {
                    memcpy((UINT8*)(m + 1) + m->offset + m->len, in + at, len);
                    m->len = (UINT16)(m->len + len);
                    if (len == 0 || l2cap_link_chk_pkt_end()) l2c_rcv_acl_data(m);
                } else if (m) {
                    /* the transport drops what does not fit; L2CAP must not keep it */
                    if (l->in_use && l->p_hcit_rcv_acl == m) l->p_hcit_rcv_acl = NULL;
                    GKI_freebuf(m);
                }
                at += len;
                bt_edge::drop_hci_out();
            }
        }
    }
    bt_edge::fuzz_l2cap_release();
    return 0;
}
