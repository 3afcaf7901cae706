/* The SIM access module's actions in the stack task: enable and disable of the server and
 * its record, the card and reader states, each SAP request answered from them or handed to
 * a call-out, and the call-outs' answers turned into SAP responses. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "bta_sc_int.h"
#include "sap_api.h"
#include "sdp_api.h"

tBTA_SC_CB bta_sc_cb;

namespace {

/* the ResultCode of a request the card status does not allow */
const UINT8 bta_sc_cardstatus_to_errorcode[] = {1, 5, 2, 4, 3, 5};

#define BTA_SC_RFCOMM_MTU 127

UINT8 refused(void) {
    UINT8 s = bta_sc_cb.card_status;
    return s < sizeof(bta_sc_cardstatus_to_errorcode) ? bta_sc_cardstatus_to_errorcode[s] : SAP_RESULT_ERROR;
}

BOOLEAN powered(void) {
    return bta_sc_cb.card_status == SAP_STATUS_CARD_RESET ||
           bta_sc_cb.card_status == SAP_STATUS_CARD_RECOVERED;
}

void app_cback(UINT8 event, void* p_data) {
    if (bta_sc_cb.p_cback != nullptr) bta_sc_cb.p_cback(event, p_data);
}

UINT8 msg_value(BT_HDR* p_msg) {
    return ((tBTA_SC_VALUE_MSG*)p_msg)->value;
}

/* ---- SAP user events ---- */

void bta_sc_rfcomm_open(tBTA_SC_SAP_MSG* p) {
    app_cback(BTA_SC_OPEN_EVT, p->bd_addr);
    bta_sc_co_sim_open();
}

void bta_sc_rfcomm_close(tBTA_SC_SAP_MSG*) {
    bta_sc_cb.connect_pending = FALSE;
    if (bta_sc_cb.p_apdu_req != nullptr) {
        GKI_freebuf(bta_sc_cb.p_apdu_req);
        bta_sc_cb.p_apdu_req = nullptr;
    }
    app_cback(BTA_SC_CLOSE_EVT, nullptr);
    bta_sc_co_sim_close();
}

void bta_sc_connect_req(tBTA_SC_SAP_MSG* p) {
    bta_sc_cb.msg_size = p->msg_size;
    if (p->msg_size < bta_sc_cb.min_msg_size) {
        SAP_ConnectRsp(SAP_CONN_MSG_SIZE_TOO_SMALL, bta_sc_cb.min_msg_size, 0);
    } else if (p->msg_size > bta_sc_cb.max_msg_size) {
        SAP_ConnectRsp(SAP_CONN_MSG_SIZE_NOT_SUPPORTED, bta_sc_cb.max_msg_size, 0);
    } else {
        bta_sc_cb.connect_pending = TRUE;
        bta_sc_co_sim_reset();
    }
}

void bta_sc_disconnect_req(tBTA_SC_SAP_MSG*) {
    SAP_DisconnectRsp();
}

void bta_sc_transfer_apdu_req(tBTA_SC_SAP_MSG* p) {
    if (bta_sc_cb.p_apdu_req != nullptr) GKI_freebuf(bta_sc_cb.p_apdu_req);
    bta_sc_cb.p_apdu_req = p->p_apdu;
    p->p_apdu = nullptr;
    BT_HDR* b = bta_sc_cb.p_apdu_req;
    if (b != nullptr && powered()) {
        bta_sc_co_apdu((const UINT8*)(b + 1) + b->offset, b->len, bta_sc_cb.msg_size);
        return;
    }
    if (b != nullptr) GKI_freebuf(b);
    bta_sc_cb.p_apdu_req = nullptr;
    SAP_TransferApduRsp(b == nullptr ? SAP_RESULT_ERROR : refused(), nullptr);
}

void bta_sc_transfer_atr_req(tBTA_SC_SAP_MSG*) {
    if (powered())
        bta_sc_co_atr();
    else
        SAP_TransferAtrRsp(refused(), nullptr);
}

void bta_sc_power_sim_on_req(tBTA_SC_SAP_MSG*) {
    if (bta_sc_cb.card_status == SAP_STATUS_CARD_INSERTED)
        bta_sc_co_sim_on();
    else
        SAP_PowerSimOnRsp(refused());
}

void bta_sc_power_sim_off_req(tBTA_SC_SAP_MSG*) {
    if (powered())
        bta_sc_co_sim_off();
    else
        SAP_PowerSimOffRsp(refused());
}

void bta_sc_reset_sim_req(tBTA_SC_SAP_MSG*) {
    if (powered())
        bta_sc_co_sim_reset();
    else
        SAP_ResetSimRsp(refused());
}

void bta_sc_card_reader_status_req(tBTA_SC_SAP_MSG*) {
    UINT8 st = bta_sc_cb.reader_id & 0x07;
    if (bta_sc_cb.reader_flags & BTA_SC_READER_REMOVABLE)
        st |= 0x08;
    else if (bta_sc_cb.reader_id == 0)
        st = 0x10;
    if (powered())
        st |= 0xC0;
    else if (bta_sc_cb.card_status == SAP_STATUS_CARD_INSERTED)
        st |= 0x40;
    UINT8 result = (bta_sc_cb.card_status == SAP_STATUS_UNKNOWN_ERROR ||
                    bta_sc_cb.card_status == SAP_STATUS_CARD_NOT_ACCESSIBLE)
                       ? SAP_RESULT_ERROR
                       : SAP_RESULT_OK;
    SAP_CardReaderStatusRsp(result, st);
}

typedef void (*tBTA_SC_SAP_HDLR)(tBTA_SC_SAP_MSG* p);
const tBTA_SC_SAP_HDLR bta_sc_sap_evt_hdlr[] = {
    bta_sc_rfcomm_open,       bta_sc_rfcomm_close,          bta_sc_connect_req,      bta_sc_disconnect_req,
    bta_sc_transfer_apdu_req, bta_sc_transfer_atr_req,      bta_sc_power_sim_on_req, bta_sc_power_sim_off_req,
    bta_sc_reset_sim_req,     bta_sc_card_reader_status_req};

/* ---- actions; FALSE when the message was passed on ---- */

BOOLEAN bta_sc_act_api_enable(BT_HDR* p_msg) {
    tBTA_SC_API_ENABLE* p = (tBTA_SC_API_ENABLE*)p_msg;
    if (bta_sc_cb.enabled) return TRUE;
    bta_sc_cb.enabled = TRUE;
    bta_sc_cb.p_cback = p->p_cback;
    bta_sc_cb.reader_id = (UINT8)(p->reader_id & 0x07);
    bta_sc_cb.reader_flags = p->reader_flags;
    bta_sc_cb.min_msg_size = p->min_msg_size;
    bta_sc_cb.max_msg_size = p->max_msg_size;
    bta_sc_cb.sec_mask = p->sec_mask;
    bta_sc_cb.connect_pending = FALSE;
    bta_sc_cb.scn = BTM_AllocateSCN();
    tSAP_REG reg = {bta_sc_sap_cback, BTA_SC_RFCOMM_MTU, bta_sc_cb.scn,
                    p->sec_mask,      p->service_name,   p->max_msg_size};
    UINT8 st = SAP_StartServer(&reg);
    if (st != SAP_SUCCESS) {
        APPL_TRACE_ERROR("BTA_SC: SAP_StartServer failed (0x%x)", st);
        return TRUE;
    }
    bta_sc_cb.sdp_handle = SDP_CreateRecord();
    if (bta_sc_cb.sdp_handle == 0) {
        APPL_TRACE_ERROR("BTA_SC: Unable to create SDP record for SAP.");
    } else {
        SAP_AddRecord(p->service_name, bta_sc_cb.scn, bta_sc_cb.sdp_handle);
        bta_sys_add_uuid(SAP_UUID_SERVCLASS);
    }
    app_cback(BTA_SC_ENABLE_EVT, nullptr);
    return TRUE;
}

BOOLEAN bta_sc_act_api_disable(BT_HDR*) {
    if (bta_sc_cb.enabled) {
        bta_sc_cb.enabled = FALSE;
        SAP_StopServer();
        if (bta_sc_cb.sdp_handle != 0) SDP_DeleteRecord(bta_sc_cb.sdp_handle);
        bta_sc_cb.sdp_handle = 0;
        bta_sys_remove_uuid(SAP_UUID_SERVCLASS);
        BTM_FreeSCN(bta_sc_cb.scn);
        BTM_SecClrService(SAP_SEC_SERVICE_ID);
        if (bta_sc_cb.p_apdu_req != nullptr) GKI_freebuf(bta_sc_cb.p_apdu_req);
        bta_sc_cb.p_apdu_req = nullptr;
        app_cback(BTA_SC_DISABLE_EVT, nullptr);
    }
    bta_sys_deregister(BTA_ID_SC);
    return TRUE;
}

BOOLEAN bta_sc_act_api_close(BT_HDR* p_msg) {
    if (bta_sc_cb.enabled) SAP_DisconnectInd(msg_value(p_msg));
    return TRUE;
}

BOOLEAN bta_sc_act_api_cardstatus(BT_HDR* p_msg) {
    if (!bta_sc_cb.enabled) return TRUE;
    UINT8 st = msg_value(p_msg);
    if (st > SAP_STATUS_CARD_RECOVERED) {
        APPL_TRACE_WARNING("BTA_SC: BTA_ScCardStatus called with invalid status (0x%x)", st);
        st = SAP_STATUS_UNKNOWN_ERROR;
    }
    bta_sc_cb.card_status = st;
    SAP_StatusInd(st);
    return TRUE;
}

BOOLEAN bta_sc_act_api_readerstatus(BT_HDR* p_msg) {
    if (!bta_sc_cb.enabled) return TRUE;
    bta_sc_cb.reader_status = msg_value(p_msg);
    if (bta_sc_cb.reader_status == BTA_SC_READER_STATUS_NOT_ACCESSIBLE)
        BTA_ScCardStatus(SAP_STATUS_CARD_NOT_ACCESSIBLE);
    return TRUE;
}

BOOLEAN bta_sc_act_sap_event(BT_HDR* p_msg) {
    tBTA_SC_SAP_MSG* p = (tBTA_SC_SAP_MSG*)p_msg;
    if (p->sap_event < sizeof(bta_sc_sap_evt_hdlr) / sizeof(bta_sc_sap_evt_hdlr[0]))
        bta_sc_sap_evt_hdlr[p->sap_event](p);
    if (p->p_apdu != nullptr) GKI_freebuf(p->p_apdu);
    return TRUE;
}

BOOLEAN bta_sc_act_ci_apdu(BT_HDR* p_msg) {
    UINT8 result = (UINT8)p_msg->layer_specific;
    if (result == BTA_SC_CI_APDU_TO_CLIENT) {
        p_msg->event = 0;
        p_msg->layer_specific = 0;
        SAP_TransferApduReq(p_msg);
        return FALSE;
    }
    if (bta_sc_cb.p_apdu_req != nullptr) GKI_freebuf(bta_sc_cb.p_apdu_req);
    bta_sc_cb.p_apdu_req = nullptr;
    if (result == SAP_RESULT_OK) {
        p_msg->event = 0;
        p_msg->layer_specific = 0;
        SAP_TransferApduRsp(SAP_RESULT_OK, p_msg);
        return FALSE;
    }
    SAP_TransferApduRsp(result, nullptr);
    return TRUE;
}

BOOLEAN bta_sc_act_ci_atr(BT_HDR* p_msg) {
    UINT8 result = (UINT8)p_msg->layer_specific;
    if (result == SAP_RESULT_OK) {
        p_msg->event = 0;
        p_msg->layer_specific = 0;
        SAP_TransferAtrRsp(SAP_RESULT_OK, p_msg);
        return FALSE;
    }
    SAP_TransferAtrRsp(result, nullptr);
    return TRUE;
}

BOOLEAN bta_sc_act_ci_sim_on(BT_HDR* p_msg) {
    UINT8 result = msg_value(p_msg);
    if (result == SAP_RESULT_OK) bta_sc_cb.card_status = SAP_STATUS_CARD_RECOVERED;
    SAP_PowerSimOnRsp(result);
    return TRUE;
}

BOOLEAN bta_sc_act_ci_sim_off(BT_HDR* p_msg) {
    UINT8 result = msg_value(p_msg);
    if (result == SAP_RESULT_OK) bta_sc_cb.card_status = SAP_STATUS_CARD_INSERTED;
    SAP_PowerSimOffRsp(result);
    return TRUE;
}

BOOLEAN bta_sc_act_ci_sim_reset(BT_HDR* p_msg) {
    UINT8 result = msg_value(p_msg);
    UINT8 reset_result = SAP_RESULT_OK, conn_status = SAP_CONN_OK;
    if (result == SAP_RESULT_OK) {
        bta_sc_cb.card_status = SAP_STATUS_CARD_RESET;
    } else if (result == BTA_SC_CI_RESET_CALL_ACTIVE) {
        bta_sc_cb.card_status = SAP_STATUS_CARD_NOT_ACCESSIBLE;
        conn_status = SAP_CONN_OK_ONGOING_CALL;
    } else {
        reset_result = SAP_RESULT_ERROR;
    }
    if (bta_sc_cb.connect_pending) {
        bta_sc_cb.connect_pending = FALSE;
        SAP_ConnectRsp(conn_status, bta_sc_cb.msg_size, bta_sc_cb.card_status);
    } else {
        SAP_ResetSimRsp(reset_result);
    }
    return TRUE;
}

typedef BOOLEAN (*tBTA_SC_ACTION)(BT_HDR* p_msg);
const tBTA_SC_ACTION bta_sc_action[] = {
    bta_sc_act_api_enable,       bta_sc_act_api_disable, bta_sc_act_api_close,   bta_sc_act_api_cardstatus,
    bta_sc_act_api_readerstatus, bta_sc_act_sap_event,   bta_sc_act_ci_apdu,     bta_sc_act_ci_atr,
    bta_sc_act_ci_sim_on,        bta_sc_act_ci_sim_off,  bta_sc_act_ci_sim_reset};

}  // namespace

BOOLEAN bta_sc_hdl_event(BT_HDR* p_msg) {
    UINT16 n = (UINT16)(p_msg->event - BTA_SC_API_ENABLE_EVT);
    if (p_msg->event < BTA_SC_API_ENABLE_EVT || n >= sizeof(bta_sc_action) / sizeof(bta_sc_action[0]))
        return TRUE;
    return bta_sc_action[n](p_msg);
}
