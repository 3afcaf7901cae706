/* AVDTP adaptation layer: logical channels (signalling, media, reporting) mapped onto
 * L2CAP channels, and what their opening, closing, data and congestion mean upstairs. */
#include <string.h>

#include "avdt_int.h"
#include "disp_gates.h"
#include "l2c_api.h"

// Tracks each AVDTP channel in an entry of avdt_ad.tc_tbl, with lcid_tbl leading from an L2CAP CID
// to its entry and rt_tbl from a link and TCID to the CID and stream handle. Requests from above
// name a link, a type and a stream; indications from below arrive with the entry and become an
// event for the link when the TCID is 0 and for the stream otherwise. An entry goes from unused to
// idle when allocated, waits as acceptor or connects, is open after avdt_ad_tc_open_ind and unused
// again after avdt_ad_tc_close_ind. avdt_ad_init must come first.
tAVDT_AD avdt_ad;

void avdt_ad_init(void) {
    memset(&avdt_ad, 0, sizeof(avdt_ad));
    for (int i = 0; i < AVDT_NUM_TC_TBL; i++) avdt_ad.tc_tbl[i].peer_mtu = AVDT_DEFAULT_MTU;
}

static UINT8 scb_hdl(const tAVDT_SCB* p_scb) {
    return (UINT8)(p_scb - avdt_cb.scb + 1);
}

// Stream 1 gets TCID 1 for media and 2 for reporting, stream 3 gets 5 and 6; 0 is left for
// signalling. p_scb may be NULL only for signalling.
UINT8 avdt_ad_type_to_tcid(UINT8 type, const tAVDT_SCB* p_scb) {
    if (type == AVDT_CHAN_SIG) return 0;
    UINT8 h = scb_hdl(p_scb);
    return (UINT8)(type == AVDT_CHAN_MEDIA ? 2 * h - 1 : 2 * h);
}

static UINT8 tcid_to_type(UINT8 tcid) {
    if (tcid == 0) return AVDT_CHAN_SIG;
    return (tcid & 1) ? AVDT_CHAN_MEDIA : AVDT_CHAN_REPORT;
}

// For a type other than signalling this returns the link's first stream channel in that state,
// media or reporting alike.
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB* p_ccb, UINT8 state) {
    UINT8 idx = avdt_ccb_to_idx(p_ccb);
    for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
        tAVDT_TC_TBL* t = &avdt_ad.tc_tbl[i];
        if (t->state == AVDT_AD_ST_UNUSED || t->ccb_idx != idx) continue;
        if (type == AVDT_CHAN_SIG ? t->tcid == 0 : t->tcid != 0) {
            if (t->state == state) return t;
        }
    }
    return NULL;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_by_lcid(UINT16 lcid) {
    if (lcid < 0x40 || lcid >= 0x40 + AVDT_NUM_L2C_CIDS) return NULL;
    // lcid_tbl is not cleared when a channel closes and starts out all 0, which names entry 0, so
    // the entry's own state and CID decide whether the index still holds.
    UINT8 i = avdt_ad.lcid_tbl[lcid - 0x40];
    if (i >= AVDT_NUM_TC_TBL) return NULL;
    tAVDT_TC_TBL* t = &avdt_ad.tc_tbl[i];
    return (t->state != AVDT_AD_ST_UNUSED && t->lcid == lcid) ? t : NULL;
}

tAVDT_TC_TBL* avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb) {
    UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
    UINT8 idx = avdt_ccb_to_idx(p_ccb);
    for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
        tAVDT_TC_TBL* t = &avdt_ad.tc_tbl[i];
        if (t->state != AVDT_AD_ST_UNUSED && t->tcid == tcid && t->ccb_idx == idx) return t;
    }
    return NULL;
}

// tcid and lcid keep the last user's values; the caller must set tcid before the entry is looked
// up by it.
tAVDT_TC_TBL* avdt_ad_tc_tbl_alloc(tAVDT_CCB* p_ccb) {
    for (int i = 0; i < AVDT_NUM_TC_TBL; i++) {
        tAVDT_TC_TBL* t = &avdt_ad.tc_tbl[i];
        if (t->state != AVDT_AD_ST_UNUSED) continue;
        t->ccb_idx = avdt_ccb_to_idx(p_ccb);
        t->state = AVDT_AD_ST_IDLE;
        t->cfg_flags = 0;
        t->peer_mtu = AVDT_DEFAULT_MTU;
        return t;
    }
    /* every entry is in use: none is taken over */
    AVDT_TRACE_WARNING("avdt_ad_tc_tbl_alloc: no free transport channel");
    return NULL;
}

UINT8 avdt_ad_tc_tbl_to_idx(const tAVDT_TC_TBL* p_tbl) {
    return (UINT8)(p_tbl - avdt_ad.tc_tbl);
}

UINT16 avdt_ad_sig_peer_mtu(tAVDT_CCB* p_ccb) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, NULL);
    // With no signalling channel the default is used; an MTU of 20 is raised to 48.
    UINT16 mtu = t ? t->peer_mtu : AVDT_DEFAULT_MTU;
    /* a signalling MTU below the largest packet header would cut nothing */
    return mtu < 48 ? 48 : mtu;
}

// A hdl of 0 leaves the stored stream handle alone; handles start at 1. avdt_ad_open_req depends
// on this, as it has stored the handle before it gets here.
static void note_lcid(tAVDT_TC_TBL* t, UINT16 lcid, UINT8 hdl) {
    t->lcid = lcid;
    if (lcid >= 0x40 && lcid < 0x40 + AVDT_NUM_L2C_CIDS) {
        avdt_ad.lcid_tbl[lcid - 0x40] = avdt_ad_tc_tbl_to_idx(t);
        AVDT_TRACE_DEBUG("avdt_cb.ad.lcid_tbl[%d] = %d", lcid - 0x40, avdt_ad_tc_tbl_to_idx(t));
    }
    if (t->tcid < AVDT_NUM_RT_TBL) {
        avdt_ad.rt_tbl[t->ccb_idx][t->tcid].lcid = lcid;
        if (hdl) avdt_ad.rt_tbl[t->ccb_idx][t->tcid].scb_hdl = hdl;
        AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].lcid = 0x%x", t->ccb_idx, t->tcid, lcid);
    }
}

void avdt_ad_open_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, UINT8 role) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_alloc(p_ccb);
    if (t == NULL) {
        /* the owner hears of it as of a channel that closed */
        if (type == AVDT_CHAN_SIG) {
            avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, NULL);
        } else if (p_scb != NULL) {
            tAVDT_TC_EVT e;
            memset(&e, 0, sizeof(e));
            e.type = type;
            e.old_state = AVDT_AD_ST_UNUSED;
            avdt_scb_event(p_scb, AVDT_SCB_TC_CLOSE_EVT, &e);
        }
        return;
    }
    t->tcid = avdt_ad_type_to_tcid(type, p_scb);
    AVDT_TRACE_DEBUG("avdt_ad_open_req: type: %d, role: %d, tcid:%d", type, role, t->tcid);
    if (type == AVDT_CHAN_SIG) {
        t->my_mtu = avdt_cb.rcb.ctrl_mtu;
        t->my_flush_to = 0xFFFF;
    } else {
        t->my_mtu = p_scb->mtu;
        t->my_flush_to = p_scb->flush_to;
        if (t->tcid < AVDT_NUM_RT_TBL) {
            avdt_ad.rt_tbl[t->ccb_idx][t->tcid].scb_hdl = scb_hdl(p_scb);
            AVDT_TRACE_DEBUG("avdt_cb.ad.rt_tbl[%d][%d].scb_hdl = %d", t->ccb_idx, t->tcid, scb_hdl(p_scb));
        }
    }
    if (role == AVDT_ACP) {
        // An acceptor only reserves the entry and has no CID yet; the peer's connection fills it
        // in later.
        t->state = AVDT_AD_ST_ACP;
        return;
    }
    // Set before the request, so a failed request is reported with the connecting state as
    // old_state.
    t->state = AVDT_AD_ST_CONN;
    UINT16 lcid = L2CA_ConnectReq(AVDT_PSM, p_ccb->peer_addr);
    if (lcid == 0) {
        avdt_ad_tc_close_ind(t, 0);
        return;
    }
    note_lcid(t, lcid, 0);
}

void avdt_ad_close_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_type(type, p_ccb, p_scb);
    if (t == NULL) return;
    AVDT_TRACE_DEBUG("avdt_ad_close_req state: %d", t->state);
    // No L2CAP channel exists yet, so the entry is released here. In other states it stays in use
    // until the channel's end is reported through avdt_ad_tc_close_ind.
    if (t->state == AVDT_AD_ST_ACP) {
        avdt_ad_tc_close_ind(t, 0);
        return;
    }
    L2CA_DisconnectReq(t->lcid);
}

UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, BT_HDR* p_buf) {
    UINT8 tcid = avdt_ad_type_to_tcid(type, p_scb);
    // DispAvdtMsg is given only the buffer and a direction, so the type must be stored first.
    p_buf->layer_specific = type;
    DispAvdtMsg(p_buf, 0);
    UINT16 lcid = avdt_ad.rt_tbl[avdt_ccb_to_idx(p_ccb)][tcid].lcid;
    return L2CA_DataWrite(lcid, p_buf);
}

static tAVDT_SCB* tbl_scb(const tAVDT_TC_TBL* t) {
    if (t->tcid >= AVDT_NUM_RT_TBL) return NULL;
    return avdt_scb_by_hdl(avdt_ad.rt_tbl[t->ccb_idx][t->tcid].scb_hdl);
}

void avdt_ad_tc_open_ind(tAVDT_TC_TBL* t) {
    t->state = AVDT_AD_ST_OPEN;
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(t->ccb_idx);
    if (t->tcid == 0) {
        L2CA_SetTxPriority(t->lcid, 0);
        tAVDT_CCB_EVT e;
        memset(&e, 0, sizeof(e));
        // TRUE when the peer opened the channel.
        e.flag = (t->cfg_flags & AVDT_L2C_CFG_CONN_ACP) ? TRUE : FALSE;
        if (p_ccb) avdt_ccb_event(p_ccb, AVDT_CCB_LL_OPEN_EVT, &e);
        return;
    }
    tAVDT_SCB* s = tbl_scb(t);
    AVDT_TRACE_DEBUG("tcid: %d, type: %d", t->tcid, tcid_to_type(t->tcid));
    if (s == NULL) return;
    tAVDT_TC_EVT e;
    memset(&e, 0, sizeof(e));
    e.type = tcid_to_type(t->tcid);
    e.peer_mtu = t->peer_mtu;
    e.lcid = t->lcid;
    avdt_scb_event(s, AVDT_SCB_TC_OPEN_EVT, &e);
}

void avdt_ad_tc_close_ind(tAVDT_TC_TBL* t, UINT16) {
    // The entry is released before the event goes out, so a handler may open a new channel in the
    // same slot; what the event needs from the entry is therefore read before it is sent.
    UINT8 old = t->state;
    t->peer_mtu = AVDT_DEFAULT_MTU;
    t->cfg_flags = 0;
    t->state = AVDT_AD_ST_UNUSED;
    AVDT_TRACE_DEBUG("avdt_ad_tc_close_ind tcid: %d, old: %d", t->tcid, old);
    if (t->tcid == 0) {
        tAVDT_CCB* p_ccb = avdt_ccb_by_idx(t->ccb_idx);
        if (p_ccb && p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_LL_CLOSE_EVT, NULL);
        return;
    }
    tAVDT_SCB* s = tbl_scb(t);
    if (s == NULL) return;
    tAVDT_TC_EVT e;
    memset(&e, 0, sizeof(e));
    e.old_state = old;
    e.tcid = t->tcid;
    e.type = tcid_to_type(t->tcid);
    avdt_scb_event(s, AVDT_SCB_TC_CLOSE_EVT, &e);
}

// p_buf is passed on with the event or to avdt_msg_ind, or freed here when nobody takes it; the
// caller must not touch it again.
void avdt_ad_tc_data_ind(tAVDT_TC_TBL* t, BT_HDR* p_buf) {
    p_buf->layer_specific = tcid_to_type(t->tcid);
    DispAvdtMsg(p_buf, 1);
    if (t->tcid == 0) {
        tAVDT_CCB* p_ccb = avdt_ccb_by_idx(t->ccb_idx);
        if (p_ccb && p_ccb->allocated) {
            avdt_msg_ind(p_ccb, p_buf);
            return;
        }
        GKI_freebuf(p_buf);
        return;
    }
    tAVDT_SCB* s = tbl_scb(t);
    if (s == NULL) {
        GKI_freebuf(p_buf);
        return;
    }
    tAVDT_TC_EVT e;
    memset(&e, 0, sizeof(e));
    e.type = tcid_to_type(t->tcid);
    e.p_buf = p_buf;
    avdt_scb_event(s, AVDT_SCB_TC_DATA_EVT, &e);
}

void avdt_ad_tc_cong_ind(tAVDT_TC_TBL* t, BOOLEAN cong) {
    if (t->tcid == 0) {
        tAVDT_CCB* p_ccb = avdt_ccb_by_idx(t->ccb_idx);
        tAVDT_CCB_EVT e;
        memset(&e, 0, sizeof(e));
        e.flag = cong;
        if (p_ccb && p_ccb->allocated) avdt_ccb_event(p_ccb, AVDT_CCB_LL_CONG_EVT, &e);
        return;
    }
    tAVDT_SCB* s = tbl_scb(t);
    if (s == NULL) return;
    tAVDT_TC_EVT e;
    memset(&e, 0, sizeof(e));
    e.cong = cong;
    avdt_scb_event(s, AVDT_SCB_TC_CONG_EVT, &e);
}
