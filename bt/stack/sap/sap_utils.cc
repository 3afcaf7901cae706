/* SIM Access messages: the byte-by-byte receive parser, the check of a whole message's
 * parameters and the formatting of messages to send. Nothing here touches the control
 * block, so the parser can be driven alone. */
#include <string.h>

#include "sap_int.h"

// Indexed by message id, so the entries must stay in id order.
const char* const sap_util_msgid_str[SAP_MSGID_MAX + 1] = {"CONNECT_REQ",
                                                           "CONNECT_RESP",
                                                           "DISCONNECT_REQ",
                                                           "DISCONNECT_RESP",
                                                           "DISCONNECT_IND",
                                                           "TRANSFER_APDU_REQ",
                                                           "TRANSFER_APDU_RESP",
                                                           "TRANSFER_ATR_REQ",
                                                           "TRANSFER_ATR_RESP",
                                                           "POWER_SIM_OFF_REQ",
                                                           "POWER_SIM_OFF_RESP",
                                                           "POWER_SIM_ON_REQ",
                                                           "POWER_SIM_ON_RESP",
                                                           "RESET_SIM_REQ",
                                                           "RESET_SIM_RESP",
                                                           "TRANSFER_CARD_READER_STATUS_REQ",
                                                           "TRANSFER_CARD_READER_STATUS_RESP",
                                                           "STATUS_IND",
                                                           "ERROR_RESP"};

/* fixed value lengths by parameter id; 0 is a variable value */
const UINT8 sap_util_param_len[SAP_PARAM_MAX + 1] = {2, 1, 1, 1, 0, 0, 0, 1, 1};

const char* sap_util_msg_name(UINT8 msg_id) {
    return msg_id <= SAP_MSGID_MAX ? sap_util_msgid_str[msg_id] : "UNKNOWN";
}

// Visits every slot, not just num_params of them, so the whole array must have been zeroed or
// filled before. Clearing each pointer makes a second call harmless.
void sap_util_free_msg(tSAP_MSG* p_msg) {
    for (int i = 0; i < SAP_MAX_PARAMS; i++) {
        if (p_msg->params[i].p_buf != NULL) GKI_freebuf(p_msg->params[i].p_buf);
        p_msg->params[i].p_buf = NULL;
    }
}

// Drops a half-received message and its buffers. The limit is the one setting that survives, as it
// belongs to the connection's stream and not to a message. The parser must have been zeroed before
// its first reset, because the old message's pointers are freed.
void sap_util_parser_reset(tSAP_PARSER* p) {
    sap_util_free_msg(&p->msg);
    UINT16 limit = p->limit;
    memset(p, 0, sizeof(*p));
    p->limit = limit;
    p->state = SAP_PS_MSGID;
}

// The error state is sticky: once message boundaries are lost, later bytes cannot be trusted to
// start a message, so each further call that brings bytes fails until sap_util_parser_reset.
static UINT8 sap_parse_fail(tSAP_PARSER* p) {
    sap_util_free_msg(&p->msg);
    p->state = SAP_PS_ERROR;
    return SAP_PARSE_ERROR;
}

/* the end of a parameter's value: the next parameter, or the message is whole */
static BOOLEAN sap_param_done(tSAP_PARSER* p) {
    p->param_idx++;
    if (p->param_idx < p->msg.num_params) {
        p->state = SAP_PS_PARAM_ID;
        return FALSE;
    }
    return TRUE;
}

/* Takes the declared length of the current parameter; FALSE on a parse error. */
static BOOLEAN sap_param_len(tSAP_PARSER* p) {
    // Adds the parameter's header and padded value to the running total before any value byte is
    // taken, so an oversized message is refused early. With one 5-byte value the total is 4 + 4 +
    // 8 = 16. A limit of 0 turns the check off.
    tSAP_PARAM* prm = &p->msg.params[p->param_idx];
    p->padded_len = SAP_PAD4(p->param_len);
    p->msg_len += SAP_PARAM_HDR_LEN + p->padded_len;
    if (p->limit != 0 && p->msg_len > p->limit) {
        SAP_TRACE_ERROR("Parsing error: message length (%u) above the maximum message size (%u)",
                        (unsigned)p->msg_len, (unsigned)p->limit);
        return FALSE;
    }
    p->byte_cnt = 0;
    if (p->is_var) {
        // Worked out in 32 bits and compared before the cast: a declared length of 65535 pads to
        // 65536, which would wrap in a UINT16 and give a buffer far too small.
        UINT32 size = (UINT32)sizeof(BT_HDR) + p->padded_len;
        BT_HDR* b = size <= GKI_MAX_BUF_SIZE ? (BT_HDR*)GKI_getbuf((UINT16)size) : NULL;
        if (b == NULL) {
            /* the value cannot be kept, so the message cannot be served: it is malformed
             * for this server */
            SAP_TRACE_ERROR("Unable to allocate buffer for incoming message parameter.");
            return FALSE;
        }
        b->event = 0;
        b->offset = 0;
        // The length without padding, which is what a reader of the value needs.
        b->len = p->param_len;
        b->layer_specific = 0;
        prm->p_buf = b;
        p->p_data = BT_HDR_DATA(b);
    } else {
        UINT8 fixed = sap_util_param_len[prm->param_id];
        // Padded lengths are compared, so a 2-byte parameter may declare up to 4 bytes, while 5
        // pads to 8 and is refused.
        if (p->padded_len > SAP_PAD4(fixed)) {
            SAP_TRACE_ERROR("Parsing error: invalid param len (%i)", p->param_len);
            return FALSE;
        }
        prm->value = 0;
        p->p_data = NULL;
    }
    return TRUE;
}

// Takes bytes in pieces of any size, since all progress is kept in the parser. It stops after one
// whole message, and p_consumed then tells where the next one starts, so the caller calls again
// with the rest. The finished message stays in p->msg, and its buffers are the caller's to take or
// free, also when the parameters are bad.
UINT8 sap_util_parse_msg(tSAP_PARSER* p, const UINT8* p_data, UINT16 len, UINT16* p_consumed) {
    UINT16 i = 0;
    *p_consumed = 0;
    while (i < len) {
        BOOLEAN whole = FALSE;
        if (p->state == SAP_PS_ERROR) {
            *p_consumed = len;
            return SAP_PARSE_ERROR;
        }
        if (p->state == SAP_PS_VALUE) {
            tSAP_PARAM* prm = &p->msg.params[p->param_idx];
            if (p->is_var) {
                /* the value's bytes in one copy, then its padding */
                UINT32 want = p->padded_len - p->byte_cnt;
                // Example: a 5-byte value padded to 8, arriving as 3 bytes and then 10. The first
                // call copies 3. In the second, want is 5 and room is 2, so 2 bytes are copied, 3
                // of padding are skipped and 5 are left for the next message.
                UINT32 n = (UINT32)(len - i) < want ? (UINT32)(len - i) : want;
                if (p->byte_cnt < p->param_len) {
                    UINT32 room = p->param_len - p->byte_cnt;
                    memcpy(p->p_data + p->byte_cnt, p_data + i, n < room ? n : room);
                }
                p->byte_cnt += n;
                i = (UINT16)(i + n);
            } else {
                UINT8 fixed = sap_util_param_len[prm->param_id];
                // Builds the value high byte first: 01 2C 00 00 with length 2 gives 1, then 300,
                // and the two padding bytes are only counted.
                if (p->byte_cnt < fixed && p->byte_cnt < p->param_len)
                    prm->value = (prm->value << 8) | p_data[i];
                p->byte_cnt++;
                i++;
            }
            if (p->byte_cnt == p->padded_len) whole = sap_param_done(p);
        } else {
            UINT8 b = p_data[i++];
            switch (p->state) {
                case SAP_PS_MSGID:
                    // Clears the pointers without freeing them, so the previous message's buffers
                    // must have been taken or freed by now.
                    memset(&p->msg, 0, sizeof(p->msg));
                    p->msg.msg_id = b;
                    p->msg_len = SAP_HDR_LEN;
                    p->param_idx = 0;
                    p->state = SAP_PS_NPARAMS;
                    break;
                case SAP_PS_NPARAMS:
                    // Checked before it is stored, as the count bounds param_idx, the index into
                    // params.
                    if (b > SAP_MAX_PARAMS) {
                        SAP_TRACE_ERROR("Parsing error: number of parameters invalid (%i)", b);
                        *p_consumed = len;
                        return sap_parse_fail(p);
                    }
                    p->msg.num_params = b;
                    p->state = SAP_PS_RSVD1;
                    break;
                case SAP_PS_RSVD1:
                    p->state = SAP_PS_RSVD2;
                    break;
                case SAP_PS_RSVD2:
                    // Without parameters the message ends with its header; the state set below is
                    // then replaced by the one for a new message.
                    if (p->msg.num_params == 0) whole = TRUE;
                    p->state = SAP_PS_PARAM_ID;
                    break;
                case SAP_PS_PARAM_ID:
                    // The id indexes sap_util_param_len just below and again when the value is
                    // read, so it must be in range first.
                    if (b > SAP_PARAM_MAX) {
                        SAP_TRACE_ERROR("Parsing error: invalid param type (%i)", b);
                        *p_consumed = len;
                        return sap_parse_fail(p);
                    }
                    p->msg.params[p->param_idx].param_id = b;
                    p->is_var = sap_util_param_len[b] == 0;
                    p->state = SAP_PS_PARAM_RSVD;
                    break;
                case SAP_PS_PARAM_RSVD:
                    p->state = SAP_PS_LEN_HI;
                    break;
                case SAP_PS_LEN_HI:
                    p->param_len = (UINT16)(b << 8);
                    p->state = SAP_PS_LEN_LO;
                    break;
                case SAP_PS_LEN_LO:
                    p->param_len = (UINT16)(p->param_len | b);
                    if (!sap_param_len(p)) {
                        *p_consumed = len;
                        return sap_parse_fail(p);
                    }
                    // An empty value has no byte to wait for. In the value state the next byte
                    // would be counted as part of it, and the count would never match 0.
                    if (p->padded_len == 0) {
                        whole = sap_param_done(p);
                    } else {
                        p->state = SAP_PS_VALUE;
                    }
                    break;
                default:
                    break;
            }
        }
        if (!whole) continue;
        *p_consumed = i;
        // Ready for the next message even if the parameters turn out bad: the framing was sound,
        // so the stream is still in step and no reset is needed.
        p->state = SAP_PS_MSGID;
        return sap_util_validate_msg(&p->msg) ? SAP_PARSE_OK : SAP_PARSE_BAD_PARAMS;
    }
    *p_consumed = len;
    return SAP_PARSE_MORE;
}

// Looks only at the number of parameters and the first one's id, not at lengths or values. Ids not
// listed, known or not, pass.
BOOLEAN sap_util_validate_msg(const tSAP_MSG* p_msg) {
    switch (p_msg->msg_id) {
        case SAP_DISCONNECT_REQ:
        case SAP_TRANSFER_ATR_REQ:
        case SAP_POWER_SIM_OFF_REQ:
        case SAP_POWER_SIM_ON_REQ:
        case SAP_RESET_SIM_REQ:
        case SAP_TRANSFER_CARD_READER_STATUS_REQ:
            return p_msg->num_params == 0;
        case SAP_TRANSFER_APDU_REQ:
            return p_msg->num_params == 1 && p_msg->params[0].param_id == SAP_PARAM_COMMAND_APDU;
        case SAP_CONNECT_REQ:
            return p_msg->num_params == 1 && p_msg->params[0].param_id == SAP_PARAM_MAX_MSG_SIZE;
        default:
            return TRUE;
    }
}

// With duplicates the first one wins. The result points into the message and lives no longer than
// it.
const tSAP_PARAM* sap_util_find_param(const tSAP_MSG* p_msg, UINT8 param_id) {
    for (int i = 0; i < p_msg->num_params && i < SAP_MAX_PARAMS; i++)
        if (p_msg->params[i].param_id == param_id) return &p_msg->params[i];
    return NULL;
}

BOOLEAN sap_util_is_req(UINT8 msg_id) {
    switch (msg_id) {
        case SAP_CONNECT_REQ:
        case SAP_DISCONNECT_REQ:
        case SAP_TRANSFER_APDU_REQ:
        case SAP_TRANSFER_ATR_REQ:
        case SAP_POWER_SIM_OFF_REQ:
        case SAP_POWER_SIM_ON_REQ:
        case SAP_RESET_SIM_REQ:
        case SAP_TRANSFER_CARD_READER_STATUS_REQ:
            return TRUE;
        default:
            return FALSE;
    }
}

UINT8 sap_util_req2rsp(UINT8 req_id) {
    // Each request's response has the next id, as in the name table: TRANSFER_APDU_REQ is 5 and
    // its response 6. Anything that is not a request is answered with ERROR_RESP.
    return sap_util_is_req(req_id) ? (UINT8)(req_id + 1) : SAP_ERROR_RESP;
}

static UINT8* sap_put16(UINT8* p, UINT16 v) {
    *p++ = (UINT8)(v >> 8);
    *p++ = (UINT8)v;
    return p;
}

/* Builds the message's bytes. A variable value's buffer carries the message (its data
 * already in place behind room for the headers) and passes into it; otherwise a new
 * buffer. NULL, with every buffer freed, when there is none. */
BT_HDR* sap_util_fmt_msg(tSAP_MSG* p_msg) {
    BT_HDR* p_buf = NULL;
    UINT16 back = 0;
    UINT8 n = p_msg->num_params > SAP_MAX_PARAMS ? SAP_MAX_PARAMS : p_msg->num_params;
    int var = -1;
    for (int i = 0; i < n; i++)
        if (p_msg->params[i].param_id <= SAP_PARAM_MAX && sap_util_param_len[p_msg->params[i].param_id] == 0)
            var = i;
    if (var >= 0) {
        /* the variable value comes last; the headers before it fit in front of its data */
        p_buf = p_msg->params[var].p_buf;
        // Taken out of the message so that sap_util_free_msg below does not free the buffer now
        // being sent.
        p_msg->params[var].p_buf = NULL;
        n = (UINT8)(var + 1);
        back = SAP_HDR_LEN + SAP_PARAM_HDR_LEN;
        // Each fixed parameter in front takes 8 bytes, its header and a padded value. With one of
        // them, back is 4 + 4 + 8 = 16, so the data must start at offset 16 or later; the size
        // check also covers the padding behind the data.
        for (int i = 0; i < var; i++) back = (UINT16)(back + SAP_PARAM_HDR_LEN + 4);
        if (p_buf == NULL || p_buf->offset < back ||
            GKI_get_buf_size(p_buf) < sizeof(BT_HDR) + p_buf->offset + SAP_PAD4(p_buf->len)) {
            if (p_buf != NULL) GKI_freebuf(p_buf);
            sap_util_free_msg(p_msg);
            return NULL;
        }
        p_buf->offset = (UINT16)(p_buf->offset - back);
    } else {
        p_buf = (BT_HDR*)GKI_getbuf(28);
        if (p_buf == NULL) return NULL;
        p_buf->offset = 0;
        memset(BT_HDR_DATA(p_buf), 0, 20);
    }
    // From here on only ids and values are read from the message, and freeing leaves those alone.
    sap_util_free_msg(p_msg);
    UINT8* start = BT_HDR_DATA(p_buf) + p_buf->offset;
    // Read now, because p_buf->len becomes the whole message's length at the end.
    UINT16 data_len = var >= 0 ? p_buf->len : 0;
    UINT8* p = start;
    *p++ = p_msg->msg_id;
    *p++ = n;
    *p++ = 0;
    *p++ = 0;
    for (int i = 0; i < n; i++) {
        const tSAP_PARAM* prm = &p_msg->params[i];
        *p++ = prm->param_id;
        *p++ = 0;
        if (i == var) {
            // The length field carries the unpadded length. The data is stepped over, not copied,
            // since the headers end exactly where it starts; a 5-byte value gets three zero bytes
            // after it.
            p = sap_put16(p, data_len);
            p += data_len;
            for (UINT32 k = data_len; k < SAP_PAD4(data_len); k++) *p++ = 0;
        } else {
            UINT8 flen = prm->param_id <= SAP_PARAM_MAX ? sap_util_param_len[prm->param_id] : 1;
            p = sap_put16(p, flen);
            // High byte first, then zeros up to 4 bytes: the 2-byte value 300 goes out as 01 2C 00
            // 00.
            for (int k = flen - 1; k >= 0; k--) *p++ = (UINT8)(prm->value >> (8 * k));
            for (int k = flen; k < 4; k++) *p++ = 0;
        }
    }
    p_buf->len = (UINT16)(p - start);
    p_buf->event = 0;
    p_buf->layer_specific = 0;
    return p_buf;
}
