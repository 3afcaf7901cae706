/* AVDTP stream control blocks: allocation, lookups and the stream state machine. */
#include <string.h>

#include "avdt_int.h"
#include "btu.h"

typedef void (*tAVDT_SCB_ACTION)(tAVDT_SCB* p_scb, void* p_data);

/* the signalling actions (avdt_scb_act) */
#define A(name) void name(tAVDT_SCB*, void*);
A(avdt_scb_clr_vars)
A(avdt_scb_hdl_setconfig_cmd)
A(avdt_scb_snd_setconfig_rsp)
A(avdt_scb_snd_setconfig_rej)
A(avdt_scb_snd_setconfig_req)
A(avdt_scb_hdl_setconfig_rsp)
A(avdt_scb_hdl_setconfig_rej)
A(avdt_scb_hdl_open_rej)
A(avdt_scb_snd_open_req)
A(avdt_scb_hdl_open_cmd)
A(avdt_scb_snd_open_rsp)
A(avdt_scb_hdl_open_rsp)
A(avdt_scb_tc_timer)
A(avdt_scb_hdl_tc_open)
A(avdt_scb_hdl_tc_open_sto)
A(avdt_scb_hdl_tc_close)
A(avdt_scb_hdl_tc_close_sto)
A(avdt_scb_snd_tc_close)
A(avdt_scb_hdl_start_cmd)
A(avdt_scb_hdl_start_rsp)
A(avdt_scb_hdl_suspend_cmd)
A(avdt_scb_hdl_suspend_rsp)
A(avdt_scb_snd_close_req)
A(avdt_scb_snd_stream_close)
A(avdt_scb_snd_abort_req)
A(avdt_scb_hdl_close_cmd)
A(avdt_scb_hdl_abort_cmd)
A(avdt_scb_snd_close_rsp)
A(avdt_scb_snd_abort_rsp)
A(avdt_scb_hdl_close_rsp)
A(avdt_scb_hdl_abort_rsp)
A(avdt_scb_hdl_getconfig_rsp)
A(avdt_scb_snd_reconfig_req)
A(avdt_scb_hdl_reconfig_cmd)
A(avdt_scb_snd_reconfig_rsp)
A(avdt_scb_hdl_reconfig_rsp)
A(avdt_scb_snd_security_req)
A(avdt_scb_hdl_security_cmd)
A(avdt_scb_snd_security_rsp)
A(avdt_scb_hdl_security_rsp)
A(avdt_scb_snd_getconfig_req)
A(avdt_scb_hdl_getconfig_cmd)
A(avdt_scb_snd_getconfig_rsp)
A(avdt_scb_snd_delay_rpt_req)
A(avdt_scb_hdl_delay_rpt_cmd)
A(avdt_scb_hdl_delay_rpt_rsp)
A(avdt_scb_cb_err)
A(avdt_scb_rej_state)
A(avdt_scb_rej_in_use)
A(avdt_scb_rej_not_in_use)
A(avdt_scb_cong_state)
A(avdt_scb_set_remove)
A(avdt_scb_drop_pkt)
#undef A

/* the media path's actions with the machine's signature */
static void act_free_pkt(tAVDT_SCB* p_scb, void* p_data) {
    avdt_scb_free_pkt(p_scb, (tAVDT_WRITE_REQ*)p_data);
}
static void act_write_req(tAVDT_SCB* p_scb, void* p_data) {
    avdt_scb_hdl_write_req(p_scb, (tAVDT_WRITE_REQ*)p_data);
}
static void act_chk_snd_pkt(tAVDT_SCB* p_scb, void*) {
    avdt_scb_chk_snd_pkt(p_scb);
}
static void act_clr_pkt(tAVDT_SCB* p_scb, void*) {
    avdt_scb_clr_pkt(p_scb);
}
static void act_hdl_pkt(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_TC_EVT* t = (tAVDT_TC_EVT*)p_data;
    if (t->type == AVDT_CHAN_REPORT) {
        avdt_scb_hdl_report(p_scb, t->p_buf);
        return;
    }
    avdt_scb_hdl_pkt(p_scb, t->p_buf);
}

typedef struct {
    UINT8 evt;
    tAVDT_SCB_ACTION a1, a2;
    UINT8 next;
} tROW;

#define IDLE AVDT_SCB_IDLE_ST
#define CONF AVDT_SCB_CONF_ST
#define OPENING AVDT_SCB_OPENING_ST
#define OPEN AVDT_SCB_OPEN_ST
#define STREAM AVDT_SCB_STREAM_ST
#define CLOSING AVDT_SCB_CLOSING_ST
#define E(x) AVDT_SCB_##x

static const tROW avdt_scb_st_idle[] = {
    {E(API_REMOVE_EVT), avdt_scb_dealloc, NULL, IDLE},
    {E(API_WRITE_REQ_EVT), act_free_pkt, NULL, IDLE},
    {E(API_SETCONFIG_REQ_EVT), avdt_scb_snd_setconfig_req, NULL, IDLE},
    {E(API_RECONFIG_REQ_EVT), avdt_scb_cb_err, NULL, IDLE},
    {E(API_SECURITY_REQ_EVT), avdt_scb_cb_err, NULL, IDLE},
    {E(API_SETCONFIG_RSP_EVT), avdt_scb_snd_setconfig_rsp, NULL, CONF},
    {E(API_SETCONFIG_REJ_EVT), avdt_scb_snd_setconfig_rej, NULL, IDLE},
    {E(API_ABORT_RSP_EVT), avdt_scb_snd_abort_rsp, NULL, IDLE},
    {E(MSG_SETCONFIG_CMD_EVT), avdt_scb_hdl_setconfig_cmd, NULL, IDLE},
    {E(MSG_GETCONFIG_CMD_EVT), avdt_scb_rej_state, NULL, IDLE},
    {E(MSG_OPEN_CMD_EVT), avdt_scb_rej_state, NULL, IDLE},
    {E(MSG_CLOSE_CMD_EVT), avdt_scb_rej_state, NULL, IDLE},
    {E(MSG_ABORT_CMD_EVT), avdt_scb_hdl_abort_cmd, NULL, IDLE},
    {E(MSG_RECONFIG_CMD_EVT), avdt_scb_rej_not_in_use, NULL, IDLE},
    {E(MSG_SECURITY_CMD_EVT), avdt_scb_rej_state, NULL, IDLE},
    {E(MSG_DELAY_RPT_CMD_EVT), avdt_scb_rej_state, NULL, IDLE},
    {E(MSG_DELAY_RPT_RSP_EVT), avdt_scb_hdl_delay_rpt_rsp, NULL, IDLE},
    {E(MSG_SETCONFIG_RSP_EVT), avdt_scb_hdl_setconfig_rsp, NULL, CONF},
    {E(MSG_SETCONFIG_REJ_EVT), avdt_scb_hdl_setconfig_rej, NULL, IDLE},
    {E(MSG_START_REJ_EVT), avdt_scb_hdl_start_rsp, NULL, IDLE},
    {E(MSG_SUSPEND_REJ_EVT), avdt_scb_hdl_suspend_rsp, NULL, IDLE},
    {E(TC_DATA_EVT), avdt_scb_drop_pkt, NULL, IDLE},
    {E(CC_CLOSE_EVT), avdt_scb_clr_vars, NULL, IDLE},
};

static const tROW avdt_scb_st_conf[] = {
    {E(API_REMOVE_EVT), avdt_scb_snd_abort_req, avdt_scb_set_remove, CONF},
    {E(API_WRITE_REQ_EVT), act_free_pkt, NULL, CONF},
    {E(API_GETCONFIG_REQ_EVT), avdt_scb_snd_getconfig_req, NULL, CONF},
    {E(API_DELAY_RPT_REQ), avdt_scb_snd_delay_rpt_req, NULL, CONF},
    {E(API_SETCONFIG_REQ_EVT), avdt_scb_cb_err, NULL, CONF},
    {E(API_OPEN_REQ_EVT), avdt_scb_snd_open_req, NULL, CONF},
    {E(API_CLOSE_REQ_EVT), avdt_scb_snd_abort_req, NULL, CONF},
    {E(API_RECONFIG_REQ_EVT), avdt_scb_cb_err, NULL, CONF},
    {E(API_SECURITY_REQ_EVT), avdt_scb_snd_security_req, NULL, CONF},
    {E(API_ABORT_REQ_EVT), avdt_scb_snd_abort_req, NULL, CONF},
    {E(API_GETCONFIG_RSP_EVT), avdt_scb_snd_getconfig_rsp, NULL, CONF},
    {E(API_OPEN_RSP_EVT), avdt_scb_snd_open_rsp, NULL, OPENING},
    {E(API_SECURITY_RSP_EVT), avdt_scb_snd_security_rsp, NULL, CONF},
    {E(API_ABORT_RSP_EVT), avdt_scb_snd_abort_rsp, avdt_scb_hdl_tc_close, IDLE},
    {E(MSG_SETCONFIG_CMD_EVT), avdt_scb_rej_in_use, NULL, CONF},
    {E(MSG_GETCONFIG_CMD_EVT), avdt_scb_hdl_getconfig_cmd, NULL, CONF},
    {E(MSG_OPEN_CMD_EVT), avdt_scb_hdl_open_cmd, NULL, CONF},
    {E(MSG_CLOSE_CMD_EVT), avdt_scb_rej_state, NULL, CONF},
    {E(MSG_ABORT_CMD_EVT), avdt_scb_hdl_abort_cmd, NULL, CONF},
    {E(MSG_RECONFIG_CMD_EVT), avdt_scb_rej_state, NULL, CONF},
    {E(MSG_SECURITY_CMD_EVT), avdt_scb_hdl_security_cmd, NULL, CONF},
    {E(MSG_DELAY_RPT_CMD_EVT), avdt_scb_hdl_delay_rpt_cmd, NULL, CONF},
    {E(MSG_DELAY_RPT_RSP_EVT), avdt_scb_hdl_delay_rpt_rsp, NULL, CONF},
    {E(MSG_GETCONFIG_RSP_EVT), avdt_scb_hdl_getconfig_rsp, NULL, CONF},
    {E(MSG_OPEN_RSP_EVT), avdt_scb_hdl_open_rsp, NULL, OPENING},
    {E(MSG_ABORT_RSP_EVT), avdt_scb_hdl_abort_rsp, avdt_scb_hdl_tc_close, IDLE},
    {E(MSG_SECURITY_RSP_EVT), avdt_scb_hdl_security_rsp, NULL, CONF},
    {E(MSG_OPEN_REJ_EVT), avdt_scb_hdl_open_rej, NULL, IDLE},
    {E(MSG_START_REJ_EVT), avdt_scb_hdl_start_rsp, NULL, CONF},
    {E(MSG_SUSPEND_REJ_EVT), avdt_scb_hdl_suspend_rsp, NULL, CONF},
    {E(TC_DATA_EVT), avdt_scb_drop_pkt, NULL, CONF},
    {E(CC_CLOSE_EVT), avdt_scb_hdl_tc_close, NULL, IDLE},
};

static const tROW avdt_scb_st_opening[] = {
    {E(API_REMOVE_EVT), avdt_scb_snd_close_req, avdt_scb_set_remove, CLOSING},
    {E(API_WRITE_REQ_EVT), act_free_pkt, NULL, OPENING},
    {E(API_GETCONFIG_REQ_EVT), avdt_scb_snd_getconfig_req, NULL, OPENING},
    {E(API_DELAY_RPT_REQ), avdt_scb_snd_delay_rpt_req, NULL, OPENING},
    {E(API_SETCONFIG_REQ_EVT), avdt_scb_cb_err, NULL, OPENING},
    {E(API_OPEN_REQ_EVT), avdt_scb_cb_err, NULL, OPENING},
    {E(API_CLOSE_REQ_EVT), avdt_scb_snd_close_req, NULL, CLOSING},
    {E(API_RECONFIG_REQ_EVT), avdt_scb_cb_err, NULL, OPENING},
    {E(API_SECURITY_REQ_EVT), avdt_scb_snd_security_req, NULL, OPENING},
    {E(API_ABORT_REQ_EVT), avdt_scb_snd_abort_req, NULL, CLOSING},
    {E(API_GETCONFIG_RSP_EVT), avdt_scb_snd_getconfig_rsp, NULL, OPENING},
    {E(API_CLOSE_RSP_EVT), avdt_scb_snd_close_rsp, avdt_scb_snd_tc_close, CLOSING},
    {E(API_SECURITY_RSP_EVT), avdt_scb_snd_security_rsp, NULL, OPENING},
    {E(API_ABORT_RSP_EVT), avdt_scb_snd_abort_rsp, avdt_scb_snd_tc_close, CLOSING},
    {E(MSG_SETCONFIG_CMD_EVT), avdt_scb_rej_state, NULL, OPENING},
    {E(MSG_GETCONFIG_CMD_EVT), avdt_scb_hdl_getconfig_cmd, NULL, OPENING},
    {E(MSG_OPEN_CMD_EVT), avdt_scb_rej_state, NULL, OPENING},
    {E(MSG_CLOSE_CMD_EVT), avdt_scb_hdl_close_cmd, NULL, OPENING},
    {E(MSG_ABORT_CMD_EVT), avdt_scb_hdl_abort_cmd, NULL, OPENING},
    {E(MSG_RECONFIG_CMD_EVT), avdt_scb_rej_state, NULL, OPENING},
    {E(MSG_SECURITY_CMD_EVT), avdt_scb_hdl_security_cmd, NULL, OPENING},
    {E(MSG_DELAY_RPT_CMD_EVT), avdt_scb_hdl_delay_rpt_cmd, NULL, OPENING},
    {E(MSG_DELAY_RPT_RSP_EVT), avdt_scb_hdl_delay_rpt_rsp, NULL, OPENING},
    {E(MSG_GETCONFIG_RSP_EVT), avdt_scb_hdl_getconfig_rsp, NULL, OPENING},
    {E(MSG_ABORT_RSP_EVT), avdt_scb_snd_tc_close, avdt_scb_hdl_abort_rsp, CLOSING},
    {E(MSG_SECURITY_RSP_EVT), avdt_scb_hdl_security_rsp, NULL, OPENING},
    {E(MSG_START_REJ_EVT), avdt_scb_hdl_start_rsp, NULL, OPENING},
    {E(MSG_SUSPEND_REJ_EVT), avdt_scb_hdl_suspend_rsp, NULL, OPENING},
    {E(TC_TOUT_EVT), avdt_scb_snd_abort_req, NULL, CLOSING},
    {E(TC_OPEN_EVT), avdt_scb_hdl_tc_open, NULL, OPEN},
    {E(TC_CLOSE_EVT), avdt_scb_hdl_tc_close, NULL, IDLE},
    {E(TC_CONG_EVT), avdt_scb_cong_state, NULL, OPENING},
    {E(TC_DATA_EVT), avdt_scb_drop_pkt, NULL, OPENING},
    {E(CC_CLOSE_EVT), avdt_scb_snd_tc_close, NULL, CLOSING},
};

static const tROW avdt_scb_st_open[] = {
    {E(API_REMOVE_EVT), avdt_scb_snd_close_req, avdt_scb_set_remove, CLOSING},
    {E(API_WRITE_REQ_EVT), act_free_pkt, NULL, OPEN},
    {E(API_GETCONFIG_REQ_EVT), avdt_scb_snd_getconfig_req, NULL, OPEN},
    {E(API_DELAY_RPT_REQ), avdt_scb_snd_delay_rpt_req, NULL, OPEN},
    {E(API_SETCONFIG_REQ_EVT), avdt_scb_cb_err, NULL, OPEN},
    {E(API_OPEN_REQ_EVT), avdt_scb_cb_err, NULL, OPEN},
    {E(API_CLOSE_REQ_EVT), avdt_scb_snd_close_req, NULL, CLOSING},
    {E(API_RECONFIG_REQ_EVT), avdt_scb_snd_reconfig_req, NULL, OPEN},
    {E(API_SECURITY_REQ_EVT), avdt_scb_snd_security_req, NULL, OPEN},
    {E(API_ABORT_REQ_EVT), avdt_scb_snd_abort_req, NULL, CLOSING},
    {E(API_GETCONFIG_RSP_EVT), avdt_scb_snd_getconfig_rsp, NULL, OPEN},
    {E(API_CLOSE_RSP_EVT), avdt_scb_snd_close_rsp, avdt_scb_tc_timer, CLOSING},
    {E(API_RECONFIG_RSP_EVT), avdt_scb_snd_reconfig_rsp, NULL, OPEN},
    {E(API_SECURITY_RSP_EVT), avdt_scb_snd_security_rsp, NULL, OPEN},
    {E(API_ABORT_RSP_EVT), avdt_scb_snd_abort_rsp, avdt_scb_tc_timer, CLOSING},
    {E(MSG_SETCONFIG_CMD_EVT), avdt_scb_rej_state, NULL, OPEN},
    {E(MSG_GETCONFIG_CMD_EVT), avdt_scb_hdl_getconfig_cmd, NULL, OPEN},
    {E(MSG_OPEN_CMD_EVT), avdt_scb_rej_state, NULL, OPEN},
    {E(MSG_START_CMD_EVT), avdt_scb_hdl_start_cmd, NULL, STREAM},
    {E(MSG_CLOSE_CMD_EVT), avdt_scb_hdl_close_cmd, NULL, OPEN},
    {E(MSG_ABORT_CMD_EVT), avdt_scb_hdl_abort_cmd, NULL, OPEN},
    {E(MSG_RECONFIG_CMD_EVT), avdt_scb_hdl_reconfig_cmd, NULL, OPEN},
    {E(MSG_SECURITY_CMD_EVT), avdt_scb_hdl_security_cmd, NULL, OPEN},
    {E(MSG_DELAY_RPT_CMD_EVT), avdt_scb_hdl_delay_rpt_cmd, NULL, OPEN},
    {E(MSG_DELAY_RPT_RSP_EVT), avdt_scb_hdl_delay_rpt_rsp, NULL, OPEN},
    {E(MSG_GETCONFIG_RSP_EVT), avdt_scb_hdl_getconfig_rsp, NULL, OPEN},
    {E(MSG_START_RSP_EVT), avdt_scb_hdl_start_rsp, NULL, STREAM},
    {E(MSG_ABORT_RSP_EVT), NULL, NULL, IDLE},
    {E(MSG_RECONFIG_RSP_EVT), avdt_scb_hdl_reconfig_rsp, NULL, OPEN},
    {E(MSG_SECURITY_RSP_EVT), avdt_scb_hdl_security_rsp, NULL, OPEN},
    {E(MSG_START_REJ_EVT), avdt_scb_hdl_start_rsp, NULL, OPEN},
    {E(MSG_SUSPEND_REJ_EVT), avdt_scb_hdl_suspend_rsp, NULL, OPEN},
    {E(TC_OPEN_EVT), avdt_scb_hdl_tc_open_sto, NULL, OPEN},
    {E(TC_CLOSE_EVT), avdt_scb_hdl_tc_close_sto, NULL, OPEN},
    {E(TC_CONG_EVT), avdt_scb_cong_state, NULL, OPEN},
    {E(TC_DATA_EVT), avdt_scb_drop_pkt, NULL, OPEN},
    {E(CC_CLOSE_EVT), avdt_scb_snd_tc_close, NULL, CLOSING},
};

static const tROW avdt_scb_st_stream[] = {
    {E(API_REMOVE_EVT), avdt_scb_snd_stream_close, avdt_scb_set_remove, CLOSING},
    {E(API_WRITE_REQ_EVT), act_write_req, act_chk_snd_pkt, STREAM},
    {E(API_GETCONFIG_REQ_EVT), avdt_scb_snd_getconfig_req, NULL, STREAM},
    {E(API_DELAY_RPT_REQ), avdt_scb_snd_delay_rpt_req, NULL, STREAM},
    {E(API_SETCONFIG_REQ_EVT), avdt_scb_cb_err, NULL, STREAM},
    {E(API_OPEN_REQ_EVT), avdt_scb_cb_err, NULL, STREAM},
    {E(API_CLOSE_REQ_EVT), avdt_scb_snd_stream_close, NULL, CLOSING},
    {E(API_RECONFIG_REQ_EVT), avdt_scb_cb_err, NULL, STREAM},
    {E(API_SECURITY_REQ_EVT), avdt_scb_snd_security_req, NULL, STREAM},
    {E(API_ABORT_REQ_EVT), avdt_scb_snd_abort_req, act_clr_pkt, CLOSING},
    {E(API_GETCONFIG_RSP_EVT), avdt_scb_snd_getconfig_rsp, NULL, STREAM},
    {E(API_CLOSE_RSP_EVT), avdt_scb_snd_close_rsp, avdt_scb_tc_timer, CLOSING},
    {E(API_SECURITY_RSP_EVT), avdt_scb_snd_security_rsp, NULL, STREAM},
    {E(API_ABORT_RSP_EVT), avdt_scb_snd_abort_rsp, avdt_scb_tc_timer, CLOSING},
    {E(MSG_SETCONFIG_CMD_EVT), avdt_scb_rej_state, NULL, STREAM},
    {E(MSG_GETCONFIG_CMD_EVT), avdt_scb_hdl_getconfig_cmd, NULL, STREAM},
    {E(MSG_OPEN_CMD_EVT), avdt_scb_rej_state, NULL, STREAM},
    {E(MSG_SUSPEND_CMD_EVT), avdt_scb_hdl_suspend_cmd, act_clr_pkt, OPEN},
    {E(MSG_CLOSE_CMD_EVT), avdt_scb_hdl_close_cmd, NULL, STREAM},
    {E(MSG_ABORT_CMD_EVT), avdt_scb_hdl_abort_cmd, act_clr_pkt, STREAM},
    {E(MSG_RECONFIG_CMD_EVT), avdt_scb_rej_state, NULL, STREAM},
    {E(MSG_SECURITY_CMD_EVT), avdt_scb_hdl_security_cmd, NULL, STREAM},
    {E(MSG_DELAY_RPT_CMD_EVT), avdt_scb_hdl_delay_rpt_cmd, NULL, STREAM},
    {E(MSG_DELAY_RPT_RSP_EVT), avdt_scb_hdl_delay_rpt_rsp, NULL, STREAM},
    {E(MSG_GETCONFIG_RSP_EVT), avdt_scb_hdl_getconfig_rsp, NULL, STREAM},
    {E(MSG_SUSPEND_RSP_EVT), avdt_scb_hdl_suspend_rsp, act_clr_pkt, OPEN},
    {E(MSG_RECONFIG_RSP_EVT), avdt_scb_hdl_reconfig_rsp, NULL, STREAM},
    {E(MSG_SECURITY_RSP_EVT), avdt_scb_hdl_security_rsp, NULL, STREAM},
    {E(MSG_START_REJ_EVT), avdt_scb_hdl_start_rsp, NULL, STREAM},
    {E(MSG_SUSPEND_REJ_EVT), avdt_scb_hdl_suspend_rsp, NULL, STREAM},
    {E(TC_CLOSE_EVT), avdt_scb_hdl_tc_close, NULL, IDLE},
    {E(TC_CONG_EVT), avdt_scb_cong_state, act_chk_snd_pkt, STREAM},
    {E(TC_DATA_EVT), act_hdl_pkt, NULL, STREAM},
    {E(CC_CLOSE_EVT), avdt_scb_snd_tc_close, NULL, CLOSING},
};

static const tROW avdt_scb_st_closing[] = {
    {E(API_REMOVE_EVT), avdt_scb_set_remove, NULL, CLOSING},
    {E(API_WRITE_REQ_EVT), act_free_pkt, NULL, CLOSING},
    {E(API_SETCONFIG_REQ_EVT), avdt_scb_cb_err, NULL, CLOSING},
    {E(API_RECONFIG_REQ_EVT), avdt_scb_cb_err, NULL, CLOSING},
    {E(API_SECURITY_REQ_EVT), avdt_scb_cb_err, NULL, CLOSING},
    {E(API_ABORT_RSP_EVT), avdt_scb_snd_abort_rsp, NULL, CLOSING},
    {E(MSG_SETCONFIG_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_GETCONFIG_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_OPEN_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_CLOSE_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_ABORT_CMD_EVT), avdt_scb_hdl_abort_cmd, NULL, CLOSING},
    {E(MSG_RECONFIG_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_SECURITY_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_DELAY_RPT_CMD_EVT), avdt_scb_rej_state, NULL, CLOSING},
    {E(MSG_DELAY_RPT_RSP_EVT), avdt_scb_hdl_delay_rpt_rsp, NULL, CLOSING},
    {E(MSG_CLOSE_RSP_EVT), avdt_scb_snd_tc_close, avdt_scb_hdl_close_rsp, CLOSING},
    {E(MSG_ABORT_RSP_EVT), avdt_scb_snd_tc_close, avdt_scb_hdl_abort_rsp, CLOSING},
    {E(MSG_START_REJ_EVT), avdt_scb_hdl_start_rsp, NULL, CLOSING},
    {E(MSG_SUSPEND_REJ_EVT), avdt_scb_hdl_suspend_rsp, NULL, CLOSING},
    {E(TC_TOUT_EVT), avdt_scb_snd_tc_close, NULL, CLOSING},
    {E(TC_OPEN_EVT), avdt_scb_snd_tc_close, NULL, CLOSING},
    {E(TC_CLOSE_EVT), avdt_scb_hdl_tc_close, NULL, IDLE},
    {E(TC_DATA_EVT), avdt_scb_drop_pkt, NULL, CLOSING},
};

typedef struct {
    const tROW* rows;
    UINT8 n;
} tTBL;
#define T(t) \
    { t, sizeof(t) / sizeof(t[0]) }
static const tTBL avdt_scb_st_tbl[] = {T(avdt_scb_st_idle), T(avdt_scb_st_conf),   T(avdt_scb_st_opening),
                                       T(avdt_scb_st_open), T(avdt_scb_st_stream), T(avdt_scb_st_closing)};

static const char* const avdt_scb_st_str[] = {"SCB_IDLE_ST", "SCB_CONF_ST",   "SCB_OPENING_ST",
                                              "SCB_OPEN_ST", "SCB_STREAM_ST", "SCB_CLOSING_ST"};
static const char* const avdt_scb_evt_str[] = {
    "API_REMOVE_EVT",        "API_WRITE_REQ_EVT",     "API_GETCONFIG_REQ_EVT", "API_DELAY_RPT_REQ",
    "API_SETCONFIG_REQ_EVT", "API_OPEN_REQ_EVT",      "API_CLOSE_REQ_EVT",     "API_RECONFIG_REQ_EVT",
    "API_SECURITY_REQ_EVT",  "API_ABORT_REQ_EVT",     "API_GETCONFIG_RSP_EVT", "API_SETCONFIG_RSP_EVT",
    "API_SETCONFIG_REJ_EVT", "API_OPEN_RSP_EVT",      "API_CLOSE_RSP_EVT",     "API_RECONFIG_RSP_EVT",
    "API_SECURITY_RSP_EVT",  "API_ABORT_RSP_EVT",     "MSG_SETCONFIG_CMD_EVT", "MSG_GETCONFIG_CMD_EVT",
    "MSG_OPEN_CMD_EVT",      "MSG_START_CMD_EVT",     "MSG_SUSPEND_CMD_EVT",   "MSG_CLOSE_CMD_EVT",
    "MSG_ABORT_CMD_EVT",     "MSG_RECONFIG_CMD_EVT",  "MSG_SECURITY_CMD_EVT",  "MSG_DELAY_RPT_CMD_EVT",
    "MSG_DELAY_RPT_RSP_EVT", "MSG_SETCONFIG_RSP_EVT", "MSG_GETCONFIG_RSP_EVT", "MSG_OPEN_RSP_EVT",
    "MSG_START_RSP_EVT",     "MSG_SUSPEND_RSP_EVT",   "MSG_CLOSE_RSP_EVT",     "MSG_ABORT_RSP_EVT",
    "MSG_RECONFIG_RSP_EVT",  "MSG_SECURITY_RSP_EVT",  "MSG_SETCONFIG_REJ_EVT", "MSG_OPEN_REJ_EVT",
    "MSG_START_REJ_EVT",     "MSG_SUSPEND_REJ_EVT",   "TC_TOUT_EVT",           "TC_OPEN_EVT",
    "TC_CLOSE_EVT",          "TC_CONG_EVT",           "TC_DATA_EVT",           "CC_CLOSE_EVT"};

void avdt_scb_init(void) {
    memset(avdt_cb.scb, 0, sizeof(avdt_cb.scb));
}

tAVDT_SCB* avdt_scb_alloc(const tAVDT_STREAM_CREATE* p_cs) {
    for (UINT8 i = 0; i < AVDT_NUM_SCB; i++) {
        tAVDT_SCB* p = &avdt_cb.scb[i];
        if (p->allocated) continue;
        memset(p, 0, sizeof(*p));
        p->allocated = TRUE;
        p->cfg = p_cs->cfg;
        p->p_ctrl_cback = p_cs->p_ctrl_cback;
        p->p_data_cback = p_cs->p_data_cback;
        p->p_media_cback = p_cs->p_media_cback;
        p->p_report_cback = p_cs->p_report_cback;
        p->mtu = p_cs->mtu;
        p->flush_to = p_cs->flush_to;
        p->tsep = p_cs->tsep;
        p->media_type = p_cs->media_type;
        p->nsc_mask = (UINT8)p_cs->nsc_mask;
        UINT8 hdl = (UINT8)(i + 1);
        if (p->cfg.psc_mask & AVDT_PSC_MUX) {
            p->cfg.mux_tcid_media = (UINT8)(2 * hdl - 1);
            if (p->cfg.psc_mask & AVDT_PSC_REPORT) p->cfg.mux_tcid_report = (UINT8)(2 * hdl);
        }
        p->timer_entry.param = (uintptr_t)p;
        GKI_init_q(&p->frag_q);
        AVDT_TRACE_DEBUG("avdt_scb_alloc hdl=%d, psc_mask:0x%x", hdl, p->cfg.psc_mask);
        return p;
    }
    AVDT_TRACE_WARNING("Out of scbs");
    return NULL;
}

void avdt_scb_dealloc(tAVDT_SCB* p_scb, void*) {
    AVDT_TRACE_DEBUG("avdt_scb_dealloc hdl=%d", avdt_scb_to_hdl(p_scb));
    btu_stop_timer(&p_scb->timer_entry);
    if (p_scb->p_pkt) GKI_freebuf(p_scb->p_pkt);
    avdt_scb_free_frags(p_scb);
    memset(p_scb, 0, sizeof(*p_scb));
}

UINT8 avdt_scb_to_hdl(const tAVDT_SCB* p_scb) {
    return (UINT8)(p_scb - avdt_cb.scb + 1);
}

void avdt_scb_peer_seid_list(tAVDT_MSG* p_msg) {
    for (UINT8 i = 0; i < p_msg->num_seps && i < AVDT_NUM_SEPS; i++) {
        tAVDT_SCB* p = avdt_scb_by_hdl(p_msg->seid_list[i]);
        if (p) p_msg->seid_list[i] = p->peer_seid;
    }
}

void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, void* p_data) {
    if (p_scb == NULL || !p_scb->allocated || p_scb->state > AVDT_SCB_CLOSING_ST ||
        event >= sizeof(avdt_scb_evt_str) / sizeof(avdt_scb_evt_str[0]))
        return;
    AVDT_TRACE_EVENT("SCB hdl=%d event=%d/%s state=%s", avdt_scb_to_hdl(p_scb), event,
                     avdt_scb_evt_str[event], avdt_scb_st_str[p_scb->state]);
    p_scb->curr_evt = event;
    const tTBL* t = &avdt_scb_st_tbl[p_scb->state];
    for (UINT8 i = 0; i < t->n; i++) {
        if (t->rows[i].evt != event) continue;
        p_scb->state = t->rows[i].next;
        if (t->rows[i].a1) t->rows[i].a1(p_scb, p_data);
        if (t->rows[i].a2 && p_scb->allocated) t->rows[i].a2(p_scb, p_data);
        return;
    }
}
