/* Power modes: the requests of two registered clients and of the device manager itself
 * (id 128) on each ACL link combine into one mode; one mode command is outstanding for
 * the whole device, and requests that arrive meanwhile are stored and resent when the
 * controller reports. Stack task only. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

/* local feature byte and bit that allow hold, sniff and park */
static const UINT8 btm_pm_mode_off[3] = {0, 0, 1};
static const UINT8 btm_pm_mode_msk[3] = {0x40, 0x80, 0x01};

/* two requests of modes a and b: 1 keeps the first, 2 takes the second, 3 merges */
#define BTM_PM_GET_MD1 1
#define BTM_PM_GET_MD2 2
#define BTM_PM_GET_COMP 3
static const UINT8 btm_pm_md_comp_matrix[9] = {
    3, 2, 2, /* hold against hold, sniff, park */
    1, 3, 1, /* sniff */
    1, 2, 3, /* park */
};

void btm_pm_init(void) {
    btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
}

void btm_pm_sm_alloc(UINT8 ind) {
    if (ind >= MAX_L2CAP_LINKS) return;
    memset(&btm_cb.pm_mode_db[ind], 0, sizeof btm_cb.pm_mode_db[ind]);
    btm_cb.pm_mode_db[ind].state = BTM_PM_MD_ACTIVE;
}

static UINT8 find_acl_ind(const BD_ADDR bda) {
    for (UINT8 i = 0; i < MAX_L2CAP_LINKS; i++)
        if (btm_cb.acl_db[i].in_use && !memcmp(btm_cb.acl_db[i].remote_addr, bda, BD_ADDR_LEN)) return i;
    return MAX_L2CAP_LINKS;
}

/* a freed entry's requests must not steer the links for its next owner */
static void btm_pm_forget_requests(UINT8 entry) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) btm_cb.pm_mode_db[i].req_set &= (UINT8) ~(1u << entry);
}

UINT8 BTM_PmRegister(UINT8 mask, UINT8* p_pm_id, tBTM_PM_STATUS_CBACK* p_cb) {
    if (mask & BTM_PM_DEREG) {
        if (*p_pm_id >= BTM_MAX_PM_RECORDS) return BTM_ILLEGAL_VALUE;
        btm_cb.pm_reg_db[*p_pm_id].mask = 0;
        btm_cb.pm_reg_db[*p_pm_id].cback = NULL;
        btm_pm_forget_requests(*p_pm_id);
        return BTM_SUCCESS;
    }
    for (UINT8 xx = 0; xx < BTM_MAX_PM_RECORDS; xx++) {
        if (btm_cb.pm_reg_db[xx].mask) continue;
        if (mask & BTM_PM_REG_NOTIF) {
            if (!p_cb) return BTM_ILLEGAL_VALUE;
            btm_cb.pm_reg_db[xx].cback = p_cb;
        }
        btm_cb.pm_reg_db[xx].mask = mask;
        *p_pm_id = xx;
        return BTM_SUCCESS;
    }
    return BTM_NO_RESOURCES;
}

/* Merges p_new into the result; FALSE when the merged range is empty (the link must be
 * active). new_force_first: the device manager's own request looks at its force bit first. */
static BOOLEAN combine(tBTM_PM_PWR_MD* res, const tBTM_PM_PWR_MD* p_new, BOOLEAN new_force_first) {
    if (new_force_first && (p_new->mode & BTM_PM_MD_FORCE)) {
        *res = *p_new;
        return TRUE;
    }
    if (res->mode & BTM_PM_MD_FORCE) return TRUE;
    if (p_new->mode & BTM_PM_MD_FORCE) {
        *res = *p_new;
        return TRUE;
    }
    UINT8 a = res->mode, b = p_new->mode;
    if (a < BTM_PM_MD_HOLD || a > BTM_PM_MD_PARK || b < BTM_PM_MD_HOLD || b > BTM_PM_MD_PARK) return TRUE;
    switch (btm_pm_md_comp_matrix[(a - 1) * 3 + (b - 1)]) {
        case BTM_PM_GET_MD1:
            break;
        case BTM_PM_GET_MD2:
            *res = *p_new;
            break;
        default:
            if (p_new->max < res->max) res->max = p_new->max;
            if (p_new->min > res->min) res->min = p_new->min;
            if (res->max < res->min) return FALSE;
            if (res->mode == BTM_PM_MD_SNIFF) {
                if (p_new->attempt > res->attempt) res->attempt = p_new->attempt;
                if (p_new->timeout > res->timeout) res->timeout = p_new->timeout;
            }
            break;
    }
    return TRUE;
}

static UINT8 get_set_mode(UINT8 pm_id, tBTM_PM_MCB* p_cb, const tBTM_PM_PWR_MD* p_mode, tBTM_PM_PWR_MD* res) {
    static const tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
    BOOLEAN found = FALSE;
    int entries = p_mode ? BTM_MAX_PM_RECORDS : BTM_PM_NUM_SET_MODES;
    for (int xx = 0; xx < entries; xx++) {
        if (!(btm_cb.pm_reg_db[xx].mask & BTM_PM_REG_SET)) continue;
        /* a party that never asked anything for this link has no say in its mode */
        if (!(p_cb->req_set & (1u << xx))) continue;
        const tBTM_PM_PWR_MD* p_md = &p_cb->req_mode[xx];
        if ((p_md->mode & ~BTM_PM_MD_FORCE) == BTM_PM_MD_ACTIVE) {
            *res = active;
            return BTM_PM_MD_ACTIVE;
        }
        if (!found) {
            *res = *p_md;
            found = TRUE;
        } else if (!combine(res, p_md, FALSE)) {
            *res = active;
            return BTM_PM_MD_ACTIVE;
        }
    }
    if (!found) {
        *res = p_mode ? *p_mode : active;
    } else if (pm_id == BTM_PM_SET_ONLY_ID && p_mode && !combine(res, p_mode, TRUE)) {
        *res = active;
    }
    res->mode &= (UINT8)~BTM_PM_MD_FORCE;
    return res->mode;
}

static UINT8 btm_pm_snd_md_req(UINT8 pm_id, UINT8 link_ind, const tBTM_PM_PWR_MD* p_mode) {
    tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[link_ind];
    tACL_CONN* p_acl = &btm_cb.acl_db[link_ind];
    tBTM_PM_PWR_MD md_res;
    UINT8 mode;
    if (p_mode && (p_mode->mode & BTM_PM_MD_FORCE)) {
        md_res = *p_mode;
        md_res.mode &= (UINT8)~BTM_PM_MD_FORCE;
        mode = md_res.mode;
    } else {
        mode = get_set_mode(pm_id, p_cb, p_mode, &md_res);
    }
    if (mode == p_cb->state) {
        if (mode == BTM_PM_MD_ACTIVE) return BTM_CMD_STORED;
        if (p_cb->interval <= md_res.max && p_cb->interval >= md_res.min) return BTM_CMD_STORED;
        p_cb->chg_ind = TRUE;
    } else {
        p_cb->chg_ind = FALSE;
    }
    BOOLEAN ok;
    UINT16 h = p_acl->hci_handle;
    if (mode != BTM_PM_MD_ACTIVE && (p_cb->state != BTM_PM_MD_ACTIVE || p_cb->chg_ind)) {
        /* leave the current mode first; the wanted one follows on a later request */
        if (p_cb->state == BTM_PM_MD_SNIFF)
            ok = btsnd_hcic_exit_sniff_mode(h);
        else if (p_cb->state == BTM_PM_MD_PARK)
            ok = btsnd_hcic_exit_park_mode(h);
        else
            return BTM_NO_RESOURCES;
    } else {
        switch (mode) {
            case BTM_PM_MD_ACTIVE:
                if (p_cb->state == BTM_PM_MD_SNIFF)
                    ok = btsnd_hcic_exit_sniff_mode(h);
                else if (p_cb->state == BTM_PM_MD_PARK)
                    ok = btsnd_hcic_exit_park_mode(h);
                else
                    ok = FALSE;
                break;
            case BTM_PM_MD_HOLD:
                ok = btsnd_hcic_hold_mode(h, md_res.max, md_res.min);
                break;
            case BTM_PM_MD_SNIFF:
                if (p_cb->state == BTM_PM_MD_ACTIVE && p_cb->max_lat) {
                    btsnd_hcic_sniff_sub_rate(h, p_cb->max_lat, p_cb->min_rmt_to, p_cb->min_loc_to);
                    p_cb->max_lat = 0;
                }
                ok = btsnd_hcic_sniff_mode(h, md_res.max, md_res.min, md_res.attempt, md_res.timeout);
                break;
            case BTM_PM_MD_PARK:
                ok = btsnd_hcic_park_mode(h, md_res.max, md_res.min);
                break;
            default:
                ok = FALSE;
                break;
        }
    }
    if (!ok) return BTM_NO_RESOURCES;
    btm_cb.pm_pend_link = link_ind;
    btm_cb.pm_pend_id = pm_id;
    return BTM_CMD_STARTED;
}

UINT8 BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD* p_mode) {
    if (pm_id >= BTM_MAX_PM_RECORDS) pm_id = BTM_PM_SET_ONLY_ID;
    if (!p_mode) return BTM_ILLEGAL_VALUE;
    BTM_TRACE_API("BTM_SetPowerMode: pm_id %d BDA: %08x mode:0x%x", pm_id,
                  (remote_bda[2] << 24) + (remote_bda[3] << 16) + (remote_bda[4] << 8) + remote_bda[5],
                  p_mode->mode);
    UINT8 ind = find_acl_ind(remote_bda);
    if (ind == MAX_L2CAP_LINKS) return BTM_UNKNOWN_ADDR;
    tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[ind];
    UINT8 mode = (UINT8)(p_mode->mode & ~BTM_PM_MD_FORCE);
    if (mode != BTM_PM_MD_ACTIVE) {
        if (mode > BTM_PM_MD_PARK) return BTM_ILLEGAL_VALUE;
        if (!(btm_cb.devcb.local_features[btm_pm_mode_off[mode - 1]] & btm_pm_mode_msk[mode - 1]))
            return BTM_MODE_UNSUPPORTED;
    }
    /* while this link's own command awaits its status, the state still shows the mode it is
     * leaving: the request is remembered below and weighed again at the mode change */
    if (mode == p_cb->state && btm_cb.pm_pend_link != ind) {
        if (mode == BTM_PM_MD_ACTIVE ||
            (p_cb->interval <= p_mode->max &&
             (!(p_mode->mode & BTM_PM_MD_FORCE) || p_cb->interval >= p_mode->min))) {
            BTM_TRACE_DEBUG("BTM_SetPowerMode: mode:0x%x interval %d max:%d, min:%d", p_mode->mode,
                            p_cb->interval, p_mode->max, p_mode->min);
            return BTM_SUCCESS;
        }
    }
    if (pm_id == BTM_PM_SET_ONLY_ID) {
        if (btm_cb.pm_pend_link != MAX_L2CAP_LINKS) {
            btm_cb.pm_reg_db[BTM_MAX_PM_RECORDS].mask = BTM_PM_REG_SET;
            p_cb->req_mode[BTM_MAX_PM_RECORDS] = *p_mode;
            p_cb->req_set |= (UINT8)(1u << BTM_MAX_PM_RECORDS);
            p_cb->chg_ind = TRUE;
        }
    } else if (btm_cb.pm_reg_db[pm_id].mask & BTM_PM_REG_SET) {
        p_cb->req_mode[pm_id] = *p_mode;
        p_cb->req_set |= (UINT8)(1u << pm_id);
        p_cb->chg_ind = TRUE;
    }
    if (p_cb->state != BTM_PM_MD_HOLD && p_cb->state != BTM_PM_STS_PENDING &&
        btm_cb.pm_pend_link == MAX_L2CAP_LINKS)
        return btm_pm_snd_md_req(pm_id, ind, p_mode);
    if (btm_cb.pm_pend_link == ind) return BTM_CMD_STORED;
    p_cb->state |= BTM_PM_STORED_MASK;
    BTM_TRACE_DEBUG("btm_pm state stored:%d", ind);
    return BTM_CMD_STORED;
}

UINT8 BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8* p_mode) {
    UINT8 ind = find_acl_ind(remote_bda);
    if (ind == MAX_L2CAP_LINKS) return BTM_UNKNOWN_ADDR;
    *p_mode = btm_cb.pm_mode_db[ind].state;
    return BTM_SUCCESS;
}

UINT8 BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to) {
    UINT8 ind = find_acl_ind(remote_bda);
    if (ind == MAX_L2CAP_LINKS) return BTM_UNKNOWN_ADDR;
    tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[ind];
    if (p_cb->state == BTM_PM_MD_ACTIVE || p_cb->state == BTM_PM_MD_SNIFF)
        return btsnd_hcic_sniff_sub_rate(btm_cb.acl_db[ind].hci_handle, max_lat, min_rmt_to, min_loc_to)
                   ? BTM_SUCCESS
                   : BTM_NO_RESOURCES;
    p_cb->max_lat = max_lat;
    p_cb->min_rmt_to = min_rmt_to;
    p_cb->min_loc_to = min_loc_to;
    return BTM_CMD_STORED;
}

BOOLEAN BTM_IsPowerManagerOn(void) {
    return TRUE;
}

static void btm_pm_check_stored(void) {
    for (UINT8 xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
        if (!(btm_cb.pm_mode_db[xx].state & BTM_PM_STORED_MASK)) continue;
        btm_cb.pm_mode_db[xx].state &= (UINT8)~BTM_PM_STORED_MASK;
        BTM_TRACE_DEBUG("btm_pm_check_stored :%d", xx);
        btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, xx, NULL);
        break;
    }
}

void btm_pm_proc_cmd_status(UINT8 status) {
    if (btm_cb.pm_pend_link >= MAX_L2CAP_LINKS) return;
    UINT8 link = btm_cb.pm_pend_link;
    UINT8 pm_status;
    if (status == 0) {
        btm_cb.pm_mode_db[link].state = BTM_PM_STS_PENDING;
        pm_status = BTM_PM_STS_PENDING;
    } else {
        pm_status = BTM_PM_STS_ERROR;
    }
    UINT8 id = btm_cb.pm_pend_id;
    if (id < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[id].mask & BTM_PM_REG_NOTIF))
        btm_cb.pm_reg_db[id].cback(btm_cb.acl_db[link].remote_addr, pm_status, 0, status);
    btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
    btm_pm_check_stored();
}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
    UINT8 ind = btm_handle_to_acl_index((UINT16)(hci_handle & 0x0FFF));
    if (ind >= MAX_L2CAP_LINKS) return;
    tBTM_PM_MCB* p_cb = &btm_cb.pm_mode_db[ind];
    tACL_CONN* p = &btm_cb.acl_db[ind];
    UINT8 old_state = p_cb->state;
    if (mode != BTM_PM_MD_ACTIVE) {
        p_cb->state = mode;
        p_cb->interval = interval;
    } else {
        if (BTM_GetNumScoLinks() == 0 && p->restore_pkt_types) {
            BTM_TRACE_DEBUG("btm mode change AFTER unsniffing; hci hdl 0x%x, types 0x%02x/0x%02x",
                            p->hci_handle, p->pkt_types_mask, p->restore_pkt_types);
            if (btsnd_hcic_change_conn_type(p->hci_handle, p->restore_pkt_types))
                p->pkt_types_mask = p->restore_pkt_types;
            p->restore_pkt_types = 0;
        }
        p_cb->state = BTM_PM_MD_ACTIVE;
        p_cb->interval = interval;
        /* a hold period has ended: the hold requests are spent */
        for (int xx = 0; xx < BTM_PM_NUM_SET_MODES; xx++)
            if (p_cb->req_mode[xx].mode == BTM_PM_MD_HOLD) p_cb->req_mode[xx].mode = BTM_PM_MD_ACTIVE;
    }
    if (old_state & BTM_PM_STORED_MASK) {
        btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, ind, NULL);
    } else {
        for (UINT8 zz = 0; zz < MAX_L2CAP_LINKS; zz++)
            if (btm_cb.pm_mode_db[zz].chg_ind) {
                btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, zz, NULL);
                break;
            }
    }
    btm_cont_rswitch_or_chglinkkey(p, btm_find_dev(p->remote_addr), hci_status);
    for (int yy = 0; yy < BTM_MAX_PM_RECORDS; yy++)
        if (btm_cb.pm_reg_db[yy].mask & BTM_PM_REG_NOTIF)
            btm_cb.pm_reg_db[yy].cback(p->remote_addr, mode, interval, hci_status);
}

/* status, handle, maximum transmit latency, maximum receive latency, ... */
void btm_pm_proc_ssr_evt(UINT8* p, UINT16 evt_len) {
    if (evt_len < 7) return;
    UINT8 status = p[0];
    UINT16 handle = (UINT16)((p[1] | (p[2] << 8)) & 0x0FFF);
    UINT16 max_rx_lat = (UINT16)(p[5] | (p[6] << 8));
    UINT8 ind = btm_handle_to_acl_index(handle);
    if (ind >= MAX_L2CAP_LINKS) return;
    UINT16 use_ssr = max_rx_lat == btm_cb.pm_mode_db[ind].interval ? 0 : 1;
    for (int yy = 0; yy < BTM_MAX_PM_RECORDS; yy++)
        if (btm_cb.pm_reg_db[yy].mask & BTM_PM_REG_NOTIF)
            btm_cb.pm_reg_db[yy].cback(btm_cb.acl_db[ind].remote_addr, BTM_PM_STS_SSR, use_ssr, status);
}

void btm_pm_reset(void) {
    tBTM_PM_STATUS_CBACK* cb = NULL;
    UINT8 link = btm_cb.pm_pend_link;
    UINT8 id = btm_cb.pm_pend_id;
    if (link < MAX_L2CAP_LINKS && id < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[id].mask & BTM_PM_REG_NOTIF))
        cb = btm_cb.pm_reg_db[id].cback;
    btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
    for (int xx = 0; xx < BTM_MAX_PM_RECORDS; xx++) {
        btm_cb.pm_reg_db[xx].mask = 0;
        btm_cb.pm_reg_db[xx].cback = NULL;
        btm_pm_forget_requests((UINT8)xx);
    }
    if (cb) cb(btm_cb.acl_db[link].remote_addr, BTM_PM_STS_ERROR, BTM_DEV_RESET, 0);
}
