/* AVDTP channel control blocks: allocation, lookups and the signalling-channel machine. */
#include <string.h>

#include "avdt_int.h"
#include "btu.h"

// These values index avdt_ccb_action, so the two lists must match entry for entry. An action
// inserted in one list and not in the other makes all the later ones call the wrong function.
enum {
    CCB_CHAN_OPEN,
    CCB_CHAN_CLOSE,
    CCB_CHK_CLOSE,
    CCB_HDL_DISCOVER_CMD,
    CCB_HDL_DISCOVER_RSP,
    CCB_HDL_GETCAP_CMD,
    CCB_HDL_GETCAP_RSP,
    CCB_HDL_START_CMD,
    CCB_HDL_START_RSP,
    CCB_HDL_SUSPEND_CMD,
    CCB_HDL_SUSPEND_RSP,
    CCB_SND_DISCOVER_CMD,
    CCB_SND_DISCOVER_RSP,
    CCB_SND_GETCAP_CMD,
    CCB_SND_GETCAP_RSP,
    CCB_SND_START_CMD,
    CCB_SND_START_RSP,
    CCB_SND_SUSPEND_CMD,
    CCB_SND_SUSPEND_RSP,
    CCB_CLEAR_CMDS,
    CCB_CMD_FAIL,
    CCB_FREE_CMD,
    CCB_CONG_STATE,
    CCB_RET_CMD,
    CCB_SND_CMD,
    CCB_SND_MSG,
    CCB_SET_RECONN,
    CCB_CLR_RECONN,
    CCB_CHK_RECONN,
    CCB_CHK_TIMER,
    CCB_SET_CONN,
    CCB_SET_DISCONN,
    CCB_DO_DISCONN,
    CCB_LL_CLOSED,
    CCB_LL_OPENED,
    CCB_NUM_ACTIONS
};
// Fills an action slot that has nothing to run. It is one past the last valid index, so
// avdt_ccb_event must compare with it before indexing avdt_ccb_action.
#define X CCB_NUM_ACTIONS

// p_data can be NULL: avdt_ccb_chk_reconn raises AVDT_CCB_UL_OPEN_EVT that way. An action placed
// in a row for that event must not read it.
typedef void (*tAVDT_CCB_ACTION)(tAVDT_CCB* p_ccb, tAVDT_CCB_EVT* p_data);
void avdt_ccb_chan_open(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_chan_close(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_chk_close(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_discover_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_discover_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_getcap_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_getcap_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_start_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_start_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_suspend_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_hdl_suspend_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_discover_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_discover_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_getcap_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_getcap_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_start_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_start_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_suspend_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_suspend_rsp(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_clear_cmds(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_cmd_fail(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_free_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_cong_state(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_ret_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_cmd(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_snd_msg(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_set_reconn(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_clr_reconn(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_chk_reconn(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_chk_timer(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_set_conn(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_set_disconn(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_do_disconn(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_ll_closed(tAVDT_CCB*, tAVDT_CCB_EVT*);
void avdt_ccb_ll_opened(tAVDT_CCB*, tAVDT_CCB_EVT*);

// Position decides the match: CCB_CHAN_OPEN is 0 and finds avdt_ccb_chan_open, CCB_LL_OPENED is 34
// and finds the last entry.
static const tAVDT_CCB_ACTION avdt_ccb_action[CCB_NUM_ACTIONS] = {
    avdt_ccb_chan_open,        avdt_ccb_chan_close,      avdt_ccb_chk_close,       avdt_ccb_hdl_discover_cmd,
    avdt_ccb_hdl_discover_rsp, avdt_ccb_hdl_getcap_cmd,  avdt_ccb_hdl_getcap_rsp,  avdt_ccb_hdl_start_cmd,
    avdt_ccb_hdl_start_rsp,    avdt_ccb_hdl_suspend_cmd, avdt_ccb_hdl_suspend_rsp, avdt_ccb_snd_discover_cmd,
    avdt_ccb_snd_discover_rsp, avdt_ccb_snd_getcap_cmd,  avdt_ccb_snd_getcap_rsp,  avdt_ccb_snd_start_cmd,
    avdt_ccb_snd_start_rsp,    avdt_ccb_snd_suspend_cmd, avdt_ccb_snd_suspend_rsp, avdt_ccb_clear_cmds,
    avdt_ccb_cmd_fail,         avdt_ccb_free_cmd,        avdt_ccb_cong_state,      avdt_ccb_ret_cmd,
    avdt_ccb_snd_cmd,          avdt_ccb_snd_msg,         avdt_ccb_set_reconn,      avdt_ccb_clr_reconn,
    avdt_ccb_chk_reconn,       avdt_ccb_chk_timer,       avdt_ccb_set_conn,        avdt_ccb_set_disconn,
    avdt_ccb_do_disconn,       avdt_ccb_ll_closed,       avdt_ccb_ll_opened};

// One transition: evt moves the block to next, then runs a1 and after it a2. An event with no row
// in the current state is dropped, with neither an action nor a change of state.
typedef struct {
    UINT8 evt;
    UINT8 a1, a2, next;
} tROW;

// Requests are queued first and the channel is opened second, so the command is already waiting
// when LL_OPEN arrives. The DISCOVER and GETCAP answer rows are needed because a lost link moves
// the block here before its pending commands are failed; without them the requester would not be
// told. LL_OPEN in this state is a channel that came up without an open request from this block.
static const tROW st_idle[] = {
    {AVDT_CCB_API_DISCOVER_REQ_EVT, CCB_SND_DISCOVER_CMD, CCB_CHAN_OPEN, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_API_GETCAP_REQ_EVT, CCB_SND_GETCAP_CMD, CCB_CHAN_OPEN, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_API_CONNECT_REQ_EVT, CCB_SET_CONN, CCB_CHAN_OPEN, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_MSG_DISCOVER_RSP_EVT, CCB_HDL_DISCOVER_RSP, X, AVDT_CCB_IDLE_ST},
    {AVDT_CCB_MSG_GETCAP_RSP_EVT, CCB_HDL_GETCAP_RSP, X, AVDT_CCB_IDLE_ST},
    {AVDT_CCB_MSG_START_RSP_EVT, CCB_HDL_START_RSP, X, AVDT_CCB_IDLE_ST},
    {AVDT_CCB_MSG_SUSPEND_RSP_EVT, CCB_HDL_SUSPEND_RSP, X, AVDT_CCB_IDLE_ST},
    {AVDT_CCB_UL_OPEN_EVT, CCB_CHAN_OPEN, X, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_LL_OPEN_EVT, CCB_LL_OPENED, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_LL_CLOSE_EVT, CCB_LL_CLOSED, X, AVDT_CCB_IDLE_ST},
};
// Commands pile up in cmd_q until LL_OPEN, where the first one is sent before the connect callback
// runs. START and SUSPEND requests have no row and are dropped. Both ways into closing clear the
// commands before they ask for the channel to close.
static const tROW st_opening[] = {
    {AVDT_CCB_API_DISCOVER_REQ_EVT, CCB_SND_DISCOVER_CMD, X, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_API_GETCAP_REQ_EVT, CCB_SND_GETCAP_CMD, X, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_API_CONNECT_REQ_EVT, CCB_SET_CONN, X, AVDT_CCB_OPENING_ST},
    {AVDT_CCB_API_DISCONNECT_REQ_EVT, CCB_SET_DISCONN, CCB_DO_DISCONN, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_UL_CLOSE_EVT, CCB_CLEAR_CMDS, CCB_CHAN_CLOSE, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_LL_OPEN_EVT, CCB_SND_CMD, CCB_LL_OPENED, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_LL_CLOSE_EVT, CCB_LL_CLOSED, X, AVDT_CCB_IDLE_ST},
    {AVDT_CCB_LL_CONG_EVT, CCB_CONG_STATE, X, AVDT_CCB_OPENING_ST},
};
// Request rows queue in the first action and let CCB_SND_CMD send in the second, which does
// nothing while another command is outstanding. For DISCOVER and GETCAP answers CCB_CHK_CLOSE must
// come first: the handler's callback may issue a new command, and its timer uses the same timer
// entry. An idle timer started after that would replace the command's time-out.
static const tROW st_open[] = {
    {AVDT_CCB_API_DISCOVER_REQ_EVT, CCB_SND_DISCOVER_CMD, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_GETCAP_REQ_EVT, CCB_SND_GETCAP_CMD, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_START_REQ_EVT, CCB_SND_START_CMD, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_SUSPEND_REQ_EVT, CCB_SND_SUSPEND_CMD, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_DISCOVER_RSP_EVT, CCB_SND_DISCOVER_RSP, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_GETCAP_RSP_EVT, CCB_SND_GETCAP_RSP, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_START_RSP_EVT, CCB_SND_START_RSP, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_SUSPEND_RSP_EVT, CCB_SND_SUSPEND_RSP, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_CONNECT_REQ_EVT, CCB_SET_CONN, CCB_LL_OPENED, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_API_DISCONNECT_REQ_EVT, CCB_SET_DISCONN, CCB_DO_DISCONN, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_MSG_DISCOVER_CMD_EVT, CCB_HDL_DISCOVER_CMD, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_GETCAP_CMD_EVT, CCB_HDL_GETCAP_CMD, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_START_CMD_EVT, CCB_HDL_START_CMD, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_SUSPEND_CMD_EVT, CCB_HDL_SUSPEND_CMD, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_DISCOVER_RSP_EVT, CCB_CHK_CLOSE, CCB_HDL_DISCOVER_RSP, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_GETCAP_RSP_EVT, CCB_CHK_CLOSE, CCB_HDL_GETCAP_RSP, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_START_RSP_EVT, CCB_HDL_START_RSP, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_MSG_SUSPEND_RSP_EVT, CCB_HDL_SUSPEND_RSP, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_RCVRSP_EVT, CCB_FREE_CMD, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_SENDMSG_EVT, CCB_SND_MSG, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_RET_TOUT_EVT, CCB_RET_CMD, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_RSP_TOUT_EVT, CCB_CMD_FAIL, CCB_SND_CMD, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_IDLE_TOUT_EVT, CCB_CLEAR_CMDS, CCB_CHAN_CLOSE, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_UL_OPEN_EVT, CCB_CHK_TIMER, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_UL_CLOSE_EVT, CCB_CHK_CLOSE, X, AVDT_CCB_OPEN_ST},
    {AVDT_CCB_LL_CLOSE_EVT, CCB_LL_CLOSED, X, AVDT_CCB_IDLE_ST},
    {AVDT_CCB_LL_CONG_EVT, CCB_CONG_STATE, CCB_SND_MSG, AVDT_CCB_OPEN_ST},
};
// Requests made here are queued and mark the block for reconnection, but nothing is sent on the
// dying channel. LL_CLOSE then lets CCB_CHK_RECONN choose between opening again and freeing the
// block. A disconnect or UL_CLOSE withdraws the mark, so what was queued fails when the link is
// down.
static const tROW st_closing[] = {
    {AVDT_CCB_API_DISCOVER_REQ_EVT, CCB_SET_RECONN, CCB_SND_DISCOVER_CMD, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_API_GETCAP_REQ_EVT, CCB_SET_RECONN, CCB_SND_GETCAP_CMD, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_API_CONNECT_REQ_EVT, CCB_SET_RECONN, CCB_SET_CONN, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_API_DISCONNECT_REQ_EVT, CCB_CLR_RECONN, CCB_SET_DISCONN, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_MSG_DISCOVER_RSP_EVT, CCB_HDL_DISCOVER_RSP, X, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_MSG_GETCAP_RSP_EVT, CCB_HDL_GETCAP_RSP, X, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_MSG_START_RSP_EVT, CCB_HDL_START_RSP, X, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_MSG_SUSPEND_RSP_EVT, CCB_HDL_SUSPEND_RSP, X, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_UL_OPEN_EVT, CCB_SET_RECONN, X, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_UL_CLOSE_EVT, CCB_CLR_RECONN, X, AVDT_CCB_CLOSING_ST},
    {AVDT_CCB_LL_CLOSE_EVT, CCB_CHK_RECONN, X, AVDT_CCB_IDLE_ST},
};

// n shares the UINT8 type of the loop counter in avdt_ccb_event, so a state's table has to stay
// below 256 rows.
typedef struct {
    const tROW* rows;
    UINT8 n;
} tTBL;
// Indexed by the block's state, so the order must follow the state constants, as must that of
// avdt_ccb_st_str.
static const tTBL avdt_ccb_st_tbl[] = {
    {st_idle, sizeof(st_idle) / sizeof(st_idle[0])},
    {st_opening, sizeof(st_opening) / sizeof(st_opening[0])},
    {st_open, sizeof(st_open) / sizeof(st_open[0])},
    {st_closing, sizeof(st_closing) / sizeof(st_closing[0])},
};

static const char* const avdt_ccb_st_str[] = {"CCB_IDLE_ST", "CCB_OPENING_ST", "CCB_OPEN_ST",
                                              "CCB_CLOSING_ST"};
// Read for an event before its row is looked up, even when it is then dropped. A new event
// therefore needs its name at the matching position, or the trace shows a wrong name or reads past
// the end.
static const char* const avdt_ccb_evt_str[] = {"API_DISCOVER_REQ_EVT", "API_GETCAP_REQ_EVT",
                                               "API_START_REQ_EVT",    "API_SUSPEND_REQ_EVT",
                                               "API_DISCOVER_RSP_EVT", "API_GETCAP_RSP_EVT",
                                               "API_START_RSP_EVT",    "API_SUSPEND_RSP_EVT",
                                               "API_CONNECT_REQ_EVT",  "API_DISCONNECT_REQ_EVT",
                                               "MSG_DISCOVER_CMD_EVT", "MSG_GETCAP_CMD_EVT",
                                               "MSG_START_CMD_EVT",    "MSG_SUSPEND_CMD_EVT",
                                               "MSG_DISCOVER_RSP_EVT", "MSG_GETCAP_RSP_EVT",
                                               "MSG_START_RSP_EVT",    "MSG_SUSPEND_RSP_EVT",
                                               "RCVRSP_EVT",           "SENDMSG_EVT",
                                               "RET_TOUT_EVT",         "RSP_TOUT_EVT",
                                               "IDLE_TOUT_EVT",        "UL_OPEN_EVT",
                                               "UL_CLOSE_EVT",         "LL_OPEN_EVT",
                                               "LL_CLOSE_EVT",         "LL_CONG_EVT"};

// Stops no timer and frees no buffer, so it belongs before the first avdt_ccb_alloc.
void avdt_ccb_init(void) {
    memset(avdt_cb.ccb, 0, sizeof(avdt_cb.ccb));
}

// Takes the first free block and returns NULL when all AVDT_NUM_LINKS are in use. It does not
// check whether the address already has a block, so a caller that wants one per peer looks with
// avdt_ccb_by_bd first.
tAVDT_CCB* avdt_ccb_alloc(const BD_ADDR bd_addr) {
    for (UINT8 i = 0; i < AVDT_NUM_LINKS; i++) {
        tAVDT_CCB* p = &avdt_cb.ccb[i];
        if (p->allocated) continue;
        // Zero is also the starting state, the first entry of avdt_ccb_st_tbl, and it leaves no
        // command or message pending.
        memset(p, 0, sizeof(*p));
        p->allocated = TRUE;
        memcpy(p->peer_addr, bd_addr, BD_ADDR_LEN);
        GKI_init_q(&p->cmd_q);
        GKI_init_q(&p->rsp_q);
        // avdt_process_timeout finds the block again through this pointer.
        p->timer_entry.param = (uintptr_t)p;
        return p;
    }
    AVDT_TRACE_WARNING("Out of ccbs");
    return NULL;
}

// Frees no buffers, so the queues and the current command and messages must be emptied before.
// avdt_ccb_ll_closed does that through avdt_ccb_clear_cmds.
void avdt_ccb_dealloc(tAVDT_CCB* p_ccb) {
    // Must come before the memset: a running entry is linked into the timer list, and zeroing it
    // in place would break the links.
    btu_stop_timer(&p_ccb->timer_entry);
    memset(p_ccb, 0, sizeof(*p_ccb));
}

tAVDT_CCB* avdt_ccb_by_bd(const BD_ADDR a) {
    for (UINT8 i = 0; i < AVDT_NUM_LINKS; i++) {
        tAVDT_CCB* p = &avdt_cb.ccb[i];
        // A freed block holds an all-zero address, so without the allocated test a search for that
        // address would match it.
        if (p->allocated && memcmp(p->peer_addr, a, BD_ADDR_LEN) == 0) return p;
    }
    AVDT_TRACE_DEBUG("No ccb for addr %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return NULL;
}

// Checks the range alone: the block returned may be free, and the caller has to look at allocated.
tAVDT_CCB* avdt_ccb_by_idx(UINT8 idx) {
    if (idx < AVDT_NUM_LINKS) return &avdt_cb.ccb[idx];
    AVDT_TRACE_WARNING("No ccb for idx %d", idx);
    return NULL;
}

// Inverse of avdt_ccb_by_idx. The pointer must lie in avdt_cb.ccb, otherwise the difference means
// nothing.
UINT8 avdt_ccb_to_idx(const tAVDT_CCB* p_ccb) {
    return (UINT8)(p_ccb - avdt_cb.ccb);
}

void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data) {
    // Both values index the name tables and the state table below, so they are bounded before the
    // trace.
    if (event >= AVDT_CCB_NUM_EVT || p_ccb->state > AVDT_CCB_CLOSING_ST) return;
    AVDT_TRACE_EVENT("CCB ccb=%d event=%s state=%s", avdt_ccb_to_idx(p_ccb), avdt_ccb_evt_str[event],
                     avdt_ccb_st_str[p_ccb->state]);
    const tTBL* t = &avdt_ccb_st_tbl[p_ccb->state];
    for (UINT8 i = 0; i < t->n; i++) {
        if (t->rows[i].evt != event) continue;
        // Written before the actions because these raise events themselves. With reconn set,
        // LL_CLOSE in closing sets idle, CCB_CHK_RECONN raises UL_OPEN, and the idle row moves on
        // to opening. Storing next after the actions would put idle back over opening.
        p_ccb->state = t->rows[i].next;
        // The row is constant data, so it can still be read after an action has cleared the block.
        // Rows whose first action may free the block have X as the second, since a further action
        // would run on a zeroed block.
        if (t->rows[i].a1 != X) avdt_ccb_action[t->rows[i].a1](p_ccb, p_data);
        if (t->rows[i].a2 != X) avdt_ccb_action[t->rows[i].a2](p_ccb, p_data);
        return;
    }
}

// param holds a channel block for the three consecutive CCB types and a stream block for the SCB
// type, so the type has to be sorted out before the cast.
void avdt_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    UINT8 evt;
    switch (p_tle->event) {
        case BTU_TTYPE_AVDT_CCB_RET:
            evt = AVDT_CCB_RET_TOUT_EVT;
            break;
        case BTU_TTYPE_AVDT_CCB_RET + 1:
            evt = AVDT_CCB_RSP_TOUT_EVT;
            break;
        case BTU_TTYPE_AVDT_CCB_RET + 2:
            evt = AVDT_CCB_IDLE_TOUT_EVT;
            break;
        case BTU_TTYPE_AVDT_SCB_TC: {
            tAVDT_MSG m;
            memset(&m, 0, sizeof(m));
            m.err_code = AVDT_ERR_TIMEOUT;
            avdt_scb_event((tAVDT_SCB*)p_tle->param, AVDT_SCB_TC_TOUT_EVT, &m);
            return;
        }
        default:
            return;
    }
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    // For the RET and RSP events this becomes the reason given to whoever issued the command. The
    // idle event ignores it, because avdt_ccb_clear_cmds fails commands with AVDT_ERR_CONNECT.
    e.err_code = AVDT_ERR_TIMEOUT;
    avdt_ccb_event((tAVDT_CCB*)p_tle->param, evt, &e);
}
