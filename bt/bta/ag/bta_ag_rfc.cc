/* The audio gateway's RFCOMM ports: servers, the outgoing connection, port callbacks and
 * AT text in and out. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"
#include "btm_sec_int.h"
#include "port_api.h"

// Connects the control blocks to RFCOMM: it opens and removes servers, makes the outgoing
// connection and moves AT text between port and parser. Port callbacks check that the port handle
// belongs to the block and then post an event, so the state machine runs later from the message
// queue. Received data stays in the port until bta_ag_rfc_data fetches it, except in pass-through
// mode, where a data callback hands it on directly. In the handle fields of a block, 0 stands for
// "no port".
#define BT_PSM_RFCOMM 3
#define BTM_SEC_PROTO_RFCOMM 3

// Events from a port other than the connected one, such as a server port of the same block, are
// dropped. The message holds no data; it just prompts bta_ag_rfc_data to read.
static void bta_ag_port_cback(UINT32 code, UINT16 port_handle, UINT16 handle) {
    tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(handle);
    if (p_scb == NULL) return;
    (void)code;
    if (port_handle != p_scb->conn_handle) {
        APPL_TRACE_DEBUG("ag_port_cback ignoring handle:%d conn_handle = %d other handle = %d", port_handle,
                         p_scb->conn_handle, handle);
        return;
    }
    bta_ag_post_event(p_scb, BTA_AG_RFC_DATA_EVT);
}

// Success becomes RFC_OPEN and other codes become RFC_CLOSE, provided the port is one the block
// knows. A close must match conn_handle, so an error on a server port that carries no connection
// does not disturb the state machine.
static void bta_ag_mgmt_cback(UINT32 code, UINT16 port_handle, UINT16 handle) {
    APPL_TRACE_DEBUG("ag_mgmt_cback : code = %d, port_handle = %d, handle = %d", (int)code, port_handle,
                     handle);
    if (handle == 0 || handle > BTA_AG_NUM_SCB || !bta_ag_cb.scb[handle - 1].in_use) return;
    tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[handle - 1];
    UINT16 event;
    if (code == PORT_SUCCESS) {
        BOOLEAN found;
        // With conn_handle set, the success must be for that very port. With conn_handle 0 it can
        // be an incoming connection, so it must match a server handle; empty slots are skipped
        // because their 0 is no port.
        if (p_scb->conn_handle != 0) {
            found = port_handle == p_scb->conn_handle;
        } else {
            found = FALSE;
            for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
                if (p_scb->serv_handle[i] != 0 && p_scb->serv_handle[i] == port_handle) found = TRUE;
            }
        }
        if (!found) {
            APPL_TRACE_ERROR("bta_ag_mgmt_cback: PORT_SUCCESS, ignoring handle = %d", port_handle);
            return;
        }
        event = BTA_AG_RFC_OPEN_EVT;
    } else if (port_handle == p_scb->conn_handle) {
        event = BTA_AG_RFC_CLOSE_EVT;
    } else {
        APPL_TRACE_DEBUG("ag_mgmt_cback ignoring handle:%d", port_handle);
        return;
    }
    // The larger message carries the port handle along, because for an incoming connection it is
    // not yet in conn_handle.
    tBTA_AG_RFC* p_buf = (tBTA_AG_RFC*)GKI_getbuf(sizeof(tBTA_AG_RFC));
    if (p_buf == NULL) return;
    p_buf->hdr.event = event;
    p_buf->hdr.layer_specific = handle;
    p_buf->port_handle = port_handle;
    bta_sys_sendmsg(p_buf);
}

// Used in pass-through mode: the bytes go to the call-out under the block's handle and do not
// reach the AT parser.
static int bta_ag_data_cback(UINT16, void* p_data, UINT16 len, UINT16 handle) {
    bta_ag_co_tx_write(handle, (UINT8*)p_data, len);
    return 0;
}

// The RFCOMM callbacks carry no user argument, so each of these small functions fixes one block
// handle, and the port handle alone need not identify the block.
static void bta_ag_mgmt_cback_1(UINT32 code, UINT16 port_handle) {
    bta_ag_mgmt_cback(code, port_handle, 1);
}
static void bta_ag_mgmt_cback_2(UINT32 code, UINT16 port_handle) {
    bta_ag_mgmt_cback(code, port_handle, 2);
}
static void bta_ag_mgmt_cback_3(UINT32 code, UINT16 port_handle) {
    bta_ag_mgmt_cback(code, port_handle, 3);
}
static void bta_ag_port_cback_1(UINT32 code, UINT16 port_handle) {
    bta_ag_port_cback(code, port_handle, 1);
}
static void bta_ag_port_cback_2(UINT32 code, UINT16 port_handle) {
    bta_ag_port_cback(code, port_handle, 2);
}
static void bta_ag_port_cback_3(UINT32 code, UINT16 port_handle) {
    bta_ag_port_cback(code, port_handle, 3);
}
static int bta_ag_data_cback_1(UINT16 port_handle, void* p_data, UINT16 len) {
    return bta_ag_data_cback(port_handle, p_data, len, 1);
}
static int bta_ag_data_cback_2(UINT16 port_handle, void* p_data, UINT16 len) {
    return bta_ag_data_cback(port_handle, p_data, len, 2);
}
static int bta_ag_data_cback_3(UINT16 port_handle, void* p_data, UINT16 len) {
    return bta_ag_data_cback(port_handle, p_data, len, 3);
}

// Indexed by handle minus one, so handle 2 gets bta_ag_mgmt_cback_2. These three tables hold three
// entries, which BTA_AG_NUM_SCB must not exceed.
static tPORT_CALLBACK* const bta_ag_mgmt_cback_tbl[] = {bta_ag_mgmt_cback_1, bta_ag_mgmt_cback_2,
                                                        bta_ag_mgmt_cback_3};
static tPORT_CALLBACK* const bta_ag_port_cback_tbl[] = {bta_ag_port_cback_1, bta_ag_port_cback_2,
                                                        bta_ag_port_cback_3};
static tPORT_DATA_CALLBACK* const bta_ag_data_cback_tbl[] = {bta_ag_data_cback_1, bta_ag_data_cback_2,
                                                             bta_ag_data_cback_3};

// Server ports and outgoing ports both pass through here, so an accepted connection already has
// its callbacks when data arrives.
void bta_ag_setup_port(tBTA_AG_SCB* p_scb, UINT16 handle) {
    UINT16 i = (UINT16)(bta_ag_scb_to_idx(p_scb) - 1);
    if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH) PORT_SetDataCallback(handle, bta_ag_data_cback_tbl[i]);
    PORT_SetEventMask(handle, PORT_EV_RXCHAR);
    PORT_SetEventCallback(handle, bta_ag_port_cback_tbl[i]);
}

// A service must have no server yet when it is started, because its slot in serv_handle is
// overwritten and the old handle would be lost.
void bta_ag_start_servers(tBTA_AG_SCB* p_scb, UINT32 services) {
    UINT16 idx = (UINT16)(bta_ag_scb_to_idx(p_scb) - 1);
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        if (!(services & bta_ag_svc_mask[i])) continue;
        // The security level is set before the server exists, so it already applies to the first
        // connection.
        BTM_SetSecurityLevel(FALSE, "", bta_ag_sec_id[i], p_scb->serv_sec_mask, BT_PSM_RFCOMM,
                             BTM_SEC_PROTO_RFCOMM, bta_ag_cb.profile[i].scn);
        int status =
            RFCOMM_CreateConnection(bta_ag_uuid[i], bta_ag_cb.profile[i].scn, TRUE, BTA_AG_MTU,
                                    (UINT8*)bd_addr_any, &p_scb->serv_handle[i], bta_ag_mgmt_cback_tbl[idx]);
        if (status == PORT_SUCCESS) {
            bta_ag_setup_port(p_scb, p_scb->serv_handle[i]);
        } else {
            // Zero keeps a failed server from being matched in bta_ag_mgmt_cback, removed later or
            // counted as still open.
            p_scb->serv_handle[i] = 0;
            APPL_TRACE_DEBUG("bta_ag_start_servers: RFCOMM_CreateConnection returned error:%d", status);
        }
    }
}

// Clearing the handle after removal makes a second call for the same services harmless.
void bta_ag_close_servers(tBTA_AG_SCB* p_scb, UINT32 services) {
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        if ((services & bta_ag_svc_mask[i]) && p_scb->serv_handle[i] != 0) {
            RFCOMM_RemoveServer(p_scb->serv_handle[i]);
            p_scb->serv_handle[i] = 0;
        }
    }
}

BOOLEAN bta_ag_is_server_closed(tBTA_AG_SCB* p_scb) {
    for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
        if (p_scb->serv_handle[i] != 0) return FALSE;
    }
    return TRUE;
}

// peer_scn and conn_service must be set beforehand. The port handle goes straight into
// conn_handle, which is what lets bta_ag_mgmt_cback recognise the later success.
void bta_ag_rfc_do_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    BTM_SetSecurityLevel(TRUE, "", bta_ag_sec_id[p_scb->conn_service], p_scb->cli_sec_mask, BT_PSM_RFCOMM,
                         BTM_SEC_PROTO_RFCOMM, p_scb->peer_scn);
    if (RFCOMM_CreateConnection(bta_ag_uuid[p_scb->conn_service], p_scb->peer_scn, FALSE, BTA_AG_MTU,
                                p_scb->peer_addr, &p_scb->conn_handle,
                                bta_ag_mgmt_cback_tbl[bta_ag_scb_to_idx(p_scb) - 1]) == PORT_SUCCESS) {
        bta_ag_setup_port(p_scb, p_scb->conn_handle);
        APPL_TRACE_DEBUG("bta_ag_rfc_do_open : conn_handle = %d", p_scb->conn_handle);
    } else {
        // With no port, no callback will report the failure, so the close event is run here at
        // once: the opening table calls bta_ag_rfc_fail and returns the block to init.
        p_scb->conn_handle = 0;
        bta_ag_sm_execute(p_scb, BTA_AG_RFC_CLOSE_EVT, p_data);
    }
}

// A close during discovery has no port to remove, so the event that ends the closing state is
// posted by hand. Posting lets the remaining action of the current table row finish first.
void bta_ag_rfc_do_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    if (p_scb->conn_handle != 0) {
        RFCOMM_RemoveConnection(p_scb->conn_handle);
    } else {
        bta_ag_post_event(p_scb, BTA_AG_RFC_CLOSE_EVT);
    }
}

// Reads until the port is empty, since one event may stand for several arrivals. With 10 bytes
// more than BTA_AG_RFC_READ_MAX waiting, the first pass reads a full buffer and the second reads
// 10 and stops. A later event that finds nothing left does not call the parser.
void bta_ag_rfc_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    char buf[BTA_AG_RFC_READ_MAX];
    for (;;) {
        UINT16 len = 0;
        if (PORT_ReadData(p_scb->conn_handle, buf, BTA_AG_RFC_READ_MAX, &len) != PORT_SUCCESS) break;
        if (len == 0) break;
        bta_ag_at_parse(&p_scb->at_cb, buf, len);
        if (len < BTA_AG_RFC_READ_MAX) break;
    }
}

// The text must end in a zero byte, as its length comes from strlen. If 100 bytes are due and the
// port takes 60, the pointer moves on by 60 and the next pass offers 40.
void bta_ag_ci_rx_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    char* p = p_data->ci_rx_write.data;
    UINT16 len = (UINT16)strlen(p);
    /* the port takes what fits its send queue; the rest follows */
    while (len > 0) {
        UINT16 written = 0;
        // A write that succeeds but takes nothing has to end the loop too, or it would spin here
        // without progress.
        if (PORT_WriteData(p_scb->conn_handle, p, len, &written) != PORT_SUCCESS || written == 0) {
            APPL_TRACE_ERROR("bta_ag_ci_rx_data: %d bytes for the peer not taken by the port", len);
            break;
        }
        p += written;
        len = (UINT16)(len - written);
    }
}
