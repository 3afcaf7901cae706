/*
 * Flow control and retransmission of L2CAP channels in enhanced retransmission (ERTM) and
 * streaming mode: the mode choice during configuration, segmentation into I-frames,
 * the receive path with its REJ/SREJ recovery, reassembly and the FCR timers.
 * Stack task only.
 */
#include <string.h>

#include "btu.h"
#include "l2c_int.h"

/* control field */
#define CTRL_S_FRAME 0x0001
// An I-frame's control word holds TxSeq in bits 1-6, ReqSeq in bits 8-13 and the SAR code in bits
// 14-15. An unsegmented frame with TxSeq 5 and ReqSeq 3 is therefore 0x000A | 0x0300 = 0x030A.
#define CTRL_TXSEQ_SHIFT 1
#define CTRL_SUP_SHIFT 2
#define CTRL_P_BIT 0x0010
#define CTRL_F_BIT 0x0080
#define CTRL_REQSEQ_SHIFT 8
#define CTRL_SAR_SHIFT 14
// Sequence numbers are six bits wide and wrap from 63 to 0, so they are compared by distance with
// SEQ_SUB and not with < or >.
#define SEQ_MASK 0x3F
#define SAR_UNSEG 0
#define SAR_START 1
#define SAR_END 2
#define SAR_CONT 3

#define SUP_RR 0
#define SUP_REJ 1
#define SUP_RNR 2
#define SUP_SREJ 3

#define FCS_LEN 2
#define CTRL_LEN 2
#define SDU_LEN_LEN 2
#define FRAME_OFFSET 8 /* room before a built frame's basic header for the ACL header */
#define FCR_ACK_TOUT_TICKS 20
#define S_FRAME_POOL_ID 2
// Put in layer_specific of S-frames so that retransmit_i_frames, which pulls only buffers with
// layer_specific 0 from the link queue, leaves them there.
#define LS_S_FRAME 2

// Forward distance from b to a modulo 64: SEQ_SUB(2, 62) is 4, counting 62, 63, 0 and 1. A number
// slightly behind b gives a large result, which is how duplicates are told from gaps.
#define SEQ_SUB(a, b) ((UINT8)(((a) - (b)) & SEQ_MASK))

/* ---- CRC ---- */

static const UINT16 crctab[256] = {
    0x0000, 0xc0c1, 0xc181, 0x0140, 0xc301, 0x03c0, 0x0280, 0xc241, 0xc601, 0x06c0, 0x0780, 0xc741, 0x0500,
    0xc5c1, 0xc481, 0x0440, 0xcc01, 0x0cc0, 0x0d80, 0xcd41, 0x0f00, 0xcfc1, 0xce81, 0x0e40, 0x0a00, 0xcac1,
    0xcb81, 0x0b40, 0xc901, 0x09c0, 0x0880, 0xc841, 0xd801, 0x18c0, 0x1980, 0xd941, 0x1b00, 0xdbc1, 0xda81,
    0x1a40, 0x1e00, 0xdec1, 0xdf81, 0x1f40, 0xdd01, 0x1dc0, 0x1c80, 0xdc41, 0x1400, 0xd4c1, 0xd581, 0x1540,
    0xd701, 0x17c0, 0x1680, 0xd641, 0xd201, 0x12c0, 0x1380, 0xd341, 0x1100, 0xd1c1, 0xd081, 0x1040, 0xf001,
    0x30c0, 0x3180, 0xf141, 0x3300, 0xf3c1, 0xf281, 0x3240, 0x3600, 0xf6c1, 0xf781, 0x3740, 0xf501, 0x35c0,
    0x3480, 0xf441, 0x3c00, 0xfcc1, 0xfd81, 0x3d40, 0xff01, 0x3fc0, 0x3e80, 0xfe41, 0xfa01, 0x3ac0, 0x3b80,
    0xfb41, 0x3900, 0xf9c1, 0xf881, 0x3840, 0x2800, 0xe8c1, 0xe981, 0x2940, 0xeb01, 0x2bc0, 0x2a80, 0xea41,
    0xee01, 0x2ec0, 0x2f80, 0xef41, 0x2d00, 0xedc1, 0xec81, 0x2c40, 0xe401, 0x24c0, 0x2580, 0xe541, 0x2700,
    0xe7c1, 0xe681, 0x2640, 0x2200, 0xe2c1, 0xe381, 0x2340, 0xe101, 0x21c0, 0x2080, 0xe041, 0xa001, 0x60c0,
    0x6180, 0xa141, 0x6300, 0xa3c1, 0xa281, 0x6240, 0x6600, 0xa6c1, 0xa781, 0x6740, 0xa501, 0x65c0, 0x6480,
    0xa441, 0x6c00, 0xacc1, 0xad81, 0x6d40, 0xaf01, 0x6fc0, 0x6e80, 0xae41, 0xaa01, 0x6ac0, 0x6b80, 0xab41,
    0x6900, 0xa9c1, 0xa881, 0x6840, 0x7800, 0xb8c1, 0xb981, 0x7940, 0xbb01, 0x7bc0, 0x7a80, 0xba41, 0xbe01,
    0x7ec0, 0x7f80, 0xbf41, 0x7d00, 0xbdc1, 0xbc81, 0x7c40, 0xb401, 0x74c0, 0x7580, 0xb541, 0x7700, 0xb7c1,
    0xb681, 0x7640, 0x7200, 0xb2c1, 0xb381, 0x7340, 0xb101, 0x71c0, 0x7080, 0xb041, 0x5000, 0x90c1, 0x9181,
    0x5140, 0x9301, 0x53c0, 0x5280, 0x9241, 0x9601, 0x56c0, 0x5780, 0x9741, 0x5500, 0x95c1, 0x9481, 0x5440,
    0x9c01, 0x5cc0, 0x5d80, 0x9d41, 0x5f00, 0x9fc1, 0x9e81, 0x5e40, 0x5a00, 0x9ac1, 0x9b81, 0x5b40, 0x9901,
    0x59c0, 0x5880, 0x9841, 0x8801, 0x48c0, 0x4980, 0x8941, 0x4b00, 0x8bc1, 0x8a81, 0x4a40, 0x4e00, 0x8ec1,
    0x8f81, 0x4f40, 0x8d01, 0x4dc0, 0x4c80, 0x8c41, 0x4400, 0x84c1, 0x8581, 0x4540, 0x8701, 0x47c0, 0x4680,
    0x8641, 0x8201, 0x42c0, 0x4380, 0x8341, 0x4100, 0x81c1, 0x8081, 0x4040,
};

// Table-driven CRC-16 taken low bit first, one byte at a time. The running value comes in as icrc,
// so a buffer can be summed in pieces by passing the last result back in. From 0, the single byte
// 0x01 gives crctab[1] = 0xC0C1.
UINT16 l2c_fcr_updcrc(UINT16 icrc, const UINT8* icp, UINT16 icnt) {
    UINT16 crc = icrc;
    for (UINT16 i = 0; i < icnt; i++) crc = (UINT16)((crc >> 8) ^ crctab[(crc ^ icp[i]) & 0xFF]);
    return crc;
}

/* FCS of a frame whose payload is the whole buffer (basic header first) */
UINT16 l2c_fcr_tx_get_fcs(BT_HDR* p_buf) {
    // Sums exactly len bytes, so it has to run after the control field is final and before the FCS
    // itself is counted in len.
    return l2c_fcr_updcrc(0, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
}

/* FCS of a received frame: the basic header sits just in front of the payload */
UINT16 l2c_fcr_rx_get_fcs(BT_HDR* p_buf) {
    // Reaches back over the basic header, which must still be intact in the buffer. Callers take
    // the FCS off len first but leave the control field in, since both header and control field
    // are part of the sum.
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset - L2CAP_PKT_OVERHEAD;
    return l2c_fcr_updcrc(0, p, (UINT16)(p_buf->len + L2CAP_PKT_OVERHEAD));
}

// The FCS is dropped only when both ends agreed to bypass it; one side asking is not enough. Each
// length computed for sending or receiving depends on this answer, so it must not change while
// frames are in flight.
static BOOLEAN fcs_used(const l2c_ccb* p_ccb) {
    return !(p_ccb->bypass_fcs && p_ccb->peer_bypass_fcs);
}

// The mode in peer_cfg decides between ERTM and streaming at run time. Streaming frames carry no
// acknowledgement and are neither kept for resending nor limited by a window.
static BOOLEAN is_ertm(const l2c_ccb* p_ccb) {
    return p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE;
}

/* ---- timers ---- */

void l2c_fcr_start_timer(l2c_ccb* p_ccb) {
    // A running timer is left alone, so sending more frames does not push back the timeout of the
    // oldest one. Code that wants a new interval has to stop the timer first.
    if (p_ccb->fcrb.mon_retrans_timer.active) return;
    // One timer serves two purposes: while a poll is unanswered it runs for the monitor timeout,
    // otherwise for the retransmission timeout. With the values set for a channel without p_llcb
    // that is 12000 ms against 2000 ms.
    UINT32 ms = p_ccb->fcrb.wait_ack ? p_ccb->our_cfg.fcr.mon_tout : p_ccb->our_cfg.fcr.rtrans_tout;
    UINT32 ticks = GKI_MS_TO_TICKS(ms);
    // A timeout shorter than one tick would round to zero, so it is raised to one tick.
    if (ticks == 0) ticks = 1;
    btu_start_quick_timer(&p_ccb->fcrb.mon_retrans_timer, BTU_TTYPE_L2CAP_CHNL, ticks);
}

void l2c_fcr_stop_timer(l2c_ccb* p_ccb) {
    btu_stop_quick_timer(&p_ccb->fcrb.mon_retrans_timer);
}

// Takes its interval from the caller and, unlike l2c_fcr_start_timer, does not return early when
// the timer is already active.
static void restart_timer_ms(l2c_ccb* p_ccb, UINT32 ms) {
    UINT32 ticks = GKI_MS_TO_TICKS(ms);
    btu_start_quick_timer(&p_ccb->fcrb.mon_retrans_timer, BTU_TTYPE_L2CAP_CHNL, ticks ? ticks : 1);
}

static void start_ack_timer(l2c_ccb* p_ccb) {
    // Not restarted while running: a steady stream of incoming frames would otherwise keep
    // postponing the acknowledgement.
    if (!p_ccb->fcrb.ack_timer.active)
        btu_start_quick_timer(&p_ccb->fcrb.ack_timer, BTU_TTYPE_L2CAP_FCR_ACK, FCR_ACK_TOUT_TICKS);
}

static void stop_ack_timer(l2c_ccb* p_ccb) {
    btu_stop_quick_timer(&p_ccb->fcrb.ack_timer);
}

// Frees whatever the channel holds for flow control and returns the block to its zero state.
// Pointers and queues are reset afterwards, so a second call finds nothing left to free.
void l2c_fcr_cleanup(l2c_ccb* p_ccb) {
    l2c_fcrb* f = &p_ccb->fcrb;
    l2c_fcr_stop_timer(p_ccb);
    stop_ack_timer(p_ccb);
    if (f->p_rx_sdu) GKI_freebuf(f->p_rx_sdu);
    void* b;
    while ((b = GKI_dequeue(&f->retrans_q)) != NULL) GKI_freebuf(b);
    while ((b = GKI_dequeue(&f->waiting_for_ack_q)) != NULL) GKI_freebuf(b);
    while ((b = GKI_dequeue(&f->srej_rcv_hold_q)) != NULL) GKI_freebuf(b);
    // The timer entries are carried across the memset so that the fields the timer code keeps in
    // them are not wiped.
    tGKI_TIMER_LIST_ENTRY ack = f->ack_timer, mon = f->mon_retrans_timer;
    memset(f, 0, sizeof *f);
    f->ack_timer = ack;
    f->mon_retrans_timer = mon;
    GKI_init_q(&f->retrans_q);
    GKI_init_q(&f->waiting_for_ack_q);
    GKI_init_q(&f->srej_rcv_hold_q);
}

/* ---- buffers ---- */

BT_HDR* l2c_fcr_clone_buf(BT_HDR* p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool) {
    // The default pool is shared with ACL traffic, so copies are refused once it is more than 90
    // percent used. Callers must expect NULL and still own p_buf in that case.
    if (pool == L2CAP_DEFAULT_POOL_ID && GKI_poolutilization(pool) > 90) {
        L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer on HCI_ACL_POOL_ID Utilization: %u",
                          GKI_poolutilization(pool));
        return NULL;
    }
    // Room for the FCS is demanded even though it is not copied, because prepare_I_frame later
    // writes it behind the data of a cloned frame. The sum is done in 32 bits so that it can't
    // wrap.
    if ((UINT32)new_offset + no_of_bytes + FCS_LEN + BT_HDR_SIZE > GKI_get_pool_bufsize(pool)) return NULL;
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(pool);
    if (!b) return NULL;
    b->offset = new_offset;
    b->len = no_of_bytes;
    // The tags travel with the copy. For a frame kept for resending, event is the local CID and
    // layer_specific its SAR code.
    b->event = p_buf->event;
    b->layer_specific = p_buf->layer_specific;
    memcpy((UINT8*)(b + 1) + new_offset, (UINT8*)(p_buf + 1) + p_buf->offset, no_of_bytes);
    return b;
}

// Bytes left in the buffer behind the data, or 0 when header, offset and data already fill it. It
// decides whether an FCS can be appended in place.
static UINT16 buf_room_after(BT_HDR* p_buf) {
    UINT32 size = GKI_get_buf_size(p_buf);
    UINT32 used = BT_HDR_SIZE + p_buf->offset + p_buf->len;
    return size > used ? (UINT16)(size - used) : 0;
}

/* ---- sending ---- */

static void trigger_send(l2c_ccb* p_ccb) {
    // Passes no frame of its own; it only prompts the link that carries the channel to send what
    // is waiting. The call may change channel state, so callers test in_use afterwards if they go
    // on using the channel.
    if (p_ccb->p_llcb)
        l2c_amp_check_send_pkts(p_ccb->p_llcb, NULL, NULL);
    else
        l2c_link_check_send_pkts(p_ccb->p_lcb, NULL, NULL);
}

/* Control field, ReqSeq, F and FCS of a frame whose buffer starts at the basic header. */
static void prepare_I_frame(l2c_ccb* p_ccb, BT_HDR* p_buf, BOOLEAN is_retransmission) {
    l2c_fcrb* f = &p_ccb->fcrb;
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset + L2CAP_PKT_OVERHEAD;
    UINT16 ctrl;
    if (is_retransmission) {
        // A resent frame keeps its SAR code and TxSeq, the identity the peer knows it by. ReqSeq
        // and F from the first sending are masked off, as they are out of date and are filled in
        // again below.
        ctrl = (UINT16)(p[0] | (p[1] << 8));
        ctrl &= (UINT16)((3u << CTRL_SAR_SHIFT) | (SEQ_MASK << CTRL_TXSEQ_SHIFT));
    } else {
        // A new frame takes its SAR code from layer_specific, where l2c_fcr_get_next_xmit_sdu_seg
        // put it, and uses up one sequence number. SAR_END with TxSeq 5 and ReqSeq 9 gives 0x8000
        // | 0x000A | 0x0900 = 0x890A.
        ctrl =
            (UINT16)(((p_buf->layer_specific & 3) << CTRL_SAR_SHIFT) | (f->next_tx_seq << CTRL_TXSEQ_SHIFT));
        f->next_tx_seq = (UINT8)((f->next_tx_seq + 1) & SEQ_MASK);
    }
    if (is_ertm(p_ccb)) {
        // An answer owed to a poll rides on the first I-frame that leaves. Clearing the flag here
        // stops process_s_frame from sending a second answer as an S-frame.
        if (f->send_f_rsp) {
            ctrl |= CTRL_F_BIT;
            f->send_f_rsp = FALSE;
        }
        ctrl |= (UINT16)(f->next_seq_expected << CTRL_REQSEQ_SHIFT);
        // ReqSeq acknowledges all frames received so far, so the delayed acknowledgement is no
        // longer needed and its timer is stopped.
        f->last_ack_sent = f->next_seq_expected;
        stop_ack_timer(p_ccb);
    }
    p[0] = (UINT8)ctrl;
    p[1] = (UINT8)(ctrl >> 8);
    // Comes last because the sum covers the control field just written. The length in the basic
    // header already counts these two bytes, while len grows only now, after the sum is taken.
    if (fcs_used(p_ccb)) {
        UINT16 fcs = l2c_fcr_tx_get_fcs(p_buf);
        UINT8* e = (UINT8*)(p_buf + 1) + p_buf->offset + p_buf->len;
        e[0] = (UINT8)fcs;
        e[1] = (UINT8)(fcs >> 8);
        p_buf->len = (UINT16)(p_buf->len + FCS_LEN);
    }
    if (is_ertm(p_ccb)) l2c_fcr_start_timer(p_ccb);
}

void l2c_fcr_send_S_frame(l2c_ccb* p_ccb, UINT16 function_code, UINT16 pf_bit) {
    static const char* const names[4] = {"RR", "REJ", "RNR", "SREJ"};
    // Requests on a channel that is closed or not yet open are dropped silently, so callers need
    // not check the state first.
    if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN) return;
    l2c_fcrb* f = &p_ccb->fcrb;
    // After a poll only a frame with the F bit is accepted. wait_ack must be set before the timer
    // starts, since it selects the monitor timeout, and the stop is needed because a start is
    // ignored while the timer runs.
    if (pf_bit & CTRL_P_BIT) {
        f->wait_ack = TRUE;
        l2c_fcr_stop_timer(p_ccb);
        l2c_fcr_start_timer(p_ccb);
    }
    UINT16 ctrl =
        (UINT16)(CTRL_S_FRAME | ((function_code & 3) << CTRL_SUP_SHIFT) |
                 (pf_bit & (CTRL_P_BIT | CTRL_F_BIT)) | (f->next_seq_expected << CTRL_REQSEQ_SHIFT));
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(S_FRAME_POOL_ID);
    // Without a buffer last_ack_sent stays as it was, so the acknowledgement still counts as owed.
    // For a poll the monitor timer is already running, and its expiry leads to another attempt.
    if (!b) {
        L2CAP_TRACE_ERROR("l2c_fcr_send_S_frame(No Resources) cid 0x%04x, Type: 0x%4x", p_ccb->local_cid,
                          function_code);
        return;
    }
    b->offset = FRAME_OFFSET;
    b->event = 0;
    // The L2CAP length leaves out the basic header: 4 with an FCS, 2 without.
    UINT16 l2len = (UINT16)(CTRL_LEN + (fcs_used(p_ccb) ? FCS_LEN : 0));
    UINT8* p = (UINT8*)(b + 1) + b->offset;
    UINT16_TO_STREAM(p, l2len);
    UINT16_TO_STREAM(p, p_ccb->remote_cid);
    UINT16_TO_STREAM(p, ctrl);
    // The FCS is kept out of len until it has been computed, since the sum runs over len bytes.
    b->len = L2CAP_PKT_OVERHEAD + CTRL_LEN;
    if (fcs_used(p_ccb)) {
        UINT16 fcs = l2c_fcr_tx_get_fcs(b);
        UINT16_TO_STREAM(p, fcs);
        b->len = (UINT16)(b->len + FCS_LEN);
    }
    b->layer_specific = LS_S_FRAME;
    if ((function_code & 3) == SUP_REJ || (function_code & 3) == SUP_SREJ)
        L2CAP_TRACE_WARNING("L2CAP eRTM Tx S-frame  CID: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
                            p_ccb->local_cid, names[function_code & 3], f->next_seq_expected,
                            (pf_bit & CTRL_P_BIT) ? 1 : 0, (pf_bit & CTRL_F_BIT) ? 1 : 0);
    else
        L2CAP_TRACE_DEBUG("L2CAP eRTM Tx S-frame  CID: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
                          p_ccb->local_cid, names[function_code & 3], f->next_seq_expected,
                          (pf_bit & CTRL_P_BIT) ? 1 : 0, (pf_bit & CTRL_F_BIT) ? 1 : 0);
    if (p_ccb->p_llcb) {
        l2cu_set_acl_hci_header(b, p_ccb);
        l2c_amp_check_send_pkts(p_ccb->p_llcb, p_ccb, b);
    } else {
        l2cu_set_acl_hci_header(b, p_ccb);
        l2c_link_check_send_pkts(p_ccb->p_lcb, p_ccb, b);
    }
    // ReqSeq in each S-frame is next_seq_expected, so the frame is counted as the acknowledgement
    // and the delayed one is cancelled.
    f->last_ack_sent = f->next_seq_expected;
    stop_ack_timer(p_ccb);
}

/* An RR, or RNR when we are busy (SREJ first when one is outstanding and asked for). */
static void send_rr_or_rnr(l2c_ccb* p_ccb, UINT16 pf, BOOLEAN srej_first) {
    // The order is the priority. In answer to a poll the missing frame is asked for again, then
    // the busy state is reported, and a plain RR is sent only when neither applies.
    if (srej_first && p_ccb->fcrb.srej_sent)
        l2c_fcr_send_S_frame(p_ccb, SUP_SREJ, pf);
    else if (p_ccb->fcrb.local_busy)
        l2c_fcr_send_S_frame(p_ccb, SUP_RNR, pf);
    else
        l2c_fcr_send_S_frame(p_ccb, SUP_RR, pf);
}

// TRUE when no further I-frame may be sent: the peer reported busy with RNR, or the number of
// unacknowledged frames has reached the window. With a window of 10, the tenth frame waiting for
// its acknowledgement closes it. Streaming mode is never held back.
BOOLEAN l2c_fcr_is_flow_controlled(l2c_ccb* p_ccb) {
    if (!is_ertm(p_ccb)) return FALSE;
    if (p_ccb->fcrb.fcrb_remote_busy) return TRUE;
    return p_ccb->fcrb.waiting_for_ack_q.count >= p_ccb->peer_cfg.fcr.tx_win_sz;
}

static UINT16 frame_ctrl(BT_HDR* p_buf) {
    // Only valid for frames whose offset points to the basic header, such as those in
    // waiting_for_ack_q. In received buffers the offset is already past that header.
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset + L2CAP_PKT_OVERHEAD;
    return (UINT16)(p[0] | (p[1] << 8));
}

/* Copies of the unacknowledged frames (all, or the one with tx_seq) go to retrans_q. */
static BOOLEAN retransmit_i_frames(l2c_ccb* p_ccb, UINT8 tx_seq, BOOLEAN all) {
    l2c_fcrb* f = &p_ccb->fcrb;
    // A max_transmit of 0 means no limit. Otherwise the channel is closed once num_tries has
    // reached the limit with frames still unacknowledged; process_reqseq sets the count back to 0
    // whenever the peer acknowledges something new.
    UINT8 max = p_ccb->peer_cfg.fcr.max_transmit;
    if (f->waiting_for_ack_q.count && max && f->num_tries >= max) {
        L2CAP_TRACE_WARNING(
            "Max Tries Exceeded:  (last_acq: %d  CID: 0x%04x  num_tries: %u (max: %u) ack_q_count: %u",
            f->last_rx_ack, p_ccb->local_cid, f->num_tries, max, f->waiting_for_ack_q.count);
        l2cu_disconnect_chnl(p_ccb);
        return FALSE;
    }
    if (all) {
        l2c_lcb* l = p_ccb->p_lcb;
        if (l) {
            // Frames still waiting in the link queue have copies in waiting_for_ack_q and are
            // about to be queued again from there. Left in place they would go out twice, and
            // ahead of older frames that need resending.
            for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&l->link_xmit_data_q); b;) {
                // The successor is fetched first because b may be unlinked and freed in this pass.
                BT_HDR* n = (BT_HDR*)GKI_getnext(b);
                /* an I-frame of ours not yet sent: it will be resent in order below */
                if (b->event == p_ccb->local_cid && b->layer_specific == 0 &&
                    b->len >= 4 + L2CAP_PKT_OVERHEAD + 2) {
                    // Buffers in the link queue already begin with the 4-byte ACL header, so the
                    // control field lies 4 bytes further in than frame_ctrl expects.
                    UINT8* c = (UINT8*)(b + 1) + b->offset + 4 + L2CAP_PKT_OVERHEAD;
                    if (!(c[0] & CTRL_S_FRAME)) {
                        GKI_remove_from_queue(&l->link_xmit_data_q, b);
                        GKI_freebuf(b);
                    }
                }
                b = n;
            }
        }
        // Copies left over from an earlier round are thrown away, since the complete list is built
        // anew and would otherwise hold duplicates.
        void* x;
        while ((x = GKI_dequeue(&f->retrans_q)) != NULL) GKI_freebuf(x);
        // waiting_for_ack_q is in sending order, so the copies come out in sequence too. The
        // originals stay where they are until acknowledged.
        for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&f->waiting_for_ack_q); b; b = (BT_HDR*)GKI_getnext(b)) {
            BT_HDR* c = l2c_fcr_clone_buf(b, FRAME_OFFSET, b->len, p_ccb->ertm_info.fcr_tx_pool_id);
            // Stopping at the first failed copy keeps retrans_q free of gaps; skipping one frame
            // and adding later ones would make the peer see a loss. The remaining frames are left
            // to a later round.
            if (!c) break;
            GKI_enqueue(&f->retrans_q, c);
        }
    } else {
        BT_HDR* b = (BT_HDR*)GKI_getfirst(&f->waiting_for_ack_q);
        for (; b; b = (BT_HDR*)GKI_getnext(b))
            if (((frame_ctrl(b) >> CTRL_TXSEQ_SHIFT) & SEQ_MASK) == tx_seq) break;
        // A request for a frame that is no longer held is only logged. TRUE tells the caller that
        // the channel is still up.
        if (!b) {
            L2CAP_TRACE_ERROR("retransmit_i_frames() UNKNOWN seq: %u  q_count: %u", tx_seq,
                              f->waiting_for_ack_q.count);
            return TRUE;
        }
        BT_HDR* c = l2c_fcr_clone_buf(b, FRAME_OFFSET, b->len, p_ccb->ertm_info.fcr_tx_pool_id);
        if (c) GKI_enqueue(&f->retrans_q, c);
    }
    trigger_send(p_ccb);
    // The count goes up once per round, however many frames were resent. in_use is tested again
    // because the link code ran in between.
    if (p_ccb->in_use && f->waiting_for_ack_q.count) {
        f->num_tries++;
        l2c_fcr_start_timer(p_ccb);
    }
    return TRUE;
}

// Hands the link the next complete frame, with basic header, control field and any FCS, and gives
// up ownership of it. Copies due for resending go before new data. NULL means there is nothing to
// send or no buffer; in neither case is queued data lost.
BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(l2c_ccb* p_ccb, UINT16 max_packet_length) {
    l2c_fcrb* f = &p_ccb->fcrb;
    BT_HDR* r = (BT_HDR*)GKI_dequeue(&f->retrans_q);
    if (r) {
        prepare_I_frame(p_ccb, r, TRUE);
        // The local CID in event and 0 in layer_specific are the marks by which
        // retransmit_i_frames finds a channel's I-frames in the link queue.
        r->layer_specific = 0;
        r->event = p_ccb->local_cid;
        return r;
    }
    BT_HDR* sdu = (BT_HDR*)GKI_getfirst(&p_ccb->xmit_hold_q);
    if (!sdu) return NULL;
    UINT16 max_pdu = p_ccb->tx_mps;
    // Shrinks the payload to fit the link packet when that is tighter than tx_mps. With tx_mps
    // 1000, a packet of 339 gives 327, while 1012 or more leaves 1000. Values of 12 or less are
    // ignored, as the subtraction would leave nothing.
    if (max_packet_length > 12 && max_packet_length <= (UINT32)p_ccb->tx_mps + 11)
        max_pdu = (UINT16)(max_packet_length - 12);
    // At least one byte is taken per frame, so an SDU always moves forward and the cutting ends.
    if (max_pdu == 0) max_pdu = 1;
    // event serves as the mark of a partly sent SDU, so an SDU has to enter xmit_hold_q with event
    // 0. With another value its first piece would be sent as a continuation or end, without the
    // SDU length.
    BOOLEAN begun = sdu->event != 0; /* the rest of an SDU already cut */
    UINT16 fcs_len = fcs_used(p_ccb) ? FCS_LEN : 0;
    BT_HDR* frame;
    UINT8 sar;
    if (sdu->len > max_pdu) {
        // An SDU of 2500 bytes with max_pdu 1000 leaves as START with 1000, CONT with 1000 and END
        // with 500, one frame per call. An SDU of exactly 1000 bytes never comes here and is sent
        // unsegmented.
        BOOLEAN start = !begun;
        UINT16 pay = max_pdu;
        UINT8 pool = p_ccb->ertm_info.fcr_tx_pool_id;
        frame = NULL;
        if ((UINT32)FRAME_OFFSET + L2CAP_PKT_OVERHEAD + CTRL_LEN + SDU_LEN_LEN + pay + fcs_len +
                BT_HDR_SIZE <=
            GKI_get_pool_bufsize(pool))
            frame = (BT_HDR*)GKI_getpoolbuf(pool);
        if (!frame) {
            L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u", pool);
            // The SDU has not been touched yet and is still at the head of the queue, so the next
            // call makes the same cut again.
            return NULL;
        }
        frame->offset = FRAME_OFFSET;
        UINT8* p = (UINT8*)(frame + 1) + frame->offset + L2CAP_PKT_OVERHEAD + CTRL_LEN;
        frame->len = L2CAP_PKT_OVERHEAD + CTRL_LEN;
        if (start) {
            // Only the first segment carries the length of the whole SDU, and it must be written
            // before sdu->len is reduced below.
            UINT16_TO_STREAM(p, sdu->len);
            frame->len = (UINT16)(frame->len + SDU_LEN_LEN);
        }
        memcpy(p, (UINT8*)(sdu + 1) + sdu->offset, pay);
        frame->len = (UINT16)(frame->len + pay);
        // The SDU stays queued and is consumed from the front: offset and len describe what is
        // left, and event records that the start has gone out.
        sdu->offset = (UINT16)(sdu->offset + pay);
        sdu->len = (UINT16)(sdu->len - pay);
        sdu->event = 1;
        sar = start ? SAR_START : SAR_CONT;
    } else {
        GKI_dequeue(&p_ccb->xmit_hold_q);
        sar = begun ? SAR_END : SAR_UNSEG;
        /* the headers go in front of the data; a buffer without room is copied */
        if (sdu->offset >= 4 + L2CAP_PKT_OVERHEAD + CTRL_LEN && buf_room_after(sdu) >= fcs_len) {
            // The SDU's own buffer becomes the frame, which saves a copy. It needs room in front
            // for the ACL header, basic header and control field, and behind for the FCS.
            frame = sdu;
            frame->offset = (UINT16)(frame->offset - L2CAP_PKT_OVERHEAD - CTRL_LEN);
            frame->len = (UINT16)(frame->len + L2CAP_PKT_OVERHEAD + CTRL_LEN);
        } else {
            UINT8 pool = p_ccb->ertm_info.fcr_tx_pool_id;
            frame = NULL;
            if ((UINT32)FRAME_OFFSET + L2CAP_PKT_OVERHEAD + CTRL_LEN + sdu->len + fcs_len + BT_HDR_SIZE <=
                GKI_get_pool_bufsize(pool))
                frame = (BT_HDR*)GKI_getpoolbuf(pool);
            if (!frame) {
                L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u", pool);
                // Put back at the head, not the tail, so that SDUs keep their order. Its offset,
                // len and event are unchanged, so a later call treats it in the same way.
                GKI_enqueue_head(&p_ccb->xmit_hold_q, sdu);
                return NULL;
            }
            frame->offset = FRAME_OFFSET;
            memcpy((UINT8*)(frame + 1) + frame->offset + L2CAP_PKT_OVERHEAD + CTRL_LEN,
                   (UINT8*)(sdu + 1) + sdu->offset, sdu->len);
            frame->len = (UINT16)(L2CAP_PKT_OVERHEAD + CTRL_LEN + sdu->len);
            GKI_freebuf(sdu);
        }
    }
    UINT8* h = (UINT8*)(frame + 1) + frame->offset;
    // frame->len does not include the FCS yet, so it is added here. The header then stays right
    // for the kept copy as well, whose FCS is appended only when it is resent.
    UINT16 l2len = (UINT16)(frame->len - L2CAP_PKT_OVERHEAD + fcs_len);
    UINT16_TO_STREAM(h, l2len);
    UINT16_TO_STREAM(h, p_ccb->remote_cid);
    // Carries the SAR code to prepare_I_frame. The link must not see it, so the field is set back
    // to 0 before the frame is returned.
    frame->layer_specific = sar;
    frame->event = p_ccb->local_cid;
    prepare_I_frame(p_ccb, frame, FALSE);
    if (is_ertm(p_ccb)) {
        // The copy is stored without its FCS, because ReqSeq and F change on each resend and
        // prepare_I_frame then computes and appends a new one.
        BT_HDR* keep = l2c_fcr_clone_buf(frame, FRAME_OFFSET, (UINT16)(frame->len - fcs_len),
                                         p_ccb->ertm_info.fcr_tx_pool_id);
        if (!keep) {
            L2CAP_TRACE_ERROR("L2CAP - no buffer for xmit cloning, CID: 0x%04x  Pool: %u  Count: %u",
                              p_ccb->local_cid, p_ccb->ertm_info.fcr_tx_pool_id,
                              GKI_poolfreecount(p_ccb->ertm_info.fcr_tx_pool_id));
            // The sequence number is already used, so the frame can't be dropped. The frame itself
            // takes the place of the copy, and the retransmission timer started by prepare_I_frame
            // gets it sent later, as if it had been lost on the air.
            frame->len = (UINT16)(frame->len - fcs_len);
            GKI_enqueue(&f->waiting_for_ack_q, frame);
            return NULL;
        }
        GKI_enqueue(&f->waiting_for_ack_q, keep);
    }
    frame->layer_specific = 0;
    return frame;
}

/* ---- receiving ---- */

static void deliver_sdu(l2c_ccb* p_ccb, BT_HDR* p_buf) {
    // Passes the buffer on to exactly one receiver. CIDs below L2CAP_BASE_APPL_CID are fixed
    // channels and go straight to the registered callback, or are freed if there is none; all
    // others go through the channel state machine. Either receiver may close the channel, so
    // callers recheck its state.
    if (p_ccb->local_cid < L2CAP_BASE_APPL_CID) {
        int i = p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL;
        if (i >= 0 && i < L2CAP_NUM_FIXED_CHNLS && l2cb.fixed_reg[i].pL2CA_FixedData_Cb && p_ccb->p_lcb)
            l2cb.fixed_reg[i].pL2CA_FixedData_Cb(p_ccb->p_lcb->remote_bd_addr, p_buf);
        else
            GKI_freebuf(p_buf);
    } else {
        l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_buf);
    }
}

/* p_buf's payload starts at the SAR data (control field removed); TRUE when it was consumed
 * (delivered or kept), FALSE when freed on an error. */
static BOOLEAN do_sar_reassembly(l2c_ccb* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
    l2c_fcrb* f = &p_ccb->fcrb;
    UINT8 sar = (UINT8)(ctrl >> CTRL_SAR_SHIFT);
    BOOLEAN ok = TRUE;
    // p_rx_sdu is set exactly while an SDU is being put together. Continuation and end segments
    // need it, while start and unsegmented frames must not find it set.
    if ((sar == SAR_CONT || sar == SAR_END) && !f->p_rx_sdu) {
        L2CAP_TRACE_WARNING("SAR - got unexpected cont or end SDU");
        ok = FALSE;
    } else if ((sar == SAR_UNSEG || sar == SAR_START) && f->p_rx_sdu) {
        L2CAP_TRACE_WARNING("SAR - got unexpected unsegmented or start SDU  Expected len: %u  Got so far: %u",
                            f->rx_sdu_len, f->p_rx_sdu->len);
        ok = FALSE;
    }
    if (ok && sar == SAR_START) {
        if (p_buf->len < SDU_LEN_LEN) {
            L2CAP_TRACE_WARNING("SAR start packet too short: %u", p_buf->len);
            ok = FALSE;
        } else {
            UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
            f->rx_sdu_len = (UINT16)(p[0] | (p[1] << 8));
            p_buf->offset = (UINT16)(p_buf->offset + SDU_LEN_LEN);
            p_buf->len = (UINT16)(p_buf->len - SDU_LEN_LEN);
            // The announced length comes from the peer and is checked against max_rx_sdu before a
            // buffer is taken for it.
            if (f->rx_sdu_len > p_ccb->max_rx_sdu) {
                L2CAP_TRACE_WARNING("SAR - SDU len: %u  larger than MTU: %u", f->rx_sdu_len,
                                    p_ccb->max_rx_sdu);
                ok = FALSE;
            } else {
                UINT8 pool = p_ccb->ertm_info.user_rx_pool_id;
                // p_rx_sdu is known to be NULL here, so the test below catches both a pool whose
                // buffers are too small and a pool that has run out.
                if ((UINT32)f->rx_sdu_len + BT_HDR_SIZE + L2CAP_MIN_OFFSET <= GKI_get_pool_bufsize(pool))
                    f->p_rx_sdu = (BT_HDR*)GKI_getpoolbuf(pool);
                if (!f->p_rx_sdu) {
                    L2CAP_TRACE_ERROR("SAR - no buffer for SDU start user_rx_pool_id:%d", pool);
                    ok = FALSE;
                } else {
                    f->p_rx_sdu->offset = L2CAP_MIN_OFFSET;
                    f->p_rx_sdu->len = 0;
                    f->p_rx_sdu->event = 0;
                    f->p_rx_sdu->layer_specific = 0;
                }
            }
        }
    }
    if (ok && (sar == SAR_START || sar == SAR_CONT || sar == SAR_END)) {
        BT_HDR* s = f->p_rx_sdu;
        // No segment may take the SDU past its announced length, which also bounds the copy below.
        // The end segment must bring it to exactly that length: for 2500 announced and 2000
        // received, an END of 500 is accepted and one of 400 discards the SDU.
        if ((UINT32)s->len + p_buf->len > f->rx_sdu_len) {
            L2CAP_TRACE_ERROR("SAR - SDU len exceeded  Type: %u   Lengths: %u %u %u", sar, s->len, p_buf->len,
                              f->rx_sdu_len);
            GKI_freebuf(s);
            f->p_rx_sdu = NULL;
            ok = FALSE;
        } else if (sar == SAR_END && s->len + p_buf->len != f->rx_sdu_len) {
            L2CAP_TRACE_WARNING("SAR - SDU end rcvd but SDU incomplete: %u %u %u", s->len, p_buf->len,
                                f->rx_sdu_len);
            GKI_freebuf(s);
            f->p_rx_sdu = NULL;
            ok = FALSE;
        } else {
            memcpy((UINT8*)(s + 1) + s->offset + s->len, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
            s->len = (UINT16)(s->len + p_buf->len);
            GKI_freebuf(p_buf);
            p_buf = NULL;
            if (sar == SAR_END) {
                // Cleared before delivery because the receiver may close the channel, and
                // l2c_fcr_cleanup would then free a buffer that already belongs to the receiver.
                f->p_rx_sdu = NULL;
                deliver_sdu(p_ccb, s);
            }
        }
    }
    if (!ok) {
        // Only the segment is freed here. After a segment of an unexpected type p_rx_sdu may still
        // be set; the streaming path releases it itself, and the ERTM path disconnects.
        GKI_freebuf(p_buf);
        return FALSE;
    }
    if (sar == SAR_UNSEG) deliver_sdu(p_ccb, p_buf);
    return TRUE;
}

/* FALSE when the channel was disconnected */
static BOOLEAN process_reqseq(l2c_ccb* p_ccb, UINT16 ctrl) {
    l2c_fcrb* f = &p_ccb->fcrb;
    UINT8 req_seq = (UINT8)((ctrl >> CTRL_REQSEQ_SHIFT) & SEQ_MASK);
    // The peer acknowledges everything before req_seq. With last_rx_ack 62 and req_seq 2 that is 4
    // frames: 62, 63, 0 and 1.
    UINT8 acked = SEQ_SUB(req_seq, f->last_rx_ack);
    // More acknowledged than is outstanding means the two ends disagree on the sequence, which
    // can't be repaired by resending, so the channel is closed.
    if (acked > f->waiting_for_ack_q.count) {
        L2CAP_TRACE_ERROR(
            "L2CAP eRTM Frame BAD Req_Seq - ctrl_word: 0x%04x  req_seq 0x%02x  last_rx_ack: 0x%02x  QCount: "
            "%u",
            ctrl, req_seq, f->last_rx_ack, f->waiting_for_ack_q.count);
        l2cu_disconnect_chnl(p_ccb);
        return FALSE;
    }
    if (acked) {
        UINT16 sdus = 0;
        for (UINT8 i = 0; i < acked; i++) {
            BT_HDR* b = (BT_HDR*)GKI_dequeue(&f->waiting_for_ack_q);
            // Segments are counted only where an SDU ends, because the application is told about
            // SDUs, not frames.
            UINT8 sar = (UINT8)(frame_ctrl(b) >> CTRL_SAR_SHIFT);
            if (sar == SAR_UNSEG || sar == SAR_END) sdus++;
            GKI_freebuf(b);
        }
        f->last_rx_ack = req_seq;
        f->num_tries = 0;
        // Stopped and then started, so that the frames still outstanding get a full timeout from
        // this acknowledgement on.
        if (!f->wait_ack) l2c_fcr_stop_timer(p_ccb);
        if (f->waiting_for_ack_q.count) l2c_fcr_start_timer(p_ccb);
        if (sdus && p_ccb->p_rcb && p_ccb->p_rcb->api.pL2CA_TxComplete_Cb) {
            // 0xFFFF stands for "everything sent and acknowledged": nothing waits for an
            // acknowledgement and no SDU is queued. Otherwise the callback gets the number of SDUs
            // completed by this acknowledgement.
            BOOLEAN all_done = !f->waiting_for_ack_q.count && GKI_queue_is_empty(&p_ccb->xmit_hold_q);
            p_ccb->p_rcb->api.pL2CA_TxComplete_Cb(p_ccb->local_cid, all_done ? 0xFFFF : sdus);
        }
    }
    return TRUE;
}

// Runs after process_reqseq, except for an SREJ without P, so the frames before req_seq are
// already released and resending covers only what the peer lacks. It consumes p_buf.
static void process_s_frame(l2c_ccb* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
    l2c_fcrb* f = &p_ccb->fcrb;
    if (p_buf->len != 0) L2CAP_TRACE_WARNING("Incorrect S-frame Length (%d)", p_buf->len);
    UINT8 type = (UINT8)((ctrl >> CTRL_SUP_SHIFT) & 3);
    UINT8 req_seq = (UINT8)((ctrl >> CTRL_REQSEQ_SHIFT) & SEQ_MASK);
    BOOLEAN all_ok = TRUE;
    // A poll has to be answered with the F bit. rej_sent is cleared so that the next gap may
    // trigger a new REJ, in case the earlier one was lost.
    if (ctrl & CTRL_P_BIT) {
        f->rej_sent = FALSE;
        f->send_f_rsp = TRUE;
    }
    switch (type) {
        case SUP_RNR:
            f->fcrb_remote_busy = TRUE;
            // A busy peer isn't expected to acknowledge, so the timer must not count that time as
            // failed tries.
            l2c_fcr_stop_timer(p_ccb);
            break;
        case SUP_REJ:
            f->fcrb_remote_busy = FALSE;
            all_ok = retransmit_i_frames(p_ccb, 0, TRUE);
            break;
        case SUP_SREJ:
            f->fcrb_remote_busy = FALSE;
            all_ok = retransmit_i_frames(p_ccb, req_seq, FALSE);
            break;
        default: {
            BOOLEAN was_busy = f->fcrb_remote_busy;
            f->fcrb_remote_busy = FALSE;
            // An F bit answers our poll, and what is still unacknowledged after it never arrived.
            // The same holds after a busy period, during which the peer may have dropped frames.
            if ((ctrl & CTRL_F_BIT) || was_busy) all_ok = retransmit_i_frames(p_ccb, 0, TRUE);
            break;
        }
    }
    GKI_freebuf(p_buf);
    // If retransmission already sent an I-frame, it carried the F bit and send_f_rsp is FALSE
    // again. Otherwise the answer goes out here as an S-frame.
    if (all_ok && p_ccb->in_use && f->send_f_rsp) {
        send_rr_or_rnr(p_ccb, CTRL_F_BIT, TRUE);
        f->send_f_rsp = FALSE;
    }
}

// Takes one I-frame whose control field is already removed and consumes p_buf on every path.
// delay_ack is TRUE when frames held during an SREJ are replayed, so that the run does not cause
// an acknowledgement per frame.
static void process_i_frame(l2c_ccb* p_ccb, BT_HDR* p_buf, UINT16 ctrl, BOOLEAN delay_ack) {
    l2c_fcrb* f = &p_ccb->fcrb;
    UINT8 tx_seq = (UINT8)((ctrl >> CTRL_TXSEQ_SHIFT) & SEQ_MASK);
    if (ctrl & CTRL_F_BIT) {
        if (!retransmit_i_frames(p_ccb, 0, TRUE)) {
            GKI_freebuf(p_buf);
            return;
        }
    }
    // While busy, out-of-order frames are not held and no recovery is started; the RNR repeats
    // that the peer should wait.
    if (tx_seq != f->next_seq_expected && f->local_busy) {
        L2CAP_TRACE_WARNING("Dropping bad I-Frame since we flowed off, tx_seq:%u", tx_seq);
        l2c_fcr_send_S_frame(p_ccb, SUP_RNR, 0);
        GKI_freebuf(p_buf);
        return;
    }
    UINT8 upool = p_ccb->ertm_info.user_rx_pool_id;
    // Dropped without moving next_seq_expected, so the frame counts as lost and the peer has to
    // send it again.
    if (!GKI_poolfreecount(upool)) {
        L2CAP_TRACE_ERROR(
            "L2CAP CID: 0x%04x  Dropping I-Frame seq: %u  User RX Pool: %u  (Size: %u)  has no free "
            "buffers!!",
            p_ccb->local_cid, tx_seq, upool, GKI_poolcount(upool));
        GKI_freebuf(p_buf);
        return;
    }
    if (tx_seq != f->next_seq_expected) {
        // Distances inside the window are gaps, the rest are old frames. With 5 expected and a
        // window of 10, TxSeq 7 is 2 ahead, while TxSeq 3 gives 62 and is dropped as a duplicate.
        UINT8 d = SEQ_SUB(tx_seq, f->next_seq_expected);
        if (d >= p_ccb->our_cfg.fcr.tx_win_sz) {
            L2CAP_TRACE_WARNING("process_i_frame() Dropping Duplicate Frame tx_seq:%u  ExpectedTxSeq %u",
                                tx_seq, f->next_seq_expected);
            GKI_freebuf(p_buf);
            return;
        }
        if (f->srej_sent) {
            // The hold queue stays one unbroken run: only the frame right after the last held one
            // is added. The TxSeq of a held frame is in its layer_specific.
            BT_HDR* last = (BT_HDR*)f->srej_rcv_hold_q.last;
            UINT8 next = last ? (UINT8)((last->layer_specific + 1) & SEQ_MASK) : f->next_seq_expected;
            if (last && tx_seq == next && f->srej_rcv_hold_q.count < p_ccb->our_cfg.fcr.tx_win_sz) {
                BT_HDR* keep = p_buf;
                // A held frame may wait for some time, so it is moved out of its receive buffer
                // into the channel's own pool. If the copy fails, the original buffer is held
                // instead.
                if (p_ccb->ertm_info.fcr_rx_pool_id != L2CAP_DEFAULT_POOL_ID) {
                    keep =
                        l2c_fcr_clone_buf(p_buf, p_buf->offset, p_buf->len, p_ccb->ertm_info.fcr_rx_pool_id);
                    if (keep)
                        GKI_freebuf(p_buf);
                    else
                        keep = p_buf;
                }
                // The control field was cut off the data, so TxSeq and the control word are saved
                // in the buffer header for the replay in l2c_fcr_proc_pdu.
                keep->layer_specific = tx_seq;
                keep->event = ctrl;
                GKI_enqueue(&f->srej_rcv_hold_q, keep);
            } else {
                L2CAP_TRACE_WARNING(
                    "process_i_frame() CID: 0x%04x  frame dropped in Srej Sent next_srej:%u  hold_q.count:%u "
                    " win_sz:%u",
                    p_ccb->local_cid, next, f->srej_rcv_hold_q.count, p_ccb->our_cfg.fcr.tx_win_sz);
                // Remembers that frames after the held run were lost, so that a REJ is sent once
                // the run has been replayed.
                f->rej_after_srej = TRUE;
                GKI_freebuf(p_buf);
            }
        } else if (f->rej_sent) {
            // A REJ already asked for everything from next_seq_expected on, so later frames are
            // dropped until that one arrives. No second REJ is sent.
            GKI_freebuf(p_buf);
        } else if (d > 1) {
            // More than one frame is missing, so the peer is told to go back. With 5 expected, the
            // arrival of 7 sends REJ 5, and 7 itself will come again.
            GKI_freebuf(p_buf);
            f->rej_sent = TRUE;
            l2c_fcr_send_S_frame(p_ccb, SUP_REJ, 0);
        } else {
            // Exactly one frame is missing, so it is requested alone and this one is held. With 5
            // expected, the arrival of 6 sends SREJ 5 and only 5 has to be resent.
            p_buf->layer_specific = tx_seq;
            p_buf->event = ctrl;
            GKI_enqueue(&f->srej_rcv_hold_q, p_buf);
            f->srej_sent = TRUE;
            l2c_fcr_send_S_frame(p_ccb, SUP_SREJ, 0);
        }
        stop_ack_timer(p_ccb);
        return;
    }
    /* in sequence */
    f->rej_sent = f->srej_sent = FALSE;
    // Advanced before the data is delivered, so that an I-frame the application sends from within
    // the delivery already acknowledges this one.
    f->next_seq_expected = (UINT8)((tx_seq + 1) & SEQ_MASK);
    if (!do_sar_reassembly(p_ccb, p_buf, ctrl)) {
        L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  reassembly failed", p_ccb->local_cid);
        // The peer considers this frame received and won't repeat it, so a broken SDU can't be
        // recovered in ERTM and the channel is closed.
        l2cu_disconnect_chnl(p_ccb);
        return;
    }
    // Delivery runs code outside the receive path, which may have closed the channel.
    if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN) return;
    // Acknowledgements are gathered until max_held_acks frames are owed. With a limit of 3,
    // next_seq_expected 8 and last_ack_sent 6, two are owed and only the timer is started.
    UINT8 unacked = SEQ_SUB(f->next_seq_expected, f->last_ack_sent);
    if ((unacked < f->max_held_acks && !f->local_busy) || delay_ack) {
        start_ack_timer(p_ccb);
    } else if ((GKI_queue_is_empty(&p_ccb->xmit_hold_q) || l2c_fcr_is_flow_controlled(p_ccb)) &&
               GKI_queue_is_empty(&f->srej_rcv_hold_q)) {
        // Reached only if no queued data could carry the acknowledgement and no held frames are
        // still to be replayed. l2c_fcr_proc_pdu makes a final check for anything still owed.
        send_rr_or_rnr(p_ccb, 0, FALSE);
    }
}

// Streaming has no recovery: a gap costs the SDU in progress and reception goes on with whatever
// arrived. l2c_fcr_proc_pdu has already made sure that the control field is present.
static void process_stream_frame(l2c_ccb* p_ccb, BT_HDR* p_buf) {
    l2c_fcrb* f = &p_ccb->fcrb;
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 ctrl = (UINT16)(p[0] | (p[1] << 8));
    if (ctrl & CTRL_S_FRAME) {
        L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD S-frame in streaming mode  ctrl_word: 0x%04x",
                            p_ccb->local_cid, ctrl);
        GKI_freebuf(p_buf);
        return;
    }
    p_buf->offset = (UINT16)(p_buf->offset + CTRL_LEN);
    p_buf->len = (UINT16)(p_buf->len - CTRL_LEN);
    UINT8 tx_seq = (UINT8)((ctrl >> CTRL_TXSEQ_SHIFT) & SEQ_MASK);
    if (tx_seq != f->next_seq_expected) {
        L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Lost frames Exp: %u  Got: %u  p_rx_sdu: 0x%08x",
                            p_ccb->local_cid, f->next_seq_expected, tx_seq, (unsigned)(uintptr_t)f->p_rx_sdu);
        // A lost frame may have been part of this SDU, so it is given up. Its remaining segments
        // are then refused by do_sar_reassembly until a start or unsegmented frame comes.
        if (f->p_rx_sdu) {
            GKI_freebuf(f->p_rx_sdu);
            f->p_rx_sdu = NULL;
        }
    }
    // Follows the received number, not the expected one, so a single loss is reported once and not
    // for all later frames.
    f->next_seq_expected = (UINT8)((tx_seq + 1) & SEQ_MASK);
    // An unexpected start or unsegmented frame leaves the old SDU in place. It is released here so
    // that the next SDU isn't refused because of it.
    if (!do_sar_reassembly(p_ccb, p_buf, ctrl) && f->p_rx_sdu) {
        GKI_freebuf(f->p_rx_sdu);
        f->p_rx_sdu = NULL;
    }
}

// Entry point for each frame received in ERTM or streaming mode; it consumes p_buf. The order
// matters: length and FCS are checked before any field is believed, acknowledgements are taken
// before the frame's own content, and only at the end are held frames replayed, an owed RR sent
// and sending resumed.
void l2c_fcr_proc_pdu(l2c_ccb* p_ccb, BT_HDR* p_buf) {
    l2c_fcrb* f = &p_ccb->fcrb;
    UINT16 min = fcs_used(p_ccb) ? CTRL_LEN + FCS_LEN : CTRL_LEN;
    if (p_buf->len < min) {
        L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Len too short: %u", p_ccb->local_cid, p_buf->len);
        GKI_freebuf(p_buf);
        return;
    }
    if (fcs_used(p_ccb)) {
        // The FCS is taken off len first, because l2c_fcr_rx_get_fcs must not include it and later
        // steps expect len without it.
        p_buf->len = (UINT16)(p_buf->len - FCS_LEN);
        UINT8* e = (UINT8*)(p_buf + 1) + p_buf->offset + p_buf->len;
        UINT16 got = (UINT16)(e[0] | (e[1] << 8));
        if (l2c_fcr_rx_get_fcs(p_buf) != got) {
            L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
            GKI_freebuf(p_buf);
            return;
        }
    }
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
        process_stream_frame(p_ccb, p_buf);
        return;
    }
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 ctrl = (UINT16)(p[0] | (p[1] << 8));
    p_buf->offset = (UINT16)(p_buf->offset + CTRL_LEN);
    p_buf->len = (UINT16)(p_buf->len - CTRL_LEN);
    BOOLEAN is_s = (ctrl & CTRL_S_FRAME) != 0;
    if (f->wait_ack) {
        if (ctrl & CTRL_F_BIT) {
            // The poll is answered and normal operation resumes. num_tries returns to 0 here only
            // if nothing is unacknowledged; otherwise process_reqseq resets it when the peer makes
            // progress.
            f->wait_ack = FALSE;
            if (GKI_queue_is_empty(&f->waiting_for_ack_q)) f->num_tries = 0;
            l2c_fcr_stop_timer(p_ccb);
            // A frame that answers our poll is not treated as a poll itself, which keeps the two
            // ends from answering one another without end.
            if (is_s) ctrl = (UINT16)(ctrl & ~CTRL_P_BIT);
        } else {
            // While our poll is open, everything without F is dropped, I-frames included. A poll
            // from the peer is still answered, otherwise two ends polling at the same time would
            // both wait.
            if (is_s && (ctrl & CTRL_P_BIT)) {
                send_rr_or_rnr(p_ccb, CTRL_F_BIT, TRUE);
                restart_timer_ms(p_ccb, 1000);
            }
            GKI_freebuf(p_buf);
            return;
        }
    } else {
        // An F bit that answers no poll of ours is removed, since it would otherwise cause all
        // unacknowledged frames to be resent.
        ctrl = (UINT16)(ctrl & ~CTRL_F_BIT);
    }
    // In an SREJ without P, ReqSeq names the one frame wanted and acknowledges nothing. With P it
    // also acknowledges the frames before it.
    BOOLEAN srej_no_p = is_s && ((ctrl >> CTRL_SUP_SHIFT) & 3) == SUP_SREJ && !(ctrl & CTRL_P_BIT);
    if (!srej_no_p && !process_reqseq(p_ccb, ctrl)) {
        GKI_freebuf(p_buf);
        return;
    }
    if (is_s)
        process_s_frame(p_ccb, p_buf, ctrl);
    else
        process_i_frame(p_ccb, p_buf, ctrl, FALSE);
    // While we are busy, held frames stay in the queue and neither an RR nor new data is sent from
    // here.
    if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN || f->local_busy) return;
    if (!f->srej_sent && f->srej_rcv_hold_q.count) {
        // The held frames are moved to a local queue because process_i_frame can put frames back
        // on srej_rcv_hold_q. Draining the live queue could then keep taking out the frames it has
        // just put in.
        BUFFER_Q held = f->srej_rcv_hold_q;
        GKI_init_q(&f->srej_rcv_hold_q);
        BT_HDR* b;
        while ((b = (BT_HDR*)GKI_dequeue(&held)) != NULL) {
            // Once the channel is closed, l2c_fcr_cleanup can't reach the local queue, so the rest
            // is freed here.
            if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN) {
                GKI_freebuf(b);
                continue;
            }
            // event and layer_specific held the control word and TxSeq. They are cleared so that
            // these values don't reach the receiver of the SDU.
            UINT16 c = b->event;
            b->event = 0;
            b->layer_specific = 0;
            process_i_frame(p_ccb, b, c, TRUE);
        }
        if (!p_ccb->in_use || p_ccb->chnl_state != CST_OPEN) return;
        if (f->rej_after_srej) {
            // The frames dropped during the SREJ come after the run just replayed, so
            // next_seq_expected now points to the first of them and one REJ brings them all back.
            f->rej_after_srej = FALSE;
            f->rej_sent = TRUE;
            l2c_fcr_send_S_frame(p_ccb, SUP_REJ, 0);
        }
    }
    // Sends an acknowledgement that is still owed, unless a recovery request is outstanding or the
    // delayed-ack timer will see to it.
    if (!f->local_busy && !f->rej_sent && !f->srej_sent && f->next_seq_expected != f->last_ack_sent &&
        !f->ack_timer.active)
        send_rr_or_rnr(p_ccb, 0, FALSE);
    else
        L2CAP_TRACE_DEBUG(
            "l2c_fcr_proc_pdu() not sending RR CID: 0x%04x  local_busy:%d rej_sent:%d srej_sent:%d "
            "Expected_Seq:%u "
            "Last_Ack:%u",
            p_ccb->local_cid, f->local_busy, f->rej_sent, f->srej_sent, f->next_seq_expected,
            f->last_ack_sent);
    // This frame may have acknowledged data and so opened the window, or ended a poll or a busy
    // period; waiting data is then set moving again.
    if ((!GKI_queue_is_empty(&f->retrans_q) || !GKI_queue_is_empty(&p_ccb->xmit_hold_q)) && !f->wait_ack &&
        !l2c_fcr_is_flow_controlled(p_ccb))
        trigger_send(p_ccb);
}

// Expiry of the retransmission or the monitor timer. Nothing is resent here: a poll goes out, and
// the ReqSeq in the answer shows what really has to be sent again.
void l2c_fcr_proc_tout(l2c_ccb* p_ccb) {
    l2c_fcrb* f = &p_ccb->fcrb;
    f->num_tries++;
    UINT8 max = p_ccb->peer_cfg.fcr.max_transmit;
    // With max_transmit 3, the first three expiries without progress each send a poll and the
    // fourth closes the channel. 0 polls without limit.
    if (max && f->num_tries > max) {
        L2CAP_TRACE_WARNING(
            "Max Tries Exceeded:  (last_acq: %d  CID: 0x%04x  num_tries: %u (max: %u) ack_q_count: %u",
            f->last_rx_ack, p_ccb->local_cid, f->num_tries, max, f->waiting_for_ack_q.count);
        l2cu_disconnect_chnl(p_ccb);
        return;
    }
    /* polled even with our own REJ or SREJ outstanding: when both ends wait on one another
     * (each lost the other's frames) only a poll gets them going again */
    send_rr_or_rnr(p_ccb, CTRL_P_BIT, FALSE);
}

void l2c_fcr_proc_ack_tout(l2c_ccb* p_ccb) {
    l2c_fcrb* f = &p_ccb->fcrb;
    // Nothing is sent while a poll of ours is open, or if an I-frame or S-frame has meanwhile
    // carried the acknowledgement.
    if (p_ccb->chnl_state == CST_OPEN && !f->wait_ack && f->last_ack_sent != f->next_seq_expected)
        send_rr_or_rnr(p_ccb, 0, FALSE);
}

/* ---- mode configuration ---- */

UINT8 l2c_fcr_chk_chan_modes(l2c_ccb* p_ccb) {
    // Narrows allowed_modes for good, so the peer's extended features must be known before the
    // call. A result of 0 means there is no mode in common.
    if (!(p_ccb->p_lcb->peer_ext_fea & L2CAP_EXTFEA_ENH_RETRANS))
        p_ccb->ertm_info.allowed_modes &= (UINT8)~L2CAP_FCR_CHAN_OPT_ERTM;
    if (!(p_ccb->p_lcb->peer_ext_fea & L2CAP_EXTFEA_STREAM_MODE))
        p_ccb->ertm_info.allowed_modes &= (UINT8)~L2CAP_FCR_CHAN_OPT_STREAM;
    if (!p_ccb->ertm_info.allowed_modes)
        L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
    return p_ccb->ertm_info.allowed_modes;
}

// Settles the options of our own configuration request and stores the result in our_cfg. FALSE
// means the request must not be sent: either no mode is shared and the channel was disconnected,
// or the MTU or MPS exceeds max_rx_sdu and the channel is left as it is.
BOOLEAN l2c_fcr_adj_our_req_options(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    l2c_ertm_info* e = &p_ccb->ertm_info;
    if (p_cfg->fcr.mode != e->preferred_mode) {
        L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options - preferred_mode (%d), does not match mode (%d)",
                            e->preferred_mode, p_cfg->fcr.mode);
        p_cfg->fcr.mode = e->preferred_mode;
    }
    if (e->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
        if (p_cfg->fcr_present && p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE)
            L2CAP_TRACE_WARNING(
                "l2c_fcr_adj_our_req_options (mode %d): ERROR: No FCR options set using BASIC mode",
                p_cfg->fcr.mode);
        p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    }
    // Without FCR options there is nothing to settle, and a reconfiguration keeps the mode already
    // agreed.
    if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG)) return TRUE;
    if (!l2c_fcr_chk_chan_modes(p_ccb)) {
        l2cu_disconnect_chnl(p_ccb);
        return FALSE;
    }
    if (e->allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
        p_cfg->fcr_present = p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
        p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    }
    // The two checks form a chain and rely on their order. If streaming is wanted and the peer
    // supports neither mode, the first turns it into ERTM and the second turns that into basic.
    if (p_cfg->fcr.mode == L2CAP_FCR_STREAM_MODE && !(e->allowed_modes & L2CAP_FCR_CHAN_OPT_STREAM)) {
        L2CAP_TRACE_DEBUG("L2C CFG: mode is STREAM, but peer does not support; Try ERTM");
        p_cfg->fcr.mode = L2CAP_FCR_ERTM_MODE;
    }
    if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE && !(e->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
        L2CAP_TRACE_DEBUG("L2C CFG: mode is ERTM, but peer does not support; Try BASIC");
        p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    }
    if (p_cfg->fcr.mode != L2CAP_FCR_BASIC_MODE) {
        if (p_cfg->mtu_present && p_cfg->mtu > p_ccb->max_rx_sdu) {
            L2CAP_TRACE_WARNING("L2CAP - MTU: %u  larger than buf size: %u", p_cfg->mtu, p_ccb->max_rx_sdu);
            return FALSE;
        }
        if (p_cfg->fcr.mps > p_ccb->max_rx_sdu) {
            L2CAP_TRACE_WARNING("L2CAP - MPS  %u  invalid  MTU: %u", p_cfg->fcr.mps, p_ccb->max_rx_sdu);
            return FALSE;
        }
        // Keeps the MPS between 1 and 1679: a request of 2000 becomes 1679, and 0 is replaced by
        // 1480.
        if (p_cfg->fcr.mps >= 1680) p_cfg->fcr.mps = 1679;
        if (p_cfg->fcr.mps == 0) p_cfg->fcr.mps = 1480;
    } else {
        p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
    }
    p_ccb->our_cfg.fcr = p_cfg->fcr;
    p_ccb->our_cfg.fcr_present = TRUE;
    return TRUE;
}

// Judges the peer's request. 1 accepts it and stores it in peer_cfg; 0 refuses it with a
// counter-proposal written into p_cfg; 2 means the two sides can't agree. A request without FCR
// options counts as basic mode.
UINT8 l2c_fcr_process_peer_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    l2c_ertm_info* e = &p_ccb->ertm_info;
    p_ccb->p_lcb->w4_info_rsp = FALSE;
    if (!p_cfg->fcr_present) p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    L2CAP_TRACE_EVENT(
        "l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d preferred: %u "
        "allowed:%u",
        p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->our_cfg.fcr.mode, e->preferred_mode, e->allowed_modes);
    UINT8 mode = p_cfg->fcr.mode;
    BOOLEAN accept = FALSE;
    if (mode == L2CAP_FCR_BASIC_MODE) {
        if (!(e->allowed_modes & L2CAP_FCR_CHAN_OPT_BASIC)) return 2;
        accept = TRUE;
    } else if (mode == e->preferred_mode) {
        accept = TRUE;
    } else if ((mode != L2CAP_FCR_ERTM_MODE && mode != L2CAP_FCR_STREAM_MODE) ||
               e->preferred_mode == L2CAP_FCR_ERTM_MODE) {
        /* counter-proposal: our own mode */
        if (p_ccb->peer_cfg_already_rejected) return 2;
        // Only one counter-proposal is made. A second request that doesn't fit gets 2, so the
        // negotiation can't go round in circles.
        p_ccb->peer_cfg_already_rejected = TRUE;
        p_cfg->fcr_present = TRUE;
        p_cfg->fcr.mode = p_ccb->our_cfg.fcr.mode;
        p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
        p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
        return 0;
    } else if (e->preferred_mode == L2CAP_FCR_BASIC_MODE) {
        if (p_ccb->peer_cfg_already_rejected) return 2;
        p_ccb->peer_cfg_already_rejected = TRUE;
        p_cfg->fcr_present = TRUE;
        p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
        p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
        p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = p_cfg->fcr.mps = 0;
        return 0;
    } else {
        /* streaming preferred: ERTM will do when allowed */
        if (mode == L2CAP_FCR_ERTM_MODE && (e->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM))
            accept = TRUE;
        else
            return 2;
    }
    if (accept && mode == L2CAP_FCR_BASIC_MODE) {
        p_ccb->peer_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
        return 1;
    }
    if (p_cfg->fcs_present) {
        p_ccb->peer_cfg.fcs_present = TRUE;
        p_ccb->peer_cfg.fcs = p_cfg->fcs;
        // The peer's wish alone does not turn the FCS off; fcs_used also needs bypass_fcs on our
        // side.
        p_ccb->peer_bypass_fcs = p_cfg->fcs == 0;
    }
    UINT16 mtu = p_ccb->peer_cfg.mtu;
    // The MPS is the largest segment we may send, so it is held to the peer's MTU, which must
    // already be in peer_cfg. Any change sets out_cfg_fcr_present so that the peer is told the
    // value.
    if (p_cfg->fcr.mps == 0 || p_cfg->fcr.mps > mtu) {
        p_cfg->fcr.mps = mtu;
        p_ccb->out_cfg_fcr_present = TRUE;
    }
    UINT16 pool = GKI_get_pool_bufsize(e->fcr_tx_pool_id);
    // Segments also have to fit the buffers of the transmit pool. A pool buffer size of 1024
    // limits the MPS to 997; the comparison keeps the unsigned subtraction from wrapping.
    UINT16 lim = pool > 27 ? (UINT16)(pool - 27) : 0;
    if (p_cfg->fcr.mps > lim) {
        L2CAP_TRACE_WARNING("CFG: Overriding MPS to %d (orig %d)", lim, p_cfg->fcr.mps);
        p_cfg->fcr.mps = lim;
        p_ccb->out_cfg_fcr_present = TRUE;
    }
    // ERTM always puts the options in the response, since that is how the peer learns the timeouts
    // chosen by l2c_fcr_adj_our_rsp_options.
    if (mode == L2CAP_FCR_ERTM_MODE) p_ccb->out_cfg_fcr_present = TRUE;
    p_ccb->peer_cfg.fcr = p_cfg->fcr;
    p_ccb->peer_cfg.fcr_present = TRUE;
    return 1;
}

// Picks the timeouts used by l2c_fcr_start_timer. Modes without retransmission get 0. On a channel
// with p_llcb they are the peer's values plus 500 ms, so 700 becomes 1200, or 1000 when the peer
// gave none.
void l2c_fcr_adj_monitor_retran_timeout(l2c_ccb* p_ccb) {
    l2c_fcr_opts* o = &p_ccb->our_cfg.fcr;
    if (o->mode != L2CAP_FCR_ERTM_MODE) {
        o->mon_tout = o->rtrans_tout = 0;
    } else if (p_ccb->p_llcb) {
        UINT16 pm = p_ccb->peer_cfg.fcr.mon_tout, pr = p_ccb->peer_cfg.fcr.rtrans_tout;
        o->mon_tout = pm ? (UINT16)(pm + 500) : 1000;
        o->rtrans_tout = pr ? (UINT16)(pr + 500) : 1000;
    } else {
        o->mon_tout = 12000;
        o->rtrans_tout = 2000;
    }
    L2CAP_TRACE_DEBUG("l2c_fcr_adj_monitor_retran_timeout: mon_tout:%d, rtrans_tout:%d", o->mon_tout,
                      o->rtrans_tout);
}

void l2c_fcr_adj_our_rsp_options(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    p_cfg->fcr_present = p_ccb->out_cfg_fcr_present;
    // Set earlier by l2c_fcr_process_peer_cfg_req when ERTM was agreed or the MPS was changed;
    // otherwise the response carries no FCR options.
    if (!p_cfg->fcr_present) return;
    // Has to run before our_cfg's timeouts are copied into the response at the end.
    l2c_fcr_adj_monitor_retran_timeout(p_ccb);
    l2c_fcr_opts* peer = &p_ccb->peer_cfg.fcr;
    if (peer->tx_win_sz > p_ccb->our_cfg.fcr.tx_win_sz) {
        L2CAP_TRACE_DEBUG("%s: adjusting requested tx_win_sz from %i to %i", "l2c_fcr_adj_our_rsp_options",
                          peer->tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz);
        // Lowered in peer_cfg itself and not just in the response, so that
        // l2c_fcr_is_flow_controlled keeps to the window the peer is told.
        peer->tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
    }
    p_cfg->fcr.mode = peer->mode;
    p_cfg->fcr.tx_win_sz = peer->tx_win_sz;
    p_cfg->fcr.max_transmit = peer->max_transmit;
    p_cfg->fcr.mps = peer->mps;
    p_cfg->fcr.rtrans_tout = p_ccb->our_cfg.fcr.rtrans_tout;
    p_cfg->fcr.mon_tout = p_ccb->our_cfg.fcr.mon_tout;
}

// Called on the peer's answer to our request. TRUE means another mode was chosen and a new request
// sent. FALSE leaves the answer to the caller, and may also mean that the tries ran out or the
// channel was disconnected.
BOOLEAN l2c_fcr_renegotiate_chan(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    l2c_ertm_info* e = &p_ccb->ertm_info;
    UINT8 peer_mode = p_cfg->fcr.mode;
    if (p_cfg->result != L2CAP_CFG_UNACCEPTABLE_PARAMS || !p_cfg->fcr_present ||
        (p_ccb->config_done & RECONFIG_FLAG) || peer_mode == p_ccb->our_cfg.fcr.mode)
        return FALSE;
    // Limits the rounds: with fcr_cfg_tries at 2, the first refusal may lead to a new proposal,
    // while the second sets the result to failed.
    if (--p_ccb->fcr_cfg_tries == 0) {
        p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
        L2CAP_TRACE_WARNING("l2c_fcr_renegotiate_chan (Max retries exceeded)");
        return FALSE;
    }
    BOOLEAN can_renegotiate = FALSE;
    // The mode only ever steps down, from streaming to ERTM or basic and from ERTM to basic, so
    // the proposals can't alternate. Streaming goes to ERTM only when the peer proposed ERTM
    // itself.
    switch (p_ccb->our_cfg.fcr.mode) {
        case L2CAP_FCR_ERTM_MODE:
            if (e->allowed_modes & L2CAP_FCR_CHAN_OPT_BASIC) {
                L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
                can_renegotiate = TRUE;
                p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
            }
            break;
        case L2CAP_FCR_STREAM_MODE:
            if (peer_mode == L2CAP_FCR_ERTM_MODE && (e->allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
                L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying ERTM)");
                can_renegotiate = TRUE;
                p_ccb->our_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
            } else if (e->allowed_modes & L2CAP_FCR_CHAN_OPT_BASIC) {
                L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
                can_renegotiate = TRUE;
                p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
            }
            break;
        default:
            break;
    }
    if (!can_renegotiate) {
        L2CAP_TRACE_WARNING("L2C CFG:  Channels incompatible (local %d, peer %d)", p_ccb->our_cfg.fcr.mode,
                            peer_mode);
        l2cu_disconnect_chnl(p_ccb);
        return FALSE;
    }
    if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
        // Basic mode has no FCS or extended flow specification, so these options are withdrawn,
        // and the MTU is cut to what basic mode allows here.
        p_ccb->our_cfg.fcs_present = FALSE;
        p_ccb->our_cfg.ext_flow_spec_present = FALSE;
        if (p_ccb->our_cfg.mtu_present && p_ccb->our_cfg.mtu > L2CAP_MTU_SIZE) {
            L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_ccb->our_cfg.mtu);
            p_ccb->our_cfg.mtu = L2CAP_MTU_SIZE;
        }
    }
    l2cu_process_our_cfg_req(p_ccb, &p_ccb->our_cfg);
    l2cu_send_peer_config_req(p_ccb, &p_ccb->our_cfg);
    // Started again so that the new round gets the full configuration time.
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
    return TRUE;
}
