/* The AVDTP interface: arguments checked, requests turned into events of the channel and
 * stream machines; outcomes come back through the callbacks. Stack task only. */
#include <string.h>

#include "avdt_int.h"
#include "btm_int.h"
#include "btu.h"
#include "l2c_api.h"

// Requests naming a stream handle are turned into a stream block lookup and a stream event, while
// those naming a peer address look up a channel block, some creating it when missing, and feed a
// channel event. START and SUSPEND cross over: they take handles but run on the channel the
// streams share. AVDT_Register has to come first, since it sets up the stream, channel and
// transport tables that the other calls search. AVDT_SUCCESS from a request means that the event
// was handed on, not that the peer agreed.
#define BTM_SEC_SERVICE_AVDTP 37
#define BTM_SEC_SERVICE_AVDTP_NOSEC 38
#define BTM_SEC_PROTO_AVDT 7
/* room in front of a report for the lower layers' headers */
#define AVDT_REPORT_OFFSET 13

// Timers and L2CAP are hooked up first, then security, then the tables, and last the caller's
// settings go into the control block. The registration record is copied field by field, so the
// caller need not keep it.
void AVDT_Register(const tAVDT_REGISTRATION* p_reg, tAVDT_CTRL_CBACK* p_cback) {
    btu_route_timer_types(BTU_TTYPE_AVDT_CCB_RET, BTU_TTYPE_AVDT_SCB_TC, FALSE, avdt_process_timeout);
    avdt_l2c_register();
    /* the signalling channel as registered, the transport channels without security of
     * their own: the signalling channel's link already has it */
    BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
    BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP, p_reg->sec_mask, AVDT_PSM, BTM_SEC_PROTO_AVDT, 0);
    // All AVDTP channels share one PSM, so the channel number tells the security entries apart: 0
    // is signalling, 1 and 2 the transport channels. Each number is entered twice, for connections
    // we originate and for those we accept.
    for (UINT32 chan = 1; chan <= 2; chan++) {
        BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, 0, AVDT_PSM, BTM_SEC_PROTO_AVDT, chan);
        BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_AVDTP_NOSEC, 0, AVDT_PSM, BTM_SEC_PROTO_AVDT, chan);
    }
    avdt_scb_init();
    avdt_ccb_init();
    avdt_ad_init();
    avdt_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    avdt_cb.rcb.ctrl_mtu = p_reg->ctrl_mtu;
    avdt_cb.rcb.ret_tout = p_reg->ret_tout;
    avdt_cb.rcb.sig_tout = p_reg->sig_tout;
    avdt_cb.rcb.idle_tout = p_reg->idle_tout;
    avdt_cb.rcb.sec_mask = p_reg->sec_mask;
    avdt_cb.rcb.p_ctrl_cback = p_cback;
}

// Only the L2CAP registration is taken back here; stream and channel blocks are not touched by
// this function.
void AVDT_Deregister(void) {
    L2CA_Deregister(AVDT_PSM);
}

// The handle is written only on success. The legal mask holds transport, reporting, multiplexing
// and delay reporting (2 + 4 + 64 + 256 = 326), so a mask of 6 passes while one with the codec
// bit, 128, is refused.
UINT16 AVDT_CreateStream(UINT8* p_handle, const tAVDT_STREAM_CREATE* p_cs) {
    if ((p_cs->cfg.psc_mask & ~AVDT_LEGAL_PSC) != 0 || p_cs->p_ctrl_cback == NULL) return AVDT_BAD_PARAMS;
    tAVDT_SCB* p = avdt_scb_alloc(p_cs);
    if (p == NULL) return AVDT_NO_RESOURCES;
    *p_handle = avdt_scb_to_hdl(p);
    return AVDT_SUCCESS;
}

// Common path for requests that need nothing from the stream block but its existence. The data
// pointer may be to a caller's local, as the event is run before this returns.
static UINT16 scb_event(UINT8 handle, UINT8 event, void* p_data) {
    tAVDT_SCB* p = avdt_scb_by_hdl(handle);
    if (p == NULL) return AVDT_BAD_HANDLE;
    avdt_scb_event(p, event, p_data);
    return AVDT_SUCCESS;
}

UINT16 AVDT_RemoveStream(UINT8 handle) {
    return scb_event(handle, AVDT_SCB_API_REMOVE_EVT, NULL);
}

// Finds the peer's channel block or claims a new one; NULL therefore means that the table has no
// room, not that the peer is unknown.
static tAVDT_CCB* ccb_for(const BD_ADDR bd_addr) {
    tAVDT_CCB* p = avdt_ccb_by_bd(bd_addr);
    return p ? p : avdt_ccb_alloc(bd_addr);
}

// Discovery and capability requests share one slot per channel: while proc_busy is set a further
// one is turned away with AVDT_BUSY, not queued, and the caller has to try again.
static UINT16 proc_req(BD_ADDR bd_addr, UINT8 event, tAVDT_CCB_EVT* e) {
    tAVDT_CCB* p = ccb_for(bd_addr);
    if (p == NULL) return AVDT_NO_RESOURCES;
    if (p->proc_busy) return AVDT_BUSY;
    avdt_ccb_event(p, event, e);
    return AVDT_SUCCESS;
}

// The event carries the caller's array, not a copy, so the array must stay valid until the
// callback reports the outcome. max_seps is its capacity in entries.
UINT16 AVDT_DiscoverReq(BD_ADDR bd_addr, tAVDT_SEP_INFO* p_sep_info, UINT8 max_seps,
                        tAVDT_CTRL_CBACK* p_cback) {
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.p_cback = p_cback;
    e.p_data = p_sep_info;
    e.num_seps = max_seps;
    return proc_req(bd_addr, AVDT_CCB_API_DISCOVER_REQ_EVT, &e);
}

static UINT16 getcap(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback, UINT8 sig) {
    if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) {
        AVDT_TRACE_ERROR("seid: %d", seid);
        return AVDT_BAD_PARAMS;
    }
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.p_cback = p_cback;
    e.p_data = p_cfg;
    // num_seps is borrowed to carry the signal id, which is how one event serves both GETCAP and
    // GET_ALLCAP.
    e.num_seps = sig;
    e.seid = seid;
    return proc_req(bd_addr, AVDT_CCB_API_GETCAP_REQ_EVT, &e);
}

UINT16 AVDT_GetCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
    return getcap(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GETCAP);
}

UINT16 AVDT_GetAllCapReq(BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
    return getcap(bd_addr, seid, p_cfg, p_cback, AVDT_SIG_GET_ALLCAP);
}

UINT16 AVDT_OpenReq(UINT8 handle, BD_ADDR bd_addr, UINT8 seid, tAVDT_CFG* p_cfg) {
    if (seid < AVDT_SEID_MIN || seid > AVDT_SEID_MAX) return AVDT_BAD_PARAMS;
    // The stream is checked before the channel, so that a bad handle does not leave a newly
    // allocated channel block behind.
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL) return AVDT_BAD_HANDLE;
    tAVDT_CCB* c = ccb_for(bd_addr);
    if (c == NULL) return AVDT_NO_RESOURCES;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.seid = seid;
    // The stream may have no channel yet, so the message tells it by index which one to use.
    m.ccb_idx = avdt_ccb_to_idx(c);
    m.p_cfg = p_cfg;
    avdt_scb_event(s, AVDT_SCB_API_SETCONFIG_REQ_EVT, &m);
    return AVDT_SUCCESS;
}

// Answers a peer's request. The label must be the one that came with the indication, as it pairs
// response and command. An error code of 0 selects ok_evt, any other rej_evt; need_in_use also
// refuses a stream that nobody has configured.
static UINT16 ul_rsp(UINT8 handle, UINT8 label, UINT8 err, UINT8 param, UINT8 ok_evt, UINT8 rej_evt,
                     BOOLEAN need_in_use) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL || (need_in_use && !s->in_use)) return AVDT_BAD_HANDLE;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.label = label;
    m.err_code = err;
    m.err_param = param;
    if (s->p_ccb) m.ccb_idx = avdt_ccb_to_idx(s->p_ccb);
    avdt_scb_event(s, err == 0 ? ok_evt : rej_evt, &m);
    return AVDT_SUCCESS;
}

UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
    return ul_rsp(handle, label, error_code, category, AVDT_SCB_API_SETCONFIG_RSP_EVT,
                  AVDT_SCB_API_SETCONFIG_REJ_EVT, TRUE);
}

// Every handle is checked before anything is sent, so one bad handle rejects the whole list. The
// list then goes out on the channel of the last stream, so all the streams must belong to the same
// peer.
static UINT16 start_suspend(UINT8* p_handles, UINT8 num, UINT8 event) {
    // This bound also protects the memcpy into the event's handle array below.
    if (num < 1 || num > AVDT_NUM_SEPS) return AVDT_BAD_PARAMS;
    tAVDT_SCB* last = NULL;
    for (UINT8 i = 0; i < num; i++) {
        last = avdt_scb_by_hdl(p_handles[i]);
        if (last == NULL) return AVDT_BAD_HANDLE;
    }
    if (last->p_ccb == NULL) return AVDT_BAD_HANDLE;
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    memcpy(e.hdls, p_handles, num);
    e.num_hdls = num;
    avdt_ccb_event(last->p_ccb, event, &e);
    return AVDT_SUCCESS;
}

UINT16 AVDT_StartReq(UINT8* p_handles, UINT8 num_handles) {
    return start_suspend(p_handles, num_handles, AVDT_CCB_API_START_REQ_EVT);
}

UINT16 AVDT_SuspendReq(UINT8* p_handles, UINT8 num_handles) {
    return start_suspend(p_handles, num_handles, AVDT_CCB_API_SUSPEND_REQ_EVT);
}

UINT16 AVDT_CloseReq(UINT8 handle) {
    return scb_event(handle, AVDT_SCB_API_CLOSE_REQ_EVT, NULL);
}

UINT16 AVDT_AbortReq(UINT8 handle) {
    return scb_event(handle, AVDT_SCB_API_ABORT_REQ_EVT, NULL);
}

UINT16 AVDT_GetConfigReq(UINT8 handle) {
    return scb_event(handle, AVDT_SCB_API_GETCONFIG_REQ_EVT, NULL);
}

UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG* p_cfg) {
    if (p_cfg == NULL) return AVDT_BAD_PARAMS;
    /* only the codec and content protection travel */
    tAVDT_CFG c = *p_cfg;
    // The mask is cleared in a local copy, leaving the caller's configuration as it was. The
    // message points at that copy, which is gone once this function returns.
    c.psc_mask = 0;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.p_cfg = &c;
    return scb_event(handle, AVDT_SCB_API_RECONFIG_REQ_EVT, &m);
}

// Accepting and rejecting use the same event here, so the stream machine has to look at err_code
// to tell them apart.
UINT16 AVDT_ReconfigRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8 category) {
    return ul_rsp(handle, label, error_code, category, AVDT_SCB_API_RECONFIG_RSP_EVT,
                  AVDT_SCB_API_RECONFIG_RSP_EVT, FALSE);
}

UINT16 AVDT_SecurityReq(UINT8 handle, UINT8* p_data, UINT16 len) {
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.p_data = p_data;
    m.data_len = len;
    return scb_event(handle, AVDT_SCB_API_SECURITY_REQ_EVT, &m);
}

// Built by hand because the answer carries a data block as well as a label and error code. One
// event covers both outcomes.
UINT16 AVDT_SecurityRsp(UINT8 handle, UINT8 label, UINT8 error_code, UINT8* p_data, UINT16 len) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL) return AVDT_BAD_HANDLE;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.label = label;
    m.err_code = error_code;
    m.p_data = p_data;
    m.data_len = len;
    avdt_scb_event(s, AVDT_SCB_API_SECURITY_RSP_EVT, &m);
    return AVDT_SUCCESS;
}

// The delay is in tenths of a millisecond: 1500 stands for 150 ms.
UINT16 AVDT_DelayReport(UINT8 handle, UINT8 seid, UINT16 delay) {
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.seid = seid;
    m.delay = delay;
    return scb_event(handle, AVDT_SCB_API_DELAY_RPT_REQ, &m);
}

UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL) {
        /* the buffer is ours from here on, whatever happens */
        GKI_freebuf(p_pkt);
        return AVDT_BAD_HANDLE;
    }
    tAVDT_WRITE_REQ r = {p_pkt, time_stamp, m_pt};
    avdt_scb_event(s, AVDT_SCB_API_WRITE_REQ_EVT, &r);
    return AVDT_SUCCESS;
}

// Sends a block larger than one packet by cutting it into fragments, which are queued before the
// write event is raised. All failures meet at the end, where they are traced once.
UINT16 AVDT_WriteDataReq(UINT8 handle, UINT8* p_data, UINT32 data_len, UINT32 time_stamp, UINT8 m_pt,
                         UINT8 marker) {
    UINT16 result = AVDT_SUCCESS;
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    // The media header's 12 bytes are added to the length later, and the sum must fit 16 bits: the
    // largest length allowed, 65523, gives 65535.
    if (data_len >= 0xFFF4 || p_data == NULL) {
        result = AVDT_BAD_PARAMS;
    } else if (s == NULL) {
        // One write at a time: a waiting packet, queued fragments or data not yet cut mean that
        // the last one is unfinished. Fragments also need the adaptation layer, so a stream
        // without a media TSID is refused.
        result = AVDT_BAD_HANDLE;
    } else if (s->p_pkt != NULL || s->p_ccb == NULL || s->frag_q.count != 0 || s->frag_left != 0 ||
               s->curr_cfg.mux_tsid_media == 0) {
        AVDT_TRACE_WARNING("p_scb->p_pkt=%x, p_scb->p_ccb=%x, IsQueueEmpty=%x, p_scb->frag_off=%x",
                           (unsigned)(s->p_pkt != NULL), (unsigned)(s->p_ccb != NULL),
                           (unsigned)(s->frag_q.count == 0), (unsigned)s->frag_off);
        result = AVDT_ERR_BAD_STATE;
    } else {
        /* the data stays the caller's until the write confirm */
        s->p_next_frag = p_data;
        s->frag_left = data_len;
        s->frag_off = 0;
        s->frag_org_len = data_len + AVDT_MEDIA_HDR_SIZE;
        s->frag_headed = FALSE;
        // A count of 0 means that not even the first fragment got a buffer. The write is then
        // given up before the stream machine hears of it.
        if (avdt_scb_queue_frags(s, TRUE) == 0) {
            AVDT_TRACE_ERROR("AVDT_WriteDataReq out of GKI buffers");
            avdt_scb_free_frags(s);
            result = AVDT_WRITE_FAIL;
        } else {
            // The NULL packet tells this write from that of AVDT_WriteReq; the data is already in
            // the fragment queue. The marker takes the top bit above the 7-bit payload type: type
            // 96 with marker gives 0xE0.
            tAVDT_WRITE_REQ r = {NULL, time_stamp, (UINT8)((m_pt & 0x7F) | (marker ? 0x80 : 0))};
            avdt_scb_event(s, AVDT_SCB_API_WRITE_REQ_EVT, &r);
        }
    }
    if (result != AVDT_SUCCESS) AVDT_TRACE_ERROR("*** AVDT_WriteDataReq failed result=%d", result);
    return result;
}

// A buffer is accepted only if the stream was created with a media callback, since that is what
// hands out the reassembled data. NULL takes the buffer away and needs no callback.
UINT16 AVDT_SetMediaBuf(UINT8 handle, UINT8* p_buf, UINT32 buf_len) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL) return AVDT_BAD_HANDLE;
    if (p_buf != NULL && s->p_media_cback == NULL) return AVDT_NO_RESOURCES;
    s->p_media_buf = p_buf;
    s->media_buf_len = buf_len;
    return AVDT_SUCCESS;
}

UINT16 AVDT_SendReport(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL || s->p_ccb == NULL || p_data == NULL) return AVDT_BAD_PARAMS;
    // Sender reports come only from a source and receiver reports only from a sink; a source
    // description may come from either.
    if ((type == AVDT_RTCP_PT_SR && s->tsep != AVDT_TSEP_SRC) ||
        (type == AVDT_RTCP_PT_RR && s->tsep != AVDT_TSEP_SNK) ||
        (type != AVDT_RTCP_PT_SR && type != AVDT_RTCP_PT_RR && type != AVDT_RTCP_PT_SDES))
        return AVDT_BAD_PARAMS;
    // Reports have a transport channel of their own, which must be open already; nothing is opened
    // on demand.
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_type(AVDT_CHAN_REPORT, s->p_ccb, s);
    if (t == NULL || t->state != AVDT_AD_ST_OPEN) return AVDT_NO_RESOURCES;
    UINT16 size = t->peer_mtu;
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + AVDT_REPORT_OFFSET + size));
    if (p == NULL) return AVDT_NO_RESOURCES;
    p->offset = AVDT_REPORT_OFFSET;
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    UINT8 al = 0;
    if (s->curr_cfg.psc_mask & AVDT_PSC_MUX) al = 2; /* the adaptation header goes in front */
    // The adaptation header counts against the peer's MTU, so with an MTU of 672 the report itself
    // may take 670 bytes.
    UINT16 n =
        avdt_pkt_bld_report(d + al, (UINT16)(size - al), type, avdt_pkt_ssrc(s->cfg.codec_info), p_data);
    if (n == 0) {
        GKI_freebuf(p);
        return AVDT_NO_RESOURCES;
    }
    if (al) {
        // The low two bits say how to read the length byte: 2 for up to 255, 3 when 256 is to be
        // added. A report of 300 bytes gives 3 and a length byte of 44.
        d[0] = (UINT8)((s->curr_cfg.mux_tsid_report << 3) | (n > 255 ? 3 : 2));
        d[1] = (UINT8)n;
    }
    p->len = (UINT16)(n + al);
    if (avdt_ad_write_req(AVDT_CHAN_REPORT, s->p_ccb, s, p) == 0) return AVDT_NO_RESOURCES;
    return AVDT_SUCCESS;
}

UINT16 AVDT_ConnectReq(BD_ADDR bd_addr, UINT8 sec_mask, tAVDT_CTRL_CBACK* p_cback) {
    tAVDT_CCB* p = avdt_ccb_by_bd(bd_addr);
    // A block whose link is not yet up means that a connection attempt is already under way, so a
    // second one is refused.
    if (p != NULL && !p->ll_opened) {
        AVDT_TRACE_ERROR("AVDT_ConnectReq: CCB LL is in the middle of opening");
        return AVDT_BUSY;
    }
    if (p == NULL) p = avdt_ccb_alloc(bd_addr);
    if (p == NULL) return AVDT_NO_RESOURCES;
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.p_cback = p_cback;
    e.sec_mask = sec_mask;
    avdt_ccb_event(p, AVDT_CCB_API_CONNECT_REQ_EVT, &e);
    return AVDT_SUCCESS;
}

// Unlike connecting, this never creates a channel block: an unknown peer is a parameter error.
UINT16 AVDT_DisconnectReq(BD_ADDR bd_addr, tAVDT_CTRL_CBACK* p_cback) {
    tAVDT_CCB* p = avdt_ccb_by_bd(bd_addr);
    if (p == NULL) return AVDT_BAD_PARAMS;
    tAVDT_CCB_EVT e;
    memset(&e, 0, sizeof(e));
    e.p_cback = p_cback;
    avdt_ccb_event(p, AVDT_CCB_API_DISCONNECT_REQ_EVT, &e);
    return AVDT_SUCCESS;
}

UINT16 AVDT_GetL2CapChannel(UINT8 handle) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    if (s == NULL || s->p_ccb == NULL) return 0;
    UINT8 tcid = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, s);
    // The type may have no place in the routing table, so the index is checked before use. A
    // result of 0 means no channel.
    if (tcid >= AVDT_NUM_RT_TBL) return 0;
    return avdt_ad.rt_tbl[avdt_ccb_to_idx(s->p_ccb)][tcid].lcid;
}

UINT16 AVDT_GetSignalChannel(UINT8 handle, BD_ADDR bd_addr) {
    tAVDT_SCB* s = avdt_scb_by_hdl(handle);
    // The stream's own channel wins; the address is used only when the handle is unknown or its
    // stream has no channel, and it may be NULL.
    tAVDT_CCB* c = (s && s->p_ccb) ? s->p_ccb : (bd_addr ? avdt_ccb_by_bd(bd_addr) : NULL);
    if (c == NULL) return 0;
    // Entry 0 of a channel's routing row is the signalling channel.
    return avdt_ad.rt_tbl[avdt_ccb_to_idx(c)][0].lcid;
}
