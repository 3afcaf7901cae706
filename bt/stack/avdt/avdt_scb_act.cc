/* AVDTP stream actions of the media path: media packets sent with at most one held while
 * L2CAP is congested, and media received. */
#include <string.h>

#include "avdt_int.h"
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

void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_WRITE_REQ* r) {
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
    if (p_scb->cong || p_scb->p_pkt == NULL || p_scb->p_ccb == NULL) return;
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
    GKI_freebuf(r->p_buf);
    write_cfm(p_scb, AVDT_ERR_BAD_STATE);
}

void avdt_scb_clr_pkt(tAVDT_SCB* p_scb) {
    if (p_scb->p_ccb != NULL) {
        UINT8 tcid = avdt_ad_type_to_tcid(AVDT_CHAN_MEDIA, p_scb);
        UINT16 lcid = avdt_ad.rt_tbl[avdt_ccb_to_idx(p_scb->p_ccb)][tcid].lcid;
        if (lcid) L2CA_FlushChannel(lcid, 0xFFFF);
    }
    if (p_scb->p_pkt != NULL) {
        AVDT_TRACE_DEBUG("Dropped stored media packet");
        GKI_freebuf(p_scb->p_pkt);
        p_scb->p_pkt = NULL;
        write_cfm(p_scb, AVDT_ERR_BAD_STATE);
    }
}

void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, BT_HDR* p_buf) {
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
