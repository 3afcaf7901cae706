/* The printing client: its API, its enable handling and its state table. The actions live in
 * bta_pr_act.cc. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_pr_int.h"
#include "gki.h"

// API calls only pack their arguments into a GKI buffer and send it with bta_sys_sendmsg; none of
// them touches bta_pr_cb. bta_pr_hdl_event takes the messages in turn: it answers enable itself,
// gives the events from BTA_PR_BP_CANCEL_STATUS_EVT to BTA_PR_BP_RESERVED_EVT to
// bta_pr_process_bp_evt, and runs the others through bta_pr_sm_execute. There the event and the
// state pick a table cell of up to two actions and a next state. The actions share this one
// control block. Until an enable message has been handled, other events are dropped.
tBTA_PR_CB bta_pr_cb;

/* Image jobs may go through the imaging client: format 24 goes by PutImage to a printer
 * that offers imaging, else by Basic Printing or object push. */
static const tBTA_PR_CFG bta_pr_cfg = {bta_pr_bi_action, 1};
const tBTA_PR_CFG* p_bta_pr_cfg = &bta_pr_cfg;

// Static storage keeps this record valid after BTA_PrEnable has handed its address to bta_sys.
static const tBTA_SYS_ID_REG bta_pr_reg = {bta_pr_hdl_event, BTA_PrDisable};

// The name must be a string literal, because the macro pastes it between two others. The do-while
// makes the macro one statement, so it can stand after an if without braces.
#define API_LOG(name)                                                        \
    do {                                                                     \
        if (appl_trace_level >= 3) APPL_TRACE_API("***** " name "() *****"); \
    } while (0)

// Serves the requests that consist of nothing but their event. Clearing the buffer leaves
// layer_specific at 0. Without a buffer the request is lost and the caller is not told.
static void bta_pr_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
}

// Registration comes before the message, since bta_sys finds the handler through it. The scheduler
// lock keeps other tasks from running while the registration changes. If no buffer is left, the
// client stays registered but not enabled, and the callback gets no enable event.
void BTA_PrEnable(UINT8 sec_mask, tBTA_PR_CBACK* p_cback, UINT8 app_id) {
    API_LOG("BTA_PrEnable");
    GKI_sched_lock();
    bta_sys_register(BTA_ID_PR, &bta_pr_reg);
    GKI_sched_unlock();
    tBTA_PR_API_ENABLE* p = (tBTA_PR_API_ENABLE*)GKI_getbuf(sizeof(tBTA_PR_API_ENABLE));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PR_API_ENABLE_EVT;
    p->p_cback = p_cback;
    p->sec_mask = sec_mask;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

// The work is done by the table when the message is handled: an idle client stays idle, while in
// the other three states the client goes to or stays in the closing state, with the disable noted
// by the first action.
void BTA_PrDisable(void) {
    API_LOG("BTA_PrDisable");
    bta_sys_deregister(BTA_ID_PR);
    bta_pr_post(BTA_PR_API_DISABLE_EVT);
}

void BTA_PrGetCaps(const BD_ADDR bd_addr, UINT32 services) {
    API_LOG("BTA_PrGetCaps");
    tBTA_PR_API_GETCAPS* p = (tBTA_PR_API_GETCAPS*)GKI_getbuf(sizeof(tBTA_PR_API_GETCAPS));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PR_API_GETCAPS_EVT;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->services = services;
    bta_sys_sendmsg(p);
}

// Shared by print jobs and partial-image answers. p_path stays NULL when no path is given, which
// the receiver can tell from an empty one. It points into the same buffer, so a plain struct copy
// of the message would still refer to the original. A path longer than BTA_PR_MAX_PATH characters
// is cut.
static tBTA_PR_API_PRINT* bta_pr_print_msg(const char* p_path) {
    tBTA_PR_API_PRINT* p = (tBTA_PR_API_PRINT*)GKI_getbuf(sizeof(tBTA_PR_API_PRINT));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PR_API_PRINT_EVT;
    if (p_path) {
        snprintf(p->path, sizeof p->path, "%s", p_path);
        p->p_path = p->path;
    }
    return p;
}

// The message holds copies of everything passed in, so the caller may release its arguments on
// return. p_bi and p_bp stay NULL for parameters that were not given; a MIME type that was not
// given arrives as an empty string.
void BTA_PrPrint(const BD_ADDR bd_addr, UINT32 services, UINT8 format, const char* p_mime, const char* p_path,
                 const tBTA_PR_BI_DESC* p_bi_params, const tBTA_PR_BP_PARAMS* p_bp_params) {
    API_LOG("BTA_PrPrint");
    tBTA_PR_API_PRINT* p = bta_pr_print_msg(p_path);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->services = services;
    p->format = format;
    if (p_mime) snprintf(p->mime, sizeof p->mime, "%s", p_mime);
    if (p_bi_params) {
        p->bi = *p_bi_params;
        // The struct copy takes the array as the caller filled it, so the last byte is forced to
        // zero to keep later string reads inside it. The media size below gets the same treatment.
        p->bi.encoding[sizeof p->bi.encoding - 1] = '\0';
        p->p_bi = &p->bi;
    }
    if (p_bp_params) {
        p->bp = *p_bp_params;
        p->bp.media_size[sizeof p->bp.media_size - 1] = '\0';
        p->p_bp = &p->bp;
    }
    bta_sys_sendmsg(p);
}

void BTA_PrPartialImageRsp(const char* p_path) {
    API_LOG("BTA_PrPartialImageRsp");
    /* partial images are asked only by an imaging printer this client talks to */
    if (!p_bta_pr_cfg->bi_print) return;
    tBTA_PR_API_PRINT* p = bta_pr_print_msg(p_path);
    if (p == NULL) return;
    // This mark is all that sets the answer apart from a new job, whose layer_specific is 0 from
    // the memset. bta_pr_hdl_event tests it before the table sees the event.
    p->hdr.layer_specific = BTA_PR_PARTIAL_RSP;
    bta_sys_sendmsg(p);
}

// This event lies beyond the state table and reaches bta_pr_process_bp_evt whatever the state. A
// NULL path is passed on as a NULL p_path.
void BTA_PrRefObjRsp(const char* p_path) {
    API_LOG("BTA_PrRefObjRsp");
    tBTA_PR_API_REF_OBJ* p = (tBTA_PR_API_REF_OBJ*)GKI_getbuf(sizeof(tBTA_PR_API_REF_OBJ));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PR_BP_REF_OBJ_EVT;
    if (p_path) {
        snprintf(p->path, sizeof p->path, "%s", p_path);
        p->p_path = p->path;
    }
    bta_sys_sendmsg(p);
}

// At most 16 password and 30 user id characters are taken, one less than each array holds, so the
// cleared buffer leaves a zero at the end. A user id of 40 characters is sent as its first 30. A
// missing string keeps length 0.
void BTA_PrAuthRsp(const char* p_password, const char* p_userid) {
    API_LOG("BTA_PrAuthRsp");
    tBTA_PR_API_AUTHRSP* p = (tBTA_PR_API_AUTHRSP*)GKI_getbuf(sizeof(tBTA_PR_API_AUTHRSP));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PR_API_AUTHRSP_EVT;
    if (p_password) {
        p->password_len = (UINT8)strnlen(p_password, 16);
        memcpy(p->password, p_password, p->password_len);
    }
    if (p_userid) {
        p->userid_len = (UINT8)strnlen(p_userid, 30);
        memcpy(p->userid, p_userid, p->userid_len);
    }
    bta_sys_sendmsg(p);
}

// Goes by the close event: while connecting or connected it runs bta_pr_stop_client and moves to
// closing; in the idle and closing states it changes nothing, so a repeated abort has no effect.
void BTA_PrAbort(void) {
    API_LOG("BTA_PrAbort");
    bta_pr_post(BTA_PR_API_CLOSE_EVT);
}

void BTA_PrCancelBpStatus(void) {
    API_LOG("BTA_PrCancelBpStatus");
    bta_pr_post(BTA_PR_BP_CANCEL_STATUS_EVT);
}

/* ---- the state table ---- */

enum {
    // These values index bta_pr_action, so both lists must keep the same order. A_NONE is one past
    // the last action and is tested for before any lookup; a new action goes in before it, in both
    // places.
    A_START_CLIENT,
    A_STOP_CLIENT,
    A_INIT_GETCAPS,
    A_INIT_PRINT,
    A_SEND_AUTHRSP,
    A_SDP_NEXT,
    A_CI_READ,
    A_CI_OPEN,
    A_OBX_CONN_RSP,
    A_CLOSE,
    A_OBX_ABORT_RSP,
    A_OBX_PASSWORD,
    A_OBX_TIMEOUT,
    A_OBX_PUT_RSP,
    A_TRANS_CMPL,
    A_FREE_DB,
    A_IGNORE_OBX,
    A_FIND_SERVICE,
    A_INITIALIZE,
    A_SND_PART,
    A_CLOSE_COMPLETE,
    A_SET_DISABLE,
    A_NONE /* 22 */
};

static const tBTA_PR_ACTION bta_pr_action[] = {
    bta_pr_start_client,   bta_pr_stop_client,  bta_pr_init_getcaps, bta_pr_init_print,   bta_pr_send_authrsp,
    bta_pr_sdp_next,       bta_pr_ci_read,      bta_pr_ci_open,      bta_pr_obx_conn_rsp, bta_pr_close,
    bta_pr_obx_abort_rsp,  bta_pr_obx_password, bta_pr_obx_timeout,  bta_pr_obx_put_rsp,  bta_pr_trans_cmpl,
    bta_pr_free_db,        bta_pr_ignore_obx,   bta_pr_find_service, bta_pr_initialize,   bta_pr_snd_part,
    bta_pr_close_complete, bta_pr_set_disable,
};

// One-letter names keep the table readable and are undefined right after it so that they cannot
// clash with other code. Example: event 0x0C02 (get capabilities) in the idle state selects row 2,
// column 0, which runs bta_pr_init_getcaps, then bta_pr_find_service, with W4_CONN as the next
// state.
#define I BTA_PR_IDLE_ST
#define W BTA_PR_W4_CONN_ST
#define C BTA_PR_CONN_ST
#define X BTA_PR_CLOSING_ST
#define N A_NONE

/* per event (0x0C00 + row), per state: first action, second action, next state */
static const UINT8 bta_pr_st_tbl[BTA_PR_NUM_SM_EVT][4][3] = {
    /* disable */
    {{A_SET_DISABLE, A_INITIALIZE, I},
     {A_SET_DISABLE, A_STOP_CLIENT, X},
     {A_SET_DISABLE, A_STOP_CLIENT, X},
     {A_SET_DISABLE, N, X}},
    /* close */
    {{N, N, I}, {A_STOP_CLIENT, N, X}, {A_STOP_CLIENT, N, X}, {N, N, X}},
    /* get capabilities */
    {{A_INIT_GETCAPS, A_FIND_SERVICE, W}, {N, N, X}, {N, N, C}, {N, N, X}},
    /* print */
    {{A_INIT_PRINT, A_FIND_SERVICE, W}, {A_SND_PART, N, W}, {N, N, C}, {N, N, X}},
    /* authentication answer */
    {{N, N, I}, {A_SEND_AUTHRSP, N, W}, {A_SEND_AUTHRSP, N, C}, {N, N, X}},
    /* SDP ok */
    {{N, N, I}, {A_FREE_DB, A_START_CLIENT, W}, {N, N, C}, {A_FREE_DB, A_CLOSE, I}},
    /* SDP next */
    {{N, N, I}, {A_FREE_DB, A_SDP_NEXT, W}, {N, N, C}, {N, N, I}},
    /* SDP fail */
    {{N, N, I}, {A_FREE_DB, A_CLOSE_COMPLETE, I}, {N, N, C}, {A_FREE_DB, A_CLOSE, I}},
    /* read answer */
    {{N, N, I}, {N, N, W}, {A_CI_READ, N, C}, {A_CLOSE_COMPLETE, N, I}},
    /* open answer */
    {{N, N, I}, {N, N, W}, {A_CI_OPEN, N, C}, {A_CLOSE_COMPLETE, N, I}},
    /* OBEX connect answer */
    {{A_IGNORE_OBX, N, I}, {A_OBX_CONN_RSP, N, C}, {A_IGNORE_OBX, N, C}, {A_STOP_CLIENT, N, X}},
    /* OBEX abort answer */
    {{A_IGNORE_OBX, N, I}, {A_IGNORE_OBX, N, W}, {A_IGNORE_OBX, N, C}, {A_OBX_ABORT_RSP, N, X}},
    /* OBEX time-out */
    {{A_IGNORE_OBX, N, I}, {A_OBX_TIMEOUT, N, W}, {A_OBX_TIMEOUT, N, C}, {A_IGNORE_OBX, N, X}},
    /* OBEX password */
    {{A_IGNORE_OBX, N, I}, {A_OBX_PASSWORD, N, W}, {A_OBX_PASSWORD, N, C}, {A_IGNORE_OBX, N, X}},
    /* OBEX close */
    {{A_IGNORE_OBX, N, I}, {A_CLOSE, N, X}, {A_CLOSE, N, X}, {A_CLOSE, N, X}},
    /* OBEX put answer */
    {{A_IGNORE_OBX, N, I}, {A_IGNORE_OBX, N, W}, {A_OBX_PUT_RSP, N, C}, {A_IGNORE_OBX, N, X}},
    /* transfer finished */
    {{N, N, I}, {A_TRANS_CMPL, A_STOP_CLIENT, X}, {A_TRANS_CMPL, A_STOP_CLIENT, X}, {N, N, X}},
    /* close finished */
    {{N, N, I}, {A_CLOSE_COMPLETE, N, I}, {A_CLOSE_COMPLETE, N, I}, {A_CLOSE_COMPLETE, N, I}},
    /* disable finished */
    {{N, N, I}, {N, N, I}, {N, N, I}, {N, N, I}},
    /* printing job active */
    {{N, N, C}, {N, N, C}, {N, N, C}, {N, N, X}},
    /* printing job inactive */
    {{N, N, I}, {N, N, C}, {N, N, C}, {N, N, I}},
};

#undef I
#undef W
#undef C
#undef X
#undef N

const char* bta_pr_state_code(UINT8 state) {
    static const char* const names[] = {"BTA_PR_IDLE_ST", "BTA_PR_W4_CONN_ST", "BTA_PR_CONN_ST",
                                        "BTA_PR_CLOSING_ST"};
    return state < 4 ? names[state] : "unknown OPC state code";
}

// The names follow the event enum from its first value up to the enable event, so an event
// inserted there needs its name at the same place. The later printing events are reported as
// unknown.
const char* bta_pr_evt_code(UINT16 event) {
    static const char* const names[] = {
        "BTA_PR_API_DISABLE_EVT",  "BTA_PR_API_CLOSE_EVT",    "BTA_PR_API_GETCAPS_EVT",
        "BTA_PR_API_PRINT_EVT",    "BTA_PR_API_AUTHRSP_EVT",  "BTA_PR_SDP_OK_EVT",
        "BTA_PR_SDP_NEXT_EVT",     "BTA_PR_SDP_FAIL_EVT",     "BTA_PR_CI_READ_EVT",
        "BTA_PR_CI_OPEN_EVT",      "BTA_PR_OBX_CONN_RSP_EVT", "BTA_PR_OBX_ABORT_RSP_EVT",
        "BTA_PR_OBX_TOUT_EVT",     "BTA_PR_OBX_PASSWORD_EVT", "BTA_PR_OBX_CLOSE_EVT",
        "BTA_PR_OBX_PUT_RSP_EVT",  "BTA_PR_OBX_CMPL_EVT",     "BTA_PR_CLOSE_CMPL_EVT",
        "BTA_PR_DISABLE_CMPL_EVT", "BTA_PR_BP_ACTIVE_EVT",    "BTA_PR_BP_INACTIVE_EVT",
        "BTA_PR_API_ENABLE_EVT",
    };
    // For an event below the first one the subtraction wraps to a large value, which is why the
    // event itself is compared as well.
    UINT16 i = (UINT16)(event - BTA_PR_API_DISABLE_EVT);
    return (event >= BTA_PR_API_DISABLE_EVT && i < sizeof names / sizeof names[0]) ? names[i]
                                                                                   : "unknown PR event code";
}

// A pure lookup that runs no action. A state or event outside the table returns the state
// unchanged, the same outcome as in bta_pr_sm_execute.
UINT8 bta_pr_next_state(UINT8 state, UINT16 event) {
    UINT16 i = (UINT16)(event - BTA_PR_API_DISABLE_EVT);
    if (state > BTA_PR_CLOSING_ST || event < BTA_PR_API_DISABLE_EVT || i >= BTA_PR_NUM_SM_EVT) return state;
    return bta_pr_st_tbl[i][state][2];
}

void bta_pr_sm_execute(tBTA_PR_CB* p_cb, UINT16 event, tBTA_PR_DATA* p_data) {
    UINT16 i = (UINT16)(event - BTA_PR_API_DISABLE_EVT);
    APPL_TRACE_DEBUG("BTA_PR Event Handler: State 0x%02x [%s], Event [%s]", p_cb->state,
                     bta_pr_state_code(p_cb->state), bta_pr_evt_code(event));
    if (p_cb->state > BTA_PR_CLOSING_ST || event < BTA_PR_API_DISABLE_EVT || i >= BTA_PR_NUM_SM_EVT) return;
    const UINT8* row = bta_pr_st_tbl[i][p_cb->state];
    UINT8 old = p_cb->state;
    // The new state is stored before the actions run, so they see it, and a state that an action
    // sets, directly or through a nested event, is not overwritten afterwards.
    p_cb->state = row[2];
    // Both actions come from the cell chosen at entry, so the second one runs even if the first
    // has changed the state.
    for (int k = 0; k < 2; k++)
        if (row[k] != A_NONE) bta_pr_action[row[k]](p_cb, p_data);
    // Compares with the state after the actions, so the trace shows where the client ended up,
    // which may differ from the table's next state.
    if (old != p_cb->state)
        APPL_TRACE_DEBUG("BTA_PR State Change: [%s] -> [%s] after Event [%s]", bta_pr_state_code(old),
                         bta_pr_state_code(p_cb->state), bta_pr_evt_code(event));
}

// Returns TRUE on every path, which leaves the message for bta_sys to free. Whatever must outlive
// the call has to be copied out of it.
BOOLEAN bta_pr_hdl_event(BT_HDR* p_msg) {
    tBTA_PR_CB* p_cb = &bta_pr_cb;
    if (p_msg->event == BTA_PR_API_ENABLE_EVT) {
        tBTA_PR_API_ENABLE* p = (tBTA_PR_API_ENABLE*)p_msg;
        if (!p_cb->enabled) {
            APPL_TRACE_DEBUG("BTA_PR enabled.");
            // Wiping the block only when the client is not enabled lets a running job survive a
            // second enable. That second call's callback, security mask and app id are ignored.
            memset(p_cb, 0, sizeof *p_cb);
            if (p_bta_pr_cfg->bi_print) p_cb->bic_handle = 3;
            p_cb->p_cback = p->p_cback;
            p_cb->sec_mask = p->sec_mask;
            p_cb->app_id = p->app_id;
            // The memset left 0, which is a valid file descriptor, so "no file" has to be set
            // explicitly.
            p_cb->fd = -1;
            p_cb->enabled = TRUE;
        }
        // Sent for a repeated enable too, through the callback that was stored first.
        if (p_cb->p_cback) p_cb->p_cback(BTA_PR_ENABLE_EVT, NULL);
        return TRUE;
    }
    if (!p_cb->enabled) {
        /* a packet that rode on the message is freed with it */
        if (p_msg->event >= BTA_PR_OBX_CONN_RSP_EVT && p_msg->event <= BTA_PR_OBX_PUT_RSP_EVT) {
            // The cast holds because the events from the connect answer to the put answer travel
            // as tBTA_PR_OBX_EVT.
            tBTA_PR_OBX_EVT* o = (tBTA_PR_OBX_EVT*)p_msg;
            if (o->p_pkt) GKI_freebuf(o->p_pkt);
        }
        return TRUE;
    }
    /* a partial-image answer shares the print event; outside an image job it is no job */
    if (p_msg->event == BTA_PR_API_PRINT_EVT && p_msg->layer_specific == BTA_PR_PARTIAL_RSP &&
        p_cb->state != BTA_PR_W4_CONN_ST) {
        // In the idle state the print row would start a new job from this message, with a zero
        // address and no services. While connecting, the same event goes on to bta_pr_snd_part
        // instead.
        APPL_TRACE_WARNING("BTA_PR: partial-image answer without an image job dropped");
        return TRUE;
    }
    if (p_msg->event >= BTA_PR_BP_CANCEL_STATUS_EVT && p_msg->event <= BTA_PR_BP_RESERVED_EVT)
        bta_pr_process_bp_evt(p_cb, (tBTA_PR_DATA*)p_msg);
    else
        bta_pr_sm_execute(p_cb, p_msg->event, (tBTA_PR_DATA*)p_msg);
    return TRUE;
}
