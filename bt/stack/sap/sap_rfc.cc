/* The SIM Access server's RFCOMM port: its events posted to the stack task, messages
 * written and the port closed. */
#include <string.h>

#include "btu.h"
#include "port_api.h"
#include "sap_int.h"

UINT8 sap_rfc_open(UINT16* p_port_handle, BOOLEAN is_server, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu) {
    BD_ADDR addr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (!is_server && bd_addr != NULL) memcpy(addr, bd_addr, BD_ADDR_LEN);
    if (RFCOMM_CreateConnection(SAP_UUID_PROTOCOL_SERIAL, scn, is_server, mtu, addr, p_port_handle, NULL) !=
        PORT_SUCCESS)
        return SAP_FAIL;
    PORT_SetEventCallback(*p_port_handle, sap_rfc_cback);
    PORT_SetEventMask(*p_port_handle, SAP_RFC_EVT_MASK);
    return SAP_SUCCESS;
}

void sap_rfc_cback(UINT32 events, UINT16 port_handle) {
    BT_HDR* p_msg = (BT_HDR*)GKI_getbuf(16);
    if (p_msg == NULL) {
        SAP_TRACE_ERROR("Unable to allocate message buffer for RFCOMM event.");
        return;
    }
    p_msg->event = BTU_MSG_SAP;
    p_msg->len = 8;
    p_msg->offset = 0;
    p_msg->layer_specific = 0;
    UINT8* p = BT_HDR_DATA(p_msg);
    memcpy(p, &events, sizeof(events));
    memcpy(p + 4, &port_handle, sizeof(port_handle));
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void sap_rfc_send_msg(BT_HDR* p_buf) {
    UINT8* p = BT_HDR_DATA(p_buf) + p_buf->offset;
    UINT16 left = p_buf->len;
    /* RFCOMM takes what fits below its queue's mark; a SAP message is short, so the rest
     * goes at once or not at all */
    while (left > 0) {
        UINT16 written = 0;
        if (PORT_WriteData(sap_cb.port_handle, (char*)p, left, &written) != PORT_SUCCESS || written == 0) {
            SAP_TRACE_ERROR("sap_rfc_send_msg: %u bytes not written", (unsigned)left);
            break;
        }
        p += written;
        left = (UINT16)(left - written);
    }
    GKI_freebuf(p_buf);
}

void sap_rfc_close(UINT16 port_handle) {
    RFCOMM_RemoveConnection(port_handle);
}
