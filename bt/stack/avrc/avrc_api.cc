/* AVRCP core: AV/C frames built and sent over AVCTP; received frames answered (unit and
 * subunit info), rejected or parsed for the connection's user. */
#include <string.h>

#include "avrc_int.h"

// Builds outgoing AV/C frames in pool buffers and hands them to AVCTP, and takes received frames
// in avrc_msg_cback. There a frame is checked against the connection's role, then answered on the
// spot, rejected, dropped, or parsed by avrc_prs_msg and passed to the user's callback. Both
// directions start a frame at this offset, so the layers below can put their headers in front
// without another copy. Connection state lives in avrc_cb, indexed by the AVCTP handle.
#define AVRC_OFFSET 15
#define AVCT_CMD 0
#define AVCT_RSP 2
#define AVCT_IPID_RSP 3

tAVRC_CB avrc_cb;

// Wipes every connection's control flags and callback along with the trace level, so the level has
// to be set after the memset.
void AVRC_Init(void) {
    memset(&avrc_cb, 0, sizeof(avrc_cb));
    avrc_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

// The query value changes nothing, so the current level can be read back through the same call.
UINT8 AVRC_SetTraceLevel(UINT8 level) {
    if (level != BT_TRACE_LEVEL_QUERY) avrc_cb.trace_level = level;
    return avrc_cb.trace_level;
}

// The length starts at zero; each builder sets it once the bytes are written. NULL means the pool
// had no buffer.
static BT_HDR* new_frame(void) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_1);
    if (p == NULL) return NULL;
    p->offset = AVRC_OFFSET;
    p->len = 0;
    p->layer_specific = 1;
    return p;
}

static UINT8* data_of(BT_HDR* p) {
    return (UINT8*)(p + 1) + p->offset;
}

// Returns NULL both when no buffer is free and when the operands don't fit, so callers report
// either case as AVRC_NO_RESOURCES.
static BT_HDR* bld_pass(const tAVRC_MSG_PASS* m) {
    BT_HDR* p = new_frame();
    if (p == NULL) return NULL;
    // Only the vendor operation carries operands; for any other op_id, pass_len is ignored and the
    // frame is exactly 5 bytes. Bit 7 of the operation byte holds the state: op_id 0x46 with a
    // nonzero state goes out as 0xC6.
    UINT8 n = (m->op_id & 0x7F) == AVRC_ID_VENDOR ? m->pass_len : 0;
    /* the operands never run past the frame buffer */
    if (AVRC_OFFSET + 5u + n > GKI_get_buf_size(p) - sizeof(BT_HDR)) {
        GKI_freebuf(p);
        return NULL;
    }
    UINT8* q = data_of(p);
    *q++ = (UINT8)(m->hdr.ctype & 0x0F);
    *q++ = (AVRC_SUB_PANEL << 3);
    *q++ = AVRC_OP_PASS_THRU;
    *q++ = (UINT8)((m->op_id & 0x7F) | (m->state ? 0x80 : 0));
    *q++ = n;
    if (n) memcpy(q, m->p_pass_data, n);
    p->len = (UINT16)(5 + n);
    return p;
}

UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* m) {
    if (m == NULL) return AVRC_NO_RESOURCES;
    // This overwrites the ctype in the caller's own struct. AVRC_PassRsp leaves it alone, so there
    // the caller must choose the response code.
    m->hdr.ctype = AVRC_CMD_CTRL;
    BT_HDR* p = bld_pass(m);
    if (p == NULL) return AVRC_NO_RESOURCES;
    return AVCT_MsgReq(handle, label, AVCT_CMD, p);
}

UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS* m) {
    if (m == NULL) return AVRC_NO_RESOURCES;
    BT_HDR* p = bld_pass(m);
    if (p == NULL) return AVRC_NO_RESOURCES;
    return AVCT_MsgReq(handle, label, AVCT_RSP, p);
}

// Shared by commands and responses, which differ only in cr. The company id goes out high byte
// first: 0x123456 becomes 12 34 56.
static UINT16 send_vendor(UINT8 handle, UINT8 label, UINT8 cr, const tAVRC_MSG_VENDOR* m) {
    if (m == NULL) return AVRC_NO_RESOURCES;
    BT_HDR* p = new_frame();
    if (p == NULL) return AVRC_NO_RESOURCES;
    // Checked before anything is written: headroom, 6 header bytes and the payload must fit in
    // what the buffer holds after its BT_HDR.
    if (AVRC_OFFSET + 6u + m->vendor_len > GKI_get_buf_size(p) - sizeof(BT_HDR)) {
        GKI_freebuf(p);
        return AVRC_BAD_PARAM;
    }
    UINT8* q = data_of(p);
    *q++ = (UINT8)(m->hdr.ctype & 0x0F);
    *q++ = (UINT8)((m->hdr.subunit_type << 3) | (m->hdr.subunit_id & 7));
    *q++ = AVRC_OP_VENDOR;
    *q++ = (UINT8)(m->company_id >> 16);
    *q++ = (UINT8)(m->company_id >> 8);
    *q++ = (UINT8)m->company_id;
    if (m->vendor_len) memcpy(q, m->p_vendor_data, m->vendor_len);
    p->len = (UINT16)(6 + m->vendor_len);
    return AVCT_MsgReq(handle, label, cr, p);
}

UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* m) {
    return send_vendor(handle, label, AVCT_CMD, m);
}
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR* m) {
    return send_vendor(handle, label, AVCT_RSP, m);
}

UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label) {
    BT_HDR* p = new_frame();
    if (p != NULL) {
        UINT8* q = data_of(p);
        q[0] = AVRC_CMD_STATUS;
        // 0xFF addresses the unit as a whole: subunit type 31, id 7.
        q[1] = 0xFF;
        q[2] = AVRC_OP_UNIT_INFO;
        memset(q + 3, 0xFF, 5);
        p->len = 8;
    }
    return AVCT_MsgReq(handle, label, AVCT_CMD, p);
}

UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page) {
    BT_HDR* p = new_frame();
    if (p != NULL) {
        UINT8* q = data_of(p);
        q[0] = AVRC_CMD_STATUS;
        q[1] = 0xFF;
        q[2] = AVRC_OP_SUB_INFO;
        // The page sits in bits 4 to 6 above a fixed 7, so page 2 gives 0x27; avrc_prs_msg undoes
        // this with a shift and a mask.
        q[3] = (UINT8)(((page & 7) << 4) | 7);
        memset(q + 4, 0xFF, 4);
        p->len = 8;
    }
    return AVCT_MsgReq(handle, label, AVCT_CMD, p);
}

UINT16 AVRC_MsgReq(UINT8, UINT8, UINT8, BT_HDR* p_pkt) {
    /* the caller gave the buffer away: it is released here, not lost */
    if (p_pkt != NULL) GKI_freebuf(p_pkt);
    return AVRC_NO_RESOURCES;
}

// The pointers left in m for pass-through and vendor data point into p, so the message is usable
// only while the packet lives. FALSE means too short or an unknown opcode; header fields may
// already be filled in by then.
BOOLEAN avrc_prs_msg(const UINT8* p, UINT16 len, tAVRC_MSG* m) {
    memset(m, 0, sizeof(*m));
    if (len < 3) return FALSE;
    m->hdr.ctype = (UINT8)(p[0] & 0x0F);
    m->hdr.subunit_type = (UINT8)(p[1] >> 3);
    m->hdr.subunit_id = (UINT8)(p[1] & 7);
    m->hdr.opcode = p[2];
    switch (p[2]) {
        case AVRC_OP_UNIT_INFO:
            if (len < 8) return FALSE;
            m->unit.unit_type = (UINT8)(p[4] >> 3);
            m->unit.unit = (UINT8)(p[4] & 7);
            m->unit.company_id = ((UINT32)p[5] << 16) | ((UINT32)p[6] << 8) | p[7];
            return TRUE;
        case AVRC_OP_SUB_INFO:
            if (len < 4) return FALSE;
            m->sub.page = (UINT8)((p[3] >> 4) & 7);
            // Stops at the first 0xFF filler or at the end of the frame, so a 6-byte frame yields
            // at most two entries and the rest stay zero.
            for (UINT16 i = 0; i < 4 && 4u + i < len && p[4 + i] != 0xFF; i++) {
                m->sub.subunit_type[i] = (UINT8)(p[4 + i] >> 3);
                if (m->sub.subunit_type[i] == AVRC_SUB_PANEL) m->sub.panel = TRUE;
            }
            return TRUE;
        case AVRC_OP_PASS_THRU:
            if (len <= 4) return FALSE;
            m->pass.op_id = (UINT8)(p[3] & 0x7F);
            m->pass.state = (UINT8)(p[3] >> 7);
            m->pass.pass_len = p[4];
            // The received length byte gives way to the real frame size: a 7-byte frame claiming 9
            // operands is reported with 2.
            if (m->pass.pass_len != len - 5) m->pass.pass_len = (UINT8)(len - 5);
            m->pass.p_pass_data = m->pass.pass_len ? (UINT8*)(p + 5) : NULL;
            return TRUE;
        case AVRC_OP_VENDOR:
            // Six bytes is the minimum, giving a vendor_len of 0.
            if (len <= 5) return FALSE;
            m->vendor.company_id = ((UINT32)p[3] << 16) | ((UINT32)p[4] << 8) | p[5];
            m->vendor.p_vendor_data = (UINT8*)(p + 6);
            m->vendor.vendor_len = (UINT16)(len - 6);
            return TRUE;
        default:
            return FALSE;
    }
}

/* Makes room in front of a received frame for the headers below, moving the data when the
 * buffer allows it; false when it does not. */
static BOOLEAN make_room(BT_HDR* p, UINT16 new_len) {
    UINT32 room = GKI_get_buf_size(p) - sizeof(BT_HDR);
    if (AVRC_OFFSET + (UINT32)new_len > room) return FALSE;
    // Data at offset 9 moves up to 15, while data at offset 20 stays put unless new_len would run
    // past the end. Source and destination can overlap, hence memmove.
    if (p->offset < AVRC_OFFSET || (UINT32)p->offset + new_len > room) {
        memmove((UINT8*)(p + 1) + AVRC_OFFSET, data_of(p), p->len);
        p->offset = AVRC_OFFSET;
    }
    return TRUE;
}

// Owns p_pkt: each path either frees it or hands it to AVCT_MsgReq as the answer.
void avrc_msg_cback(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt) {
    if (cr == AVCT_IPID_RSP) {
        GKI_freebuf(p_pkt);
        AVCT_RemoveConn(handle);
        return;
    }
    // The handle indexes ccb, and the first three bytes are read below, so both are checked first.
    if (handle >= AVRC_NUM_CONN || p_pkt->len < 3) {
        GKI_freebuf(p_pkt);
        return;
    }
    tAVRC_CONN_CB* c = &avrc_cb.ccb[handle];
    UINT8* p = data_of(p_pkt);
    AVRC_TRACE_DEBUG("avrc_msg_cback handle:%d, ctype:%d, offset:%d, len: %d", handle, p[0] & 0x0F,
                     p_pkt->offset, p_pkt->len);
    const char* what = NULL;
    BOOLEAN is_cmd = cr == AVCT_CMD;
    // Commands are accepted only on a connection with the target role, responses only with the
    // controller role.
    if ((is_cmd && !(c->control & AVRC_CT_TARGET)) || (cr == AVCT_RSP && !(c->control & AVRC_CT_CONTROL)) ||
        (cr != AVCT_CMD && cr != AVCT_RSP)) {
        what = "dropped";
    }
    UINT8 opcode = p[2];
    tAVRC_MSG msg;
    BOOLEAN answer = FALSE;
    if (what == NULL) {
        if (is_cmd && (opcode == AVRC_OP_UNIT_INFO || opcode == AVRC_OP_SUB_INFO)) {
            // The reply is always 8 bytes, though the command may have had as few as 3.
            if (make_room(p_pkt, 8)) {
                // make_room may have moved the data, so the earlier pointer is stale.
                p = data_of(p_pkt);
                p[0] = AVRC_RSP_IMPL_STBL;
                if (opcode == AVRC_OP_UNIT_INFO) {
                    p[3] = 0x07;
                    // Decodes as subunit type 9, id 0.
                    p[4] = 0x48;
                    p[5] = (UINT8)(c->company_id >> 16);
                    p[6] = (UINT8)(c->company_id >> 8);
                    p[7] = (UINT8)c->company_id;
                } else {
                    // A command without a page byte gets page 0; otherwise the requested page is
                    // echoed.
                    if (p_pkt->len < 4) p[3] = 0x07;
                    p[4] = 0x48;
                    memset(p + 5, 0xFF, 3);
                }
                p_pkt->len = 8;
                answer = TRUE;
                what = "auto respond";
            } else {
                what = "dropped";
            }
        } else if (avrc_prs_msg(p, p_pkt->len, &msg)) {
            what = NULL;
        } else if (is_cmd) {
            if (make_room(p_pkt, p_pkt->len)) {
                // Only the ctype changes, so the peer gets its own command back marked as
                // rejected.
                data_of(p_pkt)[0] = AVRC_RSP_REJ;
                answer = TRUE;
                what = "rejected";
            } else {
                what = "dropped";
            }
        } else {
            // A response that can't be parsed is never answered.
            what = "dropped";
        }
    }
    if (what != NULL) {
        AVRC_TRACE_WARNING("avrc_msg_cback %s msg handle:%d, control:%d, cr:%d, opcode:x%x", what, handle,
                           c->control, cr, opcode);
    }
    if (answer) {
        AVCT_MsgReq(handle, label, AVCT_RSP, p_pkt);
        return;
    }
    // Must run before the free, because msg can point into the packet; a callback that needs the
    // operands later has to copy them. Parsed pass-through and vendor commands get no reply here.
    if (what == NULL && c->p_msg_cback != NULL) c->p_msg_cback(handle, label, opcode, &msg);
    GKI_freebuf(p_pkt);
}
