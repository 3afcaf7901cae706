/* BNEP's L2CAP side: the channel's connection and configuration, received frames and
 * the timers. */
#include <string.h>

#include "bnep_int.h"
#include "btm_int.h"
#include "btu.h"
#include "disp_gates.h"

// Carries a BNEP connection from the L2CAP channel to the client, with all state in bnep_cb and
// one block per peer. A channel is opened, configured in both directions, then security-checked;
// the setup exchange follows and ends in bnep_connected. L2CAP events find their block by CID,
// while a timer finds it through its param. bnep_data_ind splits received frames into control
// messages and data for the client. Releasing a block sets it back to BNEP_STATE_IDLE, so code
// that calls a handler which may release it has to look at con_state afterwards.
tBNEP_CB bnep_cb;

// Header bytes after the type byte, indexed by frame type: 14 is two addresses and the protocol, 8
// is one address and the protocol, 2 is the protocol alone, and 1 is a control frame's control
// type.
const UINT16 bnep_frame_hdr_sizes[] = {14, 1, 2, 8, 8};

static void bnep_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void bnep_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void bnep_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void bnep_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void bnep_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
static void bnep_congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested);

const l2c_appl_info* bnep_l2c_appl_info(void) {
    return &bnep_cb.reg_info;
}

// Fills the configuration that both the accepting and the originating side later send, and the
// callback table, before L2CA_Register gets the table's address. Both live in bnep_cb because they
// are used long after this call returns. A refused registration is reported as BNEP_SECURITY_FAIL.
tBNEP_RESULT bnep_register_with_l2cap(void) {
    memset(&bnep_cb.l2cap_cfg, 0, sizeof(bnep_cb.l2cap_cfg));
    bnep_cb.l2cap_cfg.mtu_present = TRUE;
    bnep_cb.l2cap_cfg.mtu = BNEP_MTU_SIZE;
    bnep_cb.l2cap_cfg.flush_to_present = TRUE;
    bnep_cb.l2cap_cfg.flush_to = 0xFFFF;

    memset(&bnep_cb.reg_info, 0, sizeof(bnep_cb.reg_info));
    bnep_cb.reg_info.pL2CA_ConnectInd_Cb = bnep_connect_ind;
    bnep_cb.reg_info.pL2CA_ConnectCfm_Cb = bnep_connect_cfm;
    bnep_cb.reg_info.pL2CA_ConfigInd_Cb = bnep_config_ind;
    bnep_cb.reg_info.pL2CA_ConfigCfm_Cb = bnep_config_cfm;
    bnep_cb.reg_info.pL2CA_DisconnectInd_Cb = bnep_disconnect_ind;
    bnep_cb.reg_info.pL2CA_DisconnectCfm_Cb = bnep_disconnect_cfm;
    bnep_cb.reg_info.pL2CA_DataInd_Cb = bnep_data_ind;
    bnep_cb.reg_info.pL2CA_CongestionStatus_Cb = bnep_congestion_ind;

    if (!L2CA_Register(BNEP_PSM, &bnep_cb.reg_info)) {
        BNEP_TRACE_ERROR("BNEP - Registration failed");
        return BNEP_SECURITY_FAIL;
    }
    return BNEP_SUCCESS;
}

// Refuses the channel when no client is registered, when this peer already has a block, or when no
// block is free. The allocation stands last in the condition so that a block is taken only once
// the other two checks have passed.
static void bnep_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16, UINT8 l2cap_id) {
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_bd_addr(bd_addr);
    if (!bnep_cb.profile_registered || p_bcb != NULL || (p_bcb = bnepu_allocate_bcb(bd_addr)) == NULL) {
        L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_PSM, 0);
        return;
    }
    p_bcb->con_state = BNEP_STATE_CFG_SETUP;
    // The CID has to be stored before configuration starts, since the later callbacks look the
    // block up by it.
    p_bcb->l2cap_cid = l2cap_cid;
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
    L2CA_ConfigReq(l2cap_cid, &bnep_cb.l2cap_cfg);
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
    BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP conn ind, CID: 0x%x", l2cap_cid);
}

// Common end of a connection that did not come up. The client hears of it only if it asked for the
// connection; an incoming attempt ends silently. The release comes last because the disconnect and
// the callback still read the CID, handle and address from the block.
static void bnep_conn_fail(tBNEP_CONN* p_bcb, tBNEP_RESULT result, BOOLEAN disconnect) {
    if (disconnect) L2CA_DisconnectReq(p_bcb->l2cap_cid);
    if ((p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) && bnep_cb.cbs.p_conn_state_cb)
        bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, FALSE);
    bnepu_release_bcb(p_bcb);
}

static void bnep_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
    if (p_bcb == NULL) {
        BNEP_TRACE_WARNING("BNEP - Rcvd conn cnf for unknown CID 0x%x", l2cap_cid);
        return;
    }
    // A confirmation counts only for a block still waiting for its channel. No disconnect request
    // is sent on this path.
    if (result != L2CAP_CONN_OK || p_bcb->con_state != BNEP_STATE_CONN_START) {
        BNEP_TRACE_ERROR("BNEP - Rcvd conn cnf with error: 0x%x  CID 0x%x", result, p_bcb->l2cap_cid);
        bnep_conn_fail(p_bcb, BNEP_CONN_FAILED, FALSE);
        return;
    }
    p_bcb->con_state = BNEP_STATE_CFG_SETUP;
    L2CA_ConfigReq(l2cap_cid, &bnep_cb.l2cap_cfg);
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
}

// Called after each direction's configuration, in whichever order they finish; the first call
// returns and the second moves on. The originator then starts the security check itself, while the
// accepting side waits up to 200 seconds for the peer's setup request.
static void bnep_both_configured(tBNEP_CONN* p_bcb) {
    if ((p_bcb->con_flags & (BNEP_FLAGS_HIS_CFG_DONE | BNEP_FLAGS_MY_CFG_DONE)) !=
        (BNEP_FLAGS_HIS_CFG_DONE | BNEP_FLAGS_MY_CFG_DONE))
        return;
    p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_HOST_TIMEOUT);
    if (p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) bnep_sec_start(p_bcb, TRUE);
}

// Accepts the peer's configuration only with an MTU of at least BNEP_MTU_SIZE. Otherwise it
// proposes that size and leaves BNEP_FLAGS_HIS_CFG_DONE unset, so the peer can try again until the
// connection timer runs out.
static void bnep_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
    if (p_bcb == NULL) {
        BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    if (!p_cfg->mtu_present || p_cfg->mtu < BNEP_MTU_SIZE) {
        BNEP_TRACE_WARNING("BNEP - Rcvd cfg ind with bad MTU %d, CID: 0x%x",
                           p_cfg->mtu_present ? p_cfg->mtu : 0, l2cap_cid);
        l2c_cfg_info rsp;
        memset(&rsp, 0, sizeof(rsp));
        rsp.result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
        rsp.mtu_present = TRUE;
        rsp.mtu = BNEP_MTU_SIZE;
        L2CA_ConfigRsp(l2cap_cid, &rsp);
        return;
    }
    // A larger offer is not used: a peer that announces 2000 is still recorded with BNEP_MTU_SIZE.
    p_bcb->rem_mtu_size = BNEP_MTU_SIZE;
    // The request structure is reused for the response, so its flags are saved before the memset
    // and put back afterwards.
    UINT16 flags = p_cfg->flags;
    memset(p_cfg, 0, sizeof(*p_cfg));
    p_cfg->result = L2CAP_CFG_OK;
    p_cfg->flags = flags;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    p_bcb->con_flags |= BNEP_FLAGS_HIS_CFG_DONE;
    bnep_both_configured(p_bcb);
}

static void bnep_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
    if (p_bcb == NULL) {
        BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cfg cfm, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    if (p_cfg->result != L2CAP_CFG_OK) {
        BNEP_TRACE_WARNING("BNEP - Rcvd cfg cfm with error 0x%x, CID: 0x%x", p_cfg->result, l2cap_cid);
        bnep_conn_fail(p_bcb, BNEP_CONN_FAILED_CFG, TRUE);
        return;
    }
    p_bcb->con_flags |= BNEP_FLAGS_MY_CFG_DONE;
    bnep_both_configured(p_bcb);
}

// Acknowledges first, even for an unknown CID, then tells the client and releases the block. An
// established connection is reported as disconnected. One that was being set up is reported as
// failed if we originated it or if it had been up before; in the latter case the role-change
// argument is TRUE. An incoming connection that never came up goes unreported.
void bnep_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
    if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
    if (p_bcb == NULL) {
        BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
    if (bnep_cb.cbs.p_conn_state_cb) {
        if (p_bcb->con_state == BNEP_STATE_CONNECTED)
            bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_CONN_DISCONNECTED, FALSE);
        else if ((p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) || (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED))
            bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_CONN_FAILED,
                                        (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0);
    }
    bnepu_release_bcb(p_bcb);
}

static void bnep_disconnect_cfm(UINT16 l2cap_cid, UINT16 result) {
    BNEP_TRACE_EVENT("BNEP - Rcvd L2CAP disc cfm, CID: 0x%x, Result 0x%x", l2cap_cid, result);
}

// Congestion sets the flag and tells the client to stop. When it clears, the client is told to go
// on and the block's queue is drained.
static void bnep_congestion_ind(UINT16 l2cap_cid, BOOLEAN is_congested) {
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
    if (p_bcb == NULL) {
        BNEP_TRACE_WARNING("BNEP - Rcvd L2CAP cong, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    if (is_congested) {
        p_bcb->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
        if (bnep_cb.cbs.p_tx_data_flow_cb) bnep_cb.cbs.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_OFF);
        return;
    }
    p_bcb->con_flags &= (UINT8)~BNEP_FLAGS_L2CAP_CONGESTED;
    if (bnep_cb.cbs.p_tx_data_flow_cb) bnep_cb.cbs.p_tx_data_flow_cb(p_bcb->handle, BNEP_TX_FLOW_ON);
    // Runs until the queue is empty or L2CAP reports congestion again; the flag set here then ends
    // the loop, and the rest waits for the next uncongested indication.
    while (!(p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED)) {
        BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_bcb->xmit_q);
        if (p_buf == NULL) break;
        DispBnep(p_buf, FALSE);
        if (L2CA_DataWrite(l2cap_cid, p_buf) == L2CAP_DW_CONGESTED)
            p_bcb->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;
    }
}

/* every extension header chained behind position p, answering unknown control types
 * with command not understood; used while the connection is not up yet */
static void bnep_reject_ext_controls(tBNEP_CONN* p_bcb, UINT8* p, UINT16 rem_len, BOOLEAN ext) {
    // A header is type, length and contents, and bit 7 of the type says that another follows. With
    // 00 01 09 AB the type is 0, the length 1 and the control type 9; 9 is above 6, so it is
    // answered, and the next step leaves only AB.
    while (ext && rem_len >= 2) {
        UINT8 type = p[0];
        UINT8 len = p[1];
        ext = (type & 0x80) != 0;
        if ((type & 0x7F) == BNEP_EXTENSION_FILTER_CONTROL && len >= 1 && rem_len >= 3 && p[2] > 6)
            bnep_send_command_not_understood(p_bcb, p[2]);
        if ((UINT16)(len + 2) > rem_len) break;
        p += len + 2;
        rem_len = (UINT16)(rem_len - len - 2);
    }
}

// Takes over p_buf: each path frees it, stores it as pending_buf, or passes it to p_data_buf_cb,
// whose receiver then owns it. Checks on CID, type and length come before any header field is
// read.
void bnep_data_ind(UINT16 l2cap_cid, BT_HDR* p_buf) {
    DispBnep(p_buf, TRUE);
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_cid(l2cap_cid);
    if (p_bcb == NULL) {
        BNEP_TRACE_ERROR("BNEP - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
        GKI_freebuf(p_buf);
        return;
    }
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 rem_len = p_buf->len;
    if (rem_len == 0) {
        BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", 0, 0);
        GKI_freebuf(p_buf);
        return;
    }
    UINT8 type = *p++;
    BOOLEAN extension_present = (type & 0x80) != 0;
    type &= 0x7F;
    if (type > BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
        BNEP_TRACE_EVENT("BNEP - rcvd frame, unknown type: 0x%02x", type);
        GKI_freebuf(p_buf);
        return;
    }
    // The length still includes the type byte while the table does not, so a frame must hold its
    // full header. A compressed frame of 2 bytes is dropped (2 <= 2), and one of 3 bytes passes
    // with an empty payload.
    if (rem_len > BNEP_MTU_SIZE || rem_len <= bnep_frame_hdr_sizes[type]) {
        BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", p_buf->len, type);
        GKI_freebuf(p_buf);
        return;
    }
    rem_len--;

    // The completed flag stays set while an established connection goes through another setup, so
    // data keeps flowing during a role change.
    BOOLEAN connected =
        p_bcb->con_state == BNEP_STATE_CONNECTED || (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED);
    if (!connected && type != BNEP_FRAME_CONTROL) {
        BNEP_TRACE_WARNING("BNEP - Ignored L2CAP data while in state: %d, CID: 0x%x", p_bcb->con_state,
                           l2cap_cid);
        if (extension_present) {
            UINT16 hdr = bnep_frame_hdr_sizes[type];
            if (rem_len > hdr) bnep_reject_ext_controls(p_bcb, p + hdr, (UINT16)(rem_len - hdr), TRUE);
        }
        GKI_freebuf(p_buf);
        return;
    }

    if (type == BNEP_FRAME_CONTROL) {
        // Read before processing, because p is moved past the message and the type is needed
        // below. The length check guarantees this byte.
        UINT8 ctrl_type = *p;
        p = bnep_process_control_packet(p_bcb, p, &rem_len, FALSE);
        /* the control message may have released the block */
        if (p_bcb->con_state == BNEP_STATE_IDLE) {
            GKI_freebuf(p_buf);
            return;
        }
        // bnep_connected clears BNEP_FLAGS_SETUP_RCVD. If the client accepted inside the
        // indication, the flag is gone and the extension headers are handled right below instead
        // of being kept.
        if (p != NULL && extension_present && ctrl_type == BNEP_SETUP_CONNECTION_REQUEST_MSG && !connected &&
            (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD)) {
            /* kept until the client has answered the setup */
            if (p_bcb->pending_buf) GKI_freebuf(p_bcb->pending_buf);
            // The stored buffer now starts at the first extension header; the setup message in
            // front of it has been dealt with.
            p_buf->offset = (UINT16)(p - (UINT8*)(p_buf + 1));
            p_buf->len = rem_len;
            p_bcb->pending_buf = p_buf;
            return;
        }
        while (p != NULL && extension_present && rem_len >= 2) {
            UINT8 ext = *p++;
            UINT8 len = *p++;
            rem_len = (UINT16)(rem_len - 2);
            extension_present = (ext & 0x80) != 0;
            // A header that claims more bytes than are left ends the walk; the headers before it
            // have already taken effect.
            if (len > rem_len) break;
            if ((ext & 0x7F) == BNEP_EXTENSION_FILTER_CONTROL) {
                // The handler lowers the length it is given, so it gets a copy and the walk
                // advances by len however much was consumed.
                UINT16 l = len;
                bnep_process_control_packet(p_bcb, p, &l, TRUE);
            }
            p += len;
            rem_len = (UINT16)(rem_len - len);
        }
        GKI_freebuf(p_buf);
        return;
    }

    /* a data frame */
    UINT8 *p_dst = NULL, *p_src = NULL;
    // Addresses missing from the frame are implied: the source is the peer and the destination is
    // this device. In a general frame the destination comes first.
    switch (type) {
        case BNEP_FRAME_GENERAL_ETHERNET:
            p_dst = p;
            p_src = p + BD_ADDR_LEN;
            p += 2 * BD_ADDR_LEN;
            break;
        case BNEP_FRAME_COMPRESSED_ETHERNET:
            p_src = p_bcb->rem_bda;
            p_dst = bnep_cb.my_bda;
            break;
        case BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY:
            p_src = p;
            p_dst = bnep_cb.my_bda;
            p += BD_ADDR_LEN;
            break;
        default: /* destination only */
            p_dst = p;
            p_src = p_bcb->rem_bda;
            p += BD_ADDR_LEN;
            break;
    }
    // The protocol is sent high byte first.
    UINT16 protocol = (UINT16)((p[0] << 8) | p[1]);
    p += 2;
    // Cannot wrap: the length check left at least the header's size after the type byte was taken
    // off.
    rem_len = (UINT16)(rem_len - bnep_frame_hdr_sizes[type]);
    BOOLEAN fw_ext_present = FALSE;
    // Control headers are processed and stripped. The first header of another type stops the walk
    // with p still on it, so that header and all that follows reach the client as payload, marked
    // by fw_ext_present. A control header longer than the rest of the frame drops the whole frame,
    // unlike in the control branch above.
    while (extension_present && rem_len >= 2) {
        UINT8 ext = p[0];
        UINT8 len = p[1];
        if ((ext & 0x7F) != BNEP_EXTENSION_FILTER_CONTROL) {
            BNEP_TRACE_EVENT("Data extension type 0x%x found", ext);
            fw_ext_present = TRUE;
            break;
        }
        extension_present = (ext & 0x80) != 0;
        p += 2;
        rem_len = (UINT16)(rem_len - 2);
        if (len > rem_len) {
            BNEP_TRACE_EVENT("BNEP - rcvd frame, bad len: %d  type: 0x%02x", p_buf->len, type);
            GKI_freebuf(p_buf);
            return;
        }
        UINT16 l = len;
        bnep_process_control_packet(p_bcb, p, &l, TRUE);
        // A control message in an extension can end the connection, and the handle and peer
        // address below must not be taken from a released block.
        if (p_bcb->con_state == BNEP_STATE_IDLE) {
            GKI_freebuf(p_buf);
            return;
        }
        p += len;
        rem_len = (UINT16)(rem_len - len);
    }
    /* the addresses may sit in the header that the offset now skips: keep them */
    BD_ADDR src, dst;
    memcpy(src, p_src, BD_ADDR_LEN);
    memcpy(dst, p_dst, BD_ADDR_LEN);
    p_buf->offset = (UINT16)(p - (UINT8*)(p_buf + 1));
    p_buf->len = rem_len;
    // The buffer callback is preferred and takes ownership. The other callback gets a pointer into
    // the buffer, which is valid only until it returns.
    if (bnep_cb.cbs.p_data_buf_cb) {
        bnep_cb.cbs.p_data_buf_cb(p_bcb->handle, src, dst, protocol, p_buf, fw_ext_present);
    } else if (bnep_cb.cbs.p_data_ind_cb) {
        bnep_cb.cbs.p_data_ind_cb(p_bcb->handle, src, dst, protocol, p, rem_len, fw_ext_present);
        GKI_freebuf(p_buf);
    } else {
        GKI_freebuf(p_buf);
    }
}

static void bnep_read_addr_cb(void* p_bda) {
    const UINT8* bda = (const UINT8*)p_bda;
    static const BD_ADDR zero = {0, 0, 0, 0, 0, 0};
    // A missing or all-zero address means the controller's address is not known yet, so the poll
    // timer is started again.
    if (bda && memcmp(bda, zero, BD_ADDR_LEN) != 0) {
        memcpy(bnep_cb.my_bda, bda, BD_ADDR_LEN);
        bnep_cb.got_my_bd_addr = TRUE;
    } else {
        btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_POLL_TIMEOUT);
    }
}

// Serves two kinds of timer. A zero param or bnep_tle itself is the poll for the local address;
// any other param is the connection block the timer belongs to.
void bnep_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (p_tle == &bnep_cb.bnep_tle || p_tle->param == 0) {
        if (bnep_cb.got_my_bd_addr) return;
        if (BTM_IsDeviceUp()) BTM_ReadLocalDeviceAddr(bnep_read_addr_cb);
        // The read may already have called back, storing the address or restarting the timer; both
        // are checked so that the timer is not started twice.
        if (!bnep_cb.got_my_bd_addr && !bnep_cb.bnep_tle.active)
            btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_POLL_TIMEOUT);
        return;
    }
    tBNEP_CONN* p_bcb = (tBNEP_CONN*)p_tle->param;
    BNEP_TRACE_EVENT("BNEP - CCB timeout in state: %d  CID: 0x%x flags %x, re_transmit %d", p_bcb->con_state,
                     p_bcb->l2cap_cid, p_bcb->con_flags, p_bcb->re_transmits);
    if (p_bcb->con_state == BNEP_STATE_CONN_SETUP) {
        if (!(p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
            L2CA_DisconnectReq(p_bcb->l2cap_cid);
            bnepu_release_bcb(p_bcb);
            return;
        }
        // The counter is compared before it is incremented: 0, 1 and 2 resend, 3 falls through to
        // the failure at the end. That makes four requests in all.
        if (p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
            bnep_send_conn_req(p_bcb);
            btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
            return;
        }
    } else if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
        // A timeout on an established connection matters only while a filter response is
        // outstanding.
        if (!(p_bcb->con_flags & (BNEP_FLAGS_FILTER_RESP_PEND | BNEP_FLAGS_MULTI_RESP_PEND))) return;
        if (p_bcb->re_transmits++ < BNEP_MAX_RETRANSMITS) {
            if (p_bcb->con_flags & BNEP_FLAGS_FILTER_RESP_PEND) bnepu_send_peer_our_filters(p_bcb);
            if (p_bcb->con_flags & BNEP_FLAGS_MULTI_RESP_PEND) bnepu_send_peer_our_multi_filters(p_bcb);
            return;
        }
        L2CA_DisconnectReq(p_bcb->l2cap_cid);
        if (bnep_cb.cbs.p_conn_state_cb)
            bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_SET_FILTER_FAIL, FALSE);
        bnepu_release_bcb(p_bcb);
        return;
    }
    // Reached by an originator whose setup requests went unanswered and by a block stuck in an
    // earlier state, such as configuration or the security check.
    bnep_conn_fail(p_bcb, BNEP_CONN_FAILED, TRUE);
}

// Ends a first setup as well as a later one on a live connection. The role-change value is taken
// before BNEP_FLAGS_CONN_COMPLETED is set, otherwise a first connection would look like a role
// change.
void bnep_connected(tBNEP_CONN* p_bcb) {
    BOOLEAN is_role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
    p_bcb->con_state = BNEP_STATE_CONNECTED;
    p_bcb->con_flags |= BNEP_FLAGS_CONN_COMPLETED;
    p_bcb->con_flags &= (UINT8)~BNEP_FLAGS_SETUP_RCVD;
    btu_stop_timer(&p_bcb->conn_tle);
    // Filter messages share this counter with the setup request, so they start with their full
    // number of retries.
    p_bcb->re_transmits = 0;
    if (bnep_cb.cbs.p_conn_state_cb)
        bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_SUCCESS, is_role_change);
}
