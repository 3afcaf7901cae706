/* Transmit scheduling: how many packets each link may have in the controller, how the
 * pool buffers are shared among channels (congestion), the weighted round robin of the
 * three channel priorities, and the hand-over of packets to the HCI transport, cut into
 * controller-sized segments there. No allocation on this path: buffers only move
 * between queues. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "btu_transport.h"
#include "hcisu.h"
#include "l2c_int.h"

/* the manufacturer whose controller takes the ACL-priority vendor command (a build setting) */
#ifndef L2C_ACL_PRIORITY_MANUFACTURER
#define L2C_ACL_PRIORITY_MANUFACTURER 0x000F
#endif
// The top six bits of this opcode are 0x3F, the group that HCI reserves for vendor commands.
#define HCI_VSC_ACL_PRIORITY 0xFC57

// Total and free count are set to the same value, so this belongs to a moment when the controller
// holds no packets. Completions are later added to the free count.
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs) {
    l2cb.num_lm_acl_bufs = l2cb.controller_xmit_window = num_lm_acl_bufs;
}

UINT16 l2c_free_controller_bufs(void) {
    return l2cb.controller_xmit_window;
}

UINT16 l2c_controller_buf_count(void) {
    return l2cb.num_lm_acl_bufs;
}

// Packets that must not be flushed carry flag 0 if the controller supports it, and the ordinary
// start flag if not. l2cu_set_acl_hci_header ORs the stored value straight into the handle word.
void l2cu_set_non_flushable_pbf(BOOLEAN enable) {
    l2cb.non_flushable_pbf = enable ? 0x0000 : (UINT16)(L2CAP_PKT_START << L2CAP_PKT_TYPE_SHIFT);
}

UINT8 l2cu_get_num_hi_priority(void) {
    UINT8 n = 0;
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (l2cb.lcb_pool[i].in_use && l2cb.lcb_pool[i].acl_priority == 1) n++;
    return n;
}

// Divides the controller's buffers among the links and is to be run again when links or priorities
// change. Priority links get up to 4 each, the others share the rest. If the rest is smaller than
// their number, they get quota 0 and draw from one common round robin quota.
void l2c_link_adjust_allocation(void) {
    if (l2cb.num_links_active == 0) {
        l2cb.round_robin_quota = l2cb.round_robin_unacked = 0;
        return;
    }
    UINT16 hi = 0, lo = 0;
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        if (!l2cb.lcb_pool[i].in_use) continue;
        if (l2cb.lcb_pool[i].acl_priority == 1)
            hi++;
        else
            lo++;
    }
    // One buffer is set aside as soon as there is a normal link, so that priority links cannot
    // take the whole controller.
    UINT16 extra = lo > 0 ? 1 : 0;
    UINT16 total = l2cb.num_lm_acl_bufs;
    UINT16 qq = 4;
    while (qq > 0 && hi * qq + extra > total) qq--;
    // With 8 buffers, 2 priority and 3 normal links, 2 * 4 + 1 exceeds 8, so qq drops to 3 and
    // low_quota is 8 - 6 = 2. That is less than 3 links, so the normal ones share a round robin
    // quota of 2.
    UINT16 low_quota = total > hi * qq ? (UINT16)(total - hi * qq) : 1;
    UINT16 each = 0, rest = 0;
    if (lo > 0 && low_quota < lo) {
        l2cb.round_robin_quota = low_quota;
    } else {
        l2cb.round_robin_quota = l2cb.round_robin_unacked = 0;
        if (lo) {
            // With 10 buffers, 1 priority and 4 normal links, low_quota is 6: each gets 1, and the
            // remainder of 2 goes to the first two links in the pool.
            each = (UINT16)(low_quota / lo);
            rest = (UINT16)(low_quota % lo);
        }
    }
    L2CAP_TRACE_EVENT(
        "l2c_link_adjust_allocation  num_hipri: %u  num_lowpri: %u  low_quota: %u  round_robin_quota: %u  "
        "qq: %u",
        hi, lo, low_quota, l2cb.round_robin_quota, qq);
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        if (!p->in_use) continue;
        if (p->acl_priority == 1) {
            p->link_xmit_quota = qq;
        } else {
            UINT16 q = l2cb.round_robin_quota ? 0 : each;
            if (!l2cb.round_robin_quota && rest) {
                q++;
                rest--;
            }
            // A link that moves from its own quota to the shared one brings along its packets
            // still in the controller. Without this the common count would be too low, and later
            // completions would reduce it for packets it had not counted.
            if (p->link_xmit_quota > 0 && q == 0)
                l2cb.round_robin_unacked = (UINT16)(l2cb.round_robin_unacked + p->sent_not_acked);
            p->link_xmit_quota = q;
        }
        L2CAP_TRACE_EVENT("l2c_link_adjust_allocation LCB %d   Priority: %d  XmitQuota: %d", i,
                          p->acl_priority, p->link_xmit_quota);
        L2CAP_TRACE_EVENT("        SentNotAcked: %d  RRUnacked: %d", p->sent_not_acked,
                          l2cb.round_robin_unacked);
        // The new quota may have opened room for packets already queued. The link timer picks them
        // up later, so nothing is sent while the quotas are still being dealt out.
        if (p->link_state == LINK_CONNECTED && !GKI_queue_is_empty(&p->link_xmit_data_q) &&
            p->sent_not_acked < p->link_xmit_quota)
            btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
    }
}

// Sets how many buffers each channel may queue before it is congested. The channels' data rates
// are summed per pool, the pool's free share is divided by that sum, and each channel gets the
// result times its transmit rate.
void l2c_link_adjust_chnl_allocation(void) {
    UINT32 weight[GKI_NUM_TOTAL_BUF_POOLS];
    UINT32 reserved[GKI_NUM_TOTAL_BUF_POOLS];
    UINT32 qpw[GKI_NUM_TOTAL_BUF_POOLS];
    memset(weight, 0, sizeof weight);
    memset(reserved, 0, sizeof reserved);
    for (int i = 0; i < MAX_L2CAP_CHANNELS; i++) {
        l2c_ccb* c = &l2cb.ccb_pool[i];
        if (!c->in_use) continue;
        if (c->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
            weight[L2CAP_DEFAULT_POOL_ID] += (UINT32)c->tx_data_rate + c->rx_data_rate;
        } else {
            if (c->ertm_info.user_tx_pool_id < GKI_NUM_TOTAL_BUF_POOLS)
                weight[c->ertm_info.user_tx_pool_id] += c->tx_data_rate;
            if (c->ertm_info.user_rx_pool_id < GKI_NUM_TOTAL_BUF_POOLS)
                weight[c->ertm_info.user_rx_pool_id] += c->rx_data_rate;
            // Retransmission windows kept in the default pool are set aside first, since those
            // buffers stay in use until the peer acknowledges them.
            if (c->ertm_info.fcr_tx_pool_id == L2CAP_DEFAULT_POOL_ID)
                reserved[L2CAP_DEFAULT_POOL_ID] += c->peer_cfg.fcr.tx_win_sz;
            if (c->ertm_info.fcr_rx_pool_id == L2CAP_DEFAULT_POOL_ID)
                reserved[L2CAP_DEFAULT_POOL_ID] += c->peer_cfg.fcr.tx_win_sz;
        }
    }
    for (int id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; id++) {
        UINT32 count = GKI_poolcount((UINT8)id);
        if (!weight[id])
            qpw[id] = 0;
        else if (count <= reserved[id])
            qpw[id] = 1;
        else
            qpw[id] = (count - reserved[id]) / weight[id] + 1;
        if (weight[id])
            L2CAP_TRACE_DEBUG(
                "POOL ID:%d, GKI_poolcount = %u, reserved_buff = %u, weighted_chnls = %u, "
                "quota_per_weighted_chnls = %u",
                id, count, reserved[id], weight[id], qpw[id]);
    }
    for (int i = 0; i < MAX_L2CAP_CHANNELS; i++) {
        l2c_ccb* c = &l2cb.ccb_pool[i];
        if (!c->in_use) continue;
        UINT8 pool = c->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE ? (UINT8)L2CAP_DEFAULT_POOL_ID
                                                                  : c->ertm_info.user_tx_pool_id;
        UINT32 q = pool < GKI_NUM_TOTAL_BUF_POOLS ? c->tx_data_rate * qpw[pool] : 0;
        // buff_quota has 16 bits; a large product is capped, as a plain cast could turn it into a
        // tiny quota.
        c->buff_quota = (UINT16)(q > 0xFFFF ? 0xFFFF : q);
        if (c->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE)
            L2CAP_TRACE_EVENT("CID:0x%04x FCR Mode:%u UserTxPool:%u Priority:%u TxDataRate:%u Quota:%u",
                              c->local_cid, c->peer_cfg.fcr.mode, c->ertm_info.user_tx_pool_id,
                              c->ccb_priority, c->tx_data_rate, c->buff_quota);
        else
            L2CAP_TRACE_EVENT("CID:0x%04x Priority:%u TxDataRate:%u Quota:%u", c->local_cid, c->ccb_priority,
                              c->tx_data_rate, c->buff_quota);
        // A changed quota can cross a threshold without a packet being queued or sent, so the
        // channel's state is checked right away.
        l2cu_check_channel_congestion(c);
    }
}

void l2cu_check_channel_congestion(l2c_ccb* p_ccb) {
    // Without a registered service there is nobody to tell, and a quota of 0 means that congestion
    // is not tracked for this channel.
    if (!p_ccb->p_rcb || p_ccb->buff_quota == 0) return;
    UINT16 q = p_ccb->xmit_hold_q.count;
    tL2CA_CONGESTION_STATUS_CB* cb = p_ccb->p_rcb->api.pL2CA_CongestionStatus_Cb;
    // Two thresholds keep the state from flapping: with a quota of 40, congestion starts at 41
    // queued packets and ends at 20. In between, the last report stands.
    if (!p_ccb->cong_sent && q > p_ccb->buff_quota) {
        // The state is changed before the callback runs, so a write from inside it that comes back
        // here does not report the same change again.
        p_ccb->cong_sent = TRUE;
        if (cb) {
            L2CAP_TRACE_DEBUG("L2CAP - Calling CongestionStatus_Cb (TRUE),CID:0x%04x,XmitQ:%u,Quota:%u",
                              p_ccb->local_cid, q, p_ccb->buff_quota);
            cb(p_ccb->local_cid, TRUE);
        }
    } else if (p_ccb->cong_sent && q <= p_ccb->buff_quota / 2) {
        p_ccb->cong_sent = FALSE;
        if (cb) {
            L2CAP_TRACE_DEBUG(
                "L2CAP - Calling CongestionStatus_Cb (FALSE), CID: 0x%04x  xmit_hold_q.count: %u  "
                "buff_quota: %u",
                p_ccb->local_cid, q, p_ccb->buff_quota);
            /* a write from inside the callback is queued, never sent from here */
            l2cb.is_cong_cback_context = TRUE;
            cb(p_ccb->local_cid, FALSE);
            l2cb.is_cong_cback_context = FALSE;
        }
    }
}

// Puts a packet into the channel's own queue and takes it over; sending is left to
// l2c_link_check_send_pkts. Basic mode gets its L2CAP header here, while the other modes get
// theirs when a segment is built.
void l2c_enqueue_peer_data(l2c_ccb* p_ccb, BT_HDR* p_buf) {
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
        p_buf->event = p_ccb->local_cid;
        // The header is written in front of the data, so the caller must leave room there: 4 bytes
        // for this header, and 4 more for the HCI header added before sending.
        p_buf->offset = (UINT16)(p_buf->offset - L2CAP_PKT_OVERHEAD);
        UINT8* q = (UINT8*)(p_buf + 1) + p_buf->offset;
        // Written before len grows, because the L2CAP length does not count its own header: 100
        // data bytes are announced as 100, and len then becomes 104.
        UINT16_TO_STREAM(q, p_buf->len);
        UINT16_TO_STREAM(q, p_ccb->remote_cid);
        p_buf->len = (UINT16)(p_buf->len + L2CAP_PKT_OVERHEAD);
    } else {
        p_buf->event = 0;
    }
    GKI_enqueue(&p_ccb->xmit_hold_q, p_buf);
    l2cu_check_channel_congestion(p_ccb);
    l2c_lcb* l = p_ccb->p_lcb;
    // Fixed channels do not take part in the priority round robin; l2cu_get_next_buffer_to_send
    // serves them ahead of it.
    if (!l || p_ccb->local_cid < L2CAP_BASE_APPL_CID) return;
    // A smaller number is the higher priority. New data for it moves the service back at once, but
    // only while that group has quota left, so lower groups still get their turn.
    if (p_ccb->ccb_priority < l->rr_pri && l->rr_serv[p_ccb->ccb_priority].quota > 0)
        l->rr_pri = p_ccb->ccb_priority;
    if (l->link_xmit_quota == 0) l2cb.check_round_robin = TRUE;
}

void l2cu_set_acl_hci_header(BT_HDR* p_buf, l2c_ccb* p_ccb) {
    p_buf->offset = (UINT16)(p_buf->offset - 4);
    p_buf->len = (UINT16)(p_buf->len + 4);
    UINT8* q = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 data_len = (UINT16)(p_buf->len - 4);
    // A channel on an AMP controller uses the handle of that link and a flag for complete packets.
    // The full length is announced, without cutting to the ACL size.
    if (p_ccb && p_ccb->p_llcb) {
        UINT16 h = (UINT16)(p_ccb->p_llcb->handle | L2CAP_PKT_AMP_COMPLETE);
        UINT16_TO_STREAM(q, h);
        UINT16_TO_STREAM(q, data_len);
        return;
    }
    // The low two bits can override the channel's setting for a single packet; 0 follows the
    // channel. They must be read here, before l2c_link_send_to_lower reuses layer_specific for the
    // segment count.
    UINT8 f = (UINT8)(p_buf->layer_specific & 3);
    BOOLEAN flushable = f == L2CAP_FLUSHABLE_PKT ? TRUE : f ? FALSE : (p_ccb ? p_ccb->is_flushable : FALSE);
    UINT16 handle = p_ccb && p_ccb->p_lcb ? p_ccb->p_lcb->handle : 0;
    UINT16 h =
        (UINT16)(handle | (flushable ? (L2CAP_PKT_START << L2CAP_PKT_TYPE_SHIFT) : l2cb.non_flushable_pbf));
    UINT16_TO_STREAM(q, h);
    UINT16 S = btu_cb.hcit_acl_data_size;
    // The length covers the first segment only, as the transport cuts the packet. With S = 1021,
    // 1500 data bytes are announced as 1021, while p_buf->len stays at 1504. An S of 0 means no
    // cutting.
    UINT16 l = S && data_len > S ? S : data_len;
    UINT16_TO_STREAM(q, l);
}

// TRUE tells the caller not to send now; the link timer has then been started to try again. An
// idle link returns FALSE early, so a parked link is not woken without data.
BOOLEAN l2c_link_check_power_mode(l2c_lcb* p_lcb) {
    BOOLEAN queued = !GKI_queue_is_empty(&p_lcb->link_xmit_data_q);
    for (l2c_ccb* c = p_lcb->ccb_queue.p_first_ccb; c && !queued; c = c->p_next_ccb)
        if (!GKI_queue_is_empty(&c->xmit_hold_q)) queued = TRUE;
    if (!queued) return FALSE;
    UINT8 mode;
    // If the mode cannot be read, sending goes ahead instead of blocking the link.
    if (BTM_ReadPowerMode(p_lcb->remote_bd_addr, &mode) != BTM_SUCCESS) return FALSE;
    if (mode == BTM_PM_MD_PARK) {
        L2CAP_TRACE_DEBUG("LCB(0x%x) is in park mode", p_lcb->handle);
        tBTM_PM_PWR_MD md = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
        BTM_SetPowerMode(L2C_PM_ID, p_lcb->remote_bd_addr, &md);
        btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_WAIT_UNPARK_TOUT);
        return TRUE;
    }
    if (mode == BTM_PM_STS_PENDING) {
        L2CAP_TRACE_DEBUG("LCB(0x%x) is in PM pending state", p_lcb->handle);
        btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_WAIT_UNPARK_TOUT);
        return TRUE;
    }
    return FALSE;
}

// Hands a packet, HCI header included, to the transport and books what it occupies in the
// controller: the free window, the link's unacknowledged count and, for links without a quota, the
// shared count. The caller must have checked that the window is above zero.
BOOLEAN l2c_link_send_to_lower(l2c_lcb* p_lcb, BT_HDR* p_buf) {
    UINT16 S = btu_cb.hcit_acl_data_size;
    if (S == 0 || p_buf->len <= S + 4) {
        p_buf->layer_specific = 0;
        l2cb.controller_xmit_window--;
        p_lcb->sent_not_acked++;
        if (!p_lcb->link_xmit_quota) l2cb.round_robin_unacked++;
    } else {
        UINT16 segs;
        if (!p_lcb->link_xmit_quota) {
            // A link on the shared quota sends one segment per turn, so a long packet cannot use
            // up what the other links wait for.
            segs = 1;
            p_lcb->partial_segment_being_sent = TRUE;
        } else {
            // Rounds up the data without its 4-byte header: len 704 and S 300 give (704 + 295) /
            // 300 = 3 segments for 700 bytes.
            segs = (UINT16)((p_buf->len + S - 5) / S);
            UINT16 room = p_lcb->link_xmit_quota > p_lcb->sent_not_acked
                              ? (UINT16)(p_lcb->link_xmit_quota - p_lcb->sent_not_acked)
                              : 1;
            UINT16 lim = l2cb.controller_xmit_window < room ? l2cb.controller_xmit_window : room;
            if (lim == 0) lim = 1;
            if (segs > lim) {
                // If 3 segments are needed and 2 fit, the transport sends 2 and returns the rest
                // through l2c_link_segments_xmitted. Until then the flag stops further packets on
                // this link, since continuation segments must follow their start directly.
                segs = lim;
                p_lcb->partial_segment_being_sent = TRUE;
            }
        }
        p_buf->layer_specific = segs;
        l2cb.controller_xmit_window =
            (UINT16)(l2cb.controller_xmit_window > segs ? l2cb.controller_xmit_window - segs : 0);
        p_lcb->sent_not_acked = (UINT16)(p_lcb->sent_not_acked + segs);
        if (!p_lcb->link_xmit_quota) l2cb.round_robin_unacked = (UINT16)(l2cb.round_robin_unacked + segs);
    }
    L2CAP_TRACE_DEBUG("TotalWin=%d,Hndl=0x%x,Quota=%d,Unack=%d,RRQuota=%d,RRUnack=%d",
                      l2cb.controller_xmit_window, p_lcb->handle, p_lcb->link_xmit_quota,
                      p_lcb->sent_not_acked, l2cb.round_robin_quota, l2cb.round_robin_unacked);
    // The buffer belongs to the transport from here on, which is why the counters are updated and
    // traced first.
    btu_transport_send(p_buf, HCISU_MSG_ACL_DATA);
    return TRUE;
}

// Queues p_buf if there is one, then sends what the limits allow. Without a buffer it just
// continues with waiting data, and without a link it runs the shared round robin. Buffers placed
// in the link queue must already carry their HCI header.
void l2c_link_check_send_pkts(l2c_lcb* p_lcb, l2c_ccb* p_ccb, BT_HDR* p_buf) {
    BOOLEAN single_write = FALSE;
    if (p_buf && p_lcb) {
        p_buf->event = p_ccb ? p_ccb->local_cid : 0;
        p_buf->layer_specific = 0;
        GKI_enqueue(&p_lcb->link_xmit_data_q, p_buf);
        // A write for a particular channel sends from the link queues only; the channel queues are
        // left for calls without such a buffer.
        if (p_ccb) single_write = TRUE;
        if (p_lcb->link_xmit_quota == 0) l2cb.check_round_robin = TRUE;
    } else if (p_buf) {
        GKI_freebuf(p_buf);
    }
    // Inside the callback that ends congestion, packets are queued and nothing more, so sending
    // does not nest within the code that triggered the callback.
    if (l2cb.is_cong_cback_context) return;
    if (p_lcb && p_lcb->link_xmit_quota > 0) {
        // The power mode comes last because that check may wake the link and start a timer, which
        // is pointless when the link cannot send anyway.
        if (p_lcb->partial_segment_being_sent || p_lcb->link_state != LINK_CONNECTED ||
            l2c_link_check_power_mode(p_lcb))
            return;
        BT_HDR* b;
        // The limits stand before the dequeue in the condition, so no buffer is taken out that
        // could not be sent. The link queue goes first: it holds remainders of partly sent
        // packets.
        while (l2cb.controller_xmit_window > 0 && p_lcb->sent_not_acked < p_lcb->link_xmit_quota &&
               !p_lcb->partial_segment_being_sent &&
               (b = (BT_HDR*)GKI_dequeue(&p_lcb->link_xmit_data_q)) != NULL)
            l2c_link_send_to_lower(p_lcb, b);
        if (!single_write) {
            while (l2cb.controller_xmit_window > 0 && p_lcb->sent_not_acked < p_lcb->link_xmit_quota &&
                   !p_lcb->partial_segment_being_sent && (b = l2cu_get_next_buffer_to_send(p_lcb)) != NULL)
                l2c_link_send_to_lower(p_lcb, b);
        }
        // Data and quota are left, so the controller's window or a partial packet stopped the
        // loop. The timer makes sure that the link is looked at again.
        if (!GKI_queue_is_empty(&p_lcb->link_xmit_data_q) && p_lcb->sent_not_acked < p_lcb->link_xmit_quota)
            btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_FLOW_CONTROL_TOUT);
        return;
    }
    int start = 0;
    if (p_lcb) {
        int idx = (int)(p_lcb - l2cb.lcb_pool);
        // A direct write begins with its own link. Other calls begin with the one after it, so
        // after link 2 the scan starts at 3 and the link just served comes last.
        start = single_write ? idx : (idx + 1) % MAX_L2CAP_LINKS;
    }
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        if (l2cb.controller_xmit_window == 0 || l2cb.round_robin_unacked >= l2cb.round_robin_quota) break;
        l2c_lcb* l = &l2cb.lcb_pool[(start + i) % MAX_L2CAP_LINKS];
        // Links with their own quota are served above and do not count against the shared one, so
        // the scan passes them by. The others send at most one packet per pass.
        if (!l->in_use || l->partial_segment_being_sent || l->link_state != LINK_CONNECTED ||
            l->link_xmit_quota)
            continue;
        if (l2c_link_check_power_mode(l)) continue;
        BT_HDR* b = (BT_HDR*)GKI_dequeue(&l->link_xmit_data_q);
        if (b) {
            l2c_link_send_to_lower(l, b);
        } else if (single_write) {
            break;
        } else if ((b = l2cu_get_next_buffer_to_send(l)) != NULL) {
            l2c_link_send_to_lower(l, b);
        }
    }
    // The flag stays set while the shared budget is used up, so that completions on a priority
    // link give the waiting links another try.
    if (l2cb.controller_xmit_window > 0 && l2cb.round_robin_unacked < l2cb.round_robin_quota)
        l2cb.check_round_robin = FALSE;
}

// Takes back the unsent rest of a packet from the transport and goes on with it, or frees it if
// its link is gone or no longer connected.
void l2c_link_segments_xmitted(BT_HDR* p_msg) {
    UINT8* p = (UINT8*)(p_msg + 1) + p_msg->offset;
    UINT16 handle = p_msg->len >= 2 ? (UINT16)((p[0] | (p[1] << 8)) & 0x0FFF) : 0xFFFF;
    l2c_lcb* l = l2cu_find_lcb_by_handle(handle);
    if (!l) {
        L2CAP_TRACE_WARNING("L2CAP - rcvd segment complete, unknown handle: %d", handle);
        GKI_freebuf(p_msg);
        return;
    }
    if (l->link_state != LINK_CONNECTED) {
        GKI_freebuf(p_msg);
        return;
    }
    // The rest goes to the head, as its segments must precede newer packets. The flag is cleared
    // before the call, which would otherwise return without sending.
    GKI_enqueue_head(&l->link_xmit_data_q, p_msg);
    l->partial_segment_being_sent = FALSE;
    l2c_link_check_send_pkts(l, NULL, NULL);
}

void l2c_link_process_num_completed_pkts(UINT8* p) {
    /* the event's parameter length stands in the byte before its parameters */
    UINT8 evt_len = p[-1];
    UINT8 n = p[0];
    // The claimed number of entries is cut to what the event can hold: with a length of 9, a claim
    // of 5 entries becomes (9 - 1) / 4 = 2.
    if ((UINT16)n * 4 + 1 > evt_len) n = (UINT8)((evt_len - 1) / 4);
    UINT8* e = p + 1;
    for (UINT8 i = 0; i < n; i++, e += 4) {
        UINT16 handle = (UINT16)((e[0] | (e[1] << 8)) & 0x0FFF);
        UINT16 num = (UINT16)(e[2] | (e[3] << 8));
        // The window is credited even if the handle is unknown, because the controller's buffers
        // are free again although the link has gone.
        l2cb.controller_xmit_window = (UINT16)(l2cb.controller_xmit_window + num);
        l2c_lcb* l = l2cu_find_lcb_by_handle(handle);
        if (l) {
            if (!l->link_xmit_quota)
                l2cb.round_robin_unacked =
                    (UINT16)(l2cb.round_robin_unacked > num ? l2cb.round_robin_unacked - num : 0);
            // Stops at zero: the count is unsigned, and a larger completion would wrap it and
            // block the link's quota.
            l->sent_not_acked = (UINT16)(l->sent_not_acked > num ? l->sent_not_acked - num : 0);
            l2c_link_check_send_pkts(l, NULL, NULL);
            // The call above served just the priority link with its own quota. The buffers it
            // freed may also let the links on the shared quota go on, which takes a call without a
            // link.
            if (l->acl_priority == 1 && l2cb.check_round_robin &&
                l2cb.round_robin_unacked < l2cb.round_robin_quota)
                l2c_link_check_send_pkts(NULL, NULL, NULL);
            L2CAP_TRACE_DEBUG("TotalWin=%d,LinkUnack(0x%x)=%d,RRCheck=%d,RRUnack=%d",
                              l2cb.controller_xmit_window, handle, l->sent_not_acked, l2cb.check_round_robin,
                              l2cb.round_robin_unacked);
        } else {
            L2CAP_TRACE_DEBUG("TotalWin=%d,Handle=0x%x,RRCheck=%d,RRUnack=%d", l2cb.controller_xmit_window,
                              handle, l2cb.check_round_robin, l2cb.round_robin_unacked);
        }
    }
    btu_check_bt_sleep();
}

/* ---- what a link sends next ---- */

static BOOLEAN pool3_busy(void) {
    return GKI_poolutilization(L2CAP_DEFAULT_POOL_ID) > 90;
}

static BOOLEAN fcr_ready(l2c_ccb* c) {
    // An unanswered poll or a busy peer stops everything, retransmissions included. These in turn
    // come before the pool and window tests, so a full window cannot block the very segments that
    // would open it.
    if (c->fcrb.wait_ack || c->fcrb.fcrb_remote_busy) return FALSE;
    if (!GKI_queue_is_empty(&c->fcrb.retrans_q)) return TRUE;
    if (GKI_queue_is_empty(&c->xmit_hold_q)) return FALSE;
    if (c->ertm_info.fcr_tx_pool_id == L2CAP_DEFAULT_POOL_ID && pool3_busy()) return FALSE;
    if (c->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE && l2c_fcr_is_flow_controlled(c)) return FALSE;
    return TRUE;
}

// Picks the channel that sends next, or NULL if none is ready. Each priority group has a quota of
// packets, and its channels take turns through p_serve_ccb, which keeps its place between calls.
l2c_ccb* l2cu_get_next_channel_in_rr(l2c_lcb* p_lcb) {
    l2c_ccb* found = NULL;
    for (int round = 0; round < L2CAP_NUM_CHNL_PRIORITY && !found; round++) {
        UINT8 pri = p_lcb->rr_pri;
        l2c_rr_serv* rr = &p_lcb->rr_serv[pri];
        for (UINT8 j = 0; j < rr->num_ccb; j++) {
            l2c_ccb* c = rr->p_serve_ccb;
            if (!c) {
                L2CAP_TRACE_ERROR("p_serve_ccb is NULL, rr_pri=%d", pri);
                return NULL;
            }
            // The pointer moves on before the channel is tested, so the next search starts behind
            // it whether it sends or not. Channels of one priority stand together in the list; at
            // the end of the group it wraps to the first.
            if (c->p_next_ccb && c->p_next_ccb->ccb_priority == pri)
                rr->p_serve_ccb = c->p_next_ccb;
            else
                rr->p_serve_ccb = rr->p_first_ccb;
            L2CAP_TRACE_DEBUG("RR scan pri=%d, lcid=0x%04x, q_cout=%d", pri, c->local_cid,
                              c->xmit_hold_q.count);
            if (c->chnl_state != CST_OPEN) continue;
            BOOLEAN ok = c->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE ? !GKI_queue_is_empty(&c->xmit_hold_q)
                                                                      : fcr_ready(c);
            if (ok) {
                found = c;
                break;
            }
        }
        if (found && rr->quota > 0) rr->quota--;
        if (!found || rr->quota == 0) {
            p_lcb->rr_pri = (UINT8)((pri + 1) % L2CAP_NUM_CHNL_PRIORITY);
            // The group entered next gets a full quota: 15 packets for priority 0, 10 for 1 and 5
            // for 2. A group is left when its quota is spent or none of its channels is ready.
            p_lcb->rr_serv[p_lcb->rr_pri].quota = (UINT8)(15 - 5 * p_lcb->rr_pri);
        }
    }
    if (found)
        L2CAP_TRACE_DEBUG("RR service pri=%d, quota=%d, lcid=0x%04x", found->ccb_priority,
                          p_lcb->rr_serv[found->ccb_priority].quota, found->local_cid);
    return found;
}

// Returns one buffer with its HCI header on, ready for l2c_link_send_to_lower. Fixed channels come
// first in index order, so dynamic channels are served when no fixed one can send.
BT_HDR* l2cu_get_next_buffer_to_send(l2c_lcb* p_lcb) {
    for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
        l2c_ccb* f = p_lcb->p_fixed_ccbs[i];
        if (!f) continue;
        BT_HDR* b = NULL;
        if (f->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
            if (f->fcrb.wait_ack || f->fcrb.fcrb_remote_busy) continue;
            if (GKI_queue_is_empty(&f->fcrb.retrans_q)) {
                if (GKI_queue_is_empty(&f->xmit_hold_q)) continue;
                if (f->ertm_info.fcr_tx_pool_id == L2CAP_DEFAULT_POOL_ID && pool3_busy()) continue;
                if (f->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE && l2c_fcr_is_flow_controlled(f)) continue;
            }
            b = l2c_fcr_get_next_xmit_sdu_seg(f, 0);
        } else {
            b = (BT_HDR*)GKI_dequeue(&f->xmit_hold_q);
        }
        if (b) {
            l2cu_set_acl_hci_header(b, f);
            return b;
        }
    }
    l2c_ccb* c = l2cu_get_next_channel_in_rr(p_lcb);
    if (!c) return NULL;
    BT_HDR* b;
    if (c->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
        b = l2c_fcr_get_next_xmit_sdu_seg(c, 0);
        if (!b) return NULL;
    } else {
        b = (BT_HDR*)GKI_dequeue(&c->xmit_hold_q);
    }
    if (!b) return NULL;
    // Reports one packet as taken from the queue, not as received by the peer. ERTM is left out
    // here, since its packets may still have to be sent again.
    if (c->p_rcb && c->p_rcb->api.pL2CA_TxComplete_Cb && c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE)
        c->p_rcb->api.pL2CA_TxComplete_Cb(c->local_cid, 1);
    // The dequeue may have brought the queue down to half its quota, so this is where the end of
    // congestion is noticed.
    l2cu_check_channel_congestion(c);
    l2cu_set_acl_hci_header(b, c);
    return b;
}

// With reset_after_rs the command is repeated for a link that already has high priority, and the
// priority argument is ignored. Otherwise the command goes out only on a change. FALSE means that
// there is no link to the address.
BOOLEAN l2cu_set_acl_priority(BD_ADDR bd_addr, UINT8 priority, BOOLEAN reset_after_rs) {
    BOOLEAN ours = btm_cb.devcb.local_version.manufacturer == L2C_ACL_PRIORITY_MANUFACTURER;
    UINT8 ver = btm_cb.devcb.local_version.hci_version;
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(bd_addr);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_SetAclPriority");
        if (ours && ver == 3) {
            UINT8 cmd[2] = {0xFF, 0xFF};
            BTM_VendorSpecificCommand(HCI_VSC_ACL_PRIORITY, 2, cmd, NULL);
        }
        return FALSE;
    }
    // On other controllers the request counts as done, but the stored priority and the quotas stay
    // unchanged.
    if (!ours) return TRUE;
    if ((reset_after_rs && p->acl_priority == 1) || (!reset_after_rs && p->acl_priority != priority)) {
        UINT8 cmd[3];
        BOOLEAN hi = reset_after_rs ? TRUE : priority == 1;
        // The command has two forms. Version 3 takes the handle to raise a link and 0xFFFF to
        // lower it. Others take the handle and a level: raising handle 0x000B sends 0B 00 FF.
        if (ver == 3) {
            cmd[0] = hi ? (UINT8)p->handle : 0xFF;
            cmd[1] = hi ? (UINT8)(p->handle >> 8) : 0xFF;
            BTM_VendorSpecificCommand(HCI_VSC_ACL_PRIORITY, 2, cmd, NULL);
        } else {
            cmd[0] = (UINT8)p->handle;
            cmd[1] = (UINT8)(p->handle >> 8);
            cmd[2] = hi ? 0xFF : 0x00;
            BTM_VendorSpecificCommand(HCI_VSC_ACL_PRIORITY, 3, cmd, NULL);
        }
    }
    if (!reset_after_rs && p->acl_priority != priority) {
        // The new priority must be stored before the quotas are dealt out again, because
        // l2c_link_adjust_allocation reads it from the link.
        p->acl_priority = priority;
        l2c_link_adjust_allocation();
    }
    return TRUE;
}

BOOLEAN L2CA_SetAclPriority(BD_ADDR bd_addr, UINT8 priority) {
    return l2cu_set_acl_priority(bd_addr, priority, FALSE);
}
