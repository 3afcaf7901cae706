/* The message access server instance's SDP record. */
#include <string.h>

#include "bt_trace.h"
#include "bta_mse_int.h"
#include "goep_api.h"

void bta_mse_ma_sdp_register(tBTA_MSE_MA_CB* p_scb) {
    UINT16 svc = 0x1132; /* Message Access Server */
    tGOEP_ERRORS st = GOEP_Register(p_scb->servname, &p_scb->sdp_handle, p_scb->scn, 1, &svc, 0x1134, 0x0100);
    if (st != 0) {
        if (p_scb->sdp_handle) SDP_DeleteRecord(p_scb->sdp_handle);
        p_scb->sdp_handle = 0;
        APPL_TRACE_ERROR("bta_mse_ma_sdp_register FAILED");
        return;
    }
    UINT8 id = p_scb->mas_inst_id;
    UINT8 types = p_scb->sup_msg_type;
    SDP_AddAttribute(p_scb->sdp_handle, 0x0315, UINT_DESC_TYPE, 1, &id);
    SDP_AddAttribute(p_scb->sdp_handle, 0x0316, UINT_DESC_TYPE, 1, &types);
    bta_sys_add_uuid(0x1132);
    APPL_TRACE_DEBUG("MAS:  SDP Registered (handle 0x%08x)", (unsigned)p_scb->sdp_handle);
}
