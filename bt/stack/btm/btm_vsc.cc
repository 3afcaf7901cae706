/* Vendor-specific commands with their own completion callbacks, and the three receivers
 * of vendor events (the GPS tunnel's return path among them). */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu_ext.h"
#include "hcidefs.h"
#include "hcimsgs.h"

UINT8 BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                tBTM_VSC_CMPL_CB* p_cb) {
    BTM_TRACE_EVENT("BTM: BTM_VendorSpecificCommand: Opcode: 0x%04X, ParamLen: %i.", opcode, param_len);
    void* p = GKI_getbuf((UINT16)(sizeof(BT_HDR) + HCI_VSC_CBACK_SIZE + HCI_CMD_PREAMBLE_SIZE + param_len));
    if (p == NULL) return BTM_NO_RESOURCES;
    btsnd_hcic_vendor_spec_cmd(p, opcode, param_len, p_param_buf, (void*)p_cb);
    return p_cb != NULL ? BTM_CMD_STARTED : BTM_SUCCESS;
}

void btm_vsc_complete(UINT8* p, UINT16 opcode, UINT16 evt_len, void* p_vsc_cplt_cback) {
    tBTM_VSC_CMPL_CB* cb = (tBTM_VSC_CMPL_CB*)p_vsc_cplt_cback;
    if (cb == NULL) return;
    tBTM_VSC_CMPL r = {opcode, evt_len, p};
    cb(&r);
}

UINT8 BTM_RegisterForVSEvents(tBTM_VS_EVT_CB* p_cb, BOOLEAN is_register) {
    int found = -1, free_slot = -1;
    for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; i++) {
        if (btm_cb.devcb.p_vend_spec_cb[i] == p_cb && p_cb != NULL)
            found = i;
        else if (btm_cb.devcb.p_vend_spec_cb[i] == NULL)
            free_slot = i;
    }
    if (found >= 0) {
        if (!is_register) btm_cb.devcb.p_vend_spec_cb[found] = NULL;
        return BTM_SUCCESS;
    }
    if (!is_register) return BTM_SUCCESS;
    if (free_slot < 0) {
        BTM_TRACE_ERROR("BTM_RegisterForVSEvents: too many callbacks registered");
        return BTM_NO_RESOURCES;
    }
    btm_cb.devcb.p_vend_spec_cb[free_slot] = p_cb;
    return BTM_SUCCESS;
}

void btm_vendor_specific_evt(UINT8* p, UINT8 evt_len) {
    BTM_TRACE_DEBUG("BTM Event: Vendor Specific event from controller");
    for (int i = 0; i < BTM_MAX_VSE_CALLBACKS; i++)
        if (btm_cb.devcb.p_vend_spec_cb[i]) btm_cb.devcb.p_vend_spec_cb[i](evt_len, p);
}

void btm_gps_vse_cback(UINT8 len, UINT8* p) {
    if (len < 3 || p[0] != 0x10) return;
    BTM_TRACE_DEBUG("btm_gps_vse_cback: len %d [0x%x;0x%x]", len, 0x10, p[1]);
    btm_core_UIPC_Send(UIPC_CH_ID_GPS, 0, p + 1, (UINT16)(len - 1));
}
