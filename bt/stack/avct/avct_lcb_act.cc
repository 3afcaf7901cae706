/* AVCTP messages: control-channel messages cut into packets and reassembled, browsing
 * messages as single packets, and the answer for a PID served by nobody here. */
#include <string.h>

#include "avct_int.h"
#include "disp_gates.h"
#include "l2c_api.h"

// Moves messages between connections and L2CAP, with avct_cb holding the links, browsing blocks
// and connections they share. Outgoing control packets pass through write_pkt, which queues them
// in tx_q while the channel is congested; avct_lcb_cong_ind later sends them in order. Incoming
// control fragments gather in p_rx_msg until the END packet. Both channels meet in deliver, which
// picks the connection by PID. Each send or receive call takes over its buffer, so it is passed
// on, kept or freed on every path.
tAVCT_CB avct_cb;

// Header bytes by packet type: SINGLE has the first byte and the PID, START adds a packet count,
// CONT and END have the first byte alone.
extern const UINT8 avct_lcb_pkt_type_len[] = {3, 4, 1, 1};

static UINT8* data_of(BT_HDR* p) {
    return (UINT8*)(p + 1) + p->offset;
}

static void write_pkt(tAVCT_LCB* p_lcb, BT_HDR* p) {
    if (p_lcb->cong) {
        GKI_enqueue(&p_lcb->tx_q, p);
        return;
    }
    DispAvct(p, FALSE);
    // A result of 2 reports congestion, so the packets that follow are queued.
    if (L2CA_DataWrite(p_lcb->ch_lcid, p) == 2) p_lcb->cong = TRUE;
}

void avct_lcb_send_msg(tAVCT_LCB* p_lcb, BT_HDR* p_buf, UINT8 label, UINT8 cr, UINT16 pid) {
    UINT16 m = p_lcb->peer_mtu;
    UINT16 len = p_buf->len;
    UINT8 type;
    UINT8 nosp = 0;
    if ((UINT32)len + 3 <= m) {
        type = AVCT_PKT_TYPE_SINGLE;
    } else {
        type = AVCT_PKT_TYPE_START;
        // START carries m-4 bytes and each later packet m-1, rounded up. With m 672 and len 2000,
        // START takes 668, leaving 1332, which needs two more: nosp is 3.
        nosp = (UINT8)(1 + ((UINT32)len + 4 - m + (m - 1) - 1) / (m - 1));
    }
    for (;;) {
        BT_HDR* p;
        UINT8 hlen = avct_lcb_pkt_type_len[type];
        BOOLEAN last = type == AVCT_PKT_TYPE_SINGLE || type == AVCT_PKT_TYPE_END;
        if (last) {
            // The last packet reuses the caller's buffer, its header written into the space before
            // the data; a SINGLE therefore needs an offset of at least 3.
            p = p_buf;
        } else {
            p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + m + 23));
            if (p == NULL) {
                AVCT_TRACE_ERROR("avct_lcb_send_msg cannot alloc buffer!!");
                GKI_freebuf(p_buf);
                return;
            }
            UINT16 n = (UINT16)(m - hlen);
            // Once the header is put in front, 15 bytes stay free before the packet. It ends at 15
            // + m, inside the m + 23 allocated.
            p->offset = (UINT16)(hlen + 15);
            p->len = n;
            memcpy(data_of(p), data_of(p_buf), n);
            p_buf->offset = (UINT16)(p_buf->offset + n);
            p_buf->len = (UINT16)(p_buf->len - n);
        }
        p->offset = (UINT16)(p->offset - hlen);
        p->len = (UINT16)(p->len + hlen);
        UINT8* h = data_of(p);
        h[0] = (UINT8)((label << 4) | (type << 2) | cr);
        if (type == AVCT_PKT_TYPE_SINGLE) {
            h[1] = (UINT8)(pid >> 8);
            h[2] = (UINT8)pid;
        } else if (type == AVCT_PKT_TYPE_START) {
            h[1] = nosp;
            h[2] = (UINT8)(pid >> 8);
            h[3] = (UINT8)pid;
        }
        p->layer_specific = 1;
        write_pkt(p_lcb, p);
        if (last) break;
        // The remainder fits one packet when it is at most m-1, as END adds one header byte.
        type = p_buf->len < m ? AVCT_PKT_TYPE_END : AVCT_PKT_TYPE_CONT;
    }
    AVCT_TRACE_DEBUG("avct_lcb_send_msg tx_q_count:%d", p_lcb->tx_q.count);
}

void avct_lcb_cong_ind(tAVCT_LCB* p_lcb, BOOLEAN cong) {
    p_lcb->cong = cong;
    BT_HDR* p;
    // cong is tested again each time round because a write may set it; the rest then stays queued.
    while (!p_lcb->cong && (p = (BT_HDR*)GKI_dequeue(&p_lcb->tx_q)) != NULL) {
        DispAvct(p, FALSE);
        if (L2CA_DataWrite(p_lcb->ch_lcid, p) == 2) p_lcb->cong = TRUE;
    }
}

BT_HDR* avct_lcb_msg_asmbl(tAVCT_LCB* p_lcb, BT_HDR* p_buf) {
    UINT8* p = data_of(p_buf);
    if (p_buf->len < 1 || p_buf->len < avct_lcb_pkt_type_len[(p[0] >> 2) & 3]) {
        AVCT_TRACE_WARNING("Bad length during reassembly");
        GKI_freebuf(p_buf);
        return NULL;
    }
    UINT8 type = (UINT8)((p[0] >> 2) & 3);
    if (type == AVCT_PKT_TYPE_SINGLE) {
        if (p_lcb->p_rx_msg) {
            AVCT_TRACE_WARNING("Got single during reassembly");
            GKI_freebuf(p_lcb->p_rx_msg);
            p_lcb->p_rx_msg = NULL;
        }
        return p_buf;
    }
    if (type == AVCT_PKT_TYPE_START) {
        if (p_lcb->p_rx_msg) {
            AVCT_TRACE_WARNING("Got start during reassembly");
            GKI_freebuf(p_lcb->p_rx_msg);
        }
        // Copies the first byte over the packet count, so a reassembled message starts like a
        // SINGLE: first byte, then PID. deliver can then read both alike.
        p[1] = p[0];
        p_buf->offset++;
        p_buf->len--;
        p_lcb->p_rx_msg = p_buf;
        return NULL;
    }
    BT_HDR* rx = p_lcb->p_rx_msg;
    if (rx == NULL) {
        AVCT_TRACE_WARNING("Pkt type=%d out of order", type);
        GKI_freebuf(p_buf);
        return NULL;
    }
    UINT16 add = (UINT16)(p_buf->len - 1);
    UINT32 room = GKI_get_buf_size(rx) - sizeof(BT_HDR);
    // The message grows inside the buffer its START arrived in. With room 1000, offset 10 and len
    // 600, 390 more bytes fit; 391 drop the whole message, and its later fragments count as out of
    // order.
    if ((UINT32)rx->offset + rx->len + add > room) {
        AVCT_TRACE_WARNING("Fragmented message to big!");
        GKI_freebuf(p_buf);
        GKI_freebuf(rx);
        p_lcb->p_rx_msg = NULL;
        return NULL;
    }
    memcpy(data_of(rx) + rx->len, p + 1, add);
    rx->len = (UINT16)(rx->len + add);
    GKI_freebuf(p_buf);
    if (type == AVCT_PKT_TYPE_END) {
        p_lcb->p_rx_msg = NULL;
        return rx;
    }
    return NULL;
}

static tAVCT_CCB* ccb_by_pid(tAVCT_LCB* p_lcb, UINT16 pid) {
    /* a browsing block's connections are those of its link */
    const tAVCT_LCB* link = (p_lcb >= avct_cb.bcb && p_lcb < avct_cb.bcb + AVCT_NUM_LINKS)
                                ? &avct_cb.lcb[p_lcb - avct_cb.bcb]
                                : p_lcb;
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (c->allocated && c->p_lcb == link && c->pid == pid) return c;
    }
    return NULL;
}

/* A whole message: to the connection of its PID, or answered with IPID. */
static void deliver(tAVCT_LCB* p_lcb, BT_HDR* p_buf, BOOLEAN browse) {
    UINT8* p = data_of(p_buf);
    if (p_buf->len < 3) {
        AVCT_TRACE_WARNING("Bad length during reassembly");
        GKI_freebuf(p_buf);
        return;
    }
    UINT8 label = (UINT8)(p[0] >> 4);
    UINT8 cr_ipid = (UINT8)(p[0] & 3);
    UINT16 pid = (UINT16)((p[1] << 8) | p[2]);
    // The low bit marks an unknown PID, which only a response can report, so a command carrying it
    // is dropped.
    if (cr_ipid == 1) {
        AVCT_TRACE_WARNING("Invalid cr_ipid");
        GKI_freebuf(p_buf);
        return;
    }
    tAVCT_CCB* c = ccb_by_pid(p_lcb, pid);
    if (c != NULL && c->p_msg_cback != NULL) {
        p_buf->offset = (UINT16)(p_buf->offset + 3);
        p_buf->len = (UINT16)(p_buf->len - 3);
        c->p_msg_cback((UINT8)(c - avct_cb.ccb), label, cr_ipid, p_buf);
        return;
    }
    AVCT_TRACE_WARNING("No ccb for PID=%x", pid);
    GKI_freebuf(p_buf);
    // Only commands are answered; rejecting responses could set two sides answering each other
    // endlessly.
    if (cr_ipid != AVCT_CMD) return;
    BT_HDR* r = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
    if (r == NULL) return;
    r->offset = 12;
    r->len = 3;
    UINT8* q = data_of(r);
    q[0] = (UINT8)((label << 4) | AVCT_REJ);
    q[1] = (UINT8)(pid >> 8);
    q[2] = (UINT8)pid;
    r->layer_specific = browse ? 2 : 1;
    DispAvct(r, FALSE);
    L2CA_DataWrite(p_lcb->ch_lcid, r);
}

void avct_lcb_msg_ind(tAVCT_LCB* p_lcb, BT_HDR* p_buf) {
    p_buf->layer_specific = 1;
    DispAvct(p_buf, TRUE);
    BT_HDR* m = avct_lcb_msg_asmbl(p_lcb, p_buf);
    if (m != NULL) deliver(p_lcb, m, FALSE);
}

void avct_bcb_send_msg(tAVCT_LCB* p_lcb, BT_HDR* p_buf, UINT8 label, UINT8 cr, UINT16 pid) {
    // Browsing messages are not cut: at an MTU of 672, 669 bytes go out and 670 are dropped.
    if ((UINT32)p_buf->len + 3 > p_lcb->peer_mtu || p_buf->offset < 3) {
        AVCT_TRACE_ERROR("avct_bcb_send_msg msg len (%d) exceeds peer mtu(%d-%d)!!", p_buf->len,
                         p_lcb->peer_mtu, 3);
        GKI_freebuf(p_buf);
        return;
    }
    p_buf->offset = (UINT16)(p_buf->offset - 3);
    p_buf->len = (UINT16)(p_buf->len + 3);
    UINT8* h = data_of(p_buf);
    h[0] = (UINT8)((label << 4) | cr);
    h[1] = (UINT8)(pid >> 8);
    h[2] = (UINT8)pid;
    p_buf->layer_specific = 2;
    DispAvct(p_buf, FALSE);
    L2CA_DataWrite(p_lcb->ch_lcid, p_buf);
}

void avct_bcb_msg_ind(tAVCT_LCB* p_lcb, BT_HDR* p_buf) {
    p_buf->layer_specific = 2;
    DispAvct(p_buf, TRUE);
    UINT8* p = data_of(p_buf);
    // An empty packet has no first byte to read; it passes as type 0 and deliver frees it for its
    // length.
    UINT8 type = p_buf->len ? (UINT8)((p[0] >> 2) & 3) : 0;
    if (type != AVCT_PKT_TYPE_SINGLE) {
        AVCT_TRACE_WARNING("Pkt type=%d - fragmentation not allowed. drop it", type);
        GKI_freebuf(p_buf);
        return;
    }
    deliver(p_lcb, p_buf, TRUE);
}
