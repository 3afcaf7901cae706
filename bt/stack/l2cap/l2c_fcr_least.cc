/* The enhanced retransmission and streaming modes and L2CAP's AMP records as far as
 * the core needs them while they are not in the build: only basic mode is offered and
 * accepted, no frame is ever built, and no channel runs on an AMP controller. Their own
 * definitions replace these. */
#include "btm_int.h"
#include "l2c_int.h"

#define W VMK_WEAK
W UINT8 l2c_fcr_chk_chan_modes(l2c_ccb* p_ccb) {
    if (!(p_ccb->p_lcb->peer_ext_fea & L2CAP_EXTFEA_ENH_RETRANS))
        p_ccb->ertm_info.allowed_modes &= (UINT8)~L2CAP_FCR_CHAN_OPT_ERTM;
    if (!(p_ccb->p_lcb->peer_ext_fea & L2CAP_EXTFEA_STREAM_MODE))
        p_ccb->ertm_info.allowed_modes &= (UINT8)~L2CAP_FCR_CHAN_OPT_STREAM;
    if (!p_ccb->ertm_info.allowed_modes)
        L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
    return p_ccb->ertm_info.allowed_modes;
}
W BOOLEAN l2c_fcr_adj_our_req_options(l2c_ccb*, l2c_cfg_info* p_cfg) {
    /* basic mode only: a request for another mode cannot be made */
    return !p_cfg->fcr_present || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE;
}
W void l2c_fcr_adj_our_rsp_options(l2c_ccb*, l2c_cfg_info*) {}
W UINT8 l2c_fcr_process_peer_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    p_ccb->p_lcb->w4_info_rsp = FALSE;
    if (!p_cfg->fcr_present || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
        p_ccb->peer_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
        return 1;
    }
    /* our mode once as the counter-proposal, incompatible the second time */
    if (p_ccb->peer_cfg_already_rejected) return 2;
    p_ccb->peer_cfg_already_rejected = TRUE;
    p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
    p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = p_cfg->fcr.mps = 0;
    return 0;
}
W BOOLEAN l2c_fcr_renegotiate_chan(l2c_ccb*, l2c_cfg_info*) {
    return FALSE;
}
W void l2c_fcr_start_timer(l2c_ccb*) {}
W void l2c_fcr_stop_timer(l2c_ccb*) {}
W void l2c_fcr_proc_tout(l2c_ccb*) {}
W void l2c_fcr_proc_ack_tout(l2c_ccb*) {}
W void l2c_fcr_proc_pdu(l2c_ccb*, BT_HDR* p_buf) {
    GKI_freebuf(p_buf);
}
W BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(l2c_ccb*, UINT16) {
    return NULL;
}
W BOOLEAN l2c_fcr_is_flow_controlled(l2c_ccb*) {
    return FALSE;
}
W void l2c_fcr_send_S_frame(l2c_ccb*, UINT16, UINT16) {}
W void l2c_fcr_adj_monitor_retran_timeout(l2c_ccb*) {}
W void l2c_fcr_cleanup(l2c_ccb* p_ccb) {
    void* b;
    while ((b = GKI_dequeue(&p_ccb->fcrb.retrans_q)) != NULL) GKI_freebuf(b);
    while ((b = GKI_dequeue(&p_ccb->fcrb.waiting_for_ack_q)) != NULL) GKI_freebuf(b);
    while ((b = GKI_dequeue(&p_ccb->fcrb.srej_rcv_hold_q)) != NULL) GKI_freebuf(b);
}
W void l2c_amp_check_send_pkts(l2c_amp_llcb*, l2c_ccb*, BT_HDR* p_buf) {
    if (p_buf) GKI_freebuf(p_buf);
}
W void l2c_amp_release_llcb(l2c_amp_llcb*) {}
W UINT16 AMP_GetMaxPacketSize(BD_ADDR bd_addr, UINT16) {
    return btm_get_max_packet_size(bd_addr);
}
