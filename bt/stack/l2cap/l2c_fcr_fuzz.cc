// The enhanced retransmission and streaming receive path and the mode configuration.
// Byte 0 sets up the open channel: bit 0 streaming instead of ERTM, bit 1 no FCS on
// either side, bits 2-7 the windows. Bytes 1-12 are a peer's flow-control option (mode,
// window, max transmit, time-outs, MPS) and its MTU, judged on a channel being configured.
// The rest is a stream of records {kind, length u16, bytes}: kind bit 0 appends the right
// FCS so that the frame gets past it, bit 1 queues a write of `length` bytes instead, bit 2
// fires the retransmission/monitor time-out, bit 3 the acknowledgement time-out.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_world.h"
#include "l2c_int.h"

static UINT16 rd16(const uint8_t* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    bt_edge::fuzz_l2cap_world(1021);
    L2CA_Register(0x1001, &bt_edge::kSinkAppl);
    const BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = bt_edge::fuzz_link(a);
    l->peer_ext_fea = L2CAP_EXTFEA_ENH_RETRANS | L2CAP_EXTFEA_STREAM_MODE | L2CAP_EXTFEA_NO_CRC;
    l2c_ccb* open = l2cu_allocate_ccb(l, 0);
    open->p_rcb = l2cu_find_rcb_by_psm(0x1001);
    open->remote_cid = 0x80;
    l2c_ccb* conf = l2cu_allocate_ccb(l, 0);
    conf->p_rcb = open->p_rcb;
    conf->remote_cid = 0x81;
    conf->chnl_state = CST_CONFIG;
    if (size >= 13 && size <= 8192) {
        UINT8 setup = in[0];
        UINT8 mode = (setup & 1) ? L2CAP_FCR_STREAM_MODE : L2CAP_FCR_ERTM_MODE;
        UINT8 win = (UINT8)(1 + ((setup >> 2) & 0x3F) % 63);
        open->our_cfg.fcr = {mode, win, (UINT8)((setup >> 4) & 3), 2000, 12000, 300};
        open->peer_cfg.fcr = {mode, win, (UINT8)((setup >> 4) & 3), 2000, 12000, 300};
        open->peer_cfg.mtu = 1000;
        open->tx_mps = 300;
        open->fcrb.max_held_acks = (UINT8)(win / 3);
        open->bypass_fcs = open->peer_bypass_fcs = (setup & 2) != 0;
        open->chnl_state = CST_OPEN;

        conf->ertm_info.preferred_mode = (UINT8)(in[1] % 5);
        conf->ertm_info.allowed_modes = (UINT8)(in[2] & 0x19);
        conf->our_cfg.fcr.mode = conf->ertm_info.preferred_mode;
        l2c_cfg_info c{};
        c.fcr_present = TRUE;
        c.fcr = {in[3], in[4], in[5], rd16(in + 6), rd16(in + 8), rd16(in + 10)};
        c.mtu_present = TRUE;
        c.mtu = (UINT16)(48 + in[12] * 8);
        l2cu_process_peer_cfg_req(conf, &c);
        if (conf->in_use) l2c_fcr_adj_our_rsp_options(conf, &c);
        if (conf->in_use) {
            l2c_cfg_info o = c;
            l2c_fcr_adj_our_req_options(conf, &o);
        }
        if (conf->in_use) {
            c.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
            l2c_fcr_renegotiate_chan(conf, &c);
        }
        bt_edge::drop_hci_out();

        size_t at = 13;
        while (at + 3 <= size && open->in_use) {
            UINT8 kind = in[at];
            UINT16 len = rd16(in + at + 1);
            at += 3;
            if (kind & 2) {
                BT_HDR* w = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
                if (w) {
                    w->offset = L2CAP_MIN_OFFSET;
                    w->len = (UINT16)(len % 1000);
                    w->event = w->layer_specific = 0;
                    memset((UINT8*)(w + 1) + w->offset, kind, w->len);
                    L2CA_DataWrite(open->local_cid, w);
                }
            } else {
                if (len > size - at) len = (UINT16)(size - at);
                if (len > 1600) len = 1600;
                BT_HDR* m = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
                if (!m) break;
                UINT16 fcs = (kind & 1) ? 2 : 0;
                m->event = BTU_MSG_ACL_DATA;
                m->offset = 0;
                m->layer_specific = 0;
                UINT8* h = (UINT8*)(m + 1);
                UINT16 l2len = (UINT16)(len + fcs);
                UINT16 hci = (UINT16)(4 + l2len);
                h[0] = 1;
                h[1] = 0x20;
                h[2] = (UINT8)hci;
                h[3] = (UINT8)(hci >> 8);
                h[4] = (UINT8)l2len;
                h[5] = (UINT8)(l2len >> 8);
                h[6] = (UINT8)open->local_cid;
                h[7] = (UINT8)(open->local_cid >> 8);
                memcpy(h + 8, in + at, len);
                if (fcs) {
                    UINT16 v = l2c_fcr_updcrc(0, h + 4, (UINT16)(4 + len));
                    h[8 + len] = (UINT8)v;
                    h[9 + len] = (UINT8)(v >> 8);
                }
                m->len = (UINT16)(4 + hci);
                l2c_rcv_acl_data(m);
                at += len;
            }
            if (open->in_use && (kind & 4)) l2c_csm_execute(open, L2CEVT_TIMEOUT, NULL);
            if (open->in_use && (kind & 8)) l2c_fcr_proc_ack_tout(open);
            bt_edge::drop_hci_out();
            l2c_link_check_send_pkts(l, NULL, NULL);
            bt_edge::drop_hci_out();
        }
    }
    bt_edge::fuzz_l2cap_release(true);
    return 0;
}
