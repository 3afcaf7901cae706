/* RFCOMM frames out, and the dispatch of the multiplexer control messages received on
 * DLCI 0. */
#include <string.h>

#include "disp_gates.h"
#include "rfc_int.h"

static BT_HDR* ctrl_buf(UINT16 offset) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(RFCOMM_CMD_POOL_ID);
    if (p) {
        p->offset = offset;
        p->len = 0;
        p->layer_specific = 0;
        p->event = 0;
    }
    return p;
}

static void send_ctrl_frame(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 control, BOOLEAN is_cmd) {
    BT_HDR* p = ctrl_buf(RFCOMM_CTRL_FRAME_OFFSET);
    if (!p) return;
    p->len = rfc_build_ctrl_frame(p_mcb, (UINT8*)(p + 1) + p->offset, dlci, control, is_cmd);
    rfc_check_send_cmd(p_mcb, p);
}

void rfc_send_sabme(tRFC_MCB* p_mcb, UINT8 dlci) {
    send_ctrl_frame(p_mcb, dlci, RFCOMM_SABME | RFCOMM_PF, TRUE);
}

void rfc_send_ua(tRFC_MCB* p_mcb, UINT8 dlci) {
    send_ctrl_frame(p_mcb, dlci, RFCOMM_UA | RFCOMM_PF, FALSE);
}

void rfc_send_dm(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN pf) {
    send_ctrl_frame(p_mcb, dlci, (UINT8)(RFCOMM_DM | (pf ? RFCOMM_PF : 0)), FALSE);
}

void rfc_send_disc(tRFC_MCB* p_mcb, UINT8 dlci) {
    send_ctrl_frame(p_mcb, dlci, RFCOMM_DISC | RFCOMM_PF, TRUE);
}

/* address, UIH with P, length 0, the credits, FCS over address and control */
void rfc_send_credit(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 credit) {
    BT_HDR* p = ctrl_buf(RFCOMM_CTRL_FRAME_OFFSET);
    if (!p) return;
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    UINT16 n = rfc_build_uih_header(p_mcb, d, dlci, 0, TRUE, credit);
    d[n] = rfc_calc_fcs(2, d);
    p->len = (UINT16)(n + 1);
    if (dlci == RFCOMM_MX_DLCI) {
        rfc_check_send_cmd(p_mcb, p);
        return;
    }
    DispRFCOMMFrame(p, FALSE);
    rfc_chan_data_write(p_mcb->lcid, p);
}

void rfc_send_buf_uih(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
    UINT8 credits = (UINT8)p_buf->layer_specific;
    BOOLEAN with_credit = dlci != RFCOMM_MX_DLCI && credits != 0;
    UINT8 hdr[5];
    UINT16 n = rfc_build_uih_header(p_mcb, hdr, dlci, p_buf->len, with_credit, credits);
    if (p_buf->offset < n) {
        /* a caller's buffer without room in front: nothing sensible to send */
        RFCOMM_TRACE_ERROR("rfc_send_buf_uih no room offset:%d", p_buf->offset);
        GKI_freebuf(p_buf);
        return;
    }
    p_buf->offset = (UINT16)(p_buf->offset - n);
    UINT8* d = (UINT8*)(p_buf + 1) + p_buf->offset;
    memcpy(d, hdr, n);
    d[n + p_buf->len] = rfc_calc_fcs(2, d);
    p_buf->len = (UINT16)(p_buf->len + n + 1);
    p_buf->layer_specific = 0;
    if (dlci == RFCOMM_MX_DLCI) {
        rfc_check_send_cmd(p_mcb, p_buf);
        return;
    }
    DispRFCOMMFrame(p_buf, FALSE);
    rfc_chan_data_write(p_mcb->lcid, p_buf);
}

/* A control message: type byte, one-byte length, the values; sent on DLCI 0. */
static void send_mx(tRFC_MCB* p_mcb, UINT8 type, BOOLEAN is_command, const UINT8* v, UINT8 n) {
    BT_HDR* p = ctrl_buf(RFCOMM_MX_MSG_OFFSET);
    if (!p) return;
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    d[0] = (UINT8)((type << 2) | (is_command ? 0x02 : 0) | 0x01);
    d[1] = (UINT8)((n << 1) | 0x01);
    if (n) memcpy(d + 2, v, n);
    p->len = (UINT16)(2 + n);
    rfc_send_buf_uih(p_mcb, RFCOMM_MX_DLCI, p);
}

static UINT8 dlci_byte(UINT8 dlci) {
    return (UINT8)((dlci << 2) | 0x03);
}

void rfc_send_pn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k) {
    UINT8 v[8];
    v[0] = dlci & 0x3F;
    v[1] = cl & 0xF0;
    v[2] = is_command ? 0 : rfc_cb.rx_frame.u.pn.priority;
    v[3] = 0;
    v[4] = (UINT8)(mtu & 0xFF);
    v[5] = (UINT8)(mtu >> 8);
    v[6] = 0;
    v[7] = k & 0x07;
    send_mx(p_mcb, RFCOMM_MX_PN, is_command, v, 8);
}

void rfc_send_msc(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_CTRL* p_pars) {
    UINT8 v[3];
    UINT8 sig = p_pars->modem_signal;
    v[0] = dlci_byte(dlci);
    v[1] = (UINT8)(0x01 | ((p_pars->fc ? 1 : 0) << 1) | ((sig & 0x03) << 2) | ((sig & 0x0C) << 4));
    UINT8 n = 2;
    if (p_pars->break_signal) v[n++] = (UINT8)((p_pars->break_signal << 4) | 0x03);
    send_mx(p_mcb, RFCOMM_MX_MSC, is_command, v, n);
}

void rfc_send_rpn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_STATE* p_pars, UINT16 mask) {
    UINT8 v[8];
    v[0] = dlci_byte(dlci);
    UINT8 n = 1;
    if (p_pars) {
        v[1] = p_pars->baud_rate;
        v[2] = (UINT8)((p_pars->byte_size & 0x03) | ((p_pars->stop_bits & 0x01) << 2) |
                       ((p_pars->parity & 0x01) << 3) | ((p_pars->parity_type & 0x03) << 4));
        v[3] = p_pars->fc_type & 0x3F;
        v[4] = p_pars->xon_char;
        v[5] = p_pars->xoff_char;
        v[6] = (UINT8)(mask & 0xFF);
        v[7] = (UINT8)(mask >> 8);
        n = 8;
    }
    send_mx(p_mcb, RFCOMM_MX_RPN, is_command, v, n);
}

void rfc_send_rls(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status) {
    UINT8 v[2] = {dlci_byte(dlci), (UINT8)(status | 0x01)};
    send_mx(p_mcb, RFCOMM_MX_RLS, is_command, v, 2);
}

void rfc_send_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command) {
    send_mx(p_mcb, RFCOMM_MX_FCON, is_command, NULL, 0);
}

void rfc_send_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command) {
    send_mx(p_mcb, RFCOMM_MX_FCOFF, is_command, NULL, 0);
}

void rfc_send_nsc(tRFC_MCB* p_mcb, UINT8 type_byte) {
    send_mx(p_mcb, RFCOMM_MX_NSC, FALSE, &type_byte, 1);
}

/* The buffer holds the test bytes; the message header goes in front of them. */
void rfc_send_test(tRFC_MCB* p_mcb, BOOLEAN is_command, BT_HDR* p_buf) {
    UINT16 need = RFCOMM_MX_MSG_OFFSET + 2;
    if (p_buf->offset < need) {
        if (GKI_get_buf_size(p_buf) < sizeof(BT_HDR) + need + p_buf->len + 1) {
            GKI_freebuf(p_buf);
            return;
        }
        UINT8* base = (UINT8*)(p_buf + 1);
        memmove(base + need, base + p_buf->offset, p_buf->len);
        p_buf->offset = need;
    }
    p_buf->offset = (UINT16)(p_buf->offset - 2);
    UINT8* d = (UINT8*)(p_buf + 1) + p_buf->offset;
    d[0] = (UINT8)((RFCOMM_MX_TEST << 2) | (is_command ? 0x02 : 0) | 0x01);
    d[1] = (UINT8)((p_buf->len << 1) | 0x01); /* the one-byte form only */
    p_buf->len = (UINT16)(p_buf->len + 2);
    p_buf->layer_specific = 0;
    rfc_send_buf_uih(p_mcb, RFCOMM_MX_DLCI, p_buf);
}

void rfc_process_mx_message(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
    tRFC_FRAME* f = &rfc_cb.rx_frame;
    const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
    UINT8 cr = 0, type_byte = 0;
    UINT8 type = rfc_parse_mx_message(f, p, p_buf->len, &cr, &type_byte);
    if (type == 0) {
        GKI_freebuf(p_buf);
        if (cr && type_byte) rfc_send_nsc(p_mcb, type_byte);
        return;
    }
    switch (type) {
        case RFCOMM_MX_TEST:
            if (cr) {
                p_buf->offset = (UINT16)(f->u.test.p_data - (const UINT8*)(p_buf + 1));
                p_buf->len = f->u.test.data_len;
                rfc_send_test(p_mcb, FALSE, p_buf);
            } else {
                rfc_process_test_rsp(p_mcb, p_buf);
            }
            return;
        case RFCOMM_MX_NSC:
            GKI_freebuf(p_buf);
            rfc_process_nsc(p_mcb, f);
            return;
        case RFCOMM_MX_FCON:
            GKI_freebuf(p_buf);
            rfc_process_fcon(p_mcb, cr);
            return;
        case RFCOMM_MX_FCOFF:
            GKI_freebuf(p_buf);
            rfc_process_fcoff(p_mcb, cr);
            return;
        case RFCOMM_MX_PN:
            GKI_freebuf(p_buf);
            rfc_process_pn(p_mcb, cr, f);
            return;
        case RFCOMM_MX_MSC:
            GKI_freebuf(p_buf);
            rfc_process_msc(p_mcb, cr, f);
            return;
        case RFCOMM_MX_RPN:
            GKI_freebuf(p_buf);
            rfc_process_rpn(p_mcb, cr, f->u.rpn.is_request, f);
            return;
        case RFCOMM_MX_RLS:
            GKI_freebuf(p_buf);
            rfc_process_rls(p_mcb, cr, f);
            return;
        default:
            GKI_freebuf(p_buf);
            return;
    }
}
