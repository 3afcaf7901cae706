/*
 * The AV module's control block, its configuration, the event handler that routes
 * messages to the main machine, the stream machines or the non-state actions, the
 * registration of AVDTP, AVCTP and SDP, and the link policies of streaming (MTU sharing,
 * role management, suspension while SCO is open, buffer duplication).
 */
#include <string.h>

#include "a2d_api.h"
#include "bt_trace.h"
#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "btm_int.h"
#include "l2c_api.h"
#include "sdp_api.h"

#define BTA_AV_COMPANY_ID 0x000038

// Indexed by the number of open audio streams less one, in bta_av_chk_start, so it needs one entry
// for each possible stream.
static const UINT16 bta_av_audio_flush_to[BTA_AV_NUM_STRS] = {0, 0};
static const UINT32 bta_av_meta_co_ids[] = {0x001958, BTA_AV_COMPANY_ID};
static const UINT8 bta_av_meta_evt_ids[] = {1, 2, 8};

// The initializer is positional: the values must stay in the field order of tBTA_AV_CFG, and one
// inserted in the middle shifts the meaning of those after it.
const tBTA_AV_CFG bta_av_cfg = {BTA_AV_COMPANY_ID,
                                48,
                                1008,
                                AVRC_CT_CONTROL,
                                AVRC_CT_TARGET,
                                672,
                                668,
                                bta_av_audio_flush_to,
                                6,
                                1008,
                                600,
                                1,
                                2,
                                3,
                                BTA_AV_RSP_NOT_IMPL,
                                bta_av_meta_co_ids,
                                bta_av_meta_evt_ids,
                                NULL};
// The module reads its settings through this pointer and not from the table itself.
const tBTA_AV_CFG* p_bta_av_cfg = &bta_av_cfg;

/* accepted pass-through operation ids: id n is bit n % 16 of word n / 16 */
const UINT16 bta_av_rc_id[8] = {
    0x021F,                 /* 0x00 select, 0x01..0x04 up down left right, 0x09 root menu */
    0x0000, 0x0000, 0x0003, /* 0x30 channel up, 0x31 channel down */
    0x1B70,                 /* 0x44 play, 0x45 stop, 0x46 pause, 0x48 rewind, 0x49 ff, 0x4B fwd, 0x4C back */
    0x0000, 0x0000, 0x0000};

// Shared by the whole module. Slot i of p_scb belongs to the stream with hdi i, and bit i of
// reg_audio, conn_audio and audio_streams speaks for that same stream. An empty slot is NULL, so
// loops over the slots test for that first.
tBTA_AV_CB bta_av_cb;

/* ---- main machine ---- */
typedef void (*tBTA_AV_NSM_ACT)(tBTA_AV_DATA* p_data);
typedef void (*tBTA_AV_SM_ACT)(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);

#define BTA_AV_INIT_ST 0
#define BTA_AV_OPEN_ST 1
// Both state tables need exactly this many rows, because bta_av_sm_execute bounds the index with
// it and then reads either table.
#define BTA_AV_NUM_SM_EVTS 9
#define BTA_AV_SM_IGNORE NULL

// One row per event: the action to run, or NULL for none, and the state to enter before it runs.
typedef struct {
    tBTA_AV_SM_ACT act;
    UINT8 next; /* 0xFF keeps the state */
} tBTA_AV_SM_ROW;
#define KEEP 0xFF

// Rows are found by the low byte of the event, so their order is that of the event numbers. With
// no remote-control channel open, rows 1 to 3 do nothing and rows 4 and 7 only free what the
// message carries; row 6, the opening of a channel, is the way into the open state.
static const tBTA_AV_SM_ROW bta_av_st_init[BTA_AV_NUM_SM_EVTS] = {{bta_av_disable, BTA_AV_INIT_ST},
                                                                  {NULL, KEEP},
                                                                  {NULL, KEEP},
                                                                  {NULL, KEEP},
                                                                  {bta_av_rc_free_rsp, KEEP},
                                                                  {NULL, KEEP},
                                                                  {bta_av_rc_opened, BTA_AV_OPEN_ST},
                                                                  {bta_av_rc_free_msg, KEEP},
                                                                  {NULL, KEEP}};
// Same row order as the table above. Row 6 stays in the open state, so a further channel can open
// without a state change, and row 8 has no action and just returns to the initial state.
static const tBTA_AV_SM_ROW bta_av_st_open[BTA_AV_NUM_SM_EVTS] = {
    {bta_av_disable, BTA_AV_INIT_ST}, {bta_av_rc_remote_cmd, KEEP}, {bta_av_rc_vendor_cmd, KEEP},
    {bta_av_rc_vendor_rsp, KEEP},     {bta_av_rc_meta_rsp, KEEP},   {bta_av_rc_close, KEEP},
    {bta_av_rc_opened, KEEP},         {bta_av_rc_msg, KEEP},        {NULL, BTA_AV_INIT_ST}};

// Runs one event through the main machine. The state picks the table, the low byte of the event
// picks the row, and any state other than BTA_AV_OPEN_ST is treated as the initial one.
void bta_av_sm_execute(tBTA_AV_CB* p_cb, UINT16 event, tBTA_AV_DATA* p_data) {
    APPL_TRACE_EVENT("AV event=0x%x state=%d", event, p_cb->state);
    const UINT16 idx = (UINT16)(event & 0xFF);
    // Must come before the tables are indexed, since the low byte can be as large as 255 and the
    // tables have nine rows.
    if (idx >= BTA_AV_NUM_SM_EVTS) return;
    const tBTA_AV_SM_ROW* row = p_cb->state == BTA_AV_OPEN_ST ? &bta_av_st_open[idx] : &bta_av_st_init[idx];
    // The state changes before the action is called, so the action already sees the new one. In
    // the initial state, for example, row 6 sets state 1 and then calls bta_av_rc_opened.
    if (row->next != KEEP) p_cb->state = row->next;
    APPL_TRACE_EVENT("next state=%d", p_cb->state);
    if (row->act != NULL) row->act(p_cb, p_data);
}

/* ---- non-state actions ---- */

static void bta_av_sco_chg_cback(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);
static void bta_av_sys_rs_cback(UINT8 status, UINT8 id, UINT8 app_id, BD_ADDR peer_addr);

// Resets the control block, stores what the application asked for and reports BTA_AV_ENABLE_EVT at
// once. Registration relies on the features and the security mask kept here, so enabling has to
// come first.
static void bta_av_api_enable(tBTA_AV_DATA* p_data) {
    // Clears the stream slots without releasing what they point to, so no stream may still be
    // allocated when the module is enabled again.
    memset(&bta_av_cb, 0, sizeof(bta_av_cb));
    // Zero is a valid remote-control handle, so after the wipe the unused entries have to be
    // marked explicitly or they would look like channel 0.
    for (int i = 0; i < BTA_AV_NUM_RCB; i++) bta_av_cb.rcb[i].handle = BTA_AV_RC_HANDLE_NONE;
    bta_av_cb.rc_acp_handle = BTA_AV_RC_HANDLE_NONE;
    bta_av_cb.p_cback = p_data->api_enable.p_cback;
    bta_av_cb.features = p_data->api_enable.features;
    bta_av_cb.sec_mask = p_data->api_enable.sec_mask;
    // Without this registration neither sco_occupied nor sco_suspend is ever set by
    // bta_av_sco_chg_cback, which leaves streams untouched by voice links.
    if ((bta_av_cb.features & BTA_AV_FEAT_NO_SCO_SSPD) == 0) bta_sys_sco_register(bta_av_sco_chg_cback);
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.enable.features = bta_av_cb.features;
    if (bta_av_cb.p_cback) bta_av_cb.p_cback(BTA_AV_ENABLE_EVT, &av);
}

// Passes an event to the application and silently drops it when no callback was given.
static void bta_av_report(tBTA_AV_EVT event, tBTA_AV* p) {
    if (bta_av_cb.p_cback) bta_av_cb.p_cback(event, p);
}

// Discards the reports; it exists to give AVDTP a callback when BTA_AV_FEAT_REPORT is on.
static void bta_av_a2dp_report_cback(UINT8, UINT8, tAVDT_REPORT_DATA*) {}

// Creates one stream: checks the channel, takes the first free slot, registers with the lower
// layers if it is the first stream, creates its end points and publishes the service record.
// Success and failure are both reported through BTA_AV_REGISTER_EVT.
static void bta_av_api_register(tBTA_AV_DATA* p_data) {
    tBTA_AV_REGISTER reg;
    memset(&reg, 0, sizeof(reg));
    // Starts as a failure so that the early return can report it unchanged; it becomes a success
    // only once all the steps below are done.
    reg.status = BTA_AV_FAIL_RESOURCES;
    reg.app_id = p_data->api_reg.app_id;
    reg.chnl = (tBTA_AV_CHNL)p_data->hdr.layer_specific;
    const tBTA_AV_CHNL chnl = reg.chnl;

    tBTA_AV_SCB* p_scb = NULL;
    BOOLEAN ok = TRUE;
    if (chnl == BTA_AV_CHNL_VIDEO) {
        if (p_bta_av_cfg->p_act_tbl == NULL) {
            APPL_TRACE_ERROR("Video streaming not supported");
            ok = FALSE;
        } else if (bta_av_cb.reg_video) {
            APPL_TRACE_ERROR("Already registered");
            ok = FALSE;
        }
    } else if (chnl != BTA_AV_CHNL_AUDIO) {
        APPL_TRACE_ERROR("bad channel: %d", chnl);
        ok = FALSE;
    }
    int xx = 0;
    if (ok) {
        // Leaves xx at the first free slot, or at BTA_AV_NUM_STRS when all are taken, in which
        // case no buffer is requested and p_scb stays NULL.
        for (xx = 0; xx < BTA_AV_NUM_STRS; xx++)
            if (bta_av_cb.p_scb[xx] == NULL) break;
        if (xx < BTA_AV_NUM_STRS) p_scb = (tBTA_AV_SCB*)GKI_getbuf(sizeof(tBTA_AV_SCB));
    }
    // Bad channel, full table and failed allocation all meet here, so the application sees the
    // same status for the three and a handle of 0.
    if (p_scb == NULL) {
        APPL_TRACE_ERROR("failed to alloc SCB");
        tBTA_AV av;
        memset(&av, 0, sizeof(av));
        av.registr = reg;
        bta_av_report(BTA_AV_REGISTER_EVT, &av);
        return;
    }
    memset(p_scb, 0, sizeof(*p_scb));
    // Has to follow the memset, which would otherwise wipe the initialized queue.
    GKI_init_q(&p_scb->q_buf);
    bta_av_cb.p_scb[xx] = p_scb;
    p_scb->rc_handle = BTA_AV_RC_HANDLE_NONE;
    p_scb->chnl = chnl;
    // The low bits hold the slot number plus one, so that 0 there means no stream. For audio, slot
    // 0 gives 0x41 and slot 1 gives 0x42; bta_av_hndl_to_scb reverses this.
    p_scb->hndl = (tBTA_AV_HNDL)(chnl | (xx + 1));
    p_scb->hdi = (UINT8)xx;
    p_scb->timer.p_cback = bta_av_timer_cback;
    // Lets bta_av_timer_cback find the stream again; it compares this pointer with the live slots
    // before using it.
    p_scb->timer.param = (uintptr_t)p_scb;
    p_scb->app_id = reg.app_id;
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
    reg.hndl = p_scb->hndl;

    // True only for the first stream, because the registration bit is set near the end of this
    // function. The signalling, role change and device class registrations are shared by all
    // streams and must not be repeated.
    if (bta_av_cb.reg_audio == 0 && bta_av_cb.reg_video == 0) {
        tAVDT_REGISTRATION avdt;
        avdt.ctrl_mtu = p_bta_av_cfg->sig_mtu;
        avdt.ret_tout = 4;
        avdt.sig_tout = 4;
        avdt.idle_tout = 10;
        avdt.sec_mask = bta_av_cb.sec_mask;
        bta_ar_reg_avdt(&avdt, bta_av_conn_cback, BTA_ID_AV);
        bta_sys_role_chg_register((tBTA_SYS_ROLE_SWITCH_CBACK*)bta_av_sys_rs_cback);
        if (bta_av_cb.features & BTA_AV_FEAT_RCTG) {
            bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, 0, BTA_ID_AV);
            bta_ar_reg_avrc(0x110C, (char*)"AV Remote Control Target", NULL, p_bta_av_cfg->avrc_tg_cat,
                            BTA_ID_AV);
        }
        tBTA_UTL_COD cod;
        memset(&cod, 0, sizeof(cod));
        cod.service = 0x0800;
        utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    }

    tAVDT_STREAM_CREATE cs;
    memset(&cs, 0, sizeof(cs));
    cs.cfg.num_codec = 1;
    cs.tsep = AVDT_TSEP_SRC;
    cs.media_type = A2D_MEDIA_TYPE_AUDIO;
    // Security is added to the mask when content protection is off; when it is on, only
    // reconfiguration is masked.
    cs.nsc_mask = (bta_av_cb.features & BTA_AV_FEAT_PROTECT) ? AVDT_NSC_RECONFIG
                                                             : (AVDT_NSC_RECONFIG | AVDT_NSC_SECURITY);
    APPL_TRACE_DEBUG("nsc_mask: 0x%x", cs.nsc_mask);
    // The callback is what tells the two streams apart. Any slot other than 0 gets the second one,
    // so a larger BTA_AV_NUM_STRS needs further callbacks here.
    cs.p_ctrl_cback = xx == 0 ? bta_av_stream0_cback : bta_av_stream1_cback;
    cs.cfg.psc_mask = AVDT_PSC_TRANS;
    if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
        cs.cfg.psc_mask |= AVDT_PSC_REPORT;
        cs.p_report_cback = bta_av_a2dp_report_cback;
        cs.cfg.mux_tsid_report = 2;
    }
    if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT) cs.cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
    cs.mtu = p_bta_av_cfg->audio_mtu;
    cs.flush_to = 0xFFFF;
    p_scb->p_cos = &bta_av_a2d_cos;
    p_scb->p_act_tbl = bta_av_a2d_action;
    p_scb->media_type = A2D_MEDIA_TYPE_AUDIO;

    // Each pass lets the call-out overwrite the codec and protection fields of the same cs, then
    // creates an end point from it. The first index the call-out declines, or the first failed
    // creation, ends the loop, and the remaining seps entries stay zero.
    for (int index = 0; index < BTA_AV_NUM_SEPS; index++) {
        UINT8 codec_type = 0;
        if (!p_scb->p_cos->init(&codec_type, cs.cfg.codec_info, &cs.cfg.num_protect, cs.cfg.protect_info,
                                (UINT8)index))
            break;
        if (AVDT_CreateStream(&p_scb->seps[index].av_handle, &cs) != AVDT_SUCCESS) break;
        p_scb->seps[index].codec_type = codec_type;
        APPL_TRACE_DEBUG("audio[%d] av_handle: %d codec_type: %d", index, p_scb->seps[index].av_handle,
                         codec_type);
    }
    // Copied after the loop, so the stream keeps the service mask together with the codec fields
    // the call-out filled in.
    p_scb->cfg = cs.cfg;

    // Again only for the first audio stream: one service record and one accepting remote-control
    // channel serve them all.
    if (bta_av_cb.reg_audio == 0) {
        bta_av_cb.sdp_a2d_handle = SDP_CreateRecord();
        A2D_AddRecord(UUID_SERVCLASS_AUDIO_SOURCE, p_data->api_reg.p_service_name, NULL, 1,
                      bta_av_cb.sdp_a2d_handle);
        bta_sys_add_uuid(UUID_SERVCLASS_AUDIO_SOURCE);
        if (bta_av_cb.features & BTA_AV_FEAT_RCTG)
            bta_av_rc_create(&bta_av_cb, BTA_AV_RC_ACP, 0, BTA_AV_RC_ONLY_LIDX);
        if (bta_av_cb.features & BTA_AV_FEAT_RCCT) {
            // The target role has already registered AVCTP in the first-stream block, so this does
            // it only for a controller without the target role.
            if ((bta_av_cb.features & BTA_AV_FEAT_RCTG) == 0)
                bta_ar_reg_avct(p_bta_av_cfg->avrc_mtu, p_bta_av_cfg->avrc_br_mtu, 0, BTA_ID_AV);
            bta_ar_reg_avrc(0x110E, NULL, NULL, p_bta_av_cfg->avrc_ct_cat, BTA_ID_AV);
        }
    }
    // Must stay below both first-stream checks, which read this mask. After two registrations it
    // is 0x3.
    bta_av_cb.reg_audio |= (UINT8)(1 << xx);
    APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_av_cb.reg_audio);
    reg.status = BTA_AV_SUCCESS;
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.registr = reg;
    bta_av_report(BTA_AV_REGISTER_EVT, &av);
}

// A live stream is closed through its own machine, with the flag set beforehand so that it is
// visible while the close is handled. An unknown handle has nothing to close and goes straight to
// completion.
static void bta_av_api_deregister(tBTA_AV_DATA* p_data) {
    tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(p_data->hdr.layer_specific);
    if (p_scb != NULL) {
        p_scb->deregistering = TRUE;
        bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, p_data);
    } else {
        bta_av_dereg_comp(p_data);
    }
}

// The source signals a channel and not a stream, so every stream registered on that channel gets
// the event.
static void bta_av_ci_data(tBTA_AV_DATA* p_data) {
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
        if (p_scb && p_scb->chnl == p_data->ci_data.chnl)
            bta_av_ssm_execute(p_scb, BTA_AV_SRC_DATA_READY_EVT, p_data);
    }
}

// Does nothing, but keeps its place in bta_av_nsm_act so that the entries after it stay aligned
// with their events.
static void bta_av_rpc_conn(tBTA_AV_DATA*) {}

// Start and stop carry no stream handle, so they go to every registered stream. The event is
// translated by its distance from BTA_AV_API_START_EVT, which works only while both event groups
// keep the same order and spacing.
static void bta_av_api_to_ssm(tBTA_AV_DATA* p_data) {
    const UINT16 event = (UINT16)(p_data->hdr.event - BTA_AV_API_START_EVT + BTA_AV_AP_START_EVT);
    for (int i = 0; i < BTA_AV_NUM_STRS; i++)
        if (bta_av_cb.p_scb[i]) bta_av_ssm_execute(bta_av_cb.p_scb[i], event, p_data);
}

static void bta_av_dereg_comp_nsm(tBTA_AV_DATA* p_data) {
    bta_av_dereg_comp(p_data);
}

// Indexed by the event less BTA_AV_FIRST_NSM_EVT, so the order has to match the event numbers. The
// last two events share one function, which tells them apart by the event itself.
static const tBTA_AV_NSM_ACT bta_av_nsm_act[] = {
    bta_av_api_enable,     bta_av_api_register, bta_av_api_deregister, bta_av_api_disconnect, bta_av_ci_data,
    bta_av_sig_chg,        bta_av_sig_timer,    bta_av_rc_disc_done,   bta_av_rc_closed,      bta_av_conn_chg,
    bta_av_dereg_comp_nsm, bta_av_rpc_conn,     bta_av_api_to_ssm,     bta_av_api_to_ssm};

// Sorts a message by its event number into one of three ranges, testing the highest first. The
// result is TRUE in every case, also for events that nobody handles.
BOOLEAN bta_av_hdl_event(BT_HDR* p_msg) {
    const UINT16 event = p_msg->event;
    // This upper bound also keeps the index into bta_av_nsm_act within the table.
    if (event > BTA_AV_LAST_EVT) {
        /* not ours */
    } else if (event >= BTA_AV_FIRST_NSM_EVT) {
        APPL_TRACE_EVENT("AV nsm event=0x%x", event);
        bta_av_nsm_act[event - BTA_AV_FIRST_NSM_EVT]((tBTA_AV_DATA*)p_msg);
    } else if (event >= BTA_AV_API_DISABLE_EVT && event <= BTA_AV_AVRC_NONE_EVT) {
        APPL_TRACE_EVENT("AV sm event=0x%x", event);
        bta_av_sm_execute(&bta_av_cb, event, (tBTA_AV_DATA*)p_msg);
    } else if (event >= BTA_AV_FIRST_SSM_EVT) {
        APPL_TRACE_EVENT("handle=0x%x", p_msg->layer_specific);
        bta_av_ssm_execute(bta_av_hndl_to_scb(p_msg->layer_specific), event, (tBTA_AV_DATA*)p_msg);
    }
    return TRUE;
}

/* ---- helpers ---- */

tBTA_AV_SCB* bta_av_hndl_to_scb(UINT16 handle) {
    // Only the low bits matter here; the channel bits are cut off. Handle 0x41 gives 1 and so slot
    // 0.
    const UINT8 idx = (UINT8)(handle & BTA_AV_HNDL_MSK);
    // An index of 0 names no stream. A valid index can still give NULL when its slot is empty, so
    // callers have to test the result.
    if (idx >= 1 && idx <= BTA_AV_NUM_STRS) return bta_av_cb.p_scb[idx - 1];
    return NULL;
}

// Finds the smallest media MTU among the other connected audio streams, starting from
// BTA_AV_MAX_A2DP_MTU. It matters because bta_av_dup_audio_buf sends the same packet to all of
// them. The stream's own MTU is not included, and with fewer than two open streams the maximum is
// returned.
UINT16 bta_av_chk_mtu(tBTA_AV_SCB* p_scb, UINT16) {
    UINT16 ret_mtu = BTA_AV_MAX_A2DP_MTU;
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO && bta_av_cb.audio_open_cnt >= 2) {
        const UINT8 mask = (UINT8)(1 << p_scb->hdi);
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
            if (p == NULL || p == p_scb || (bta_av_cb.conn_audio & (1 << i)) == 0) continue;
            APPL_TRACE_DEBUG("[%d] mtu: %d, mask:0x%x", i, p->stream_mtu, mask);
            if (p->stream_mtu < ret_mtu) ret_mtu = p->stream_mtu;
        }
    }
    APPL_TRACE_DEBUG("bta_av_chk_mtu audio count:%d, conn_audio:0x%x, ret:%d", bta_av_cb.audio_open_cnt,
                     bta_av_cb.conn_audio, ret_mtu);
    return ret_mtu;
}

// Gives -1 for an unused slot, which differs from 0 for an empty queue. Passing 0 as the number to
// flush makes L2CAP discard nothing and just return the count.
int bta_av_get_queue_sz(UINT8 index) {
    if (index >= BTA_AV_NUM_STRS || bta_av_cb.p_scb[index] == NULL) return -1;
    return L2CA_FlushChannel(bta_av_cb.p_scb[index]->l2c_cid, 0);
}

// Turns an expired stream timer into a message carrying the timer's event and the stream's handle,
// so the stream machine handles it like any other event.
void bta_av_timer_cback(TIMER_LIST_ENT* p_tle, UINT32) {
    tBTA_AV_SCB* p_scb = (tBTA_AV_SCB*)p_tle->param;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        // Compares pointers before touching the stream, since it may have been released while the
        // timer was pending; an expiry without a matching slot is ignored.
        if (bta_av_cb.p_scb[i] != NULL && bta_av_cb.p_scb[i] == p_scb) {
            BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
            if (p == NULL) return;
            memset(p, 0, sizeof(*p));
            p->event = p_tle->event;
            p->layer_specific = p_scb->hndl;
            bta_sys_sendmsg(p);
            return;
        }
    }
}

// Turns signalling connects and disconnects into BTA_AV_SIG_CHG_EVT messages; other AVDTP events
// are ignored here.
void bta_av_conn_cback(UINT8, BD_ADDR bd_addr, UINT8 event, void* p_data) {
    if (event == BTA_AR_AVDT_CONN_EVT || event == AVDT_CONNECT_IND_EVT || event == AVDT_DISCONNECT_IND_EVT) {
        // Disconnects count only for a peer that some stream is bound to. Connects pass unchecked,
        // because a peer that connects first has no stream yet.
        if (event == AVDT_DISCONNECT_IND_EVT) {
            BOOLEAN ours = FALSE;
            for (int i = 0; i < BTA_AV_NUM_STRS; i++)
                if (bta_av_cb.p_scb[i] && bdcmp(bta_av_cb.p_scb[i]->peer_addr, bd_addr) == 0) ours = TRUE;
            if (!ours) return;
        }
        tBTA_AV_SIG_CHG* p = (tBTA_AV_SIG_CHG*)GKI_getbuf(sizeof(tBTA_AV_SIG_CHG));
        if (p == NULL) return;
        memset(p, 0, sizeof(*p));
        p->hdr.event = BTA_AV_SIG_CHG_EVT;
        p->avdt_event = event;
        /* the connect indication's record tells who opened the channel */
        p->is_acp = (event == AVDT_CONNECT_IND_EVT && p_data != NULL) ? ((UINT8*)p_data)[1] : FALSE;
        if (bd_addr) bdcpy(p->bd_addr, bd_addr);
        APPL_TRACE_DEBUG("conn_cback bd_addr:%02x-%02x-%02x-%02x-%02x-%02x", p->bd_addr[0], p->bd_addr[1],
                         p->bd_addr[2], p->bd_addr[3], p->bd_addr[4], p->bd_addr[5]);
        bta_sys_sendmsg(p);
    }
}

/* ---- role policy ---- */

BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB* p_scb, UINT8 bits) {
    UINT8 role = 0;
    BOOLEAN is_ok = TRUE;
    // When the role cannot be read there is nothing to switch, so the start is not held back.
    if (BTM_GetRole(p_scb->peer_addr, &role) != BTM_SUCCESS) return TRUE;
    APPL_TRACE_DEBUG("bta_av_link_role_ok hndl:x%x role:%d, conn_audio:x%x, bits:%d, features:x%x",
                     p_scb->hndl, role, bta_av_cb.conn_audio, bits, bta_av_cb.features);
    if (role != BTM_ROLE_SLAVE) return TRUE;
    UINT8 count = 0;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++)
        if (bta_av_cb.conn_audio & (1 << i)) count++;
    // Being slave is acceptable when the caller's limit covers the connected audio streams and the
    // master feature is off. With bits 1, one stream passes, while a second one leads to a role
    // switch.
    if (bits >= count && (bta_av_cb.features & BTA_AV_FEAT_MASTER) == 0) return TRUE;
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
        bta_sys_clear_policy(BTA_ID_AV, BTA_AV_POLICY_SWITCH, p_scb->peer_addr);
    if (BTM_SwitchRole(p_scb->peer_addr, BTM_ROLE_MASTER, NULL) != BTM_CMD_STARTED) {
        /* the retry timer of the caller takes over */
    }
    // The exact opposite of the test that returned above, so reaching this point means the start
    // has to wait, whether or not the switch could be started.
    if (bits < count || (bta_av_cb.features & BTA_AV_FEAT_MASTER)) {
        is_ok = FALSE;
        p_scb->wait = BTA_AV_WAIT_ROLE_SW_RES_START;
    }
    return is_ok;
}

// Looks for another connected stream on whose link this device is slave and asks to become master
// there before p_scb opens. TRUE means the open has to wait. Only the first such link is handled
// per call.
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB* p_scb) {
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
        if (p == NULL || p == p_scb) continue;
        if (((bta_av_cb.conn_audio | bta_av_cb.conn_video) & (1 << i)) == 0) continue;
        UINT8 role = 0;
        if (BTM_GetRole(p->peer_addr, &role) != BTM_SUCCESS || role != BTM_ROLE_SLAVE) continue;
        if (bta_av_cb.features & BTA_AV_FEAT_MASTER)
            bta_sys_clear_policy(BTA_ID_AV, BTA_AV_POLICY_SWITCH, p->peer_addr);
        // With no switch under way no role change will arrive, so a timer on the waiting stream
        // takes its place.
        if (BTM_SwitchRole(p->peer_addr, BTM_ROLE_MASTER, NULL) != BTM_CMD_STARTED) {
            p_scb->timer.event = BTA_AV_AVRC_TIMER_EVT;
            bta_sys_start_timer(&p_scb->timer, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RS_TIME_VAL);
        }
        // Records who is waiting as slot plus one, leaving 0 for nobody. bta_av_sys_rs_cback uses
        // it to resume the open.
        bta_av_cb.rs_idx = (UINT8)(p_scb->hdi + 1);
        return TRUE;
    }
    return FALSE;
}

// Allows role switching again on the link of the last connected audio stream. With none or several
// connected it changes nothing; idx is -1 when there are none, which is why the count is tested
// first.
void bta_av_restore_switch(void) {
    int count = 0, idx = -1;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++)
        if (bta_av_cb.conn_audio & (1 << i)) {
            count++;
            idx = i;
        }
    if (count == 1 && bta_av_cb.p_scb[idx])
        bta_sys_set_policy(BTA_ID_AV, BTA_AV_POLICY_SWITCH, bta_av_cb.p_scb[idx]->peer_addr);
}

// Handles a finished role switch in two steps: it tells each stream bound to that peer, then sends
// again the open that bta_av_switch_if_needed had put on hold.
static void bta_av_sys_rs_cback(UINT8, UINT8 new_role, UINT8 hci_status, BD_ADDR peer_addr) {
    APPL_TRACE_DEBUG("bta_av_sys_rs_cback: %d", bta_av_cb.rs_idx);
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
        if (p_scb == NULL || bdcmp(peer_addr, p_scb->peer_addr) != 0) continue;
        tBTA_AV_ROLE_RES* p = (tBTA_AV_ROLE_RES*)GKI_getbuf(sizeof(tBTA_AV_ROLE_RES));
        if (p == NULL) continue;
        memset(p, 0, sizeof(*p));
        p->hdr.event = BTA_AV_ROLE_CHANGE_EVT;
        p->hdr.layer_specific = p_scb->hndl;
        p->new_role = new_role;
        p->hci_status = hci_status;
        APPL_TRACE_DEBUG("new_role:%d, hci_status:x%x hndl: x%x", new_role, hci_status, p_scb->hndl);
        bta_sys_sendmsg(p);
    }
    if (bta_av_cb.rs_idx > 0 && bta_av_cb.rs_idx <= BTA_AV_NUM_STRS) {
        tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[bta_av_cb.rs_idx - 1];
        // The waiting stream may have moved on in the meantime, so the open is repeated only if
        // one is still parked in q_open.
        if (p_scb && p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
            APPL_TRACE_DEBUG("hndl:x%x q_tag: %d", p_scb->hndl, p_scb->q_tag);
            p_scb->q_open.switch_res = (hci_status == 0 || hci_status == 2) ? 1 : 2;
            tBTA_AV_API_OPEN* p = (tBTA_AV_API_OPEN*)GKI_getbuf(sizeof(tBTA_AV_API_OPEN));
            if (p != NULL) {
                *p = p_scb->q_open;
                p->hdr.event = BTA_AV_API_OPEN_EVT;
                p->hdr.layer_specific = p_scb->hndl;
                bta_sys_sendmsg(p);
            }
            if (hci_status != 0 && new_role == BTM_ROLE_SLAVE)
                bta_sys_set_policy(BTA_ID_AV, BTA_AV_POLICY_SWITCH, p_scb->peer_addr);
        }
    }
    // Cleared whatever the outcome, so that a later, unrelated role change does not repeat the
    // open.
    bta_av_cb.rs_idx = 0;
}

/* ---- SCO ---- */

static void bta_av_sco_chg_cback(UINT8 status, UINT8 id, UINT8, BD_ADDR) {
    APPL_TRACE_DEBUG("bta_av_sco_chg_cback:%d status:%d", id, status);
    if (status == BTA_SYS_SCO_OPEN) {
        bta_av_cb.sco_occupied = TRUE;
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
            // Only running streams are suspended and marked. The mark decides what restarts
            // afterwards, so a stream that was already stopped stays stopped, and a second voice
            // link does not suspend twice.
            if (p_scb && p_scb->co_started && !p_scb->sco_suspend) {
                APPL_TRACE_DEBUG("suspending scb:%d", i);
                p_scb->sco_suspend = TRUE;
                tBTA_AV_API_STOP stop;
                memset(&stop, 0, sizeof(stop));
                stop.hdr.event = BTA_AV_AP_STOP_EVT;
                stop.flush = FALSE;
                // Asks for a suspend instead of a full stop, which keeps the stream open for the
                // restart.
                stop.suspend = TRUE;
                bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, (tBTA_AV_DATA*)&stop);
            }
        }
    } else if (status == BTA_SYS_SCO_CLOSE) {
        // Has to be cleared before the loop, because a start is refused while a voice link is up.
        bta_av_cb.sco_occupied = FALSE;
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            tBTA_AV_SCB* p_scb = bta_av_cb.p_scb[i];
            if (p_scb && p_scb->sco_suspend) {
                APPL_TRACE_DEBUG("starting scb:%d", i);
                // This start carries no message, so p_data is NULL, unlike a start requested by
                // the application.
                bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, NULL);
            }
        }
    }
}

/* ---- several audio streams ---- */

void bta_av_dup_audio_buf(tBTA_AV_SCB* p_scb, BT_HDR* p_buf) {
    // With a single open stream there is nobody to copy to.
    if (bta_av_cb.audio_open_cnt <= 1) return;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
        if (p == NULL || p == p_scb || (bta_av_cb.conn_audio & (1 << i)) == 0 || !p->co_started) continue;
        // Covers the header, the reserved offset and the payload, so the copy keeps the same
        // layout. An offset of 23 with 600 bytes of payload takes 623 bytes beyond the header.
        const UINT16 size = (UINT16)(sizeof(BT_HDR) + p_buf->offset + p_buf->len);
        BT_HDR* p_new = (BT_HDR*)GKI_getbuf(size);
        // Only this stream misses the packet; the others still get theirs.
        if (p_new == NULL) continue;
        memcpy(p_new, p_buf, size);
        GKI_enqueue(&p->q_buf, p_new);
        // The new packet is already queued, so the one removed is the oldest. A slow sink loses
        // old audio rather than growing its queue without limit.
        if (p->q_buf.count > p_bta_av_cfg->audio_mqs) {
            GKI_freebuf(GKI_dequeue(&p->q_buf));
            bta_av_co_audio_drop(p->hndl);
        }
    }
}

// Tells whether another audio stream is already running when p_scb, not in the acceptor role,
// wants to start, and adapts those running streams to the number now open.
BOOLEAN bta_av_chk_start(tBTA_AV_SCB* p_scb) {
    BOOLEAN start = FALSE;
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO && bta_av_cb.audio_open_cnt >= 2 &&
        (p_scb->role & BTA_AV_ROLE_AD_ACP) == 0) {
        for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
            tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
            if (p && p != p_scb && p->chnl == BTA_AV_CHNL_AUDIO && p->co_started) {
                start = TRUE;
                // Holds a stream count and not merely a flag, so other code should test it for
                // non-zero.
                p->co_started = bta_av_cb.audio_open_cnt;
                // Two open streams select entry 1 of the flush table, three would select entry 2.
                L2CA_SetFlushTimeout(p->peer_addr,
                                     p_bta_av_cfg->p_audio_flush_to[bta_av_cb.audio_open_cnt - 1]);
            }
        }
    }
    return start;
}

// Keeps audio_streams in step with what is running, one bit per slot (hdi 1 is 0x2), and raises
// the priority of the peer's link while it streams.
void bta_av_stream_chg(tBTA_AV_SCB* p_scb, BOOLEAN started) {
    const UINT8 mask = (UINT8)(1 << p_scb->hdi);
    APPL_TRACE_DEBUG("bta_av_stream_chg started:%d started_msk:x%x chnl:x%x", started, mask, p_scb->chnl);
    if (started) {
        bta_av_cb.audio_streams |= mask;
        L2CA_SetAclPriority(p_scb->peer_addr, 1);
    } else {
        bta_av_cb.audio_streams &= (UINT8)~mask;
        APPL_TRACE_DEBUG("no_streams:%d i:%d, audio_streams:x%x, video_streams:x%x",
                         bta_av_cb.video_streams == 0, p_scb->hdi, bta_av_cb.audio_streams,
                         bta_av_cb.video_streams);
        // The link keeps its raised priority as long as any video stream is running.
        if (bta_av_cb.video_streams == 0) L2CA_SetAclPriority(p_scb->peer_addr, 0);
    }
}
