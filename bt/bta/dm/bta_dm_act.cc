/* Link management of the device manager: the table of connected peers, their link
 * policies and the events the framework hears of them. */
#include <string.h>

#include "bt_trace.h"
#include "amp_api.h"
#include "bta_dm_int.h"
#include "l2c_api.h"

#define BTA_DM_AVOID_SCATTER 1
#define HCI_ROLE_MASTER 0
#define HCI_ROLE_SLAVE 1
#define HCI_ENABLE_MASTER_SLAVE_SWITCH 0x0001
#define HCI_ENABLE_SNIFF_MODE 0x0004
#define HCI_ENABLE_PARK_MODE 0x0008
#define BTA_DM_RS_NONE 0x200 /* no role switch of ours runs */
#ifndef BTA_ID_AVK
#define BTA_ID_AVK 19
#endif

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
static void bta_dm_rs_cback(void*);

void bta_dm_acl_change(BT_HDR* p_msg) {
    bta_dm_acl_change_apply(p_msg);
    tBTA_DM_ACL_CHANGE* m = (tBTA_DM_ACL_CHANGE*)p_msg;
    if (m->event == BTM_BL_UPDATE_EVT) return;
    bta_dm_adjust_roles();
    bta_dm_update_as_threshold();
}

/* a role switch asked for an AV link is done; a search it held back may go */
static void bta_dm_rs_cback(void*) {
    bta_dm_cb.rs_event = BTA_DM_RS_NONE;
}

/* {BTA id, app id, preferred role}; the first row holds the row count and the role policy */
typedef struct {
    UINT8 id;
    UINT8 app_id;
    UINT8 cfg;
} tBTA_DM_RM;
static const tBTA_DM_RM bta_dm_rm_cfg[] = {
    {0, 3, 1}, /* rows, role policy 1: a preferred role is asked for */
    {14, 1, 2},
    {14, 2, 2},
    {BTA_ID_AV, BTA_DM_PM_APP_ID_ANY, 1},
};
#define BTA_DM_RM_ROWS bta_dm_rm_cfg[0].app_id
#define BTA_DM_RM_POLICY bta_dm_rm_cfg[0].cfg

/* The desired role of new links and master requests on links whose service wants it. */
void bta_dm_adjust_roles(void) {
    tBTA_DM_ACTIVE_LINK* dl = &bta_dm_cb.device_list;
    if (dl->count == 0) {
        L2CA_SetDesireRole(HCI_ROLE_SLAVE);
        return;
    }
    BOOLEAN forced = FALSE;
    if (BTA_DM_RM_POLICY == 0 || (bta_dm_cb.cur_av_count && dl->count > 1)) {
        L2CA_SetDesireRole(HCI_ROLE_MASTER);
        forced = TRUE;
    }
    for (int i = 0; i < dl->count; i++) {
        tBTA_DM_PEER_DEVICE* p = &dl->peer_device[i];
        if (p->conn_state != 1) continue;
        if (!forced && p->pref_role && BTA_DM_RM_POLICY == 1) {
            L2CA_SetDesireRole(HCI_ROLE_MASTER);
            forced = TRUE;
        }
        if (p->pref_role == 2 || dl->count > 1) BTM_SwitchRole(p->peer_bdaddr, HCI_ROLE_MASTER, NULL);
    }
    if (!forced) L2CA_SetDesireRole(HCI_ROLE_SLAVE);
}

/* The profiles' connection reports: preferred roles and AV busy marks. */
void bta_dm_rm_cback(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    tBTA_DM_PEER_DEVICE* p = peer_addr ? bta_dm_find_peer_device(peer_addr) : NULL;
    if (status == BTA_SYS_CONN_OPEN && p) {
        p->conn_state = 1;
        for (int i = 1; i <= BTA_DM_RM_ROWS; i++) {
            const tBTA_DM_RM* r = &bta_dm_rm_cfg[i];
            if (r->id != id || (r->app_id != BTA_DM_PM_APP_ID_ANY && r->app_id != app_id)) continue;
            if (r->cfg > p->pref_role) p->pref_role = r->cfg;
            break;
        }
    }
    if (id == BTA_ID_AV || id == BTA_ID_AVK) {
        if (status == BTA_SYS_CONN_BUSY) {
            if (p) p->info |= BTA_DM_DI_AV_ACTIVE;
            if (id == BTA_ID_AV) bta_dm_cb.cur_av_count = app_id;
        } else if (status == BTA_SYS_CONN_IDLE) {
            if (p) p->info &= (UINT8)~BTA_DM_DI_AV_ACTIVE;
            if (id == BTA_ID_AV) bta_dm_cb.cur_av_count = app_id;
        }
        if (id == BTA_ID_AV && (status == BTA_SYS_CONN_BUSY || status == BTA_SYS_CONN_IDLE))
            APPL_TRACE_EVENT("bta_dm_rm_cback:%d, status:%d", bta_dm_cb.cur_av_count, status);
    }
    bta_dm_adjust_roles();
}

BOOLEAN BTA_DmIsMaster(const BD_ADDR bd_addr) {
    UINT8 role = HCI_ROLE_SLAVE;
    if (BTM_GetRole(bd_addr, &role) != BTM_SUCCESS) return FALSE;
    return role == HCI_ROLE_MASTER;
}

BOOLEAN BTA_DmUseSsr(const BD_ADDR bd_addr) {
    tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(bd_addr);
    return p && (p->info & BTA_DM_DI_USE_SSR);
}

/* ---- signal strength ---- */

typedef struct {
    BT_HDR hdr;
    UINT8 mask;
    UINT16 period;
    UINT8 start;
} tBTA_DM_API_SIG_STRENGTH;

void BTA_DmSignalStrength(UINT8 mask, UINT16 period_s, BOOLEAN start) {
    tBTA_DM_API_SIG_STRENGTH* p = (tBTA_DM_API_SIG_STRENGTH*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_API_SIG_STRENGTH_EVT;
    p->mask = mask;
    p->period = period_s;
    p->start = start;
    bta_sys_sendmsg(p);
}

/* The core reads one RSSI and one link quality at a time: each answer asks for the next peer's. */
static UINT8 bta_dm_rssi_next, bta_dm_lq_next;

static void bta_dm_read_rssi_from(UINT8 i);
static void bta_dm_read_lq_from(UINT8 i);

static void bta_dm_rssi_cback(void* p_data) {
    tBTM_RSSI_RESULTS* r = (tBTM_RSSI_RESULTS*)p_data;
    if (r && r->status == BTM_SUCCESS) {
        tBTA_DM_SIG_STRENGTH ev;
        memcpy(ev.bd_addr, r->rem_bda, BD_ADDR_LEN);
        ev.mask = BTA_SIG_STRENGTH_RSSI_MASK;
        ev.value = (UINT8)r->rssi;
        bta_dm_report(BTA_DM_SIG_STRENGTH_EVT, &ev);
    }
    bta_dm_read_rssi_from(bta_dm_rssi_next);
}

static void bta_dm_link_quality_cback(void* p_data) {
    tBTM_LINK_QUALITY_RESULTS* r = (tBTM_LINK_QUALITY_RESULTS*)p_data;
    if (r && r->status == BTM_SUCCESS) {
        tBTA_DM_SIG_STRENGTH ev;
        memcpy(ev.bd_addr, r->rem_bda, BD_ADDR_LEN);
        ev.mask = BTA_SIG_STRENGTH_LINK_QUALITY_MASK;
        ev.value = r->link_quality;
        bta_dm_report(BTA_DM_SIG_STRENGTH_EVT, &ev);
    }
    bta_dm_read_lq_from(bta_dm_lq_next);
}

static void bta_dm_read_rssi_from(UINT8 i) {
    tBTA_DM_ACTIVE_LINK* dl = &bta_dm_cb.device_list;
    for (; i < dl->count; i++) {
        bta_dm_rssi_next = (UINT8)(i + 1);
        if (BTM_ReadRSSI(dl->peer_device[i].peer_bdaddr, bta_dm_rssi_cback) == BTM_CMD_STARTED) return;
    }
    bta_dm_rssi_next = BTA_DM_NUM_PEER_DEVICE;
}

static void bta_dm_read_lq_from(UINT8 i) {
    tBTA_DM_ACTIVE_LINK* dl = &bta_dm_cb.device_list;
    for (; i < dl->count; i++) {
        bta_dm_lq_next = (UINT8)(i + 1);
        if (BTM_ReadLinkQuality(dl->peer_device[i].peer_bdaddr, bta_dm_link_quality_cback) == BTM_CMD_STARTED)
            return;
    }
    bta_dm_lq_next = BTA_DM_NUM_PEER_DEVICE;
}

static void bta_dm_read_signal_strength(void) {
    if (bta_dm_cb.signal_strength_mask & BTA_SIG_STRENGTH_RSSI_MASK) bta_dm_read_rssi_from(0);
    if (bta_dm_cb.signal_strength_mask & BTA_SIG_STRENGTH_LINK_QUALITY_MASK) bta_dm_read_lq_from(0);
}

static void bta_dm_signal_strength_timer_cback(TIMER_LIST_ENT*, UINT32) {
    bta_dm_read_signal_strength();
    if (bta_dm_cb.signal_strength_period)
        bta_sys_start_timer(&bta_dm_cb.signal_strength_timer, 0,
                            (INT32)bta_dm_cb.signal_strength_period * 1000);
}

void bta_dm_signal_strength(BT_HDR* p_msg) {
    tBTA_DM_API_SIG_STRENGTH* p = (tBTA_DM_API_SIG_STRENGTH*)p_msg;
    bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
    if (!p->start) return;
    bta_dm_cb.signal_strength_mask = p->mask;
    bta_dm_cb.signal_strength_period = p->period;
    bta_dm_cb.signal_strength_timer.p_cback = bta_dm_signal_strength_timer_cback;
    bta_dm_read_signal_strength();
    if (p->period) bta_sys_start_timer(&bta_dm_cb.signal_strength_timer, 0, (INT32)p->period * 1000);
}

/* ---- link policy of one peer ---- */

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT16 policy;
    UINT8 set;
} tBTA_DM_API_LINK_POLICY;

void BTA_DmLinkPolicy(const BD_ADDR bd_addr, UINT16 policy_bits, BOOLEAN set) {
    tBTA_DM_API_LINK_POLICY* p = (tBTA_DM_API_LINK_POLICY*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_API_LINK_POLICY_EVT;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->policy = policy_bits;
    p->set = set;
    bta_sys_sendmsg(p);
}

void bta_dm_link_policy(BT_HDR* p_msg) {
    tBTA_DM_API_LINK_POLICY* m = (tBTA_DM_API_LINK_POLICY*)p_msg;
    tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(m->bd_addr);
    if (p == NULL) return;
    if (m->set) {
        p->link_policy |= m->policy;
        BTM_SetLinkPolicy(p->peer_bdaddr, &p->link_policy);
        return;
    }
    p->link_policy &= (UINT16)~m->policy;
    BTM_SetLinkPolicy(p->peer_bdaddr, &p->link_policy);
    if (m->policy & (HCI_ENABLE_SNIFF_MODE | HCI_ENABLE_PARK_MODE)) bta_dm_pm_active(p->peer_bdaddr);
}

static void bta_dm_acl_change_apply(BT_HDR* p_msg) {
    tBTA_DM_ACL_CHANGE* m = (tBTA_DM_ACL_CHANGE*)p_msg;
    tBTA_DM_ACTIVE_LINK* dl = &bta_dm_cb.device_list;
    if (m->event == BTM_BL_UPDATE_EVT) {
        bta_dm_report(BTA_DM_BUSY_LEVEL_EVT, &m->busy_level);
        return;
    }
    if (m->event == BTM_BL_ROLE_CHG_EVT) {
        tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(m->bd_addr);
        if (p == NULL) return;
        if (p->info & BTA_DM_DI_AV_ACTIVE) {
            /* a busy AV stream keeps its link master while other links exist (no scatternet) */
            if (m->new_role == HCI_ROLE_SLAVE && dl->count > 1 && m->hci_status == 0) {
                BTM_SwitchRole(p->peer_bdaddr, HCI_ROLE_MASTER, NULL);
                p->link_policy &= (UINT16)~HCI_ENABLE_MASTER_SLAVE_SWITCH;
                BTM_SetLinkPolicy(p->peer_bdaddr, &p->link_policy);
            } else if (BTA_DM_AVOID_SCATTER && m->new_role == HCI_ROLE_MASTER) {
                p->link_policy &= (UINT16)~HCI_ENABLE_MASTER_SLAVE_SWITCH;
                BTM_SetLinkPolicy(p->peer_bdaddr, &p->link_policy);
            }
        } else {
            APPL_TRACE_DEBUG("bta_dm_check_av:%d", bta_dm_cb.cur_av_count);
            if (bta_dm_cb.cur_av_count) {
                for (int i = 0; i < dl->count; i++) {
                    tBTA_DM_PEER_DEVICE* q = &dl->peer_device[i];
                    if (q->conn_state != 1 || !(q->info & BTA_DM_DI_AV_ACTIVE)) continue;
                    if (BTM_SwitchRole(q->peer_bdaddr, HCI_ROLE_MASTER, bta_dm_rs_cback) == BTM_CMD_STARTED)
                        bta_dm_cb.rs_event = 0;
                    q->link_policy &= (UINT16)~HCI_ENABLE_MASTER_SLAVE_SWITCH;
                    BTM_SetLinkPolicy(q->peer_bdaddr, &q->link_policy);
                    break;
                }
            }
        }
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
    bta_dm_disable_last_link_down();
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
