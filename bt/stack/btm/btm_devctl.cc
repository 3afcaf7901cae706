/* Device control: the controller from reset to up, what it tells about itself, and the
 * device-status report to the one registered client. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_upper.h"
#include "btm_sdp_if.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcidefs.h"
#include "hcimsgs.h"
#include "platform/platform.h"

// Takes the controller from reset to ready as a chain of commands, in which each completion stores
// its answer, sets the next state and sends the next command. BTM_DeviceReset starts it,
// btm_reset_complete hands over to the daemon core, and BTM_ContinueReset takes it up again with
// the buffer sizes, the version and the features. devcb.state says which answer is awaited, and
// one timer with a retry count repeats a step or starts again from the reset. The setters and
// readers check that state or the feature bits before they act. All of it lives in btm_cb, which
// the rest of the device manager shares.
tBTM_CB btm_cb;

#define TIMEOUT_REASON_RESET 1
#define TIMEOUT_REASON_NAME 2

// One timer serves the reset, the steps and the vendor reads, so it cannot tell which of them it
// guards; btm_dev_timeout decides that from devcb.state.
static void btm_dev_start_timer(UINT32 secs) {
    btu_start_timer(&btm_cb.devcb.reset_timer, BTU_TTYPE_BTM_DEV_CTL, secs);
}

static void btm_rmt_name_timeout(tGKI_TIMER_LIST_ENTRY*) {
    btm_inq_rmt_name_failed();
}

void btm_init(void) {
    // Drops every stored callback without calling it, so clients have to register again after
    // this.
    memset(&btm_cb, 0, sizeof btm_cb);
    btu_route_timer_types(BTU_TTYPE_BTM_DEV_CTL, BTU_TTYPE_BTM_DEV_CTL, FALSE, btm_dev_timeout);
    btu_route_timer_types(BTU_TTYPE_BTM_DISC, BTU_TTYPE_BTM_DISC, FALSE, btm_discovery_timeout);
    btu_route_timer_types(BTU_TTYPE_BTM_ACL, BTU_TTYPE_BTM_ACL, FALSE, btm_acl_timeout);
    btu_route_timer_types(BTU_TTYPE_BTM_RMT_NAME, BTU_TTYPE_BTM_RMT_NAME, FALSE, btm_rmt_name_timeout);
    btu_route_timer_types(BTU_TTYPE_BTM_AMP, BTU_TTYPE_BTM_AMP, FALSE, btm_amp_timeout);
    static const tBTU_BTM_HANDLERS btm_hci_handlers = {BTU_BTM_HANDLERS(BTU_HANDLER_ENTRY)};
    btu_register_btm_handlers(&btm_hci_handlers);
    btm_register_sdp_handlers(NULL);  // sdp_init, which follows, registers SDP's
    btm_register_l2c_handlers(NULL);  // and l2c_init L2CAP's
    btm_register_amp_handlers(NULL);  // and amp_init the AMP manager's
    // Must follow the memset, which sets the level to 0, and precede the inits below, which
    // already trace.
    btm_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    btm_dev_init();
    btm_amp_init();
    btm_acl_init();
    btm_pm_init();
    btm_inq_db_init();
    btm_sco_init();
    btm_sec_init(4);
}

UINT8 btm_devcb_state(void) {
    return btm_cb.devcb.state;
}

void btm_dev_init(void) {
    memset(btm_cb.local_name, 0, sizeof btm_cb.local_name);
    // 0xFF stands for no disabled range. The features step tests the last channel against it to
    // decide whether a range must be sent again.
    btm_cb.first_disabled_channel = 0xFF;
    btm_cb.last_disabled_channel = 0xFF;
    btm_cb.devcb.btm_acl_pkt_types_supported = 0xCC18;
    btm_cb.devcb.btm_sco_pkt_types_supported = 0x003F;
    // Both timers have the same type and end in btm_dev_timeout; the param is what tells them
    // apart.
    btm_cb.devcb.reset_timer.param = TIMEOUT_REASON_RESET;
    btm_cb.devcb.rln_timer.param = TIMEOUT_REASON_NAME;
    btm_cb.devcb.rlinkp_timer.param = 4;
    BTM_TRACE_EVENT("BTM_AUTOMATIC_HCI_RESET is FALSE, so skip btm reset for now");
}

// Ends the requests whose answers a reset would lose. Each slot is emptied before its callback
// runs, so a callback may ask again without its new request being wiped. The name callback gets
// NULL, the other two a record whose first byte is BTM_DEV_RESET and which lives only during the
// call.
static void btm_fail_pending(void) {
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_rln_cmpl_cb;
    btm_cb.devcb.p_rln_cmpl_cb = NULL;
    if (cb) cb(NULL);
    UINT8 rec[16];
    memset(rec, 0, sizeof rec);
    rec[0] = BTM_DEV_RESET;
    cb = btm_cb.devcb.p_rlinkp_cmpl_cb;
    btm_cb.devcb.p_rlinkp_cmpl_cb = NULL;
    if (cb) cb(rec);
    cb = btm_cb.devcb.p_rssi_cmpl_cb;
    btm_cb.devcb.p_rssi_cmpl_cb = NULL;
    if (cb) cb(rec);
}

static void btm_send_reset(void) {
    btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
    // Flushed before the reset is queued: old commands must not reach the controller ahead of it,
    // and a later flush would remove the reset itself.
    btu_hcif_flush_cmd_queue();
    btm_dev_start_timer(BTM_DEV_RESET_TIMEOUT);
    btsnd_hcic_reset(0);
}

UINT8 BTM_DeviceReset(tBTM_CMPL_CB* p_cb) {
    // The slot stays taken until the features arrive, so this covers the whole bring-up and not
    // just the reset command. A second client is told BTM_ILLEGAL_VALUE through its own callback
    // and BTM_BUSY as the result; the client already waiting may start the reset over.
    if (btm_cb.devcb.p_reset_cmpl_cb != NULL && btm_cb.devcb.p_reset_cmpl_cb != p_cb) {
        if (p_cb == NULL) return BTM_BUSY;
        UINT8 st = BTM_ILLEGAL_VALUE;
        p_cb(&st);
        return BTM_BUSY;
    }
    // Links, inquiry data and pending requests are dropped first, since none of them outlives the
    // controller's reset.
    btm_acl_device_down();
    btm_inq_db_reset();
    btm_discovery_db_reset();
    btm_fail_pending();
    btm_cb.devcb.p_reset_cmpl_cb = p_cb;
    btm_send_reset();
    return BTM_CMD_STARTED;
}

BOOLEAN BTM_IsDeviceUp(void) {
    return btm_cb.devcb.state == BTM_DEV_STATE_READY;
}

void btm_dev_absent(void) {
    // Set before the callbacks below run, so that a client asking BTM_IsDeviceUp from one of them
    // already gets FALSE.
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
    btm_inq_db_reset();
    btm_discovery_db_reset();
    btm_fail_pending();
    btm_report_device_status(BTM_DEV_STATUS_DOWN);
    // In this state a time-out would send a reset, so the timer is stopped and the device stays
    // quiet until the next BTM_DeviceReset.
    btu_stop_timer(&btm_cb.devcb.reset_timer);
}

void btm_ctrl_link_change(BOOLEAN up) {
    if (!up) {
        __android_log_print(ANDROID_LOG_ERROR, "BTM", "controller link lost: device down");
        /* nothing queued or sent can be answered now: no command waits out its time-out */
        btu_hcif_flush_cmd_queue();
        btm_dev_absent();
        return;
    }
    __android_log_print(ANDROID_LOG_INFO, "BTM", "controller link up: resetting the controller");
    // The daemon core hears of the new controller before the reset starts, and so before
    // btm_reset_complete calls on it for the next step.
    btm_core_zqe_main_controller_replaced();
    BTM_DeviceReset(NULL);
}

void btm_reset_complete(void) {
    BTM_TRACE_EVENT("btm_reset_complete");
    // A reset completion that arrives in a later state is ignored, or it would throw a running
    // device back into the bring-up.
    if (btm_cb.devcb.state != BTM_DEV_STATE_WAIT_RESET_CMPLT) return;
    btm_up_l2cu_device_reset();
    btm_sec_clear_dev_states();
    btm_inq_scan_defaults();
    // The timer stays off while the daemon core does its part; the first step of BTM_ContinueReset
    // starts it again.
    btu_stop_timer(&btm_cb.devcb.reset_timer);
    btm_core_zqe_main_post_reset_init();
}

void BTM_ContinueReset(void) {
    static const DEV_CLASS default_class = {0x00, 0x1F, 0x00};
    btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
    // The state has to move on before the class and name are set, because both setters answer
    // BTM_DEV_RESET in an earlier state.
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_BUF_SIZE;
    btm_get_hci_buf_size();
    BTM_SetDeviceClass(default_class);
    // Passes the stored name back in, which sends it again without copying. While no name is set
    // the string is empty, the call is refused and no command goes out.
    BTM_SetLocalDeviceName(btm_cb.local_name);
    BTM_SetPinType(btm_cb.pin_type, btm_cb.cfg_pin_code, btm_cb.cfg_pin_code_len);
    BTM_RegisterForVSEvents(btm_gps_vse_cback, TRUE);
    btm_core_UIPC_Open(UIPC_CH_ID_GPS, btu_uipc_rx_cback);
}

/* A bring-up step: after four unanswered attempts the whole sequence starts again. */
static BOOLEAN btm_step_retry(void) {
    // The count drops before it is tested, so the first attempt uses one up as well: from 5, the
    // attempts run at 4, 3, 2 and 1, and the fifth call starts over. FALSE tells the caller to
    // send nothing, since btm_send_reset has already queued the reset and changed the state.
    if (--btm_cb.devcb.retry_count == 0) {
        btm_send_reset();
        return FALSE;
    }
    btm_dev_start_timer(BTM_DEV_STEP_TIMEOUT);
    return TRUE;
}

void btm_get_hci_buf_size(void) {
    if (btm_step_retry()) btsnd_hcic_read_buffer_size();
}

// Only the version's answer moves the bring-up on. The address is stored whenever it comes, and a
// repeat of the step asks for both again.
void btm_get_local_version(void) {
    if (!btm_step_retry()) return;
    btsnd_hcic_read_local_ver(0);
    btsnd_hcic_read_bd_addr();
    btm_pm_reset();
}

static void btm_vsc_qntr_features_complete(tBTM_VSC_CMPL* p);
static void btm_vsc_sco_pcm_param_complete(tBTM_VSC_CMPL* p);
static void btm_vsc_cfg_ver_info_complete(tBTM_VSC_CMPL* p);

// Two chains start here. The standard features make the device ready, while the vendor answer
// leads on to the SCO PCM and configuration reads, which may still be running after that.
void btm_get_local_features(void) {
    if (!btm_step_retry()) return;
    BTM_VendorSpecificCommand(HCI_VSC_QNTR_FEATURES, 0, NULL, btm_vsc_qntr_features_complete);
    btsnd_hcic_read_local_features();
}

void btm_read_hci_buf_size_complete(UINT8* p, UINT16 evt_len) {
    // Eight bytes are the status, the ACL length in two, the SCO length in one, and the two packet
    // counts. For example, FD 03 in bytes 1 and 2 gives 0x03FD, or 1021, and 08 00 in bytes 4 and
    // 5 gives 8 packets.
    if (evt_len >= 8 && p[0] == 0) {
        UINT16 acl_len = (UINT16)(p[1] | (p[2] << 8));
        UINT16 acl_num = (UINT16)(p[4] | (p[5] << 8));
        btu_cb.hcit_acl_data_size = acl_len;
        btu_cb.hcit_acl_pkt_size = (UINT16)(acl_len + HCI_ACL_PREAMBLE_SIZE);
        btm_up_l2c_link_processs_num_bufs(acl_num);
        btsnd_hcic_set_host_buf_size(1691, 255, 20, 10);
    }
    // Reached on a failed answer too: the bring-up then goes on with the sizes it had. Each new
    // step starts with a full retry count.
    btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_LOCAL_VER;
    btm_get_local_version();
}

// The version has to be in place before the features step, because btm_decode_local_features reads
// the EDR bits only above HCI version 2. A failed answer keeps the old version and still moves on.
void btm_read_local_version_complete(UINT8* p, UINT16 evt_len) {
    if (evt_len >= 9 && p[0] == 0) {
        tBTM_VERSION_INFO* v = &btm_cb.devcb.local_version;
        v->hci_version = p[1];
        v->hci_revision = (UINT16)(p[2] | (p[3] << 8));
        v->lmp_version = p[4];
        v->manufacturer = (UINT16)(p[5] | (p[6] << 8));
        v->lmp_subversion = (UINT16)(p[7] | (p[8] << 8));
    }
    btm_cb.devcb.retry_count = BTM_DEV_RETRIES;
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_FEATURES;
    btm_get_local_features();
}

void btm_read_local_addr_complete(UINT8* p, UINT16 evt_len) {
    // The controller sends the address lowest byte first, so p[6] goes to index 0 and p[1] to
    // index 5.
    if (evt_len >= 7 && p[0] == 0)
        for (int i = 0; i < BD_ADDR_LEN; i++) btm_cb.devcb.local_addr[i] = p[6 - i];
}

static void btm_read_sco_pcm_params(void) {
    // If this read is never answered, the time-out goes by the state: it repeats the features step
    // while that is still awaited, and does nothing once the device is ready.
    btm_dev_start_timer(BTM_DEV_STEP_TIMEOUT);
    BTM_VendorSpecificCommand(HCI_VSC_SCO_PCM_PARAM, 0, NULL, btm_vsc_sco_pcm_param_complete);
}

static void btm_read_cfg_ver_info(void) {
    btm_dev_start_timer(BTM_DEV_STEP_TIMEOUT);
    BTM_VendorSpecificCommand(HCI_VSC_CFG_VER_INFO, 0, NULL, btm_vsc_cfg_ver_info_complete);
}

static void btm_vsc_qntr_features_complete(tBTM_VSC_CMPL* r) {
    UINT8* p = r->p_param_buf;
    // Nine bytes are the status and the 8-byte mask. On failure the old mask stays, and the next
    // read starts all the same.
    if (r->opcode == HCI_VSC_QNTR_FEATURES && r->param_len >= 9 && p[0] == 0) {
        BTM_TRACE_EVENT("btm_vsc_qntr_features_complete x%02x%02x%02x%02x ", p[1], p[2], p[3], p[4]);
        BTM_TRACE_EVENT("                               x%02x%02x%02x%02x ", p[5], p[6], p[7], p[8]);
        memcpy(btm_cb.devcb.qntr_features, p + 1, 8);
        UINT8* f = btm_cb.devcb.qntr_features;
        BTM_TRACE_EVENT("after                          x%02x%02x%02x%02x ", f[0], f[1], f[2], f[3]);
        BTM_TRACE_EVENT("                               x%02x%02x%02x%02x ", f[4], f[5], f[6], f[7]);
    }
    btm_read_sco_pcm_params();
}

static void btm_vsc_sco_pcm_param_complete(tBTM_VSC_CMPL* r) {
    // Stopped here and started again by btm_read_cfg_ver_info, so the next read gets its full
    // time.
    btu_stop_timer(&btm_cb.devcb.reset_timer);
    UINT8* p = r->p_param_buf;
    if (r->opcode == HCI_VSC_SCO_PCM_PARAM && r->param_len >= 6 && p[0] == 0) {
        // The copy starts at p[2]; p[1] is only traced.
        memcpy(btm_cb.sco_pcm_params, p + 2, 4);
        BTM_TRACE_EVENT("btm_vsc_sco_pcm_param_complete x%02x%02x%02x%02x%02x ", p[1], p[2], p[3], p[4],
                        p[5]);
    } else {
        BTM_TRACE_ERROR("Error reading SCO PCM param");
    }
    btm_read_cfg_ver_info();
}

static void btm_vsc_cfg_ver_info_complete(tBTM_VSC_CMPL* r) {
    UINT8* p = r->p_param_buf;
    if (r->opcode == HCI_VSC_CFG_VER_INFO && r->param_len >= 2 && p[0] == 0) {
        // Set by a '-' in the first byte after the status; any other character leaves the flag as
        // it was.
        if (p[1] == '-') btm_cb.no_inc_ssp = 1;
        BTM_TRACE_EVENT("btm_vsc_cfg_ver_info_complete 0x%02x no_inc_ssp:%d", p[1], btm_cb.no_inc_ssp);
    } else {
        BTM_TRACE_ERROR("Error reading VERBOSE_CFG_VER_INFO");
    }
    BTM_TRACE_DEBUG("no_inc_ssp=%d", btm_cb.no_inc_ssp);
    /* the last step of a bring-up that is through: its timer has nothing left to guard
     * (while the features step is still repeated, it stays) */
    if (btm_cb.devcb.state == BTM_DEV_STATE_READY) btu_stop_timer(&btm_cb.devcb.reset_timer);
}

// Yields exactly 0 or 1, which btm_get_voice_coding_support needs for its shifts.
static BOOLEAN fbit(const UINT8* f, int byte, int bit) {
    return (f[byte] >> bit) & 1;
}

/* The packet types and link policy the features allow. */
void btm_decode_local_features(const UINT8* f) {
    tBTM_DEVCB* d = &btm_cb.devcb;
    // One-slot packets are always allowed, and the 3-slot and 5-slot bits add 0x0C00 and 0xC000.
    // With both bits set in byte 0 the result is 0xCC18, the value btm_dev_init starts with.
    UINT16 acl = 0x0018;
    if (fbit(f, 0, 0)) acl = 0x0C18;
    if (fbit(f, 0, 1)) acl |= 0xC000;
    // The EDR bits work the other way round: a set bit forbids the packet type. A controller above
    // version 2 with neither EDR rate therefore turns 0xCC18 into 0xFF1E.
    if (d->local_version.hci_version > 2) {
        BOOLEAN edr2 = fbit(f, 3, 1), edr3 = fbit(f, 3, 2);
        if (!edr2) acl |= 0x1102;
        if (!edr3) acl |= 0x2204;
        // Matters only when at least one rate is there: a missing 3-slot or 5-slot feature forbids
        // that length for both rates.
        if (edr2 || edr3) {
            if (!fbit(f, 4, 7)) acl |= 0x0300;
            if (!fbit(f, 5, 0)) acl |= 0x3000;
        }
    }
    d->btm_acl_pkt_types_supported = acl;
    BTM_TRACE_DEBUG("Local supported ACL packet types: 0x%04x", acl);

    UINT16 sco = 0;
    btm_cb.esco_supported = 0;
    if (fbit(f, 1, 3)) {
        sco = 0x0001;
        if (fbit(f, 1, 4)) sco |= 0x0002;
        if (fbit(f, 1, 5)) sco |= 0x0004;
    }
    if (fbit(f, 3, 7)) sco |= 0x0008;
    if (fbit(f, 4, 0)) sco |= 0x0010;
    if (fbit(f, 4, 1)) sco |= 0x0020;
    // Any of the three EV types means eSCO. The EDR eSCO bits below forbid when set, as in the ACL
    // mask: HV1 and EV3 without EDR eSCO give 0x0009 | 0x0140 | 0x0280 = 0x03C9. Where a rate is
    // supported but its 3-slot packets are not, only the longer type is forbidden.
    if (sco & 0x0038) {
        btm_cb.esco_supported = 1;
        if (!fbit(f, 5, 5))
            sco |= 0x0140;
        else if (!fbit(f, 5, 7))
            sco |= 0x0100;
        if (!fbit(f, 5, 6))
            sco |= 0x0280;
        else if (!fbit(f, 5, 7))
            sco |= 0x0200;
    }
    d->btm_sco_pkt_types_supported = sco;
    BTM_TRACE_DEBUG("Local supported SCO packet types: 0x%04x", sco);

    // Only the low four bits are rebuilt from the features; the upper bits of the policy are kept.
    UINT16 pol = btm_cb.btm_def_link_policy & (UINT16)~0x000F;
    if (fbit(f, 0, 5)) pol |= 0x0001;
    if (fbit(f, 0, 6)) pol |= 0x0002;
    if (fbit(f, 0, 7)) pol |= 0x0004;
    if (fbit(f, 1, 0)) pol |= 0x0008;
    btm_cb.btm_def_link_policy = pol;
}

void btm_read_local_features_complete(UINT8* p, UINT16 evt_len) {
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_reset_cmpl_cb;
    btm_cb.devcb.p_reset_cmpl_cb = NULL;
    if (evt_len < 9 || p[0] != 0) return;
    btu_stop_timer(&btm_cb.devcb.reset_timer);
    // Set before the AFH range is sent again below, as BTM_SetAfhChannels refuses with
    // BTM_WRONG_MODE until the device is ready. The features are copied first for the same reason:
    // it checks the AFH bits in them.
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    memcpy(btm_cb.devcb.local_features, p + 1, 8);
    const UINT8* f = btm_cb.devcb.local_features;
    btm_decode_local_features(f);
    btm_sec_dev_reset();
    if (btm_cb.last_disabled_channel != 0xFF) {
        UINT8 first = btm_cb.first_disabled_channel, last = btm_cb.last_disabled_channel;
        // The reset controller has lost the range, but btm_cb still holds it. Without this,
        // BTM_SetAfhChannels would find 70 to 75 equal to 70 to 75, say, and answer success
        // without sending anything.
        btm_cb.first_disabled_channel = btm_cb.last_disabled_channel = 0xFF;
        BTM_SetAfhChannels(first, last);
    }
    // Mode 1 needs the feature in byte 3, and mode 2 the one in byte 6 as well; with neither, the
    // mode is left alone.
    if (fbit(f, 3, 6)) BTM_SetInquiryMode(fbit(f, 6, 0) ? 2 : 1);
    btm_up_l2cu_set_non_flushable_pbf(FALSE);
    BTM_SetPageScanType(1);
    BTM_SetInquiryScanType(1);
    // Reported once the settings above have been issued. The client that asked for the reset comes
    // last, and its slot is already free, so it may ask for another.
    btm_report_device_status(BTM_DEV_STATUS_UP);
    if (cb) cb(NULL);
}

void btm_dev_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (p_tle->param == TIMEOUT_REASON_RESET) {
        if (btm_cb.trace_level > 1)
            LogMsg(0x000D0001, "btm_dev_timeout( timeout_reason: x%x )::devcb.state: %d",
                   (unsigned)p_tle->param, btm_cb.devcb.state);
        switch (btm_cb.devcb.state) {
            case BTM_DEV_STATE_WAIT_RESET_CMPLT:
                // Sets the retry count afresh each time, so an unanswered reset is repeated
                // without limit.
                btm_send_reset();
                break;
            case BTM_DEV_STATE_WAIT_BUF_SIZE:
                btm_get_hci_buf_size();
                break;
            case BTM_DEV_STATE_WAIT_LOCAL_VER:
                btm_get_local_version();
                break;
            case BTM_DEV_STATE_WAIT_FEATURES:
                btm_get_local_features();
                break;
            // Covers the ready state, where the timer may still run out for an optional vendor
            // read that was not answered.
            default:
                break;
        }
    } else if (p_tle->param == TIMEOUT_REASON_NAME) {
        tBTM_CMPL_CB* cb = btm_cb.devcb.p_rln_cmpl_cb;
        // Freed before the call, so that the callback can ask for the name again; NULL tells it
        // that no name came.
        btm_cb.devcb.p_rln_cmpl_cb = NULL;
        if (cb) cb(NULL);
    }
}

// There is one slot. The old callback is returned so that the caller can put it back later, and
// NULL unregisters.
tBTM_DEV_STATUS_CB* BTM_RegisterForDeviceStatusNotif(tBTM_DEV_STATUS_CB* p_cb) {
    tBTM_DEV_STATUS_CB* old = btm_cb.devcb.p_dev_status_cb;
    btm_cb.devcb.p_dev_status_cb = p_cb;
    return old;
}

void btm_report_device_status(UINT8 status) {
    if (btm_cb.devcb.p_dev_status_cb) btm_cb.devcb.p_dev_status_cb(status);
}

// Hands out btm_cb's own buffer and not a copy, so a later BTM_SetLocalDeviceName shows through
// the pointer.
UINT8 BTM_ReadLocalDeviceName(char** p_name) {
    *p_name = btm_cb.local_name;
    return BTM_SUCCESS;
}

UINT8 BTM_SetLocalDeviceName(const char* p_name) {
    // The search stops after 249 characters, so an unterminated string is not read further. A name
    // of 248 passes and one of 249 is refused.
    if (p_name == NULL || p_name[0] == '\0' ||
        strnlen(p_name, BTM_MAX_LOC_BD_NAME_LEN + 1) > BTM_MAX_LOC_BD_NAME_LEN)
        return BTM_ILLEGAL_VALUE;
    if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_BUF_SIZE) return BTM_DEV_RESET;
    // BTM_ContinueReset passes the stored buffer itself; it needs no copy, and memcpy must not be
    // given overlapping memory.
    if (p_name != btm_cb.local_name) {
        size_t n = strnlen(p_name, BTM_MAX_LOC_BD_NAME_LEN);
        memcpy(btm_cb.local_name, p_name, n);
        btm_cb.local_name[n] = '\0';
    }
    return btsnd_hcic_change_name(btm_cb.local_name) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

UINT8 BTM_ReadLocalDeviceNameFromController(tBTM_CMPL_CB* p_rln_cmpl_cback) {
    // One request at a time. The slot is freed by the answer, by the time-out or by a reset, each
    // of which runs the callback.
    if (btm_cb.devcb.p_rln_cmpl_cb != NULL) return BTM_NO_RESOURCES;
    btm_cb.devcb.p_rln_cmpl_cb = p_rln_cmpl_cback;
    btsnd_hcic_read_name();
    btu_start_timer(&btm_cb.devcb.rln_timer, BTU_TTYPE_BTM_DEV_CTL, BTM_DEV_NAME_TIMEOUT);
    return BTM_CMD_STARTED;
}

void btm_read_local_name_complete(UINT8* p, UINT16 evt_len) {
    btu_stop_timer(&btm_cb.devcb.rln_timer);
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_rln_cmpl_cb;
    btm_cb.devcb.p_rln_cmpl_cb = NULL;
    // An answer that comes after the time-out finds the slot empty and is dropped.
    if (cb == NULL) return;
    if (evt_len >= 1 && p[0] == 0) {
        /* the name is zero-filled to 248 bytes; make sure it ends */
        char name[BTM_MAX_LOC_BD_NAME_LEN + 1];
        // The first byte is the status, so a full event of 249 bytes gives n = 248 and the
        // terminator lands on the last element. The callback has to copy the name, since the
        // buffer is gone when it returns.
        UINT16 n =
            (UINT16)(evt_len - 1) < BTM_MAX_LOC_BD_NAME_LEN ? (UINT16)(evt_len - 1) : BTM_MAX_LOC_BD_NAME_LEN;
        memcpy(name, p + 1, n);
        name[n] = '\0';
        cb(name);
    } else {
        cb(NULL);
    }
}

void BTM_GetLocalDeviceAddr(BD_ADDR bd_addr) {
    memcpy(bd_addr, btm_cb.devcb.local_addr, BD_ADDR_LEN);
}

// The callback runs before this returns, and it gets a pointer to the stored address, so it must
// not write through it.
UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb) {
    if (p_cb) p_cb(btm_cb.devcb.local_addr);
    return BTM_SUCCESS;
}

UINT8 BTM_ReadLocalVersion(UINT8* p_vers) {
    // The version counts as known only from the features step on, which follows the version's
    // answer. The caller's buffer must hold 8 bytes: 1 + 2 + 1 + 2 + 2, low byte first.
    if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_FEATURES) return BTM_DEV_RESET;
    const tBTM_VERSION_INFO* v = &btm_cb.devcb.local_version;
    UINT8* q = p_vers;
    UINT8_TO_STREAM(q, v->hci_version);
    UINT16_TO_STREAM(q, v->hci_revision);
    UINT8_TO_STREAM(q, v->lmp_version);
    UINT16_TO_STREAM(q, v->manufacturer);
    UINT16_TO_STREAM(q, v->lmp_subversion);
    return BTM_SUCCESS;
}

UINT8* BTM_ReadDeviceClass(void) {
    return btm_cb.devcb.dev_class;
}
UINT8* BTM_ReadLocalFeatures(void) {
    return btm_cb.devcb.local_features;
}
UINT8* BTM_ReadQntrFeatures(void) {
    return btm_cb.devcb.qntr_features;
}
UINT8 btm_get_hci_version(void) {
    return btm_cb.devcb.local_version.hci_version;
}

UINT8 btm_get_voice_coding_support(void) {
    const UINT8* f = btm_cb.devcb.local_features;
    // Packs three feature bits into bits 0 to 2: 0xC0 in byte 1 and 0x01 in byte 2 give 7.
    return (UINT8)(fbit(f, 2, 0) | (fbit(f, 1, 7) << 1) | (fbit(f, 1, 6) << 2));
}

UINT8 BTM_SetDeviceClass(const UINT8* dev_class) {
    if (memcmp(btm_cb.devcb.dev_class, dev_class, DEV_CLASS_LEN) == 0) return BTM_SUCCESS;
    memcpy(btm_cb.devcb.dev_class, dev_class, DEV_CLASS_LEN);
    if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_BUF_SIZE) return BTM_DEV_RESET;
    return btsnd_hcic_write_dev_class(dev_class) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_WritePageTimeout(UINT16 timeout) {
    BTM_TRACE_EVENT("BTM: BTM_WritePageTimeout: Timeout: %d.", timeout);
    return btsnd_hcic_write_page_tout(timeout) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_WriteVoiceSettings(UINT16 settings) {
    BTM_TRACE_EVENT("BTM: BTM_WriteVoiceSettings: Settings: 0x%04x.", settings);
    // Only the low ten bits are sent; 0xFC60 goes out as 0x0060.
    return btsnd_hcic_write_voice_settings((UINT16)(settings & 0x03FF)) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetAfhChannelAssessment(UINT8 mode) {
    if (!fbit(btm_cb.devcb.local_features, 4, 3)) return BTM_MODE_UNSUPPORTED;
    return btsnd_hcic_write_afh_channel_assessment_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

// Success means that the command was handed over or the range was already set; the controller's
// own verdict goes only to a callback given to BTM_SetAfhChannelsCb.
UINT8 BTM_SetAfhChannels(UINT8 first, UINT8 last) {
    UINT8 r = BTM_SetAfhChannelsCb(first, last, NULL);
    return r == BTM_CMD_STARTED ? BTM_SUCCESS : r;
}

// The slot is emptied first, so the callback may set a new range at once. It gets the address of a
// local, valid only during the call.
void btm_set_afh_channels_complete(UINT8 status) {
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_afh_cmpl_cb;
    btm_cb.devcb.p_afh_cmpl_cb = NULL;
    if (cb) cb(&status);
}

UINT8 BTM_SetAfhChannelsCb(UINT8 first, UINT8 last, tBTM_CMPL_CB* p_cb) {
    BTM_TRACE_API("BTM_SetAfhChannels first: %d (%d) last: %d (%d)", first, btm_cb.first_disabled_channel,
                  last, btm_cb.last_disabled_channel);
    const UINT8* f = btm_cb.devcb.local_features;
    // Any one of the three AFH feature bits is enough.
    if (!fbit(f, 5, 3) && !fbit(f, 4, 4) && !fbit(f, 5, 4)) return BTM_MODE_UNSUPPORTED;
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    // An unchanged range sends nothing, and p_cb is then not called. A caller waits for its
    // callback only after BTM_CMD_STARTED.
    if (first == btm_cb.first_disabled_channel && last == btm_cb.last_disabled_channel) return BTM_SUCCESS;
    if (!btsnd_hcic_set_afh_channels(first, last)) return BTM_NO_RESOURCES;
    // Noted as soon as the command is handed over, so the features step can send the range again
    // after a reset.
    btm_cb.first_disabled_channel = first;
    btm_cb.last_disabled_channel = last;
    if (p_cb == NULL) return BTM_SUCCESS;
    btm_cb.devcb.p_afh_cmpl_cb = p_cb;
    return BTM_CMD_STARTED;
}

UINT8 BTM_EnableTestMode(void) {
    UINT8 r = BTM_EnableTestModeCb(NULL);
    return r == BTM_CMD_STARTED ? BTM_SUCCESS : r;
}

void btm_enable_test_mode_complete(UINT8 status) {
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_dut_cmpl_cb;
    btm_cb.devcb.p_dut_cmpl_cb = NULL;
    if (cb) cb(&status);
}

UINT8 BTM_EnableTestModeCb(tBTM_CMPL_CB* p_cb) {
    BTM_TRACE_EVENT("BTM: BTM_EnableTestMode");
    UINT8 cond = 2;
    // Each step is tried only if the one before it went out. What was already sent is not taken
    // back when a later one fails.
    if (!btsnd_hcic_set_event_filter(2, 0, &cond, 1)) return BTM_NO_RESOURCES;
    if (BTM_SetConnectability(1, 18, 2048) != BTM_SUCCESS) return BTM_NO_RESOURCES;
    if (BTM_SetDiscoverability(2, 18, 2048) != BTM_SUCCESS) return BTM_NO_RESOURCES;
    static const UINT8 zero_mask[8] = {0};
    if (!btsnd_hcic_set_event_mask(0, zero_mask)) return BTM_NO_RESOURCES;
    if (!btsnd_hcic_enable_test_mode()) return BTM_NO_RESOURCES;
    if (p_cb == NULL) return BTM_SUCCESS;
    // Stored only after the last command went out, so a caller that gets an error is not called
    // back as well.
    btm_cb.devcb.p_dut_cmpl_cb = p_cb;
    return BTM_CMD_STARTED;
}

UINT8 BTM_SetTraceLevel(UINT8 level) {
    // The query level changes nothing; it just returns the level in force.
    if (level != BT_TRACE_LEVEL_QUERY) btm_cb.trace_level = level;
    return btm_cb.trace_level;
}
