/* The power manager: the profiles' connection reports become sniff, park or active
 * requests per link, after a per-service delay, from the constant tables. */
#include <string.h>

#include "amp_api.h"
#include "bt_trace.h"
#include "bta_dm_int.h"

tBTA_DM_CONNECTED_SRVCS bta_dm_conn_srvcs;

#define BTA_SYS_CONN_OPEN 0
#define BTA_SYS_CONN_CLOSE 1
#define BTA_SYS_SCO_OPEN 4
#define BTA_SYS_SCO_CLOSE 5
#define BTA_SYS_CONN_IDLE 6
#define BTA_SYS_CONN_BUSY 7
#define BTA_SYS_CONN_AMP 8

static void bta_dm_pm_set_mode(const BD_ADDR peer_addr, BOOLEAN timed_out);

tBTA_DM_PEER_DEVICE* bta_dm_find_peer_device(const BD_ADDR peer_addr) {
    for (int i = 0; i < bta_dm_cb.device_list.count && i < BTA_DM_NUM_PEER_DEVICE; i++)
        if (memcmp(bta_dm_cb.device_list.peer_device[i].peer_bdaddr, peer_addr, BD_ADDR_LEN) == 0)
            return &bta_dm_cb.device_list.peer_device[i];
    return NULL;
}

/* the first service-table row of this service, or -1 */
static int bta_dm_pm_find_row(UINT8 id, UINT8 app_id) {
    for (int i = 0; i < bta_dm_pm_cfg_rows; i++) {
        const tBTA_DM_PM_CFG* c = &p_bta_dm_pm_cfg[i];
        if (c->id == id && (c->app_id == BTA_DM_PM_APP_ID_ANY || c->app_id == app_id)) return i;
    }
    return -1;
}

static void bta_dm_pm_stop_timer(const BD_ADDR peer_addr) {
    for (int i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
        tBTA_PM_TIMER* t = &bta_dm_cb.pm_timer[i];
        if (t->in_use && memcmp(t->peer_bdaddr, peer_addr, BD_ADDR_LEN) == 0) {
            APPL_TRACE_DEBUG("stop dm_pm_timer:%d", i);
            bta_sys_stop_timer(&t->timer);
            t->in_use = 0;
        }
    }
}

/* our registration with the core, unless a controller reset already freed it (its entry
 * may belong to another client by now) */
static BOOLEAN bta_dm_pm_registered(void) {
    return bta_dm_cb.pm_id < BTM_MAX_PM_RECORDS &&
           btm_cb.pm_reg_db[bta_dm_cb.pm_id].cback == bta_dm_pm_btm_cback;
}

void bta_dm_init_pm(void) {
    memset(&bta_dm_conn_srvcs, 0, sizeof bta_dm_conn_srvcs);
    if (bta_dm_pm_cfg_rows == 0) return;
    bta_sys_pm_register(bta_dm_pm_cback);
    if (bta_dm_pm_registered()) BTM_PmRegister(BTM_PM_DEREG, &bta_dm_cb.pm_id, bta_dm_pm_btm_cback);
    BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &bta_dm_cb.pm_id, bta_dm_pm_btm_cback);
}

void bta_dm_disable_pm(void) {
    if (bta_dm_pm_registered()) BTM_PmRegister(BTM_PM_DEREG, &bta_dm_cb.pm_id, bta_dm_pm_btm_cback);
    for (int i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
        bta_sys_stop_timer(&bta_dm_cb.pm_timer[i].timer);
        bta_dm_cb.pm_timer[i].in_use = 0;
    }
}

void bta_dm_pm_active(const BD_ADDR peer_addr) {
    tBTM_PM_PWR_MD pm;
    memset(&pm, 0, sizeof pm);
    pm.mode = BTM_PM_MD_ACTIVE;
    BTM_SetPowerMode(bta_dm_cb.pm_id, peer_addr, &pm);
}

static void bta_dm_pm_ssr(const BD_ADDR peer_addr) {
    int ssr = 0;
    for (int i = 0; i < bta_dm_conn_srvcs.count; i++) {
        tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[i];
        if (memcmp(s->peer_bdaddr, peer_addr, BD_ADDR_LEN) != 0) continue;
        int row = bta_dm_pm_find_row(s->id, s->app_id);
        if (row < 0) continue;
        int idx = p_bta_dm_pm_spec[p_bta_dm_pm_cfg[row].spec_idx].ssr;
        if (idx > ssr) ssr = idx;
    }
    const tBTA_DM_SSR_SPEC* sp = &p_bta_dm_ssr_spec[ssr];
    APPL_TRACE_DEBUG("bta_dm_pm_ssr:%d, lat:%d", ssr, sp->max_lat);
    if (sp->max_lat) BTM_SetSsrParams(peer_addr, sp->max_lat, sp->min_rmt_to, sp->min_loc_to);
}

static void bta_dm_pm_hid_sniff_workaround_on_sco(BOOLEAN sco_active) {
    for (int i = 0; i < bta_dm_conn_srvcs.count; i++) {
        tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[i];
        if (s->id != BTA_ID_HH) continue;
        APPL_TRACE_DEBUG("%s: SCO status change(Active: %d), modify HID link policy. state: %d",
                         "bta_dm_pm_hid_sniff_workaround_on_sco", sco_active, s->state);
        tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(s->peer_bdaddr);
        UINT16 policy = bta_dm_cb.policy_settings;
        if (sco_active) {
            bta_dm_pm_active(s->peer_bdaddr);
            policy &= 0x000B; /* no sniff while the SCO runs */
        }
        if (p) p->link_policy = policy;
        BTM_SetLinkPolicy(s->peer_bdaddr, &policy);
        if (!sco_active) bta_dm_pm_set_mode(s->peer_bdaddr, FALSE);
    }
}

static BOOLEAN bta_dm_pm_ag_in_sco(void) {
    for (int i = 0; i < bta_dm_conn_srvcs.count; i++)
        if (bta_dm_conn_srvcs.conn_srvc[i].id == BTA_ID_AG &&
            bta_dm_conn_srvcs.conn_srvc[i].state == BTA_SYS_SCO_OPEN)
            return TRUE;
    return FALSE;
}

/* an AMP move is refused while a voice call, a busy AV stream or an open HID link runs */
static BOOLEAN bta_dm_pm_is_amp_allowed(void) {
    BOOLEAN allowed = TRUE;
    for (int i = 0; i < bta_dm_conn_srvcs.count; i++) {
        const tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[i];
        if ((s->id == BTA_ID_AG && s->state == BTA_SYS_SCO_OPEN) ||
            (s->id == BTA_ID_AV && s->state == BTA_SYS_CONN_BUSY) ||
            (s->id == BTA_ID_HH && (s->state == BTA_SYS_CONN_OPEN || s->state == BTA_SYS_CONN_IDLE ||
                                    s->state == BTA_SYS_CONN_BUSY))) {
            allowed = FALSE;
            break;
        }
    }
    APPL_TRACE_DEBUG("bta_dm_pm_is_amp_allowed: AMP allowed: %d", allowed);
    return allowed;
}

#define BTA_DM_AMP_ALLOWED_CRITERIA 0x80000005u

/* disable: the links now on AMP come back; else every link may go there */
static void bta_dm_pm_amp_workaround(BOOLEAN disable) {
    tSDP_UUID uuid;
    memset(&uuid, 0, sizeof uuid);
    uuid.len = 2;
    uuid.uu.uuid16 = 8;
    for (int i = 0; i < bta_dm_conn_srvcs.count; i++) {
        tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[i];
        if (disable && s->state != BTA_SYS_CONN_AMP) continue;
        UINT32 criteria = disable ? 0 : BTA_DM_AMP_ALLOWED_CRITERIA;
        APPL_TRACE_DEBUG("%s: AMP Status Change conn_state: %d AMP_state:%d", "bta_dm_pm_amp_workaround",
                         s->state, !disable);
        AMP_ChangeConnCriteria(s->peer_bdaddr, &uuid, criteria);
    }
}

void bta_dm_pm_cback(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr) {
    APPL_TRACE_DEBUG("bta_dm_pm_cback: st(%d), id(%d), app(%d)", status, id, app_id);

    if (status == BTA_SYS_SCO_OPEN || status == BTA_SYS_CONN_BUSY) {
        UINT16 policy = bta_dm_cb.policy_settings & 0x0002; /* hold only */
        BTM_SetLinkPolicy(peer_addr, &policy);
    } else if (status == BTA_SYS_SCO_CLOSE || status == BTA_SYS_CONN_IDLE) {
        UINT16 policy = bta_dm_cb.policy_settings;
        BTM_SetLinkPolicy(peer_addr, &policy);
    }

    int row = bta_dm_pm_find_row(id, app_id);
    if (row < 0 || status >= BTA_DM_PM_NUM_EVTS) return;
    bta_dm_pm_stop_timer(peer_addr);

    const tBTA_DM_PM_SPEC* spec = &p_bta_dm_pm_spec[p_bta_dm_pm_cfg[row].spec_idx];
    UINT8 action = spec->actn_tbl[status][0].power_mode;
    if (action == BTA_DM_PM_NO_ACTION) return;

    int j;
    for (j = 0; j < bta_dm_conn_srvcs.count; j++) {
        tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[j];
        if (s->id == id && s->app_id == app_id && memcmp(s->peer_bdaddr, peer_addr, BD_ADDR_LEN) == 0) break;
    }
    BOOLEAN entry = FALSE;
    UINT8 prev_state = 0xFF;
    if (action == BTA_DM_PM_NO_PREF) {
        if (j == bta_dm_conn_srvcs.count) {
            APPL_TRACE_WARNING("bta_dm_act no entry for connected service cbs");
            return;
        }
        bta_dm_conn_srvcs.count--;
        for (; j < bta_dm_conn_srvcs.count; j++)
            bta_dm_conn_srvcs.conn_srvc[j] = bta_dm_conn_srvcs.conn_srvc[j + 1];
        memset(&bta_dm_conn_srvcs.conn_srvc[bta_dm_conn_srvcs.count], 0, sizeof(tBTA_DM_SRVCS));
    } else {
        if (j == bta_dm_conn_srvcs.count) {
            if (bta_dm_conn_srvcs.count == BTA_DM_NUM_CONN_SRVS) {
                APPL_TRACE_WARNING("bta_dm_act no more connected service cbs");
                return;
            }
            tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[j];
            s->id = id;
            s->app_id = app_id;
            memcpy(s->peer_bdaddr, peer_addr, BD_ADDR_LEN);
            bta_dm_conn_srvcs.count++;
            APPL_TRACE_DEBUG("new conn_srvc id:%d, app_id:%d", id, app_id);
        } else {
            prev_state = bta_dm_conn_srvcs.conn_srvc[j].state;
        }
        bta_dm_conn_srvcs.conn_srvc[j].state = status;
        entry = TRUE;
    }

    if (p_bta_dm_ssr_spec[0].max_lat) bta_dm_pm_ssr(peer_addr);
    bta_dm_pm_set_mode(peer_addr, FALSE);

    if (status == BTA_SYS_SCO_OPEN || status == BTA_SYS_SCO_CLOSE)
        bta_dm_pm_hid_sniff_workaround_on_sco(status == BTA_SYS_SCO_OPEN);
    else if (id == BTA_ID_HH && status == BTA_SYS_CONN_OPEN && bta_dm_pm_ag_in_sco())
        bta_dm_pm_hid_sniff_workaround_on_sco(TRUE);

    BOOLEAN amp_report = TRUE;
    BOOLEAN disable = FALSE;
    if (status == BTA_SYS_SCO_OPEN || status == BTA_SYS_SCO_CLOSE) {
        disable = status == BTA_SYS_SCO_OPEN;
        APPL_TRACE_DEBUG("bta_dm_pm_cback: AMP workaround on SCO. Disable: %d", disable);
    } else if (status == BTA_SYS_CONN_AMP) {
        disable = !bta_dm_pm_is_amp_allowed();
        if (disable)
            APPL_TRACE_DEBUG(
                "bta_dm_pm_cback: AMP connection while an HID/SCO/AV connection is active. Disallow AMP");
    } else if (id == BTA_ID_HH && (status == BTA_SYS_CONN_OPEN || status == BTA_SYS_CONN_CLOSE)) {
        disable = status == BTA_SYS_CONN_OPEN;
        APPL_TRACE_DEBUG("bta_dm_pm_cback: AMP workaround on HID. Disable: %d", disable);
    } else if (id == BTA_ID_AV && (status == BTA_SYS_CONN_IDLE || status == BTA_SYS_CONN_BUSY)) {
        disable = status == BTA_SYS_CONN_BUSY;
        APPL_TRACE_DEBUG("bta_dm_pm_cback: AMP workaround on AV. Disable: %d", disable);
    } else {
        amp_report = FALSE;
    }
    if (amp_report) bta_dm_pm_amp_workaround(disable);

    bta_dm_update_as_threshold();
    if (entry && (status == BTA_SYS_CONN_AMP || prev_state == BTA_SYS_CONN_AMP))
        bta_dm_co_amp_state_changed(id, peer_addr, status == BTA_SYS_CONN_AMP);
}

static void bta_dm_pm_park(const BD_ADDR peer_addr) {
    UINT8 mode = BTM_PM_MD_ACTIVE;
    BTM_ReadPowerMode(peer_addr, &mode);
    if (mode != BTM_PM_MD_PARK)
        BTM_SetPowerMode(bta_dm_cb.pm_id, peer_addr, &p_bta_dm_pm_md[BTA_DM_PM_PARK_IDX]);
}

static void bta_dm_pm_sniff(tBTA_DM_PEER_DEVICE* p, UINT8 index) {
    UINT8 mode = BTM_PM_MD_ACTIVE;
    BTM_ReadPowerMode(p->peer_bdaddr, &mode);
    APPL_TRACE_DEBUG("bta_dm_pm_sniff cur:%d, idx:%d, info:x%x", mode, index, p->info);
    if (mode == BTM_PM_MD_SNIFF && (p->info & BTA_DM_DI_USE_SSR)) return;
    tBTM_PM_PWR_MD pwr = p_bta_dm_pm_md[index];
    /* the controller may have to leave another's sniff for ours */
    if (p->info & BTA_DM_DI_INT_SNIFF) pwr.mode |= BTM_PM_MD_FORCE;
    UINT8 st = BTM_SetPowerMode(bta_dm_cb.pm_id, p->peer_bdaddr, &pwr);
    if (st == BTM_CMD_STORED || st == BTM_CMD_STARTED)
        p->info = (UINT8)((p->info & ~(BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF)) | BTA_DM_DI_SET_SNIFF);
}

static void bta_dm_pm_set_mode(const BD_ADDR peer_addr, BOOLEAN timed_out) {
    tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(peer_addr);
    if (p == NULL) return;

    UINT8 allowed = 0, requested = 0, pm_action = BTA_DM_PM_NO_ACTION;
    UINT16 timeout = 0;
    BOOLEAN any = FALSE;
    for (int i = 0; i < bta_dm_conn_srvcs.count; i++) {
        tBTA_DM_SRVCS* s = &bta_dm_conn_srvcs.conn_srvc[i];
        if (memcmp(s->peer_bdaddr, peer_addr, BD_ADDR_LEN) != 0) continue;
        int row = bta_dm_pm_find_row(s->id, s->app_id);
        if (row < 0 || s->state >= BTA_DM_PM_NUM_EVTS) continue;
        any = TRUE;
        const tBTA_DM_PM_SPEC* spec = &p_bta_dm_pm_spec[p_bta_dm_pm_cfg[row].spec_idx];
        allowed |= spec->allow_mask;
        int j = 0;
        const tBTA_DM_PM_ACTN* a = &spec->actn_tbl[s->state][0];
        if (a->power_mode & p->pm_mode_failed & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF)) {
            j = 1;
            a = &spec->actn_tbl[s->state][1];
            if (a->power_mode & p->pm_mode_failed & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF)) continue;
        }
        APPL_TRACE_DEBUG("bta_dm_pm_set_mode: srvcsid: %d, state: %d, j: %d", s->id, s->state, j);
        requested |= a->power_mode;
        if (a->power_mode > pm_action) {
            pm_action = a->power_mode;
            timeout = a->timeout;
        }
    }
    if (!any) return;

    if ((pm_action == BTA_DM_PM_PARK || (pm_action & 0xF0) == BTA_DM_PM_SNIFF) &&
        !(allowed & pm_action & 0x30)) {
        pm_action = (UINT8)(allowed & requested & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF));
        if (pm_action == 0) return;
    }

    if (!timed_out && timeout > 0) {
        for (int i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
            tBTA_PM_TIMER* t = &bta_dm_cb.pm_timer[i];
            if (t->in_use) continue;
            t->in_use = 1;
            memcpy(t->peer_bdaddr, peer_addr, BD_ADDR_LEN);
            t->timer.p_cback = bta_dm_pm_timer_cback;
            bta_sys_start_timer(&t->timer, 0, timeout);
            APPL_TRACE_DEBUG("start dm_pm_timer:%d, %d", i, timeout);
            return;
        }
        APPL_TRACE_WARNING("bta_dm_act dm_pm_timer no more");
        return;
    }

    if (pm_action == BTA_DM_PM_PARK) {
        p->pm_mode_attempted = BTA_DM_PM_PARK;
        bta_dm_pm_park(peer_addr);
    } else if ((pm_action & 0xF0) == BTA_DM_PM_SNIFF) {
        if (!(p->link_policy & 0x0004)) {
            APPL_TRACE_DEBUG("bta_dm_pm_set_mode: Link policy disallows SNIFF, ignore request");
            return;
        }
        p->pm_mode_attempted = BTA_DM_PM_SNIFF;
        UINT8 idx = pm_action & 0x0F;
        if (idx >= BTA_DM_PM_PARK_IDX) idx = 0;
        bta_dm_pm_sniff(p, idx);
    } else if (pm_action == BTA_DM_PM_ACTIVE) {
        bta_dm_pm_active(peer_addr);
    }
}

void bta_dm_pm_btm_cback(BD_ADDR bd_addr, UINT8 status, UINT16 value, UINT8 hci_status) {
    tBTA_DM_PM_BTM_STATUS* p = (tBTA_DM_PM_BTM_STATUS*)GKI_getbuf(sizeof *p);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_PM_BTM_STATUS_EVT;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->status = status;
    p->value = value;
    p->hci_status = hci_status;
    bta_sys_sendmsg(p);
}

void bta_dm_pm_timer_cback(TIMER_LIST_ENT* p_tle, UINT32) {
    APPL_TRACE_DEBUG("dm_pm_timer expires");
    for (int i = 0; i < BTA_DM_NUM_PM_TIMER; i++) {
        tBTA_PM_TIMER* t = &bta_dm_cb.pm_timer[i];
        if (!t->in_use || &t->timer != p_tle) continue;
        APPL_TRACE_DEBUG("dm_pm_timer expires %d", i);
        t->in_use = 0;
        tBTA_DM_PM_TIMER* p = (tBTA_DM_PM_TIMER*)GKI_getbuf(sizeof *p);
        if (p == NULL) return;
        memset(p, 0, sizeof *p);
        p->hdr.event = BTA_DM_PM_TIMER_EVT;
        memcpy(p->bd_addr, t->peer_bdaddr, BD_ADDR_LEN);
        bta_sys_sendmsg(p);
        return;
    }
}

void bta_dm_pm_timer(tBTA_DM_PM_TIMER* p_data) {
    APPL_TRACE_EVENT("proc dm_pm_timer expires");
    bta_dm_pm_set_mode(p_data->bd_addr, TRUE);
}

void bta_dm_pm_btm_status(tBTA_DM_PM_BTM_STATUS* p_data) {
    tBTA_DM_PEER_DEVICE* p = bta_dm_find_peer_device(p_data->bd_addr);
    if (p == NULL) return;
    APPL_TRACE_DEBUG("bta_dm_pm_btm_status:%d", p_data->status);
    switch (p_data->status) {
        case BTM_PM_MD_ACTIVE:
            if (p_data->hci_status != 0) {
                if (!(p->pm_mode_attempted & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF))) return;
                p->pm_mode_failed |= (UINT8)(p->pm_mode_attempted & (BTA_DM_PM_PARK | BTA_DM_PM_SNIFF));
            } else {
                if (p->prev_low) bta_dm_pm_ssr(p->peer_bdaddr);
                p->prev_low = 0;
            }
            bta_dm_pm_stop_timer(p->peer_bdaddr);
            bta_dm_pm_set_mode(p->peer_bdaddr, FALSE);
            break;
        case BTM_PM_MD_HOLD:
        case BTM_PM_MD_PARK:
            if (p->info & BTA_DM_DI_USE_SSR) p->prev_low = p_data->status;
            break;
        case BTM_PM_MD_SNIFF:
            p->info &= (UINT8) ~(BTA_DM_DI_INT_SNIFF | BTA_DM_DI_ACP_SNIFF);
            p->info |= (p->info & BTA_DM_DI_SET_SNIFF) ? BTA_DM_DI_INT_SNIFF : BTA_DM_DI_ACP_SNIFF;
            p->info &= (UINT8)~BTA_DM_DI_SET_SNIFF;
            break;
        case BTM_PM_STS_SSR:
            if (p_data->value)
                p->info |= BTA_DM_DI_USE_SSR;
            else
                p->info &= (UINT8)~BTA_DM_DI_USE_SSR;
            break;
        case BTM_PM_STS_ERROR:
            p->info &= (UINT8)~BTA_DM_DI_SET_SNIFF;
            break;
    }
}
