/* AVDTP signalling messages: bodies built and parsed, rejects, and reassembly of fragments. */
#include <string.h>

#include "avdt_int.h"

/* length bounds and the error for a bad length, by category (index 0 unused) */
static const UINT8 avdt_msg_ie_len_min[] = {0, 0, 0, 3, 2, 1, 3, 2, 0};
static const UINT8 avdt_msg_ie_len_max[] = {0, 0, 0, 3, 255, 1, 7, 255, 0};
static const UINT8 avdt_msg_ie_err[] = {0,
                                        AVDT_ERR_MEDIA_TRANS,
                                        AVDT_ERR_LENGTH,
                                        AVDT_ERR_RECOV_FMT,
                                        AVDT_ERR_CP_FMT,
                                        AVDT_ERR_ROHC_FMT,
                                        AVDT_ERR_MUX_FMT,
                                        AVDT_ERR_CODEC_LEN,
                                        AVDT_ERR_CODEC_LEN};

extern const UINT8 avdt_msg_pkt_type_len[] = {2, 3, 1, 1};

static UINT8 seid_byte(UINT8 seid) {
    return (UINT8)(seid << 2);
}

void avdt_msg_bld_cfg(UINT8** p, const tAVDT_CFG* p_cfg) {
    UINT8* q = *p;
    if (p_cfg->psc_mask & AVDT_PSC_TRANS) {
        *q++ = AVDT_CAT_TRANS;
        *q++ = 0;
    }
    if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
        *q++ = AVDT_CAT_REPORT;
        *q++ = 0;
    }
    /* recovery and header compression go out too: a multiplexing element's length counts
     * the recovery channel, which a peer only accepts after the recovery element */
    if (p_cfg->psc_mask & AVDT_PSC_RECOV) {
        *q++ = AVDT_CAT_RECOV;
        *q++ = 3;
        *q++ = p_cfg->recov_type;
        *q++ = p_cfg->recov_mrws;
        *q++ = p_cfg->recov_mnmp;
    }
    if (p_cfg->psc_mask & AVDT_PSC_HDRCMP) {
        *q++ = AVDT_CAT_HDRCMP;
        *q++ = 1;
        *q++ = p_cfg->hdr_cmp;
    }
    if (p_cfg->num_codec != 0) {
        /* the element goes out with the length that is stored, which never exceeds the
         * record, so what is sent always carries the bytes it announces */
        UINT8 n = p_cfg->codec_info[0];
        if (n > AVDT_CODEC_SIZE - 1) n = AVDT_CODEC_SIZE - 1;
        *q++ = AVDT_CAT_CODEC;
        *q++ = n;
        memcpy(q, &p_cfg->codec_info[1], n);
        q += n;
    }
    if (p_cfg->num_protect != 0) {
        UINT8 n = p_cfg->protect_info[0];
        if (n > AVDT_PROTECT_SIZE - 1) n = AVDT_PROTECT_SIZE - 1;
        *q++ = AVDT_CAT_PROTECT;
        memcpy(q, p_cfg->protect_info, n + 1);
        q += n + 1;
    }
    if (p_cfg->psc_mask & AVDT_PSC_MUX) {
        UINT8 losc = 3;
        if (p_cfg->psc_mask & AVDT_PSC_RECOV)
            losc = 7;
        else if (p_cfg->psc_mask & AVDT_PSC_REPORT)
            losc = 5;
        *q++ = AVDT_CAT_MUX;
        *q++ = losc;
        *q++ = (UINT8)(p_cfg->mux_mask & 0x80);
        *q++ = (UINT8)(p_cfg->mux_tsid_media << 3);
        *q++ = (UINT8)(p_cfg->mux_tcid_media << 3);
        if (losc >= 5) {
            *q++ = (UINT8)(p_cfg->mux_tsid_report << 3);
            *q++ = (UINT8)(p_cfg->mux_tcid_report << 3);
        }
        if (losc == 7) {
            *q++ = (UINT8)(p_cfg->mux_tsid_recov << 3);
            *q++ = (UINT8)(p_cfg->mux_tcid_recov << 3);
        }
    }
    if (p_cfg->psc_mask & AVDT_PSC_DELAY_RPT) {
        *q++ = AVDT_CAT_DELAY_RPT;
        *q++ = 0;
    }
    *p = q;
}

UINT8 avdt_msg_prs_cfg(tAVDT_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id) {
    if (p_cfg == NULL) {
        AVDT_TRACE_ERROR("not expecting this cfg");
        return AVDT_ERR_BAD_STATE;
    }
    p_cfg->psc_mask = 0;
    p_cfg->num_codec = 0;
    p_cfg->num_protect = 0;
    p_cfg->mux_mask = 0;
    *p_elem = 0;
    UINT8 err = 0;
    UINT16 prot_used = 0;
    while (len > 0 && err == 0) {
        if (len < 2) {
            err = AVDT_ERR_PAYLOAD;
            break;
        }
        UINT8 cat = p[0];
        UINT8 losc = p[1];
        p += 2;
        len -= 2;
        *p_elem = cat;
        if (cat < AVDT_CAT_TRANS || cat > AVDT_CAT_MAX_CUR) {
            if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
                err = AVDT_ERR_CATEGORY;
                break;
            }
            AVDT_TRACE_WARNING("skipping unknown service category=%d len: %d", cat, losc);
            if (losc > len) losc = (UINT8)len;
            p += losc;
            len -= losc;
            continue;
        }
        if (losc < avdt_msg_ie_len_min[cat] || losc > avdt_msg_ie_len_max[cat]) {
            err = avdt_msg_ie_err[cat];
            break;
        }
        /* an element that claims more bytes than the message carries is not read past
         * the message */
        if (losc > len) {
            err = AVDT_ERR_LENGTH;
            break;
        }
        p_cfg->psc_mask |= (UINT16)(1 << cat);
        switch (cat) {
            case AVDT_CAT_RECOV:
                p_cfg->recov_type = p[0];
                p_cfg->recov_mrws = p[1];
                p_cfg->recov_mnmp = p[2];
                if (p[0] != 1)
                    err = AVDT_ERR_RECOV_TYPE;
                else if (p[1] < 1 || p[1] > 24 || p[2] < 1 || p[2] > 24)
                    err = AVDT_ERR_RECOV_FMT;
                break;
            case AVDT_CAT_PROTECT:
                if (prot_used + losc <= AVDT_PROTECT_SIZE - 1) {
                    p_cfg->protect_info[prot_used] = losc;
                    memcpy(&p_cfg->protect_info[prot_used + 1], p, losc);
                    prot_used = (UINT16)(prot_used + losc + 1);
                    p_cfg->num_protect++;
                }
                break;
            case AVDT_CAT_HDRCMP:
                p_cfg->hdr_cmp = p[0];
                break;
            case AVDT_CAT_MUX: {
                BOOLEAN rep = (p_cfg->psc_mask & AVDT_PSC_REPORT) != 0;
                BOOLEAN rec = (p_cfg->psc_mask & AVDT_PSC_RECOV) != 0;
                /* media, then reporting, then recovery channels: seven bytes with recovery, as
                 * the builder writes them, five with reporting alone */
                if (losc == (rec ? 7 : rep ? 5 : 3)) {
                    p_cfg->mux_mask = (UINT8)(p[0] & 0x80);
                    p_cfg->mux_tsid_media = (UINT8)(p[1] >> 3);
                    p_cfg->mux_tcid_media = (UINT8)(p[2] >> 3);
                    if (losc >= 5) {
                        p_cfg->mux_tsid_report = (UINT8)(p[3] >> 3);
                        p_cfg->mux_tcid_report = (UINT8)(p[4] >> 3);
                    }
                    if (losc >= 7) {
                        p_cfg->mux_tsid_recov = (UINT8)(p[5] >> 3);
                        p_cfg->mux_tcid_recov = (UINT8)(p[6] >> 3);
                    }
                } else {
                    err = AVDT_ERR_MUX_FMT;
                }
                break;
            }
            case AVDT_CAT_CODEC: {
                /* the record holds 9 bytes of the element; the length kept is the length
                 * stored, so that the element built from it again is whole */
                UINT8 n = losc > AVDT_CODEC_SIZE - 1 ? AVDT_CODEC_SIZE - 1 : losc;
                p_cfg->codec_info[0] = n;
                memcpy(&p_cfg->codec_info[1], p, n);
                p_cfg->num_codec++;
                break;
            }
            default:
                break;
        }
        p += losc;
        len -= losc;
    }
    p_cfg->psc_mask &= (UINT16) ~((1 << AVDT_CAT_CODEC) | (1 << AVDT_CAT_PROTECT));
    return err;
}

BOOLEAN avdt_msg_bld_cmd(UINT8 sig_id, UINT8** p, const tAVDT_MSG* m) {
    UINT8* q = *p;
    switch (sig_id) {
        case AVDT_SIG_DISCOVER:
            break;
        case AVDT_SIG_GETCAP:
        case AVDT_SIG_GETCONFIG:
        case AVDT_SIG_OPEN:
        case AVDT_SIG_CLOSE:
        case AVDT_SIG_ABORT:
        case AVDT_SIG_GET_ALLCAP:
            *q++ = seid_byte(m->seid);
            break;
        case AVDT_SIG_SETCONFIG:
            *q++ = seid_byte(m->seid);
            *q++ = seid_byte(m->int_seid);
            avdt_msg_bld_cfg(&q, m->p_cfg);
            break;
        case AVDT_SIG_RECONFIG: {
            tAVDT_CFG cfg = *m->p_cfg;
            cfg.psc_mask = 0;
            *q++ = seid_byte(m->seid);
            avdt_msg_bld_cfg(&q, &cfg);
            break;
        }
        case AVDT_SIG_START:
        case AVDT_SIG_SUSPEND:
            for (UINT8 i = 0; i < m->num_seps && i < AVDT_NUM_SEPS; i++) *q++ = seid_byte(m->seid_list[i]);
            break;
        case AVDT_SIG_SECURITY:
            *q++ = seid_byte(m->seid);
            if (m->data_len) memcpy(q, m->p_data, m->data_len);
            q += m->data_len;
            break;
        case AVDT_SIG_DELAY_RPT:
            *q++ = seid_byte(m->seid);
            *q++ = (UINT8)(m->delay >> 8);
            *q++ = (UINT8)m->delay;
            break;
        default:
            return FALSE;
    }
    *p = q;
    return TRUE;
}

BOOLEAN avdt_msg_bld_rsp(UINT8 sig_id, UINT8** p, const tAVDT_MSG* m) {
    UINT8* q = *p;
    switch (sig_id) {
        case AVDT_SIG_DISCOVER:
            for (UINT8 i = 0; i < m->num_sep_info; i++) {
                const tAVDT_SEP_INFO* e = &m->p_sep_info[i];
                *q++ = (UINT8)(seid_byte(e->seid) | (e->in_use ? 0x02 : 0));
                *q++ = (UINT8)((e->media_type << 4) | (e->tsep << 3));
            }
            break;
        case AVDT_SIG_GETCAP: {
            tAVDT_CFG cfg = *m->p_cfg;
            cfg.psc_mask &= (UINT16)~AVDT_PSC_DELAY_RPT;
            avdt_msg_bld_cfg(&q, &cfg);
            break;
        }
        case AVDT_SIG_GETCONFIG:
        case AVDT_SIG_GET_ALLCAP:
            avdt_msg_bld_cfg(&q, m->p_cfg);
            break;
        case AVDT_SIG_SECURITY:
            if (m->data_len) memcpy(q, m->p_data, m->data_len);
            q += m->data_len;
            break;
        case AVDT_SIG_SETCONFIG:
        case AVDT_SIG_RECONFIG:
        case AVDT_SIG_OPEN:
        case AVDT_SIG_START:
        case AVDT_SIG_CLOSE:
        case AVDT_SIG_SUSPEND:
        case AVDT_SIG_ABORT:
        case AVDT_SIG_DELAY_RPT:
            break;
        default:
            return FALSE;
    }
    *p = q;
    return TRUE;
}

void avdt_msg_bld_rej(UINT8 sig_id, UINT8** p, UINT8 err_code, UINT8 err_param) {
    UINT8* q = *p;
    if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
        *q++ = err_param;
    } else if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
        *q++ = seid_byte(err_param);
    }
    *q++ = err_code;
    *p = q;
}

BOOLEAN avdt_msg_prs_rej(tAVDT_MSG* m, const UINT8* p, UINT16 len, UINT8 sig_id) {
    m->err_param = 0;
    if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
        if (len < 2) return FALSE;
        m->err_param = p[0];
        m->err_code = p[1];
    } else if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
        if (len < 2) return FALSE;
        m->err_param = (UINT8)(p[0] >> 2);
        m->err_code = p[1];
    } else {
        if (len < 1) return FALSE;
        m->err_code = p[0];
    }
    return TRUE;
}

/* A SEID byte that names an allocated local stream. */
static BOOLEAN local_seid_ok(UINT8 b) {
    return avdt_scb_by_hdl((UINT8)(b >> 2)) != NULL;
}

UINT8 avdt_msg_prs_cmd(tAVDT_MSG* m, const UINT8* p, UINT16 len, UINT8 sig_id) {
    m->err_param = 0;
    switch (sig_id) {
        case AVDT_SIG_DISCOVER:
            return 0;
        case AVDT_SIG_GETCAP:
        case AVDT_SIG_GETCONFIG:
        case AVDT_SIG_OPEN:
        case AVDT_SIG_CLOSE:
        case AVDT_SIG_ABORT:
        case AVDT_SIG_GET_ALLCAP:
            if (len != 1) return AVDT_ERR_LENGTH;
            m->seid = (UINT8)(p[0] >> 2);
            return local_seid_ok(p[0]) ? 0 : AVDT_ERR_SEID;
        case AVDT_SIG_START:
        case AVDT_SIG_SUSPEND:
            if (len < 1 || len > AVDT_NUM_SEPS) return AVDT_ERR_LENGTH;
            m->num_seps = (UINT8)len;
            for (UINT16 i = 0; i < len; i++) {
                m->seid_list[i] = (UINT8)(p[i] >> 2);
                if (!local_seid_ok(p[i])) {
                    m->err_param = m->seid_list[i];
                    return AVDT_ERR_SEID;
                }
            }
            m->seid = m->seid_list[0];
            return 0;
        case AVDT_SIG_SETCONFIG: {
            if (len < 2) return AVDT_ERR_LENGTH;
            m->seid = (UINT8)(p[0] >> 2);
            m->int_seid = (UINT8)(p[1] >> 2);
            if (m->int_seid < AVDT_SEID_MIN || m->int_seid > AVDT_SEID_MAX || !local_seid_ok(p[0]))
                return AVDT_ERR_SEID;
            UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p + 2, (UINT16)(len - 2), &m->err_param, sig_id);
            if (err == 0 && ((m->p_cfg->psc_mask &
                              ~(AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT)) != 0 ||
                             m->p_cfg->num_codec == 0))
                err = AVDT_ERR_INVALID_CAP;
            return err;
        }
        case AVDT_SIG_RECONFIG: {
            if (len < 1) return AVDT_ERR_LENGTH;
            m->seid = (UINT8)(p[0] >> 2);
            if (!local_seid_ok(p[0])) return AVDT_ERR_SEID;
            UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p + 1, (UINT16)(len - 1), &m->err_param, sig_id);
            if (err == 0 && (m->p_cfg->psc_mask != 0 || m->p_cfg->num_codec == 0)) err = AVDT_ERR_INVALID_CAP;
            return err;
        }
        case AVDT_SIG_SECURITY:
            if (len < 1) return AVDT_ERR_LENGTH;
            m->seid = (UINT8)(p[0] >> 2);
            if (!local_seid_ok(p[0])) return AVDT_ERR_SEID;
            m->p_data = (UINT8*)(p + 1);
            m->data_len = (UINT16)(len - 1);
            return 0;
        case AVDT_SIG_DELAY_RPT:
            if (len != 3) {
                AVDT_TRACE_WARNING("avdt_msg_prs_delay_rpt expected len: %u  got: %u", 3u, (unsigned)len);
                return AVDT_ERR_LENGTH;
            }
            m->seid = (UINT8)(p[0] >> 2);
            if (!local_seid_ok(p[0])) return AVDT_ERR_SEID;
            m->delay = (UINT16)((p[1] << 8) | p[2]);
            return 0;
        default:
            return AVDT_ERR_NSC;
    }
}

UINT8 avdt_msg_prs_rsp(tAVDT_MSG* m, const UINT8* p, UINT16 len, UINT8 sig_id) {
    m->err_param = 0;
    switch (sig_id) {
        case AVDT_SIG_DISCOVER: {
            UINT8 n = m->num_sep_info;
            if (len / 2 < n) n = (UINT8)(len / 2);
            m->num_sep_info = n;
            for (UINT8 i = 0; i < n; i++) {
                tAVDT_SEP_INFO* e = &m->p_sep_info[i];
                e->seid = (UINT8)(p[2 * i] >> 2);
                e->in_use = (p[2 * i] & 0x02) ? TRUE : FALSE;
                e->media_type = (UINT8)(p[2 * i + 1] >> 4);
                e->tsep = (UINT8)((p[2 * i + 1] >> 3) & 1);
                if (e->seid < AVDT_SEID_MIN || e->seid > AVDT_SEID_MAX) return AVDT_ERR_SEID;
            }
            return 0;
        }
        case AVDT_SIG_GETCAP:
        case AVDT_SIG_GET_ALLCAP:
        case AVDT_SIG_GETCONFIG: {
            UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p, len, &m->err_param, sig_id);
            if (err == 0 && m->p_cfg != NULL) {
                if (sig_id == AVDT_SIG_GETCAP)
                    m->p_cfg->psc_mask &= AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_MUX;
                else if (sig_id == AVDT_SIG_GET_ALLCAP)
                    m->p_cfg->psc_mask &= AVDT_PSC_TRANS | AVDT_PSC_REPORT | AVDT_PSC_RECOV |
                                          AVDT_PSC_HDRCMP | AVDT_PSC_MUX | AVDT_PSC_DELAY_RPT;
            }
            return err;
        }
        case AVDT_SIG_SECURITY:
            m->p_data = (UINT8*)p;
            m->data_len = len;
            return 0;
        default:
            return 0;
    }
}

BT_HDR* avdt_msg_asmbl(BT_HDR** pp_rx, BT_HDR* p_buf) {
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    if (p_buf->len < 1) {
        AVDT_TRACE_WARNING("Bad length during reassembly");
        GKI_freebuf(p_buf);
        return NULL;
    }
    UINT8 pkt_type = (UINT8)((p[0] >> 2) & 0x03);
    if (p_buf->len < avdt_msg_pkt_type_len[pkt_type]) {
        AVDT_TRACE_WARNING("Bad length during reassembly");
        GKI_freebuf(p_buf);
        return NULL;
    }
    if (pkt_type == AVDT_PKT_TYPE_SINGLE) {
        if (*pp_rx != NULL) {
            AVDT_TRACE_WARNING("Got single during reassembly");
            GKI_freebuf(*pp_rx);
            *pp_rx = NULL;
        }
        return p_buf;
    }
    if (pkt_type == AVDT_PKT_TYPE_START) {
        if (*pp_rx != NULL) {
            AVDT_TRACE_WARNING("Got start during reassembly");
            GKI_freebuf(*pp_rx);
            *pp_rx = NULL;
        }
        /* the header byte over the packet count: the message then reads like a single */
        p[1] = p[0];
        p_buf->offset++;
        p_buf->len--;
        *pp_rx = p_buf;
        return NULL;
    }
    BT_HDR* rx = *pp_rx;
    if (rx == NULL) {
        AVDT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
        GKI_freebuf(p_buf);
        return NULL;
    }
    UINT16 add = (UINT16)(p_buf->len - 1);
    UINT16 room = (UINT16)(GKI_get_buf_size(rx) - sizeof(BT_HDR));
    if ((UINT32)rx->offset + rx->len + add > room) {
        AVDT_TRACE_WARNING("Reassembly buffer too small; dropped");
        GKI_freebuf(p_buf);
        GKI_freebuf(rx);
        *pp_rx = NULL;
        return NULL;
    }
    memcpy((UINT8*)(rx + 1) + rx->offset + rx->len, p + 1, add);
    rx->len = (UINT16)(rx->len + add);
    GKI_freebuf(p_buf);
    if (pkt_type == AVDT_PKT_TYPE_END) {
        *pp_rx = NULL;
        return rx;
    }
    return NULL;
}
