/* ACL links: the table of 4 open links and their bring-up to working settings, one page
 * at a time, the busy level, per-link requests with a result callback and the RFCOMM
 * server channel numbers. Stack task only; nothing here takes a lock. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_upper.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"

#define BTM_SEC_MODE_SP 4
#define BTM_ACL_REQ_TIMEOUT 3

#define ALLOWS_MASK 0xCC18  /* bits that allow a packet type */
#define FORBIDS_MASK 0x3306 /* EDR bits that forbid one */

static UINT8 local_hci_version(void) {
    return btm_cb.devcb.local_version.hci_version;
}

void btm_acl_init(void) {
    btm_cb.acl_disc_reason = 0xFF;
    btm_cb.btm_def_link_super_tout = BTM_DEFAULT_LINK_SUPER_TOUT;
    GKI_init_q(&btm_cb.page_queue);
}

tACL_CONN* btm_bda_to_acl(const BD_ADDR bda) {
    if (!bda) return NULL;
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (btm_cb.acl_db[i].in_use && !memcmp(btm_cb.acl_db[i].remote_addr, bda, BD_ADDR_LEN))
            return &btm_cb.acl_db[i];
    return NULL;
}

UINT8 btm_handle_to_acl_index(UINT16 hci_handle) {
    UINT8 i;
    for (i = 0; i < MAX_L2CAP_LINKS; i++)
        if (btm_cb.acl_db[i].in_use && btm_cb.acl_db[i].hci_handle == hci_handle) break;
    return i;
}

static tACL_CONN* handle_to_acl(UINT16 hci_handle) {
    UINT8 i = btm_handle_to_acl_index(hci_handle);
    return i < MAX_L2CAP_LINKS ? &btm_cb.acl_db[i] : NULL;
}

static void btm_establish_continue(tACL_CONN* p) {
    btm_set_packet_types(p, btm_cb.devcb.btm_acl_pkt_types_supported);
    if (btm_cb.btm_def_link_policy) {
        UINT16 pol = btm_cb.btm_def_link_policy;
        BTM_SetLinkPolicy(p->remote_addr, &pol);
    }
    BTM_SetLinkSuperTout(p->remote_addr, btm_cb.btm_def_link_super_tout);
    if (btm_cb.p_bl_changed_cb) {
        tBTM_BL_EVENT_DATA e;
        e.conn.event = BTM_BL_CONN_EVT;
        e.conn.p_bda = &p->remote_addr;
        e.conn.p_dc = &p->remote_dc;
        e.conn.p_bdn = p->remote_name;
        e.conn.p_features = p->features;
        btm_cb.p_bl_changed_cb(&e);
    }
    btm_acl_update_busy_level(BTM_BL_CONN_EVT);
}

void btm_acl_created(const BD_ADDR bda, const DEV_CLASS dc, const UINT8* bdn, UINT16 hci_handle,
                     UINT8 link_role) {
    tACL_CONN* p = btm_bda_to_acl(bda);
    if (p) {
        p->hci_handle = hci_handle;
        p->link_role = link_role;
        BTM_TRACE_EVENT("Duplicate btm_acl_created: RemBdAddr: %02x%02x%02x%02x%02x%02x", bda[0], bda[1],
                        bda[2], bda[3], bda[4], bda[5]);
        UINT16 pol = btm_cb.btm_def_link_policy;
        BTM_SetLinkPolicy(bda, &pol);
        return;
    }
    UINT8 i;
    for (i = 0; i < MAX_L2CAP_LINKS; i++)
        if (!btm_cb.acl_db[i].in_use) break;
    if (i == MAX_L2CAP_LINKS) return;
    p = &btm_cb.acl_db[i];
    p->in_use = TRUE;
    p->rs_st = 0;
    p->restore_pkt_types = 0;
    p->pkt_types_mask = 0;
    memset(p->features, 0, sizeof p->features);
    p->link_role = link_role;
    p->hci_handle = hci_handle;
    p->link_super_tout = btm_cb.btm_def_link_super_tout;
    btm_pm_sm_alloc(i);
    memcpy(p->remote_addr, bda, BD_ADDR_LEN);
    if (dc) memcpy(p->remote_dc, dc, DEV_CLASS_LEN);
    if (bdn) memcpy(p->remote_name, bdn, BTM_MAX_REM_BD_NAME_LEN);
    tBTM_SEC_DEV_REC* d = btm_find_dev_by_handle(hci_handle);
    if (d) {
        btsnd_hcic_read_rmt_clk_offset(hci_handle);
        btsnd_hcic_rmt_ver_req(hci_handle);
        static const UINT8 none[8] = {0};
        if (memcmp(d->features, none, sizeof none)) {
            /* the features kept from an earlier link save asking again */
            memcpy(p->features, d->features, sizeof p->features);
            if (btm_sec_security_mode() == BTM_SEC_MODE_SP && (d->features[6] & 0x08) &&
                btsnd_hcic_rmt_ext_features(d->hci_handle, 1))
                return;
            d->sm4 |= 0x10;
            btm_establish_continue(p);
            return;
        }
    }
    btsnd_hcic_rmt_features_req(hci_handle);
}

/* what security learns of the peer's simple pairing; held checks go on once it is known */
static void btm_acl_set_sm4(tBTM_SEC_DEV_REC* d, UINT8 sm4) {
    UINT8 old = d->sm4;
    d->sm4 = (UINT8)((d->sm4 & ~0x11) | sm4);
    if (old & 0x08) {
        d->sm4 &= (UINT8)~0x08;
        btm_sec_features_known(d);
    }
}

/* the peer's features will not come: what its host features said stands, else it counts
 * as a peer without simple pairing, so that held checks and the link set-up go on */
static void btm_acl_no_more_features(tACL_CONN* a) {
    tBTM_SEC_DEV_REC* d = btm_find_dev_by_handle(a->hci_handle);
    if (d) btm_acl_set_sm4(d, (d->sm4 & 0x10) ? (UINT8)(d->sm4 & 0x11) : 0x10);
    btm_establish_continue(a);
}

void btm_read_remote_features_complete(UINT8* p) {
    /* status, handle, 8 feature bytes: the event layer checked 11 bytes */
    tACL_CONN* a = handle_to_acl((UINT16)((p[1] | (p[2] << 8)) & 0x0FFF));
    if (!a) return;
    if (p[0] != 0) {
        btm_acl_no_more_features(a);
        return;
    }
    memcpy(a->features, p + 3, 8);
    tBTM_SEC_DEV_REC* d = btm_find_dev_by_handle(a->hci_handle);
    if (!d) d = btm_find_or_alloc_dev(a->remote_addr);
    memcpy(d->features, p + 3, 8);
    if (btm_sec_security_mode() == BTM_SEC_MODE_SP && (a->features[6] & 0x08) &&
        btsnd_hcic_rmt_ext_features(a->hci_handle, 1))
        return;
    btm_acl_set_sm4(d, 0x10);
    btm_establish_continue(a);
}

void btm_read_remote_ext_features_complete(UINT8* p) {
    /* status, handle, page, max page, 8 feature bytes */
    tACL_CONN* a = handle_to_acl((UINT16)((p[1] | (p[2] << 8)) & 0x0FFF));
    if (!a) return;
    if (p[0] != 0) {
        btm_acl_no_more_features(a);
        return;
    }
    UINT8 sm4 = (p[3] == 1 && p[4] != 0 && (p[5] & 0x01)) ? 0x11 : 0x10;
    tBTM_SEC_DEV_REC* d = btm_find_dev_by_handle(a->hci_handle);
    BTM_TRACE_API("ext_features_complt page_num:%d max_page:%d f[0]:x%02x, sm4:%x, pend:%d", p[3], p[4], p[5],
                  sm4, d ? (d->sm4 & 0x08) != 0 : 0);
    if (d) btm_acl_set_sm4(d, sm4);
    btm_establish_continue(a);
}

void btm_read_remote_version_complete(UINT8* p) {
    /* status, handle, LMP version, manufacturer, subversion */
    if (p[0] != 0) return;
    tACL_CONN* a = handle_to_acl((UINT16)((p[1] | (p[2] << 8)) & 0x0FFF));
    if (!a) return;
    a->lmp_version = p[3];
    a->manufacturer = (UINT16)(p[4] | (p[5] << 8));
    a->lmp_subversion = (UINT16)(p[6] | (p[7] << 8));
}

void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset) {
    tACL_CONN* a = handle_to_acl(hci_handle);
    if (a) a->clock_offset = clock_offset;
}

void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout) {
    tACL_CONN* a = handle_to_acl(handle);
    if (a && btm_cb.p_lsto_cback) btm_cb.p_lsto_cback(a->remote_addr, timeout);
}

void btm_acl_removed(const BD_ADDR bda) {
    tACL_CONN* p = btm_bda_to_acl(bda);
    if (!p) return;
    p->in_use = FALSE;
    btm_acl_report_role_change(0x02, bda);
    if (btm_cb.p_bl_changed_cb) {
        tBTM_BL_EVENT_DATA e;
        e.discn.event = BTM_BL_DISCN_EVT;
        e.discn.p_bda = &p->remote_addr;
        btm_cb.p_bl_changed_cb(&e);
    }
    btm_acl_update_busy_level(BTM_BL_DISCN_EVT);
}

void btm_acl_device_down(void) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (btm_cb.acl_db[i].in_use) btm_up_l2c_link_hci_disc_comp(btm_cb.acl_db[i].hci_handle, 0x03);
}

void btm_acl_update_busy_level(UINT8 event) {
    switch (event) {
        case 0:
            btm_cb.num_acl++;
            break;
        case 1:
            if (btm_cb.num_acl) btm_cb.num_acl--;
            break;
        case 2:
            btm_cb.is_paging = TRUE;
            break;
        case 3:
            btm_cb.is_paging = FALSE;
            break;
        case 4:
            btm_cb.is_inquiry = TRUE;
            break;
        case 5:
            btm_cb.is_inquiry = FALSE;
            break;
        default:
            break;
    }
    UINT8 level = (btm_cb.is_paging || btm_cb.is_inquiry) ? 10 : btm_cb.num_acl;
    if (level == btm_cb.busy_level) return;
    btm_cb.busy_level = level;
    if (btm_cb.p_bl_changed_cb && (btm_cb.bl_evt_mask & BTM_BL_UPDATE_MASK)) {
        tBTM_BL_EVENT_DATA e;
        e.update.event = BTM_BL_UPDATE_EVT;
        e.update.busy_level = level;
        btm_cb.p_bl_changed_cb(&e);
    }
}

/* ---- page serialisation ---- */

static void set_connecting(const BD_ADDR bda) {
    tBTM_SEC_DEV_REC* d = btm_find_or_alloc_dev(bda);
    memcpy(btm_cb.connecting_bda, d->bd_addr, BD_ADDR_LEN);
    memcpy(btm_cb.connecting_dc, d->dev_class, DEV_CLASS_LEN);
}

void btm_acl_paging(BT_HDR* p, const BD_ADDR bda) {
    BTM_TRACE_DEBUG("btm_acl_paging discing:%d, paging:%d BDA: %06x%06x", btm_cb.discing, btm_cb.paging,
                    (bda[0] << 16) + (bda[1] << 8) + bda[2], (bda[3] << 16) + (bda[4] << 8) + bda[5]);
    if (btm_cb.discing) {
        btm_cb.paging = TRUE;
        GKI_enqueue(&btm_cb.page_queue, p);
        return;
    }
    if (btm_bda_to_acl(bda)) {
        btu_hcif_send_cmd(0, p);
        return;
    }
    BTM_TRACE_DEBUG(
        "connecting_bda: %06x%06x",
        (btm_cb.connecting_bda[0] << 16) + (btm_cb.connecting_bda[1] << 8) + btm_cb.connecting_bda[2],
        (btm_cb.connecting_bda[3] << 16) + (btm_cb.connecting_bda[4] << 8) + btm_cb.connecting_bda[5]);
    if (btm_cb.paging && memcmp(bda, btm_cb.connecting_bda, BD_ADDR_LEN)) {
        GKI_enqueue(&btm_cb.page_queue, p);
        return;
    }
    set_connecting(bda);
    btu_hcif_send_cmd(0, p);
    btm_cb.paging = TRUE;
}

void btm_acl_resubmit_page(void) {
    BT_HDR* p = (BT_HDR*)GKI_dequeue(&btm_cb.page_queue);
    if (!p) {
        btm_cb.paging = FALSE;
        return;
    }
    /* opcode (2), length (1), then the address reversed */
    const UINT8* q = (const UINT8*)(p + 1) + p->offset + 3;
    BD_ADDR bda;
    for (int i = 0; i < BD_ADDR_LEN; i++) bda[i] = q[5 - i];
    set_connecting(bda);
    btu_hcif_send_cmd(0, p);
}

void btm_acl_reset_paging(void) {
    void* p;
    while ((p = GKI_dequeue(&btm_cb.page_queue)) != NULL) GKI_freebuf(p);
    btm_cb.paging = FALSE;
}

void btm_acl_set_discing(BOOLEAN discing) {
    btm_cb.discing = discing;
}

/* ---- packet types ---- */

UINT8 btm_set_packet_types(tACL_CONN* p, UINT16 pkt_types) {
    UINT16 local = btm_cb.devcb.btm_acl_pkt_types_supported;
    UINT16 t = (UINT16)(pkt_types & local & ALLOWS_MASK);
    BOOLEAN v2 = local_hci_version() > 2;
    if (v2) t |= (UINT16)((pkt_types | local) & FORBIDS_MASK);
    const UINT8* f = p->features;
    if (!(f[0] & 0x01)) t &= 0xF3FF;
    if (!(f[0] & 0x02)) t &= 0x3FFF;
    if (v2) {
        BOOLEAN edr2 = (f[3] & 0x02) != 0, edr3 = (f[3] & 0x04) != 0;
        if (!edr2) t |= 0x1102;
        if (!edr3) t |= 0x2204;
        if (edr2 || edr3) {
            if (!(f[4] & 0x80)) t |= 0x0300;
            if (!(f[5] & 0x01)) t |= 0x3000;
        }
    }
    BTM_TRACE_EVENT("SetPacketType Mask -> 0x%04x", t);
    if (!btsnd_hcic_change_conn_type(p->hci_handle, t)) return BTM_NO_RESOURCES;
    p->pkt_types_mask = t;
    return BTM_CMD_STARTED;
}

void btm_chg_all_acl_pkt_types(BOOLEAN sco_starting) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        tACL_CONN* p = &btm_cb.acl_db[i];
        if (!p->in_use) continue;
        if (sco_starting) {
            BTM_TRACE_DEBUG("btm BEFORE SCO setting to 1 slot; hci hdl 0x%x", p->hci_handle);
            if (!p->restore_pkt_types) p->restore_pkt_types = p->pkt_types_mask;
            btm_set_packet_types(p, local_hci_version() > 2 ? 0x3318 : 0x0018);
        } else if (p->restore_pkt_types) {
            UINT8 mode;
            if (BTM_ReadPowerMode(p->remote_addr, &mode) != BTM_SUCCESS) continue;
            if (mode == 2) {
                BTM_TRACE_DEBUG("btm last SCO removed; unsniffing hci hdl 0x%x", p->hci_handle);
                tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
                BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, p->remote_addr, &active);
            } else {
                BTM_TRACE_DEBUG("btm last SCO removed; hci hdl 0x%x, types 0x%02x", p->hci_handle,
                                p->restore_pkt_types);
                btm_set_packet_types(p, p->restore_pkt_types);
                p->restore_pkt_types = 0;
            }
        }
    }
}

UINT16 btm_get_max_packet_size(const BD_ADDR addr) {
    UINT16 t = 0;
    tACL_CONN* p = btm_bda_to_acl(addr);
    if (p)
        t = p->pkt_types_mask;
    else if (!memcmp(addr, btm_cb.devcb.local_addr, BD_ADDR_LEN))
        t = btm_cb.devcb.btm_acl_pkt_types_supported;
    if (!t) return 0;
    if (!(t & 0x2000)) return btu_cb.hcit_acl_data_size == 1017 ? 1017 : 1021;
    if (!(t & 0x1000)) return 679;
    if (!(t & 0x0200)) return 552;
    if (t & 0x8000) return 339;
    if (!(t & 0x0100)) return 367;
    if (t & 0x4000) return 224;
    if (t & 0x0800) return 183;
    if (t & 0x0400) return 121;
    if (!(t & 0x0004)) return 83;
    if (!(t & 0x0002)) return 54;
    if (t & 0x0010) return 27;
    if (t & 0x0008) return 17;
    return 0;
}

UINT8 BTM_SetPacketTypes(const BD_ADDR remote_bda, UINT16 pkt_types) {
    tACL_CONN* p = btm_bda_to_acl(remote_bda);
    return p ? btm_set_packet_types(p, pkt_types) : BTM_UNKNOWN_ADDR;
}

/* ---- link settings ---- */

UINT8 BTM_SetLinkPolicy(const BD_ADDR remote_bda, UINT16* settings) {
    const UINT8* f = btm_cb.devcb.local_features;
    BTM_TRACE_API("BTM_SetLinkPolicy: requested settings: 0x%04x", *settings);
    if ((*settings & 0x0001) && !(f[0] & 0x20)) {
        *settings &= (UINT16)~0x0001;
        BTM_TRACE_API("BTM_SetLinkPolicy switch not supported (settings: 0x%04x)", *settings);
    }
    if ((*settings & 0x0002) && !(f[0] & 0x40)) {
        *settings &= (UINT16)~0x0002;
        BTM_TRACE_API("BTM_SetLinkPolicy hold not supported (settings: 0x%04x)", *settings);
    }
    if ((*settings & 0x0004) && !(f[0] & 0x80)) {
        *settings &= (UINT16)~0x0004;
        BTM_TRACE_API("BTM_SetLinkPolicy sniff not supported (settings: 0x%04x)", *settings);
    }
    if ((*settings & 0x0008) && !(f[1] & 0x01)) {
        *settings &= (UINT16)~0x0008;
        BTM_TRACE_API("BTM_SetLinkPolicy park not supported (settings: 0x%04x)", *settings);
    }
    tACL_CONN* p = btm_bda_to_acl(remote_bda);
    if (!p) return BTM_UNKNOWN_ADDR;
    return btsnd_hcic_write_policy_set(p->hci_handle, *settings) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

void BTM_SetDefaultLinkPolicy(UINT16 settings) {
    btm_cb.btm_def_link_policy = settings;
}
void BTM_SetDefaultLinkSuperTout(UINT16 timeout) {
    btm_cb.btm_def_link_super_tout = timeout;
}

UINT8 BTM_SetLinkSuperTout(const BD_ADDR remote_bda, UINT16 timeout) {
    tACL_CONN* p = btm_bda_to_acl(remote_bda);
    if (!p) return BTM_UNKNOWN_ADDR;
    p->link_super_tout = timeout;
    if (p->link_role != 0) return BTM_SUCCESS;
    return btsnd_hcic_write_link_super_tout(0, p->hci_handle, timeout) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

UINT8 BTM_RegBusyLevelNotif(tBTM_BL_CHANGE_CB* p_cb, UINT8* p_level, UINT16 evt_mask) {
    if (p_level) *p_level = btm_cb.busy_level;
    btm_cb.bl_evt_mask = evt_mask;
    if (!p_cb) {
        btm_cb.p_bl_changed_cb = NULL;
        return BTM_SUCCESS;
    }
    if (btm_cb.p_bl_changed_cb) return BTM_BUSY;
    btm_cb.p_bl_changed_cb = p_cb;
    return BTM_SUCCESS;
}

void BTM_RegForLstoEvt(tBTM_LSTO_CBACK* p_cback) {
    btm_cb.p_lsto_cback = p_cback;
}
UINT16 BTM_GetNumAclLinks(void) {
    return btm_cb.num_acl;
}
BOOLEAN BTM_IsAclConnectionUp(const BD_ADDR remote_bda) {
    return btm_bda_to_acl(remote_bda) ? TRUE : FALSE;
}

UINT8* BTM_ReadRemoteFeatures(const BD_ADDR addr) {
    tACL_CONN* p = btm_bda_to_acl(addr);
    return p ? p->features : NULL;
}

UINT8 BTM_ReadRemoteVersion(const BD_ADDR addr, UINT8* lmp_version, UINT16* manufacturer,
                            UINT16* lmp_sub_version) {
    tACL_CONN* p = btm_bda_to_acl(addr);
    if (!p) return BTM_UNKNOWN_ADDR;
    if (lmp_version) *lmp_version = p->lmp_version;
    if (manufacturer) *manufacturer = p->manufacturer;
    if (lmp_sub_version) *lmp_sub_version = p->lmp_subversion;
    return BTM_SUCCESS;
}

UINT16 BTM_GetHCIConnHandle(const BD_ADDR remote_bda) {
    tACL_CONN* p = btm_bda_to_acl(remote_bda);
    return p ? p->hci_handle : 0xFFFF;
}

UINT16 BTM_ReadPacketTypes(const BD_ADDR remote_bda) {
    tACL_CONN* p = btm_bda_to_acl(remote_bda);
    return p ? p->pkt_types_mask : 0;
}

UINT8 BTM_GetRole(const BD_ADDR remote_bd_addr, UINT8* p_role) {
    tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
    if (!p) {
        *p_role = 0xFF;
        return BTM_UNKNOWN_ADDR;
    }
    *p_role = p->link_role;
    return BTM_SUCCESS;
}

UINT16 BTM_ReadClockOffset(const BD_ADDR remote_bda) {
    BTM_TRACE_API("BTM_ReadClockOffset: RemBdAddr: %02x%02x%02x%02x%02x%02x", remote_bda[0], remote_bda[1],
                  remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
    tACL_CONN* p = btm_bda_to_acl(remote_bda);
    return p ? p->clock_offset : 0;
}

UINT8 btm_remove_acl(const BD_ADDR bd_addr) {
    tACL_CONN* p = btm_bda_to_acl(bd_addr);
    return btsnd_hcic_disconnect(p ? p->hci_handle : 0xFFFF, 0x13) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 btm_get_acl_disc_reason_code(void) {
    return btm_cb.acl_disc_reason;
}

/* ---- requests with a result callback ---- */

static UINT8 start_request(const char* name, const BD_ADDR bda, tGKI_TIMER_LIST_ENTRY* t, tBTM_CMPL_CB** slot,
                           tBTM_CMPL_CB* p_cb, BOOLEAN (*send)(UINT16)) {
    BTM_TRACE_API("%s: RemBdAddr: %02x%02x%02x%02x%02x%02x", name, bda[0], bda[1], bda[2], bda[3], bda[4],
                  bda[5]);
    if (*slot) return BTM_BUSY;
    tACL_CONN* p = btm_bda_to_acl(bda);
    if (!p) return BTM_UNKNOWN_ADDR;
    btu_start_timer(t, BTU_TTYPE_BTM_ACL, BTM_ACL_REQ_TIMEOUT);
    *slot = p_cb;
    if (!send(p->hci_handle)) {
        *slot = NULL;
        btu_stop_timer(t);
        return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
}

UINT8 BTM_ReadRSSI(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
    return start_request("BTM_ReadRSSI", remote_bda, &btm_cb.devcb.rssi_timer, &btm_cb.devcb.p_rssi_cmpl_cb,
                         p_cb, btsnd_hcic_read_rssi);
}

UINT8 BTM_ReadLinkQuality(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
    return start_request("BTM_ReadLinkQuality", remote_bda, &btm_cb.devcb.lnk_quality_timer,
                         &btm_cb.devcb.p_lnk_qual_cmpl_cb, p_cb, btsnd_hcic_get_link_quality);
}

UINT8 BTM_ReadLinkPolicy(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
    return start_request("BTM_ReadLinkPolicy", remote_bda, &btm_cb.devcb.rlinkp_timer,
                         &btm_cb.devcb.p_rlinkp_cmpl_cb, p_cb, btsnd_hcic_read_policy_set);
}

static tBTM_CMPL_CB* take(tGKI_TIMER_LIST_ENTRY* t, tBTM_CMPL_CB** slot) {
    btu_stop_timer(t);
    tBTM_CMPL_CB* cb = *slot;
    *slot = NULL;
    return cb;
}

/* Command Complete return parameters: status, handle, value */
void btm_read_rssi_complete(UINT8* p) {
    tBTM_CMPL_CB* cb = take(&btm_cb.devcb.rssi_timer, &btm_cb.devcb.p_rssi_cmpl_cb);
    if (!cb) return;
    tBTM_RSSI_RESULTS r;
    memset(&r, 0, sizeof r);
    r.hci_status = p[0];
    if (p[0] == 0) {
        tACL_CONN* a = handle_to_acl((UINT16)((p[1] | (p[2] << 8)) & 0x0FFF));
        r.rssi = (INT8)p[3];
        BTM_TRACE_EVENT("BTM RSSI Complete: rssi %d, hci status 0x%02x", r.rssi, r.hci_status);
        if (a) memcpy(r.rem_bda, a->remote_addr, BD_ADDR_LEN);
    } else {
        r.status = BTM_ERR_PROCESSING;
    }
    cb(&r);
}

void btm_read_link_quality_complete(UINT8* p) {
    tBTM_CMPL_CB* cb = take(&btm_cb.devcb.lnk_quality_timer, &btm_cb.devcb.p_lnk_qual_cmpl_cb);
    if (!cb) return;
    tBTM_LINK_QUALITY_RESULTS r;
    memset(&r, 0, sizeof r);
    r.hci_status = p[0];
    if (p[0] == 0) {
        tACL_CONN* a = handle_to_acl((UINT16)((p[1] | (p[2] << 8)) & 0x0FFF));
        r.link_quality = p[3];
        BTM_TRACE_EVENT("BTM Link Quality Complete: Link Quality %d, hci status 0x%02x", r.link_quality,
                        r.hci_status);
        if (a) memcpy(r.rem_bda, a->remote_addr, BD_ADDR_LEN);
    } else {
        r.status = BTM_ERR_PROCESSING;
    }
    cb(&r);
}

void btm_read_link_policy_complete(UINT8* p) {
    tBTM_CMPL_CB* cb = take(&btm_cb.devcb.rlinkp_timer, &btm_cb.devcb.p_rlinkp_cmpl_cb);
    if (!cb) return;
    tBTM_LNK_POLICY_RESULTS r;
    memset(&r, 0, sizeof r);
    r.hci_status = p[0];
    if (p[0] == 0) {
        tACL_CONN* a = handle_to_acl((UINT16)((p[1] | (p[2] << 8)) & 0x0FFF));
        r.settings = (UINT16)(p[3] | (p[4] << 8));
        if (a) memcpy(r.rem_bda, a->remote_addr, BD_ADDR_LEN);
    } else {
        r.status = BTM_ERR_PROCESSING;
    }
    cb(&r);
}

void btm_acl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (p_tle->param != 4) return;
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_rlinkp_cmpl_cb;
    btm_cb.devcb.p_rlinkp_cmpl_cb = NULL;
    if (!cb) return;
    tBTM_LNK_POLICY_RESULTS r;
    memset(&r, 0, sizeof r);
    r.status = BTM_ERR_PROCESSING;
    cb(&r);
}

/* QoS Setup: its answer is the QoS Setup Complete event (or a failed Command Status) */
UINT8 BTM_SetQoS(const BD_ADDR bd, const FLOW_SPEC* p_flow, tBTM_CMPL_CB* p_cb) {
    BTM_TRACE_API("BTM_SetQoS: BdAddr: %02x%02x%02x%02x%02x%02x", bd[0], bd[1], bd[2], bd[3], bd[4], bd[5]);
    if (btm_cb.devcb.p_qossu_cmpl_cb) return BTM_BUSY;
    tACL_CONN* p = btm_bda_to_acl(bd);
    if (!p) return BTM_UNKNOWN_ADDR;
    btu_start_timer(&btm_cb.devcb.qossu_timer, BTU_TTYPE_BTM_ACL, BTM_ACL_REQ_TIMEOUT);
    btm_cb.devcb.p_qossu_cmpl_cb = p_cb;
    if (!btsnd_hcic_qos_setup(p->hci_handle, p_flow->qos_flags, p_flow->service_type, p_flow->token_rate,
                              p_flow->peak_bandwidth, p_flow->latency, p_flow->delay_variation)) {
        btm_cb.devcb.p_qossu_cmpl_cb = NULL;
        btu_stop_timer(&btm_cb.devcb.qossu_timer);
        return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
}

/* The event layer's decoded flow: its fields in the event's order, the bucket size last. */
typedef struct {
    UINT8 flags;
    UINT8 service_type;
    UINT32 token_rate, peak_bandwidth, latency, delay_variation, token_bucket_size;
} tBTM_HCI_FLOW;

void btm_qos_setup_complete(UINT8 status, UINT16 handle, void* p_flow) {
    tBTM_CMPL_CB* cb = take(&btm_cb.devcb.qossu_timer, &btm_cb.devcb.p_qossu_cmpl_cb);
    if (!cb) return;
    tBTM_QOS_SETUP_CMPL r;
    memset(&r, 0, sizeof r);
    r.hci_status = status;
    r.handle = (UINT16)(handle & 0x0FFF);
    r.status = status == 0 ? BTM_SUCCESS : BTM_ERR_PROCESSING;
    if (p_flow) {
        const tBTM_HCI_FLOW* f = (const tBTM_HCI_FLOW*)p_flow;
        r.flow.qos_flags = f->flags;
        r.flow.service_type = f->service_type;
        r.flow.token_rate = f->token_rate;
        r.flow.token_bucket_size = 0; /* the event does not carry it */
        r.flow.peak_bandwidth = f->peak_bandwidth;
        r.flow.latency = f->latency;
        r.flow.delay_variation = f->delay_variation;
        BTM_TRACE_DEBUG("BTM: p_flow->delay_variation: 0x%02x", r.flow.delay_variation);
    }
    cb(&r);
}

/* ---- RFCOMM server channel numbers ---- */

UINT8 BTM_AllocateSCN(void) {
    for (UINT8 n = 2; n <= BTM_MAX_SCN; n++)
        if (!btm_cb.btm_scn[n - 1]) {
            btm_cb.btm_scn[n - 1] = TRUE;
            return n;
        }
    return 0;
}

BOOLEAN BTM_TryAllocateSCN(UINT8 scn) {
    if (scn < 2 || scn > 30 || btm_cb.btm_scn[scn - 1]) return FALSE;
    btm_cb.btm_scn[scn - 1] = TRUE;
    return TRUE;
}

BOOLEAN BTM_FreeSCN(UINT8 scn) {
    if (scn < 1 || scn > BTM_MAX_SCN) return FALSE;
    btm_cb.btm_scn[scn - 1] = FALSE;
    return TRUE;
}
