/* The AMP controller's bring-up (reset, then its AMP parameters), its hand-over to the
 * AMP manager, the forwarding of its events and command results, and keeping AFH off the
 * WLAN channel its link uses. Stack task only. */
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "btm_int.h"
#include "btm_upper.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "hcimsgs_gen.h"

#define BTM_AMP_REFUSED 0
#define BTM_AMP_WAIT_RESET 1
#define BTM_AMP_WAIT_INFO 3
#define BTM_AMP_READY 4
#define BTM_AMP_RETRIES 5
#define BTM_AMP_RESET_SECS 15
#define BTM_AMP_INFO_SECS 10
#define BTM_AMP_RESET_AGAIN 0x1F
#define BTM_AFH_LAST_CHANNEL 78

/* The organisation identifier the AMP controller puts in its WLAN channel report: a
 * constant of the controller, set with it. */
#ifndef BTM_AMP_VSE_OUI
#define BTM_AMP_VSE_OUI \
    { 0x00, 0x1A, 0x11 }
#endif
static const UINT8 btm_amp_vse_oui[3] = BTM_AMP_VSE_OUI;

#define AMP_DEV (btm_cb.devcb.amp)
#define AMP_CTRL_ID ((UINT8)(AMP_DEV.index + 1))

void btm_amp_init(void) {
    memset(&AMP_DEV, 0, sizeof AMP_DEV);
    AMP_DEV.present = 1;
    AMP_DEV.index = 0;
    AMP_DEV.enabled = 1;
    AMP_DEV.state = BTM_AMP_REFUSED;
    AMP_DEV.timer.param = 0;
    btm_cb.devcb.afh_saved = 0;
    btm_cb.devcb.p_wifi_chan_cb = NULL;
}

UINT8 btm_amp_ctrl_state(void) {
    return AMP_DEV.state;
}

static void btm_amp_start_timer(UINT32 secs) {
    AMP_DEV.timer.param = (UINT32)AMP_DEV.index;
    btu_start_timer(&AMP_DEV.timer, BTU_TTYPE_BTM_AMP, secs);
}

static void btm_amp_reset(void) {
    btm_amp_start_timer(BTM_AMP_RESET_SECS);
    btsnd_hcic_reset(AMP_CTRL_ID);
}

void btm_amp_dev_present(UINT8 status) {
    if (status != 0) return;
    btu_cb.cmd_ctrl[AMP_CTRL_ID].credits = 1;
    AMP_DEV.present = 1;
    if (AMP_DEV.enabled) {
        AMP_DEV.retry_count = BTM_AMP_RETRIES;
        AMP_DEV.state = BTM_AMP_WAIT_RESET;
        btm_amp_reset();
    }
}

void btm_amp_dev_absent(UINT8 index) {
    AMP_DEV.state = BTM_AMP_WAIT_RESET;
    AMP_DEV.retry_count = BTM_AMP_RETRIES;
    AMP_DEV.present = 0;
    btu_stop_timer(&AMP_DEV.timer);
    btm_up_AMP_Remove_LC(index);
}

void btm_amp_dev_enable(UINT8 status, UINT8 enable) {
    if (status != 0 || (enable ? 1 : 0) == AMP_DEV.enabled) return;
    if (enable) {
        AMP_DEV.enabled = 1;
        btu_cb.cmd_ctrl[AMP_CTRL_ID].credits = 1;
        AMP_DEV.state = BTM_AMP_WAIT_RESET;
        AMP_DEV.retry_count = BTM_AMP_RETRIES;
        if (AMP_DEV.present) btm_amp_reset();
    } else {
        AMP_DEV.enabled = 0;
        btsnd_hcic_reset(AMP_CTRL_ID);
        AMP_DEV.state = BTM_AMP_WAIT_RESET;
        AMP_DEV.retry_count = BTM_AMP_RETRIES;
        btu_stop_timer(&AMP_DEV.timer);
        btm_up_AMP_Remove_LC(0);
    }
}

static void btm_amp_get_hci_local_amp_info(INT8 index) {
    if (--AMP_DEV.retry_count == 0) {
        /* the controller never answered: bring it up from the reset again */
        AMP_DEV.state = BTM_AMP_WAIT_RESET;
        AMP_DEV.retry_count = BTM_AMP_RETRIES;
        if (AMP_DEV.present && AMP_DEV.enabled) btm_amp_reset();
        return;
    }
    UINT8 c = (UINT8)(index + 1);
    /* AMP events 0x40..0x4D (bits 0-13), most significant byte first */
    static const UINT8 mask_page_2[8] = {0, 0, 0, 0, 0, 0, 0x3F, 0xFF};
    btm_amp_start_timer(BTM_AMP_INFO_SECS);
    btsnd_hcic_set_event_mask_page_2(c, mask_page_2);
    btsnd_hcic_read_data_block_size(c);
    btsnd_hcic_write_flow_control_mode(c, 1);
    btsnd_hcic_read_logical_link_accept_timeout(c);
    btsnd_hcic_read_local_amp_info(c);
}

void btm_amp_reset_compl(UINT8 controller_id, UINT8 status) {
    if (controller_id == 0) return;
    btu_stop_timer(&AMP_DEV.timer);
    if (!AMP_DEV.enabled) return;
    if (status == BTM_AMP_RESET_AGAIN) {
        AMP_DEV.state = BTM_AMP_WAIT_RESET;
        AMP_DEV.retry_count = BTM_AMP_RETRIES;
        if (AMP_DEV.present) btm_amp_reset();
        return;
    }
    AMP_DEV.retry_count = BTM_AMP_RETRIES;
    AMP_DEV.state = BTM_AMP_WAIT_INFO;
    btm_up_AMP_DeviceResetComplete((UINT16)(controller_id - 1));
    btm_amp_get_hci_local_amp_info((INT8)(controller_id - 1));
}

void btm_amp_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    INT8 index = p_tle ? (INT8)p_tle->param : AMP_DEV.index;
    if (AMP_DEV.state == BTM_AMP_WAIT_RESET)
        BTM_TRACE_WARNING("btm_amp_timeout for amp[%3i] UNPLUGGED??", index);
    else if (AMP_DEV.state == BTM_AMP_WAIT_INFO)
        btm_amp_get_hci_local_amp_info(index);
    else
        BTM_TRACE_WARNING("in btm_amp_timeout for amp[%3i] unexpected state: 0x%04x", index, AMP_DEV.state);
}

void btm_amp_read_local_amp_info_done(UINT8 controller_id, UINT8* p) {
    if (controller_id != AMP_CTRL_ID) {
        BTM_TRACE_WARNING("read_local_amp_info_done() Can't process AMP Ctr Id = %d", controller_id);
        return;
    }
    if (AMP_DEV.state == BTM_AMP_READY) {
        btm_up_amp_hcic_read_local_amp_info_resp(p, controller_id);
        return;
    }
    btu_stop_timer(&AMP_DEV.timer);
    AMP_DEV.state = BTM_AMP_READY;
    BTM_TRACE_API("IT'S TIME TO NOTIFY AMP MANAGER THAT NEW LOCAL AMP CONTROLLER IS AVAILABLE");
    if (!btm_up_AMP_Add_LC(0, p)) {
        AMP_DEV.state = BTM_AMP_REFUSED;
        BTM_TRACE_API("COULDN'T ADD THE LOCAL AMP CONTROLLER");
    }
}

void btm_amp_read_local_amp_assoc_done(UINT8 controller_id, UINT8* p, UINT16 len) {
    if (controller_id != AMP_CTRL_ID) {
        BTM_TRACE_WARNING("Can't process AMP Ctr Id = %d", controller_id);
        return;
    }
    if (AMP_DEV.state != BTM_AMP_READY)
        BTM_TRACE_API("Rcvd AMP ASSOC from not ready device - still send it - has to go to far end.");
    btm_up_amp_hcic_read_local_amp_assoc_resp(p, controller_id, len);
}

/* ---- AFH away from the AMP link's WLAN channel ---- */

static void btm_amp_restore_afh(void) {
    if (!btm_cb.devcb.afh_saved) return;
    BTM_SetAfhChannels(btm_cb.devcb.afh_saved_first, btm_cb.devcb.afh_saved_last);
    btm_cb.devcb.afh_saved = 0;
    if (btm_cb.devcb.p_wifi_chan_cb) btm_cb.devcb.p_wifi_chan_cb(0, 0);
}

void btm_amp_vendor_specific_evt(UINT8* p, UINT8 evt_len) {
    if (p == NULL || evt_len != 7 || p[0] != 6 || memcmp(p + 1, btm_amp_vse_oui, 3) != 0 || p[4] != 3) return;
    UINT16 chanspec = (UINT16)(p[5] | (p[6] << 8));
    UINT8 channel = (UINT8)chanspec;
    UINT8 centre = (UINT8)(channel * 5 + 5);
    BTM_TRACE_EVENT("BTM - AMP VSE 802.11 Chanspec: 0x%04x  Channel: %u  BT_Center: %u  Prev AFH: %u to %u",
                    chanspec, channel, centre, btm_cb.first_disabled_channel, btm_cb.last_disabled_channel);
    if ((chanspec >> 12) == 0x2) {
        int half = (chanspec & 0x0C00) == 0x0C00 ? 22 : 12;
        if (!btm_cb.devcb.afh_saved) {
            btm_cb.devcb.afh_saved_first = btm_cb.first_disabled_channel;
            btm_cb.devcb.afh_saved_last = btm_cb.last_disabled_channel;
            btm_cb.devcb.afh_saved = 1;
        }
        int first = centre - half < 0 ? 0 : centre - half;
        int last = centre + half > BTM_AFH_LAST_CHANNEL ? BTM_AFH_LAST_CHANNEL : centre + half;
        BTM_SetAfhChannels((UINT8)first, (UINT8)last);
    }
    if (btm_cb.devcb.p_wifi_chan_cb) btm_cb.devcb.p_wifi_chan_cb(channel, 1);
}

UINT8 BTM_RegForWifiChanNotif(void (*p_cb)(UINT8 channel, UINT8 in_use), BOOLEAN reg) {
    if (reg) {
        if (btm_cb.devcb.p_wifi_chan_cb) {
            BTM_TRACE_DEBUG("Register callback unsuccessfully, Callback already exists");
            return 2;
        }
        btm_cb.devcb.p_wifi_chan_cb = p_cb;
        BTM_TRACE_DEBUG("Register callback");
        return 0;
    }
    btm_cb.devcb.p_wifi_chan_cb = NULL;
    BTM_TRACE_DEBUG("Deregister callback");
    return 0;
}

/* ---- events and command results for the AMP manager ---- */

static BOOLEAN btm_amp_id_ok(UINT8 controller_id, const char* refusal) {
    if (controller_id != 0) return TRUE;
    BTM_TRACE_API("%s", refusal);
    return FALSE;
}
#define AMP_ID0 "Can't process AMP Ctr Id = 0"

void btm_amp_physical_link_complete_evt(UINT8* p, UINT8 controller_id) {
    if (!btm_amp_id_ok(controller_id, AMP_ID0)) return;
    if (p[0] != 0) btm_amp_restore_afh();
    btm_up_amp_hcic_physical_link_complete(p, controller_id);
}

void btm_amp_chan_selected_evt(UINT8* p, UINT8 controller_id) {
    if (btm_amp_id_ok(controller_id, AMP_ID0)) btm_up_amp_hcic_channel_select_event(p, controller_id);
}

void btm_amp_disconnect_physical_link_complete_evt(UINT8* p, UINT8 controller_id) {
    if (!btm_amp_id_ok(controller_id, AMP_ID0)) return;
    btm_up_amp_hcic_disconnect_physical_link_complete(p, controller_id);
    btm_amp_restore_afh();
}

void btm_amp_logical_link_complete_evt(UINT8* p, UINT8 controller_id) {
    if (btm_amp_id_ok(controller_id, AMP_ID0)) btm_up_amp_hcic_logical_link_complete(p, controller_id);
}

void btm_amp_disconnect_logical_link_complete_evt(UINT8* p, UINT8 controller_id) {
    if (btm_amp_id_ok(controller_id, AMP_ID0))
        btm_up_amp_hcic_disconnect_logical_link_complete(p, controller_id);
}

void btm_amp_flow_spec_modify_complete_evt(UINT8* p, UINT8 controller_id) {
    if (btm_amp_id_ok(controller_id, AMP_ID0 " on rcpt of Flow Spec Modif complete"))
        btm_up_amp_hcic_flow_spec_modify_complete(p, controller_id);
}

void btm_amp_logical_link_cancel_done(UINT8 controller_id, UINT8* p) {
    if (btm_amp_id_ok(controller_id, AMP_ID0)) btm_up_amp_hcic_cancel_logical_link_complete(p, controller_id);
}

void btm_amp_write_rem_assoc_done(UINT8 controller_id, UINT8* p) {
    if (btm_amp_id_ok(controller_id, AMP_ID0)) btm_up_amp_hcic_write_rem_assoc_com_compl(p, controller_id);
}

#define BTM_AMP_STATUS_FWD(name, fwd, text, refusal)                                  \
    void name(UINT8 controller_id, UINT8 status) {                                    \
        if (!btm_amp_id_ok(controller_id, refusal)) return;                           \
        if (status != 0 && btm_cb.trace_level != 0) LogMsg(0x000D0000, text, status); \
        fwd(status, controller_id);                                                   \
    }

BTM_AMP_STATUS_FWD(btm_amp_create_phys_link_status_done, btm_up_amp_hcic_create_phys_link_status,
                   "Cannot create Physical Link (status 0x%02x)", AMP_ID0)
BTM_AMP_STATUS_FWD(btm_amp_accept_phys_link_status_done, btm_up_amp_hcic_accept_phys_link_status,
                   "Cannot accept Physical Link (status 0x%02x)", AMP_ID0)
BTM_AMP_STATUS_FWD(btm_amp_create_logical_link_status_done, btm_up_amp_hcic_create_logical_link_status,
                   "Cannot create Logical Link (status 0x%02x)", AMP_ID0)
BTM_AMP_STATUS_FWD(btm_amp_accept_logical_link_status_done, btm_up_amp_hcic_accept_logical_link_status,
                   "Cannot accept Logical Link (status 0x%02x)", AMP_ID0)
BTM_AMP_STATUS_FWD(btm_amp_disconnect_logical_link_status_done,
                   btm_up_amp_hcic_disconnect_logical_link_status,
                   "Cannot disconnect Logical Link (status 0x%02x)", AMP_ID0)
BTM_AMP_STATUS_FWD(btm_amp_modify_logical_link_flow_spec_status_done, btm_up_amp_hcic_flow_spec_modif_status,
                   "Cannot modify Flow Spec (status 0x%02x)",
                   AMP_ID0 " on rcpt of Flow Spec Modif command status")

void btm_amp_disconnect_physical_link_status_done(UINT8 controller_id, UINT8 status) {
    if (!btm_amp_id_ok(controller_id, AMP_ID0)) return;
    if (status != 0 && btm_cb.trace_level != 0)
        LogMsg(0x000D0000, "Cannot disconnect Physical Link (status 0x%02x)", status);
    btm_up_amp_hcic_disconnect_physical_link_status(status, controller_id);
    btm_amp_restore_afh();
}
