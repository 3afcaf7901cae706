/*
 * The AV stream machine's actions: opening as initiator or acceptor, starting and
 * streaming, suspending, reconfiguring, closing, role switches, remote-control checks and
 * content protection. Stack task only.
 */
#include <string.h>

#include "a2d_api.h"
#include "bt_trace.h"
#include "bta_ar_api.h"
#include "bta_av_int.h"
#include "btm_int.h"
#include "l2c_api.h"
#include "sdp_api.h"

// Carries out the steps of one stream's life on its control block, tBTA_AV_SCB. Opening runs from
// an SDP search through connect, discover and capabilities to an AVDTP open; a step ends in a
// request whose answer returns as a later event. Actions feed events back with bta_av_raise and
// tell the application through av_report. The wait bits hold back an open or start until a role
// switch or capability query is done, and q_tag says what is held. started follows the AVDTP
// stream, co_started the codec side, and cong closes the data path.
static void av_report(tBTA_AV_EVT event, tBTA_AV* p) {
    if (bta_av_cb.p_cback) bta_av_cb.p_cback(event, p);
}

/* a start that did not happen: BTA_AV_START_EVT with the status */
static void bta_av_report_start_fail(tBTA_AV_SCB* p_scb, UINT8 status, BOOLEAN initiator) {
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.start.chnl = p_scb->chnl;
    av.start.hndl = p_scb->hndl;
    av.start.status = status;
    av.start.initiator = initiator;
    av_report(BTA_AV_START_EVT, &av);
}

// AVDTP's callback is picked by the stream's index, 0 or other, so each stream's answers arrive
// through its own function.
static tAVDT_STREAM_CBACK* bta_av_dt_cback(tBTA_AV_SCB* p_scb) {
    return p_scb->hdi == 0 ? bta_av_stream0_cback : bta_av_stream1_cback;
}

// Runs the state machine at once, inside the current action. The event may change or clean up
// p_scb, so callers in this code do nothing more with it afterwards.
static void bta_av_raise(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data) {
    bta_av_ssm_execute(p_scb, event, p_data);
}

// The remote-control check and the close timeout share this one timer, so bta_av_stop_tmr ends
// whichever is pending.
static void bta_av_st_timer(tBTA_AV_SCB* p_scb, UINT16 event, INT32 ms) {
    p_scb->timer.event = event;
    bta_sys_start_timer(&p_scb->timer, event, ms);
}

static void bta_av_stop_tmr(tBTA_AV_SCB* p_scb) {
    bta_sys_stop_timer(&p_scb->timer);
}

// Picks the first registered local endpoint whose codec equals codec_type, which must be set
// beforehand. Without a match, sep_idx and avdt_handle keep their old values.
static void bta_av_adjust_seps_idx(tBTA_AV_SCB* p_scb) {
    APPL_TRACE_DEBUG("bta_av_adjust_seps_idx codec_type: %d", p_scb->codec_type);
    for (int i = 0; i < BTA_AV_NUM_SEPS; i++) {
        APPL_TRACE_DEBUG("av_handle: %d codec_type: %d", p_scb->seps[i].av_handle, p_scb->seps[i].codec_type);
        if (p_scb->seps[i].av_handle && p_scb->seps[i].codec_type == p_scb->codec_type) {
            p_scb->sep_idx = (UINT8)i;
            p_scb->avdt_handle = p_scb->seps[i].av_handle;
            return;
        }
    }
}

// With the master feature on, any count of open audio streams other than 1 gives back sniff alone;
// otherwise the whole policy is given back.
static UINT16 bta_av_policy(void) {
    return ((bta_av_cb.features & BTA_AV_FEAT_MASTER) && bta_av_cb.audio_open_cnt != 1) ? BTA_AV_POLICY_SNIFF
                                                                                        : BTA_AV_POLICY_ALL;
}

/* A queued media packet keeps its time stamp in the four bytes before its payload: the
 * room is the lower layers' and is written by them only once the packet is sent. */
static void bta_av_ts_store(BT_HDR* p_buf, UINT32 ts) {
    // With fewer than four bytes of room nothing is stored, and bta_av_ts_load then gives 0.
    // memcpy is used because the position need not be aligned for a UINT32.
    if (p_buf->offset >= 4) memcpy(BT_HDR_DATA(p_buf) + p_buf->offset - 4, &ts, 4);
}
static UINT32 bta_av_ts_load(const BT_HDR* p_buf) {
    UINT32 ts = 0;
    if (p_buf->offset >= 4) memcpy(&ts, BT_HDR_DATA(p_buf) + p_buf->offset - 4, 4);
    return ts;
}

static void bta_av_free_q(tBTA_AV_SCB* p_scb) {
    void* p;
    while ((p = GKI_dequeue(&p_scb->q_buf)) != NULL) GKI_freebuf(p);
}

/* ---- opening as initiator ---- */

static void bta_av_a2d_sdp_cback(BOOLEAN found, tA2D_Service* p_service) {
    // The callback carries no stream, so the stream is found through bta_av_cb.handle, set just
    // before the search began. A stream that is gone by now ends the matter.
    tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(bta_av_cb.handle);
    if (p_scb == NULL) return;
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    // The result is posted as a message, so the state machine does not run inside SDP's callback.
    p->event = found ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT;
    p->layer_specific = p_scb->hndl;
    // Version 0 stands for unknown and later leads to the plain capability request.
    p_scb->avdt_version = (found && p_service) ? p_service->avdt_version : 0;
    bta_sys_sendmsg(p);
}

// Starts the search for the peer's audio sink, once the link role allows it. switch_res says how
// far the role question has got: 0 and 1 check the role and may put the open off, 2 fails it with
// BTA_AV_FAIL_ROLE, and any other value goes straight on. bta_av_switch_role calls back in here
// with 2 or 3.
void bta_av_do_disc_a2d(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    BOOLEAN ok_continue = FALSE;
    p_scb->open_api = p_data->api_open;
    switch (p_data->api_open.switch_res) {
        case 0:
            if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, 2)) {
                // The whole request is kept, because bta_av_switch_role runs it again from q_open
                // when the switch is over.
                p_scb->q_open = p_data->api_open;
                p_scb->q_tag = BTA_AV_Q_TAG_OPEN;
                p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
            } else {
                ok_continue = TRUE;
            }
            break;
        case 1:
            if (bta_av_link_role_ok(p_scb, 2))
                ok_continue = TRUE;
            else
                p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
            break;
        case 2:
            p_scb->open_status = BTA_AV_FAIL_ROLE;
            bta_av_raise(p_scb, BTA_AV_SDP_DISC_FAIL_EVT, NULL);
            return;
        default:
            ok_continue = TRUE;
            break;
    }
    if (!ok_continue) return;

    p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_BITS;
    // A remote-control check put off during the role switch gets its timer now that the wait bits
    // are cleared.
    if (p_scb->wait & BTA_AV_WAIT_CHECK_RC) {
        p_scb->wait &= (UINT8)~BTA_AV_WAIT_CHECK_RC;
        bta_av_st_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_DISC_TIME_VAL);
    }
    if (bta_av_cb.features & BTA_AV_FEAT_MASTER) {
        L2CA_SetDesireRole(0x40);
        if (bta_av_cb.audio_open_cnt == 1) bta_sys_clear_default_policy(BTA_ID_AV, BTA_AV_POLICY_SWITCH);
    }
    // Both flags are cleared when a peer refuses a reconfigure or a suspend. A different peer
    // starts with a clean slate; the same peer keeps what was learned.
    if (bdcmp(p_scb->peer_addr, p_data->api_open.bd_addr) != 0) {
        APPL_TRACE_DEBUG("reset flags");
        p_scb->recfg_sup = TRUE;
        p_scb->suspend_sup = TRUE;
    }
    bdcpy(p_scb->peer_addr, p_data->api_open.bd_addr);
    p_scb->sec_mask = p_data->api_open.sec_mask;
    p_scb->use_rc = p_data->api_open.use_rc;
    bta_sys_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);

    if (p_scb->p_disc_db == NULL) p_scb->p_disc_db = GKI_getbuf(BTA_AV_DISC_BUF_SIZE);
    // Static because db keeps a pointer to it, which then stays valid for as long as the search
    // runs.
    static UINT16 attrs[] = {0x0001, 0x0004, 0x0009};
    tA2D_SDP_DB_PARAMS db;
    db.db_len = BTA_AV_DISC_BUF_SIZE;
    db.num_attr = 3;
    db.p_db = (tSDP_DISCOVERY_DB*)p_scb->p_disc_db;
    db.p_attrs = attrs;
    // Has to be set before the search starts, since bta_av_a2d_sdp_cback looks the stream up by
    // it.
    bta_av_cb.handle = p_scb->hndl;
    // A missing buffer and a refused search end the same way, as a failed discovery.
    if (p_scb->p_disc_db == NULL || A2D_FindService(UUID_SERVCLASS_AUDIO_SINK, p_scb->peer_addr, &db,
                                                    bta_av_a2d_sdp_cback) != A2D_SUCCESS)
        bta_av_raise(p_scb, BTA_AV_SDP_DISC_FAIL_EVT, NULL);
}

void bta_av_free_sdb(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    utl_freebuf(&p_scb->p_disc_db);
}

void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    utl_freebuf(&p_scb->p_disc_db);
    // With this collision bit set no connection is requested here; the discovery buffer has been
    // freed by then in either case.
    if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
        APPL_TRACE_DEBUG("bta_av_connect_req: coll_mask = 0x%2X", p_scb->coll_mask);
        return;
    }
    AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback(p_scb));
}

void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEP_INFO, bta_av_dt_cback(p_scb));
}

/* the next eligible sink from sep_info_idx on, its capabilities asked; FALSE when none */
static BOOLEAN bta_av_next_getcap(tBTA_AV_SCB* p_scb, BOOLEAN any_in_use) {
    // The search includes sep_info_idx itself, so a caller that is done with one sink has to step
    // the index first.
    for (int i = p_scb->sep_info_idx; i < p_scb->num_seps; i++) {
        const tAVDT_SEP_INFO* s = &p_scb->sep_info[i];
        if ((any_in_use || !s->in_use) && s->tsep == AVDT_TSEP_SNK && s->media_type == p_scb->media_type) {
            // Remembered so that the action handling the answer knows which sink the capabilities
            // belong to.
            p_scb->sep_info_idx = (UINT8)i;
            if (p_scb->p_cap == NULL) p_scb->p_cap = (tAVDT_CFG*)GKI_getbuf(BTA_AV_CAP_BUF_SIZE);
            if (p_scb->p_cap == NULL) return FALSE;
            memset(p_scb->p_cap, 0, sizeof(tAVDT_CFG));
            // A version above 0x0102, such as 0x0103, gets the request for all capabilities;
            // 0x0102, older and unknown (0) get the basic one.
            UINT16 r =
                p_scb->avdt_version > 0x0102
                    ? AVDT_GetAllCapReq(p_scb->peer_addr, s->seid, p_scb->p_cap, bta_av_dt_cback(p_scb))
                    : AVDT_GetCapReq(p_scb->peer_addr, s->seid, p_scb->p_cap, bta_av_dt_cback(p_scb));
            // FALSE also comes back when a sink was found but AVDTP refused the request; later
            // sinks are not tried then.
            return r == AVDT_SUCCESS;
        }
    }
    return FALSE;
}

static void bta_av_disc_common(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data, BOOLEAN any_in_use) {
    // The count is clamped because sep_info has room for BTA_AV_NUM_SEP_INFO entries and the loops
    // below run up to num_seps.
    p_scb->num_seps =
        p_data->str_msg.num_seps > BTA_AV_NUM_SEP_INFO ? BTA_AV_NUM_SEP_INFO : p_data->str_msg.num_seps;
    UINT8 num_snks = 0;
    for (int i = 0; i < p_scb->num_seps; i++) {
        const tAVDT_SEP_INFO* s = &p_scb->sep_info[i];
        // The same test as in bta_av_next_getcap, so a count above 0 means that search will find a
        // sink.
        if ((any_in_use || !s->in_use) && s->tsep == AVDT_TSEP_SNK && s->media_type == p_scb->media_type)
            num_snks++;
    }
    p_scb->num_disc_snks = num_snks;
    p_scb->p_cos->disc_res(p_scb->hndl, p_scb->num_seps, num_snks, p_scb->peer_addr);
    // An empty list counts as a failed discovery; a list without a usable sink counts as failed
    // capabilities, so the state machine can tell them apart.
    if (p_scb->num_seps == 0) {
        bta_av_raise(p_scb, BTA_AV_STR_DISC_FAIL_EVT, NULL);
        return;
    }
    p_scb->sep_info_idx = 0;
    if (num_snks == 0 || !bta_av_next_getcap(p_scb, any_in_use))
        bta_av_raise(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, NULL);
}

void bta_av_disc_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    bta_av_disc_common(p_scb, p_data, FALSE);
}

// As acceptor, sinks marked in use count too, since the peer may list the one taken by this very
// stream that way.
void bta_av_disc_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    bta_av_disc_common(p_scb, p_data, TRUE);
}

// Chooses the configuration for one sink. It starts from the stream's own settings, puts in the
// peer's codec and protection data, and lets the getcfg call-out turn them into the wanted
// configuration. A return of 0 accepts and leads to the open request; anything else moves on to
// the next sink.
void bta_av_getcap_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    tAVDT_CFG cfg = p_scb->cfg;
    tAVDT_CFG* p_cap = p_scb->p_cap;
    const tAVDT_SEP_INFO* s = &p_scb->sep_info[p_scb->sep_info_idx];
    // The high four bits of codec_info[1] hold the media type and codec_info[2] the codec type, so
    // a byte of 0x10 means media type 1.
    if (p_cap != NULL && p_cap->num_codec != 0 && (p_cap->codec_info[1] >> 4) == p_scb->media_type) {
        UINT8 media_type = (UINT8)(p_cap->codec_info[1] >> 4);
        (void)media_type;
        cfg.num_codec = 1;
        memcpy(cfg.codec_info, p_cap->codec_info, AVDT_CODEC_SIZE);
        cfg.num_protect = p_cap->num_protect;
        memcpy(cfg.protect_info, p_cap->protect_info, AVDT_PROTECT_SIZE);
        // getcfg gets a copy, because it may name another endpoint; sep_info_idx takes the value
        // only on success.
        UINT8 idx = p_scb->sep_info_idx;
        if (p_scb->p_cos->getcfg(p_scb->hndl, p_cap->codec_info[2], cfg.codec_info, &idx, s->seid,
                                 &cfg.num_protect, cfg.protect_info) == 0) {
            p_scb->sep_info_idx = idx;
            // Multiplexing and service masks are cut down to what both sides support: own 0x06 and
            // peer 0x02 leave 0x02.
            cfg.mux_mask &= p_cap->mux_mask;
            p_scb->codec_type = cfg.codec_info[2];
            memcpy(p_scb->cfg.codec_info, cfg.codec_info, AVDT_CODEC_SIZE);
            bta_av_adjust_seps_idx(p_scb);
            cfg.psc_mask &= p_cap->psc_mask;
            p_scb->cur_psc_mask = cfg.psc_mask;
            const UINT8 peer_seid = p_scb->sep_info[p_scb->sep_info_idx].seid;
            // In a reconfiguration the buffer is kept. The open request uses the local cfg, so
            // freeing p_cap before it does no harm.
            if (!bta_av_is_rcfg_sst(p_scb)) utl_freebuf((void**)&p_scb->p_cap);
            AVDT_OpenReq(p_scb->avdt_handle, p_scb->peer_addr, peer_seid, &cfg);
            return;
        }
    }
    // This sink did not fit, so the search resumes one past it; running out of sinks fails the
    // open.
    p_scb->sep_info_idx++;
    if (!bta_av_next_getcap(p_scb, FALSE)) bta_av_raise(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, NULL);
}

// Sets up the media channel once AVDTP has opened the stream: its channel id, MTU, priority and
// flushability, then the call-out, the other AV user and the application, in that order.
void bta_av_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    tBTA_AV_CONN_CHG msg;
    memset(&msg, 0, sizeof(msg));
    msg.hdr.layer_specific = p_scb->hndl;
    msg.is_up = TRUE;
    bdcpy(msg.peer_addr, p_scb->peer_addr);
    bta_av_conn_chg((tBTA_AV_DATA*)&msg);

    p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
    p_scb->cong = TRUE; /* nothing goes out before a start */
    const UINT16 peer_mtu = p_data ? p_data->str_msg.msg.open.peer_mtu : 0;
    // The media header takes its share of the peer's MTU. The comparison keeps an MTU no larger
    // than the header from wrapping round to a huge value; it gives 0 instead.
    p_scb->stream_mtu = peer_mtu > AVDT_MEDIA_HDR_SIZE ? (UINT16)(peer_mtu - AVDT_MEDIA_HDR_SIZE) : 0;
    UINT16 mtu = bta_av_chk_mtu(p_scb, p_scb->stream_mtu);
    // The value from bta_av_chk_mtu may lower the stream's MTU but not raise it; 0 means it set no
    // limit.
    if (mtu == 0 || mtu > p_scb->stream_mtu) mtu = p_scb->stream_mtu;
    APPL_TRACE_DEBUG("bta_av_str_opened l2c_cid: 0x%x stream_mtu: %d mtu: %d", p_scb->l2c_cid,
                     p_scb->stream_mtu, mtu);
    L2CA_SetTxPriority(p_scb->l2c_cid, 1);
    L2CA_SetChnlFlushability(p_scb->l2c_cid, TRUE);
    bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    // Packets left over from an earlier stream must not go out on the new channel.
    bta_av_free_q(p_scb);
    p_scb->q_tag = 0;
    p_scb->l2c_bufs = 0;
    p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, mtu);
    bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);

    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.open.chnl = p_scb->chnl;
    av.open.hndl = p_scb->hndl;
    bdcpy(av.open.bd_addr, p_scb->peer_addr);
    av.open.status = BTA_AV_SUCCESS;
    av.open.starting = bta_av_chk_start(p_scb);
    const UINT8* f = BTM_ReadRemoteFeatures(p_scb->peer_addr);
    // Feature bytes may be missing. Bits 1 and 2 of byte 3 are the 2 and 3 Mb/s packet types: 0x06
    // there gives edr 0x03.
    if (f != NULL) {
        if (f[3] & 0x02) av.open.edr |= 0x01;
        if (f[3] & 0x04) av.open.edr |= 0x02;
    }
    av_report(BTA_AV_OPEN_EVT, &av);
    // Raised after the report, so the application sees the open before anything that follows from
    // the start.
    if (av.open.starting) bta_av_raise(p_scb, BTA_AV_AP_START_EVT, NULL);
}

/* ---- accepting ---- */

void bta_av_config_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    tBTA_AV_STR_MSG* m = &p_data->str_msg;
    // AVDTP matches the answer to its request by this label; bta_av_setconfig_rsp sends it back.
    p_scb->avdt_label = m->label;
    memcpy(p_scb->cfg.codec_info, m->cfg.codec_info, AVDT_CODEC_SIZE);
    p_scb->codec_type = m->cfg.codec_info[2];
    if (bdcmp(p_scb->peer_addr, m->bd_addr) != 0) {
        APPL_TRACE_DEBUG("reset flags");
        p_scb->recfg_sup = TRUE;
        p_scb->suspend_sup = TRUE;
    }
    bdcpy(p_scb->peer_addr, m->bd_addr);
    p_scb->coll_mask = 0;
    bta_sys_stop_timer(&bta_av_cb.acp_sig_tmr);

    const UINT16 own = p_scb->cfg.psc_mask;
    const UINT8 low = (UINT8)((own | m->cfg.psc_mask) & 0xFF);
    // The peer may ask for no service in the low byte that this side lacks. Own 0x07 with peer
    // 0x03 gives 0x07 and passes; own 0x03 with peer 0x05 gives 0x07 and is refused. Bits above
    // the low byte are not compared.
    if (m->cfg.num_codec > 0 && (low == (UINT8)own || low == (UINT8)(own & ~AVDT_PSC_DELAY_RPT))) {
        // No discovery has run when the peer configures first, so entry 0 is filled in by hand
        // from the request, as a free sink.
        p_scb->sep_info[0].in_use = FALSE;
        p_scb->sep_info[0].seid = m->int_seid;
        p_scb->sep_info[0].media_type = p_scb->media_type;
        p_scb->sep_info[0].tsep = AVDT_TSEP_SNK;
        p_scb->role |= BTA_AV_ROLE_AD_ACP;
        p_scb->num_seps = 1;
        p_scb->sep_info_idx = 0;
        p_scb->cur_psc_mask = m->cfg.psc_mask;
        APPL_TRACE_DEBUG("bta_av_config_ind: SEID: %d use_rc: %d cur_psc_mask:0x%x", p_scb->sep_info[0].seid,
                         p_scb->use_rc, p_scb->cur_psc_mask);
        p_scb->p_cos->setcfg(p_scb->hndl, p_scb->codec_type, m->cfg.codec_info, p_scb->sep_info[0].seid,
                             p_scb->peer_addr, m->cfg.num_protect, m->cfg.protect_info);
    } else {
        // The refusal runs through the state machine at once, so a message on the stack is enough.
        tBTA_AV_CI_SETCONFIG rsp;
        memset(&rsp, 0, sizeof(rsp));
        rsp.hdr.layer_specific = p_scb->hndl;
        rsp.err_code = AVDT_ERR_UNSUP_CFG;
        rsp.category = 0;
        bta_av_ssm_execute(p_scb, BTA_AV_CI_SETCONFIG_FAIL_EVT, (tBTA_AV_DATA*)&rsp);
    }
}

// Sends the verdict on the peer's configuration and, if it was accepted, goes on to collect the
// capabilities of the peer's other sinks, which a later reconfiguration may want.
void bta_av_setconfig_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    const tBTA_AV_CI_SETCONFIG* c = &p_data->ci_setconfig;
    bta_av_adjust_seps_idx(p_scb);
    APPL_TRACE_DEBUG("bta_av_setconfig_rsp: sep_idx: %d cur_psc_mask:0x%x", p_scb->sep_idx,
                     p_scb->cur_psc_mask);
    AVDT_ConfigRsp(p_scb->avdt_handle, p_scb->avdt_label, c->err_code, c->category);
    bta_sys_stop_timer(&bta_av_cb.acp_sig_tmr);
    // After a refusal there is no stream to prepare, and the wait and role bits stay as they were.
    if (c->err_code != 0) return;

    // An assignment, not an OR: earlier wait bits are dropped. From here a start is held until the
    // capabilities are in.
    p_scb->wait = BTA_AV_WAIT_ACP_CAPS_ON;
    // Makes bta_av_start_ok suspend a stream the peer starts, which leaves room for the
    // reconfiguration.
    if (c->recfg_needed) p_scb->role |= BTA_AV_ROLE_SUSPEND_OPT;
    APPL_TRACE_DEBUG("bta_av_setconfig_rsp recfg_needed:%d role:x%x num:%d", c->recfg_needed, p_scb->role,
                     c->num_seid);
    // Delay reporting belongs to AVDTP 1.3, so a peer that uses it can be asked for all its
    // capabilities.
    if (p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT) p_scb->avdt_version = 0x0103;
    // With a codec other than SBC and no endpoint ids supplied, the peer's endpoints have to be
    // discovered first.
    if (p_scb->codec_type != BTA_AV_CODEC_SBC && c->num_seid == 0) {
        bta_av_discover_req(p_scb, NULL);
        return;
    }
    p_scb->p_cos->disc_res(p_scb->hndl, (UINT8)(c->num_seid + 1), (UINT8)(c->num_seid + 1), p_scb->peer_addr);
    UINT8 n = 1;
    // Entry 0 is the sink already configured, so the others start at 1: two ids fill entries 1 and
    // 2 and make num_seps 3.
    for (int i = 0; i < c->num_seid && n < BTA_AV_NUM_SEP_INFO; i++, n++) {
        p_scb->sep_info[n].in_use = FALSE;
        p_scb->sep_info[n].tsep = AVDT_TSEP_SNK;
        p_scb->sep_info[n].media_type = p_scb->media_type;
        p_scb->sep_info[n].seid = c->p_seid[i];
        APPL_TRACE_DEBUG("sep_info[%d] SEID: %d", n, c->p_seid[i]);
    }
    p_scb->num_seps = n;
    p_scb->sep_info_idx = 1;
    if (n <= 1) {
        /* no further sinks to ask: the configuration in force stands */
        p_scb->wait &= (UINT8) ~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
        p_scb->sep_info_idx = 0;
        return;
    }
    if (!bta_av_next_getcap(p_scb, FALSE)) bta_av_raise(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT, NULL);
}

// Runs once per answered capability request while accepting, shows the sink to the getcfg
// call-out, and asks for the next until none is left.
void bta_av_save_caps(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_save_caps num_seps:%d sep_info_idx:%d wait:x%x", p_scb->num_seps,
                     p_scb->sep_info_idx, p_scb->wait);
    if (p_scb->p_cap != NULL) {
        // getcfg writes into what it is given, so it gets a copy; its verdict is not used, since
        // the stream is already configured.
        tAVDT_CFG cfg = *p_scb->p_cap;
        UINT8 idx = p_scb->sep_info_idx;
        p_scb->p_cos->getcfg(p_scb->hndl, cfg.codec_info[2], cfg.codec_info, &idx,
                             p_scb->sep_info[p_scb->sep_info_idx].seid, &cfg.num_protect, cfg.protect_info);
    }
    p_scb->sep_info_idx++;
    if (p_scb->sep_info_idx < p_scb->num_seps && bta_av_next_getcap(p_scb, FALSE)) return;
    // Read before the bits are cleared below: a start that arrived in the meantime is finished at
    // the end.
    const BOOLEAN start_waiting = (p_scb->wait & BTA_AV_WAIT_ACP_CAPS_STARTED) != 0;
    p_scb->wait &= (UINT8) ~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED);
    p_scb->sep_info_idx = 0;
    utl_freebuf((void**)&p_scb->p_cap);
    if (start_waiting) bta_av_start_ok(p_scb, NULL);
}

void bta_av_setconfig_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // Without a message the stream's own handle and label 0 are used.
    const UINT8 label = p_data ? p_data->str_msg.label : 0;
    const UINT8 handle = p_data ? p_data->str_msg.handle : p_scb->avdt_handle;
    AVDT_ConfigRsp(handle, label, AVDT_ERR_BAD_STATE, 0);
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    if (p_data) bdcpy(av.reject.bd_addr, p_data->str_msg.bd_addr);
    av.reject.hndl = p_scb->hndl;
    av_report(BTA_AV_REJECT_EVT, &av);
}

void bta_av_open_at_inc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    p_scb->open_api = p_data->api_open;
    // During the collision timer the call is just noted; the request itself is already saved in
    // open_api.
    if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
        p_scb->coll_mask |= BTA_AV_COLL_API_CALLED;
        return;
    }
    p_scb->coll_mask = 0;
    // The stream goes back to its initial state first, and the open is then posted as a fresh
    // message, so it is handled from there like a new request.
    bta_av_set_scb_sst_init(p_scb);
    tBTA_AV_API_OPEN* p = (tBTA_AV_API_OPEN*)GKI_getbuf(sizeof(tBTA_AV_API_OPEN));
    if (p == NULL) return;
    *p = p_scb->open_api;
    p->hdr.event = BTA_AV_API_OPEN_EVT;
    p->hdr.layer_specific = p_scb->hndl;
    bta_sys_sendmsg(p);
}

/* ---- starting and streaming ---- */

void bta_av_do_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    // A voice link in progress excludes streaming, so the start fails at once, with no request to
    // the peer.
    if (bta_av_cb.sco_occupied) {
        bta_av_start_failed(p_scb, NULL);
        return;
    }
    UINT8 role = 0;
    // As slave, or when the role cannot be read, just sniff is cleared; as master the whole policy
    // is.
    const UINT16 policy = (BTM_GetRole(p_scb->peer_addr, &role) != BTM_SUCCESS || role == BTM_ROLE_SLAVE)
                              ? BTA_AV_POLICY_SNIFF
                              : BTA_AV_POLICY_ALL;
    bta_sys_clear_policy(BTA_ID_AV, policy, p_scb->peer_addr);
    APPL_TRACE_DEBUG("bta_av_do_start sco_occupied:%d, role:x%x, started:%d", bta_av_cb.sco_occupied,
                     p_scb->role, p_scb->started);
    // The stream is already running or its start is under way, so no second AVDTP start is sent.
    if (p_scb->started || (p_scb->role & BTA_AV_ROLE_START_INT)) {
        bta_av_start_ok(p_scb, NULL);
        return;
    }
    // Marks the start as this side's own. bta_av_start_ok reports it as initiator, and a repeated
    // start is caught by it.
    p_scb->role |= BTA_AV_ROLE_START_INT;
    bta_sys_busy(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    AVDT_StartReq(&p_scb->avdt_handle, 1);
}

// Completes a start, or holds it while a wait bit is set. It may run more than once for one start:
// bta_av_save_caps, bta_av_role_res and bta_av_open_rc call it again when the thing waited for is
// over.
void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // Taken now because the role bit is cleared further down, before the event is filled in.
    BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) != 0;
    p_scb->sco_suspend = FALSE;
    UINT8 hci_fail = 0;
    // role_res holds a status for this event alone; another event's data must not be read that
    // way.
    if (p_data && p_data->hdr.event == BTA_AV_ROLE_CHANGE_EVT) hci_fail = p_data->role_res.hci_status;
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_FAILED) {
        p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_FAILED;
        hci_fail = 1;
    }
    if (hci_fail) {
        p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_BITS;
        bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
        bta_av_report_start_fail(p_scb, BTA_AV_FAIL_ROLE, initiator);
        return;
    }

    // Set even if the start is then held, so that a repeated request comes straight back here.
    p_scb->started = TRUE;
    if (!bta_av_link_role_ok(p_scb, 1)) p_scb->q_tag = BTA_AV_Q_TAG_START;
    // A role switch is pending, so the start is tagged and left for bta_av_role_res or, on the
    // timer, bta_av_open_rc.
    if (p_scb->wait & (BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START)) {
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
        p_scb->q_tag = BTA_AV_Q_TAG_START;
    }
    if (p_scb->wait & BTA_AV_WAIT_ACP_CAPS_ON) p_scb->wait |= BTA_AV_WAIT_ACP_CAPS_STARTED;
    // Any wait bit stops the start here, with no report to the application; the report comes when
    // a later call gets through.
    if (p_scb->wait) {
        APPL_TRACE_DEBUG("wait:x%x q_tag:%d- not started", p_scb->wait, p_scb->q_tag);
        return;
    }

    bta_sys_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_sys_busy(BTA_ID_AV, bta_av_cb.audio_open_cnt, p_scb->peer_addr);
    // At least 1, to keep the table index in range: counts 0 and 1 use entry 0, and count 2 uses
    // entry 1.
    const UINT8 cnt = bta_av_cb.audio_open_cnt ? bta_av_cb.audio_open_cnt : 1;
    L2CA_SetFlushTimeout(p_scb->peer_addr, p_bta_av_cfg->p_audio_flush_to[cnt - 1]);
    p_scb->co_started = cnt;
    p_scb->cong = FALSE;
    // True when the peer started a stream it had opened itself and the codec side asked for a
    // reconfiguration: the stream is to be suspended straight away.
    const BOOLEAN suspending = (p_scb->role & BTA_AV_ROLE_START_INT) == 0 &&
                               (p_scb->role & (BTA_AV_ROLE_SUSPEND_OPT | BTA_AV_ROLE_AD_ACP)) ==
                                   (BTA_AV_ROLE_SUSPEND_OPT | BTA_AV_ROLE_AD_ACP);
    if (!suspending) {
        p_scb->q_tag = BTA_AV_Q_TAG_STREAM;
        bta_av_stream_chg(p_scb, TRUE);
    }
    p_scb->role &= (UINT8) ~(BTA_AV_ROLE_SUSPEND_OPT | BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_START_INT);
    p_scb->p_cos->start(p_scb->hndl, p_scb->codec_type);
    p_scb->co_started = TRUE;
    APPL_TRACE_DEBUG("bta_av_start_ok suspending: %d, role:x%x", suspending, p_scb->role);

    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.start.chnl = p_scb->chnl;
    av.start.hndl = p_scb->hndl;
    av.start.status = BTA_AV_SUCCESS;
    av.start.initiator = initiator;
    av.start.suspending = suspending;
    av_report(BTA_AV_START_EVT, &av);

    // The application has had its start event, marked as suspending, before the suspend goes out.
    if (suspending) {
        // Keeps media from flowing until bta_av_suspend_cfm sees the SUSPEND bit and opens the
        // path again.
        p_scb->cong = TRUE;
        p_scb->role |= BTA_AV_ROLE_SUSPEND;
        p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
        // With co_started at 0 the stop below skips bta_av_stop_stream, so the call-out is not
        // stopped twice.
        p_scb->co_started = 0;
        tBTA_AV_API_STOP stop;
        memset(&stop, 0, sizeof(stop));
        stop.hdr.event = BTA_AV_AP_STOP_EVT;
        stop.suspend = TRUE;
        stop.flush = FALSE;
        bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, (tBTA_AV_DATA*)&stop);
    }
}

void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    // A stream that is already started gives no failure report; it just has its request bit and
    // policy restored.
    if (!p_scb->started) {
        bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
        bta_av_report_start_fail(p_scb, BTA_AV_FAIL, TRUE);
    }
    p_scb->role &= (UINT8)~BTA_AV_ROLE_START_INT;
    bta_sys_set_policy(BTA_ID_AV, BTA_AV_POLICY_ALL, p_scb->peer_addr);
    p_scb->sco_suspend = FALSE;
}

// Starts this stream too when another audio stream is already playing, so that both carry the same
// audio. A stream marked for suspension is left alone.
void bta_av_chk_2nd_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    if (p_scb->chnl != BTA_AV_CHNL_AUDIO || bta_av_cb.audio_open_cnt <= 1 ||
        (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT))
        return;
    BOOLEAN other_started = FALSE;
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
        if (p && p != p_scb && p->chnl == BTA_AV_CHNL_AUDIO && p->co_started) other_started = TRUE;
    }
    if (!other_started || p_scb->co_started) return;
    bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, NULL);
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB* p = bta_av_cb.p_scb[i];
        if (p && p->co_started) {
            // The flush timeout depends on how many streams are open, so the running ones are
            // updated as well: with two open, entry 1 applies.
            p->co_started = bta_av_cb.audio_open_cnt;
            L2CA_SetFlushTimeout(p->peer_addr, p_bta_av_cfg->p_audio_flush_to[bta_av_cb.audio_open_cnt - 1]);
        }
    }
}

// Sends at most one media packet per call. Queued packets go first, to keep their order; if there
// are none, a new one is fetched from the call-out and shared with the other streams.
void bta_av_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    if (p_scb->cong) return;
    // A count of 0 flushes nothing and just returns how many packets L2CAP still holds for the
    // channel.
    p_scb->l2c_bufs = (UINT8)L2CA_FlushChannel(p_scb->l2c_cid, 0);
    BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_scb->q_buf);
    const BOOLEAN from_q = p_buf != NULL;
    UINT32 timestamp = 0;
    if (p_buf == NULL) {
        UINT32 len = 0;
        p_buf = (BT_HDR*)p_scb->p_cos->data(p_scb->codec_type, &len, &timestamp);
        if (p_buf == NULL) return;
        // Written before the packet is shared or queued, so that the time stamp is already in the
        // buffer.
        bta_av_ts_store(p_buf, timestamp);
        bta_av_dup_audio_buf(p_scb, p_buf);
    } else {
        timestamp = bta_av_ts_load(p_buf);
    }
    if (p_scb->l2c_bufs < BTA_AV_MAX_L2C_BUFS) {
        // 0x60 is 96, the first dynamic RTP payload type; the codec type is put in the low bits,
        // so codec 2 gives 0x62. After a successful write cong stays set until bta_av_clr_cong.
        if (AVDT_WriteReq(p_scb->avdt_handle, p_buf, timestamp, (UINT8)(0x60 | p_scb->codec_type)) ==
            AVDT_SUCCESS)
            p_scb->cong = TRUE;
        return;
    }
    if (!from_q) {
        GKI_enqueue(&p_scb->q_buf, p_buf);
    } else if (p_scb->q_buf.count < BTA_AV_MAX_Q_DUP) {
        // The packet came from the head and returns there, ahead of the younger ones.
        GKI_enqueue_head(&p_scb->q_buf, p_buf);
    } else {
        // The queue is full, so the oldest packet is given up and the call-out is told.
        bta_av_co_audio_drop(p_scb->hndl);
        GKI_freebuf(p_buf);
    }
}

void bta_av_clr_cong(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    // A confirmation that arrives after the codec side stopped must not open the data path again.
    if (p_scb->co_started) p_scb->cong = FALSE;
}

/* ---- stopping and suspending ---- */

static void bta_av_stop_stream(tBTA_AV_SCB* p_scb) {
    // This test makes a repeated stop harmless, as several closing paths lead here.
    if (!p_scb->co_started) return;
    bta_av_stream_chg(p_scb, FALSE);
    p_scb->co_started = 0;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    // 0xFFFF is L2CAP's infinite flush timeout, which undoes the limit set for streaming.
    L2CA_SetFlushTimeout(p_scb->peer_addr, 0xFFFF);
}

// Stops the codec side and then, depending on the request, suspends the AVDTP stream or reports a
// stop. Internal callers that pass NULL get the stop report and no request to the peer.
void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    APPL_TRACE_DEBUG("bta_av_str_stopped:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
    bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_sys_set_policy(BTA_ID_AV, bta_av_policy(), p_scb->peer_addr);
    bta_av_stop_stream(p_scb);
    /* a stop request comes as the module's own event or as the public one it forwards */
    const BOOLEAN have_req = p_data != NULL && (p_data->hdr.event == BTA_AV_AP_STOP_EVT ||
                                                p_data->hdr.event == BTA_AV_API_STOP_EVT);
    if (p_scb->chnl == BTA_AV_CHNL_AUDIO) {
        bta_av_free_q(p_scb);
        if (have_req && p_data->api_stop.flush) L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_ALL);
    }
    if (have_req && p_data->api_stop.suspend) {
        APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
        // Without a running stream, or with a peer that refused a suspend before, no request is
        // sent and the application gets its event at once.
        if (p_scb->started && p_scb->suspend_sup) {
            p_scb->l2c_bufs = 0;
            p_scb->started = FALSE;
            AVDT_SuspendReq(&p_scb->avdt_handle, 1);
        } else {
            tBTA_AV av;
            memset(&av, 0, sizeof(av));
            av.suspend.chnl = p_scb->chnl;
            av.suspend.hndl = p_scb->hndl;
            av.suspend.status = BTA_AV_SUCCESS;
            av.suspend.initiator = TRUE;
            av_report(BTA_AV_SUSPEND_EVT, &av);
        }
    } else {
        tBTA_AV av;
        memset(&av, 0, sizeof(av));
        av.close.chnl = p_scb->chnl;
        av.close.hndl = p_scb->hndl;
        av_report(BTA_AV_STOP_EVT, &av);
    }
}

void bta_av_suspend_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    APPL_TRACE_DEBUG("bta_av_suspend_cfm:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
    UINT8 status = BTA_AV_SUCCESS;
    if (p_data && p_data->str_msg.msg.err_code) {
        // Remembered for this peer: bta_av_reconfig then closes and reopens rather than
        // suspending.
        p_scb->suspend_sup = FALSE;
        status = BTA_AV_FAIL;
    } else {
        p_scb->started = FALSE;
    }
    // Undoes the block set by bta_av_start_ok for an immediate suspend.
    if (p_scb->role & BTA_AV_ROLE_SUSPEND) {
        p_scb->role &= (UINT8)~BTA_AV_ROLE_SUSPEND;
        p_scb->cong = FALSE;
    }
    bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_sys_set_policy(BTA_ID_AV, bta_av_policy(), p_scb->peer_addr);
    // Does real work when the peer suspended; after this side's own suspend the codec side has
    // stopped already.
    bta_av_stop_stream(p_scb);
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.suspend.chnl = p_scb->chnl;
    av.suspend.hndl = p_scb->hndl;
    av.suspend.initiator = p_data ? p_data->str_msg.initiator : FALSE;
    av.suspend.status = status;
    av_report(BTA_AV_SUSPEND_EVT, &av);
}

/* ---- reconfiguring ---- */

static void bta_av_rcfg_report(tBTA_AV_SCB* p_scb, UINT8 status) {
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.reconfig.chnl = p_scb->chnl;
    av.reconfig.hndl = p_scb->hndl;
    av.reconfig.status = status;
    av_report(BTA_AV_RECONFIG_EVT, &av);
}

// Changes the codec settings in one of two ways: in place, with the stream suspended, or by
// closing it and opening it again. p_cap carries the wanted configuration through the following
// events.
void bta_av_reconfig(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    const tBTA_AV_API_RCFG* r = &p_data->api_reconfig;
    p_scb->num_recfg = 0;
    if (p_scb->p_cap == NULL) p_scb->p_cap = (tAVDT_CFG*)GKI_getbuf(BTA_AV_CAP_BUF_SIZE);
    if (p_scb->p_cap == NULL) {
        bta_av_rcfg_report(p_scb, BTA_AV_FAIL_RESOURCES);
        bta_av_raise(p_scb, BTA_AV_SDP_DISC_OK_EVT, NULL);
        return;
    }
    *p_scb->p_cap = p_scb->cfg;
    // The stream's current settings are the base, and the requested codec and protection data
    // replace theirs.
    memcpy(p_scb->p_cap->codec_info, r->codec_info, AVDT_CODEC_SIZE);
    p_scb->p_cap->num_protect = r->num_protect;
    if (r->num_protect && r->p_protect_info)
        memcpy(p_scb->p_cap->protect_info, r->p_protect_info, AVDT_PROTECT_SIZE);
    p_scb->p_cap->psc_mask = p_scb->cur_psc_mask;
    p_scb->rcfg_idx = r->sep_info_idx;
    bta_av_stop_tmr(p_scb);
    APPL_TRACE_DEBUG("bta_av_reconfig r:%d, s:%d idx: %d (o:%d)", p_scb->recfg_sup, p_scb->suspend_sup,
                     p_scb->rcfg_idx, p_scb->sep_info_idx);
    // In place works for the same remote endpoint, if the caller allows a suspend and the peer has
    // refused neither step before.
    if (p_scb->rcfg_idx == p_scb->sep_info_idx && r->suspend && p_scb->recfg_sup && p_scb->suspend_sup) {
        if (p_scb->started) {
            tBTA_AV_API_STOP stop;
            memset(&stop, 0, sizeof(stop));
            stop.hdr.event = BTA_AV_AP_STOP_EVT;
            stop.suspend = TRUE;
            // A running stream has to be suspended first; bta_av_suspend_cont then sends the
            // reconfigure request.
            bta_av_str_stopped(p_scb, (tBTA_AV_DATA*)&stop);
        } else {
            APPL_TRACE_DEBUG("Reconfig");
            AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
            p_scb->p_cap->psc_mask = p_scb->cur_psc_mask;
        }
    } else {
        APPL_TRACE_DEBUG("close/open num_protect: %d", r->num_protect);
        // A null request makes this a plain stop, so no suspend is sent ahead of the close.
        if (p_scb->started) bta_av_str_stopped(p_scb, NULL);
        p_scb->started = FALSE;
        L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_ALL);
        AVDT_CloseReq(p_scb->avdt_handle);
    }
}

void bta_av_suspend_cont(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    const UINT8 err = p_data ? p_data->str_msg.msg.err_code : 0;
    p_scb->started = FALSE;
    p_scb->cong = FALSE;
    if (err == 0) {
        APPL_TRACE_DEBUG("bta_av_suspend_cont calling AVDT_ReconfigReq");
        if (p_scb->p_cap) {
            AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
            p_scb->p_cap->psc_mask = p_scb->cur_psc_mask;
        }
    } else if (err == AVDT_ERR_CONNECT) {
        bta_av_rcfg_report(p_scb, BTA_AV_FAIL);
        bta_av_raise(p_scb, BTA_AV_STR_DISC_FAIL_EVT, NULL);
    } else {
        APPL_TRACE_ERROR("suspend rejected, try close");
        // The peer is there but will not suspend: this is noted, and the change goes on by closing
        // the stream.
        p_scb->suspend_sup = FALSE;
        L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_ALL);
        AVDT_CloseReq(p_scb->avdt_handle);
    }
}

void bta_av_rcfg_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    if (p_data == NULL || p_data->str_msg.msg.err_code == 0) {
        // An accepted reconfigure continues as if the stream had just opened.
        bta_av_raise(p_scb, BTA_AV_STR_OPEN_OK_EVT, p_data);
        return;
    }
    APPL_TRACE_ERROR("reconfig rejected, try close");
    // The next reconfiguration with this peer goes straight to close and open.
    p_scb->recfg_sup = FALSE;
    L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_ALL);
    AVDT_CloseReq(p_scb->avdt_handle);
}

void bta_av_rcfg_connect(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    p_scb->cong = FALSE;
    p_scb->num_recfg++;
    APPL_TRACE_DEBUG("bta_av_rcfg_connect num_recfg: %d", p_scb->num_recfg);
    // num_recfg counts the attempts, so a peer that keeps dropping the connection cannot hold the
    // stream in this loop.
    if (p_scb->num_recfg > BTA_AV_MAX_RCFG)
        bta_av_rcfg_failed(p_scb, p_data);
    else
        AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback(p_scb));
}

void bta_av_rcfg_open(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_rcfg_open, num_disc_snks = %d", p_scb->num_disc_snks);
    // Without known sinks there is no endpoint to open, as when the peer set up the stream and
    // none were discovered, so discovery comes first.
    if (p_scb->num_disc_snks == 0 || p_scb->p_cap == NULL) {
        p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
        AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEP_INFO, bta_av_dt_cback(p_scb));
        return;
    }
    // The wanted configuration becomes the current one. The codec type must be in place before the
    // local endpoint is picked by it.
    p_scb->codec_type = p_scb->p_cap->codec_info[2];
    memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
    bta_av_adjust_seps_idx(p_scb);
    p_scb->sep_info_idx = p_scb->rcfg_idx;
    AVDT_OpenReq(p_scb->avdt_handle, p_scb->peer_addr, p_scb->sep_info[p_scb->sep_info_idx].seid,
                 p_scb->p_cap);
}

void bta_av_rcfg_str_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // Closing and reopening gives the stream a new channel, so the old id may no longer be valid.
    p_scb->l2c_cid = AVDT_GetL2CapChannel(p_scb->avdt_handle);
    APPL_TRACE_DEBUG("bta_av_rcfg_str_ok: l2c_cid: %d", p_scb->l2c_cid);
    bta_av_st_rc_timer(p_scb, p_data);
    utl_freebuf((void**)&p_scb->p_cap);
    p_scb->role &= (UINT8) ~(BTA_AV_ROLE_SUSPEND_OPT | BTA_AV_ROLE_AD_ACP);
    bta_av_rcfg_report(p_scb, BTA_AV_SUCCESS);
}

void bta_av_rcfg_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    APPL_TRACE_ERROR("bta_av_rcfg_failed num_recfg: %d, conn_lcb:0x%x", p_scb->num_recfg, bta_av_cb.conn_lcb);
    // Too many attempts: the call-out is closed and the failure reported before the close event
    // runs, since that may clean up the block.
    if (p_scb->num_recfg > BTA_AV_MAX_RCFG) {
        bta_av_cco_close(p_scb, p_data);
        bta_av_rcfg_report(p_scb, BTA_AV_FAIL_STREAM);
        bta_av_raise(p_scb, BTA_AV_API_CLOSE_EVT, NULL);
        return;
    }
    p_scb->num_recfg++;
    // With a connection up it is dropped first, for a fresh beginning; without one a new
    // connection is requested directly.
    if (bta_av_cb.conn_lcb)
        AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback(p_scb));
    else
        bta_av_connect_req(p_scb, NULL);
}

void bta_av_rcfg_discntd(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    p_scb->num_recfg++;
    APPL_TRACE_DEBUG("bta_av_rcfg_discntd num_recfg: %d", p_scb->num_recfg);
    if (p_scb->num_recfg < BTA_AV_MAX_RCFG) {
        AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, bta_av_dt_cback(p_scb));
    } else {
        bta_av_rcfg_report(p_scb, BTA_AV_FAIL_STREAM);
        bta_av_raise(p_scb, BTA_AV_STR_DISC_FAIL_EVT, NULL);
    }
}

/* ---- closing and failures ---- */

void bta_av_do_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    if (p_scb->started) bta_av_str_stopped(p_scb, NULL);
    bta_sys_stop_timer(&bta_av_cb.sig_tmr);
    p_scb->started = FALSE;
    L2CA_FlushChannel(p_scb->l2c_cid, L2CAP_FLUSH_ALL);
    AVDT_CloseReq(p_scb->avdt_handle);
    // If AVDTP does not answer the close, the timer brings the close event again and the stream
    // does not hang.
    bta_av_st_timer(p_scb, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_VAL);
}

void bta_av_disconnect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_disconnect_req conn_lcb: 0x%x", bta_av_cb.conn_lcb);
    bta_sys_stop_timer(&bta_av_cb.sig_tmr);
    bta_av_stop_tmr(p_scb);
    // No connection means no disconnect event will come from AVDTP, so it is raised here.
    if (bta_av_cb.conn_lcb == 0) {
        bta_av_raise(p_scb, BTA_AV_AVDT_DISCONNECT_EVT, NULL);
        return;
    }
    // The remote-control entry is looked up by index plus 1 and removed before the signalling
    // connection goes.
    tBTA_AV_RCB* p_rcb = bta_av_get_rcb_by_shdl((UINT8)(p_scb->hdi + 1));
    if (p_rcb) bta_av_del_rc(p_rcb);
    AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback(p_scb));
}

void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb, 0));
}

void bta_av_open_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // A nonzero open_status makes bta_av_str_closed report a failed open instead of a close.
    p_scb->open_status = BTA_AV_FAIL_STREAM;
    bta_av_cco_close(p_scb, p_data);
    AVDT_DisconnectReq(p_scb->peer_addr, bta_av_dt_cback(p_scb));
}

void bta_av_conn_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    p_scb->open_status = BTA_AV_FAIL_STREAM;
    bta_av_str_closed(p_scb, p_data);
}

void bta_av_sdp_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // An earlier reason wins: after a failed role switch BTA_AV_FAIL_ROLE is already set and must
    // reach the application.
    if (p_scb->open_status == 0) p_scb->open_status = BTA_AV_FAIL_SDP;
    utl_freebuf(&p_scb->p_disc_db);
    bta_av_str_closed(p_scb, p_data);
}

// The common end of a stream. With open_status set it never opened, and the application gets an
// open event with that status; otherwise the stream is stopped, its call-out closed, and a close
// event sent.
void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    bta_sys_set_policy(BTA_ID_AV, bta_av_policy(), p_scb->peer_addr);
    if (bta_av_cb.audio_open_cnt <= 1) L2CA_SetDesireRole(0x80);
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    if (p_scb->open_status) {
        av.open.chnl = p_scb->chnl;
        av.open.hndl = p_scb->hndl;
        bdcpy(av.open.bd_addr, p_scb->peer_addr);
        av.open.status = p_scb->open_status;
        // Event data is copied into av before the cleanup, which resets the block and may finish
        // its deregistration.
        p_scb->open_status = 0;
        bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
        bta_av_cleanup(p_scb, p_data);
        av_report(BTA_AV_OPEN_EVT, &av);
        return;
    }
    if (p_scb->started) bta_av_str_stopped(p_scb, NULL);
    bta_av_stop_stream(p_scb);
    p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_chk_mtu(p_scb, 0));
    bta_sys_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    av.close.chnl = p_scb->chnl;
    av.close.hndl = p_scb->hndl;
    bta_av_cleanup(p_scb, p_data);
    av_report(BTA_AV_CLOSE_EVT, &av);
}

// Returns the block to its idle values. If a deregistration was waiting for the stream to end it
// is completed here; otherwise the connection is reported as down.
void bta_av_cleanup(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_cleanup");
    utl_freebuf((void**)&p_scb->p_cap);
    utl_freebuf(&p_scb->p_disc_db);
    p_scb->cur_psc_mask = 0;
    p_scb->avdt_version = 0;
    p_scb->open_status = 0;
    p_scb->started = FALSE;
    p_scb->cong = FALSE;
    p_scb->role = 0;
    p_scb->wait = 0;
    p_scb->num_disc_snks = 0;
    bta_av_stop_tmr(p_scb);
    if (p_scb->deregistering) {
        for (int i = 0; i < BTA_AV_NUM_SEPS; i++)
            if (p_scb->seps[i].av_handle) AVDT_RemoveStream(p_scb->seps[i].av_handle);
        BT_HDR hdr;
        memset(&hdr, 0, sizeof(hdr));
        hdr.layer_specific = p_scb->hndl;
        bta_av_dereg_comp((tBTA_AV_DATA*)&hdr);
        // Nothing may touch p_scb after the deregistration is completed.
        return;
    }
    tBTA_AV_CONN_CHG msg;
    memset(&msg, 0, sizeof(msg));
    msg.hdr.layer_specific = p_scb->hndl;
    msg.is_up = FALSE;
    bdcpy(msg.peer_addr, p_scb->peer_addr);
    bta_av_conn_chg((tBTA_AV_DATA*)&msg);
}

/* ---- role switch, remote control, protection, delay ---- */

void bta_av_switch_role(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_switch_role wait:x%x", p_scb->wait);
    UINT8 switch_res = 2;
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RETRY;
    p_scb->wait &= (UINT8) ~(BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START);
    if (p_scb->q_tag == BTA_AV_Q_TAG_OPEN) {
        // The role is still not right, so the open goes on waiting, its request kept in q_open.
        if (bta_av_switch_if_needed(p_scb) || !bta_av_link_role_ok(p_scb, 2)) {
            p_scb->wait |= BTA_AV_WAIT_ROLE_SW_RES_OPEN;
            return;
        }
        // 3 takes the default path in bta_av_do_disc_a2d and opens without a further role check;
        // the 2 set above makes the open fail.
        switch_res = 3;
    }
    // rs_idx holds a stream index plus 1, so that 0 can mean no stream.
    if (bta_av_cb.rs_idx == p_scb->hdi + 1) bta_av_cb.rs_idx = 0;
    p_scb->q_tag = 0;
    p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_RETRY;
    p_scb->q_open.switch_res = switch_res;
    tBTA_AV_API_OPEN open = p_scb->q_open;
    bta_av_do_disc_a2d(p_scb, (tBTA_AV_DATA*)&open);
}

void bta_av_role_res(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    APPL_TRACE_DEBUG("bta_av_role_res q_tag:%d, wait:x%x, role:x%x", p_scb->q_tag, p_scb->wait, p_scb->role);
    // Held starts are dealt with here; a held open is continued by bta_av_switch_role.
    if (p_scb->q_tag != BTA_AV_Q_TAG_START) return;
    // bta_av_start_ok has already run and was held, so the result decides now: finish the start or
    // report its failure.
    if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_STARTED) {
        p_scb->role &= (UINT8)~BTA_AV_ROLE_START_INT;
        p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_BITS;
        if (p_data->role_res.hci_status != 0) {
            bta_sys_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
            bta_av_report_start_fail(p_scb, BTA_AV_FAIL_ROLE, FALSE);
        } else {
            bta_av_start_ok(p_scb, NULL);
        }
    } else if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_RES_START) {
        p_scb->wait |= BTA_AV_WAIT_ROLE_SW_FAILED;
    }
    APPL_TRACE_DEBUG("wait:x%x, role:x%x", p_scb->wait, p_scb->role);
}

void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_st_rc_timer rc_handle:%d, use_rc: %d", p_scb->rc_handle, p_scb->use_rc);
    // The check is needed while no remote control is connected and either the caller asked for one
    // or the peer opened the stream.
    if (p_scb->rc_handle == BTA_AV_RC_HANDLE_NONE && (p_scb->use_rc || (p_scb->role & BTA_AV_ROLE_AD_ACP))) {
        // During a role switch the check is just noted; bta_av_do_disc_a2d starts the timer later.
        if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS)
            p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
        else
            bta_av_st_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_DISC_TIME_VAL);
    }
}

void bta_av_open_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    APPL_TRACE_DEBUG("bta_av_open_rc use_rc: %d, wait: x%x role:x%x", p_scb->use_rc, p_scb->wait,
                     p_scb->role);
    // The timer also ends the wait of a start held for a role switch: the role is checked once
    // more, and the start then goes through or fails.
    if ((p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS) && p_scb->q_tag == BTA_AV_Q_TAG_START) {
        if (bta_av_link_role_ok(p_scb, 1)) {
            if (bta_av_cb.rs_idx == p_scb->hdi + 1) bta_av_cb.rs_idx = 0;
            p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_BITS;
            bta_av_start_ok(p_scb, NULL);
        } else {
            APPL_TRACE_ERROR("failed to start streaming for role management reasons!!");
            bta_av_stop_tmr(p_scb);
            p_scb->wait &= (UINT8)~BTA_AV_WAIT_ROLE_SW_BITS;
            bta_av_report_start_fail(p_scb, BTA_AV_FAIL_ROLE, TRUE);
        }
        return;
    }
    const BOOLEAN wanted = p_scb->use_rc == 1 || (p_scb->role & BTA_AV_ROLE_AD_ACP);
    if (!wanted) {
        if (p_scb->rc_handle != BTA_AV_RC_HANDLE_NONE) AVRC_Close(p_scb->rc_handle);
        return;
    }
    // With no discovery under way one starts now; otherwise the timer tries again later, unless a
    // remote control is connected by then.
    if (bta_av_cb.disc == 0) {
        bta_av_rc_disc(p_scb->hndl);
    } else if (p_scb->rc_handle == BTA_AV_RC_HANDLE_NONE) {
        if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_BITS)
            p_scb->wait |= BTA_AV_WAIT_CHECK_RC;
        else
            bta_av_st_timer(p_scb, BTA_AV_AVRC_TIMER_EVT, BTA_AV_RC_DISC_TIME_VAL);
    }
}

void bta_av_set_use_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
    p_scb->use_rc = TRUE;
}

void bta_av_security_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
        AVDT_SecurityReq(p_scb->avdt_handle, p_data->api_protect_req.p_data, p_data->api_protect_req.len);
}

void bta_av_security_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
        AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, p_data->api_protect_rsp.error_code,
                         p_data->api_protect_rsp.p_data, p_data->api_protect_rsp.len);
    else
        AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, NULL, 0);
}

void bta_av_security_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // bta_av_security_rsp answers with this label after the application has decided.
    p_scb->avdt_label = p_data->str_msg.label;
    if (bta_av_cb.features & BTA_AV_FEAT_PROTECT) {
        tBTA_AV av;
        memset(&av, 0, sizeof(av));
        av.protect_req.chnl = p_scb->chnl;
        av.protect_req.hndl = p_scb->hndl;
        // The pointer is passed on without a copy, so the application must take what it needs
        // during the callback.
        av.protect_req.p_data = p_data->str_msg.p_sec_data;
        av.protect_req.len = p_data->str_msg.sec_len;
        av_report(BTA_AV_PROTECT_REQ_EVT, &av);
    } else {
        AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, NULL, 0);
    }
}

void bta_av_security_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    if ((bta_av_cb.features & BTA_AV_FEAT_PROTECT) == 0) return;
    tBTA_AV av;
    memset(&av, 0, sizeof(av));
    av.protect_rsp.chnl = p_scb->chnl;
    av.protect_rsp.hndl = p_scb->hndl;
    av.protect_rsp.p_data = p_data->str_msg.p_sec_data;
    av.protect_rsp.len = p_data->str_msg.sec_len;
    av.protect_rsp.err_code = p_data->str_msg.msg.err_code;
    av_report(BTA_AV_PROTECT_RSP_EVT, &av);
}

void bta_av_security_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    // Uses the label of the incoming message and leaves avdt_label alone, which may belong to a
    // request still unanswered.
    AVDT_SecurityRsp(p_scb->avdt_handle, p_data->str_msg.label, AVDT_ERR_BAD_STATE, NULL, 0);
}

void bta_av_delay_co(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
    p_scb->p_cos->delay(p_scb->hndl, p_data->str_msg.msg.delay);
}
