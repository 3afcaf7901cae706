/* AVDTP stream actions of the media path: media packets sent with at most one held while
 * L2CAP is congested, and media received. */
#include <string.h>

#include "avdt_int.h"
#include "btu.h"
#include "l2c_api.h"

static UINT8 hdl_of(const tAVDT_SCB* p_scb) {
    return (UINT8)(p_scb - avdt_cb.scb + 1);
}

static void write_cfm(tAVDT_SCB* p_scb, UINT8 err) {
    if (p_scb->p_ctrl_cback == NULL) return;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.err_code = err;
    p_scb->p_ctrl_cback(hdl_of(p_scb), p_scb->p_ccb ? p_scb->p_ccb->peer_addr : NULL, AVDT_WRITE_CFM_EVT, &m);
}

#define AVDT_FRAG_MAX_PIECES 15
#define AVDT_FRAG_FIRST_OFFSET 26 /* lower layers, the adaptation header, the media header */
#define AVDT_FRAG_NEXT_OFFSET 14  /* lower layers, the adaptation header */
#define AVDT_FRAG_BUF_MAX 1712

void avdt_scb_free_frags(tAVDT_SCB* p_scb) {
    void* p;
    while ((p = GKI_dequeue(&p_scb->frag_q)) != NULL) GKI_freebuf(p);
    p_scb->p_next_frag = NULL;
    p_scb->frag_left = 0;
    p_scb->frag_off = 0;
    p_scb->frag_org_len = 0;
    p_scb->frag_headed = FALSE;
}

static BOOLEAN frags_pending(const tAVDT_SCB* p_scb) {
    return p_scb->frag_q.count != 0 || p_scb->frag_left != 0;
}

UINT8 avdt_scb_queue_frags(tAVDT_SCB* p_scb, BOOLEAN first) {
    if (p_scb->p_ccb == NULL) return 0;
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_type(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
    UINT16 mtu = t ? t->peer_mtu : AVDT_DEFAULT_MTU;
    UINT32 size = (UINT32)mtu + 8 > AVDT_FRAG_BUF_MAX ? AVDT_FRAG_BUF_MAX : (UINT32)mtu + 8;
    int room = AVDT_FRAG_MAX_PIECES;
    if (first && t != NULL) {
        /* what L2CAP still holds for the channel counts against this pass */
        UINT16 num_q = L2CA_FlushChannel(t->lcid, 0);
        AVDT_TRACE_DEBUG("num_q=%d lcid=%d", num_q, t->lcid);
        room = num_q >= AVDT_FRAG_MAX_PIECES ? 0 : AVDT_FRAG_MAX_PIECES - num_q;
    }
    UINT8 n = 0;
    while (p_scb->frag_left > 0 && n < room) {
        BOOLEAN head = p_scb->frag_off == 0;
        UINT16 off = head ? AVDT_FRAG_FIRST_OFFSET : AVDT_FRAG_NEXT_OFFSET;
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + size));
        if (p == NULL) {
            AVDT_TRACE_ERROR("avdt_scb_queue_frags len=%d(out of GKI buffers)", p_scb->frag_left);
            p_scb->frag_left = 0;
            break;
        }
        UINT32 take = size - off;
        if (take > p_scb->frag_left) take = p_scb->frag_left;
        p->offset = off;
        p->len = (UINT16)take;
        memcpy((UINT8*)(p + 1) + off, p_scb->p_next_frag, take);
        /* the adaptation header: the whole packet's length first, then what is still to come */
        UINT32 still = p_scb->frag_org_len - p_scb->frag_off;
        UINT8* h = (UINT8*)(p + 1) + off - (head ? AVDT_MEDIA_HDR_SIZE : 0) - 3;
        h[0] = (UINT8)((p_scb->curr_cfg.mux_tsid_media << 3) | (head ? 0 : 0x04) | 1);
        h[1] = (UINT8)(still >> 8);
        h[2] = (UINT8)still;
        if (!head) {
            p->offset = (UINT16)(p->offset - 3);
            p->len = (UINT16)(p->len + 3);
        }
        p_scb->frag_off += take + (head ? AVDT_MEDIA_HDR_SIZE : 0);
        p_scb->p_next_frag += take;
        p_scb->frag_left -= take;
        p->layer_specific = head; /* the first piece still needs its media header */
        GKI_enqueue(&p_scb->frag_q, p);
        n++;
    }
    return n;
}

/* the media header of a cut packet, in the room its first piece left */
static void avdt_scb_hdl_write_req_frag(tAVDT_SCB* p_scb, tAVDT_WRITE_REQ* r) {
    BT_HDR* p = (BT_HDR*)GKI_getfirst(&p_scb->frag_q);
    if (p == NULL || p_scb->frag_headed || p->layer_specific != 1) return;
    avdt_pkt_bld_media_hdr(p, r->m_pt, r->time_stamp, p_scb->media_seq, avdt_pkt_ssrc(p_scb->cfg.codec_info));
    p->offset = (UINT16)(p->offset - 3);
    p->len = (UINT16)(p->len + 3);
    p_scb->media_seq++;
    p_scb->frag_headed = TRUE;
}

void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_WRITE_REQ* r) {
    if (r->p_buf == NULL) {
        avdt_scb_hdl_write_req_frag(p_scb, r);
        return;
    }
    if (p_scb->p_pkt != NULL) {
        AVDT_TRACE_WARNING("Dropped media packet; congested");
        GKI_freebuf(p_scb->p_pkt);
        p_scb->p_pkt = NULL;
    }
    if (!avdt_pkt_bld_media_hdr(r->p_buf, r->m_pt, r->time_stamp, p_scb->media_seq,
                                avdt_pkt_ssrc(p_scb->cfg.codec_info))) {
        /* no room in front of the payload for the media header */
        AVDT_TRACE_ERROR("Dropped media packet; no room for its header");
        GKI_freebuf(r->p_buf);
        write_cfm(p_scb, AVDT_ERR_BAD_STATE);
        return;
    }
    p_scb->media_seq++;
    p_scb->p_pkt = r->p_buf;
}

void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb) {
    if (p_scb->cong || p_scb->p_ccb == NULL) return;
    if (frags_pending(p_scb)) {
        for (;;) {
            BT_HDR* f;
            while (!p_scb->cong && (f = (BT_HDR*)GKI_dequeue(&p_scb->frag_q)) != NULL) {
                f->layer_specific = AVDT_CHAN_MEDIA;
                if (avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, f) == 2) {
                    AVDT_TRACE_DEBUG("avdt/l2c congested!!");
                    p_scb->cong = TRUE;
                }
            }
            if (p_scb->frag_q.count != 0 || p_scb->cong) return;
            if (p_scb->frag_left == 0) break;
            if (avdt_scb_queue_frags(p_scb, FALSE) == 0) break;
        }
        avdt_scb_free_frags(p_scb);
        write_cfm(p_scb, 0);
        return;
    }
    if (p_scb->p_pkt == NULL) return;
    BT_HDR* p = p_scb->p_pkt;
    p_scb->p_pkt = NULL;
    avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p);
    write_cfm(p_scb, 0);
}

void avdt_scb_hdl_tc_cong(tAVDT_SCB* p_scb, BOOLEAN cong) {
    p_scb->cong = cong;
    avdt_scb_chk_snd_pkt(p_scb);
}

void avdt_scb_free_pkt(tAVDT_SCB* p_scb, tAVDT_WRITE_REQ* r) {
    AVDT_TRACE_WARNING("Dropped media packet");
    if (r->p_buf)
        GKI_freebuf(r->p_buf);
    else
        avdt_scb_free_frags(p_scb);
    write_cfm(p_scb, AVDT_ERR_BAD_STATE);
}

void avdt_scb_clr_pkt(tAVDT_SCB* p_scb) {
    if (p_scb->p_ccb != NULL) {
        UINT8 tcid = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
        UINT16 lcid = avdt_ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][tcid].lcid;
        if (lcid) L2CA_FlushChannel(lcid, 0xFFFF);
    }
    if (frags_pending(p_scb)) {
        AVDT_TRACE_DEBUG("Dropped fragments queue");
        avdt_scb_free_frags(p_scb);
        write_cfm(p_scb, AVDT_ERR_BAD_STATE);
    }
    if (p_scb->p_pkt != NULL) {
        AVDT_TRACE_DEBUG("Dropped stored media packet");
        GKI_freebuf(p_scb->p_pkt);
        p_scb->p_pkt = NULL;
        write_cfm(p_scb, AVDT_ERR_BAD_STATE);
    }
}

/* One piece of a multiplexed packet: media pieces are put together in the media buffer,
 * report pieces read at once; any other TSID ends the walk. */
static BOOLEAN avdt_scb_frag_piece(const tAVDT_AL_PIECE* pc, void* ctx) {
    tAVDT_SCB* s = (tAVDT_SCB*)ctx;
    if (pc->tsid == s->curr_cfg.mux_tsid_media) {
        if (!pc->frag) {
            if (pc->al_len < AVDT_MEDIA_HDR_SIZE) {
                AVDT_TRACE_WARNING("bad al_len: %d(<12)", pc->al_len);
                return FALSE;
            }
            if (pc->al_len > s->media_buf_len || s->p_media_buf == NULL) {
                AVDT_TRACE_WARNING("bad al_len: %d(>%d)", pc->al_len, s->media_buf_len);
                return FALSE;
            }
            s->frag_off = 0;
            s->frag_org_len = pc->al_len;
        } else {
            if (s->frag_off == 0) {
                AVDT_TRACE_WARNING("frag_off=0");
                return FALSE;
            }
            if (pc->al_len != s->frag_org_len - s->frag_off) {
                AVDT_TRACE_WARNING("al_len:%d != (frag_org_len:%d - frag_off:%d) %d", pc->al_len,
                                   s->frag_org_len, s->frag_off, s->frag_org_len - s->frag_off);
                s->frag_off = 0;
                return FALSE;
            }
        }
        UINT32 n = pc->len;
        if (s->frag_off + n > s->frag_org_len) n = s->frag_org_len - s->frag_off;
        memcpy(s->p_media_buf + s->frag_off, pc->p, n);
        s->frag_off += n;
        if (s->frag_off < s->frag_org_len) return TRUE;
        /* whole: its media header read as a packet's, the payload to the media callback */
        UINT32 total = s->frag_org_len;
        s->frag_off = 0;
        s->frag_org_len = 0;
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + total));
        if (p == NULL) return TRUE;
        p->offset = 0;
        p->len = (UINT16)total;
        memcpy(p + 1, s->p_media_buf, total);
        tAVDT_MEDIA_HDR h;
        if (!avdt_pkt_prs_media(p, &h)) {
            GKI_freebuf(p);
            return FALSE;
        }
        memcpy(s->p_media_buf, (UINT8*)(p + 1) + p->offset, p->len);
        if (s->p_media_cback)
            s->p_media_cback(hdl_of(s), s->p_media_buf, p->len, h.time_stamp, h.seq, (UINT8)(h.m_pt & 0x7F),
                             (UINT8)(h.m_pt >> 7));
        GKI_freebuf(p);
        return TRUE;
    }
    if ((s->curr_cfg.psc_mask & AVDT_PSC_REPORT) && pc->tsid == s->curr_cfg.mux_tsid_report) {
        UINT8 pt = 0;
        tAVDT_REPORT_DATA d;
        memset(&d, 0, sizeof(d));
        if (s->p_report_cback && avdt_pkt_prs_report(pc->p, pc->len, &pt, &d))
            s->p_report_cback(hdl_of(s), pt, &d);
        return TRUE;
    }
    AVDT_TRACE_WARNING("bad tsid: %d, mux_tsid_media:%d", pc->tsid, s->curr_cfg.mux_tsid_media);
    return FALSE;
}

void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, BT_HDR* p_buf) {
    if (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) {
        if (!avdt_pkt_walk_al((UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len, avdt_scb_frag_piece, p_scb))
            AVDT_TRACE_WARNING("*** Got bad media packet");
        GKI_freebuf(p_buf);
        return;
    }
    tAVDT_MEDIA_HDR h;
    if (!avdt_pkt_prs_media(p_buf, &h)) {
        AVDT_TRACE_WARNING("Got bad media packet");
        GKI_freebuf(p_buf);
        return;
    }
    if (p_scb->p_data_cback != NULL) {
        p_buf->layer_specific = h.seq;
        p_scb->p_data_cback(hdl_of(p_scb), p_buf, h.time_stamp, h.m_pt);
        return;
    }
    if (p_scb->p_media_cback != NULL && p_scb->p_media_buf != NULL) {
        if (p_buf->len <= p_scb->media_buf_len) {
            memcpy(p_scb->p_media_buf, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
            p_scb->p_media_cback(hdl_of(p_scb), p_scb->p_media_buf, p_buf->len, h.time_stamp, h.seq,
                                 (UINT8)(h.m_pt & 0x7F), (UINT8)(h.m_pt >> 7));
        } else {
            AVDT_TRACE_WARNING("Dropped incoming media packet; larger than the media buffer");
        }
    }
    GKI_freebuf(p_buf);
}

/* ---- the stream machine's signalling actions --------------------------------------------
 * Each takes the event's data: a message record for API and MSG events, a transport
 * event for TC events, nothing for CC_CLOSE_EVT. */

#define AVDT_TC_TOUT_SEC 10

static BD_ADDR_PTR peer_of(tAVDT_SCB* p_scb) {
    return p_scb->p_ccb ? p_scb->p_ccb->peer_addr : NULL;
}

static void report(tAVDT_SCB* p_scb, BD_ADDR_PTR addr, UINT8 event, void* p_data) {
    if (p_scb->p_ctrl_cback) p_scb->p_ctrl_cback(hdl_of(p_scb), addr, event, p_data);
}

static void report_msg(tAVDT_SCB* p_scb, UINT8 event, tAVDT_MSG* p_msg) {
    report(p_scb, peer_of(p_scb), event, p_msg);
}

static tAVDT_MSG* msg_of(void* p_data) {
    return (tAVDT_MSG*)p_data;
}

/* the channel a received command came on */
static tAVDT_CCB* ccb_of_msg(const tAVDT_MSG* p_msg) {
    tAVDT_CCB* p = avdt_ccb_by_idx(p_msg->ccb_idx);
    return (p != NULL && p->allocated) ? p : NULL;
}

static void send_cmd(tAVDT_SCB* p_scb, UINT8 sig, tAVDT_MSG* p_msg) {
    if (p_scb->p_ccb == NULL) return;
    UINT8 hdl = hdl_of(p_scb);
    avdt_msg_send_cmd(p_scb->p_ccb, &hdl, 1, sig, p_msg);
}

static void send_simple_cmd(tAVDT_SCB* p_scb, UINT8 sig) {
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.seid = p_scb->peer_seid;
    send_cmd(p_scb, sig, &m);
}

static void reject(tAVDT_CCB* p_ccb, const tAVDT_MSG* p_cmd, UINT8 err, UINT8 param) {
    if (p_ccb == NULL) return;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.label = p_cmd->label;
    m.err_code = err;
    m.err_param = param;
    avdt_msg_send_rej(p_ccb, p_cmd->sig_id, &m);
}

static void respond(tAVDT_CCB* p_ccb, UINT8 sig, tAVDT_MSG* p_msg) {
    if (p_ccb != NULL) avdt_msg_send_rsp(p_ccb, sig, p_msg);
}

static void ccb_event(tAVDT_CCB* p_ccb, UINT8 evt) {
    if (p_ccb != NULL) avdt_ccb_event(p_ccb, evt, NULL);
}

void avdt_scb_clr_vars(tAVDT_SCB* p_scb, void*) {
    p_scb->peer_seid = 0;
    p_scb->in_use = FALSE;
    p_scb->p_ccb = NULL;
}

/* Applies the codec and content protection of a negotiated configuration. */
static void apply_reconfig(tAVDT_SCB* p_scb) {
    if (p_scb->req_cfg.num_codec) {
        memcpy(p_scb->curr_cfg.codec_info, p_scb->req_cfg.codec_info, AVDT_CODEC_SIZE);
        p_scb->curr_cfg.num_codec = p_scb->req_cfg.num_codec;
    }
    if (p_scb->req_cfg.num_protect) {
        memcpy(p_scb->curr_cfg.protect_info, p_scb->req_cfg.protect_info, AVDT_PROTECT_SIZE);
        p_scb->curr_cfg.num_protect = p_scb->req_cfg.num_protect;
    }
}

/* -- configuration as acceptor */
void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    if (p_scb->in_use) {
        reject(ccb_of_msg(m), m, AVDT_ERR_IN_USE, 0);
        return;
    }
    if (m->p_cfg == NULL || m->p_cfg->codec_info[2] != p_scb->cfg.codec_info[2]) {
        reject(ccb_of_msg(m), m, AVDT_ERR_UNSUP_CFG, 0);
        return;
    }
    p_scb->in_use = TRUE;
    p_scb->p_ccb = ccb_of_msg(m);
    p_scb->peer_seid = m->int_seid;
    p_scb->req_cfg = *m->p_cfg;
    tAVDT_MSG ind = *m;
    ind.p_cfg = &p_scb->req_cfg;
    report_msg(p_scb, AVDT_CONFIG_IND_EVT, &ind);
}

void avdt_scb_snd_setconfig_rsp(tAVDT_SCB* p_scb, void* p_data) {
    if (p_scb->p_ccb == NULL) return;
    p_scb->curr_cfg = p_scb->req_cfg;
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.label = msg_of(p_data)->label;
    respond(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &m);
}

void avdt_scb_snd_setconfig_rej(tAVDT_SCB* p_scb, void* p_data) {
    if (p_scb->p_ccb == NULL) return;
    tAVDT_MSG* m = msg_of(p_data);
    tAVDT_MSG c;
    memset(&c, 0, sizeof(c));
    c.label = m->label;
    c.sig_id = AVDT_SIG_SETCONFIG;
    reject(p_scb->p_ccb, &c, m->err_code, m->err_param);
    avdt_scb_clr_vars(p_scb, NULL);
}

/* -- configuration as initiator */
void avdt_scb_snd_setconfig_req(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(m->ccb_idx);
    if (p_ccb == NULL || m->p_cfg == NULL) return;
    p_scb->in_use = TRUE;
    p_scb->p_ccb = p_ccb;
    p_scb->peer_seid = m->seid;
    tAVDT_CFG* c = m->p_cfg;
    if (c->psc_mask & AVDT_PSC_MUX) {
        c->mux_tsid_media = p_scb->cfg.mux_tsid_media;
        c->mux_tcid_media = p_scb->cfg.mux_tcid_media;
        if (c->psc_mask & AVDT_PSC_REPORT) {
            c->mux_tsid_report = p_scb->cfg.mux_tsid_report;
            c->mux_tcid_report = p_scb->cfg.mux_tcid_report;
        }
    }
    p_scb->req_cfg = *c;
    tAVDT_MSG s;
    memset(&s, 0, sizeof(s));
    s.seid = p_scb->peer_seid;
    s.int_seid = hdl_of(p_scb);
    s.p_cfg = &p_scb->req_cfg;
    send_cmd(p_scb, AVDT_SIG_SETCONFIG, &s);
    avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, NULL);
}

void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB* p_scb, void*) {
    p_scb->curr_cfg = p_scb->req_cfg;
    /* an accepted configuration is opened without the upper layer */
    avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_REQ_EVT, NULL);
}

void avdt_scb_hdl_setconfig_rej(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_CCB* p_ccb = p_scb->p_ccb;
    avdt_scb_clr_vars(p_scb, NULL);
    ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT);
    tAVDT_OPEN o;
    memset(&o, 0, sizeof(o));
    o.err_code = msg_of(p_data)->err_code;
    report(p_scb, NULL, AVDT_OPEN_CFM_EVT, &o);
}

void avdt_scb_hdl_open_rej(tAVDT_SCB* p_scb, void* p_data) {
    avdt_scb_hdl_setconfig_rej(p_scb, p_data);
}

/* -- opening */
void avdt_scb_snd_open_req(tAVDT_SCB* p_scb, void*) {
    send_simple_cmd(p_scb, AVDT_SIG_OPEN);
}

void avdt_scb_hdl_open_cmd(tAVDT_SCB* p_scb, void* p_data) {
    avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_RSP_EVT, p_data);
}

void avdt_scb_snd_open_rsp(tAVDT_SCB* p_scb, void* p_data) {
    if (p_scb->p_ccb == NULL) return;
    p_scb->role = AVDT_OPEN_ACP;
    /* the peer connects the media channel once it has the answer: wait for it first */
    avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_ACP);
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.label = msg_of(p_data)->label;
    respond(p_scb->p_ccb, AVDT_SIG_OPEN, &m);
    btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_TC_TOUT_SEC);
}

void avdt_scb_hdl_open_rsp(tAVDT_SCB* p_scb, void*) {
    if (p_scb->p_ccb == NULL) return;
    p_scb->role = AVDT_OPEN_INT;
    avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_INT);
    btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_TC_TOUT_SEC);
}

void avdt_scb_tc_timer(tAVDT_SCB* p_scb, void*) {
    btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_TC_TOUT_SEC);
}

/* -- transport channels */
void avdt_scb_hdl_tc_open(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_TC_EVT* t = (tAVDT_TC_EVT*)p_data;
    btu_stop_timer(&p_scb->timer_entry);
    AVDT_TRACE_DEBUG("psc_mask: cfg: 0x%x, req:0x%x, cur: 0x%x", p_scb->cfg.psc_mask, p_scb->req_cfg.psc_mask,
                     p_scb->curr_cfg.psc_mask);
    if ((p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT) && p_scb->p_ccb != NULL)
        avdt_ad_open_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb,
                         p_scb->role == AVDT_OPEN_INT ? AVDT_INT : AVDT_ACP);
    tAVDT_OPEN o;
    memset(&o, 0, sizeof(o));
    o.peer_mtu = t ? t->peer_mtu : 0;
    o.lcid = t ? t->lcid : 0;
    report(p_scb, peer_of(p_scb), p_scb->role == AVDT_OPEN_INT ? AVDT_OPEN_CFM_EVT : AVDT_OPEN_IND_EVT, &o);
}

void avdt_scb_hdl_tc_open_sto(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_TC_EVT* t = (tAVDT_TC_EVT*)p_data;
    if (t != NULL && t->type == AVDT_CHAN_REPORT) report(p_scb, peer_of(p_scb), AVDT_REPORT_CONN_EVT, NULL);
}

void avdt_scb_hdl_tc_close(tAVDT_SCB* p_scb, void*) {
    tAVDT_STREAM_CBACK* cb = p_scb->p_ctrl_cback;
    BD_ADDR addr;
    BOOLEAN have_addr = p_scb->p_ccb != NULL;
    if (have_addr) memcpy(addr, p_scb->p_ccb->peer_addr, BD_ADDR_LEN);
    tAVDT_CCB* p_ccb = p_scb->p_ccb;
    UINT8 close_code = p_scb->close_code;
    UINT8 hdl = hdl_of(p_scb);
    avdt_scb_clr_vars(p_scb, NULL);
    p_scb->media_seq = 0;
    p_scb->cong = FALSE;
    if (p_scb->p_pkt) GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = NULL;
    avdt_scb_free_frags(p_scb);
    btu_stop_timer(&p_scb->timer_entry);
    if (p_scb->role == AVDT_CLOSE_INT || p_scb->role == AVDT_OPEN_INT)
        ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT);
    UINT8 event = p_scb->role == AVDT_CLOSE_INT ? AVDT_CLOSE_CFM_EVT : AVDT_CLOSE_IND_EVT;
    p_scb->role = AVDT_CLOSE_ACP;
    p_scb->close_code = 0;
    if (p_scb->remove) avdt_scb_dealloc(p_scb, NULL);
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.err_code = close_code;
    if (cb) cb(hdl, have_addr ? addr : NULL, event, &m);
}

void avdt_scb_hdl_tc_close_sto(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_TC_EVT* t = (tAVDT_TC_EVT*)p_data;
    if (t == NULL || t->type == AVDT_CHAN_MEDIA) {
        /* in the open state this only takes the stream back to idle */
        avdt_scb_event(p_scb, AVDT_SCB_MSG_ABORT_RSP_EVT, NULL);
        avdt_scb_hdl_tc_close(p_scb, NULL);
        return;
    }
    if (t->old_state == AVDT_AD_ST_OPEN) report(p_scb, peer_of(p_scb), AVDT_REPORT_DISCONN_EVT, NULL);
}

void avdt_scb_snd_tc_close(tAVDT_SCB* p_scb, void*) {
    tAVDT_CCB* p_ccb = p_scb->p_ccb;
    if (p_ccb == NULL) return;
    if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT) avdt_ad_close_req(AVDT_CHAN_REPORT, p_ccb, p_scb);
    /* closing the reporting channel may already have closed the stream */
    if (p_scb->p_ccb != NULL) avdt_ad_close_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
}

/* -- start and suspend: the channel block checked and sent them */
void avdt_scb_hdl_start_cmd(tAVDT_SCB* p_scb, void* p_data) {
    report_msg(p_scb, AVDT_START_IND_EVT, msg_of(p_data));
}
void avdt_scb_hdl_start_rsp(tAVDT_SCB* p_scb, void* p_data) {
    report_msg(p_scb, AVDT_START_CFM_EVT, msg_of(p_data));
}
void avdt_scb_hdl_suspend_cmd(tAVDT_SCB* p_scb, void* p_data) {
    report_msg(p_scb, AVDT_SUSPEND_IND_EVT, msg_of(p_data));
}
void avdt_scb_hdl_suspend_rsp(tAVDT_SCB* p_scb, void* p_data) {
    report_msg(p_scb, AVDT_SUSPEND_CFM_EVT, msg_of(p_data));
}

/* -- closing and aborting */
void avdt_scb_snd_close_req(tAVDT_SCB* p_scb, void*) {
    p_scb->role = AVDT_CLOSE_INT;
    send_simple_cmd(p_scb, AVDT_SIG_CLOSE);
}

void avdt_scb_snd_stream_close(tAVDT_SCB* p_scb, void* p_data) {
    AVDT_TRACE_WARNING("avdt_scb_snd_stream_close c:%d, off:%d", p_scb->frag_q.count, p_scb->frag_off);
    avdt_scb_free_frags(p_scb);
    if (p_scb->p_pkt) GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = NULL;
    avdt_scb_snd_close_req(p_scb, p_data);
}

void avdt_scb_snd_abort_req(tAVDT_SCB* p_scb, void*) {
    if (p_scb->p_ccb == NULL) return;
    p_scb->role = AVDT_CLOSE_INT;
    send_simple_cmd(p_scb, AVDT_SIG_ABORT);
}

void avdt_scb_hdl_close_cmd(tAVDT_SCB* p_scb, void* p_data) {
    p_scb->role = AVDT_CLOSE_ACP;
    avdt_scb_event(p_scb, AVDT_SCB_API_CLOSE_RSP_EVT, p_data);
}

void avdt_scb_hdl_abort_cmd(tAVDT_SCB* p_scb, void* p_data) {
    p_scb->role = AVDT_CLOSE_ACP;
    avdt_scb_event(p_scb, AVDT_SCB_API_ABORT_RSP_EVT, p_data);
}

static void snd_plain_rsp(void* p_data, UINT8 sig) {
    tAVDT_MSG* m = msg_of(p_data);
    if (m == NULL) return;
    tAVDT_MSG r;
    memset(&r, 0, sizeof(r));
    r.label = m->label;
    respond(ccb_of_msg(m), sig, &r);
}

void avdt_scb_snd_close_rsp(tAVDT_SCB*, void* p_data) {
    snd_plain_rsp(p_data, AVDT_SIG_CLOSE);
}
void avdt_scb_snd_abort_rsp(tAVDT_SCB*, void* p_data) {
    snd_plain_rsp(p_data, AVDT_SIG_ABORT);
}

void avdt_scb_hdl_close_rsp(tAVDT_SCB* p_scb, void* p_data) {
    p_scb->close_code = msg_of(p_data) ? msg_of(p_data)->err_code : 0;
}

void avdt_scb_hdl_abort_rsp(tAVDT_SCB*, void*) {}
void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB*, void*) {}

/* -- reconfiguration */
void avdt_scb_snd_reconfig_req(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    if (m->p_cfg == NULL) return;
    p_scb->req_cfg = *m->p_cfg;
    tAVDT_MSG s;
    memset(&s, 0, sizeof(s));
    s.seid = p_scb->peer_seid;
    s.p_cfg = &p_scb->req_cfg;
    send_cmd(p_scb, AVDT_SIG_RECONFIG, &s);
}

void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    if (p_scb->nsc_mask & AVDT_NSC_RECONFIG) {
        tAVDT_MSG r = *m;
        r.err_code = AVDT_ERR_NSC;
        r.err_param = 0;
        avdt_scb_event(p_scb, AVDT_SCB_API_RECONFIG_RSP_EVT, &r);
        return;
    }
    if (m->p_cfg) p_scb->req_cfg = *m->p_cfg;
    tAVDT_MSG ind = *m;
    ind.p_cfg = &p_scb->req_cfg;
    report_msg(p_scb, AVDT_RECONFIG_IND_EVT, &ind);
}

void avdt_scb_snd_reconfig_rsp(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    if (m->err_code) {
        tAVDT_MSG c;
        memset(&c, 0, sizeof(c));
        c.label = m->label;
        c.sig_id = AVDT_SIG_RECONFIG;
        reject(p_scb->p_ccb, &c, m->err_code, m->err_param);
        return;
    }
    apply_reconfig(p_scb);
    tAVDT_MSG r;
    memset(&r, 0, sizeof(r));
    r.label = m->label;
    respond(p_scb->p_ccb, AVDT_SIG_RECONFIG, &r);
}

void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG m = *msg_of(p_data);
    if (m.err_code == 0) apply_reconfig(p_scb);
    m.p_cfg = &p_scb->curr_cfg;
    report_msg(p_scb, AVDT_RECONFIG_CFM_EVT, &m);
}

/* -- security */
void avdt_scb_snd_security_req(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG s = *msg_of(p_data);
    s.seid = p_scb->peer_seid;
    send_cmd(p_scb, AVDT_SIG_SECURITY, &s);
}

void avdt_scb_hdl_security_cmd(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    if (p_scb->nsc_mask & AVDT_NSC_SECURITY) {
        reject(ccb_of_msg(m), m, AVDT_ERR_NSC, 0);
        return;
    }
    report_msg(p_scb, AVDT_SECURITY_IND_EVT, m);
}

void avdt_scb_snd_security_rsp(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    if (m->err_code) {
        tAVDT_MSG c;
        memset(&c, 0, sizeof(c));
        c.label = m->label;
        c.sig_id = AVDT_SIG_SECURITY;
        reject(p_scb->p_ccb, &c, m->err_code, 0);
        return;
    }
    respond(p_scb->p_ccb, AVDT_SIG_SECURITY, m);
}

void avdt_scb_hdl_security_rsp(tAVDT_SCB* p_scb, void* p_data) {
    report_msg(p_scb, AVDT_SECURITY_CFM_EVT, msg_of(p_data));
}

/* -- configuration query and delay report */
void avdt_scb_snd_getconfig_req(tAVDT_SCB* p_scb, void*) {
    send_simple_cmd(p_scb, AVDT_SIG_GETCONFIG);
}

void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB* p_scb, void* p_data) {
    avdt_scb_event(p_scb, AVDT_SCB_API_GETCONFIG_RSP_EVT, p_data);
}

void avdt_scb_snd_getconfig_rsp(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG r;
    memset(&r, 0, sizeof(r));
    r.label = msg_of(p_data)->label;
    r.p_cfg = &p_scb->curr_cfg;
    respond(p_scb->p_ccb, AVDT_SIG_GETCONFIG, &r);
}

void avdt_scb_snd_delay_rpt_req(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG s = *msg_of(p_data);
    send_cmd(p_scb, AVDT_SIG_DELAY_RPT, &s);
}

void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_MSG* m = msg_of(p_data);
    report_msg(p_scb, AVDT_DELAY_REPORT_EVT, m);
    if (p_scb->p_ccb != NULL) {
        tAVDT_MSG r;
        memset(&r, 0, sizeof(r));
        r.label = m->label;
        respond(p_scb->p_ccb, AVDT_SIG_DELAY_RPT, &r);
    } else {
        reject(ccb_of_msg(m), m, AVDT_ERR_NOT_IN_USE, 0);
    }
}

void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB* p_scb, void* p_data) {
    report_msg(p_scb, AVDT_DELAY_REPORT_CFM_EVT, msg_of(p_data));
}

/* -- errors and rejects */
/* the confirm a refused API event would have given, by API event */
static const UINT8 avdt_scb_cback_evt[] = {0,
                                           AVDT_WRITE_CFM_EVT,
                                           0,
                                           0,
                                           AVDT_OPEN_CFM_EVT,
                                           AVDT_OPEN_CFM_EVT,
                                           AVDT_CLOSE_CFM_EVT,
                                           AVDT_RECONFIG_CFM_EVT,
                                           AVDT_SECURITY_CFM_EVT,
                                           0};

void avdt_scb_cb_err(tAVDT_SCB* p_scb, void*) {
    UINT8 evt = p_scb->curr_evt < sizeof(avdt_scb_cback_evt) ? avdt_scb_cback_evt[p_scb->curr_evt] : 0;
    if (evt == AVDT_OPEN_CFM_EVT) {
        tAVDT_OPEN o;
        memset(&o, 0, sizeof(o));
        o.err_code = AVDT_ERR_BAD_STATE;
        report(p_scb, NULL, evt, &o);
        return;
    }
    tAVDT_MSG m;
    memset(&m, 0, sizeof(m));
    m.err_code = AVDT_ERR_BAD_STATE;
    report(p_scb, NULL, evt, &m);
}

void avdt_scb_rej_state(tAVDT_SCB*, void* p_data) {
    reject(ccb_of_msg(msg_of(p_data)), msg_of(p_data), AVDT_ERR_BAD_STATE, 0);
}
void avdt_scb_rej_in_use(tAVDT_SCB*, void* p_data) {
    reject(ccb_of_msg(msg_of(p_data)), msg_of(p_data), AVDT_ERR_IN_USE, 0);
}
void avdt_scb_rej_not_in_use(tAVDT_SCB*, void* p_data) {
    reject(ccb_of_msg(msg_of(p_data)), msg_of(p_data), AVDT_ERR_NOT_IN_USE, 0);
}

/* -- housekeeping */
void avdt_scb_cong_state(tAVDT_SCB* p_scb, void* p_data) {
    tAVDT_TC_EVT* t = (tAVDT_TC_EVT*)p_data;
    p_scb->cong = t ? t->cong : FALSE;
}

void avdt_scb_set_remove(tAVDT_SCB* p_scb, void*) {
    p_scb->remove = TRUE;
}

void avdt_scb_drop_pkt(tAVDT_SCB*, void* p_data) {
    tAVDT_TC_EVT* t = (tAVDT_TC_EVT*)p_data;
    AVDT_TRACE_WARNING("Dropped incoming media packet");
    if (t && t->p_buf) GKI_freebuf(t->p_buf);
}

void avdt_scb_hdl_report(tAVDT_SCB* p_scb, BT_HDR* p_buf) {
    AVDT_TRACE_DEBUG("avdt_scb_hdl_report");
    if (p_scb->p_report_cback != NULL) {
        UINT8 pt = 0;
        tAVDT_REPORT_DATA d;
        memset(&d, 0, sizeof(d));
        if (avdt_pkt_prs_report((UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len, &pt, &d))
            p_scb->p_report_cback(hdl_of(p_scb), pt, &d);
        else
            AVDT_TRACE_WARNING("Bad Report pkt - packet type: %d", pt);
    }
    GKI_freebuf(p_buf);
}
