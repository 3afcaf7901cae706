/* The PAN core's interface to its client. */
#include <string.h>

#include "btm_int.h"
#include "pan_int.h"
#include "sdp_api.h"

void PAN_Init(void) {
    memset(&pan_cb, 0, sizeof(pan_cb));
    for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) pan_cb.pcb[i].handle = PAN_INVALID_HANDLE;
    pan_cb.trace_level = BT_TRACE_LEVEL_WARNING;
#if PAN_TEST_ENTRY
    pan_test_entry_init();
#endif
}

UINT8 PAN_SetTraceLevel(UINT8 new_level) {
    if (new_level == BT_TRACE_LEVEL_QUERY)
        pan_dump_status();
    else
        pan_cb.trace_level = new_level;
    return pan_cb.trace_level;
}

void PAN_Register(const tPAN_REGISTER* p_register) {
    BTM_SetDiscoverability(2, 0, 0);
    BTM_SetConnectability(1, 0, 0);
    pan_register_with_bnep();
    if (p_register) pan_cb.cbs = *p_register;
}

void PAN_Deregister(void) {
    tPAN_TX_DATA_FLOW_CB* flow = pan_cb.cbs.pan_tx_data_flow_cb;
    memset(&pan_cb.cbs, 0, sizeof(pan_cb.cbs));
    pan_cb.cbs.pan_tx_data_flow_cb = flow;
    PAN_SetRole(0, NULL, NULL, NULL, NULL);
    BNEP_Deregister();
}

static void pan_role_record(UINT8 role, UINT8 bit, UINT32* p_handle, UINT16 uuid, UINT8 mask,
                            const char* name, const char* def_name, const char* desc, UINT8 service_id,
                            const char* sec_err) {
    if (role & bit) {
        if (*p_handle) SDP_DeleteRecord(*p_handle);
        *p_handle = pan_register_with_sdp(uuid, mask, name ? name : def_name, desc);
        if (*p_handle == 0) return;
        BOOLEAN ok = BTM_SetSecurityLevel(TRUE, name ? name : def_name, service_id, mask, BNEP_PSM,
                                          PAN_SEC_PROTO_BNEP, uuid);
        ok = BTM_SetSecurityLevel(FALSE, name ? name : def_name, service_id, mask, BNEP_PSM,
                                  PAN_SEC_PROTO_BNEP, uuid) &&
             ok;
        if (!ok && sec_err) PAN_TRACE_ERROR("%s", sec_err);
    } else if ((pan_cb.role & bit) && *p_handle) {
        SDP_DeleteRecord(*p_handle);
        *p_handle = 0;
    }
}

tPAN_RESULT PAN_SetRole(UINT8 role, const UINT8* sec_mask, const char* p_user_name, const char* p_gn_name,
                        const char* p_nap_name) {
    if (role && !(role & (PAN_ROLE_CLIENT | PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER))) {
        PAN_TRACE_ERROR("PAN role %d is invalid", role);
        return PAN_FAILURE;
    }
    if (role == pan_cb.role) return PAN_SUCCESS;
    static const UINT8 none[3] = {0, 0, 0};
    if (sec_mask == NULL) sec_mask = none;
    pan_role_record(role, PAN_ROLE_NAP_SERVER, &pan_cb.pan_nap_sdp_handle, UUID_SERVCLASS_NAP, sec_mask[2],
                    p_nap_name, "Network Access Point Service", "Public NAP", PAN_ID_NAP, NULL);
    pan_role_record(role, PAN_ROLE_GN_SERVER, &pan_cb.pan_gn_sdp_handle, UUID_SERVCLASS_GN, sec_mask[1],
                    p_gn_name, "Group Network Service", "Halvane GN", PAN_ID_GN,
                    "PAN Security Registration failed for GN");
    pan_role_record(role, PAN_ROLE_CLIENT, &pan_cb.pan_user_sdp_handle, UUID_SERVCLASS_PANU, sec_mask[0],
                    p_user_name, "PAN User Service", "Laptop's PANU", PAN_ID_PANU,
                    "PAN Security Registration failed for PANU");
    if (role == 0) pan_close_all_connections();
    pan_cb.role = role;
    PAN_TRACE_EVENT("PAN role set to: %d", role);
    return PAN_SUCCESS;
}

static UINT16 uuid_of_role(UINT8 role) {
    return role == PAN_ROLE_CLIENT       ? UUID_SERVCLASS_PANU
           : role == PAN_ROLE_GN_SERVER  ? UUID_SERVCLASS_GN
           : role == PAN_ROLE_NAP_SERVER ? UUID_SERVCLASS_NAP
                                         : 0;
}

tPAN_RESULT PAN_Connect(BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16* handle) {
    *handle = PAN_INVALID_HANDLE;
    if (!(pan_cb.role & src_role)) {
        PAN_TRACE_ERROR("PAN is not active for the role %d", src_role);
        return PAN_FAILURE;
    }
    UINT16 src_uuid = uuid_of_role(src_role), dst_uuid = uuid_of_role(dst_role);
    if (!src_uuid || !dst_uuid) {
        PAN_TRACE_ERROR("Either source %d or destination role %d is invalid", src_role, dst_role);
        return PAN_FAILURE;
    }
    tPAN_CONN* pcb = pan_get_pcb_by_addr(rem_bda);
    if (src_role == PAN_ROLE_CLIENT) {
        if (pan_cb.num_conns > 1 || (pan_cb.num_conns && pcb == NULL)) {
            PAN_TRACE_ERROR("Cannot make PANU connections when there are more than one connection");
            return PAN_CONN_FAILED_PANU_BUSY;
        }
    } else {
        if (dst_role != PAN_ROLE_CLIENT) {
            PAN_TRACE_ERROR("Source %d and Destination roles %d are not valid combination", src_role,
                            dst_role);
            return PAN_FAILURE;
        }
        if (pan_cb.num_conns && pcb == NULL && pan_cb.active_role == PAN_ROLE_CLIENT) {
            PAN_TRACE_ERROR("Device already have a connection in PANU role");
            return PAN_CONN_FAILED_PANU_BUSY;
        }
    }
    BOOLEAN is_new = pcb == NULL;
    if (is_new) {
        pcb = pan_allocate_pcb(rem_bda, BNEP_MAX_CONNS + 1);
        if (pcb == NULL) {
            PAN_TRACE_ERROR("PAN Connection failed because of no resources");
            return BNEP_NO_RESOURCES;
        }
    } else if (pcb->con_state != PAN_STATE_CONNECTED) {
        return BNEP_WRONG_STATE;
    }
    BTM_SetOutService(rem_bda, PAN_ID_PANU,
                      src_uuid == UUID_SERVCLASS_PANU && dst_uuid == UUID_SERVCLASS_PANU ? UUID_SERVCLASS_PANU
                      : src_uuid == UUID_SERVCLASS_PANU                                  ? dst_uuid
                                                                                         : src_uuid);
    if (is_new)
        pan_cb.num_conns++;
    else
        pcb->con_flags |= PAN_FLAGS_CONN_COMPLETED;
    pcb->prv_src_uuid = pcb->src_uuid;
    pcb->prv_dst_uuid = pcb->dst_uuid;
    pcb->con_state = PAN_STATE_CONN_START;
    pcb->src_uuid = src_uuid;
    pcb->dst_uuid = dst_uuid;
    tBT_UUID s, d;
    s.len = d.len = 2;
    s.uu.uuid16 = src_uuid;
    d.uu.uuid16 = dst_uuid;
    UINT16 h = PAN_INVALID_HANDLE;
    tBNEP_RESULT r = BNEP_Connect(rem_bda, &s, &d, &h);
    if (r != BNEP_SUCCESS) {
        PAN_TRACE_ERROR("PAN Connection failed with result %d", r);
        if (is_new) {
            pan_cb.num_conns--;
            pan_release_pcb(pcb);
        } else {
            pcb->src_uuid = pcb->prv_src_uuid;
            pcb->dst_uuid = pcb->prv_dst_uuid;
            pcb->con_state = PAN_STATE_CONNECTED;
            pcb->con_flags &= (UINT8)~PAN_FLAGS_CONN_COMPLETED;
        }
        return r;
    }
    pcb->handle = h;
    pan_cb.prv_active_role = pan_cb.active_role;
    pan_cb.active_role = src_role;
    *handle = h;
    return PAN_SUCCESS;
}

tPAN_RESULT PAN_Disconnect(UINT16 handle) {
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb == NULL) {
        PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
        return PAN_FAILURE;
    }
    tBNEP_RESULT r = BNEP_Disconnect(pcb->handle);
    if (pan_cb.num_conns) pan_cb.num_conns--;
    if (pcb->src_uuid == UUID_SERVCLASS_NAP && pan_cb.cbs.pan_bridge_req_cb)
        pan_cb.cbs.pan_bridge_req_cb(pcb->rem_bda, FALSE);
    pan_release_pcb(pcb);
    if (r != BNEP_SUCCESS) {
        PAN_TRACE_EVENT("Error in closing PAN connection");
        return PAN_FAILURE;
    }
    PAN_TRACE_EVENT("PAN connection closed");
    return PAN_SUCCESS;
}

static tPAN_RESULT pan_log_write(tBNEP_RESULT r) {
    if (r == BNEP_IGNORE_CMD)
        PAN_TRACE_DEBUG("PAN ignored data write");
    else if (r != BNEP_SUCCESS)
        PAN_TRACE_ERROR("PAN failed to write data %d", r);
    else
        PAN_TRACE_DEBUG("PAN successfully wrote data");
    return r;
}

tPAN_RESULT PAN_Write(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, UINT8* p_data, UINT16 len,
                      BOOLEAN ext) {
    if (pan_cb.role == 0 || pan_cb.num_conns == 0) {
        PAN_TRACE_ERROR("PAN is not active Data write failed");
        return PAN_FAILURE;
    }
    if (dst[0] & 0x01) {
        for (int i = 0; i < PAN_MAX_CONNECTIONS; i++)
            if (pan_cb.pcb[i].con_state == PAN_STATE_CONNECTED)
                BNEP_Write(pan_cb.pcb[i].handle, dst, p_data, len, protocol, src, ext);
        return PAN_SUCCESS;
    }
    tPAN_CONN* pcb = NULL;
    if (pan_cb.active_role == PAN_ROLE_CLIENT) {
        for (int i = 0; i < PAN_MAX_CONNECTIONS && !pcb; i++)
            if (pan_cb.pcb[i].con_state == PAN_STATE_CONNECTED &&
                pan_cb.pcb[i].src_uuid == UUID_SERVCLASS_PANU)
                pcb = &pan_cb.pcb[i];
        if (pcb == NULL) {
            PAN_TRACE_ERROR("PAN Don't have any user connections");
            return PAN_FAILURE;
        }
    } else {
        pcb = pan_get_pcb_by_handle(handle);
        if (pcb == NULL) {
            PAN_TRACE_ERROR("PAN Data write for wrong addr");
            return PAN_FAILURE;
        }
        if (pcb->con_state != PAN_STATE_CONNECTED) {
            PAN_TRACE_ERROR("PAN Data write when conn is not active");
            return PAN_FAILURE;
        }
    }
    return pan_log_write(BNEP_Write(pcb->handle, dst, p_data, len, protocol, src, ext));
}

tPAN_RESULT PAN_WriteBuf(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, BT_HDR* p_buf,
                         BOOLEAN ext) {
    if (pan_cb.role == 0 || pan_cb.num_conns == 0) {
        PAN_TRACE_ERROR("PAN is not active Data write failed");
        GKI_freebuf(p_buf);
        return PAN_FAILURE;
    }
    if (dst[0] & 0x01) {
        PAN_Write(handle, dst, src, protocol, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len, ext);
        GKI_freebuf(p_buf);
        return PAN_SUCCESS;
    }
    tPAN_CONN* pcb = NULL;
    if (pan_cb.active_role == PAN_ROLE_CLIENT) {
        for (int i = 0; i < PAN_MAX_CONNECTIONS && !pcb; i++)
            if (pan_cb.pcb[i].con_state == PAN_STATE_CONNECTED &&
                pan_cb.pcb[i].src_uuid == UUID_SERVCLASS_PANU)
                pcb = &pan_cb.pcb[i];
        if (pcb == NULL) {
            PAN_TRACE_ERROR("PAN Don't have any user connections");
            GKI_freebuf(p_buf);
            return PAN_FAILURE;
        }
    } else {
        pcb = pan_get_pcb_by_handle(handle);
        if (pcb == NULL) {
            PAN_TRACE_ERROR("PAN Buf write for wrong handle");
            GKI_freebuf(p_buf);
            return PAN_FAILURE;
        }
        if (pcb->con_state != PAN_STATE_CONNECTED) {
            PAN_TRACE_ERROR("PAN Buf write when conn is not active");
            GKI_freebuf(p_buf);
            return PAN_FAILURE;
        }
    }
    return pan_log_write(BNEP_WriteBuf(pcb->handle, dst, p_buf, protocol, src, ext));
}

/* BNEP's answer to a filter set for the connection, logged */
static tPAN_RESULT pan_filters_sent(UINT16 handle, tBNEP_RESULT r, const char* what) {
    if (r != BNEP_SUCCESS) {
        PAN_TRACE_ERROR("PAN failed to set %s filters for handle %d", what, handle);
        return r;
    }
    PAN_TRACE_API("PAN successfully sent %s filters for handle %d", what, handle);
    return PAN_SUCCESS;
}

tPAN_RESULT PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16* p_start_array,
                                   UINT16* p_end_array) {
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb == NULL) {
        PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
        return PAN_FAILURE;
    }
    return pan_filters_sent(
        handle, BNEP_SetProtocolFilters(pcb->handle, num_filters, p_start_array, p_end_array), "protocol");
}

tPAN_RESULT PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters, UINT8* p_start_array,
                                    UINT8* p_end_array) {
    tPAN_CONN* pcb = pan_get_pcb_by_handle(handle);
    if (pcb == NULL) {
        PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
        return PAN_FAILURE;
    }
    return pan_filters_sent(
        handle, BNEP_SetMulticastFilters(pcb->handle, num_mcast_filters, p_start_array, p_end_array),
        "multicast");
}
