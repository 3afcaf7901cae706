/* The HCI command and event layer: per-controller command queues under credits, copies
 * of sent commands with the 8 s timer, completion routing by opcode and event dispatch
 * by code. Runs in the stack task only. */
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "btu_transport.h"
#include "btu_upcall.h"
#include "hcidefs.h"
#include "hcisu.h"
#include "platform/platform.h"

#define HCI_TRACE_WARNING(...)                                                          \
    do {                                                                                \
        if (btu_cb.trace_level > BT_TRACE_LEVEL_ERROR) LogMsg(0x00070001, __VA_ARGS__); \
    } while (0)
#define HCI_TRACE_ERROR(...)                                                           \
    do {                                                                               \
        if (btu_cb.trace_level > BT_TRACE_LEVEL_NONE) LogMsg(0x00070000, __VA_ARGS__); \
    } while (0)

static UINT8* cmd_payload(BT_HDR* p) {
    return (UINT8*)(p + 1) + p->offset;
}
static UINT16 cmd_opcode(BT_HDR* p) {
    UINT8* q = cmd_payload(p);
    return (UINT16)(q[0] | (q[1] << 8));
}
static void* vsc_cback_of(BT_HDR* p) {
    void* cb;
    memcpy(&cb, (UINT8*)(p + 1), sizeof cb);
    return cb;
}

static void btu_hcif_restart_or_stop(UINT8 c) {
    tBTU_CMD_CTRL* cc = &btu_cb.cmd_ctrl[c];
    if (cc->sent_q.count == 0)
        btu_stop_timer(&cc->cmd_timer);
    else
        btu_start_timer(&cc->cmd_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + c), BTU_CMD_CMPL_TIMEOUT);
}

void btu_hcif_send_cmd(UINT8 c, BT_HDR* p_buf) {
    if (c >= BTU_MAX_LOCAL_CTRLS) {
        if (p_buf) GKI_freebuf(p_buf);
        return;
    }
    tBTU_CMD_CTRL* cc = &btu_cb.cmd_ctrl[c];
    if (p_buf != NULL && cc->pending_q.count != 0) {
        GKI_enqueue(&cc->pending_q, p_buf);
        p_buf = NULL;
    }
    /* after a flush no credit can come: let the reset out */
    if (cc->credits == 0 &&
        ((c == 0 && UP(btm_devcb_state)() == 0) || (c == 1 && UP(btm_amp_ctrl_state)() == 1)))
        cc->credits = (UINT16)(cc->pending_q.count + 1);

    while (cc->credits > 0) {
        if (p_buf == NULL) p_buf = (BT_HDR*)GKI_dequeue(&cc->pending_q);
        if (p_buf == NULL) break;
        if (cmd_opcode(p_buf) == HCI_VSC_GPS_DATA) {
            UINT8 r = btu_hcif_gps_consolidate(c, &p_buf);
            if (r == 0) {
                p_buf = NULL;
                continue;
            }
            if (r == 1) break;
            if (p_buf == NULL) break;
        }
        UINT16 op = cmd_opcode(p_buf);
        if (op != HCI_RESET && op != HCI_HOST_NUM_PACKETS_DONE) {
            BT_HDR* copy = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
            if (copy != NULL &&
                (size_t)GKI_get_buf_size(copy) >= sizeof(BT_HDR) + p_buf->offset + p_buf->len) {
                memcpy(copy, p_buf, sizeof(BT_HDR));
                if (HCI_IS_VSC(op)) memcpy(copy + 1, p_buf + 1, HCI_VSC_CBACK_SIZE);
                memcpy((UINT8*)(copy + 1) + copy->offset, cmd_payload(p_buf), p_buf->len);
                GKI_enqueue(&cc->sent_q, copy);
                btu_start_timer(&cc->cmd_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + c), BTU_CMD_CMPL_TIMEOUT);
            } else if (copy != NULL) {
                GKI_freebuf(copy);
            }
        }
        cc->credits--;
        btu_transport_send(p_buf, (UINT16)(HCISU_MSG_HCI_CMD | c));
        p_buf = NULL;
    }
    if (p_buf != NULL) GKI_enqueue(&cc->pending_q, p_buf);
    if (c == 0) btu_check_bt_sleep();
}

void btu_hcif_flush_cmd_queue(void) {
    tBTU_CMD_CTRL* cc = &btu_cb.cmd_ctrl[0];
    void* p;
    while ((p = GKI_dequeue(&cc->sent_q)) != NULL) GKI_freebuf(p);
    while ((p = GKI_dequeue(&cc->pending_q)) != NULL) GKI_freebuf(p);
    cc->credits = 0;
    /* it times the copies, and there are none left */
    btu_stop_timer(&cc->cmd_timer);
}

/* A refusal is never silent, whoever waits for the answer: a bring-up step, a vendor
 * command, a test request. */
static void btu_hcif_log_refused(UINT8 c, UINT16 op, UINT8 status) {
    HCI_TRACE_WARNING("HCI(id=%d) command 0x%04x refused by the controller: status 0x%02x", c, op, status);
}

void btu_hcif_command_complete_evt(UINT8 c, UINT8* p, UINT16 evt_len) {
    tBTU_CMD_CTRL* cc = &btu_cb.cmd_ctrl[c];
    cc->credits = p[0];
    UINT16 op = (UINT16)(p[1] | (p[2] << 8));
    if (op != 0 && evt_len >= 4 && p[3] != 0) btu_hcif_log_refused(c, op, p[3]);
    void* cb = NULL;
    if (op != HCI_HOST_NUM_PACKETS_DONE && op != HCI_RESET && op != 0) {
        for (void* q = GKI_getfirst(&cc->sent_q); q != NULL; q = GKI_getnext(q)) {
            BT_HDR* copy = (BT_HDR*)q;
            if (cmd_opcode(copy) == op) {
                GKI_remove_from_queue(&cc->sent_q, copy);
                if (HCI_IS_VSC(op)) cb = vsc_cback_of(copy);
                GKI_freebuf(copy);
                btu_hcif_restart_or_stop(c);
                break;
            }
        }
    }
    btu_hcif_hdl_command_complete(op, p + 3, (UINT16)(evt_len - 3), cb, c);
    btu_hcif_send_cmd(c, NULL);
}

void btu_hcif_command_status_evt(UINT8 c, UINT8* p) {
    tBTU_CMD_CTRL* cc = &btu_cb.cmd_ctrl[c];
    UINT8 status = p[0];
    cc->credits = p[1];
    UINT16 op = (UINT16)(p[2] | (p[3] << 8));
    if (op != 0 && status != 0) btu_hcif_log_refused(c, op, status);
    if (op == HCI_HOST_NUM_PACKETS_DONE || op == HCI_RESET || op == 0) {
        btu_hcif_hdl_command_status(op, status, NULL, NULL, c);
    } else {
        BT_HDR* copy = (BT_HDR*)GKI_dequeue(&cc->sent_q);
        UINT8* p_cmd = NULL;
        void* cb = NULL;
        if (copy != NULL) {
            UINT16 cop = cmd_opcode(copy);
            if (cop == op) {
                p_cmd = cmd_payload(copy) + 2;
                if (HCI_IS_VSC(op)) cb = vsc_cback_of(copy);
            } else {
                HCI_TRACE_WARNING("Event mismatch opcode=%X cmd opcode=%X", op, cop);
            }
        }
        btu_hcif_restart_or_stop(c);
        btu_hcif_hdl_command_status(op, status, p_cmd, cb, c);
        if (copy != NULL) GKI_freebuf(copy);
    }
    btu_hcif_send_cmd(c, NULL);
}

static BOOLEAN btu_hcif_is_status_opcode(UINT16 op) {
    static const UINT16 ops[] = {0x0401, 0x0405, 0x0411, 0x0413, 0x0415, 0x0419, 0x0428,
                                 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043C,
                                 0x0801, 0x0803, 0x0804, 0x0805, 0x0806, 0x080B};
    for (UINT16 o : ops)
        if (o == op) return TRUE;
    return FALSE;
}

void btu_hcif_cmd_timeout(UINT8 c) {
    if (c >= BTU_MAX_LOCAL_CTRLS) return;
    tBTU_CMD_CTRL* cc = &btu_cb.cmd_ctrl[c];
    cc->credits = 1;
    BT_HDR* copy = (BT_HDR*)GKI_dequeue(&cc->sent_q);
    if (copy == NULL) {
        HCI_TRACE_WARNING("Cmd timeout; no cmd in queue");
        return;
    }
    if (cc->sent_q.count != 0)
        btu_start_timer(&cc->cmd_timer, (UINT16)(BTU_TTYPE_BTU_CMD_CMPL + c), BTU_CMD_CMPL_TIMEOUT);
    UINT16 op = cmd_opcode(copy);
    static const char hashes[] = "######################################################################";
    __android_log_write(ANDROID_LOG_ERROR, "VMKD", hashes);
    __android_log_write(ANDROID_LOG_ERROR, "VMKD", "#");
    __android_log_print(ANDROID_LOG_ERROR, "VMKD", "# WARNING : BTU HCI(id=%d) command timeout. opcode=0x%x",
                        c, op);
    __android_log_write(ANDROID_LOG_ERROR, "VMKD", "#");
    __android_log_write(ANDROID_LOG_ERROR, "VMKD", hashes);
    if (btu_hcif_is_status_opcode(op)) {
        btu_hcif_hdl_command_status(op, HCI_ERR_HOST_TIMEOUT, cmd_payload(copy) + 2, NULL, c);
    } else {
        /* handlers that read past the status byte see zeros, not our stack */
        UINT8 st[260];
        memset(st, 0, sizeof st);
        st[0] = HCI_ERR_HOST_TIMEOUT;
        btu_hcif_hdl_command_complete(op, st, 1, HCI_IS_VSC(op) ? vsc_cback_of(copy) : NULL, c);
    }
    GKI_freebuf(copy);
    UP(btm_report_device_status)(2);
    btu_hcif_send_cmd(c, NULL);
}

void btu_hcif_hdl_command_complete(UINT16 op, UINT8* p, UINT16 l, void* cb, UINT8 id) {
    switch (op) {
        case HCI_INQUIRY_CANCEL:
            UP(btm_process_inq_complete)(0);
            break;
        case HCI_CREATE_CONNECTION_CANCEL:
            UP(btm_create_conn_cancel_complete)(p);
            break;
        case HCI_LOGICAL_LINK_CANCEL:
            UP(btm_amp_logical_link_cancel_done)(id, p);
            break;
        case HCI_READ_POLICY_SETTINGS:
            UP(btm_read_link_policy_complete)(p);
            break;
        case HCI_RESET:
            if (id == 0)
                UP(btm_reset_complete)();
            else
                UP(btm_amp_reset_compl)(id, l > 0 ? p[0] : 0);
            break;
        case HCI_SET_EVENT_FILTER:
            UP(btm_event_filter_complete)(p);
            break;
        case HCI_READ_STORED_LINK_KEY:
            UP(btm_read_stored_link_key_complete)(p);
            break;
        case HCI_WRITE_STORED_LINK_KEY:
            UP(btm_write_stored_link_key_complete)(p);
            break;
        case HCI_DELETE_STORED_LINK_KEY:
            UP(btm_delete_stored_link_key_complete)(p);
            break;
        case HCI_READ_LOCAL_NAME:
            UP(btm_read_local_name_complete)(p, l);
            break;
        case HCI_READ_LOCAL_OOB_DATA:
            UP(btm_read_local_oob_complete)(p);
            break;
        case HCI_READ_INQ_TX_POWER_LEVEL:
            UP(btm_read_linq_tx_power_complete)(p);
            break;
        case HCI_READ_LOGICAL_LINK_ACCEPT_TIMEOUT:
        case HCI_WRITE_LOGICAL_LINK_ACCEPT_TIMEOUT:
        case HCI_SET_EVENT_MASK_PAGE_2:
        case HCI_READ_FLOW_CONTROL_MODE:
            break;
        case HCI_WRITE_FLOW_CONTROL_MODE:
            UP(l2c_amp_process_write_fc_mode_complete)(id, p);
            break;
        case HCI_READ_LOCAL_VERSION_INFO:
            UP(btm_read_local_version_complete)(p, l);
            break;
        case HCI_READ_LOCAL_FEATURES:
            UP(btm_read_local_features_complete)(p, l);
            break;
        case HCI_READ_BUFFER_SIZE:
            UP(btm_read_hci_buf_size_complete)(p, l);
            break;
        case HCI_READ_BD_ADDR:
            UP(btm_read_local_addr_complete)(p, l);
            break;
        case HCI_READ_DATA_BLOCK_SIZE:
            UP(l2c_amp_process_read_data_block_size_complete)(id, p);
            break;
        case HCI_SET_AFH_CHANNELS:
            UP(btm_set_afh_channels_complete)(l > 0 ? p[0] : 0);
            break;
        case HCI_ENABLE_DEV_UNDER_TEST_MODE:
            UP(btm_enable_test_mode_complete)(l > 0 ? p[0] : 0);
            break;
        case HCI_GET_LINK_QUALITY:
            UP(btm_read_link_quality_complete)(p);
            break;
        case HCI_READ_RSSI:
            UP(btm_read_rssi_complete)(p);
            break;
        case HCI_READ_LOCAL_AMP_INFO:
            UP(btm_amp_read_local_amp_info_done)(id, p);
            break;
        case HCI_READ_LOCAL_AMP_ASSOC:
            UP(btm_amp_read_local_amp_assoc_done)(id, p, l);
            break;
        case HCI_WRITE_REMOTE_AMP_ASSOC:
            UP(btm_amp_write_rem_assoc_done)(id, p);
            break;
        default:
            if (HCI_IS_VSC(op)) UP(btm_vsc_complete)(p, op, l, cb);
            break;
    }
}

static void rev_bda(BD_ADDR out, const UINT8* q) {
    for (int i = 0; i < BD_ADDR_LEN; i++) out[i] = q[BD_ADDR_LEN - 1 - i];
}

void btu_hcif_hdl_command_status(UINT16 op, UINT8 s, UINT8* q, void* cb, UINT8 id) {
    UINT16 handle = q ? (UINT16)(q[1] | (q[2] << 8)) : 0;
    BD_ADDR a;
    if (q) rev_bda(a, q + 1);
    switch (op) {
        case HCI_CREATE_PHYSICAL_LINK:
            UP(btm_amp_create_phys_link_status_done)(id, s);
            return;
        case HCI_ACCEPT_PHYSICAL_LINK:
            UP(btm_amp_accept_phys_link_status_done)(id, s);
            return;
        case HCI_DISCONNECT_PHYSICAL_LINK:
            UP(btm_amp_disconnect_physical_link_status_done)(id, s);
            return;
        case HCI_CREATE_LOGICAL_LINK:
            UP(btm_amp_create_logical_link_status_done)(id, s);
            return;
        case HCI_ACCEPT_LOGICAL_LINK:
            UP(btm_amp_accept_logical_link_status_done)(id, s);
            return;
        case HCI_DISCONNECT_LOGICAL_LINK:
            UP(btm_amp_disconnect_logical_link_status_done)(id, s);
            return;
        case HCI_FLOW_SPEC_MODIFY:
            UP(btm_amp_modify_logical_link_flow_spec_status_done)(id, s);
            return;
        case HCI_HOLD_MODE:
        case HCI_SNIFF_MODE:
        case HCI_PARK_MODE:
            UP(btm_pm_proc_cmd_status)(s);
            return;
        case HCI_EXIT_SNIFF_MODE:
        case HCI_EXIT_PARK_MODE:
            if (s != 0 && q) UP(btm_sco_chk_pend_unpark)(s, handle);
            UP(btm_pm_proc_cmd_status)(s);
            return;
        default:
            break;
    }
    UINT8 st[260];
    memset(st, 0, sizeof st);
    st[0] = s;
    if (s == 0) {
        if (HCI_IS_VSC(op)) UP(btm_vsc_complete)(st, op, 1, cb);
        return;
    }
    switch (op) {
        case HCI_INQUIRY:
            UP(btm_process_inq_complete)(s);
            break;
        case HCI_CREATE_CONNECTION:
            if (q) {
                UP(btm_sec_connected)(a, 0xFFFF, s, 0);
                UP(l2c_link_hci_conn_comp)(s, 0xFFFF, a);
            }
            break;
        case HCI_AUTHENTICATION_REQUESTED:
            UP(btm_sec_auth_complete)(0xFFFF, s);
            break;
        case HCI_SET_CONN_ENCRYPTION:
            UP(btm_sec_encrypt_change)(0xFFFF, s, 0);
            break;
        case HCI_CHANGE_CONN_LINK_KEY:
            if (q) UP(btm_acl_link_key_change)(handle, s);
            break;
        case HCI_RMT_NAME_REQUEST:
            UP(btm_process_remote_name)(NULL, NULL, 0, s);
            UP(btm_sec_rmt_name_request_complete)(NULL, NULL, s);
            break;
        case HCI_SETUP_ESCO_CONNECTION:
            if (q) {
                if (UP(btm_is_sco_active)(handle)) {
                    UP(btm_esco_proc_conn_chg)(s, handle, 0, 0, 0, 0);
                } else {
                    UINT8 esco[32];
                    memset(esco, 0, sizeof esco);
                    UP(btm_sco_connected)(s, NULL, handle, esco);
                }
            }
            break;
        case HCI_SWITCH_ROLE:
            UP(btm_acl_role_changed)(s, q ? a : NULL, 0xFF);
            UP(l2c_link_role_changed)(NULL, 0xFF, 0x0C);
            break;
        case HCI_SET_AFH_CHANNELS:
            UP(btm_set_afh_channels_complete)(s);
            break;
        case 0x0807: /* QoS Setup */
            if (q) UP(btm_qos_setup_complete)(s, handle, NULL);
            break;
        case HCI_ENABLE_DEV_UNDER_TEST_MODE:
            UP(btm_enable_test_mode_complete)(s);
            break;
        default:
            if (HCI_IS_VSC(op)) UP(btm_vsc_complete)(st, op, 1, cb);
            break;
    }
}

void btu_hcif_send_host_rdy_for_data(void) {
    UINT16 num[4], handles[4];
    UINT8 n = UP(l2c_link_pkts_rcvd)(num, handles);
    (void)n; /* L2CAP reports none here, so nothing is sent */
}

/* ---- event dispatch ---- */

static UINT16 u16at(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 u32at(const UINT8* p) {
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

typedef struct {
    UINT8 flags;
    UINT8 service_type;
    UINT32 token_rate, peak_bandwidth, latency, delay_variation, token_bucket_size;
} tHCI_FLOW;

typedef struct {
    UINT16 rx_pkt_len, tx_pkt_len;
    BD_ADDR bd_addr;
    UINT8 link_type, tx_interval, retrans_window, air_mode;
} tHCI_ESCO_DATA;

static void evt_connection_comp(UINT8* p, UINT8 len, UINT8* raw) {
    BD_ADDR a;
    rev_bda(a, p + 3);
    UINT16 handle = u16at(p + 1) & 0x0FFF;
    if (p[9] == 1) {
        UP(btm_sec_connected)(a, handle, p[0], p[10]);
        UP(l2c_link_hci_conn_comp)(p[0], handle, a);
    } else {
        tHCI_ESCO_DATA e;
        memset(&e, 0, sizeof e);
        memcpy(e.bd_addr, a, BD_ADDR_LEN);
        UP(btm_sco_connected)(p[0], a, handle, &e);
    }
}

static void evt_conn_req(UINT8* p, UINT8, UINT8*) {
    BD_ADDR a;
    DEV_CLASS dc;
    rev_bda(a, p);
    dc[0] = p[8];
    dc[1] = p[7];
    dc[2] = p[6];
    if (p[9] == 1)
        UP(btm_sec_conn_req)(a, dc);
    else
        UP(btm_sco_conn_req)(a, dc, p[9]);
}

static void evt_disc_comp(UINT8* p, UINT8, UINT8*) {
    UINT16 handle = u16at(p + 1) & 0x0FFF;
    if (!UP(l2c_link_hci_disc_comp)(handle, p[3])) UP(btm_sco_removed)(handle, p[3]);
    UP(btm_sec_disconnected)(handle, p[3]);
}

static void evt_rmt_name(UINT8* p, UINT8 len, UINT8*) {
    BD_ADDR a;
    rev_bda(a, p + 1);
    UP(btm_process_remote_name)(a, p + 7, (UINT16)(len - 7), p[0]);
    UP(btm_sec_rmt_name_request_complete)(a, p + 7, p[0]);
}

static void evt_qos(UINT8* p, UINT8, UINT8*) {
    tHCI_FLOW f;
    f.flags = p[3];
    f.service_type = p[4];
    f.token_rate = u32at(p + 5);
    f.peak_bandwidth = u32at(p + 9);
    f.latency = u32at(p + 13);
    f.delay_variation = u32at(p + 17);
    f.token_bucket_size = 0;
    UP(btm_qos_setup_complete)(p[0], u16at(p + 1), &f);
}

static void evt_hw_error(UINT8*, UINT8, UINT8*) {
    HCI_TRACE_ERROR("Ctlr H/w error event");
    UP(btm_report_device_status)(1);
    if (UP(BTM_IsDeviceUp)()) UP(BTM_DeviceReset)(NULL);
}

static void evt_role_change(UINT8* p, UINT8, UINT8*) {
    BD_ADDR a;
    rev_bda(a, p + 1);
    UP(l2c_link_role_changed)(a, p[7], p[0]);
    UP(btm_acl_role_changed)(p[0], a, p[7]);
}

static void evt_return_keys(UINT8* p, UINT8 len, UINT8* raw) {
    if (p[0] == 0) return;
    if ((int)p[0] * 22 + 1 > len) return; /* entries beyond the event are not there */
    p[-1] = 1;                            /* the record {1, count, entries} starts at the length byte */
    UP(btm_return_link_keys_evt)(p - 1);
}

static void evt_link_key_notif(UINT8* p, UINT8, UINT8*) {
    BD_ADDR a;
    UINT8 key[16];
    rev_bda(a, p);
    for (int i = 0; i < 16; i++) key[i] = p[6 + 15 - i];
    UP(btm_sec_link_key_notification)(a, key, p[22]);
}

static void evt_clk_off(UINT8* p, UINT8, UINT8*) {
    if (p[0] != 0) return;
    UINT16 h = u16at(p + 1) & 0x0FFF;
    UINT16 off = u16at(p + 3);
    UP(btm_process_clk_off_comp_evt)(h, off);
    UP(btm_sec_update_clock_offset)(h, off);
}

static void evt_esco_comp(UINT8* p, UINT8, UINT8*) {
    tHCI_ESCO_DATA e;
    BD_ADDR a;
    rev_bda(a, p + 3);
    e.rx_pkt_len = u16at(p + 12);
    e.tx_pkt_len = u16at(p + 14);
    memcpy(e.bd_addr, a, BD_ADDR_LEN);
    e.link_type = p[9];
    e.tx_interval = p[10];
    e.retrans_window = p[11];
    e.air_mode = p[16];
    UP(btm_sco_connected)(p[0], a, u16at(p + 1), &e);
}

static void evt_vendor(UINT8* p, UINT8 len, UINT8*);

typedef void (*tHCIF_EVT_HDLR)(UINT8* p, UINT8 len, UINT8* raw);
typedef struct {
    UINT8 code;
    UINT8 min_len; /* parameter bytes the handler reads; shorter events are dropped here */
    tHCIF_EVT_HDLR hdlr;
} tHCIF_EVT_ROW;

#define ROW(code, min, body)                             \
    {                                                    \
        code, min, [](UINT8* p, UINT8 len, UINT8* raw) { \
            (void)len;                                   \
            (void)raw;                                   \
            body;                                        \
        }                                                \
    }
static BD_ADDR s_bda;
static UINT8* bda_of(const UINT8* q) {
    rev_bda(s_bda, q);
    return s_bda;
}

static const tHCIF_EVT_ROW hcif_evt_table[] = {
    ROW(0x01, 1, UP(btm_process_inq_complete)(p[0])),
    ROW(0x02, 1, UP(btm_process_inq_results)(p, len, 0)),
    {0x03, 11, evt_connection_comp},
    {0x04, 10, evt_conn_req},
    {0x05, 4, evt_disc_comp},
    ROW(0x06, 3, UP(btm_sec_auth_complete)(u16at(p + 1), p[0])),
    {0x07, 7, evt_rmt_name},
    ROW(0x08, 4, UP(btm_acl_encrypt_change)(u16at(p + 1), p[0], p[3]);
        UP(btm_sec_encrypt_change)(u16at(p + 1), p[0], p[3])),
    ROW(0x09, 3, UP(btm_acl_link_key_change)(u16at(p + 1), p[0])),
    ROW(0x0A, 4, UP(btm_sec_mkey_comp_event)(u16at(p + 1), p[0], p[3])),
    ROW(0x0B, 11, UP(btm_read_remote_features_complete)(p)),
    ROW(0x0C, 8, UP(btm_read_remote_version_complete)(p)),
    {0x0D, 21, evt_qos},
    {0x10, 0, evt_hw_error},
    {0x12, 8, evt_role_change},
    ROW(0x13, 1, UP(l2c_link_process_num_completed_pkts)(p)),
    ROW(0x14, 6, UP(btm_sco_chk_pend_unpark)(p[0], u16at(p + 1));
        UP(btm_pm_proc_mode_change)(p[0], u16at(p + 1), p[3], u16at(p + 4))),
    {0x15, 1, evt_return_keys},
    ROW(0x16, 6, UP(l2c_pin_code_request)(bda_of(p)); UP(btm_sec_pin_code_request)(bda_of(p))),
    ROW(0x17, 6, UP(btm_sec_link_key_request)(bda_of(p))),
    {0x18, 23, evt_link_key_notif},
    {0x1C, 5, evt_clk_off},
    ROW(0x1E, 2, UP(l2c_link_hci_qos_violation)(u16at(p) & 0x0FFF)),
    ROW(0x22, 1, UP(btm_process_inq_results)(p, len, 1)),
    ROW(0x23, 13, UP(btm_read_remote_ext_features_complete)(p)),
    {0x2C, 17, evt_esco_comp},
    ROW(0x2D, 9, UP(btm_esco_proc_conn_chg)(p[0], u16at(p + 1), p[3], p[4], u16at(p + 5), u16at(p + 7))),
    ROW(0x2E, 11, UP(btm_pm_proc_ssr_evt)(p, len)),
    ROW(0x2F, 1, UP(btm_process_inq_results)(p, len, 2)),
    ROW(0x31, 6, UP(btm_io_capabilities_req)(p)),
    ROW(0x32, 9, UP(btm_io_capabilities_rsp)(p)),
    ROW(0x33, 10, UP(btm_proc_sp_req_evt)(2, p)),
    ROW(0x34, 6, UP(btm_proc_sp_req_evt)(4, p)),
    ROW(0x35, 6, UP(btm_rem_oob_req)(p)),
    ROW(0x36, 7, UP(btm_simple_pair_complete)(p)),
    ROW(0x38, 4, UP(btm_proc_lsto_evt)(u16at(p), u16at(p + 2))),
    ROW(0x3B, 10, UP(btm_proc_sp_req_evt)(3, p)),
    ROW(0x3C, 7, UP(btm_keypress_notif_evt)(p)),
    ROW(0x3D, 14, UP(btm_sec_rmt_host_support_feat_evt)(p)),
    {0xEF, 0, evt_vendor},
    {0xFF, 0, evt_vendor},
};

static UINT8 s_evt_ctrl;
static void evt_vendor(UINT8* p, UINT8 len, UINT8*) {
    if (s_evt_ctrl == 0)
        UP(btm_vendor_specific_evt)(p, len);
    else
        UP(btm_amp_vendor_specific_evt)(p, len);
}

void btu_hcif_process_event(UINT8 c, BT_HDR* p_msg) {
    if (p_msg->len < 2) return;
    UINT8* raw = (UINT8*)(p_msg + 1) + p_msg->offset;
    UINT8 code = raw[0];
    UINT8 len = raw[1];
    if (len > p_msg->len - 2) return; /* the event claims more than it holds */
    UINT8* p = raw + 2;
    /* handlers that read past a short event see zeros rather than an older packet */
    size_t used = sizeof(BT_HDR) + p_msg->offset + 2u + len;
    size_t size = GKI_get_buf_size(p_msg);
    if (size > used) memset((UINT8*)p_msg + used, 0, size - used);
    if (c == 1) {
        if (btu_cb.trace_level > 4)
            __android_log_print(ANDROID_LOG_DEBUG, NULL, "AMP HCI(id=%d) event = 0x%02x)", c, code);
        switch (code) {
            case HCI_PHY_LINK_COMP_EVT:
                UP(btm_amp_physical_link_complete_evt)(p, c);
                return;
            case HCI_CHAN_SELECTED_EVT:
                UP(btm_amp_chan_selected_evt)(p, c);
                return;
            case HCI_DISC_PHY_LINK_COMP_EVT:
                UP(btm_amp_disconnect_physical_link_complete_evt)(p, c);
                return;
            case HCI_LOG_LINK_COMP_EVT:
                UP(btm_amp_logical_link_complete_evt)(p, c);
                return;
            case HCI_DISC_LOG_LINK_COMP_EVT:
                UP(btm_amp_disconnect_logical_link_complete_evt)(p, c);
                return;
            case HCI_FLOW_SPEC_MODIFY_COMP_EVT:
                UP(btm_amp_flow_spec_modify_complete_evt)(p, c);
                return;
            case HCI_NUM_COMPL_DATA_BLOCKS_EVT:
                UP(l2c_amp_process_num_compl_data_blocks_evt)(c, p, len);
                return;
            default:
                break;
        }
    }
    if (code == HCI_COMMAND_COMPLETE_EVT) {
        if (len >= 3) btu_hcif_command_complete_evt(c, p, len);
        return;
    }
    if (code == HCI_COMMAND_STATUS_EVT) {
        if (len >= 4) btu_hcif_command_status_evt(c, p);
        return;
    }
    for (const tHCIF_EVT_ROW& r : hcif_evt_table) {
        if (r.code != code) continue;
        if (len < r.min_len) return;
        s_evt_ctrl = c;
        r.hdlr(p, len, raw);
        return;
    }
}
