/* The HID host core's channels: connection and configuration of the control and interrupt
 * channels, their security checks, re-paging, sending and receiving transactions. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "disp_gates.h"
#include "hidh_int.h"

#define HID_L2C_OFFSET 15
#define L2C_RESULT_PAGE_TIMEOUT 4
#define L2C_RESULT_CONN_TIMEOUT 8
#define L2C_RESULT_UNSPECIFIED 0x1F

static void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void hidh_l2cif_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void hidh_l2cif_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16 result);
static void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg);
static void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested);

static const l2c_appl_info hst_reg_info = {hidh_l2cif_connect_ind,
                                           hidh_l2cif_connect_cfm,
                                           NULL,
                                           hidh_l2cif_config_ind,
                                           hidh_l2cif_config_cfm,
                                           hidh_l2cif_disconnect_ind,
                                           hidh_l2cif_disconnect_cfm,
                                           NULL,
                                           hidh_l2cif_data_ind,
                                           hidh_l2cif_cong_ind,
                                           NULL};

const l2c_appl_info* hidh_l2c_appl_info(void) {
    return &hst_reg_info;
}

static void report(UINT8 dh, UINT8 event, UINT32 data, BT_HDR* p_buf) {
    if (hh_cb.callback)
        hh_cb.callback(dh, event, data, p_buf);
    else if (p_buf)
        GKI_freebuf(p_buf);
}

static UINT32 sec_chn(const tHID_HOST_DEV_CTB* d) {
    return (d->attr_mask & HID_SEC_REQUIRED) ? HID_SEC_CHN : HID_NOSEC_CHN;
}

static void start_repage(UINT8 dh) {
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[dh];
    d->conn.conn_state = HID_CONN_STATE_UNUSED;
    d->conn_retry_timer.param = dh;
    btu_start_timer(&d->conn_retry_timer, BTU_TTYPE_HID_HOST_REPAGE_TO, HID_HOST_REPAGE_WIN);
}

UINT8 hidh_conn_reg(void) {
    memset(&hh_cb.l2cap_cfg, 0, sizeof(hh_cb.l2cap_cfg));
    hh_cb.l2cap_cfg.mtu_present = TRUE;
    hh_cb.l2cap_cfg.mtu = HID_HOST_MTU;
    hh_cb.l2cap_cfg.flush_to_present = TRUE;
    hh_cb.l2cap_cfg.flush_to = 0xFFFF;
    if (!L2CA_Register(HID_PSM_CONTROL, &hst_reg_info)) {
        HIDH_TRACE_ERROR("HID Control Registration failed");
        return HID_ERR_L2CAP_FAILED;
    }
    if (!L2CA_Register(HID_PSM_INTERRUPT, &hst_reg_info)) {
        L2CA_Deregister(HID_PSM_CONTROL);
        HIDH_TRACE_ERROR("HID Interrupt Registration failed");
        return HID_ERR_L2CAP_FAILED;
    }
    for (int i = 0; i < HID_HOST_MAX_DEVICES; i++) {
        hh_cb.devices[i].in_use = FALSE;
        hh_cb.devices[i].conn.conn_state = HID_CONN_STATE_UNUSED;
    }
    return HID_SUCCESS;
}

void hidh_conn_dereg(void) {
    L2CA_Deregister(HID_PSM_CONTROL);
    L2CA_Deregister(HID_PSM_INTERRUPT);
}

UINT8 hidh_conn_disconnect(UINT8 dh) {
    tHID_CONN* c = &hh_cb.devices[dh].conn;
    HIDH_TRACE_EVENT("HID - disconnect");
    if (c->ctrl_cid || c->intr_cid) {
        c->conn_state = HID_CONN_STATE_DISCONNECTING;
        if (c->intr_cid) L2CA_DisconnectReq(c->intr_cid);
        if (c->ctrl_cid) L2CA_DisconnectReq(c->ctrl_cid);
    } else {
        c->conn_state = HID_CONN_STATE_UNUSED;
    }
    return HID_SUCCESS;
}

UINT8 hidh_conn_initiate(UINT8 dh) {
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[dh];
    tHID_CONN* c = &d->conn;
    if (c->conn_state != HID_CONN_STATE_UNUSED) return HID_ERR_CONN_IN_PROCESS;
    c->disc_reason = 0x100;
    c->ctrl_cid = c->intr_cid = 0;
    c->conn_flags = HID_CONN_FLAGS_IS_ORIG;
    BOOLEAN sec = (d->attr_mask & HID_SEC_REQUIRED) != 0;
    BTM_SetOutService(d->addr, sec ? BTM_SEC_SERVICE_HID_SEC_CTRL : BTM_SEC_SERVICE_HID_NOSEC_CTRL,
                      sec ? HID_SEC_CHN : HID_NOSEC_CHN);
    c->ctrl_cid = L2CA_ConnectReq(HID_PSM_CONTROL, d->addr);
    if (c->ctrl_cid == 0) {
        HIDH_TRACE_WARNING("HID - Originate failed");
        report(dh, HID_HDEV_EVT_CLOSE, HID_ERR_L2CAP_FAILED, NULL);
    } else {
        c->conn_state = HID_CONN_STATE_CONNECTING_CTRL;
    }
    return HID_SUCCESS;
}

/* the device whose open connection owns the channel */
static int find_conn_by_cid(UINT16 cid) {
    for (int i = 0; i < HID_HOST_MAX_DEVICES; i++) {
        tHID_HOST_DEV_CTB* d = &hh_cb.devices[i];
        if (d->in_use && d->conn.conn_state != HID_CONN_STATE_UNUSED &&
            (d->conn.ctrl_cid == cid || d->conn.intr_cid == cid))
            return i;
    }
    return -1;
}

static void hidh_sec_check_complete_term(BD_ADDR, void* p_ref_data, UINT8 res) {
    tHID_HOST_DEV_CTB* d = (tHID_HOST_DEV_CTB*)p_ref_data;
    if (res != BTM_SUCCESS) {
        d->conn.disc_reason = HID_ERR_AUTH_FAILED;
        d->conn.conn_state = HID_CONN_STATE_UNUSED;
        L2CA_ConnectRsp(d->addr, d->conn.ctrl_id, d->conn.ctrl_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
        return;
    }
    if (d->conn.conn_state != HID_CONN_STATE_SECURITY) return;
    d->conn.conn_state = HID_CONN_STATE_CONNECTING_INTR;
    d->conn.disc_reason = 0;
    L2CA_ConnectRsp(d->addr, d->conn.ctrl_id, d->conn.ctrl_cid, L2CAP_CONN_OK, 0);
    L2CA_ConfigReq(d->conn.ctrl_cid, &hh_cb.l2cap_cfg);
}

static void hidh_l2cif_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
    int i;
    for (i = 0; i < HID_HOST_MAX_DEVICES; i++)
        if (hh_cb.devices[i].in_use && memcmp(hh_cb.devices[i].addr, bd_addr, BD_ADDR_LEN) == 0) break;
    if (i == HID_HOST_MAX_DEVICES) {
        L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
        return;
    }
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[i];
    tHID_CONN* c = &d->conn;
    HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
    if (psm == HID_PSM_INTERRUPT) {
        BOOLEAN ok = TRUE;
        if (c->ctrl_cid == 0) {
            HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, but no CTL channel");
            ok = FALSE;
        } else if (c->conn_state != HID_CONN_STATE_CONNECTING_INTR) {
            HIDH_TRACE_WARNING("HID - Rcvd INTR L2CAP conn ind, wrong state: %d", c->conn_state);
            ok = FALSE;
        }
        if (!ok) {
            L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
            return;
        }
        c->conn_state = HID_CONN_STATE_CONFIG;
        c->intr_cid = l2cap_cid;
        L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0);
        L2CA_ConfigReq(l2cap_cid, &hh_cb.l2cap_cfg);
        HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, sent config req, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
        return;
    }
    if (c->conn_state != HID_CONN_STATE_UNUSED) {
        HIDH_TRACE_WARNING("HID - Rcvd CTL L2CAP conn ind, wrong state: %d", c->conn_state);
        L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
        return;
    }
    c->ctrl_id = l2cap_id;
    c->conn_flags = 0;
    c->conn_state = HID_CONN_STATE_SECURITY;
    c->ctrl_cid = l2cap_cid;
    c->intr_cid = 0;
    c->disc_reason = 0x100;
    if (btm_sec_mx_access_request(d->addr, HID_PSM_CONTROL, FALSE, HID_SEC_PROTO_ID, sec_chn(d),
                                  hidh_sec_check_complete_term, d) == BTM_CMD_STARTED &&
        c->conn_state == HID_CONN_STATE_SECURITY)
        L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_PENDING, 0);
}

static void hidh_sec_check_complete_orig(BD_ADDR, void* p_ref_data, UINT8 res) {
    tHID_HOST_DEV_CTB* d = (tHID_HOST_DEV_CTB*)p_ref_data;
    UINT8 dh = (UINT8)(d - hh_cb.devices);
    tHID_CONN* c = &d->conn;
    if (c->conn_state != HID_CONN_STATE_SECURITY) return;
    if (res == BTM_SUCCESS) {
        HIDH_TRACE_EVENT("HID - Originator security pass.");
        c->disc_reason = 0;
        c->intr_cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, d->addr);
        if (c->intr_cid == 0) {
            HIDH_TRACE_WARNING("HID - INTR Originate failed");
            hidh_conn_disconnect(dh);
            report(dh, HID_HDEV_EVT_CLOSE, 0x200, NULL);
            return;
        }
        c->conn_state = HID_CONN_STATE_CONNECTING_INTR;
        return;
    }
    if (res == 8 /* security time-out */ && d->conn_tries <= HID_HOST_MAX_CONN_RETRY - 1) {
        start_repage(dh);
        return;
    }
    c->disc_reason = HID_ERR_AUTH_FAILED;
    hidh_conn_disconnect(dh);
}

static void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
    int i = find_conn_by_cid(l2cap_cid);
    tHID_HOST_DEV_CTB* d = i >= 0 ? &hh_cb.devices[i] : NULL;
    tHID_CONN* c = d ? &d->conn : NULL;
    if (c == NULL || !(c->conn_flags & HID_CONN_FLAGS_IS_ORIG) ||
        (l2cap_cid == c->ctrl_cid && c->conn_state != HID_CONN_STATE_CONNECTING_CTRL) ||
        (l2cap_cid == c->intr_cid && c->conn_state != HID_CONN_STATE_CONNECTING_INTR)) {
        HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
        return;
    }
    UINT8 dh = (UINT8)i;
    if (result != L2CAP_CONN_OK) {
        if (l2cap_cid == c->ctrl_cid)
            c->ctrl_cid = 0;
        else
            c->intr_cid = 0;
        hidh_conn_disconnect(dh);
        if (d->conn_tries <= HID_HOST_MAX_CONN_RETRY - 1 &&
            (result == L2C_RESULT_PAGE_TIMEOUT || result == L2C_RESULT_CONN_TIMEOUT ||
             result == L2C_RESULT_UNSPECIFIED))
            start_repage(dh);
        else
            report(dh, HID_HDEV_EVT_CLOSE, (UINT32)result | 0x100, NULL);
        return;
    }
    if (l2cap_cid == c->ctrl_cid) {
        c->disc_reason = 0x100;
        c->conn_state = HID_CONN_STATE_SECURITY;
        L2CA_ConfigReq(l2cap_cid, &hh_cb.l2cap_cfg);
        HIDH_TRACE_EVENT("HID - got CTRL conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
        btm_sec_mx_access_request(d->addr, HID_PSM_CONTROL, TRUE, HID_SEC_PROTO_ID, sec_chn(d),
                                  hidh_sec_check_complete_orig, d);
    } else {
        c->conn_state = HID_CONN_STATE_CONFIG;
        L2CA_ConfigReq(l2cap_cid, &hh_cb.l2cap_cfg);
    }
}

static void check_open(UINT8 dh) {
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[dh];
    if ((d->conn.conn_flags & HID_CONN_FLAGS_ALL_CONFIGURED) == HID_CONN_FLAGS_ALL_CONFIGURED &&
        d->conn.conn_state == HID_CONN_STATE_CONFIG) {
        d->conn.conn_state = HID_CONN_STATE_CONNECTED;
        d->state = HID_DEV_CONNECTED;
        report(dh, HID_HDEV_EVT_OPEN, 0, NULL);
    }
}

static void hidh_l2cif_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    int i = find_conn_by_cid(l2cap_cid);
    if (i < 0) {
        HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    tHID_CONN* c = &hh_cb.devices[i].conn;
    UINT16 mtu = (p_cfg->mtu_present && p_cfg->mtu <= HID_HOST_MTU) ? p_cfg->mtu : HID_HOST_MTU;
    /* below this, a header and a payload byte could not be cut into packets at all */
    if (mtu < HID_HOST_MIN_REM_MTU) mtu = HID_HOST_MIN_REM_MTU;
    c->rem_mtu_size = mtu;
    p_cfg->result = L2CAP_CFG_OK;
    p_cfg->mtu_present = FALSE;
    p_cfg->flush_to_present = FALSE;
    L2CA_ConfigRsp(l2cap_cid, p_cfg);
    c->conn_flags |=
        l2cap_cid == c->ctrl_cid ? HID_CONN_FLAGS_HIS_CTRL_CFG_DONE : HID_CONN_FLAGS_HIS_INTR_CFG_DONE;
    HIDH_TRACE_EVENT("HID - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
    check_open((UINT8)i);
}

static void hidh_l2cif_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    int i = find_conn_by_cid(l2cap_cid);
    if (i < 0) {
        HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    HIDH_TRACE_EVENT("HID - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
    tHID_CONN* c = &hh_cb.devices[i].conn;
    if (p_cfg->result != L2CAP_CFG_OK) {
        hidh_conn_disconnect((UINT8)i);
        report((UINT8)i, HID_HDEV_EVT_CLOSE, (UINT32)p_cfg->result | 0x400, NULL);
        return;
    }
    c->conn_flags |=
        l2cap_cid == c->ctrl_cid ? HID_CONN_FLAGS_MY_CTRL_CFG_DONE : HID_CONN_FLAGS_MY_INTR_CFG_DONE;
    check_open((UINT8)i);
}

static BOOLEAN is_security_failure(UINT8 r) {
    switch (r) {
        case 0x05:
        case 0x06:
        case 0x0E:
        case 0x17:
        case 0x18:
        case 0x25:
        case 0x26:
        case 0x29:
            return TRUE;
        default:
            return FALSE;
    }
}

static void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
    int i = find_conn_by_cid(l2cap_cid);
    if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
    if (i < 0) {
        HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[i];
    tHID_CONN* c = &d->conn;
    c->conn_state = HID_CONN_STATE_DISCONNECTING;
    if (l2cap_cid == c->ctrl_cid)
        c->ctrl_cid = 0;
    else
        c->intr_cid = 0;
    if (c->ctrl_cid || c->intr_cid) return;
    d->state = HID_DEV_NO_CONN;
    c->conn_state = HID_CONN_STATE_UNUSED;
    UINT16 reason = c->disc_reason;
    if (!ack_needed) {
        UINT8 link = btm_get_acl_disc_reason_code();
        if ((link == L2C_RESULT_CONN_TIMEOUT || link == L2C_RESULT_UNSPECIFIED) &&
            (d->attr_mask & (HID_NORMALLY_CONNECTABLE | HID_RECONN_INIT)) == HID_NORMALLY_CONNECTABLE) {
            d->conn_tries = 0;
            start_repage((UINT8)i);
            return;
        }
        if (is_security_failure(link)) reason = HID_ERR_AUTH_FAILED;
    }
    report((UINT8)i, HID_HDEV_EVT_CLOSE, reason, NULL);
}

static void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16) {
    int i = find_conn_by_cid(l2cap_cid);
    if (i < 0) {
        HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[i];
    if (l2cap_cid == d->conn.ctrl_cid)
        d->conn.ctrl_cid = 0;
    else
        d->conn.intr_cid = 0;
    if (d->conn.ctrl_cid || d->conn.intr_cid) return;
    d->state = HID_DEV_NO_CONN;
    d->conn.conn_state = HID_CONN_STATE_UNUSED;
    report((UINT8)i, HID_HDEV_EVT_CLOSE, d->conn.disc_reason, NULL);
}

static void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested) {
    int i = find_conn_by_cid(l2cap_cid);
    if (i < 0) {
        HIDH_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", l2cap_cid);
        return;
    }
    HIDH_TRACE_EVENT("HID - Rcvd L2CAP congestion status, CID: 0x%x  Cong: %d", l2cap_cid, congested);
    if (congested)
        hh_cb.devices[i].conn.conn_flags |= HID_CONN_FLAGS_CONGESTED;
    else
        hh_cb.devices[i].conn.conn_flags &= (UINT8)~HID_CONN_FLAGS_CONGESTED;
}

static void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
    int i = find_conn_by_cid(l2cap_cid);
    if (i < 0) {
        HIDH_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
        GKI_freebuf(p_msg);
        return;
    }
    tHID_CONN* c = &hh_cb.devices[i].conn;
    DispHidFrame(p_msg, TRUE, l2cap_cid == c->ctrl_cid);
    if (p_msg->len == 0) {
        GKI_freebuf(p_msg);
        return;
    }
    UINT8 hdr = *((UINT8*)(p_msg + 1) + p_msg->offset);
    p_msg->offset++;
    p_msg->len--;
    UINT8 type = hdr >> 4, param = hdr & 0x0F;
    switch (type) {
        case HID_TRANS_HANDSHAKE:
            report((UINT8)i, HID_HDEV_EVT_HANDSHAKE, param, NULL);
            GKI_freebuf(p_msg);
            return;
        case HID_TRANS_CONTROL:
            GKI_freebuf(p_msg);
            if (param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
                hidh_conn_disconnect((UINT8)i);
                report((UINT8)i, HID_HDEV_EVT_VC_UNPLUG, 0, NULL);
            }
            return;
        case HID_TRANS_DATA:
        case HID_TRANS_DATAC: {
            BOOLEAN ctrl = l2cap_cid == c->ctrl_cid;
            UINT8 evt = ctrl ? (type == HID_TRANS_DATA ? HID_HDEV_EVT_CTRL_DATA : HID_HDEV_EVT_CTRL_DATC)
                             : (type == HID_TRANS_DATA ? HID_HDEV_EVT_INTR_DATA : HID_HDEV_EVT_INTR_DATC);
            report((UINT8)i, evt, param & 0x03, p_msg);
            return;
        }
        default:
            GKI_freebuf(p_msg);
            return;
    }
}

/* a packet of up to n bytes behind L2CAP's head room (pool 2 cannot hold a full 640) */
static BT_HDR* new_pkt(UINT16 n) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + HID_L2C_OFFSET + n));
    if (p) {
        p->offset = HID_L2C_OFFSET;
        p->len = 0;
        p->event = p->layer_specific = 0;
    }
    return p;
}

UINT8 hidh_conn_snd_data(UINT8 dh, UINT8 trans_type, UINT8 param, UINT16 data, UINT8 report_id, BT_HDR* buf) {
    tHID_CONN* c = &hh_cb.devices[dh].conn;
    if (c->conn_flags & HID_CONN_FLAGS_CONGESTED) {
        if (buf) GKI_freebuf(buf);
        return HID_ERR_CONGESTED;
    }
    UINT16 cid;
    switch (trans_type) {
        case HID_TRANS_CONTROL:
        case HID_TRANS_GET_REPORT:
        case HID_TRANS_SET_REPORT:
        case HID_TRANS_GET_PROTOCOL:
        case HID_TRANS_SET_PROTOCOL:
        case HID_TRANS_GET_IDLE:
        case HID_TRANS_SET_IDLE:
            cid = c->ctrl_cid;
            break;
        case HID_TRANS_DATA:
            cid = c->intr_cid;
            break;
        default:
            if (buf) GKI_freebuf(buf);
            return HID_ERR_INVALID_PARAM;
    }
    UINT8 extra[3];
    UINT8 n_extra = 0;
    if (trans_type == HID_TRANS_SET_IDLE) extra[n_extra++] = (UINT8)data;
    if (trans_type == HID_TRANS_GET_REPORT) {
        if (report_id) extra[n_extra++] = report_id;
        if (param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS) {
            extra[n_extra++] = (UINT8)data;
            extra[n_extra++] = (UINT8)(data >> 8);
        }
    }
    UINT16 mtu = c->rem_mtu_size < HID_HOST_MIN_REM_MTU ? HID_HOST_MIN_REM_MTU : c->rem_mtu_size;
    UINT8 hdr = (UINT8)((trans_type << 4) | (param & 0x0F));
    if (buf == NULL) {
        BT_HDR* p = new_pkt(4);
        if (p == NULL) return HID_ERR_NO_RESOURCES;
        UINT8* q = (UINT8*)(p + 1) + p->offset;
        *q++ = hdr;
        memcpy(q, extra, n_extra);
        p->len = (UINT16)(1 + n_extra);
        DispHidFrame(p, FALSE, cid == c->ctrl_cid);
        if (L2CA_DataWrite(cid, p) == L2CAP_DW_FAILED) return HID_ERR_CONGESTED;
        return HID_SUCCESS;
    }
    /* whole packets while the rest does not fit one; the last piece goes in the caller's
     * buffer, and a last piece that filled its packet is followed by an empty DATC */
    while (buf->len >= mtu) {
        BT_HDR* p = new_pkt(mtu);
        if (p == NULL) {
            GKI_freebuf(buf);
            return HID_ERR_NO_RESOURCES;
        }
        UINT8* q = (UINT8*)(p + 1) + p->offset;
        *q++ = hdr;
        memcpy(q, (UINT8*)(buf + 1) + buf->offset, mtu - 1u);
        p->len = mtu;
        buf->offset = (UINT16)(buf->offset + mtu - 1);
        buf->len = (UINT16)(buf->len - (mtu - 1));
        DispHidFrame(p, FALSE, cid == c->ctrl_cid);
        if (L2CA_DataWrite(cid, p) == L2CAP_DW_FAILED || (c->conn_flags & HID_CONN_FLAGS_CONGESTED)) {
            GKI_freebuf(buf);
            return HID_ERR_CONGESTED;
        }
        hdr = (UINT8)((HID_TRANS_DATAC << 4) | (param & 0x0F));
    }
    if (buf->offset < 1) {
        GKI_freebuf(buf);
        return HID_ERR_NO_RESOURCES;
    }
    BOOLEAN full = buf->len == mtu - 1;
    buf->offset--;
    buf->len++;
    *((UINT8*)(buf + 1) + buf->offset) = hdr;
    DispHidFrame(buf, FALSE, cid == c->ctrl_cid);
    if (L2CA_DataWrite(cid, buf) == L2CAP_DW_FAILED) return HID_ERR_CONGESTED;
    if (!full) return HID_SUCCESS;
    if (c->conn_flags & HID_CONN_FLAGS_CONGESTED) return HID_ERR_CONGESTED;
    BT_HDR* p = new_pkt(1);
    if (p == NULL) return HID_ERR_NO_RESOURCES;
    *((UINT8*)(p + 1) + p->offset) = (UINT8)((HID_TRANS_DATAC << 4) | (param & 0x0F));
    p->len = 1;
    DispHidFrame(p, FALSE, cid == c->ctrl_cid);
    if (L2CA_DataWrite(cid, p) == L2CAP_DW_FAILED) return HID_ERR_CONGESTED;
    return HID_SUCCESS;
}

void hidh_proc_repage_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    UINT8 dh = (UINT8)p_tle->param;
    if (dh >= HID_HOST_MAX_DEVICES) return;
    hidh_conn_initiate(dh);
    hh_cb.devices[dh].conn_tries++;
    report(dh, HID_HDEV_EVT_RETRYING, hh_cb.devices[dh].conn_tries, NULL);
}
