// The HID host module's actions: the HID record search of an unknown device, opening and
// closing, transactions and their answers, and adding or removing devices. Stack task.
#include <string.h>

#include "bt_trace.h"
#include "bta_hh_co.h"
#include "bta_hh_int.h"
#include "gki.h"

namespace {

// Carries out the HID host's work on a device and reports the results to the application callback.
// An open goes from bta_hh_start_sdp, with or without a record search, to bta_hh_sdp_cmpl and then
// bta_hh_open_cmpl_act, with raise() feeding follow-up events back into the state machine. A
// transaction leaves the event it awaits in w4_evt, and the handshake or control data that answers
// it clears the field. cb_index maps HID handles to device blocks, and cnt_num counts open
// connections so that a waiting disable can finish after the last close.
void report(UINT8 event, tBTA_HH* p) {
    if (bta_hh_cb.p_cback != nullptr) (*bta_hh_cb.p_cback)(event, p);
}

void report_conn(tBTA_HH_DEV_CB* p_cb, UINT8 event, tBTA_HH_STATUS status) {
    tBTA_HH d;
    memset(&d, 0, sizeof d);
    memcpy(d.conn.bda, p_cb->addr, BD_ADDR_LEN);
    d.conn.status = status;
    d.conn.handle = p_cb->hid_handle;
    report(event, &d);
}

void report_status(tBTA_HH_DEV_CB* p_cb, UINT8 event, tBTA_HH_STATUS status) {
    tBTA_HH d;
    memset(&d, 0, sizeof d);
    d.dev_status.status = status;
    d.dev_status.handle = p_cb->hid_handle;
    report(event, &d);
}

// Runs the state machine at once, inside the calling action, so the device block may have changed
// when it returns.
void raise(tBTA_HH_DEV_CB* p_cb, UINT16 event, UINT8 status) {
    tBTA_HH_DATA d;
    memset(&d, 0, sizeof d);
    d.hdr.event = event;
    d.hdr.layer_specific = p_cb->hid_handle;
    // The status travels in the byte right behind the message header, where sdp_status() reads it.
    d.sdp_status[sizeof(BT_HDR)] = status;
    bta_hh_sm_execute(p_cb, event, &d);
}

UINT8 sdp_status(tBTA_HH_DATA* p_data) {
    return p_data->sdp_status[sizeof(BT_HDR)];
}

tBTA_HH_STATUS hs_status(UINT32 r) {
    // Larger results must be caught before the narrowing: 0x100 cast to UINT8 would become 0.
    return r <= BTA_HH_HS_INVALID_PARAM ? (UINT8)r : BTA_HH_HS_ERROR;
}

// Ends a record search. The callback is not told which device it concerns, so p_cur supplies it. A
// failed search keeps the initial busy status.
void bta_hh_sdp_cback(UINT16 result, UINT16 attr_mask, tHID_DEV_SDP_INFO* sdp_rec) {
    tBTA_HH_DEV_CB* p_cb = bta_hh_cb.p_cur;
    UINT8 status = BTA_HH_SDP_BUSY_STATUS;
    if (p_cb != nullptr && result == SDP_SUCCESS && sdp_rec != nullptr) {
        if (p_cb->sec_mask != 0) attr_mask |= HID_SEC_REQUIRED;
        if (!bta_hh_tod_spt(p_cb, sdp_rec->sub_class)) {
            status = BTA_HH_TOD_UNKNOWN;
        } else {
            UINT8 hdl = p_cb->hid_handle;
            // A device that already has a handle is not added to the HID core again.
            if (hdl == BTA_HH_INVALID_HANDLE) {
                UINT8 r = HID_HostAddDev(p_cb->addr, attr_mask, &hdl);
                if (r != HID_SUCCESS) {
                    // A zero app_id makes the registration below be skipped and later lets
                    // bta_hh_sdp_cmpl release the block.
                    p_cb->app_id = 0;
                    status = r;
                }
            }
            // The handle indexes cb_index, so it must be in range before it is stored.
            if (p_cb->app_id != 0 && hdl < BTA_HH_MAX_KNOWN) {
                bta_hh_cb.cb_index[hdl] = p_cb->index;
                bta_hh_add_device_to_list(p_cb, hdl, attr_mask, &sdp_rec->dscp_info, sdp_rec->sub_class,
                                          p_cb->app_id);
                p_cb->ctry_code = sdp_rec->ctry_code;
                status = BTA_HH_OK;
            }
        }
    }
    // The database and p_cur are released before the event is raised, because the event's handling
    // may start another search, and that requires both to be free.
    if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
    bta_hh_cb.p_disc_db = nullptr;
    bta_hh_cb.p_cur = nullptr;
    if (p_cb != nullptr) raise(p_cb, BTA_HH_SDP_CMPL_EVT, status);
}

}  // namespace

// A non-zero app_id marks a known device, which needs no search. Only one search runs at a time,
// and a second request meanwhile gets the busy status. The completion event is raised here except
// when a search has started; then its callback raises it.
void bta_hh_start_sdp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    UINT8 status = BTA_HH_SDP_BUSY_STATUS;
    p_cb->sec_mask = p_data->api_conn.sec_mask;
    p_cb->mode = p_data->api_conn.mode;
    if (p_cb->app_id != 0) {
        status = BTA_HH_OK;
        // A known device can have lost its handle after a failed open, so it is added again from
        // its stored attributes.
        if (p_cb->hid_handle == BTA_HH_INVALID_HANDLE) {
            UINT8 hdl = BTA_HH_INVALID_HANDLE;
            status = HID_HostAddDev(p_cb->addr, p_cb->attr_mask, &hdl);
            if (status == HID_SUCCESS && hdl < BTA_HH_MAX_KNOWN) {
                bta_hh_add_device_to_list(p_cb, hdl, p_cb->attr_mask, nullptr, p_cb->sub_class, p_cb->app_id);
                bta_hh_cb.cb_index[hdl] = p_cb->index;
            } else if (status == HID_SUCCESS) {
                // The core accepted the device, but its handle has no place in cb_index.
                status = BTA_HH_ERR;
            }
        }
    } else if (bta_hh_cb.p_disc_db == nullptr) {
        bta_hh_cb.p_disc_db = (tSDP_DISCOVERY_DB*)GKI_getbuf(p_bta_hh_cfg->sdp_db_size);
        if (bta_hh_cb.p_disc_db != nullptr) {
            // Must be set before the search starts, since the callback takes the device from it.
            bta_hh_cb.p_cur = p_cb;
            if (HID_HostGetSDPRecord(p_cb->addr, bta_hh_cb.p_disc_db, p_bta_hh_cfg->sdp_db_size,
                                     bta_hh_sdp_cback) == HID_SUCCESS)
                return;
            GKI_freebuf(bta_hh_cb.p_disc_db);
            bta_hh_cb.p_disc_db = nullptr;
            bta_hh_cb.p_cur = nullptr;
        }
        status = BTA_HH_ERR_SDP;
    }
    raise(p_cb, BTA_HH_SDP_CMPL_EVT, status);
}

// Continues an open once the device is registered, or reports why it could not be.
void bta_hh_sdp_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    UINT8 status = sdp_status(p_data);
    BOOLEAN removed = FALSE;
    if (status == BTA_HH_OK) {
        // The peer has already opened the connection, so there are no channels to open from this
        // side.
        if (p_cb->incoming_conn) {
            raise(p_cb, BTA_HH_OPEN_CMPL_EVT, 0);
            return;
        }
        HID_HostSetSecurityLevel("", p_cb->sec_mask);
        // On success nothing is reported yet; the outcome comes later as a separate event.
        if (HID_HostOpenDev(p_cb->hid_handle) == HID_SUCCESS) return;
        HID_HostRemoveDev(p_cb->hid_handle);
        removed = TRUE;
    }
    // status 0 here is a refused channel open, reported as it stands
    report_conn(p_cb, BTA_HH_OPEN_EVT,
                status == BTA_HH_TOD_UNKNOWN ? BTA_HH_ERR_TOD_UNSUPPORTED
                : status == BTA_HH_OK        ? BTA_HH_OK
                                             : BTA_HH_ERR_SDP);
    raise(p_cb, BTA_HH_API_CLOSE_EVT, 0);
    // Without an app_id the device was never registered, so its block is released. The handle is
    // given up only here because the report and the close event above still use it.
    if (p_cb->app_id == 0 && !p_cb->incoming_conn) {
        bta_hh_clean_up_kdev(p_cb);
    } else if (removed && p_cb->hid_handle < BTA_HH_MAX_KNOWN) {
        // the core no longer knows the handle: the next open adds the device again
        bta_hh_cb.cb_index[p_cb->hid_handle] = BTA_HH_IDX_INVALID;
        p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
    }
}

// Handles a connection opened by the peer. For an unknown device the record search has to come
// first, and incoming_conn keeps bta_hh_sdp_cmpl from opening the channels a second time.
void bta_hh_open_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
    if (p_cb->app_id != 0) {
        raise(p_cb, BTA_HH_OPEN_CMPL_EVT, 0);
        return;
    }
    p_cb->incoming_conn = TRUE;
    tBTA_HH_DATA d;
    // The zeroed request also gives bta_hh_start_sdp a sec_mask and mode of 0.
    memset(&d, 0, sizeof d);
    d.hdr.event = BTA_HH_API_OPEN_EVT;
    memcpy(d.api_conn.bd_addr, p_cb->addr, BD_ADDR_LEN);
    bta_hh_start_sdp(p_cb, &d);
}

void bta_hh_open_cmpl_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
    // Balanced by the decrement in bta_hh_close_act.
    bta_hh_cb.cnt_num++;
    bta_hh_co_open(p_cb->hid_handle, p_cb->sub_class, p_cb->attr_mask, p_cb->app_id);
    bta_sys_conn_open(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    // Report mode needs no switch, so the open is reported at once. Otherwise the device is first
    // told to change protocol.
    if (p_cb->mode == BTA_HH_PROTO_RPT_MODE) {
        report_conn(p_cb, BTA_HH_OPEN_EVT, BTA_HH_OK);
    } else if (HID_HostWriteDev(p_cb->hid_handle, HID_TRANS_SET_PROTOCOL, 0, 0, 0, nullptr) == HID_SUCCESS) {
        // Waiting for the open event rather than the set-protocol one makes the handshake report
        // the open to the application.
        p_cb->w4_evt = BTA_HH_OPEN_EVT;
    } else {
        report_conn(p_cb, BTA_HH_OPEN_EVT, BTA_HH_ERR_PROTO);
    }
    p_cb->incoming_conn = FALSE;
}

void bta_hh_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    tBTA_HH_CMD_DATA* c = &p_data->api_sndcmd;
    UINT8 param = c->param;
    // Translates the protocol mode to the value sent to the device: 1 for report mode, 0 for any
    // other.
    if (c->t_type == HID_TRANS_SET_PROTOCOL) param = param == BTA_HH_PROTO_RPT_MODE ? 1 : 0;
    if (HID_HostWriteDev(p_cb->hid_handle, c->t_type, param, c->data, c->rpt_id, c->p_data) != HID_SUCCESS) {
        APPL_TRACE_ERROR("HID_HostWriteDev Error ");
        // A transaction that would have had an answer reports its failure under its own event.
        // Control and data messages fail silently, except for a virtual cable unplug.
        if (c->t_type != HID_TRANS_CONTROL && c->t_type != HID_TRANS_DATA) {
            report_status(p_cb, c->t_type, BTA_HH_ERR);
        } else if (param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) {
            report_status(p_cb, BTA_HH_VC_UNPLUG_EVT, BTA_HH_ERR);
        }
        return;
    }
    switch (c->t_type) {
        case HID_TRANS_GET_REPORT:
        case HID_TRANS_SET_REPORT:
        case HID_TRANS_GET_PROTOCOL:
        case HID_TRANS_SET_PROTOCOL:
        case HID_TRANS_GET_IDLE:
        case HID_TRANS_SET_IDLE:
            // The transaction type also serves as the event number that bta_hh_handsk_act
            // compares, so the two sets of values must stay equal.
            p_cb->w4_evt = c->t_type;
            break;
        case HID_TRANS_CONTROL:
        case HID_TRANS_DATA:
            // Makes bta_hh_close_act report an unplug and remove the device when the connection
            // ends.
            if (param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) p_cb->vp = TRUE;
            break;
        default:
            APPL_TRACE_DEBUG("bta_hh_write_dev_act:: cmd type = %d", c->t_type);
            break;
    }
    // Leaving suspend reports only busy, while ordinary traffic reports busy and then idle
    // straight away.
    if (c->t_type == HID_TRANS_CONTROL && param == BTA_HH_CTRL_SUSPEND) {
        bta_sys_sco_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    } else if (c->t_type == HID_TRANS_CONTROL && param == BTA_HH_CTRL_EXIT_SUSPEND) {
        bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    } else {
        bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
        bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    }
}

// Matches a handshake to the transaction recorded in w4_evt and reports its result.
void bta_hh_handsk_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    UINT32 r = p_data->hid_cback.data;
    switch (p_cb->w4_evt) {
        case BTA_HH_OPEN_EVT:
            report_conn(p_cb, BTA_HH_OPEN_EVT, r == 0 ? BTA_HH_OK : BTA_HH_ERR_PROTO);
            break;
        case BTA_HH_GET_RPT_EVT:
        case BTA_HH_GET_PROTO_EVT:
        case BTA_HH_GET_IDLE_EVT:
            // A get request should be answered with data, which arrives in bta_hh_ctrl_dat_act. A
            // bare success handshake brings none, so it is reported as unsupported.
            report_status(p_cb, (UINT8)p_cb->w4_evt, r == 0 ? BTA_HH_HS_UNSUPPORTED : hs_status(r));
            break;
        case BTA_HH_SET_RPT_EVT:
        case BTA_HH_SET_PROTO_EVT:
        case BTA_HH_SET_IDLE_EVT:
            report_status(p_cb, (UINT8)p_cb->w4_evt, hs_status(r));
            break;
        default:
            APPL_TRACE_DEBUG("unknown transaction type");
            break;
    }
    // Once cleared, a further handshake no longer matches a transaction.
    p_cb->w4_evt = 0;
    bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
}

void bta_hh_ctrl_dat_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    BT_HDR* p = p_data->hid_cback.p_data;
    UINT16 w4 = p_cb->w4_evt;
    if (w4 == BTA_HH_GET_PROTO_EVT || w4 == BTA_HH_GET_IDLE_EVT || w4 == BTA_HH_GET_RPT_EVT) {
        tBTA_HH d;
        memset(&d, 0, sizeof d);
        d.hs_data.status = BTA_HH_OK;
        d.hs_data.handle = p_cb->hid_handle;
        // The payload starts offset bytes after the header, not directly behind it.
        const UINT8* data = p != nullptr ? (const UINT8*)(p + 1) + p->offset : nullptr;
        bool has = p != nullptr && p->len > 0;
        if (w4 == BTA_HH_GET_PROTO_EVT) {
            // Only a first byte of 1 means report mode; an empty or missing answer counts as boot
            // mode.
            d.hs_data.rsp_data.proto_mode =
                has && data[0] == 1 ? BTA_HH_PROTO_RPT_MODE : BTA_HH_PROTO_BOOT_MODE;
        } else if (w4 == BTA_HH_GET_IDLE_EVT) {
            d.hs_data.rsp_data.idle_rate = has ? data[0] : 0;
        } else {
            // The application receives the buffer itself, which is freed at the end of this
            // function, so it must copy what it needs during the callback.
            d.hs_data.rsp_data.p_rpt_data = p;
            if (p != nullptr) d.hs_data.rpt_hdr = *p;
        }
        bta_sys_busy(BTA_ID_HH, p_cb->app_id, p_cb->addr);
        bta_sys_idle(BTA_ID_HH, p_cb->app_id, p_cb->addr);
        report((UINT8)w4, &d);
        p_cb->w4_evt = 0;
    }
    // Frees the buffer even when no get transaction was waiting for it.
    if (p != nullptr) GKI_freebuf(p);
}

void bta_hh_data_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    BT_HDR* p = p_data->hid_cback.p_data;
    if (p == nullptr) return;
    bta_hh_co_data(p_cb->hid_handle, (UINT8*)(p + 1) + p->offset, p->len, p_cb->mode, p_cb->sub_class,
                   p_cb->ctry_code, p_cb->app_id);
    // The bytes passed to bta_hh_co_data point into this buffer, so it can be freed only after
    // that call.
    GKI_freebuf(p);
}

void bta_hh_get_dscp_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
    tBTA_HH d;
    memset(&d, 0, sizeof d);
    d.dscp_info = p_cb->dscp_info;
    report(BTA_HH_GET_DSCP_EVT, &d);
}

void bta_hh_api_disc_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
    // Only a refusal is reported here; a successful close is reported when bta_hh_close_act runs.
    if (HID_HostCloseDev(p_cb->hid_handle) != HID_SUCCESS) report_status(p_cb, BTA_HH_CLOSE_EVT, BTA_HH_ERR);
}

// Separates an open that failed from a connection that ended. A failed open leaves cnt_num alone,
// because it was never counted.
void bta_hh_close_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    UINT32 reason = p_data->hid_cback.data;
    if ((reason & 0x300) != 0 || reason == HID_ERR_L2CAP_FAILED || reason == HID_ERR_AUTH_FAILED) {
        // the channels never came up: a failed open
        HID_HostCloseDev(p_cb->hid_handle);
        report_conn(p_cb, BTA_HH_OPEN_EVT,
                    reason == HID_ERR_AUTH_FAILED ? BTA_HH_ERR_AUTH_FAILED : BTA_HH_ERR);
        return;
    }
    bta_hh_co_close(p_cb->hid_handle, p_cb->app_id);
    bta_sys_conn_close(BTA_ID_HH, p_cb->app_id, p_cb->addr);
    // The check keeps the count from wrapping below zero.
    if (bta_hh_cb.cnt_num > 0) bta_hh_cb.cnt_num--;
    // Read before the clean-up, which works on the same device block.
    BOOLEAN vp = p_cb->vp;
    // Only the low byte decides the status: 0x00 is a normal close, 0x13 an error.
    report_status(p_cb, vp ? BTA_HH_VC_UNPLUG_EVT : BTA_HH_CLOSE_EVT,
                  (reason & 0xFF) == 0 ? BTA_HH_OK : BTA_HH_ERR);
    if (vp) {
        HID_HostRemoveDev(p_cb->hid_handle);
        bta_hh_clean_up_kdev(p_cb);
    }
    p_cb->w4_evt = 0;
    p_cb->vp = FALSE;
    // A disable that was waiting for the connections completes with the last one.
    if (bta_hh_cb.cnt_num == 0 && bta_hh_cb.w4_disable) bta_hh_disc_cmpl();
}

void bta_hh_maint_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
    tBTA_HH_MAINT_DEV* m = &p_data->api_maintdev;
    tBTA_HH d;
    memset(&d, 0, sizeof d);
    // The answer starts as a failure with no valid handle, so each path that succeeds has to set
    // both fields.
    d.dev_info.status = BTA_HH_ERR;
    d.dev_info.handle = BTA_HH_INVALID_HANDLE;
    if (m->sub_event == BTA_HH_ADD_DEV_EVT) {
        memcpy(d.dev_info.bda, m->bda, BD_ADDR_LEN);
        // Adding a device that already has a handle succeeds with that handle and registers
        // nothing.
        if (p_cb->hid_handle != BTA_HH_INVALID_HANDLE) {
            d.dev_info.status = BTA_HH_OK;
            d.dev_info.handle = p_cb->hid_handle;
        } else {
            UINT8 hdl = BTA_HH_INVALID_HANDLE;
            if (HID_HostAddDev(m->bda, m->attr_mask, &hdl) == HID_SUCCESS && hdl < BTA_HH_MAX_KNOWN) {
                tHID_DEV_DSCP_INFO dscp = {m->dscp_info.descriptor_len, m->dscp_info.descriptor};
                bta_hh_add_device_to_list(p_cb, hdl, m->attr_mask, &dscp, m->sub_class, m->app_id);
                bta_hh_cb.cb_index[hdl] = p_cb->index;
                d.dev_info.status = BTA_HH_OK;
                d.dev_info.handle = hdl;
            }
        }
    } else {
        // Address and handle are copied before bta_hh_clean_up_kdev can clear them.
        memcpy(d.dev_info.bda, p_cb->addr, BD_ADDR_LEN);
        d.dev_info.handle = p_cb->hid_handle;
        // A connected device is not removed: the state test stops the call to the core, and the
        // error status stands.
        if (p_cb->state != BTA_HH_CONN_ST && HID_HostRemoveDev(p_cb->hid_handle) == HID_SUCCESS) {
            bta_hh_clean_up_kdev(p_cb);
            d.dev_info.status = BTA_HH_OK;
        }
    }
    report((UINT8)m->sub_event, &d);
}
