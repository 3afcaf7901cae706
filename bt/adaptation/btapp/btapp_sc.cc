/* The SIM access adaptation: the framework enables, disables and disconnects the server
 * and reports SIM and card status over SAPS; the module's events go back as SAPS
 * messages. The control callback runs on the socket server thread and only calls the API;
 * the event callback runs in the stack task. */
#include "btapp_sc.h"

#include <stdio.h>
#include <string.h>

#include "bta_sc_api.h"
#include "bta_sc_co.h"
#include "platform/platform.h"
#include "sap_api.h"
#include "vmk_if_server.h"

#define TAG "BTAPP_SC:"
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

/* the configuration the module was enabled with */
struct {
    UINT8 sec_mask;
    char service_name[BTA_SC_SERVICE_NAME_LEN + 1];
} btapp_sc_cfg;

/* the proactive command REFRESH */
const UINT8 btapp_sc_refresh_cmd[11] = {0xD0, 0x09, 0x01, 0x03, 0x02, 0x01, 0x00, 0x02, 0x02, 0x81, 0x82};

void entry(const char* fn) {
    LOGI("%s: sap_state = %d", fn, btapp_sc_cb.sap_state.load());
}

void send_evt(UINT16 id, const UINT8* p, UINT16 len) {
    if (p == nullptr)
        VMK_IF_SendMsgNoParams(btapp_sc_cb.vmk_if_handle, SUB_SAPS, id);
    else
        VMK_IF_CtrlSend(btapp_sc_cb.vmk_if_handle, SUB_SAPS, id, p, len);
}

}  // namespace

void btapp_sc_init(void) {
    entry(__func__);
    btapp_sc_cb.vmk_if_handle = -1;
    btapp_sc_cb.enabled = 0;
    btapp_sc_cb.sap_state = BTAPP_SC_SAP_IDLE;
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_ON;
    btapp_sc_cb.call_active = 0;
    VMK_IF_ServerInit();
    int h = -1;
    int r = VMK_IF_RegisterSubSystem(&h, SUB_SAPS, NULL, btapp_sc_on_rx_ctrl);
    btapp_sc_cb.vmk_if_handle = h;
    LOGI("%s: result = %d, vmk_if_handle = %d", __func__, r, h);
}

void btapp_sc_enable(void) {
    entry(__func__);
    if (btapp_sc_cb.enabled.exchange(1)) return;
    btapp_sc_cb.sap_state = BTAPP_SC_SAP_IDLE;
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_ON;
    btapp_sc_cb.call_active = 0;
    btapp_sc_cfg.sec_mask = BTAPP_SC_SEC_MASK;
    snprintf(btapp_sc_cfg.service_name, sizeof btapp_sc_cfg.service_name, "%s", BTAPP_SC_SERVICE_NAME);
    BTA_ScEnable(btapp_sc_cfg.sec_mask, btapp_sc_cfg.service_name, BTAPP_SC_READER_ID, 0,
                 BTAPP_SC_MIN_MSG_SIZE, BTAPP_SC_MAX_MSG_SIZE, btapp_sc_cback);
    LOGI("SIM ACCESS SERVER enabled, service name:%s", btapp_sc_cfg.service_name);
}

void btapp_sc_disable(void) {
    entry(__func__);
    if (!btapp_sc_cb.enabled.exchange(0)) return;
    BTA_ScDisable();
}

void btapp_sc_close(UINT8 type) {
    entry(__func__);
    if (btapp_sc_cb.sap_state != BTAPP_SC_SAP_IDLE) BTA_ScClose(type);
}

void btapp_sc_card_insert(void) {
    entry(__func__);
    BTA_ScCardStatus(SAP_STATUS_CARD_INSERTED);
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_OFF;
}

void btapp_sc_card_remove(void) {
    entry(__func__);
    BTA_ScCardStatus(SAP_STATUS_CARD_REMOVED);
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_REMOVED;
}

void btapp_sc_card_reset(void) {
    entry(__func__);
    BTA_ScCardStatus(SAP_STATUS_CARD_RESET);
    btapp_sc_cb.sim_state = BTAPP_SC_SIM_ON;
}

void btapp_sc_call_state(BOOLEAN active) {
    entry(__func__);
    LOGI("%s: is_active = %s", __func__, active ? "true" : "false");
    if (active) {
        btapp_sc_cb.call_active = 1;
        return;
    }
    btapp_sc_cb.call_active = 0;
    btapp_sc_cb.sap_state = BTAPP_SC_SAP_WAIT_CALL_END;
    btapp_sc_card_reset();
    btapp_sc_cb.sap_state = BTAPP_SC_SAP_SIM_HANDED_OVER;
}

void btapp_sc_refresh(void) {
    entry(__func__);
    bta_sc_ci_apdu(BTA_SC_CI_APDU_TO_CLIENT, btapp_sc_refresh_cmd, sizeof btapp_sc_refresh_cmd);
}

void btapp_sc_cback(UINT8 event, void* p_data) {
    entry(__func__);
    switch (event) {
        case BTA_SC_ENABLE_EVT:
            LOGI("%s: event = BTA_SC_ENABLE_EVT", __func__);
            send_evt(VMKIF_SAPS_ENABLE_EVT, nullptr, 0);
            break;
        case BTA_SC_OPEN_EVT: {
            UINT8 a[BD_ADDR_LEN] = {0};
            if (p_data != nullptr) memcpy(a, p_data, BD_ADDR_LEN);
            LOGI("%s: event = BTA_SC_OPEN_EVT, bd_addr = [%02X:%02X:%02X:%02X:%02X:%02X]", __func__, a[0],
                 a[1], a[2], a[3], a[4], a[5]);
            btapp_sc_cb.sap_state = BTAPP_SC_SAP_CONNECTED;
            send_evt(VMKIF_SAPS_OPEN_EVT, a, BD_ADDR_LEN);
            break;
        }
        case BTA_SC_CLOSE_EVT:
            LOGI("%s: event = BTA_SC_CLOSE_EVT", __func__);
            btapp_sc_cb.sap_state = BTAPP_SC_SAP_IDLE;
            send_evt(VMKIF_SAPS_CLOSE_EVT, nullptr, 0);
            break;
        case BTA_SC_DISABLE_EVT:
            LOGI("%s: event = BTA_SC_DISABLE_EVT", __func__);
            send_evt(VMKIF_SAPS_DISABLE_EVT, nullptr, 0);
            break;
        default:
            LOGE("%s: Oops, unknown event %d", __func__, event);
            break;
    }
}

void btapp_sc_on_rx_ctrl(int h, UINT16 msg_id, UINT8* p) {
    /* the server's own local events carry a record of theirs, not a frame */
    if (msg_id < VMKIF_SAPS_ENABLE || msg_id > VMKIF_SAPS_RIL_SIM_APDU || p == nullptr) {
        if (msg_id < VMKIF_REGISTER_SUBSYS_REQ || msg_id > VMKIF_DTUN_SIGNAL_EVT)
            LOGE("%s: Oops, unknown id %d", __func__, msg_id);
        return;
    }
    /* the frame's length sits in its header, four bytes before the payload */
    UINT16 frame_len = (UINT16)(p[-4] | (p[-3] << 8));
    btapp_sc_on_rx_ctrl_len(h, msg_id, p, frame_len >= 2 ? (UINT16)(frame_len - 2) : 0);
}

void btapp_sc_on_rx_ctrl_len(int h, UINT16 id, const UINT8* p, UINT16 len) {
    if (h >= 0) btapp_sc_cb.vmk_if_handle = h;
    entry(__func__);
    /* every value is a little-endian u16; a frame too short for its value is refused */
    BOOLEAN has_value =
        id == VMKIF_SAPS_DISCONNECT || id == VMKIF_SAPS_STATUS || id == VMKIF_SAPS_CARD_STATUS;
    if (has_value && (p == nullptr || len < 2)) {
        LOGE("%s: id %d too short: %d bytes", __func__, id, len);
        return;
    }
    UINT16 v = has_value ? (UINT16)(p[0] | (p[1] << 8)) : 0;
    switch (id) {
        case VMKIF_SAPS_ENABLE:
            LOGI("%s: id = VMKIF_SAPS_ENABLE", __func__);
            btapp_sc_enable();
            break;
        case VMKIF_SAPS_DISABLE:
            LOGI("%s: id = VMKIF_SAPS_DISABLE", __func__);
            btapp_sc_disable();
            break;
        case VMKIF_SAPS_DISCONNECT:
            LOGI("%s: id = VMKIF_SAPS_DISCONNECT, type = %d", __func__, v);
            btapp_sc_close(v == 0 ? SAP_DISC_GRACEFUL : SAP_DISC_IMMEDIATE);
            break;
        case VMKIF_SAPS_STATUS:
            switch (v) {
                case 0:
                    LOGI("%s: SAP status UNKNOWN. Do nothing.", __func__);
                    break;
                case 1:
                    LOGI("%s: SAP status NO_SIM. Disconnect gracefully.", __func__);
                    btapp_sc_close(SAP_DISC_GRACEFUL);
                    break;
                case 2:
                    LOGI("%s: SAP status NOT_READY. Disconnect gracefully.", __func__);
                    btapp_sc_close(SAP_DISC_GRACEFUL);
                    break;
                case 3:
                    LOGI("%s: SAP status READY. Nothing to do.", __func__);
                    break;
                case 4:
                    LOGI("%s: SAP status CONNECTED. Nothing to do.", __func__);
                    break;
                default:
                    break;
            }
            break;
        case VMKIF_SAPS_CARD_STATUS:
            switch (v) {
                case 0:
                    LOGI("%s: SAP card status UNKNOWN. Do nothing.", __func__);
                    break;
                case 1:
                    LOGI("%s: SAP card status RESET. TBD", __func__);
                    btapp_sc_card_reset();
                    break;
                case 2:
                    LOGI("%s: SAP card status NOT_ACCESSIBLE. Treat as card removed.", __func__);
                    btapp_sc_card_remove();
                    break;
                case 3:
                    LOGI("%s: SAP card status REMOVED.", __func__);
                    btapp_sc_card_remove();
                    break;
                case 4:
                    LOGI("%s: SAP card status INSERTED.", __func__);
                    btapp_sc_card_insert();
                    break;
                case 5:
                    LOGI("%s: SAP card status RECOVERED. Treat as card inserted.", __func__);
                    btapp_sc_card_insert();
                    break;
                default:
                    break;
            }
            break;
        default:
            LOGE("%s: Oops, unknown id %d", __func__, id);
            break;
    }
}
