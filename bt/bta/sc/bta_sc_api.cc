/* The SIM access module's API and call-ins: each fills a message and posts it to the stack
 * task, so they may run in any thread. A request that finds no free buffer is dropped. */
#include <string.h>

#include "bt_trace.h"
#include "bta_sc_int.h"
#include "sap_api.h"

namespace {

const tBTA_SYS_ID_REG bta_sc_reg = {bta_sc_hdl_event, BTA_ScDisable};

void post_value(UINT16 event, UINT8 value) {
    tBTA_SC_VALUE_MSG* p = (tBTA_SC_VALUE_MSG*)GKI_getbuf(sizeof(tBTA_SC_VALUE_MSG));
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    p->value = value;
    bta_sys_sendmsg(p);
}

/* a call-in's bytes in a buffer SAP sends without copying */
void post_data(UINT16 event, UINT8 result, const UINT8* p_data, UINT16 len, BOOLEAN copy) {
    if (!copy || p_data == nullptr) len = 0;
    BT_HDR* p = SAP_GetMsgBuf(len);
    if (p == nullptr) {
        APPL_TRACE_ERROR("bta_sc: no buffer for a call-in of %d bytes", len);
        return;
    }
    p->event = event;
    p->layer_specific = result;
    if (len) memcpy((UINT8*)(p + 1) + p->offset, p_data, len);
    bta_sys_sendmsg(p);
}

}  // namespace

void BTA_ScEnable(UINT8 sec_mask, const char* p_service_name, UINT8 reader_id, UINT16 reader_flags,
                  UINT16 min_msg_size, UINT16 max_msg_size, tBTA_SC_CBACK* p_cback) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_SC, &bta_sc_reg);
    GKI_sched_unlock();
    tBTA_SC_API_ENABLE* p = (tBTA_SC_API_ENABLE*)GKI_getbuf(sizeof(tBTA_SC_API_ENABLE));
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_SC_API_ENABLE_EVT;
    p->sec_mask = sec_mask;
    p->reader_id = reader_id;
    p->reader_flags = reader_flags;
    p->min_msg_size = min_msg_size;
    p->max_msg_size = max_msg_size;
    p->p_cback = p_cback;
    if (p_service_name != nullptr)
        memcpy(p->service_name, p_service_name, strnlen(p_service_name, BTA_SC_SERVICE_NAME_LEN));
    bta_sys_sendmsg(p);
}

/* The module stays registered until its disable has run in the stack task: taken away
 * here, the disable message would find no handler and the server would stay up. */
void BTA_ScDisable(void) {
    post_value(BTA_SC_API_DISABLE_EVT, 0);
}

void BTA_ScClose(UINT8 type) {
    post_value(BTA_SC_API_CLOSE_EVT, type);
}

void BTA_ScCardStatus(UINT8 status) {
    post_value(BTA_SC_API_CARD_STATUS_EVT, status);
}

void BTA_ScReaderStatus(UINT8 status) {
    post_value(BTA_SC_API_READER_STATUS_EVT, status);
}

void bta_sc_ci_apdu(UINT8 result, const UINT8* p_data, UINT16 len) {
    post_data(BTA_SC_CI_APDU_EVT, result, p_data, len,
              result == SAP_RESULT_OK || result == BTA_SC_CI_APDU_TO_CLIENT);
}

void bta_sc_ci_atr(UINT8 result, const UINT8* p_atr, UINT16 len) {
    post_data(BTA_SC_CI_ATR_EVT, result, p_atr, len, result == SAP_RESULT_OK);
}

void bta_sc_ci_sim_on(UINT8 result) {
    post_value(BTA_SC_CI_SIM_ON_EVT, result);
}

void bta_sc_ci_sim_off(UINT8 result) {
    post_value(BTA_SC_CI_SIM_OFF_EVT, result);
}

void bta_sc_ci_sim_reset(UINT8 result) {
    post_value(BTA_SC_CI_SIM_RESET_EVT, result);
}

/* SAP's user events, in the stack task, go through the mailbox like the rest */
void bta_sc_sap_cback(UINT8 event, void* p_data) {
    tBTA_SC_SAP_MSG* p = (tBTA_SC_SAP_MSG*)GKI_getbuf(sizeof(tBTA_SC_SAP_MSG));
    if (p == nullptr) {
        if (event == SAP_TRANSFER_APDU_REQ_EVT && p_data != nullptr) GKI_freebuf(p_data);
        return;
    }
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_SC_SAP_EVT;
    p->sap_event = event;
    if (event == SAP_RFC_OPEN_EVT && p_data != nullptr) memcpy(p->bd_addr, p_data, BD_ADDR_LEN);
    if (event == SAP_CONNECT_REQ_EVT && p_data != nullptr) p->msg_size = *(const UINT16*)p_data;
    if (event == SAP_TRANSFER_APDU_REQ_EVT) p->p_apdu = (BT_HDR*)p_data;
    bta_sys_sendmsg(p);
}
