/* The SDP server: answers ServiceSearch, ServiceAttribute and ServiceSearchAttribute
 * from the local records, splitting answers with a continuation state of its own. */
#include <string.h>

#include "btu.h"
#include "sdp_int.h"

// Bounds the handle array in process_service_search, and so the number of records a search
// reports, whatever count the client asks for.
#define SDP_MAX_SEARCH_RECORDS 20
// PDU id (1 byte), transaction number (2) and parameter length (2). Requests and responses share
// this layout.
#define SDP_RSP_HDR_LEN 5

// Fields are big-endian on the wire. Both bytes are read unchecked, so the caller must know they
// are there.
static UINT16 be16(const UINT8* p) {
    return (UINT16)((p[0] << 8) | p[1]);
}

static UINT8* put16(UINT8* p, UINT16 v) {
    *p++ = (UINT8)(v >> 8);
    *p++ = (UINT8)v;
    return p;
}

/* Reads the request's continuation state. Returns 0 none, 1 valid, -1 invalid. */
static int read_cont(tCONN_CB* p_ccb, UINT8* p, const UINT8* p_end) {
    // A missing length byte is an error; a length byte of zero is a fresh request.
    if (p >= p_end) return -1;
    UINT8 len = *p++;
    if (len == 0) return 0;
    if (len != SDP_CONTINUATION_LEN || p_end - p < SDP_CONTINUATION_LEN) return -1;
    // The state is nothing but the offset saved in the connection. One offset is kept per
    // connection, so an older continuation no longer matches once a newer response has moved it:
    // with 9 saved, a request that carries 5 is refused.
    return be16(p) == p_ccb->cont_info.cont_offset ? 1 : -1;
}

// Starts a response in a pool buffer and hands back, through pp, the place where the parameters
// go. The length field is skipped because the size is not known yet; send_rsp must finish the
// buffer. Returns NULL when the pool is empty.
static BT_HDR* new_rsp(UINT8 pdu_id, UINT16 trans_num, UINT8** pp) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(SDP_RSP_BUF_POOL);
    if (p_buf == NULL) return NULL;
    p_buf->offset = SDP_HDR_ROOM;
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    *p++ = pdu_id;
    p = put16(p, trans_num);
    *pp = p + 2; /* the parameter length is filled in by send_rsp */
    return p_buf;
}

/* fragment: the response carries part of an attribute list that spans several responses */
static void send_rsp(tCONN_CB* p_ccb, BT_HDR* p_buf, UINT8* p_end, BOOLEAN fragment) {
    UINT8* p_start = (UINT8*)(p_buf + 1) + p_buf->offset;
    // p_end is one past the last byte written, so both lengths follow from the pointers and the
    // builders need not count.
    p_buf->len = (UINT16)(p_end - p_start);
    put16(p_start + 3, (UINT16)(p_buf->len - SDP_RSP_HDR_LEN));
    // Traced before the write, because L2CA_DataWrite takes the buffer over and it must not be
    // touched afterwards.
    DispSdp(p_buf, FALSE, fragment);
    L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

// Keeps no handles between responses: each continuation runs the whole search again and skips the
// first cont_offset results. Here the offset counts handles, while in attribute answers it counts
// bytes.
static void process_service_search(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 param_len, UINT8* p_req) {
    UINT8* p_end = p_req + param_len;
    tSDP_UUID_SEQ uid_seq;
    UINT32 handles[SDP_MAX_SEARCH_RECORDS];
    UINT8* p = sdpu_extract_uid_seq(p_req, param_len, &uid_seq);
    // The two bytes checked for here are the maximum record count. The continuation byte behind it
    // is left to read_cont, so a request without one gets the continuation error instead.
    if (p == NULL || uid_seq.num_uids == 0 || p_end - p < 2) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
        return;
    }
    UINT16 max_replies = be16(p);
    p += 2;
    if (max_replies > SDP_MAX_SEARCH_RECORDS) max_replies = SDP_MAX_SEARCH_RECORDS;
    UINT16 num = 0;
    for (tSDP_RECORD* r = sdp_db_service_search(NULL, &uid_seq); r && num < max_replies;
         r = sdp_db_service_search(r, &uid_seq))
        handles[num++] = r->record_handle;

    int cont = read_cont(p_ccb, p, p_end);
    // Records may have gone, or the client may ask for fewer, since the last response. An offset
    // past the new total would make the subtraction for rem wrap.
    if (cont < 0 || (cont > 0 && p_ccb->cont_info.cont_offset > num)) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_CONT_STATE, NULL);
        return;
    }
    if (cont == 0) p_ccb->cont_info.cont_offset = 0;
    UINT16 start = p_ccb->cont_info.cont_offset;
    UINT16 rem = (UINT16)(num - start);
    // Twelve bytes go to the header (5), the two counts (4) and the longest continuation (3). An
    // MTU of 48 leaves 36 bytes, which is 9 handles.
    UINT16 per_rsp = (UINT16)((p_ccb->rem_mtu_size - 12) / 4);
    BOOLEAN more = rem > per_rsp;
    UINT16 cur = more ? per_rsp : rem;

    UINT8* q;
    BT_HDR* p_buf = new_rsp(SDP_PDU_SERVICE_SEARCH_RSP, trans_num, &q);
    if (p_buf == NULL) {
        SDP_TRACE_ERROR("SDP - no buf for search rsp");
        return;
    }
    // First the total over all responses, then the number in this one. With 12 matches and 9 per
    // response, the answers carry 12/9 and then 12/3.
    q = put16(q, num);
    q = put16(q, cur);
    for (UINT16 i = 0; i < cur; i++) {
        UINT32 h = handles[start + i];
        *q++ = (UINT8)(h >> 24);
        *q++ = (UINT8)(h >> 16);
        *q++ = (UINT8)(h >> 8);
        *q++ = (UINT8)h;
    }
    if (more) {
        // Saved and sent as the same value, since read_cont compares the two when the client comes
        // back.
        p_ccb->cont_info.cont_offset = (UINT16)(start + cur);
        *q++ = SDP_CONTINUATION_LEN;
        q = put16(q, p_ccb->cont_info.cont_offset);
    } else {
        *q++ = 0;
    }
    send_rsp(p_ccb, p_buf, q, FALSE);
}

/* The byte limit of an attribute answer: the client's, within what the MTU carries. */
static UINT16 byte_limit(tCONN_CB* p_ccb, UINT16 asked) {
    // Ten bytes are set aside for the header (5), the byte count (2) and the longest continuation
    // (3), so an MTU of 48 allows 38 bytes of list. At ten or less the limit is 0 rather than a
    // wrapped number.
    UINT16 mtu_room = (UINT16)(p_ccb->rem_mtu_size > 10 ? p_ccb->rem_mtu_size - 10 : 0);
    return asked < mtu_room ? asked : mtu_room;
}

/* Takes or allocates a scratch buffer that holds the limit; a fresh request also resets
 * the continuation record. A continuation may ask for a larger limit than the request it
 * continues, and nothing of the buffer is kept between responses. */
static BOOLEAN prepare_scratch(tCONN_CB* p_ccb, UINT16 max_list_len, BOOLEAN fresh) {
    /* a few bytes over the limit for the reserved headers */
    UINT16 need = (UINT16)(max_list_len + 8);
    // The buffer only grows; one that is large enough is used again. A first limit of 16 allocates
    // 24 bytes, and a continuation that allows 246 needs 254 and replaces it.
    if (p_ccb->rsp_list && p_ccb->rsp_list_size < need) {
        GKI_freebuf(p_ccb->rsp_list);
        // Cleared before the new allocation, so that a failure leaves NULL and not a freed
        // pointer. read_attr_params then refuses later continuations.
        p_ccb->rsp_list = NULL;
    }
    if (p_ccb->rsp_list == NULL) {
        p_ccb->rsp_list = (UINT8*)GKI_getbuf(need);
        if (p_ccb->rsp_list == NULL) {
            SDP_TRACE_ERROR("SDP - no scratch buf for search rsp");
            return FALSE;
        }
        p_ccb->rsp_list_size = need;
    }
    // Clears the offset, the resume point and the last finished record together. A continuation
    // depends on all of them and must skip this.
    if (fresh) memset(&p_ccb->cont_info, 0, sizeof(p_ccb->cont_info));
    return TRUE;
}

// Builds its own PDU rather than going through new_rsp and send_rsp. The connection's continuation
// state is left as it was.
void sdpu_build_n_send_error(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 error_code, const char* p_error_text) {
    SDP_TRACE_WARNING("SDP - sdpu_build_n_send_error  code: 0x%x  CID: 0x%x", error_code,
                      p_ccb->connection_id);
    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(SDP_RSP_BUF_POOL);
    if (p_buf == NULL) {
        SDP_TRACE_ERROR("SDP - no buf for err msg");
        return;
    }
    size_t text_len = p_error_text ? strnlen(p_error_text, 64) : 0;
    p_buf->offset = SDP_HDR_ROOM;
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    // The parameters are the two-byte error code and the optional text, at most 64 bytes and sent
    // without a terminator.
    UINT16 plen = (UINT16)(2 + text_len);
    *p++ = SDP_PDU_ERROR_RESPONSE;
    *p++ = (UINT8)(trans_num >> 8);
    *p++ = (UINT8)trans_num;
    *p++ = (UINT8)(plen >> 8);
    *p++ = (UINT8)plen;
    *p++ = (UINT8)(error_code >> 8);
    *p++ = (UINT8)error_code;
    if (text_len) memcpy(p, p_error_text, text_len);
    p_buf->len = (UINT16)(7 + text_len);
    DispSdp(p_buf, FALSE, FALSE);
    L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

// How build_attrs ended: all selected attributes written, stopped at the byte limit with the
// resume point saved, or met an attribute that is neither sent whole nor split.
enum { BUILD_DONE, BUILD_FULL, BUILD_TOO_BIG };

/* Appends the record's selected attributes from the resume point on, as far as the
 * byte limit allows. */
static int build_attrs(tCONN_CB* p_ccb, tSDP_RECORD* p_rec, tSDP_ATTR_SEQ* p_seq, UINT16 max_list_len,
                       UINT8** pp_rsp) {
    tSDP_CONT_INFO* ci = &p_ccb->cont_info;
    UINT8* p_rsp = *pp_rsp;
    int res = BUILD_DONE;
    UINT16 xx;
    // A range stays current until it has no more attributes. The loop changes the entries of p_seq
    // on the way, so callers keep an untouched copy for the length calculations.
    for (xx = ci->next_attr_index; xx < p_seq->num_attr; xx++) {
        tATT_ENT* r = &p_seq->attr_entry[xx];
        // A caller moves start to the resume id, which can lie beyond the end if the client sent a
        // different range with its continuation.
        if (r->start > r->end) continue;
        tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, r->start, r->end);
        if (a == NULL) continue;
        // Signed on purpose: with a limit below the 3 reserved header bytes, the write position is
        // already past the limit and the room is negative.
        int room = (int)max_list_len - (int)(p_rsp - p_ccb->rsp_list);
        UINT16 entry_len = sdpu_get_attrib_entry_len(a);
        if (room <= 0) {
            res = BUILD_FULL;
        } else if (ci->attr_offset) {
            // An earlier response ended inside this attribute. The call moves attr_offset forward,
            // and once it equals the entry length the attribute is complete and the loop goes on
            // to the next one.
            p_rsp = sdpu_build_partial_attrib_entry(p_rsp, a, (UINT16)room, &ci->attr_offset);
            if (ci->attr_offset != entry_len)
                res = BUILD_FULL;
            else
                ci->attr_offset = 0;
        } else if (entry_len <= room) {
            p_rsp = sdpu_build_attrib_entry(p_rsp, a);
        } else if (entry_len > 255) {
            // Entries over 255 bytes are sent whole or not at all. A 300-byte text under a limit
            // of 200 ends here, and the caller answers with an error.
            SDP_TRACE_WARNING("SDP attr too big: max_list_len=%d,attr_len=%d", max_list_len, entry_len);
            res = BUILD_TOO_BIG;
            break;
        } else {
            p_rsp = sdpu_build_partial_attrib_entry(p_rsp, a, (UINT16)room, &ci->attr_offset);
            res = BUILD_FULL;
        }
        if (res == BUILD_FULL) {
            // The client sends its attribute list again with each continuation, so the range index
            // and attribute id are what lead back to this place.
            ci->next_attr_index = xx;
            ci->next_attr_start_id = a->id;
            break;
        }
        /* the same range again, after this attribute */
        if (a->id < r->end) {
            // The id is below the range end here, so adding one cannot wrap. The decrement cancels
            // the loop's increment; at index 0 it wraps to 65535 and the increment brings it back
            // to 0.
            r->start = (UINT16)(a->id + 1);
            xx--;
        }
    }
    if (res == BUILD_DONE) ci->next_attr_index = 0;
    *pp_rsp = p_rsp;
    return res;
}

/* Writes the list header of a fresh answer and sends this response's part of the list. */
static void send_attr_list(tCONN_CB* p_ccb, UINT8 pdu_id, UINT16 trans_num, BOOLEAN fresh, UINT32 seq_len,
                           UINT8* p_rsp) {
    UINT8* p_start = p_ccb->rsp_list;
    if (fresh) {
        // The builders left 3 bytes free for the header. A short list needs only 2, so its header
        // starts at index 1 and index 0 is not sent. A length of 219 gives 35 DB and a list_len of
        // 221; from 253 on, the three-byte form is used.
        UINT32 total = seq_len + 3;
        if (total <= 255) {
            p_ccb->rsp_list[1] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
            p_ccb->rsp_list[2] = (UINT8)seq_len;
            p_start++;
            p_ccb->list_len = (UINT16)(total - 1);
        } else {
            p_ccb->rsp_list[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_WORD;
            put16(p_ccb->rsp_list + 1, (UINT16)seq_len);
            p_ccb->list_len = (UINT16)total;
        }
    }
    UINT16 n = (UINT16)(p_rsp - p_start);
    UINT8* q;
    BT_HDR* p_buf = new_rsp(pdu_id, trans_num, &q);
    if (p_buf == NULL) {
        SDP_TRACE_ERROR("SDP - no buf for search rsp");
        return;
    }
    q = put16(q, n);
    memcpy(q, p_start, n);
    q += n;
    // Counts the list bytes sent so far, header included, to match list_len. That total is set by
    // the fresh response and stays for the continuations, which compare against it.
    p_ccb->cont_info.cont_offset = (UINT16)(p_ccb->cont_info.cont_offset + n);
    BOOLEAN continued = p_ccb->cont_info.cont_offset < p_ccb->list_len;
    if (continued) {
        *q++ = SDP_CONTINUATION_LEN;
        q = put16(q, p_ccb->cont_info.cont_offset);
    } else {
        *q++ = 0;
    }
    // The trace is told of a fragment for every response except one that holds the whole list.
    send_rsp(p_ccb, p_buf, q, !fresh || continued);
}

/* Byte limit, attribute list and continuation of the two attribute requests.
 * Returns the continuation (0 fresh, 1 resumed) or -1 once an error has been sent. */
static int read_attr_params(tCONN_CB* p_ccb, UINT16 trans_num, UINT8* p, UINT8* p_end, UINT16* p_limit,
                            tSDP_ATTR_SEQ* p_seq) {
    if (p_end - p < 2) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
        return -1;
    }
    *p_limit = byte_limit(p_ccb, be16(p));
    p += 2;
    p = sdpu_extract_attr_seq(p, (UINT16)(p_end - p), p_seq);
    // The parser must stop before the end, as at least the continuation length byte has to follow
    // the attribute list.
    if (p == NULL || p_seq->num_attr == 0 || p >= p_end) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
        return -1;
    }
    int cont = read_cont(p_ccb, p, p_end);
    if (cont < 0) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_CONT_STATE, NULL);
        return -1;
    }
    // On a new connection the saved offset is 0, so a continuation of 0 passes read_cont although
    // no attribute answer was ever begun.
    if (cont > 0 && p_ccb->rsp_list == NULL) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, NULL);
        return -1;
    }
    return cont;
}

static void process_service_attr_req(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 param_len, UINT8* p_req) {
    UINT8* p_end = p_req + param_len;
    tSDP_ATTR_SEQ attr_seq;
    UINT16 max_list_len;
    // The handle is the only fixed-size field in front of the shared parameters, and these four
    // bytes are read without a further check.
    if (param_len < 4) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_SERV_REC_HDL, NULL);
        return;
    }
    UINT32 handle = ((UINT32)p_req[0] << 24) | ((UINT32)p_req[1] << 16) | ((UINT32)p_req[2] << 8) | p_req[3];
    int cont = read_attr_params(p_ccb, trans_num, p_req + 4, p_end, &max_list_len, &attr_seq);
    if (cont < 0) return;
    tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    if (p_rec == NULL) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_SERV_REC_HDL, NULL);
        return;
    }
    // build_attrs narrows the ranges in attr_seq as it goes; the list length has to be worked out
    // from the ranges as requested.
    const tSDP_ATTR_SEQ full = attr_seq;
    UINT8* p_rsp;
    if (cont == 0) {
        if (!prepare_scratch(p_ccb, max_list_len, TRUE)) return;
        p_rsp = p_ccb->rsp_list + 3;
    } else {
        if (!prepare_scratch(p_ccb, max_list_len, FALSE)) return;
        tSDP_CONT_INFO* ci = &p_ccb->cont_info;
        // Moves the range that was cut off to the attribute where build_attrs stopped. The index
        // is checked because the client may send a shorter list this time.
        if (ci->next_attr_index < attr_seq.num_attr)
            attr_seq.attr_entry[ci->next_attr_index].start = ci->next_attr_start_id;
        p_rsp = p_ccb->rsp_list;
    }
    if (build_attrs(p_ccb, p_rec, &attr_seq, max_list_len, &p_rsp) == BUILD_TOO_BIG) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, NULL);
        return;
    }
    // Only a fresh answer has a list header, so a continuation passes 0, which send_attr_list does
    // not read.
    UINT32 seq_len = cont == 0 ? sdpu_get_attrib_seq_len(p_rec, &full) : 0;
    send_attr_list(p_ccb, SDP_PDU_SERVICE_ATTR_RSP, trans_num, cont == 0, seq_len, p_rsp);
}

static void process_service_search_attr_req(tCONN_CB* p_ccb, UINT16 trans_num, UINT16 param_len,
                                            UINT8* p_req) {
    UINT8* p_end = p_req + param_len;
    tSDP_UUID_SEQ uid_seq;
    tSDP_ATTR_SEQ attr_seq, attr_seq_sav;
    UINT16 max_list_len;
    UINT8* p = sdpu_extract_uid_seq(p_req, param_len, &uid_seq);
    if (p == NULL || uid_seq.num_uids == 0) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
        return;
    }
    int cont = read_attr_params(p_ccb, trans_num, p, p_end, &max_list_len, &attr_seq);
    if (cont < 0) return;
    // Taken before any resume change, so it holds the full ranges. Record lengths, the list length
    // and the start of each further record rely on it.
    attr_seq_sav = attr_seq;
    tSDP_CONT_INFO* ci = &p_ccb->cont_info;
    UINT8* p_rsp;
    if (cont == 0) {
        if (!prepare_scratch(p_ccb, max_list_len, TRUE)) return;
        p_rsp = p_ccb->rsp_list + 3;
    } else {
        if (!prepare_scratch(p_ccb, max_list_len, FALSE)) return;
        if (ci->next_attr_index < attr_seq.num_attr)
            attr_seq.attr_entry[ci->next_attr_index].start = ci->next_attr_start_id;
        p_rsp = p_ccb->rsp_list;
    }
    // Goes on after the last record that was finished. A record cut off midway is not stored in
    // prev_sdp_rec, so the search finds it again.
    for (tSDP_RECORD* p_rec = sdp_db_service_search(ci->prev_sdp_rec, &uid_seq); p_rec;
         p_rec = sdp_db_service_search(p_rec, &uid_seq)) {
        UINT8* p_seq_start = p_rsp;
        UINT32 rec_len = sdpu_get_attrib_seq_len(p_rec, &attr_seq_sav);
        if (!ci->last_attr_seq_desc_sent) {
            /* a record header never straddles two responses */
            if (rec_len && (int)max_list_len - (int)(p_rsp - p_ccb->rsp_list) < 3) break;
            p_rsp += 3;
        }
        int res = build_attrs(p_ccb, p_rec, &attr_seq, max_list_len, &p_rsp);
        if (res == BUILD_TOO_BIG) {
            sdpu_build_n_send_error(p_ccb, trans_num, SDP_NO_RESOURCES, NULL);
            return;
        }
        if (!ci->last_attr_seq_desc_sent) {
            if (rec_len) {
                // The length is that of the whole record, even if only its first part fits in this
                // response.
                p_seq_start[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_WORD;
                put16(p_seq_start + 1, (UINT16)rec_len);
            } else {
                // Nothing selected in this record: the 3 reserved bytes are given back and the
                // record leaves no trace in the list.
                p_rsp = p_seq_start;
            }
        }
        if (res == BUILD_FULL) {
            // Tells the next response that this record's header is already out and only the
            // remaining attributes are due.
            ci->last_attr_seq_desc_sent = TRUE;
            break;
        }
        ci->prev_sdp_rec = p_rec;
        ci->last_attr_seq_desc_sent = FALSE;
        // The finished record used up the ranges; the next one needs them complete.
        attr_seq = attr_seq_sav;
        ci->next_attr_index = 0;
    }
    UINT32 seq_len = cont == 0 ? sdpu_get_list_len(&uid_seq, &attr_seq_sav) : 0;
    send_attr_list(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_RSP, trans_num, cont == 0, seq_len, p_rsp);
}

// Entry point for each request from a client. The message is only read here and stays with the
// caller, who frees it.
void sdp_server_handle_client_req(tCONN_CB* p_ccb, BT_HDR* p_msg) {
    UINT8* p = (UINT8*)(p_msg + 1) + p_msg->offset;
    UINT16 len = p_msg->len;
    DispSdp(p_msg, TRUE, FALSE);
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);
    // Read before the size check so that an error can carry the client's number; a message too
    // short to hold one gets 0.
    UINT16 trans_num = len >= 3 ? be16(p + 1) : 0;
    // Bytes beyond the declared length are tolerated, and the handlers never see them because they
    // work from param_len.
    if (len < SDP_RSP_HDR_LEN || be16(p + 3) > len - SDP_RSP_HDR_LEN) {
        sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_PDU_SIZE, NULL);
        return;
    }
    UINT8 pdu_id = p[0];
    UINT16 param_len = be16(p + 3);
    UINT8* p_req = p + SDP_RSP_HDR_LEN;
    switch (pdu_id) {
        case SDP_PDU_SERVICE_SEARCH_REQ:
            process_service_search(p_ccb, trans_num, param_len, p_req);
            break;
        case SDP_PDU_SERVICE_ATTR_REQ:
            process_service_attr_req(p_ccb, trans_num, param_len, p_req);
            break;
        case SDP_PDU_SERVICE_SEARCH_ATTR_REQ:
            process_service_search_attr_req(p_ccb, trans_num, param_len, p_req);
            break;
        default:
            sdpu_build_n_send_error(p_ccb, trans_num, SDP_INVALID_REQ_SYNTAX, NULL);
            SDP_TRACE_WARNING("SDP - server got unknown PDU: 0x%x", pdu_id);
            break;
    }
}
