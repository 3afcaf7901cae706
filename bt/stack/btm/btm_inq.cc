/* Inquiry (once or periodic, with the controller's event filter), the processing of
 * inquiry results into the inquiry database, and remote name requests. Stack task only;
 * results and completions come back through the callbacks given. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

#define BTM_INQ_MAX_RESPS 40
#define BTM_EXT_RESULT_FIXED 15 /* count, then one response of 14 bytes */
#define BTM_INQ_RESP_LEN 14

static const UINT8 general_inq_lap[3] = {0x9E, 0x8B, 0x33};
static const UINT8 limited_inq_lap[3] = {0x9E, 0x8B, 0x00};

#define V btm_cb.btm_inq_vars

static void free_bd_db(void) {
    if (V.p_bd_db) GKI_freebuf(V.p_bd_db);
    V.p_bd_db = NULL;
    V.num_bd_entries = 0;
    V.max_bd_entries = 0;
}

static void alloc_bd_db(void) {
    free_bd_db();
    V.p_bd_db = (tINQ_BDADDR*)GKI_getbuf(BTM_INQ_BD_DB_BYTES);
    if (V.p_bd_db) V.max_bd_entries = (UINT16)(BTM_INQ_BD_DB_BYTES / sizeof(tINQ_BDADDR));
}

/* the inquiry failed or was refused before it ran: tell the caller once */
static void inq_fail(void) {
    V.inq_cmpl_info.num_resp = 0;
    btm_process_inq_complete(BTM_ERR_PROCESSING);
}

static void initiate_inquiry(void) {
    btm_acl_update_busy_level(4);
    if (V.inq_active & BTM_SSP_INQUIRY_ACTIVE) {
        inq_fail();
        return;
    }
    UINT8 max = V.inqparms.max_resps;
    if (max > BTM_INQ_MAX_RESPS) max = BTM_INQ_MAX_RESPS;
    const UINT8* lap = (V.inq_active & BTM_LIMITED_INQUIRY_ACTIVE) ? limited_inq_lap : general_inq_lap;
    BOOLEAN ok;
    if (V.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) {
        ok = btsnd_hcic_per_inq_mode(V.per_max_delay, V.per_min_delay, lap, V.inqparms.duration, max);
    } else {
        alloc_bd_db();
        ok = btsnd_hcic_inquiry(lap, V.inqparms.duration, 0);
    }
    if (!ok) inq_fail();
}

UINT8 btm_set_inq_event_filter(UINT8 filter_cond_type, const UINT8* p_filt_cond) {
    UINT8 len;
    switch (filter_cond_type) {
        case 0:
            len = 0;
            break;
        case 1:
        case 2:
            len = 6;
            break;
        default:
            return BTM_ILLEGAL_VALUE;
    }
    V.inqfilt_active = TRUE;
    /* filter type 1: inquiry result */
    if (!btsnd_hcic_set_event_filter(1, filter_cond_type, len ? p_filt_cond : NULL, len)) {
        V.inqfilt_active = FALSE;
        return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
}

void btm_event_filter_complete(UINT8* p) {
    if (V.pending_filt_complete_event) {
        V.pending_filt_complete_event--;
        return;
    }
    if (!V.inqfilt_active) return;
    BOOLEAN failed = FALSE;
    if (p[0] != 0) {
        BTM_TRACE_WARNING("BTM Warning: Set Event Filter Failed (HCI returned 0x%x)", p[0]);
        failed = TRUE;
    }
    if (V.state == BTM_INQ_INACTIVE_STATE) {
        V.inqfilt_active = FALSE;
        return;
    }
    if (failed) {
        V.inqfilt_active = FALSE;
        inq_fail();
        V.state = BTM_INQ_INACTIVE_STATE;
        V.inq_active = BTM_INQUIRY_INACTIVE;
        return;
    }
    if (V.state == BTM_INQ_CLR_FILT_STATE) {
        if (btm_set_inq_event_filter(V.inqparms.filter_cond_type, V.inqparms.filter_cond) ==
            BTM_CMD_STARTED) {
            V.state = BTM_INQ_SET_FILT_STATE;
        } else {
            V.inqfilt_active = FALSE;
            inq_fail();
        }
    } else if (V.state == BTM_INQ_SET_FILT_STATE) {
        V.inqfilt_active = FALSE;
        V.state = BTM_INQ_ACTIVE_STATE;
        initiate_inquiry();
    }
}

static UINT8 start_common(tBTM_INQ_PARMS* p_inqparms, UINT8 active_bits) {
    V.inqparms = *p_inqparms;
    V.inq_cmpl_info.num_resp = 0;
    V.inq_active = active_bits;
    V.state = BTM_INQ_ACTIVE_STATE;
    if (p_inqparms->filter_cond_type != 0) {
        V.state = BTM_INQ_CLR_FILT_STATE;
        p_inqparms->filter_cond_type = 0;
    } else {
        V.state = BTM_INQ_SET_FILT_STATE;
    }
    UINT8 st = btm_set_inq_event_filter(0, NULL);
    if (st != BTM_CMD_STARTED) {
        V.state = BTM_INQ_INACTIVE_STATE;
        V.inq_active = BTM_INQUIRY_INACTIVE;
        V.inqfilt_active = FALSE;
        return st;
    }
    return BTM_CMD_STARTED;
}

UINT8 BTM_StartInquiry(tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                       tBTM_CMPL_CB* p_cmpl_cb) {
    BTM_TRACE_API("BTM_StartInquiry: mode: %d, dur: %d, rsps: %d, flt: %d", p_inqparms->mode,
                  p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type);
    if (V.inq_active || V.inqfilt_active) return BTM_BUSY;
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    if (p_inqparms->mode > BTM_LIMITED_INQUIRY || p_inqparms->filter_cond_type > 2) return BTM_ILLEGAL_VALUE;
    V.p_inq_results_cb = p_results_cb;
    V.p_inq_cmpl_cb = p_cmpl_cb;
    UINT8 bits =
        p_inqparms->mode == BTM_LIMITED_INQUIRY ? BTM_LIMITED_INQUIRY_ACTIVE : BTM_GENERAL_INQUIRY_ACTIVE;
    return start_common(p_inqparms, bits);
}

UINT8 BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS* p_inqparms, UINT16 max_delay, UINT16 min_delay,
                                 tBTM_INQ_RESULTS_CB* p_results_cb) {
    BTM_TRACE_API("BTM_SetPeriodicInquiryMode: mode: %d, dur: %d, rsps: %d, flt: %d, min: %d, max: %d",
                  p_inqparms->mode, p_inqparms->duration, p_inqparms->max_resps, p_inqparms->filter_cond_type,
                  min_delay, max_delay);
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    if (V.inq_active || V.inqfilt_active) return BTM_BUSY;
    if (p_inqparms->mode > BTM_LIMITED_INQUIRY) return BTM_ILLEGAL_VALUE;
    if (p_inqparms->duration < 1 || p_inqparms->duration > 48 || p_inqparms->duration >= min_delay ||
        min_delay < 2 || min_delay == 0xFFFF || min_delay >= max_delay || max_delay < 3)
        return BTM_ILLEGAL_VALUE;
    V.per_min_delay = min_delay;
    V.per_max_delay = max_delay;
    V.p_inq_results_cb = p_results_cb;
    V.p_inq_cmpl_cb = NULL;
    UINT8 bits = p_inqparms->mode == BTM_LIMITED_INQUIRY ? 0x0A : 0x09;
    return start_common(p_inqparms, bits);
}

UINT8 BTM_CancelInquiry(void) {
    BTM_TRACE_API("BTM_CancelInquiry called");
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    if (!V.inq_active || (V.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)) return BTM_SUCCESS;
    UINT8 st = BTM_SUCCESS;
    V.inq_active = BTM_INQUIRY_INACTIVE;
    V.state = BTM_INQ_INACTIVE_STATE;
    V.p_inq_results_cb = NULL;
    V.p_inq_cmpl_cb = NULL;
    if (V.inqfilt_active) {
        V.inqfilt_active = FALSE;
        V.pending_filt_complete_event++;
    } else if (!btsnd_hcic_inq_cancel()) {
        st = BTM_NO_RESOURCES;
    }
    btm_acl_update_busy_level(5);
    V.inq_counter++;
    free_bd_db();
    return st;
}

UINT8 BTM_CancelPeriodicInquiry(void) {
    BTM_TRACE_API("BTM_CancelPeriodicInquiry called");
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    if (!(V.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)) return BTM_SUCCESS;
    V.inq_active = BTM_INQUIRY_INACTIVE;
    V.state = BTM_INQ_INACTIVE_STATE;
    V.p_inq_results_cb = NULL;
    UINT8 st = btsnd_hcic_exit_per_inq() ? BTM_SUCCESS : BTM_NO_RESOURCES;
    if (V.inqfilt_active) {
        V.pending_filt_complete_event++;
        V.inqfilt_active = FALSE;
    }
    V.inq_counter++;
    return st;
}

UINT8 BTM_SetInquiryMode(UINT8 mode) {
    const UINT8* f = btm_cb.devcb.local_features;
    if (mode > BTM_INQ_RESULT_EXTENDED) return BTM_ILLEGAL_VALUE;
    if (mode == BTM_INQ_RESULT_WITH_RSSI && !(f[3] & 0x40)) return BTM_MODE_UNSUPPORTED;
    if (mode == BTM_INQ_RESULT_EXTENDED && !(f[6] & 0x01)) return BTM_MODE_UNSUPPORTED;
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    return btsnd_hcic_write_inquiry_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_IsInquiryActive(void) {
    return V.inq_active;
}
void BTM_SetInquiryFilterCallback(tBTM_FILTER_CB* p_cb) {
    V.p_inq_filter_cb = p_cb;
}

void btm_inq_stop_on_ssp(void) {
    if (!btm_cb.no_inc_ssp) return;
    if (V.state == BTM_INQ_ACTIVE_STATE) {
        if (V.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE)
            BTM_CancelPeriodicInquiry();
        else if (V.inq_active & (BTM_GENERAL_INQUIRY_ACTIVE | BTM_LIMITED_INQUIRY_ACTIVE))
            btsnd_hcic_inq_cancel();
    }
    V.inq_active |= BTM_SSP_INQUIRY_ACTIVE;
}

void btm_inq_clear_ssp(void) {
    V.inq_active &= (UINT8)~BTM_SSP_INQUIRY_ACTIVE;
}

/* Responses are {address (reversed), page-scan repetition, period mode, page-scan mode
 * (standard) or reserved, class (LSB first), clock offset, RSSI (not standard)}, 14 bytes
 * each; an extended result holds one response and then its EIR data. An event whose
 * length disagrees with its count is refused whole. */
void btm_process_inq_results(UINT8* p, UINT8 len, UINT8 inq_res_mode) {
    if (!V.inq_active) return;
    if (len < 1) return;
    UINT8 num = p[0];
    UINT16 eir_len = 0;
    if (inq_res_mode == BTM_INQ_RESULT_EXTENDED) {
        if (num != 1 || len < BTM_EXT_RESULT_FIXED) {
            BTM_TRACE_WARNING("btm_process_inq_results: extended result of %d responses in %d bytes refused",
                              num, len);
            return;
        }
        eir_len = (UINT16)(len - BTM_EXT_RESULT_FIXED);
        if (eir_len > BTM_EIR_MAX_LEN) eir_len = BTM_EIR_MAX_LEN;
    } else if ((UINT16)len != 1 + (UINT16)num * BTM_INQ_RESP_LEN) {
        BTM_TRACE_WARNING("btm_process_inq_results: %d responses in %d bytes refused", num, len);
        return;
    }
    BOOLEAN is_new = TRUE;
    for (UINT8 r = 0; r < num; r++) {
        const UINT8* q = p + 1 + r * BTM_INQ_RESP_LEN;
        if (V.inqparms.max_resps && V.inq_cmpl_info.num_resp >= V.inqparms.max_resps) return;
        BD_ADDR bda;
        for (int i = 0; i < 6; i++) bda[i] = q[5 - i];
        UINT8 psrm = q[6], pspm = q[7], psm = 0;
        const UINT8* c = q + 8;
        if (inq_res_mode == BTM_INQ_RESULT_STANDARD) {
            psm = q[8];
            c = q + 9;
        }
        DEV_CLASS dc = {c[2], c[1], c[0]};
        UINT16 clk = (UINT16)(c[3] | (c[4] << 8));
        INT8 rssi = inq_res_mode == BTM_INQ_RESULT_STANDARD ? 127 : (INT8)c[5];
        tINQ_DB_ENT* p_i = btm_inq_db_find(bda);
        BOOLEAN update = FALSE;
        if ((V.inq_active & (BTM_GENERAL_INQUIRY_ACTIVE | BTM_LIMITED_INQUIRY_ACTIVE)) && V.p_bd_db) {
            BOOLEAN dup = FALSE;
            for (UINT16 k = 0; k < V.num_bd_entries; k++)
                if (V.p_bd_db[k].inq_count == V.inq_counter &&
                    !memcmp(V.p_bd_db[k].bd_addr, bda, BD_ADDR_LEN))
                    dup = TRUE;
            if (dup) {
                if (rssi != 0 && V.inqparms.report_dup && p_i && rssi > p_i->inq_info.results.rssi) {
                    BTM_TRACE_DEBUG("update RSSI new:%d, old:%d", rssi, p_i->inq_info.results.rssi);
                    p_i->inq_info.results.rssi = rssi;
                    update = TRUE;
                } else {
                    continue;
                }
            } else if (V.num_bd_entries < V.max_bd_entries) {
                V.p_bd_db[V.num_bd_entries].inq_count = V.inq_counter;
                memcpy(V.p_bd_db[V.num_bd_entries].bd_addr, bda, BD_ADDR_LEN);
                V.num_bd_entries++;
            }
        }
        if (V.p_inq_filter_cb && V.p_inq_filter_cb(bda, dc) == 0) continue;
        if (!p_i) {
            p_i = btm_inq_db_new(bda);
            is_new = TRUE;
        } else if (p_i->inq_count == V.inq_counter) {
            is_new = FALSE;
        }
        tBTM_INQ_RESULTS* res = &p_i->inq_info.results;
        res->rssi = rssi;
        if (is_new) {
            res->page_scan_rep_mode = psrm;
            res->page_scan_per_mode = pspm;
            res->page_scan_mode = psm;
            memcpy(res->dev_class, dc, DEV_CLASS_LEN);
            res->clock_offset = (UINT16)(clk | 0x8000);
            p_i->time_of_resp = GKI_get_tick_count();
            p_i->inq_count = V.inq_counter;
            p_i->inq_info.appl_knows_rem_name = FALSE;
            V.inq_cmpl_info.num_resp++;
            if ((V.inq_active & (BTM_GENERAL_INQUIRY_ACTIVE | BTM_LIMITED_INQUIRY_ACTIVE)) &&
                V.inqparms.max_resps && V.inq_cmpl_info.num_resp == V.inqparms.max_resps) {
                btsnd_hcic_inq_cancel();
                btm_acl_update_busy_level(5);
            }
            if (inq_res_mode == BTM_INQ_RESULT_EXTENDED) {
                res->eir_uuid[0] = res->eir_uuid[1] = 0;
                btm_set_eir_uuid_len(q + BTM_INQ_RESP_LEN, eir_len, res);
            }
        }
        if (is_new || update) {
            UINT8* eir =
                (is_new && inq_res_mode == BTM_INQ_RESULT_EXTENDED) ? (UINT8*)q + BTM_INQ_RESP_LEN : NULL;
            if (V.p_inq_results_cb) V.p_inq_results_cb(res, eir);
            if (V.p_inq_change_cb) V.p_inq_change_cb(res, TRUE);
        }
    }
}

void btm_process_inq_complete(UINT8 status) {
    btm_acl_update_busy_level(5);
    if (!V.inq_active) return;
    V.inq_counter++;
    V.inq_cmpl_info.status = status ? BTM_ERR_PROCESSING : BTM_SUCCESS;
    if (V.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) return;
    V.state = BTM_INQ_INACTIVE_STATE;
    free_bd_db();
    if (status == 0 && (btm_cb.devcb.local_features[3] & 0x40)) btm_sort_inq_result();
    tBTM_CMPL_CB* cb = V.p_inq_cmpl_cb;
    V.p_inq_cmpl_cb = NULL;
    V.p_inq_results_cb = NULL;
    V.inq_active = BTM_INQUIRY_INACTIVE;
    BTM_TRACE_DEBUG("BTM Inq Compl Callback: status 0x%02x, num results %d", V.inq_cmpl_info.status,
                    V.inq_cmpl_info.num_resp);
    if (cb) cb(&V.inq_cmpl_info);
}

void btm_inq_db_reset(void) {
    if (V.inq_active) {
        UINT8 was = V.inq_active;
        tBTM_CMPL_CB* cb = V.p_inq_cmpl_cb;
        V.inq_active = BTM_INQUIRY_INACTIVE;
        if (!(was & BTM_PERIODIC_INQUIRY_ACTIVE) && cb) {
            tBTM_INQUIRY_CMPL c = {BTM_SUCCESS, 0};
            cb(&c);
        }
    }
    if (V.remname_active) {
        btu_stop_timer(&V.rmt_name_timer_ent);
        V.remname_active = FALSE;
        memset(V.remname_bda, 0, BD_ADDR_LEN);
        tBTM_CMPL_CB* cb = V.p_remname_cmpl_cb;
        V.p_remname_cmpl_cb = NULL;
        if (cb) {
            tBTM_REMOTE_DEV_NAME n;
            memset(&n, 0, sizeof n);
            n.status = BTM_DEV_RESET;
            cb(&n);
        }
    }
    V.inqfilt_active = FALSE;
    V.state = BTM_INQ_INACTIVE_STATE;
    V.pending_filt_complete_event = 0;
    V.p_inq_results_cb = NULL;
    V.p_inq_cmpl_cb = NULL;
    btm_clr_inq_db(NULL);
    free_bd_db();
    V.discoverable_mode = 0;
    V.connectable_mode = 0;
    V.page_scan_type = 0;
    V.inq_scan_type = 0;
}

/* ---------------- remote names ---------------- */

UINT8 btm_initiate_rem_name(const BD_ADDR remote_bda, tBTM_INQ_INFO* p_cur, UINT8 origin, UINT32 timeout,
                            tBTM_CMPL_CB* p_cb) {
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    if (origin == 2) return btsnd_hcic_rmt_name_req(remote_bda, 1, 0, 0) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    if (origin != 1) return BTM_ILLEGAL_VALUE;
    if (V.remname_active) return BTM_BUSY;
    V.p_remname_cmpl_cb = p_cb;
    memcpy(V.remname_bda, remote_bda, BD_ADDR_LEN);
    btu_start_timer(&V.rmt_name_timer_ent, BTU_TTYPE_BTM_RMT_NAME, timeout);
    BOOLEAN ok;
    if (p_cur) {
        tBTM_INQ_RESULTS* r = &p_cur->results;
        ok = btsnd_hcic_rmt_name_req(remote_bda, r->page_scan_rep_mode, r->page_scan_mode,
                                     (UINT16)(r->clock_offset | 0x8000));
    } else {
        ok = btsnd_hcic_rmt_name_req(remote_bda, 1, 0, 0);
    }
    if (!ok) {
        btu_stop_timer(&V.rmt_name_timer_ent);
        V.p_remname_cmpl_cb = NULL;
        memset(V.remname_bda, 0, BD_ADDR_LEN);
        return BTM_NO_RESOURCES;
    }
    V.remname_active = TRUE;
    return BTM_CMD_STARTED;
}

UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
    BTM_TRACE_API("BTM_ReadRemoteDeviceName: bd addr [%02x%02x%02x%02x%02x%02x]", remote_bda[0],
                  remote_bda[1], remote_bda[2], remote_bda[3], remote_bda[4], remote_bda[5]);
    tINQ_DB_ENT* p_i = btm_inq_db_find(remote_bda);
    return btm_initiate_rem_name(remote_bda, p_i ? &p_i->inq_info : NULL, 1, 40, p_cb);
}

void btm_process_remote_name(BD_ADDR bda, UINT8* bdn, UINT16 evt_len, UINT8 hci_status) {
    if (!bda) {
        BTM_TRACE_ERROR("btm_process_remote_name() got NULL BDA");
        return;
    }
    BTM_TRACE_EVENT("BDA %02x:%02x:%02x:%02x:%02x:%02x", bda[0], bda[1], bda[2], bda[3], bda[4], bda[5]);
    BTM_TRACE_EVENT("Inquire BDA %02x:%02x:%02x:%02x:%02x:%02x", V.remname_bda[0], V.remname_bda[1],
                    V.remname_bda[2], V.remname_bda[3], V.remname_bda[4], V.remname_bda[5]);
    if (!V.remname_active || memcmp(bda, V.remname_bda, BD_ADDR_LEN)) return;
    btu_stop_timer(&V.rmt_name_timer_ent);
    V.remname_active = FALSE;
    tBTM_REMOTE_DEV_NAME n;
    memset(&n, 0, sizeof n);
    if (hci_status == 0 && bdn) {
        UINT16 l = evt_len > BTM_MAX_REM_BD_NAME_LEN ? BTM_MAX_REM_BD_NAME_LEN : evt_len;
        /* the name ends at its first zero, if it has one */
        UINT16 k = 0;
        while (k < l && bdn[k]) k++;
        memcpy(n.remote_bd_name, bdn, k);
        n.length = k;
        n.status = BTM_SUCCESS;
    } else {
        n.status = BTM_REM_NAME_FAILED;
    }
    tBTM_CMPL_CB* cb = V.p_remname_cmpl_cb;
    V.p_remname_cmpl_cb = NULL;
    memset(V.remname_bda, 0, BD_ADDR_LEN);
    if (cb) cb(&n);
}

void btm_inq_rmt_name_failed(void) {
    BTM_TRACE_ERROR("btm_inq_rmt_name_failed()  remname_active=%d", V.remname_active);
    if (V.remname_active) btm_process_remote_name(V.remname_bda, NULL, 0, 0x1F);
    btm_sec_rmt_name_request_complete(NULL, NULL, 0x1F);
}

UINT8 BTM_CancelRemoteDeviceName(void) {
    BTM_TRACE_API("BTM_CancelRemoteDeviceName()");
    if (!V.remname_active) return BTM_WRONG_MODE;
    return btsnd_hcic_rmt_name_req_cancel(V.remname_bda) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

/* ---------------- scan modes ---------------- */

#define BTM_DEFAULT_SCAN_WINDOW 18
#define BTM_DEFAULT_DISC_INTERVAL 2048
#define BTM_DEFAULT_CONN_INTERVAL 2048
#define BTM_SCAN_WINDOW_MIN 17
#define BTM_SCAN_INTERVAL_MIN 18
#define BTM_SCAN_MAX 4096
#define BTM_INQ_TX_POWER_MIN (-70)
#define BTM_INQ_TX_POWER_MAX 20
#define BTM_INQ_TX_POWER_TIMEOUT 3

#define INQUIRY_SCAN_ENABLED 0x01
#define PAGE_SCAN_ENABLED 0x02

static BOOLEAN scan_params_ok(UINT16 window, UINT16 interval) {
    return window >= BTM_SCAN_WINDOW_MIN && window <= BTM_SCAN_MAX && interval >= BTM_SCAN_INTERVAL_MIN &&
           interval <= BTM_SCAN_MAX && interval >= window;
}

/* reset complete: the scan settings the controller starts with */
void btm_inq_scan_defaults(void) {
    V.page_scan_window = BTM_DEFAULT_SCAN_WINDOW;
    V.page_scan_period = BTM_DEFAULT_CONN_INTERVAL;
    V.inq_scan_window = BTM_DEFAULT_SCAN_WINDOW;
    V.inq_scan_period = 4096;
    V.inq_scan_type = 0;
    V.page_scan_type = 0;
}

UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval) {
    if (inq_mode > 2) return BTM_ILLEGAL_VALUE;
    if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_LOCAL_VER) return BTM_DEV_RESET;
    if (!window) window = BTM_DEFAULT_SCAN_WINDOW;
    if (!interval) interval = BTM_DEFAULT_DISC_INTERVAL;
    BTM_TRACE_API("BTM_SetDiscoverability: mode %d [NonDisc-0, Lim-1, Gen-2], window 0x%04x, interval 0x%04x",
                  inq_mode, window, interval);
    if (inq_mode != 0) {
        if (!scan_params_ok(window, interval)) return BTM_ILLEGAL_VALUE;
        UINT8 laps[2][3];
        UINT8 n = 0;
        if (inq_mode == 1) memcpy(laps[n++], limited_inq_lap, 3);
        memcpy(laps[n++], general_inq_lap, 3);
        if (!btsnd_hcic_write_cur_iac_lap(n, laps)) return BTM_NO_RESOURCES;
    }
    if (window != V.inq_scan_window || interval != V.inq_scan_period) {
        if (!btsnd_hcic_write_inqscan_cfg(interval, window)) return BTM_NO_RESOURCES;
        V.inq_scan_window = window;
        V.inq_scan_period = interval;
    }
    UINT8 scan = 0;
    if (inq_mode != 0) scan |= INQUIRY_SCAN_ENABLED;
    if (V.connectable_mode & 1) scan |= PAGE_SCAN_ENABLED;
    if (!btsnd_hcic_write_scan_enable(scan)) return BTM_NO_RESOURCES;
    V.discoverable_mode = (UINT16)((V.discoverable_mode & ~0x0003) | inq_mode);

    /* the class of device tells whether the discoverability is limited */
    const UINT8* cod = BTM_ReadDeviceClass();
    if (cod && (BOOLEAN)((cod[1] & 0x20) != 0) != (BOOLEAN)(inq_mode & 1)) {
        DEV_CLASS dc;
        memcpy(dc, cod, DEV_CLASS_LEN);
        if (inq_mode & 1)
            dc[1] |= 0x20;
        else
            dc[1] &= (UINT8)~0x20;
        dc[2] &= (UINT8)~0x03;
        BTM_SetDeviceClass(dc);
    }
    return BTM_SUCCESS;
}

UINT8 BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval) {
    if (page_mode > 1) return BTM_ILLEGAL_VALUE;
    if (btm_cb.devcb.state < BTM_DEV_STATE_WAIT_LOCAL_VER) return BTM_DEV_RESET;
    if (!window) window = BTM_DEFAULT_SCAN_WINDOW;
    if (!interval) interval = BTM_DEFAULT_CONN_INTERVAL;
    BTM_TRACE_API("BTM_SetConnectability: mode %d [NonConn-0, Conn-1], window 0x%04x, interval 0x%04x",
                  page_mode, window, interval);
    if (page_mode == 1 && !scan_params_ok(window, interval)) return BTM_ILLEGAL_VALUE;
    if (window != V.page_scan_window || interval != V.page_scan_period) {
        V.page_scan_window = window;
        V.page_scan_period = interval;
        if (!btsnd_hcic_write_pagescan_cfg(interval, window)) return BTM_NO_RESOURCES;
    }
    UINT8 scan = 0;
    if (page_mode == 1) scan |= PAGE_SCAN_ENABLED;
    if (V.discoverable_mode & 0x0003) scan |= INQUIRY_SCAN_ENABLED;
    if (!btsnd_hcic_write_scan_enable(scan)) return BTM_NO_RESOURCES;
    V.connectable_mode = (UINT16)((V.connectable_mode & ~0x0001) | page_mode);
    return BTM_SUCCESS;
}

UINT8 BTM_ReadDiscoverability(UINT16* p_window, UINT16* p_interval) {
    if (p_window) *p_window = V.inq_scan_window;
    if (p_interval) *p_interval = V.inq_scan_period;
    return (UINT8)V.discoverable_mode;
}

UINT8 BTM_ReadConnectability(UINT16* p_window, UINT16* p_interval) {
    if (p_window) *p_window = V.page_scan_window;
    if (p_interval) *p_interval = V.page_scan_period;
    return (UINT8)V.connectable_mode;
}

static UINT8 set_scan_type(UINT16 scan_type, UINT8 feature_bit, UINT16* p_stored, BOOLEAN (*send)(UINT8)) {
    if (scan_type > 1) return BTM_ILLEGAL_VALUE;
    if (!(btm_cb.devcb.local_features[3] & feature_bit)) return BTM_MODE_UNSUPPORTED;
    if (scan_type == *p_stored) return BTM_SUCCESS;
    if (!BTM_IsDeviceUp()) return BTM_WRONG_MODE;
    if (!send((UINT8)scan_type)) return BTM_NO_RESOURCES;
    *p_stored = scan_type;
    return BTM_SUCCESS;
}

UINT8 BTM_SetPageScanType(UINT16 scan_type) {
    BTM_TRACE_API("BTM_SetPageScanType");
    return set_scan_type(scan_type, 0x20, &V.page_scan_type, btsnd_hcic_write_pagescan_type);
}

UINT8 BTM_SetInquiryScanType(UINT16 scan_type) {
    BTM_TRACE_API("BTM_SetInquiryScanType");
    return set_scan_type(scan_type, 0x10, &V.inq_scan_type, btsnd_hcic_write_inqscan_type);
}

/* ---------------- inquiry transmit power ---------------- */

UINT8 BTM_WriteInquiryTxPower(INT8 level) {
    if (level < BTM_INQ_TX_POWER_MIN || level > BTM_INQ_TX_POWER_MAX) return BTM_ILLEGAL_VALUE;
    return btsnd_hcic_write_inq_tx_power((UINT8)level) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB* p_cb) {
    if (V.p_inq_tx_power_cmpl_cb) return BTM_BUSY;
    btu_start_timer(&V.inq_timer_ent, BTU_TTYPE_BTM_ACL, BTM_INQ_TX_POWER_TIMEOUT);
    V.p_inq_tx_power_cmpl_cb = p_cb;
    if (!btsnd_hcic_read_inq_tx_power()) {
        V.p_inq_tx_power_cmpl_cb = NULL;
        btu_stop_timer(&V.inq_timer_ent);
        return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
}

/* Command Complete return parameters: status, power */
void btm_read_linq_tx_power_complete(UINT8* p) {
    btu_stop_timer(&V.inq_timer_ent);
    tBTM_CMPL_CB* cb = V.p_inq_tx_power_cmpl_cb;
    V.p_inq_tx_power_cmpl_cb = NULL;
    if (!cb) return;
    tBTM_INQ_TXPWR_RESULTS r;
    memset(&r, 0, sizeof r);
    r.hci_status = p[0];
    if (p[0] == 0) {
        r.tx_power = (INT8)p[1];
        r.status = BTM_SUCCESS;
    } else {
        r.status = BTM_ERR_PROCESSING;
    }
    BTM_TRACE_EVENT("BTM INQ TX POWER Complete: tx_power %d, hci status 0x%02x", r.tx_power, r.hci_status);
    cb(&r);
}
