/*
 * The AV stream machine: one table per state, each row two actions and the next state,
 * and the turning of AVDTP stream callbacks into stream events.
 */
#include <string.h>

#include "bt_trace.h"
#include "bta_av_int.h"

/* action ids: indices into bta_av_a2d_action */
enum {
    BTA_AV_DO_DISC,
    BTA_AV_CLEANUP,
    BTA_AV_FREE_SDB,
    BTA_AV_CONFIG_IND,
    BTA_AV_DISCONNECT_REQ,
    BTA_AV_SECURITY_REQ,
    BTA_AV_SECURITY_RSP,
    BTA_AV_SETCONFIG_RSP,
    BTA_AV_ST_RC_TIMER,
    BTA_AV_STR_OPENED,
    BTA_AV_SECURITY_IND,
    BTA_AV_SECURITY_CFM,
    BTA_AV_DO_CLOSE,
    BTA_AV_CONNECT_REQ,
    BTA_AV_SDP_FAILED,
    BTA_AV_DISC_RESULTS,
    BTA_AV_DISC_RES_AS_ACP,
    BTA_AV_OPEN_FAILED,
    BTA_AV_GETCAP_RESULTS,
    BTA_AV_SETCONFIG_REJ,
    BTA_AV_DISCOVER_REQ,
    BTA_AV_CONN_FAILED,
    BTA_AV_DO_START,
    BTA_AV_STR_STOPPED,
    BTA_AV_RECONFIG,
    BTA_AV_DATA_PATH,
    BTA_AV_START_OK,
    BTA_AV_START_FAILED,
    BTA_AV_STR_CLOSED,
    BTA_AV_CLR_CONG,
    BTA_AV_SUSPEND_CFM,
    BTA_AV_RCFG_STR_OK,
    BTA_AV_RCFG_FAILED,
    BTA_AV_RCFG_CONNECT,
    BTA_AV_RCFG_DISCNTD,
    BTA_AV_SUSPEND_CONT,
    BTA_AV_RCFG_CFM,
    BTA_AV_RCFG_OPEN,
    BTA_AV_SECURITY_REJ,
    BTA_AV_OPEN_RC,
    BTA_AV_CHK_2ND_START,
    BTA_AV_SAVE_CAPS,
    BTA_AV_SET_USE_RC,
    BTA_AV_CCO_CLOSE,
    BTA_AV_SWITCH_ROLE,
    BTA_AV_ROLE_RES,
    BTA_AV_DELAY_CO,
    BTA_AV_OPEN_AT_INC,
    BTA_AV_NUM_SACTIONS
};
#define BTA_AV_SIGNORE BTA_AV_NUM_SACTIONS

const tBTA_AV_ACT bta_av_a2d_action[] = {
    bta_av_do_disc_a2d,     bta_av_cleanup,      bta_av_free_sdb,       bta_av_config_ind,
    bta_av_disconnect_req,  bta_av_security_req, bta_av_security_rsp,   bta_av_setconfig_rsp,
    bta_av_st_rc_timer,     bta_av_str_opened,   bta_av_security_ind,   bta_av_security_cfm,
    bta_av_do_close,        bta_av_connect_req,  bta_av_sdp_failed,     bta_av_disc_results,
    bta_av_disc_res_as_acp, bta_av_open_failed,  bta_av_getcap_results, bta_av_setconfig_rej,
    bta_av_discover_req,    bta_av_conn_failed,  bta_av_do_start,       bta_av_str_stopped,
    bta_av_reconfig,        bta_av_data_path,    bta_av_start_ok,       bta_av_start_failed,
    bta_av_str_closed,      bta_av_clr_cong,     bta_av_suspend_cfm,    bta_av_rcfg_str_ok,
    bta_av_rcfg_failed,     bta_av_rcfg_connect, bta_av_rcfg_discntd,   bta_av_suspend_cont,
    bta_av_rcfg_cfm,        bta_av_rcfg_open,    bta_av_security_rej,   bta_av_open_rc,
    bta_av_chk_2nd_start,   bta_av_save_caps,    bta_av_set_use_rc,     bta_av_cco_close,
    bta_av_switch_role,     bta_av_role_res,     bta_av_delay_co,       bta_av_open_at_inc};
static_assert(sizeof(bta_av_a2d_action) / sizeof(bta_av_a2d_action[0]) == BTA_AV_NUM_SACTIONS,
              "one function per action id");

/* Each state lists its rows; an event without a row runs nothing and keeps the state. */
typedef struct {
    UINT16 event;
    UINT8 act1, act2, next;
} tBTA_AV_SST_ROW;
#define N BTA_AV_SIGNORE
#define ROW(ev, a1, a2, nx) \
    { ev, a1, a2, nx }

static const tBTA_AV_SST_ROW bta_av_sst_init[] = {
    ROW(BTA_AV_API_OPEN_EVT, BTA_AV_DO_DISC, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_API_CLOSE_EVT, BTA_AV_CLEANUP, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_SDP_DISC_OK_EVT, BTA_AV_FREE_SDB, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_FREE_SDB, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_ACP_CONNECT_EVT, N, N, BTA_AV_INCOMING_SST),
};

static const tBTA_AV_SST_ROW bta_av_sst_incoming[] = {
    ROW(BTA_AV_API_OPEN_EVT, BTA_AV_OPEN_AT_INC, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_API_CLOSE_EVT, BTA_AV_CCO_CLOSE, BTA_AV_DISCONNECT_REQ, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_API_PROTECT_REQ_EVT, BTA_AV_SECURITY_REQ, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_API_PROTECT_RSP_EVT, BTA_AV_SECURITY_RSP, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_CI_SETCONFIG_OK_EVT, BTA_AV_SETCONFIG_RSP, BTA_AV_ST_RC_TIMER, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_CI_SETCONFIG_FAIL_EVT, BTA_AV_SETCONFIG_RSP, BTA_AV_CLEANUP, BTA_AV_INIT_SST),
    ROW(BTA_AV_SDP_DISC_OK_EVT, BTA_AV_FREE_SDB, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_FREE_SDB, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RES_AS_ACP, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_SAVE_CAPS, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_STR_OPEN_OK_EVT, BTA_AV_STR_OPENED, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_CLOSE_EVT, BTA_AV_CCO_CLOSE, BTA_AV_CLEANUP, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_CONFIG_IND, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_IND, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_SECURITY_CFM, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_CCO_CLOSE, BTA_AV_CLEANUP, BTA_AV_INIT_SST),
    ROW(BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, N, BTA_AV_INCOMING_SST),
};

static const tBTA_AV_SST_ROW bta_av_sst_opening[] = {
    ROW(BTA_AV_API_CLOSE_EVT, BTA_AV_DO_CLOSE, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_API_PROTECT_REQ_EVT, BTA_AV_SECURITY_REQ, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_API_PROTECT_RSP_EVT, BTA_AV_SECURITY_RSP, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_SDP_DISC_OK_EVT, BTA_AV_CONNECT_REQ, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_SDP_FAILED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RESULTS, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_STR_DISC_FAIL_EVT, BTA_AV_OPEN_FAILED, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_GETCAP_RESULTS, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_STR_GETCAP_FAIL_EVT, BTA_AV_OPEN_FAILED, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_OPEN_OK_EVT, BTA_AV_ST_RC_TIMER, BTA_AV_STR_OPENED, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_OPEN_FAIL_EVT, BTA_AV_OPEN_FAILED, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_CONFIG_IND, N, BTA_AV_INCOMING_SST),
    ROW(BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_IND, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_SECURITY_CFM, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_AVRC_TIMER_EVT, BTA_AV_SWITCH_ROLE, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_AVDT_CONNECT_EVT, BTA_AV_DISCOVER_REQ, N, BTA_AV_OPENING_SST),
    ROW(BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_CONN_FAILED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, N, BTA_AV_OPENING_SST),
};

static const tBTA_AV_SST_ROW bta_av_sst_open[] = {
    ROW(BTA_AV_API_CLOSE_EVT, BTA_AV_DO_CLOSE, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_AP_START_EVT, BTA_AV_DO_START, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_AP_STOP_EVT, BTA_AV_STR_STOPPED, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_API_RECONFIG_EVT, BTA_AV_RECONFIG, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_API_PROTECT_REQ_EVT, BTA_AV_SECURITY_REQ, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_API_PROTECT_RSP_EVT, BTA_AV_SECURITY_RSP, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_API_RC_OPEN_EVT, BTA_AV_SET_USE_RC, BTA_AV_OPEN_RC, BTA_AV_OPEN_SST),
    ROW(BTA_AV_SRC_DATA_READY_EVT, BTA_AV_DATA_PATH, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_SDP_DISC_OK_EVT, BTA_AV_FREE_SDB, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_FREE_SDB, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_SAVE_CAPS, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_START_OK_EVT, BTA_AV_START_OK, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_START_FAIL_EVT, BTA_AV_START_FAILED, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_CLOSE_EVT, BTA_AV_STR_CLOSED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_IND, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_SECURITY_CFM_EVT, BTA_AV_SECURITY_CFM, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_WRITE_CFM_EVT, BTA_AV_CLR_CONG, BTA_AV_DATA_PATH, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_SUSPEND_CFM_EVT, BTA_AV_SUSPEND_CFM, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_AVRC_TIMER_EVT, BTA_AV_OPEN_RC, BTA_AV_CHK_2ND_START, BTA_AV_OPEN_SST),
    ROW(BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_STR_CLOSED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_ROLE_CHANGE_EVT, BTA_AV_ROLE_RES, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, N, BTA_AV_OPEN_SST),
};

static const tBTA_AV_SST_ROW bta_av_sst_rcfg[] = {
    ROW(BTA_AV_API_CLOSE_EVT, BTA_AV_DISCONNECT_REQ, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_SDP_DISC_OK_EVT, BTA_AV_FREE_SDB, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_FREE_SDB, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_DISC_OK_EVT, BTA_AV_DISC_RESULTS, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_DISC_FAIL_EVT, BTA_AV_STR_CLOSED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_GETCAP_OK_EVT, BTA_AV_GETCAP_RESULTS, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_GETCAP_FAIL_EVT, BTA_AV_STR_CLOSED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_OPEN_OK_EVT, BTA_AV_RCFG_STR_OK, N, BTA_AV_OPEN_SST),
    ROW(BTA_AV_STR_OPEN_FAIL_EVT, BTA_AV_RCFG_FAILED, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_CLOSE_EVT, BTA_AV_RCFG_CONNECT, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_SUSPEND_CFM_EVT, BTA_AV_SUSPEND_CONT, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_STR_RECONFIG_CFM_EVT, BTA_AV_RCFG_CFM, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_AVDT_CONNECT_EVT, BTA_AV_RCFG_OPEN, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_RCFG_DISCNTD, N, BTA_AV_RCFG_SST),
    ROW(BTA_AV_AVDT_DELAY_RPT_EVT, BTA_AV_DELAY_CO, N, BTA_AV_RCFG_SST),
};

static const tBTA_AV_SST_ROW bta_av_sst_closing[] = {
    ROW(BTA_AV_API_CLOSE_EVT, BTA_AV_DISCONNECT_REQ, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_SDP_DISC_OK_EVT, BTA_AV_SDP_FAILED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_SDP_DISC_FAIL_EVT, BTA_AV_SDP_FAILED, N, BTA_AV_INIT_SST),
    ROW(BTA_AV_STR_OPEN_OK_EVT, BTA_AV_DO_CLOSE, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_OPEN_FAIL_EVT, BTA_AV_DISCONNECT_REQ, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_CLOSE_EVT, BTA_AV_DISCONNECT_REQ, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_CONFIG_IND_EVT, BTA_AV_SETCONFIG_REJ, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_STR_SECURITY_IND_EVT, BTA_AV_SECURITY_REJ, N, BTA_AV_CLOSING_SST),
    ROW(BTA_AV_AVDT_DISCONNECT_EVT, BTA_AV_STR_CLOSED, N, BTA_AV_INIT_SST),
};
#undef ROW
#undef N

typedef struct {
    const tBTA_AV_SST_ROW* rows;
    size_t num;
} tBTA_AV_SST_TBL;
#define TBL(t) \
    { t, sizeof(t) / sizeof(t[0]) }
static const tBTA_AV_SST_TBL bta_av_sst_tbl[BTA_AV_NUM_SST] = {
    TBL(bta_av_sst_init), TBL(bta_av_sst_incoming), TBL(bta_av_sst_opening),
    TBL(bta_av_sst_open), TBL(bta_av_sst_rcfg),     TBL(bta_av_sst_closing)};
#undef TBL

void bta_av_ssm_execute(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data) {
    if (p_scb == NULL) {
        APPL_TRACE_ERROR("AV channel not registered");
        return;
    }
    if (event == BTA_AV_STR_CONFIG_IND_EVT && p_scb->state == BTA_AV_INIT_SST) {
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            tBTA_AV_SCB* p_other = bta_av_cb.p_scb[i];
            if (p_other && p_other != p_scb && p_other->state == BTA_AV_INCOMING_SST) {
                p_other->state = BTA_AV_INIT_SST;
                p_other->coll_mask = 0;
                p_scb->state = BTA_AV_INCOMING_SST;
                break;
            }
        }
    }
    if (p_scb->state >= BTA_AV_NUM_SST) return;
    APPL_TRACE_EVENT("AV Sevent=0x%x state=%d", event, p_scb->state);
    const tBTA_AV_SST_TBL* tbl = &bta_av_sst_tbl[p_scb->state];
    for (size_t i = 0; i < tbl->num; i++) {
        const tBTA_AV_SST_ROW row = tbl->rows[i];
        if (row.event != event) continue;
        /* the next state is in place before the actions run */
        p_scb->state = row.next;
        if (row.act1 != BTA_AV_SIGNORE) p_scb->p_act_tbl[row.act1](p_scb, p_data);
        if (row.act2 != BTA_AV_SIGNORE) p_scb->p_act_tbl[row.act2](p_scb, p_data);
        return;
    }
}

BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB* p_scb) {
    return p_scb && p_scb->state == BTA_AV_OPENING_SST;
}
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB* p_scb) {
    return p_scb && p_scb->state == BTA_AV_INCOMING_SST;
}
BOOLEAN bta_av_is_rcfg_sst(tBTA_AV_SCB* p_scb) {
    return p_scb && p_scb->state == BTA_AV_RCFG_SST;
}
void bta_av_set_scb_sst_init(tBTA_AV_SCB* p_scb) {
    if (p_scb) p_scb->state = BTA_AV_INIT_SST;
}

/* ---- AVDTP stream callbacks ---- */

static UINT16 bta_av_stream_evt(UINT8 avdt_event, UINT8 err) {
    const BOOLEAN ok = err == 0;
    switch (avdt_event) {
        case AVDT_DISCOVER_CFM_EVT:
            return ok ? BTA_AV_STR_DISC_OK_EVT : BTA_AV_STR_DISC_FAIL_EVT;
        case AVDT_GETCAP_CFM_EVT:
            return ok ? BTA_AV_STR_GETCAP_OK_EVT : BTA_AV_STR_GETCAP_FAIL_EVT;
        case AVDT_OPEN_CFM_EVT:
            return ok ? BTA_AV_STR_OPEN_OK_EVT : BTA_AV_STR_OPEN_FAIL_EVT;
        case AVDT_OPEN_IND_EVT:
            return BTA_AV_STR_OPEN_OK_EVT;
        case AVDT_CONFIG_IND_EVT:
            return BTA_AV_STR_CONFIG_IND_EVT;
        case AVDT_START_CFM_EVT:
            return ok ? BTA_AV_STR_START_OK_EVT : BTA_AV_STR_START_FAIL_EVT;
        case AVDT_START_IND_EVT:
            return BTA_AV_STR_START_OK_EVT;
        case AVDT_SUSPEND_CFM_EVT:
        case AVDT_SUSPEND_IND_EVT:
            return BTA_AV_STR_SUSPEND_CFM_EVT;
        case AVDT_CLOSE_CFM_EVT:
        case AVDT_CLOSE_IND_EVT:
            return BTA_AV_STR_CLOSE_EVT;
        case AVDT_RECONFIG_CFM_EVT:
            return BTA_AV_STR_RECONFIG_CFM_EVT;
        case AVDT_SECURITY_CFM_EVT:
            return BTA_AV_STR_SECURITY_CFM_EVT;
        case AVDT_SECURITY_IND_EVT:
            return BTA_AV_STR_SECURITY_IND_EVT;
        case AVDT_WRITE_CFM_EVT:
            return BTA_AV_STR_WRITE_CFM_EVT;
        case AVDT_CONNECT_IND_EVT:
            return BTA_AV_AVDT_CONNECT_EVT;
        case AVDT_DISCONNECT_IND_EVT:
            return BTA_AV_AVDT_DISCONNECT_EVT;
        case AVDT_REPORT_CONN_EVT:
        case AVDT_REPORT_DISCONN_EVT:
            return BTA_AV_AVDT_RPT_CONN_EVT;
        case AVDT_DELAY_REPORT_EVT:
            return BTA_AV_AVDT_DELAY_RPT_EVT;
        default:
            return 0;
    }
}

static void bta_av_proc_stream_evt(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data, int index) {
    /* every record AVDTP reports begins with its error code; the open events carry the
     * media channel record, connect and disconnect indications two bytes, the others a
     * parsed signal */
    const UINT8 err = p_data ? *(const UINT8*)p_data : 0;
    const BOOLEAN is_open = event == AVDT_OPEN_CFM_EVT || event == AVDT_OPEN_IND_EVT;
    const BOOLEAN is_conn = event == AVDT_CONNECT_IND_EVT || event == AVDT_DISCONNECT_IND_EVT;
    tAVDT_MSG* p_msg = (!is_open && !is_conn && p_data != NULL && event != AVDT_REPORT_CONN_EVT &&
                        event != AVDT_REPORT_DISCONN_EVT)
                           ? (tAVDT_MSG*)p_data
                           : NULL;
    UINT16 sec_len = 0;
    if (p_msg && p_msg->p_data &&
        (event == AVDT_SECURITY_IND_EVT || (event == AVDT_SECURITY_CFM_EVT && err == 0)))
        sec_len = p_msg->data_len < BTA_AV_PROTECT_DATA_MAX ? p_msg->data_len : BTA_AV_PROTECT_DATA_MAX;
    const UINT16 bta_event = bta_av_stream_evt(event, err);
    tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[index];
    if (bta_event != 0 && p_scb != NULL) {
        tBTA_AV_STR_MSG* p = (tBTA_AV_STR_MSG*)GKI_getbuf((UINT16)(sizeof(tBTA_AV_STR_MSG) + sec_len));
        if (p != NULL) {
            memset(p, 0, sizeof(*p));
            p->hdr.event = bta_event;
            p->hdr.layer_specific = p_scb->hndl;
            p->handle = handle;
            p->avdt_event = event;
            if (bd_addr) bdcpy(p->bd_addr, bd_addr);
            p->initiator = event == AVDT_SUSPEND_CFM_EVT;
            p->msg.err_code = err;
            if (is_open && p_data) p->msg.open = *(const tAVDT_OPEN*)p_data;
            if (p_msg) {
                p->err_param = p_msg->err_param;
                p->label = p_msg->label;
                p->num_seps = p_msg->num_sep_info;
                p->int_seid = p_msg->int_seid;
                if (event == AVDT_DELAY_REPORT_EVT) p->msg.delay = p_msg->delay;
                if (event == AVDT_CONFIG_IND_EVT && p_msg->p_cfg) p->cfg = *p_msg->p_cfg;
                if (sec_len) {
                    p->p_sec_data = (UINT8*)(p + 1);
                    memcpy(p->p_sec_data, p_msg->p_data, sec_len);
                    p->sec_len = sec_len;
                }
            }
            bta_sys_sendmsg(p);
        }
    }
    bta_av_conn_cback(handle, bd_addr, event, p_data);
}

void bta_av_stream0_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data) {
    APPL_TRACE_EVENT("bta_av_stream0_cback avdt_handle: %d event=0x%x", handle, event);
    bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 0);
}

void bta_av_stream1_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data) {
    APPL_TRACE_EVENT("bta_av_stream1_cback avdt_handle: %d event=0x%x", handle, event);
    bta_av_proc_stream_evt(handle, bd_addr, event, p_data, 1);
}
