/* Link management of the device manager: the table of connected peers, their link
 * policies and the events the framework hears of them. */
#include <string.h>

#include "bt_trace.h"
#include "amp_api.h"
#include "bta_dm_int.h"

typedef struct {
    BT_HDR hdr;
    UINT8 event;
    UINT8 busy_level;
    UINT8 is_new;
    UINT8 new_role;
    BD_ADDR bd_addr;
    UINT8 hci_status;
} tBTA_DM_ACL_CHANGE;

void bta_dm_report(UINT8 event, void* p_data) {
    tBTA_DM_SEC_CBACK* cb = bta_dm_sec_cback_get();
    if (cb) cb(event, p_data);
}

/* runs in the stack task, from the core: the work is done in the device manager's turn */
void bta_dm_bl_change_cback(tBTM_BL_EVENT_DATA* p_data) {
    tBTA_DM_ACL_CHANGE* p = (tBTA_DM_ACL_CHANGE*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_ACL_CHANGE_EVT;
    p->event = p_data->event;
    switch (p_data->event) {
        case BTM_BL_CONN_EVT:
            p->is_new = TRUE;
            memcpy(p->bd_addr, *p_data->conn.p_bda, BD_ADDR_LEN);
            break;
        case BTM_BL_DISCN_EVT:
            memcpy(p->bd_addr, *p_data->discn.p_bda, BD_ADDR_LEN);
            break;
        case BTM_BL_UPDATE_EVT:
            p->busy_level = p_data->update.busy_level;
            break;
        case BTM_BL_ROLE_CHG_EVT:
            p->new_role = p_data->role_chg.new_role;
            p->hci_status = p_data->role_chg.hci_status;
            memcpy(p->bd_addr, *p_data->role_chg.p_bda, BD_ADDR_LEN);
            break;
    }
    bta_sys_sendmsg(p);
}

/* {file-size threshold, AMP thresholds first and second} for: an AV stream busy on some
 * link, an SCO link, two or more ACL links, fewer than two */
static const UINT32 bta_dm_amp_switch_cfg[4][3] = {
    {100000, 112000, 40000},
    {225000, 252000, 90000},
    {400000, 448000, 160000},
    {950000, 1064000, 380000},
};

static BOOLEAN bta_dm_any_sco(void) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (btm_cb.acl_db[i].in_use && btm_is_sco_active_by_bdaddr(btm_cb.acl_db[i].remote_addr)) return TRUE;
    return FALSE;
}

void bta_dm_update_as_threshold(void) {
    tBTA_DM_ACTIVE_LINK* dl = &bta_dm_cb.device_list;
    UINT8 idx = dl->count < 2 ? 3 : 2;
    if (bta_dm_any_sco()) idx = 1;
    for (int i = 0; i < dl->count; i++)
        if (dl->peer_device[i].info & BTA_DM_DI_AV_ACTIVE) idx = 0;
    if (idx == bta_dm_cb.amp_as_index) return;
    APPL_TRACE_EVENT("bta_dm_update_as_threshold() amp_as_index old:%d, new:%d", bta_dm_cb.amp_as_index, idx);
    bta_dm_cb.amp_as_index = idx;
    UINT32 w = bta_dm_cb.amp_weight;
    AMP_SetAsThreshold(w * bta_dm_amp_switch_cfg[idx][1] / 100, w * bta_dm_amp_switch_cfg[idx][2] / 100);
}

void BTA_DmSetASWeight(UINT16 percent) {
    bta_dm_cb.amp_weight = percent;
}

BOOLEAN BTA_DmNeedAmp(UINT32 file_size) {
    UINT8 idx = bta_dm_cb.amp_as_index < 4 ? bta_dm_cb.amp_as_index : 3;
    return file_size >= bta_dm_amp_switch_cfg[idx][0];
}

static void bta_dm_acl_change_apply(BT_HDR* p_msg);

void bta_dm_acl_change(BT_HDR* p_msg) {
    bta_dm_acl_change_apply(p_msg);
    tBTA_DM_ACL_CHANGE* m = (tBTA_DM_ACL_CHANGE*)p_msg;
    if (m->event != BTM_BL_UPDATE_EVT) bta_dm_update_as_threshold();
}

static void bta_dm_acl_change_apply(BT_HDR* p_msg) {
    tBTA_DM_ACL_CHANGE* m = (tBTA_DM_ACL_CHANGE*)p_msg;
    tBTA_DM_ACTIVE_LINK* dl = &bta_dm_cb.device_list;
    if (m->event == BTM_BL_UPDATE_EVT) {
        bta_dm_report(BTA_DM_BUSY_LEVEL_EVT, &m->busy_level);
        return;
    }
    if (m->event == BTM_BL_ROLE_CHG_EVT) {
        if (bta_dm_find_peer_device(m->bd_addr) == NULL) return;
        struct {
            BD_ADDR bd_addr;
            UINT8 new_role;
        } ev;
        memcpy(ev.bd_addr, m->bd_addr, BD_ADDR_LEN);
        ev.new_role = m->new_role;
        bta_sys_notify_role_chg(m->bd_addr, m->new_role, m->hci_status);
        bta_dm_report(BTA_DM_ROLE_CHG_EVT, &ev);
        return;
    }
    if (m->is_new) {
        tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(m->bd_addr);
        if (p == NULL) {
            if (dl->count >= BTA_DM_NUM_PEER_DEVICE) return;
            p = &dl->peer_device[dl->count++];
            memset(p, 0, sizeof *p);
            memcpy(p->peer_bdaddr, m->bd_addr, BD_ADDR_LEN);
            p->link_policy = bta_dm_cb.policy_settings;
        }
        p->conn_state = 1;
        p->pref_role = 0;
        p->info = 0;
        const UINT8* lf = BTM_ReadLocalFeatures();
        const UINT8* rf = BTM_ReadRemoteFeatures(m->bd_addr);
        if (lf && rf && (lf[5] & 0x02) && (rf[5] & 0x02)) p->info = BTA_DM_DI_USE_SSR;
        APPL_TRACE_DEBUG("info:x%x", p->info);
        bta_dm_report(BTA_DM_LINK_UP_EVT, m->bd_addr);
        return;
    }
    for (int i = 0; i < dl->count; i++) {
        if (memcmp(dl->peer_device[i].peer_bdaddr, m->bd_addr, BD_ADDR_LEN) != 0) continue;
        for (int j = i; j + 1 < dl->count; j++) dl->peer_device[j] = dl->peer_device[j + 1];
        dl->count--;
        memset(&dl->peer_device[dl->count], 0, sizeof dl->peer_device[0]);
        break;
    }
    bta_dm_search_link_down(m->bd_addr);
    struct {
        BD_ADDR bd_addr;
        UINT8 reason;
    } ev;
    memcpy(ev.bd_addr, m->bd_addr, BD_ADDR_LEN);
    ev.reason = btm_get_acl_disc_reason_code();
    bta_dm_report(BTA_DM_LINK_DOWN_EVT, &ev);
}

#define BTA_DM_NAME_MAX 248

typedef struct {
    BT_HDR hdr;
    char name[BTA_DM_NAME_MAX];
} tBTA_DM_API_SET_NAME;

typedef struct {
    BT_HDR hdr;
    UINT8 disc_mode;
    UINT8 conn_mode;
} tBTA_DM_API_SET_VISIBILITY;

void BTA_DmSetDeviceName(const char* p_name) {
    tBTA_DM_API_SET_NAME* p = (tBTA_DM_API_SET_NAME*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_API_SET_NAME_EVT;
    strncpy(p->name, p_name, BTA_DM_NAME_MAX - 1);
    bta_sys_sendmsg(p);
}

void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode) {
    tBTA_DM_API_SET_VISIBILITY* p = (tBTA_DM_API_SET_VISIBILITY*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_API_SET_VISIBILITY_EVT;
    p->disc_mode = disc_mode;
    p->conn_mode = conn_mode;
    bta_sys_sendmsg(p);
}

void bta_dm_set_dev_name(BT_HDR* p_msg) {
    tBTA_DM_API_SET_NAME* p = (tBTA_DM_API_SET_NAME*)p_msg;
    p->name[BTA_DM_NAME_MAX - 1] = 0;
    BTM_SetLocalDeviceName(p->name);
    bta_dm_set_eir(p->name);
}

void bta_dm_set_visibility(BT_HDR* p_msg) {
    tBTA_DM_API_SET_VISIBILITY* p = (tBTA_DM_API_SET_VISIBILITY*)p_msg;
    BTM_SetDiscoverability(p->disc_mode, 0, 0);
    BTM_SetConnectability(p->conn_mode, 0, 0);
}

/* Link policy requests of the profiles. Switching stays off in the default policy while
 * any id asks it off. */
void bta_dm_policy_cback(UINT8 status, UINT8 id, UINT16 policy, BD_ADDR peer_addr) {
    tBTA_DM_PEER_DEVICE* p = peer_addr ? bta_dm_find_peer_device(peer_addr) : NULL;
    switch (status) {
        case BTA_SYS_PLCY_SET:
            if (p == NULL) return;
            p->link_policy |= policy;
            BTM_SetLinkPolicy(p->peer_bdaddr, &p->link_policy);
            break;
        case BTA_SYS_PLCY_CLR:
            if (p == NULL) return;
            p->link_policy &= (UINT16)~policy;
            BTM_SetLinkPolicy(p->peer_bdaddr, &p->link_policy);
            if (policy & (0x0004 | 0x0008)) bta_dm_pm_active(p->peer_bdaddr);
            break;
        case BTA_SYS_PLCY_DEF_SET:
            if (id < 32) bta_dm_cb.role_policy_mask &= ~((UINT32)1 << id);
            if (bta_dm_cb.role_policy_mask) return;
            bta_dm_cb.policy_settings |= 0x0001;
            BTM_SetDefaultLinkPolicy(bta_dm_cb.policy_settings);
            break;
        case BTA_SYS_PLCY_DEF_CLR:
            if (id < 32) bta_dm_cb.role_policy_mask |= (UINT32)1 << id;
            bta_dm_cb.policy_settings &= (UINT16)~0x0001;
            BTM_SetDefaultLinkPolicy(bta_dm_cb.policy_settings);
            break;
    }
}
