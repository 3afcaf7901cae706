// The HID host module's event dispatch and per-device state table, enable and disable, and
// the device-list helpers its actions share. Runs in the stack task.
#include <string.h>

#include "bt_trace.h"
#include "bta_hh_co.h"
#include "bta_hh_int.h"
#include "gki.h"

namespace {

// Routes each message to the device it concerns and runs that device's state machine. bta_hh_cback
// turns HID host events into messages, and they arrive with the API requests at bta_hh_hdl_event,
// which finds the slot by address or handle. bta_hh_sm_execute then looks up the event and state
// in one table, stores the next state and runs the action. A message with no slot ends in
// report_no_entry. Packets attached to messages are owned by the module, so the paths that refuse
// data must free them.
const tBTA_HH_SPT_TOD bta_hh_devt_list[] = {{0x20, 1}, {0x25, 1}, {0x10, 2}, {0x30, 2}, {0x03, 3}, {0x13, 3}};
// The first number must equal the entries of the list, since bta_hh_tod_spt loops up to it.
const tBTA_HH_CFG bta_hh_cfg = {6, bta_hh_devt_list, 1712};

// Values index bta_hh_action, so both lists must keep the same order. A_NONE stays last and has no
// function there; it must be tested before the call.
enum {
    A_API_DISC,
    A_OPEN,
    A_CLOSE,
    A_DATA,
    A_CTRL_DAT,
    A_HANDSK,
    A_START_SDP,
    A_SDP_CMPL,
    A_WRITE_DEV,
    A_GET_DSCP,
    A_MAINT_DEV,
    A_OPEN_CMPL,
    A_NONE
};
typedef void (*tBTA_HH_ACTION)(tBTA_HH_DEV_CB*, tBTA_HH_DATA*);
const tBTA_HH_ACTION bta_hh_action[] = {bta_hh_api_disc_act, bta_hh_open_act,      bta_hh_close_act,
                                        bta_hh_data_act,     bta_hh_ctrl_dat_act,  bta_hh_handsk_act,
                                        bta_hh_start_sdp,    bta_hh_sdp_cmpl,      bta_hh_write_dev_act,
                                        bta_hh_get_dscp_act, bta_hh_maint_dev_act, bta_hh_open_cmpl_act};

constexpr UINT8 I = BTA_HH_IDLE_ST, W = BTA_HH_W4_CONN_ST, C = BTA_HH_CONN_ST;
struct Row {
    UINT8 action, next;
};
// [event][state - 1], events API_OPEN .. OPEN_CMPL
const Row bta_hh_st_tbl[12][3] = {
    {{A_START_SDP, W}, {A_NONE, W}, {A_NONE, C}},            // API_OPEN
    {{A_NONE, I}, {A_NONE, I}, {A_API_DISC, C}},             // API_CLOSE
    {{A_OPEN, W}, {A_OPEN, W}, {A_OPEN, C}},                 // INT_OPEN
    {{A_CLOSE, I}, {A_CLOSE, I}, {A_CLOSE, I}},              // INT_CLOSE
    {{A_NONE, I}, {A_NONE, W}, {A_DATA, C}},                 // INT_DATA
    {{A_NONE, I}, {A_NONE, W}, {A_CTRL_DAT, C}},             // INT_CTRL_DATA
    {{A_NONE, I}, {A_NONE, W}, {A_HANDSK, C}},               // INT_HANDSK
    {{A_NONE, I}, {A_SDP_CMPL, W}, {A_NONE, C}},             // SDP_CMPL
    {{A_NONE, I}, {A_NONE, W}, {A_WRITE_DEV, C}},            // API_WRITE_DEV
    {{A_NONE, I}, {A_NONE, W}, {A_GET_DSCP, C}},             // API_GET_DSCP
    {{A_MAINT_DEV, I}, {A_MAINT_DEV, I}, {A_MAINT_DEV, C}},  // API_MAINT_DEV
    {{A_NONE, I}, {A_OPEN_CMPL, C}, {A_NONE, C}},            // OPEN_CMPL
};

// Answers a request that found no slot, so the application isn't left waiting: an open or add
// fails as table full, the others as a bad handle.
void report_no_entry(UINT16 event, tBTA_HH_DATA* p_data) {
    if (bta_hh_cb.p_cback == nullptr) return;
    tBTA_HH cb_data;
    memset(&cb_data, 0, sizeof cb_data);
    switch (event) {
        case BTA_HH_API_OPEN_EVT:
            memcpy(cb_data.conn.bda, p_data->api_conn.bd_addr, BD_ADDR_LEN);
            cb_data.conn.status = BTA_HH_ERR_DB_FULL;
            cb_data.conn.handle = BTA_HH_INVALID_HANDLE;
            (*bta_hh_cb.p_cback)(BTA_HH_OPEN_EVT, &cb_data);
            break;
        case BTA_HH_API_CLOSE_EVT:
            cb_data.dev_status.status = BTA_HH_ERR_HANDLE;
            cb_data.dev_status.handle = (UINT8)p_data->hdr.layer_specific;
            (*bta_hh_cb.p_cback)(BTA_HH_CLOSE_EVT, &cb_data);
            break;
        case BTA_HH_API_WRITE_DEV_EVT: {
            UINT8 t = p_data->api_sndcmd.t_type;
            // These transaction types double as callback event codes, so t is passed on as the
            // event. HID_TRANS_CONTROL and HID_TRANS_DATA lie outside the range and get no answer.
            if (t >= HID_TRANS_GET_REPORT && t <= HID_TRANS_SET_IDLE) {
                cb_data.hs_data.status = BTA_HH_ERR_HANDLE;
                cb_data.hs_data.handle = (UINT8)p_data->hdr.layer_specific;
                (*bta_hh_cb.p_cback)(t, &cb_data);
            }
            // a refused write's packet is the module's to free
            if (p_data->api_sndcmd.p_data != nullptr) GKI_freebuf(p_data->api_sndcmd.p_data);
            break;
        }
        case BTA_HH_API_MAINT_DEV_EVT:
            memcpy(cb_data.dev_info.bda, p_data->api_maintdev.bda, BD_ADDR_LEN);
            if (p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_EVT) {
                cb_data.dev_info.status = BTA_HH_ERR_DB_FULL;
                cb_data.dev_info.handle = BTA_HH_INVALID_HANDLE;
            } else {
                cb_data.dev_info.status = BTA_HH_ERR_HANDLE;
                cb_data.dev_info.handle = (UINT8)p_data->hdr.layer_specific;
            }
            (*bta_hh_cb.p_cback)((UINT8)p_data->api_maintdev.sub_event, &cb_data);
            break;
        default:
            APPL_TRACE_ERROR("wrong device handle: [%d]", p_data->hdr.layer_specific);
            // Incoming data has no slot to go to, so its packet ends here.
            if (event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA_EVT) {
                if (p_data->hid_cback.p_data != nullptr) GKI_freebuf(p_data->hid_cback.p_data);
            }
            break;
    }
}

}  // namespace

const tBTA_HH_CFG* p_bta_hh_cfg = &bta_hh_cfg;

// Runs one event on a slot, or reports the failure if p_cb is null. For example,
// BTA_HH_API_CLOSE_EVT has n = 1; in BTA_HH_CONN_ST (3) it picks row 1, column 2, which runs the
// disconnect action and stays connected until BTA_HH_INT_CLOSE_EVT arrives.
void bta_hh_sm_execute(tBTA_HH_DEV_CB* p_cb, UINT16 event, tBTA_HH_DATA* p_data) {
    if (p_cb == nullptr) {
        report_no_entry(event, p_data);
        return;
    }
    // An event below the first wraps to a large value, so the single upper bound below rejects
    // both ends.
    UINT16 n = (UINT16)(event - BTA_HH_API_OPEN_EVT);
    if (n > BTA_HH_OPEN_CMPL_EVT - BTA_HH_API_OPEN_EVT || p_cb->state < BTA_HH_IDLE_ST ||
        p_cb->state > BTA_HH_CONN_ST)
        return;
    const Row& r = bta_hh_st_tbl[n][p_cb->state - 1];
    // Stored before the action runs, so an action that feeds in another event, or sets the state
    // itself, works from the new state and is not overwritten.
    p_cb->state = r.next;
    if (r.action != A_NONE) {
        (*bta_hh_action[r.action])(p_cb, p_data);
    } else if (event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA_EVT) {
        // data in a state that takes none
        if (p_data->hid_cback.p_data != nullptr) GKI_freebuf(p_data->hid_cback.p_data);
    } else if (event == BTA_HH_API_WRITE_DEV_EVT && p_data->api_sndcmd.p_data != nullptr) {
        // No action took the write, so its packet is freed here.
        GKI_freebuf(p_data->api_sndcmd.p_data);
    }
}

// Returns the slot that holds this address, else claims the first unused one, else gives
// BTA_HH_IDX_INVALID. Claiming writes the address but leaves in_use alone;
// bta_hh_add_device_to_list sets that.
UINT8 bta_hh_find_cb(BD_ADDR bda) {
    static const BD_ADDR zero = {0};
    // Cleared slots hold a zero address, so a zero bda must not be matched against them; it goes
    // straight to the search for an unused slot.
    bool is_zero = memcmp(bda, zero, BD_ADDR_LEN) == 0;
    for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; i++) {
        if (!is_zero && memcmp(bta_hh_cb.kdev[i].addr, bda, BD_ADDR_LEN) == 0) return i;
    }
    for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; i++) {
        if (!bta_hh_cb.kdev[i].in_use) {
            memcpy(bta_hh_cb.kdev[i].addr, bda, BD_ADDR_LEN);
            return i;
        }
    }
    return BTA_HH_IDX_INVALID;
}

BOOLEAN bta_hh_hdl_event(BT_HDR* p_msg) {
    tBTA_HH_DATA* p_data = (tBTA_HH_DATA*)p_msg;
    UINT8 index = BTA_HH_IDX_INVALID;
    switch (p_msg->event) {
        case BTA_HH_API_ENABLE_EVT:
            bta_hh_api_enable(p_data);
            return TRUE;
        case BTA_HH_API_DISABLE_EVT:
            bta_hh_api_disable();
            return TRUE;
        case BTA_HH_DISC_CMPL_EVT:
            bta_hh_disc_cmpl();
            return TRUE;
        case BTA_HH_API_OPEN_EVT:
            index = bta_hh_find_cb(p_data->api_conn.bd_addr);
            break;
        case BTA_HH_API_MAINT_DEV_EVT:
            // An add has no handle yet and may claim a slot; a removal falls through to the lookup
            // by handle.
            if (p_data->api_maintdev.sub_event == BTA_HH_ADD_DEV_EVT) {
                index = bta_hh_find_cb(p_data->api_maintdev.bda);
                break;
            }
            [[fallthrough]];
        default:
            // The bound also stops BTA_HH_INVALID_HANDLE from being used as an index. An entry
            // without a device yields BTA_HH_IDX_INVALID and thus a null slot below.
            if (p_msg->layer_specific < BTA_HH_MAX_KNOWN) index = bta_hh_cb.cb_index[p_msg->layer_specific];
            break;
    }
    bta_hh_sm_execute(index < BTA_HH_MAX_KNOWN ? &bta_hh_cb.kdev[index] : nullptr, p_msg->event, p_data);
    return TRUE;
}

// Clears the state, registers with the HID host and reports the outcome to the callback in the
// message, even on failure. If registration fails, p_cback stays null and the slots stay in state
// 0, so the state machine ignores them.
void bta_hh_api_enable(tBTA_HH_DATA* p_data) {
    HID_HostInit();
    memset(&bta_hh_cb, 0, sizeof bta_hh_cb);
    HID_HostSetSecurityLevel("", p_data->api_enable.sec_mask);
    tBTA_HH_STATUS status = BTA_HH_ERR;
    if (HID_HostRegister(bta_hh_cback) == HID_SUCCESS) {
        bta_hh_cb.p_cback = p_data->api_enable.p_cback;
        for (UINT8 i = 0; i < BTA_HH_MAX_KNOWN; i++) {
            bta_hh_cb.kdev[i].index = i;
            bta_hh_cb.kdev[i].state = BTA_HH_IDLE_ST;
            bta_hh_cb.kdev[i].hid_handle = BTA_HH_INVALID_HANDLE;
            // Zero is a real slot number, so the cleared map would send every handle to slot 0.
            bta_hh_cb.cb_index[i] = BTA_HH_IDX_INVALID;
        }
        status = BTA_HH_OK;
    }
    tBTA_HH cb_data;
    memset(&cb_data, 0, sizeof cb_data);
    cb_data.status = status;
    if (p_data->api_enable.p_cback != nullptr) (*p_data->api_enable.p_cback)(BTA_HH_ENABLE_EVT, &cb_data);
}

// Finishes a disable, either directly from bta_hh_api_disable or on BTA_HH_DISC_CMPL_EVT. The
// buffers must be freed before the block is cleared, since it holds the only pointers to them
// here.
void bta_hh_disc_cmpl(void) {
    tBTA_HH cb_data;
    memset(&cb_data, 0, sizeof cb_data);
    cb_data.status = HID_HostDeregister() != HID_SUCCESS ? BTA_HH_ERR : BTA_HH_OK;
    for (auto& d : bta_hh_cb.kdev) {
        if (d.dscp_info.descriptor != nullptr) GKI_freebuf(d.dscp_info.descriptor);
        d.dscp_info.descriptor = nullptr;
    }
    if (bta_hh_cb.p_disc_db != nullptr) GKI_freebuf(bta_hh_cb.p_disc_db);
    // Saved because the memset wipes it. The application is told last, when the state is already
    // clean.
    tBTA_HH_CBACK* cback = bta_hh_cb.p_cback;
    memset(&bta_hh_cb, 0, sizeof bta_hh_cb);
    if (cback != nullptr) (*cback)(BTA_HH_DISABLE_EVT, &cb_data);
}

void bta_hh_api_disable(void) {
    if (bta_hh_cb.p_cback == nullptr) return;
    if (bta_hh_cb.cnt_num == 0) {
        bta_hh_disc_cmpl();
        return;
    }
    // Marks that the disable is pending while the connected devices are closed; bta_hh_disc_cmpl
    // clears it with the rest.
    bta_hh_cb.w4_disable = TRUE;
    for (auto& d : bta_hh_cb.kdev) {
        if (d.state != BTA_HH_CONN_ST) continue;
        // Just a header on this stack frame, so the action for a close may read nothing past hdr
        // and must not keep or free the message.
        BT_HDR msg;
        memset(&msg, 0, sizeof msg);
        msg.event = BTA_HH_API_CLOSE_EVT;
        msg.layer_specific = d.hid_handle;
        bta_hh_sm_execute(&d, BTA_HH_API_CLOSE_EVT, (tBTA_HH_DATA*)&msg);
    }
}

// Fills a slot and gives it its own copy of the descriptor. It does not touch cb_index or the
// address. p_dscp must not point at the slot's present descriptor, which is freed before the copy.
void bta_hh_add_device_to_list(tBTA_HH_DEV_CB* p_cb, UINT8 handle, UINT16 attr_mask,
                               const tHID_DEV_DSCP_INFO* p_dscp, UINT8 sub_class, UINT8 app_id) {
    p_cb->hid_handle = handle;
    p_cb->in_use = TRUE;
    p_cb->attr_mask = attr_mask;
    p_cb->sub_class = sub_class;
    p_cb->app_id = app_id;
    // No descriptor given means keep the one already stored, whereas an empty one clears it.
    if (p_dscp == nullptr) return;
    if (p_cb->dscp_info.descriptor != nullptr) GKI_freebuf(p_cb->dscp_info.descriptor);
    p_cb->dscp_info.descriptor = nullptr;
    // Set to 0 first, so every early return below leaves a null pointer with a matching length.
    p_cb->dscp_info.descriptor_len = 0;
    if (p_dscp->dl_len == 0 || p_dscp->dsc_list == nullptr) return;
    p_cb->dscp_info.descriptor = (UINT8*)GKI_getbuf(p_dscp->dl_len);
    if (p_cb->dscp_info.descriptor == nullptr) return;
    memcpy(p_cb->dscp_info.descriptor, p_dscp->dsc_list, p_dscp->dl_len);
    p_cb->dscp_info.descriptor_len = p_dscp->dl_len;
}

// Returns a slot to the pool: unmaps its handle, frees the descriptor and clears everything but
// the index. The handle must be unmapped first, while hid_handle still holds it.
void bta_hh_clean_up_kdev(tBTA_HH_DEV_CB* p_cb) {
    if (p_cb->hid_handle < BTA_HH_MAX_KNOWN) bta_hh_cb.cb_index[p_cb->hid_handle] = BTA_HH_IDX_INVALID;
    if (p_cb->dscp_info.descriptor != nullptr) GKI_freebuf(p_cb->dscp_info.descriptor);
    UINT8 index = p_cb->index;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->index = index;
    // Zero would pass as a valid handle and as no state at all, so both fields are set again after
    // the memset.
    p_cb->hid_handle = BTA_HH_INVALID_HANDLE;
    p_cb->state = BTA_HH_IDLE_ST;
}

// Matches the subclass without its two low bits and stores the entry's app_id in the slot. For
// example, 0x40 to 0x43 all give 0x10 and app_id 2. Without a match the slot is left unchanged.
BOOLEAN bta_hh_tod_spt(tBTA_HH_DEV_CB* p_cb, UINT8 sub_class) {
    UINT8 tod = sub_class >> 2;
    for (UINT8 i = 0; i < p_bta_hh_cfg->max_devt_spt; i++) {
        if (p_bta_hh_cfg->p_devt_list[i].tod == tod) {
            p_cb->app_id = p_bta_hh_cfg->p_devt_list[i].app_id;
            return TRUE;
        }
    }
    return FALSE;
}

// Receives HID host events and reposts them as messages, so they go through bta_hh_hdl_event in
// turn with the API requests. p_buf belongs to this function and passes to the message; the paths
// that post none for data free it.
void bta_hh_cback(UINT8 dev_handle, UINT8 event, UINT32 data, BT_HDR* p_buf) {
    UINT16 sm_event;
    switch (event) {
        case HID_HDEV_EVT_OPEN:
            sm_event = BTA_HH_INT_OPEN_EVT;
            break;
        case HID_HDEV_EVT_CLOSE:
            sm_event = BTA_HH_INT_CLOSE_EVT;
            break;
        case HID_HDEV_EVT_INTR_DATA:
            sm_event = BTA_HH_INT_DATA_EVT;
            break;
        case HID_HDEV_EVT_CTRL_DATA:
            sm_event = BTA_HH_INT_CTRL_DATA_EVT;
            break;
        case HID_HDEV_EVT_HANDSHAKE:
            sm_event = BTA_HH_INT_HANDSK_EVT;
            break;
        case HID_HDEV_EVT_INTR_DATC:
        case HID_HDEV_EVT_CTRL_DATC:
            // Continuation packets are not put together, so they are dropped.
            if (p_buf != nullptr) GKI_freebuf(p_buf);
            return;
        case HID_HDEV_EVT_VC_UNPLUG:
            for (auto& d : bta_hh_cb.kdev) {
                // Just a mark on the slot: no message is posted and the state does not change.
                if (d.in_use && d.hid_handle == dev_handle) d.vp = TRUE;
            }
            return;
        default:
            if (p_buf != nullptr) GKI_freebuf(p_buf);
            return;
    }
    tBTA_HH_CBACK_DATA* p_msg = (tBTA_HH_CBACK_DATA*)GKI_getbuf(sizeof(tBTA_HH_CBACK_DATA));
    if (p_msg == nullptr) {
        if (p_buf != nullptr) GKI_freebuf(p_buf);
        return;
    }
    memset(p_msg, 0, sizeof *p_msg);
    p_msg->hdr.event = sm_event;
    p_msg->hdr.layer_specific = dev_handle;
    p_msg->data = data;
    p_msg->p_data = p_buf;
    bta_sys_sendmsg(p_msg);
}
