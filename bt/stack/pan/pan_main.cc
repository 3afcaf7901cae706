/* The PAN core as BNEP's client: incoming connections, connection states and the frames
 * received, forwarded between the connections of a GN or NAP. */
#include <string.h>

#include "pan_int.h"

tPAN_CB pan_cb;

/* the last 12 bytes of the Bluetooth base UUID */
static const UINT8 constant_pan_uuid[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                            0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

void pan_register_with_bnep(void) {
    tBNEP_REGISTER reg;
    memset(&reg, 0, sizeof(reg));
    reg.p_conn_ind_cb = pan_conn_ind_cb;
    reg.p_conn_state_cb = pan_connect_state_cb;
    reg.p_data_buf_cb = pan_data_buf_ind_cb;
    reg.p_data_ind_cb = NULL;
    reg.p_tx_data_flow_cb = [](UINT16 handle, tBNEP_RESULT event) {
        if (pan_cb.cbs.pan_tx_data_flow_cb) pan_cb.cbs.pan_tx_data_flow_cb(handle, event);
    };
    reg.p_filter_ind_cb = [](UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num, UINT8* p) {
        PAN_TRACE_EVENT("pan_proto_filt_ind_cb - called for handle %d with ind %d, result %d, num %d", handle,
                        indication, result, num);
        if (pan_cb.cbs.pan_pfilt_ind_cb) pan_cb.cbs.pan_pfilt_ind_cb(handle, indication, result, num, p);
    };
    reg.p_mfilter_ind_cb = [](UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num, UINT8* p) {
        PAN_TRACE_EVENT("pan_mcast_filt_ind_cb - called for handle %d with ind %d, result %d, num %d", handle,
                        indication, result, num);
        if (pan_cb.cbs.pan_mfilt_ind_cb) pan_cb.cbs.pan_mfilt_ind_cb(handle, indication, result, num, p);
    };
    BNEP_Register(&reg);
}

BOOLEAN pan_uuid_to_16(const tBT_UUID* u, UINT16* out) {
    if (u->len == 16) {
        if (u->uu.uuid128[0] != 0 || u->uu.uuid128[1] != 0 ||
            memcmp(u->uu.uuid128 + 4, constant_pan_uuid, sizeof(constant_pan_uuid)) != 0)
            return FALSE;
        *out = (UINT16)((u->uu.uuid128[2] << 8) | u->uu.uuid128[3]);
        return TRUE;
    }
    if (u->len == 4) {
        if (u->uu.uuid32 & 0xFFFF0000) return FALSE;
        *out = (UINT16)u->uu.uuid32;
        return TRUE;
    }
    *out = u->uu.uuid16;
    return TRUE;
}

static BOOLEAN pan_uuid_valid(UINT16 uuid) {
    return uuid >= UUID_SERVCLASS_PANU && uuid <= UUID_SERVCLASS_GN;
}

void pan_conn_ind_cb(UINT16 handle, BD_ADDR p_bda, tBT_UUID* remote_uuid, tBT_UUID* local_uuid,
                     BOOLEAN is_role_change) {
    tBT_UUID rem = *remote_uuid, loc = *local_uuid;
    if (rem.len == 16 || rem.len == 4) {
        if (!pan_uuid_to_16(&rem, &rem.uu.uuid16)) {
            PAN_TRACE_ERROR("PAN Connection failed because of wrong remote UUID ");
            BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
            return;
        }
        rem.len = 2;
    }
    if (loc.len == 16 || loc.len == 4) {
        if (!pan_uuid_to_16(&loc, &loc.uu.uuid16)) {
            PAN_TRACE_ERROR("PAN Connection failed because of wrong local UUID ");
            BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
            return;
        }
        loc.len = 2;
    }
    PAN_TRACE_EVENT(
        "pan_conn_ind_cb - for handle %d, current role %d, dst uuid 0x%x, src uuid 0x%x, role change %s",
        handle, pan_cb.role, loc.uu.uuid16, rem.uu.uuid16, is_role_change ? "YES" : "NO");
    if (rem.len != 2) {
        PAN_TRACE_ERROR("PAN Connection failed because of wrong UUID size %d", rem.len);
        BNEP_ConnectResp(handle, BNEP_CONN_FAILED_UUID_SIZE);
        return;
    }
    if (!pan_uuid_valid(rem.uu.uuid16)) {
        PAN_TRACE_ERROR("Src UUID 0x%x is not valid", rem.uu.uuid16);
        BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
        return;
    }
    if (!pan_uuid_valid(loc.uu.uuid16)) {
        PAN_TRACE_ERROR("Dst UUID 0x%x is not valid", loc.uu.uuid16);
        BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
        return;
    }
    UINT8 local_role = pan_role_of_uuid(loc.uu.uuid16);
    if (!(pan_cb.role & local_role)) {
        PAN_TRACE_ERROR("PAN Connection failed because of unsupported destination UUID 0x%x", loc.uu.uuid16);
        BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
        return;
    }
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb != NULL) {
        /* a role change on a running connection */
        if (local_role == PAN_ROLE_CLIENT && pan_cb.num_conns > 1) {
            PAN_TRACE_ERROR("Dst UUID should be either GN or NAP only because there are other connections");
            BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
            return;
        }
        if (pcb->con_state == PAN_STATE_CONNECTED) {
            pcb->prv_src_uuid = pcb->src_uuid;
            pcb->prv_dst_uuid = pcb->dst_uuid;
            PAN_TRACE_EVENT("PAN Role changing New Src 0x%x Dst 0x%x", loc.uu.uuid16, rem.uu.uuid16);
            if (pcb->src_uuid == UUID_SERVCLASS_NAP && loc.uu.uuid16 != UUID_SERVCLASS_NAP &&
                pan_cb.cbs.pan_bridge_req_cb)
                pan_cb.cbs.pan_bridge_req_cb(pcb->rem_bda, FALSE);
        }
        pcb->con_flags |= PAN_FLAGS_CONN_COMPLETED;
        pan_cb.prv_active_role = pan_cb.active_role;
        pan_cb.active_role = local_role;
        pcb->src_uuid = loc.uu.uuid16;
        pcb->dst_uuid = rem.uu.uuid16;
        BNEP_ConnectResp(handle, BNEP_SUCCESS);
        return;
    }
    if (pan_cb.num_conns && (local_role == PAN_ROLE_CLIENT || pan_cb.active_role == PAN_ROLE_CLIENT)) {
        PAN_TRACE_ERROR("PAN already have a connection and can't be user");
        BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
        return;
    }
    pcb = pan_allocate_pcb(p_bda, handle);
    if (pcb == NULL) {
        PAN_TRACE_ERROR("PAN no control block for new connection");
        BNEP_ConnectResp(handle, BNEP_CONN_FAILED);
        return;
    }
    pcb->con_state = PAN_STATE_CONN_START;
    pcb->src_uuid = loc.uu.uuid16;
    pcb->dst_uuid = rem.uu.uuid16;
    pan_cb.prv_active_role = pan_cb.active_role;
    pan_cb.active_role = local_role;
    pan_cb.num_conns++;
    BNEP_ConnectResp(handle, BNEP_SUCCESS);
}

void pan_connect_state_cb(UINT16 handle, BD_ADDR, tBNEP_RESULT result, BOOLEAN is_role_change) {
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb == NULL) {
        PAN_TRACE_ERROR("PAN State change indication for wrong handle %d", handle);
        return;
    }
    if (result != BNEP_SUCCESS) {
        PAN_TRACE_EVENT("PAN Connection failed with result %d for handle %d", result, handle);
        if (pan_cb.cbs.pan_conn_state_cb)
            pan_cb.cbs.pan_conn_state_cb(handle, pcb->rem_bda, result, is_role_change, 0, 0);
        if (pcb->con_state == PAN_STATE_CONNECTED && pcb->src_uuid == UUID_SERVCLASS_NAP &&
            pan_cb.cbs.pan_bridge_req_cb)
            pan_cb.cbs.pan_bridge_req_cb(pcb->rem_bda, FALSE);
        if (is_role_change && (pcb->con_flags & PAN_FLAGS_CONN_COMPLETED) &&
            result != BNEP_CONN_DISCONNECTED) {
            PAN_TRACE_EVENT("restoring the connection state to active");
            pcb->src_uuid = pcb->prv_src_uuid;
            pcb->dst_uuid = pcb->prv_dst_uuid;
            pcb->con_state = PAN_STATE_CONNECTED;
            pcb->con_flags &= (UINT8)~PAN_FLAGS_CONN_COMPLETED;
            pan_cb.active_role = pan_cb.prv_active_role;
            if (pcb->src_uuid == UUID_SERVCLASS_NAP && pan_cb.cbs.pan_bridge_req_cb)
                pan_cb.cbs.pan_bridge_req_cb(pcb->rem_bda, TRUE);
            return;
        }
        if (pan_cb.num_conns) pan_cb.num_conns--;
        pan_release_pcb(pcb);
        return;
    }
    pan_cb.active_role = pan_role_of_uuid(pcb->src_uuid);
    pcb->con_state = PAN_STATE_CONNECTED;
    pcb->con_flags &= (UINT8)~PAN_FLAGS_CONN_COMPLETED;
    if (pan_cb.cbs.pan_conn_state_cb)
        pan_cb.cbs.pan_conn_state_cb(handle, pcb->rem_bda, PAN_SUCCESS, is_role_change,
                                     pan_role_of_uuid(pcb->src_uuid), pan_role_of_uuid(pcb->dst_uuid));
    if (pcb->src_uuid == UUID_SERVCLASS_NAP && pan_cb.cbs.pan_bridge_req_cb) {
        PAN_TRACE_EVENT("PAN requesting for bridge");
        pan_cb.cbs.pan_bridge_req_cb(pcb->rem_bda, TRUE);
    }
}

/* copies a broadcast to every other connection with the same local role */
static void pan_copy_to_others(const tPAN_CONN* from, UINT8* src, UINT8* dst, UINT16 protocol, UINT8* p,
                               UINT16 len, BOOLEAN ext) {
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
        tPAN_CONN* o = &pan_cb.pcb[i];
        if (o == from || o->con_state != PAN_STATE_CONNECTED || o->src_uuid != from->src_uuid) continue;
        BNEP_Write(o->handle, dst, p, len, protocol, src, ext);
    }
}

void pan_data_ind_cb(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, UINT8* p_data, UINT16 len,
                     BOOLEAN ext) {
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb == NULL || pcb->con_state != PAN_STATE_CONNECTED) {
        PAN_TRACE_ERROR("PAN Data indication for wrong handle %d", handle);
        return;
    }
    BOOLEAN forward = pcb->src_uuid == UUID_SERVCLASS_NAP;
    if (dst[0] & 0x01) {
        pan_copy_to_others(pcb, src, dst, protocol, p_data, len, ext);
        if (pan_cb.cbs.pan_data_ind_cb)
            pan_cb.cbs.pan_data_ind_cb(handle, src, dst, protocol, p_data, len, ext, TRUE);
        return;
    }
    tPAN_CONN* to = pan_get_pcb_by_addr(dst);
    if (to != NULL && to != pcb && to->con_state == PAN_STATE_CONNECTED && to->src_uuid == pcb->src_uuid) {
        BNEP_Write(to->handle, dst, p_data, len, protocol, src, ext);
        return;
    }
    if (pan_cb.cbs.pan_data_ind_cb)
        pan_cb.cbs.pan_data_ind_cb(handle, src, dst, protocol, p_data, len, ext, forward);
}

static void pan_deliver(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext,
                        BOOLEAN forward) {
    if (pan_cb.cbs.pan_data_buf_ind_cb) {
        pan_cb.cbs.pan_data_buf_ind_cb(handle, src, dst, protocol, p_buf, ext, forward);
        return;
    }
    if (pan_cb.cbs.pan_data_ind_cb)
        pan_cb.cbs.pan_data_ind_cb(handle, src, dst, protocol, (UINT8*)(p_buf + 1) + p_buf->offset,
                                   p_buf->len, ext, forward);
    GKI_freebuf(p_buf);
}

void pan_data_buf_ind_cb(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext) {
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb == NULL) {
        PAN_TRACE_ERROR("PAN Data buffer indication for wrong handle %d", handle);
        GKI_freebuf(p_buf);
        return;
    }
    if (pcb->con_state != PAN_STATE_CONNECTED) {
        PAN_TRACE_ERROR("PAN Data indication in wrong state %d for handle %d", pcb->con_state, handle);
        GKI_freebuf(p_buf);
        return;
    }
    BOOLEAN forward = pcb->src_uuid == UUID_SERVCLASS_NAP;
    if (pcb->src_uuid == UUID_SERVCLASS_PANU) {
        pan_deliver(handle, src, dst, protocol, p_buf, ext, forward);
        return;
    }
    if (dst[0] & 0x01) {
        PAN_TRACE_DEBUG("PAN received broadcast packet on handle %d, src uuid 0x%x", handle, pcb->src_uuid);
        pan_copy_to_others(pcb, src, dst, protocol, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len, ext);
        pan_deliver(handle, src, dst, protocol, p_buf, ext, forward);
        return;
    }
    tPAN_CONN* to = pan_get_pcb_by_addr(dst);
    if (to != NULL && to != pcb && to->con_state == PAN_STATE_CONNECTED) {
        PAN_TRACE_EVENT("pan_data_buf_ind_cb - destination PANU found and sending the data");
        tBNEP_RESULT r = BNEP_WriteBuf(to->handle, dst, p_buf, protocol, src, ext);
        if (r != BNEP_SUCCESS && r != BNEP_IGNORE_CMD)
            PAN_TRACE_ERROR("Failed to write data for PAN connection handle %d", to->handle);
        return;
    }
    pan_deliver(handle, src, dst, protocol, p_buf, ext, forward);
}
