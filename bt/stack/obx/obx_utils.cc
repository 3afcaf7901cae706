/* What the client and server share below their state machines: the check of a received
 * first byte, port lookups, response timers, flow control and buffers held by a
 * transport. */
#include <string.h>

#include "btu.h"
#include "obx_int.h"
#include "l2c_api.h"
#include "port_api.h"

UINT8 obx_verify_request(UINT8 opcode, UINT8* p_prefix) {
    UINT8 final = (opcode & OBX_FINAL) ? 1 : 0;
    UINT8 evt = OBX_BAD_SM_EVT;
    OBX_TRACE_DEBUG("obx_verify_request opcode 0x%x: final:%d", opcode, final);
    switch (opcode) {
        case 0x80:
            evt = OBX_CONNECT_REQ_SEVT;
            break;
        case 0x81:
            evt = OBX_DISCNT_REQ_SEVT;
            break;
        case 0x02:
        case 0x82:
            evt = OBX_PUT_REQ_SEVT;
            break;
        case 0x03:
        case 0x83:
            evt = OBX_GET_REQ_SEVT;
            break;
        case 0x85:
            evt = OBX_SETPATH_REQ_SEVT;
            break;
        case 0x86:
            evt = OBX_ACTION_REQ_SEVT;
            break;
        case 0x87:
            evt = OBX_SESSION_REQ_SEVT;
            break;
        case 0xFF:
            evt = OBX_ABORT_REQ_SEVT;
            break;
        default:
            break;
    }
    if (p_prefix) {
        p_prefix[OBX_PREFIX_CODE] = opcode;
        p_prefix[OBX_PREFIX_SM_EVT] = evt;
    }
    return evt;
}

UINT8 obx_verify_response(UINT8 rsp_code, UINT8* p_prefix) {
    UINT8 evt = OBX_BAD_SM_EVT;
    if (rsp_code & OBX_FINAL) {
        UINT8 code = (UINT8)(rsp_code & ~OBX_FINAL);
        if (code == OBX_RSP_CONTINUE)
            evt = OBX_CONT_CFM_CEVT;
        else if ((code >= 0x20 && code <= 0x26) || (code >= 0x30 && code <= 0x35) ||
                 (code >= 0x40 && code <= 0x55) || code == 0x60 || code == 0x61)
            evt = code <= 0x26 ? OBX_OK_CFM_CEVT : OBX_FAIL_CFM_CEVT;
    }
    if (p_prefix) {
        p_prefix[OBX_PREFIX_CODE] = rsp_code;
        p_prefix[OBX_PREFIX_SM_EVT] = evt;
    }
    return evt;
}

tOBX_TRANSPORT* obx_port_handle_2cb(UINT16 port_handle) {
    if (port_handle == 0 || port_handle > OBX_NUM_PORT_MAP) return NULL;
    tOBX_HANDLE obx_handle = obx_cb.hdl_map[port_handle - 1];
    OBX_TRACE_DEBUG("obx_port_handle_2cb port_handle:%d obx_handle:0x%x", port_handle, obx_handle);
    if (obx_handle == 0) return NULL;
    tOBX_TRANSPORT* p_tb = NULL;
    if (obx_handle & OBX_CL_HANDLE_MASK) {
        tOBX_CL_CB* p_cb = obx_cl_get_cb(obx_handle);
        if (p_cb) p_tb = &p_cb->ll_cb;
    } else {
        tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(obx_handle);
        if (p_scb) p_tb = &p_scb->ll_cb;
    }
    /* a port handle reused by another user does not reach the old one */
    return (p_tb && p_tb->port_handle == port_handle) ? p_tb : NULL;
}

void obx_start_timer(tOBX_TRANSPORT* p_tb) {
    if (obx_cb.timeout_val == 0) return;
    UINT32 val = obx_cb.timeout_val;
    BOOLEAN client = (p_tb->handle & OBX_CL_HANDLE_MASK) != 0;
    if (p_tb->p_txmsg && p_tb->p_txmsg->len > 0) {
        UINT8 code = *((UINT8*)(p_tb->p_txmsg + 1) + p_tb->p_txmsg->offset);
        /* a Disconnect is answered quickly or not at all */
        if ((client && code == (OBX_REQ_DISCONNECT | OBX_FINAL)) ||
            (!client && p_tb->p_txmsg->event == OBX_DISCONNECT_RSP_EVT))
            val = OBX_DISC_TOUT_VALUE;
    }
    UINT16 type = client ? BTU_TTYPE_OBX_CLIENT_TO : BTU_TTYPE_OBX_SERVER_TO;
    btu_start_timer(&p_tb->rsp_timer, type, val);
    OBX_TRACE_DEBUG("obx_start_timer type: %d, val:%d, p_tle:0x%x", type, val,
                    (UINT32)(uintptr_t)&p_tb->rsp_timer);
}

void obx_stop_timer(tOBX_TRANSPORT* p_tb) {
    btu_stop_timer(&p_tb->rsp_timer);
    OBX_TRACE_DEBUG("obx_stop_timer p_tle:0x%x", (UINT32)(uintptr_t)&p_tb->rsp_timer);
}

void obx_free_buf(tOBX_TRANSPORT* p_tb) {
    if (p_tb->p_send_fn == obx_rfc_snd_msg && p_tb->p_rxmsg) {
        GKI_freebuf(p_tb->p_rxmsg);
        p_tb->p_rxmsg = NULL;
    }
    void* p;
    while ((p = GKI_dequeue(&p_tb->rx_q)) != NULL) {
        OBX_TRACE_WARNING("obx_free_buf release rx_q");
        GKI_freebuf(p);
    }
    p_tb->rx_q_count = 0;
    if (p_tb->p_txmsg) {
        OBX_TRACE_WARNING("obx_free_buf release p_txmsg");
        GKI_freebuf(p_tb->p_txmsg);
        p_tb->p_txmsg = NULL;
    }
}

void obx_flow_control(tOBX_TRANSPORT* p_tb) {
    /* the peer may send again only once the queue is back within its limit; letting it
     * go earlier grows the queue without bound */
    if (!p_tb->stopped || p_tb->rx_q_count > obx_cb.max_rx_qcount) return;
    if (p_tb->p_send_fn == obx_rfc_snd_msg) PORT_FlowControl(p_tb->port_handle, TRUE);
    if (obx_is_l2c(p_tb)) L2CA_FlowControl(p_tb->port_handle, TRUE);
    p_tb->stopped = 0;
}

/* Queues a received packet behind others already waiting; the peer is stopped once more
 * than the limit wait. */
void obx_queue_rx(tOBX_TRANSPORT* p_tb, BT_HDR* p_pkt) {
    GKI_enqueue(&p_tb->rx_q, p_pkt);
    p_tb->rx_q_count++;
    if (p_tb->rx_q_count > obx_cb.max_rx_qcount && !p_tb->stopped) {
        p_tb->stopped = 1;
        if (p_tb->p_send_fn == obx_rfc_snd_msg) PORT_FlowControl(p_tb->port_handle, FALSE);
        if (obx_is_l2c(p_tb)) L2CA_FlowControl(p_tb->port_handle, FALSE);
    }
}

UINT32 obx_sr_get_next_conn_id(void) {
    for (;;) {
        obx_cb.next_conn_id++;
        if (obx_cb.next_conn_id == 0xFFFFFFFF) obx_cb.next_conn_id = 1;
        BOOLEAN taken = FALSE;
        for (int i = 0; i < OBX_NUM_CLIENTS; i++) {
            if (obx_cb.client[i].ll_cb.handle != 0 && obx_cb.client[i].conn_id == obx_cb.next_conn_id)
                taken = TRUE;
        }
        if (!taken) return obx_cb.next_conn_id;
        if (obx_cb.trace_level > 1)
            OBX_TRACE_WARNING(" **** OBX CONN_ID Collision (0x%08x)  trying another...", obx_cb.next_conn_id);
    }
}

tOBX_CL_CB* obx_cl_alloc_cb(void) {
    UINT8 ind = obx_cb.next_ind < obx_cb.num_client ? obx_cb.next_ind : 0;
    for (int n = 0; n < obx_cb.num_client && n < OBX_NUM_CLIENTS; n++) {
        tOBX_CL_CB* p_cb = &obx_cb.client[ind];
        if (p_cb->ll_cb.handle == 0) {
            p_cb->ll_cb.handle = (tOBX_HANDLE)(OBX_CL_HANDLE_MASK | (ind + 1));
            obx_cb.next_ind = (UINT8)(ind + 1);
            p_cb->conn_id = 0xFFFFFFFF;
            p_cb->srm = 0;
            p_cb->ll_cb.tx_mtu = 0;
            p_cb->psm = 0;
            p_cb->srm_criteria = 0xFFFFFFFF;
            p_cb->ll_cb.rsp_timer.param = (uintptr_t)p_cb;
            OBX_TRACE_DEBUG("obx_cl_alloc_cb obx handle:0x%x, yy:%d, next: %d", p_cb->ll_cb.handle, n,
                            obx_cb.next_ind);
            return p_cb;
        }
        ind = (UINT8)((ind + 1) % obx_cb.num_client);
    }
    return NULL;
}

/* Puts the code byte, the length and the fixed fields and headers the cores own in front
 * of the caller's headers, and writes the packet length. Without a packet an empty one
 * is taken. */
BT_HDR* obx_prepend(BT_HDR* p_pkt, const UINT8* p_data, UINT16 n) {
    if (p_pkt == NULL) {
        p_pkt = OBX_HdrInit(0, OBX_CMD_POOL_SIZE);
        if (p_pkt == NULL) return NULL;
    }
    if (p_pkt->offset < n) {
        /* no room in front: this packet was not built with OBX_HdrInit */
        GKI_freebuf(p_pkt);
        return NULL;
    }
    p_pkt->offset = (UINT16)(p_pkt->offset - n);
    memcpy((UINT8*)(p_pkt + 1) + p_pkt->offset, p_data, n);
    p_pkt->len = (UINT16)(p_pkt->len + n);
    p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific > n ? p_pkt->layer_specific - n : 0);
    obx_adjust_packet_len(p_pkt);
    return p_pkt;
}
