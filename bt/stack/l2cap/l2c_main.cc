/* L2CAP's receive path: reassembly of ACL fragments in the transport task, routing of
 * whole packets in the stack task, the signalling parser, the information exchange of
 * every new link, held packets of links not yet known, and the timer dispatch. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "l2c_hooks.h"
#include "l2c_int.h"

// Reads byte by byte, because protocol fields can stand at odd addresses in a buffer. The caller
// must have checked that two bytes are present; the bytes 0x34 0x12 give 0x1234.
static UINT16 rd16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
// Every byte is widened to UINT32 before its shift: as a promoted signed int, a top byte of 0x80
// or more shifted by 24 would overflow.
static UINT32 rd32(const UINT8* p) {
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

/* ---- reassembly, in the transport task ---- */

/* The partial packet's buffer: BT_HDR, then the HCI ACL header and what was collected. */
BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_cur_msg) {
    // Called with a fragment whose HCI header is in and whose payload is still to be read. The
    // result is the buffer that takes the payload: the fragment itself, or the link's partial
    // packet. NULL means the fragment was freed here and the caller must not touch it. The zero in
    // layer_specific marks a fresh packet, the mark l2c_rcv_acl_data needs before it holds one.
    p_cur_msg->layer_specific = 0;
    // Cleared ahead of the early returns, so that l2cap_link_chk_pkt_end does not judge this
    // fragment by the link of the previous one. It is set again on the two paths that leave a
    // packet under collection.
    l2cb.p_cur_hcit_lcb = NULL;
    // Handle and length words are incomplete, so nothing can be looked up. The buffer goes up as
    // it is, and l2c_rcv_acl_data drops packets below 8 bytes.
    if (p_cur_msg->len < 4) return p_cur_msg;
    UINT8* p = (UINT8*)(p_cur_msg + 1) + p_cur_msg->offset;
    UINT16 hf = rd16(p);
    UINT16 handle = (UINT16)(hf & 0x0FFF);
    // Two bits above the 12-bit handle tell a start from a continuation; the mask removes the
    // broadcast bits above them. With a shift of 12, the word 0x200B splits into handle 0x00B and
    // flag 2.
    UINT8 pbf = (UINT8)((hf >> L2CAP_PKT_TYPE_SHIFT) & 3);
    l2c_lcb* l = l2cu_find_lcb_by_handle(handle);
    // A link that is not known yet has no place to keep a partial packet. The fragment goes up
    // alone, and the stack task decides whether to hold it.
    if (!l) return p_cur_msg;
    UINT16 hci_len = rd16(p + 2);
    if (pbf == L2CAP_PKT_START) {
        // A new start while a packet is still being collected means that the old one will get no
        // more fragments. Freeing it here keeps the rule of at most one partial packet per link,
        // and the buffer would leak if the pointer were simply overwritten.
        if (l->p_hcit_rcv_acl) {
            L2CAP_TRACE_WARNING("L2CAP - dropping incomplete pkt");
            GKI_freebuf(l->p_hcit_rcv_acl);
            l->p_hcit_rcv_acl = NULL;
        }
        /* without an L2CAP length it goes up whole, and the receiver refuses it */
        if (hci_len < L2CAP_PKT_OVERHEAD) return p_cur_msg;
        // The buffer must hold the BT_HDR, the offset, the bytes already in and the announced
        // payload before the transport reads further. The sum is wider than 16 bits and so cannot
        // wrap. With an 8-byte BT_HDR, offset 0, 4 header bytes and hci_len 1021, it needs 1033
        // bytes.
        if ((UINT32)p_cur_msg->offset + p_cur_msg->len + hci_len + sizeof(BT_HDR) >
            GKI_get_buf_size(p_cur_msg)) {
            L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d",
                                p_cur_msg->len, p_cur_msg->len + hci_len, hci_len);
            GKI_freebuf(p_cur_msg);
            return NULL;
        }
        // The link keeps the buffer across fragments, while p_cur_hcit_lcb tells
        // l2cap_link_chk_pkt_end which link this fragment was for. The link now refers to the same
        // buffer that is returned.
        l2cb.p_cur_hcit_lcb = l;
        l->p_hcit_rcv_acl = p_cur_msg;
        return p_cur_msg;
    }
    BT_HDR* part = l->p_hcit_rcv_acl;
    // A continuation without a start has nothing to be appended to. This is also where the
    // remaining fragments of a packet end up after it was dropped for its size.
    if (!part) {
        GKI_freebuf(p_cur_msg);
        return NULL;
    }
    // An empty continuation adds nothing. It is freed alone, and the partial packet stays with the
    // link to wait for the next fragment.
    if (hci_len == 0) {
        GKI_freebuf(p_cur_msg);
        return NULL;
    }
    /* what was collected: the L2CAP bytes behind the partial packet's HCI header */
    UINT16 collected = rd16((UINT8*)(part + 1) + part->offset + 2);
    // Two separate limits: the collected total must stay under L2CAP_MAX_RX_PKT, and the new
    // payload must fit into the buffer taken by the first fragment, which is not enlarged.
    // part->len already includes the 4-byte HCI header.
    if ((UINT32)hci_len + collected < L2CAP_MAX_RX_PKT &&
        (UINT32)part->offset + part->len + hci_len + sizeof(BT_HDR) <= GKI_get_buf_size(part)) {
        /* the transport reads the fragment's payload in behind the collected bytes: the
         * fragment's header is dropped, and the partial packet takes its place */
        l2cb.p_cur_hcit_lcb = l;
        UINT8* q = (UINT8*)(part + 1) + part->offset;
        // The HCI length in the partial packet grows with each accepted fragment: 27 bytes
        // followed by 20 give 47. The next fragment reads 47 back as the collected count, and
        // l2c_rcv_acl_data later sees one header that covers the whole packet.
        UINT16 total = (UINT16)(rd16(q + 2) + hci_len);
        q[2] = (UINT8)total;
        q[3] = (UINT8)(total >> 8);
        GKI_freebuf(p_cur_msg);
        return part;
    }
    L2CAP_TRACE_WARNING("L2CAP - dropping too long pkt BufLen: %d  total_len: %d  hci_len: %d", part->len,
                        collected + hci_len, hci_len);
    GKI_freebuf(p_cur_msg);
    // A packet that lost a middle fragment cannot be completed, so the collected part goes too.
    // The pointer is cleared at once, because the next start would otherwise free the same buffer
    // again.
    GKI_freebuf(part);
    l->p_hcit_rcv_acl = NULL;
    return NULL;
}

// Asked after the payload of a fragment was read. TRUE means the buffer can go to the stack task;
// FALSE means it stays with the link and more fragments are awaited.
BOOLEAN l2cap_link_chk_pkt_end(void) {
    l2c_lcb* l = l2cb.p_cur_hcit_lcb;
    // No reassembly is open for this fragment: the packet was passed through whole, so there is
    // nothing to wait for.
    if (!l || !l->p_hcit_rcv_acl) return TRUE;
    BT_HDR* part = l->p_hcit_rcv_acl;
    // The L2CAP length lies behind the 4-byte HCI header. Until both headers are in, 8 bytes
    // together, the end of the packet cannot be computed.
    if (part->len < 8) return FALSE;
    UINT8* q = (UINT8*)(part + 1) + part->offset;
    // part->len counts both headers, so an L2CAP length of 40 is complete at 48 bytes and still
    // waits at 31. Surplus bytes count as complete as well; l2c_rcv_acl_data then refuses the
    // packet, because its lengths differ.
    if ((UINT32)rd16(q + 4) + 8 <= part->len) {
        // The link gives up the buffer before it is handed on. If it kept the pointer, the next
        // start fragment would free a packet that the stack task is using.
        l->p_hcit_rcv_acl = NULL;
        l2cb.p_cur_hcit_lcb = NULL;
        return TRUE;
    }
    return FALSE;
}

/* ---- received packets, in the stack task ---- */

static void hold_packet(BT_HDR* p_msg) {
    // Here layer_specific counts timer expiries: the first takes it from 2 to 1, the second to 0
    // and releases the packet. A packet that joins while the timer is running thus waits between
    // one and two periods.
    p_msg->layer_specific = 2;
    GKI_enqueue(&l2cb.rcv_hold_q, p_msg);
    // The timer is armed for the first held packet. Later ones share the running timer; restarting
    // it for them would keep pushing back the release of the older ones.
    if (l2cb.rcv_hold_q.count == 1)
        btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_BLE_LINK_HOLD_TOUT);
}

// Takes over p_msg: every path frees it or passes it to a handler, so the caller must not use it
// afterwards. The lengths are checked before the payload is given to a parser, a channel or a
// callback.
void l2c_rcv_acl_data(BT_HDR* p_msg) {
    UINT8* p = (UINT8*)(p_msg + 1) + p_msg->offset;
    // The low byte of event names the controller. With 0 the link is found by handle; otherwise
    // the packet came over an AMP controller and its channel is found by CID alone.
    UINT8 ctrl = (UINT8)(p_msg->event & 0xFF);
    /* HCI header and L2CAP header: 8 bytes before anything is read */
    if (p_msg->len < 8) {
        L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
        GKI_freebuf(p_msg);
        return;
    }
    UINT16 hf = rd16(p);
    UINT16 handle = (UINT16)(hf & 0x0FFF);
    UINT8 pbf = (UINT8)((hf >> L2CAP_PKT_TYPE_SHIFT) & 3);
    UINT16 hci_len = rd16(p + 2);
    UINT16 l2_len = rd16(p + 4);
    UINT16 cid = rd16(p + 6);
    l2c_lcb* lcb = NULL;
    l2c_ccb* ccb = NULL;
    if (ctrl == 0) {
        // Continuations were merged in the transport task, so a packet that still carries another
        // flag here has no beginning to belong to.
        if (pbf != L2CAP_PKT_START) {
            L2CAP_TRACE_WARNING("L2CAP - expected pkt start or complete, got: %d", pbf);
            GKI_freebuf(p_msg);
            return;
        }
        lcb = l2cu_find_lcb_by_handle(handle);
        if (!lcb) {
            UINT8 op = p_msg->len > 8 ? p[8] : 0;
            // The peer's first signalling can overtake the event that makes the link known, so the
            // two requests that open a conversation are kept for a second try. The test for 0 in
            // layer_specific limits this to fresh packets: a replayed one carries 0xFFFF and is
            // freed if its handle is still unknown.
            if (cid == L2CAP_SIGNALLING_CID && p_msg->layer_specific == 0 &&
                (op == L2CAP_CMD_INFO_REQ || op == L2CAP_CMD_CONN_REQ)) {
                L2CAP_TRACE_WARNING(
                    "L2CAP - holding ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d", handle,
                    p_msg->layer_specific, cid, op, l2cb.rcv_hold_q.count);
                hold_packet(p_msg);
                return;
            }
            L2CAP_TRACE_ERROR("L2CAP - rcvd ACL for unknown handle:%d ls:%d cid:%d opcode:%d cur count:%d",
                              handle, p_msg->layer_specific, cid, op, l2cb.rcv_hold_q.count);
            GKI_freebuf(p_msg);
            return;
        }
    } else {
        L2CAP_TRACE_DEBUG("L2CAP - rcvd AMP(%d) ACL for handle:0x%02x", ctrl, handle);
        // Signalling and fixed channels are not taken from an AMP controller. Besides, the lookup
        // below needs a dynamic CID, and the link is derived from the channel it finds.
        if (cid < L2CAP_BASE_APPL_CID) {
            GKI_freebuf(p_msg);
            return;
        }
        ccb = l2cu_find_ccb_by_cid(NULL, cid);
        if (!ccb) {
            L2CAP_TRACE_WARNING("L2CAP AMP - unknown CID: 0x%04x", cid);
            GKI_freebuf(p_msg);
            return;
        }
        lcb = ccb->p_lcb;
    }
    if (ctrl == 0 && cid >= L2CAP_BASE_APPL_CID) {
        // The search is limited to the link named by the handle, so a CID that belongs to another
        // link's channel counts as unknown.
        ccb = l2cu_find_ccb_by_cid(lcb, cid);
        if (!ccb) {
            L2CAP_TRACE_WARNING("L2CAP - unknown CID: 0x%04x", cid);
            GKI_freebuf(p_msg);
            return;
        }
    }
    /* the HCI length must cover the L2CAP header and match what arrived */
    if (hci_len < L2CAP_PKT_OVERHEAD || (UINT32)hci_len + 4 > p_msg->len) {
        L2CAP_TRACE_WARNING("L2CAP - got incorrect hci header");
        GKI_freebuf(p_msg);
        return;
    }
    // From here offset and len describe the L2CAP payload alone, as handlers expect. Bytes that
    // arrived beyond the HCI length are cut off by the new len.
    p_msg->offset = (UINT16)(p_msg->offset + 8);
    p_msg->len = (UINT16)(hci_len - L2CAP_PKT_OVERHEAD);
    // Both lengths must agree exactly: an HCI length of 20 leaves 16 payload bytes, and the L2CAP
    // header must also say 16. A shorter or a longer claim drops the packet.
    if (p_msg->len != l2_len) {
        L2CAP_TRACE_WARNING("L2CAP - bad length in pkt. Exp: %d  Act: %d", l2_len, p_msg->len);
        GKI_freebuf(p_msg);
        return;
    }
    UINT8* payload = p + 8;
    if (cid == L2CAP_SIGNALLING_CID) {
        // The parser works directly in this buffer, which is freed as soon as it returns. Pointers
        // into the payload must therefore not outlive the call.
        process_l2cap_cmd(lcb, payload, l2_len);
        GKI_freebuf(p_msg);
        return;
    }
    if (cid == L2CAP_CONNECTIONLESS_CID) {
        L2CAP_TRACE_DEBUG("GOT CONNECTIONLESS DATA PSM:%d", l2_len >= 2 ? rd16(payload) : 0);
        GKI_freebuf(p_msg);
        return;
    }
    // Without a registered callback a fixed channel falls through to the test for a missing ccb
    // below, where the packet is freed.
    if (cid >= L2CAP_FIRST_FIXED_CHNL && cid <= L2CAP_LAST_FIXED_CHNL && lcb &&
        l2cb.fixed_reg[cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb) {
        int i = cid - L2CAP_FIRST_FIXED_CHNL;
        // The control block of a fixed channel is made when its first packet arrives, with the
        // options given at registration. If that fails, there is no mode to read below, so the
        // packet is dropped.
        if (!lcb->p_fixed_ccbs[i] &&
            !l2cu_initialize_fixed_ccb(lcb, cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
            GKI_freebuf(p_msg);
            return;
        }
        l2c_ccb* f = lcb->p_fixed_ccbs[i];
        // The buffer changes hands here: either the flow-control engine or the registered callback
        // owns it, and it must not be freed after this point.
        if (f->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE)
            l2c_fcr_proc_pdu(f, p_msg);
        else
            l2cb.fixed_reg[i].pL2CA_FixedData_Cb(lcb->remote_bd_addr, p_msg);
        return;
    }
    if (!ccb) {
        GKI_freebuf(p_msg);
        return;
    }
    // Packets of the retransmission and streaming modes carry control fields that l2c_fcr_proc_pdu
    // interprets. They are taken while the channel is configuring, open or moving between
    // controllers; in other states the buffer is freed here.
    if (ccb->peer_cfg.fcr.mode != L2CAP_FCR_BASIC_MODE) {
        if (ccb->chnl_state == CST_CONFIG || ccb->chnl_state == CST_OPEN || ccb->chnl_state == CST_AMP_MOVING)
            l2c_fcr_proc_pdu(ccb, p_msg);
        else
            GKI_freebuf(p_msg);
        return;
    }
    l2c_csm_execute(ccb, L2CEVT_L2CAP_DATA, p_msg);
}

// Two ways in: the hold timer ages the packets and releases the expired ones, while a call with
// FALSE releases the whole queue at once. Either way the packets run through l2c_rcv_acl_data
// again.
void l2c_process_held_packets(BOOLEAN timed_out) {
    if (GKI_queue_is_empty(&l2cb.rcv_hold_q)) return;
    BUFFER_Q out;
    GKI_init_q(&out);
    if (timed_out) {
        L2CAP_TRACE_WARNING("L2CAP HOLD TIMEOUT");
        for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&l2cb.rcv_hold_q); b;) {
            // The successor is fetched before the packet may leave the queue, since enqueuing it
            // in the other queue changes its links.
            BT_HDR* n = (BT_HDR*)GKI_getnext(b);
            // The test for 0 comes first so that the decrement cannot wrap to 0xFFFF, which would
            // keep the packet for another 65535 expiries.
            if (b->layer_specific == 0 || --b->layer_specific == 0) {
                GKI_remove_from_queue(&l2cb.rcv_hold_q, b);
                GKI_enqueue(&out, b);
            }
            b = n;
        }
    } else {
        btu_stop_timer(&l2cb.rcv_hold_tle);
        L2CAP_TRACE_WARNING("L2CAP HOLD CONTINUE");
        BT_HDR* b;
        while ((b = (BT_HDR*)GKI_dequeue(&l2cb.rcv_hold_q)) != NULL) GKI_enqueue(&out, b);
    }
    BT_HDR* b;
    while ((b = (BT_HDR*)GKI_dequeue(&out)) != NULL) {
        // This value prevents a second hold. The packets were first gathered in a local queue, so
        // the walk over rcv_hold_q is over before a handler runs.
        b->layer_specific = 0xFFFF;
        l2c_rcv_acl_data(b);
    }
    // Packets that have an expiry left need a new timer, because hold_packet arms it only when the
    // queue goes from empty to one entry.
    if (!GKI_queue_is_empty(&l2cb.rcv_hold_q))
        btu_start_timer(&l2cb.rcv_hold_tle, BTU_TTYPE_L2CAP_HOLD, L2CAP_BLE_LINK_HOLD_TOUT);
}

/* ---- configuration options ---- */

/* Parses options of a configuration request (is_req) or response into cfg. Returns the
 * number of bytes of rejected options (requests only); *p_stop set when the request is
 * to be rejected with what was counted so far. */
static UINT16 parse_cfg_options(const UINT8* p, UINT16 len, BOOLEAN is_req, l2c_cfg_info* cfg,
                                BOOLEAN* p_bad) {
    UINT16 rej = 0;
    *p_bad = FALSE;
    // A single leftover byte cannot hold type and length, so it ends the loop without an error.
    while (len >= 2) {
        UINT8 type = p[0], olen = p[1];
        // The top bit is the hint flag and not part of the type, so a known option is recognised
        // with or without it.
        UINT8 t = type & 0x7F;
        UINT16 need = 0;
        switch (t) {
            // need covers the two bytes of type and length plus the value: an MTU takes 2 + 2 = 4
            // bytes, the retransmission option 2 + 9 = 11. Zero is left for unknown types, which
            // go by their own length byte.
            case L2CAP_CFG_TYPE_MTU:
                need = 4;
                break;
            case L2CAP_CFG_TYPE_FLUSH_TOUT:
                need = 4;
                break;
            case L2CAP_CFG_TYPE_QOS:
                need = 24;
                break;
            case L2CAP_CFG_TYPE_FCR:
                need = 11;
                break;
            case L2CAP_CFG_TYPE_FCS:
                need = 3;
                break;
            case L2CAP_CFG_TYPE_EXT_FLOW:
                need = 18;
                break;
            default:
                break;
        }
        if (need) {
            /* a known option is read at its own size, which must lie inside the command */
            if (need > len) {
                *p_bad = TRUE;
                return rej;
            }
            // Values are copied into cfg, together with a flag that the option was present. If an
            // option occurs twice, the later one overwrites the earlier.
            const UINT8* d = p + 2;
            switch (t) {
                case L2CAP_CFG_TYPE_MTU:
                    cfg->mtu_present = TRUE;
                    cfg->mtu = rd16(d);
                    break;
                case L2CAP_CFG_TYPE_FLUSH_TOUT:
                    cfg->flush_to_present = TRUE;
                    cfg->flush_to = rd16(d);
                    break;
                case L2CAP_CFG_TYPE_QOS:
                    cfg->qos_present = TRUE;
                    cfg->qos.qos_flags = d[0];
                    cfg->qos.service_type = d[1];
                    cfg->qos.token_rate = rd32(d + 2);
                    cfg->qos.token_bucket_size = rd32(d + 6);
                    cfg->qos.peak_bandwidth = rd32(d + 10);
                    cfg->qos.latency = rd32(d + 14);
                    cfg->qos.delay_variation = rd32(d + 18);
                    break;
                case L2CAP_CFG_TYPE_FCR:
                    cfg->fcr_present = TRUE;
                    cfg->fcr.mode = d[0];
                    cfg->fcr.tx_win_sz = d[1];
                    cfg->fcr.max_transmit = d[2];
                    cfg->fcr.rtrans_tout = rd16(d + 3);
                    cfg->fcr.mon_tout = rd16(d + 5);
                    cfg->fcr.mps = rd16(d + 7);
                    break;
                case L2CAP_CFG_TYPE_FCS:
                    cfg->fcs_present = TRUE;
                    cfg->fcs = d[0];
                    break;
                case L2CAP_CFG_TYPE_EXT_FLOW:
                    cfg->ext_flow_spec_present = TRUE;
                    cfg->ext_flow_spec.id = d[0];
                    cfg->ext_flow_spec.stype = d[1];
                    cfg->ext_flow_spec.max_sdu_size = rd16(d + 2);
                    cfg->ext_flow_spec.sdu_inter_time = rd32(d + 4);
                    cfg->ext_flow_spec.access_latency = rd32(d + 8);
                    cfg->ext_flow_spec.flush_timeout = rd32(d + 12);
                    break;
            }
            p += need;
            len = (UINT16)(len - need);
            continue;
        }
        if (is_req) {
            // The same as olen + 2 > len: the option claims more than the command still holds.
            // With 5 bytes left, an olen of 3 fits exactly and an olen of 4 is bad.
            if ((UINT16)(olen + 1) >= len) {
                *p_bad = TRUE;
                return rej;
            }
            // An unknown option marked as a hint is skipped silently. Others add their full size
            // to the count, so an olen of 4 adds 6 bytes, and parsing goes on to collect the
            // remaining ones.
            if (!(type & L2CAP_CFG_OPTION_HINT)) rej = (UINT16)(rej + olen + 2);
        } else if ((UINT16)(olen + 2) > len) {
            return rej;
        }
        p += olen + 2;
        len = (UINT16)(len - (olen + 2));
    }
    return rej;
}

/* ---- signalling ---- */

static void all_ccbs_evt(l2c_lcb* p_lcb, UINT16 evt, void* data) {
    // The next pointer is saved first, because the event may make the state machine release the
    // channel it is given.
    for (l2c_ccb *c = p_lcb->ccb_queue.p_first_ccb, *n; c; c = n) {
        n = c->p_next_ccb;
        l2c_csm_execute(c, evt, data);
    }
}

// Ends the wait for the peer's information: the event goes to every channel on the link, so that
// those waiting for it can continue. ci lives on this stack frame and is valid during the call
// only.
static void info_done(l2c_lcb* p_lcb) {
    l2c_conn_info ci;
    memset(&ci, 0, sizeof ci);
    memcpy(ci.bd_addr, p_lcb->remote_bd_addr, BD_ADDR_LEN);
    all_ccbs_evt(p_lcb, L2CEVT_L2CAP_INFO_RSP, &ci);
}

// One packet may carry several commands, which are run in order. p_lcb must be a live link, and
// the commands are read in place from the caller's buffer.
void process_l2cap_cmd(l2c_lcb* p_lcb, UINT8* p, UINT16 pkt_len) {
    UINT8* end = p + pkt_len;
    while ((UINT16)(end - p) >= L2CAP_CMD_OVERHEAD) {
        UINT8 code = p[0], id = p[1];
        UINT16 cmd_len = rd16(p + 2);
        p += L2CAP_CMD_OVERHEAD;
        // The length is compared with what remains behind the command header. When it is too
        // large, the start of the next command is unknown, so the rest of the packet is given up
        // without an answer.
        if (cmd_len > (UINT16)(end - p)) {
            L2CAP_TRACE_WARNING("Command len bad  pkt_len: %d  cmd_len: %d  code: %d", pkt_len, cmd_len,
                                code);
            return;
        }
        UINT8* d = p;
        UINT8* next = p + cmd_len;
        /* the fixed part each code reads before anything else */
        static const UINT8 min_len[0x12] = {0, 2, 4, 8, 4, 6, 4, 4, 0, 0, 2, 4, 5, 8, 3, 4, 4, 2};
        // The range test keeps the index inside the table; codes outside it reach the default
        // branch of the switch. Lengths beyond the minimum, such as optional fields or
        // configuration options, are checked in the cases themselves.
        if (code >= 0x01 && code <= 0x11 && cmd_len < min_len[code]) {
            /* too short for its own fields: refused as not understood, the rest ignored */
            L2CAP_TRACE_WARNING("L2CAP - bad cmd code: %d", code);
            l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
            return;
        }
        switch (code) {
            case L2CAP_CMD_REJECT: {
                UINT16 reason = rd16(d);
                if (reason == L2CAP_CMD_REJ_NOT_UNDERSTOOD) {
                    // A peer that does not know the information request answers with this reject.
                    // It counts as the end of the exchange, so the channels go on with the
                    // features known so far instead of waiting for the timer.
                    if (p_lcb->w4_info_rsp) {
                        btu_stop_timer(&p_lcb->info_timer_entry);
                        p_lcb->w4_info_rsp = FALSE;
                        info_done(p_lcb);
                    }
                } else if (reason == L2CAP_CMD_REJ_MTU_EXCEEDED) {
                    L2CAP_TRACE_WARNING("L2CAP - MTU rej Handle: %d MTU: %d", p_lcb->handle,
                                        cmd_len >= 4 ? rd16(d + 2) : 0);
                } else if (reason == L2CAP_CMD_REJ_INVALID_CID && cmd_len >= 6) {
                    // The CIDs are written from the peer's side, so its local one is the remote
                    // one here. Both must match before the channel is treated as disconnected,
                    // which keeps a late reject from hitting a channel that reuses the CID.
                    UINT16 rcid = rd16(d + 2), lcid = rd16(d + 4);
                    L2CAP_TRACE_WARNING("L2CAP - rej with CID invalid, LCID: 0x%04x RCID: 0x%04x", lcid,
                                        rcid);
                    l2c_ccb* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
                    if (c && c->remote_cid == rcid) l2c_csm_execute(c, L2CEVT_LP_DISCONNECT_IND, NULL);
                }
                break;
            }
            case L2CAP_CMD_CONN_REQ: {
                UINT16 psm = rd16(d), rcid = rd16(d + 2);
                l2c_rcb* r = l2cu_find_rcb_by_psm(psm);
                if (!r) {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for unknown PSM: %d", psm);
                    l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
                    break;
                }
                // A service without this callback does not accept incoming channels, so the peer
                // gets the same answer as for an unknown PSM.
                if (!r->api.pL2CA_ConnectInd_Cb) {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd conn req for outgoing-only connection PSM: %d", psm);
                    l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
                    break;
                }
                l2c_ccb* c = l2cu_allocate_ccb(p_lcb, 0);
                if (!c) {
                    L2CAP_TRACE_ERROR("L2CAP - unable to allocate CCB");
                    l2cu_reject_connection(p_lcb, rcid, id, L2CAP_CONN_NO_RESOURCES);
                    break;
                }
                // The channel must be complete before the state machine sees the event: the answer
                // carries the request's identifier and the peer's CID, and the service is reached
                // through p_rcb.
                c->remote_id = id;
                c->p_rcb = r;
                c->remote_cid = rcid;
                l2c_conn_info ci;
                memset(&ci, 0, sizeof ci);
                memcpy(ci.bd_addr, p_lcb->remote_bd_addr, BD_ADDR_LEN);
                ci.psm = psm;
                ci.remote_cid = rcid;
                l2c_csm_execute(c, L2CEVT_L2CAP_CONNECT_REQ, &ci);
                break;
            }
            case L2CAP_CMD_CONN_RSP:
            case L2CAP_CMD_CREATE_RSP: {
                l2c_conn_info ci;
                memset(&ci, 0, sizeof ci);
                ci.remote_cid = rd16(d);
                UINT16 lcid = rd16(d + 2);
                ci.l2cap_result = rd16(d + 4);
                ci.l2cap_status = rd16(d + 6);
                l2c_ccb* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
                if (!c) {
                    L2CAP_TRACE_WARNING("L2CAP - no CCB for conn rsp, LCID: %d RCID: %d", lcid,
                                        ci.remote_cid);
                    break;
                }
                // The identifier ties a response to the last request sent on this channel. A late
                // answer to an earlier request is ignored, although its CID fits.
                if (c->local_id != id) {
                    L2CAP_TRACE_WARNING("L2CAP - con rsp - bad ID. Exp: %d Got: %d", c->local_id, id);
                    break;
                }
                // Pending keeps the request alive and has its own event; every result other than
                // success and pending counts as a refusal.
                UINT16 evt = ci.l2cap_result == L2CAP_CONN_OK        ? L2CEVT_L2CAP_CONNECT_RSP
                             : ci.l2cap_result == L2CAP_CONN_PENDING ? L2CEVT_L2CAP_CONNECT_RSP_PND
                                                                     : L2CEVT_L2CAP_CONNECT_RSP_NEG;
                l2c_csm_execute(c, evt, &ci);
                break;
            }
            case L2CAP_CMD_CONFIG_REQ: {
                UINT16 lcid = rd16(d);
                l2c_cfg_info cfg;
                memset(&cfg, 0, sizeof cfg);
                cfg.flags = rd16(d + 2);
                BOOLEAN bad;
                // The options start behind CID and flags, 4 bytes in. They are parsed before the
                // channel is looked up, which has no side effect, as the results stay in the local
                // cfg.
                UINT16 rej = parse_cfg_options(d + 4, (UINT16)(cmd_len - 4), TRUE, &cfg, &bad);
                l2c_ccb* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
                if (!c) {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd cfg req for unknown CID: 0x%04x", lcid);
                    l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_INVALID_CID, id, 0, 0);
                    break;
                }
                c->remote_id = id;
                // The state machine gets the request only if each option was understood or skipped
                // as a hint. Otherwise the raw option bytes go to the reject builder with the
                // count of refused bytes, and the channel's state machine sees no event.
                if (!bad && rej == 0) {
                    l2c_csm_execute(c, L2CEVT_L2CAP_CONFIG_REQ, &cfg);
                } else {
                    l2cu_send_peer_config_rej(c, d + 4, (UINT16)(cmd_len - 4), rej);
                }
                break;
            }
            case L2CAP_CMD_CONFIG_RSP: {
                UINT16 lcid = rd16(d);
                l2c_cfg_info cfg;
                memset(&cfg, 0, sizeof cfg);
                cfg.flags = rd16(d + 2);
                cfg.result = rd16(d + 4);
                BOOLEAN bad;
                parse_cfg_options(d + 6, (UINT16)(cmd_len - 6), FALSE, &cfg, &bad);
                l2c_ccb* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
                if (!c) {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd cfg rsp for unknown CID: 0x%04x", lcid);
                    break;
                }
                // As with connection responses, an answer to an outdated request must not change
                // the channel's configuration.
                if (c->local_id != id) {
                    L2CAP_TRACE_WARNING("L2CAP - cfg rsp - bad ID. Exp: %d Got: %d", c->local_id, id);
                    break;
                }
                if (cfg.result == L2CAP_CFG_OK || cfg.result == L2CAP_CFG_PENDING)
                    l2c_csm_execute(c, L2CEVT_L2CAP_CONFIG_RSP, &cfg);
                else
                    l2c_csm_execute(c, L2CEVT_L2CAP_CONFIG_RSP_NEG, &cfg);
                break;
            }
            case L2CAP_CMD_DISC_REQ: {
                UINT16 lcid = rd16(d), rcid = rd16(d + 2);
                l2c_ccb* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
                if (!c) {
                    // The channel is already gone on this side. The request is still answered, so
                    // that the peer can finish its own disconnect instead of waiting for a
                    // timeout.
                    l2cu_send_peer_disc_rsp(p_lcb, id, lcid, rcid);
                } else if (c->remote_cid == rcid) {
                    c->remote_id = id;
                    l2c_csm_execute(c, L2CEVT_L2CAP_DISCONNECT_REQ, NULL);
                }
                break;
            }
            case L2CAP_CMD_DISC_RSP: {
                UINT16 rcid = rd16(d), lcid = rd16(d + 2);
                l2c_ccb* c = l2cu_find_ccb_by_cid(p_lcb, lcid);
                // Here the remote CID comes first, the reverse of an incoming request, because the
                // response repeats the fields in the order this side sent them. Both CIDs and the
                // identifier must fit.
                if (c && c->remote_cid == rcid && c->local_id == id)
                    l2c_csm_execute(c, L2CEVT_L2CAP_DISCONNECT_RSP, NULL);
                break;
            }
            case L2CAP_CMD_ECHO_REQ:
                l2cu_send_peer_echo_rsp(p_lcb, id, NULL, 0);
                break;
            case L2CAP_CMD_ECHO_RSP:
                if (p_lcb->p_echo_rsp_cb) {
                    tL2CA_ECHO_RSP_CB* cb = p_lcb->p_echo_rsp_cb;
                    // Cleared before the call, so that the callback can register the next echo
                    // without having it erased, and a second response does not report twice.
                    p_lcb->p_echo_rsp_cb = NULL;
                    cb(L2CAP_PING_RESULT_OK);
                }
                break;
            case L2CAP_CMD_INFO_REQ:
                l2cu_send_peer_info_rsp(p_lcb, id, rd16(d));
                break;
            case L2CAP_CMD_INFO_RSP: {
                UINT16 type = rd16(d), result = rd16(d + 2);
                if (p_lcb->w4_info_rsp) {
                    btu_stop_timer(&p_lcb->info_timer_entry);
                    p_lcb->w4_info_rsp = FALSE;
                }
                // The set of answered types is an 8-bit mask, so type 2 sets 0x04. Types from 8 up
                // have no bit there.
                if (type < 8) p_lcb->info_rx_bits |= (UINT8)(1 << type);
                if (type == L2CAP_EXTENDED_FEATURES_INFO_TYPE && result == L2CAP_INFO_RESP_RESULT_SUCCESS) {
                    if (cmd_len >= 8) p_lcb->peer_ext_fea = rd32(d + 4);
                    // A peer that has fixed channels is asked for their mask next. The break skips
                    // info_done, so the channels keep waiting until that second answer is in.
                    if (p_lcb->peer_ext_fea & L2CAP_EXTFEA_FIXED_CHNLS) {
                        l2cu_send_peer_info_req(p_lcb, L2CAP_FIXED_CHANNELS_INFO_TYPE);
                        break;
                    }
                    l2cu_process_fixed_chnl_resp(p_lcb);
                } else if (type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
                    // The mask needs 4 + 8 = 12 bytes. If it is missing or refused, the stored
                    // mask stays as it was, and the fixed channels are still processed so that the
                    // link does not hang on this step.
                    if (result == L2CAP_INFO_RESP_RESULT_SUCCESS && cmd_len >= 12)
                        memcpy(p_lcb->peer_chnl_mask, d + 4, 8);
                    l2cu_process_fixed_chnl_resp(p_lcb);
                }
                info_done(p_lcb);
                break;
            }
            case L2CAP_CMD_CREATE_REQ: {
                UINT16 psm = rd16(d), rcid = rd16(d + 2);
                UINT8 ctrl = d[4];
                l2c_rcb* r = l2cu_find_rcb_by_psm(psm);
                if (!r) {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd AMP conn req for unknown PSM: %d", psm);
                    l2cu_reject_create_connection(p_lcb, rcid, id, L2CAP_CONN_NO_PSM);
                    break;
                }
                l2c_ccb* c = l2cu_allocate_ccb(p_lcb, 0);
                if (!c) {
                    L2CAP_TRACE_ERROR("L2CAP - unable to allocate CCB");
                    l2cu_reject_create_connection(p_lcb, rcid, id, L2CAP_CONN_NO_RESOURCES);
                    break;
                }
                c->remote_id = id;
                c->p_rcb = r;
                c->remote_cid = rcid;
                c->remote_amp_id = ctrl;
                l2c_conn_info ci;
                memset(&ci, 0, sizeof ci);
                memcpy(ci.bd_addr, p_lcb->remote_bd_addr, BD_ADDR_LEN);
                ci.psm = psm;
                ci.remote_cid = rcid;
                l2c_csm_execute(c, L2CEVT_L2CAP_CONNECT_REQ, &ci);
                break;
            }
            case L2CAP_CMD_MOVE_REQ: {
                UINT16 rcid = rd16(d);
                UINT8 ctrl = d[2];
                // The peer names the channel by its own CID, hence the search by remote CID. The
                // responses further down carry this side's CID and search by that. Without AMP
                // registration, both count as an unknown channel.
                l2c_ccb* c = l2cb.amp_registered ? l2cu_find_ccb_by_remote_cid(p_lcb, rcid) : NULL;
                if (c) {
                    c->remote_id = id;
                    l2c_csm_execute(c, L2CEVT_AMP_MOVE_REQ, &ctrl);
                } else {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move req for unknown CID: 0x%04x  Ctrlr: %u", rcid,
                                        ctrl);
                }
                break;
            }
            case L2CAP_CMD_MOVE_RSP: {
                UINT16 lcid = rd16(d), result = rd16(d + 2);
                l2c_ccb* c = l2cb.amp_registered ? l2cu_find_ccb_by_cid(p_lcb, lcid) : NULL;
                if (c)
                    l2c_csm_execute(c, L2CEVT_AMP_MOVE_RSP, &result);
                else
                    L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move rsp for unknown CID: 0x%04x  Result: %u", lcid,
                                        result);
                break;
            }
            case L2CAP_CMD_MOVE_CFM: {
                UINT16 rcid = rd16(d), result = rd16(d + 2);
                l2c_ccb* c = l2cb.amp_registered ? l2cu_find_ccb_by_remote_cid(p_lcb, rcid) : NULL;
                if (c) {
                    // The confirmation is answered before the event runs, while the channel is
                    // certain to exist: the state machine may change or release it.
                    l2cu_send_peer_move_cfm_rsp(c, id);
                    l2c_csm_execute(c, L2CEVT_AMP_MOVE_CFM, &result);
                } else {
                    L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move cfm for unknown CID: 0x%04x  Result: %u", rcid,
                                        result);
                }
                break;
            }
            case L2CAP_CMD_MOVE_CFM_RSP: {
                UINT16 lcid = rd16(d);
                l2c_ccb* c = l2cb.amp_registered ? l2cu_find_ccb_by_cid(p_lcb, lcid) : NULL;
                if (c)
                    l2c_csm_execute(c, L2CEVT_AMP_MOVE_CFM_RSP, NULL);
                else
                    L2CAP_TRACE_WARNING("L2CAP - rcvd AMP move cfm_rsp for unknown CID: 0x%04x", lcid);
                break;
            }
            default:
                L2CAP_TRACE_WARNING("L2CAP - bad cmd code: %d", code);
                l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
                return;
        }
        /* a handler may have released the link */
        if (!p_lcb->in_use) return;
        // The step follows the length in the command header and not what a case has read, so extra
        // bytes at the end of a command do not shift the next one.
        p = next;
    }
}

void l2c_info_timeout(l2c_lcb* p_lcb) {
    // An answer may have arrived while the expired timer was still waiting to be handled; then
    // there is nothing left to do.
    if (!p_lcb->w4_info_rsp) return;
    for (l2c_ccb* c = p_lcb->ccb_queue.p_first_ccb; c; c = c->p_next_ccb) {
        // While a channel is still in its security procedure, the end of the exchange is put off
        // by another period. One such channel is enough to make the whole link wait.
        if (c->chnl_state == CST_ORIG_W4_SEC_COMP || c->chnl_state == CST_TERM_W4_SEC_COMP) {
            btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_LINK_INFO_RESP_TOUT);
            return;
        }
    }
    // The wait is given up and the flag cleared, so a late answer no longer stops the timer.
    // Channels are told to go on unless the link is already closing or idle.
    p_lcb->w4_info_rsp = FALSE;
    if (p_lcb->link_state != LINK_DISCONNECTING && p_lcb->link_state != LINK_IDLE) info_done(p_lcb);
}

// The event type decides what param points to: a link, a channel, or nothing used at all for the
// hold timer. Whoever starts a timer must set a param that fits its type.
void l2c_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    switch (p_tle->event) {
        case BTU_TTYPE_L2CAP_LINK:
            l2c_link_timeout((l2c_lcb*)p_tle->param);
            break;
        case BTU_TTYPE_L2CAP_CHNL:
            l2c_csm_execute((l2c_ccb*)p_tle->param, L2CEVT_TIMEOUT, NULL);
            break;
        case BTU_TTYPE_L2CAP_HOLD:
            l2c_process_held_packets(TRUE);
            break;
        case BTU_TTYPE_L2CAP_FCR_ACK:
            l2c_csm_execute((l2c_ccb*)p_tle->param, L2CEVT_ACK_TIMEOUT, NULL);
            break;
        case BTU_TTYPE_L2CAP_INFO:
            l2c_info_timeout((l2c_lcb*)p_tle->param);
            break;
        default:
            break;
    }
}
