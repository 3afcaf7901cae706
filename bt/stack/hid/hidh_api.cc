/* The HID host core's interface: registration, the device table, SDP and security. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "hidh_int.h"

tHID_HOST_CTB hh_cb;

void HID_HostInit(void) {
    memset(&hh_cb, 0, sizeof(hh_cb));
    hh_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    btu_route_timer_types(BTU_TTYPE_HID_HOST_REPAGE_TO, BTU_TTYPE_HID_HOST_REPAGE_TO, FALSE,
                          hidh_proc_repage_timeout);
}

UINT8 HID_HostRegister(tHID_HOST_DEV_CBACK* dev_cback) {
    if (hh_cb.reg_flag) return HID_ERR_ALREADY_REGISTERED;
    if (dev_cback == NULL) return HID_ERR_INVALID_PARAM;
    UINT8 st = hidh_conn_reg();
    if (st != HID_SUCCESS) return st;
    hh_cb.callback = dev_cback;
    hh_cb.reg_flag = TRUE;
    return HID_SUCCESS;
}

UINT8 HID_HostDeregister(void) {
    if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
    for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; i++) HID_HostRemoveDev(i);
    hidh_conn_dereg();
    hh_cb.reg_flag = FALSE;
    return HID_SUCCESS;
}

UINT8 HID_HostAddDev(BD_ADDR addr, UINT16 attr_mask, UINT8* handle) {
    if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
    int i;
    for (i = 0; i < HID_HOST_MAX_DEVICES; i++)
        if (memcmp(hh_cb.devices[i].addr, addr, BD_ADDR_LEN) == 0) break;
    if (i == HID_HOST_MAX_DEVICES) {
        for (i = 0; i < HID_HOST_MAX_DEVICES; i++)
            if (!hh_cb.devices[i].in_use) break;
    }
    if (i == HID_HOST_MAX_DEVICES) return HID_ERR_NO_RESOURCES;
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[i];
    if (!d->in_use) {
        d->in_use = TRUE;
        memcpy(d->addr, addr, BD_ADDR_LEN);
        d->state = HID_DEV_NO_CONN;
        d->conn_tries = 0;
    }
    d->attr_mask = attr_mask;
    *handle = (UINT8)i;
    return HID_SUCCESS;
}

static UINT8 dev_check(UINT8 dev_handle) {
    if (!hh_cb.reg_flag) return HID_ERR_NOT_REGISTERED;
    if (dev_handle >= HID_HOST_MAX_DEVICES || !hh_cb.devices[dev_handle].in_use) return HID_ERR_INVALID_PARAM;
    return HID_SUCCESS;
}

UINT8 HID_HostRemoveDev(UINT8 dev_handle) {
    UINT8 st = dev_check(dev_handle);
    if (st != HID_SUCCESS) return st;
    HID_HostCloseDev(dev_handle);
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[dev_handle];
    d->in_use = FALSE;
    d->conn.conn_state = HID_CONN_STATE_UNUSED;
    d->conn.ctrl_cid = d->conn.intr_cid = 0;
    return HID_SUCCESS;
}

UINT8 HID_HostOpenDev(UINT8 dev_handle) {
    UINT8 st = dev_check(dev_handle);
    if (st != HID_SUCCESS) return st;
    if (hh_cb.devices[dev_handle].state != HID_DEV_NO_CONN) return HID_ERR_ALREADY_CONN;
    hh_cb.devices[dev_handle].conn_tries = 1;
    return hidh_conn_initiate(dev_handle);
}

UINT8 HID_HostCloseDev(UINT8 dev_handle) {
    UINT8 st = dev_check(dev_handle);
    if (st != HID_SUCCESS) return st;
    tHID_HOST_DEV_CTB* d = &hh_cb.devices[dev_handle];
    d->conn_tries = HID_HOST_MAX_CONN_RETRY;
    btu_stop_timer(&d->conn_retry_timer);
    if (d->state != HID_DEV_CONNECTED) return HID_ERR_NO_CONNECTION;
    hidh_conn_disconnect(dev_handle);
    return HID_SUCCESS;
}

UINT8 HID_HostWriteDev(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 report_id,
                       BT_HDR* pbuf) {
    UINT8 st = HID_SUCCESS;
    if (!hh_cb.reg_flag) {
        HIDH_TRACE_ERROR("HID_ERR_NOT_REGISTERED");
        st = HID_ERR_NOT_REGISTERED;
    } else if (dev_handle >= HID_HOST_MAX_DEVICES || !hh_cb.devices[dev_handle].in_use) {
        HIDH_TRACE_ERROR("HID_ERR_INVALID_PARAM");
        st = HID_ERR_INVALID_PARAM;
    } else if (hh_cb.devices[dev_handle].state != HID_DEV_CONNECTED) {
        HIDH_TRACE_ERROR("HID_ERR_NO_CONNECTION dev_handle %d", dev_handle);
        st = HID_ERR_NO_CONNECTION;
    }
    if (st != HID_SUCCESS) {
        if (pbuf) GKI_freebuf(pbuf);
        return st;
    }
    return hidh_conn_snd_data(dev_handle, t_type, param, data, report_id, pbuf);
}

UINT8 HID_HostGetSDPRecord(BD_ADDR addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                           tHID_HOST_SDP_CALLBACK* sdp_cback) {
    if (hh_cb.sdp_busy) return HID_ERR_SDP_BUSY;
    tSDP_UUID uuid;
    uuid.len = 2;
    uuid.uu.uuid16 = 0x1124;
    hh_cb.p_sdp_db = p_db;
    SDP_InitDiscoveryDb(p_db, db_len, 1, &uuid, 0, NULL);
    if (!SDP_ServiceSearchRequest(addr, p_db, hidh_search_callback)) return HID_ERR_NO_RESOURCES;
    hh_cb.sdp_cback = sdp_cback;
    hh_cb.sdp_busy = TRUE;
    return HID_SUCCESS;
}

UINT8 HID_HostSetSecurityLevel(const char* serv_name, UINT8 sec_lvl) {
    struct {
        BOOLEAN orig;
        UINT8 id;
        UINT8 lvl;
        UINT16 psm;
        UINT32 chn;
    } regs[6] = {
        {FALSE, BTM_SEC_SERVICE_HID_SEC_CTRL, sec_lvl, HID_PSM_CONTROL, HID_SEC_CHN},
        {TRUE, BTM_SEC_SERVICE_HID_SEC_CTRL, sec_lvl, HID_PSM_CONTROL, HID_SEC_CHN},
        {FALSE, BTM_SEC_SERVICE_HID_NOSEC_CTRL, 0, HID_PSM_CONTROL, HID_NOSEC_CHN},
        {TRUE, BTM_SEC_SERVICE_HID_NOSEC_CTRL, 0, HID_PSM_CONTROL, HID_NOSEC_CHN},
        {TRUE, BTM_SEC_SERVICE_HID_INTR, 0, HID_PSM_INTERRUPT, HID_INTR_CHN},
        {FALSE, BTM_SEC_SERVICE_HID_INTR, 0, HID_PSM_INTERRUPT, HID_INTR_CHN},
    };
    for (int i = 0; i < 6; i++) {
        if (!BTM_SetSecurityLevel(regs[i].orig, serv_name, regs[i].id, regs[i].lvl, regs[i].psm,
                                  HID_SEC_PROTO_ID, regs[i].chn)) {
            HIDH_TRACE_ERROR("Security Registration %d failed", i + 1);
            return HID_ERR_NO_RESOURCES;
        }
    }
    return HID_SUCCESS;
}

/* the text of a string attribute, at most 31 characters */
static void copy_text(char* out, tSDP_DISC_REC* rec, UINT16 id) {
    out[0] = 0;
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
    if (a == NULL || SDP_DISC_ATTR_TYPE(a->attr_len_type) != TEXT_STR_DESC_TYPE) return;
    UINT16 n = SDP_DISC_ATTR_LEN(a->attr_len_type);
    if (n > HID_MAX_SERVICE_NAME - 1) n = HID_MAX_SERVICE_NAME - 1;
    memcpy(out, a->attr_value.array, n);
    out[n] = 0;
}

static BOOLEAN bool_attr(tSDP_DISC_REC* rec, UINT16 id) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
    return a != NULL && SDP_DISC_ATTR_LEN(a->attr_len_type) >= 1 && a->attr_value.u8 != 0;
}

static BOOLEAN uint_attr(tSDP_DISC_REC* rec, UINT16 id, UINT32* out) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
    if (a == NULL || SDP_DISC_ATTR_TYPE(a->attr_len_type) != UINT_DESC_TYPE) return FALSE;
    switch (SDP_DISC_ATTR_LEN(a->attr_len_type)) {
        case 1:
            *out = a->attr_value.u8;
            return TRUE;
        case 2:
            *out = a->attr_value.u16;
            return TRUE;
        case 4:
            *out = a->attr_value.u32;
            return TRUE;
        default:
            return FALSE;
    }
}

void hidh_search_callback(UINT16 sdp_result) {
    hh_cb.sdp_busy = FALSE;
    tHID_HOST_SDP_CALLBACK* cb = hh_cb.sdp_cback;
    if (cb == NULL) return;
    if (sdp_result != 0) {
        cb(sdp_result, 0, NULL);
        return;
    }
    tSDP_DISC_REC* rec = SDP_FindServiceInDb(hh_cb.p_sdp_db, 0x1124, NULL);
    if (rec == NULL) {
        cb(HID_ERR_SDP_NO_RECORD, 0, NULL);
        return;
    }
    tHID_DEV_SDP_INFO* s = &hh_cb.sdp_rec;
    memset(s, 0, sizeof(*s));
    /* the descriptor list: a sequence of { type, descriptor text } sequences */
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, 0x0206);
    tSDP_DISC_ATTR* first = NULL;
    tSDP_DISC_ATTR* text = NULL;
    if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE) first = a->attr_value.p_sub_attr;
    if (first && SDP_DISC_ATTR_TYPE(first->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE &&
        first->attr_value.p_sub_attr)
        text = first->attr_value.p_sub_attr->p_next_attr;
    if (text == NULL || SDP_DISC_ATTR_TYPE(text->attr_len_type) != TEXT_STR_DESC_TYPE) {
        cb(HID_ERR_SDP_BAD_RECORD, 0, NULL);
        return;
    }
    s->dscp_info.dl_len = SDP_DISC_ATTR_LEN(text->attr_len_type);
    if (s->dscp_info.dl_len) s->dscp_info.dsc_list = text->attr_value.array;
    UINT16 mask = 0;
    static const struct {
        UINT16 id, bit;
    } bits[] = {{0x0204, HID_VIRTUAL_CABLE}, {0x0205, HID_RECONN_INIT},   {0x020D, HID_NORMALLY_CONNECTABLE},
                {0x0208, HID_SDP_DISABLE},   {0x0209, HID_BATTERY_POWER}, {0x020A, HID_REMOTE_WAKE}};
    for (auto& b : bits)
        if (bool_attr(rec, b.id)) mask |= b.bit;
    copy_text(s->svc_name, rec, 0x0100);
    copy_text(s->svc_descr, rec, 0x0101);
    copy_text(s->prov_name, rec, 0x0102);
    UINT32 v;
    if (uint_attr(rec, 0x0200, &v)) s->rel_num = (UINT16)v;
    if (uint_attr(rec, 0x0201, &v)) s->hpars_ver = (UINT16)v;
    if (uint_attr(rec, 0x0202, &v)) s->sub_class = (UINT8)v;
    if (uint_attr(rec, 0x0203, &v)) s->ctry_code = (UINT8)v;
    if (uint_attr(rec, 0x020C, &v)) {
        s->sup_timeout = (UINT16)v;
        mask |= HID_SUP_TOUT_AVLBL;
    }
    s->p_sdp_layer_rec = rec;
    cb(0, mask, s);
}
