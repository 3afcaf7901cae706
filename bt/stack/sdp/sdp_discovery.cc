/* The SDP client: a ServiceSearch followed by ServiceAttribute requests, or one
 * ServiceSearchAttribute exchange, stored in the caller's discovery database. */
#include <stddef.h>
#include <string.h>

#include "btu.h"
#include "sdp_int.h"

// Carries one search from connection to result as a state machine held in the connection's
// disc_state. A two-step search goes from WAIT_CONN through WAIT_HANDLES to WAIT_ATTR, a combined
// one from WAIT_CONN to WAIT_SEARCH_ATTR. sdp_disc_connected sends the first request, and
// sdp_disc_server_rsp takes each answer and turns away one that does not fit the state. Pieces of
// an answer gather in rsp_list until the peer sends no continuation; the whole list is then parsed
// into nodes carved from the caller's database.
#define SDP_DISC_WAIT_CONN 0
#define SDP_DISC_WAIT_HANDLES 1
#define SDP_DISC_WAIT_ATTR 2
#define SDP_DISC_WAIT_SEARCH_ATTR 3
#define SDP_DISC_WAIT_CANCEL 5
// Sequences at nest levels 0 to 4 are opened; one at level 5 is stepped over with its content.
// This bounds the recursion of add_attr, whose depth the peer's data would otherwise decide.
#define SDP_MAX_DISC_NEST 5

/* Nodes are carved at pointer alignment: a node may hold a link. */
#define SDP_NODE_ALIGN (sizeof(void*))
#define SDP_NODE_HDR offsetof(tSDP_DISC_ATTR, attr_value)

// Rounds up with a mask, which works because the pointer size is a power of two: with 8-byte
// pointers 13 becomes 16 and 16 stays 16.
static UINT32 align_up(UINT32 n) {
    return (UINT32)((n + SDP_NODE_ALIGN - 1) & ~(SDP_NODE_ALIGN - 1));
}

// Carves a block from the front of the database's free memory. Single blocks are never given back,
// and p_free_mem and mem_free must move together. On NULL the pool is unchanged.
static void* take_mem(tSDP_DISCOVERY_DB* p_db, UINT32 size) {
    UINT8* p = p_db->p_free_mem;
    // Only the low address bits decide the padding, so cutting the pointer to 32 bits does no
    // harm: an address ending in 4 needs 4 bytes to reach an 8-byte boundary.
    UINT32 pad = (UINT32)(align_up((UINT32)(uintptr_t)p) - (UINT32)(uintptr_t)p);
    if (p_db->mem_free < size + pad) return NULL;
    p += pad;
    p_db->p_free_mem = p + size;
    p_db->mem_free -= size + pad;
    // The zeros give new records and nodes null links, which the list walks need to find the end.
    memset(p, 0, size);
    return p;
}

// Shared start of both searches. It only opens the connection and notes what to do once it is up,
// so TRUE means started, not finished. The database must stay valid until the result is reported,
// because answers are written straight into it.
static BOOLEAN start_search(BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb,
                            BOOLEAN attr) {
    if (p_db == NULL) return FALSE;
    tCONN_CB* p_ccb = sdp_conn_originate(p_bd_addr);
    if (p_ccb == NULL) return FALSE;
    p_ccb->disc_state = SDP_DISC_WAIT_CONN;
    p_ccb->p_db = p_db;
    p_ccb->p_cb = p_cb;
    p_ccb->is_attr_search = attr;
    return TRUE;
}

// Asks for the matching handles first and then for the attributes of each handle, so 3 matches
// take at least 4 requests.
BOOLEAN SDP_ServiceSearchRequest(BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_CMPL_CB* p_cb) {
    return start_search(p_bd_addr, p_db, p_cb, FALSE);
}

// Sends pattern and attribute ids in one request; the answer is a sequence with one attribute list
// per record.
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR p_bd_addr, tSDP_DISCOVERY_DB* p_db,
                                          tSDP_DISC_CMPL_CB* p_cb) {
    return start_search(p_bd_addr, p_db, p_cb, TRUE);
}

// The connection is looked up by its database, so the caller must pass the pointer the search was
// started with.
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB* p_db) {
    tCONN_CB* p_ccb = sdpu_find_ccb_by_db(p_db);
    if (p_ccb == NULL) return FALSE;
    sdp_disconnect(p_ccb, SDP_CANCEL);
    p_ccb->disc_state = SDP_DISC_WAIT_CANCEL;
    return TRUE;
}

// Writes the high byte first, the order SDP uses, and returns the position behind it so that calls
// can be nested.
static UINT8* put16(UINT8* p, UINT16 v) {
    *p++ = (UINT8)(v >> 8);
    *p++ = (UINT8)v;
    return p;
}

// Writes the UUID filters as one sequence. Its length byte is reserved first and filled in last: a
// single filter 0x1101 gives 35 03 19 11 01.
static UINT8* build_pattern(UINT8* p, const tSDP_DISCOVERY_DB* p_db) {
    UINT8* p_len;
    *p++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
    p_len = p++;
    for (UINT16 i = 0; i < p_db->num_uuid_filters; i++) {
        const tSDP_UUID* u = &p_db->uuid_filters[i];
        if (u->len == 2) {
            *p++ = (UUID_DESC_TYPE << 3) | SDP_SIZE_2;
            p = put16(p, u->uu.uuid16);
        } else if (u->len == 4) {
            *p++ = (UUID_DESC_TYPE << 3) | SDP_SIZE_4;
            p = put16(put16(p, (UINT16)(u->uu.uuid32 >> 16)), (UINT16)u->uu.uuid32);
        } else {
            *p++ = (UUID_DESC_TYPE << 3) | SDP_SIZE_16;
            // A 128-bit UUID is already held in transmission order, so it needs no swapping.
            memcpy(p, u->uu.uuid128, 16);
            p += 16;
        }
    }
    *p_len = (UINT8)(p - p_len - 1);
    return p;
}

/* The attribute id list of a request; every id, or the whole range without filters. */
static UINT8* sdpu_build_attrib_seq(UINT8* p, const UINT16* p_attr, UINT16 num_attrs) {
    // A 4-byte number in the list is a range, first id in the high half: here 0x0000 to 0xFFFF.
    if (num_attrs == 0) {
        const UINT8 all[] = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
        memcpy(p, all, sizeof(all));
        return p + sizeof(all);
    }
    *p++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
    *p++ = (UINT8)(num_attrs * 3);
    // Each id takes one type byte and two value bytes, hence the factor 3 in the length: two ids
    // give 6.
    for (UINT16 i = 0; i < num_attrs; i++) {
        *p++ = (UINT_DESC_TYPE << 3) | SDP_SIZE_2;
        p = put16(p, p_attr[i]);
    }
    return p;
}

// Builds and sends one request from what p_ccb holds. With continuation bytes from the peer it
// repeats the request to fetch the next piece; with cont_len 0 it starts a new one. On failure it
// closes the connection itself, so callers simply return after it.
static void send_req(tCONN_CB* p_ccb, UINT8 pdu_id, UINT8 cont_len, const UINT8* p_cont) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(SDP_RSP_BUF_POOL);
    if (p_buf == NULL) {
        sdp_disconnect(p_ccb, SDP_NO_BUFFER);
        return;
    }
    p_buf->offset = SDP_HDR_ROOM;
    UINT8* p_start = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT8* p = p_start;
    *p++ = pdu_id;
    p = put16(p, p_ccb->transaction_id++);
    // Leaves a gap for the parameter length, known only when the PDU is complete.
    p += 2;
    tSDP_DISCOVERY_DB* p_db = p_ccb->p_db;
    if (pdu_id == SDP_PDU_SERVICE_SEARCH_REQ) {
        p = build_pattern(p, p_db);
        p = put16(p, sdp_cb.max_recs_per_search);
    } else {
        if (pdu_id == SDP_PDU_SERVICE_ATTR_REQ) {
            /* a peer's answers out of turn must not walk past the handles it gave */
            if (p_ccb->cur_handle >= p_ccb->num_handles) {
                // Nothing has taken the buffer over yet, so it is freed here. After L2CA_DataWrite
                // it must not be touched, which is why tracing comes before the write.
                GKI_freebuf(p_buf);
                sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
                return;
            }
            UINT32 h = p_ccb->handles[p_ccb->cur_handle];
            p = put16(put16(p, (UINT16)(h >> 16)), (UINT16)h);
        } else {
            p = build_pattern(p, p_db);
        }
        p = put16(p, sdp_cb.max_attr_list_size);
        p = sdpu_build_attrib_seq(p, p_db->attr_filters, p_db->num_attr_filters);
    }
    *p++ = cont_len;
    if (cont_len) memcpy(p, p_cont, cont_len);
    p += cont_len;
    p_buf->len = (UINT16)(p - p_start);
    // The parameter length leaves out the five header bytes: a PDU of 20 bytes carries 15 here.
    put16(p_start + 3, (UINT16)(p_buf->len - 5));
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_SDP, SDP_INACT_TIMEOUT);
    DispSdp(p_buf, FALSE, FALSE);
    L2CA_DataWrite(p_ccb->connection_id, p_buf);
}

void sdp_disc_connected(tCONN_CB* p_ccb) {
    if (p_ccb->is_attr_search) {
        p_ccb->disc_state = SDP_DISC_WAIT_SEARCH_ATTR;
        send_req(p_ccb, SDP_PDU_SERVICE_SEARCH_ATTR_REQ, 0, NULL);
    } else {
        // process_search_rsp appends handles, so the count has to start from zero.
        p_ccb->num_handles = 0;
        p_ccb->disc_state = SDP_DISC_WAIT_HANDLES;
        send_req(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, 0, NULL);
    }
}

/* Adds one element (and what it holds) below p_parent, or as a top-level attribute of
 * p_rec. NULL when the pool cannot hold it. */
static UINT8* add_attr(UINT8* p, const UINT8* p_end, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_REC* p_rec,
                       UINT16 attr_id, tSDP_DISC_ATTR* p_parent, int nest_level, BOOLEAN in_add_proto);

// Appends at the tail, so siblings keep the order in which the peer sent them.
static void link_node(tSDP_DISC_REC* p_rec, tSDP_DISC_ATTR* p_parent, tSDP_DISC_ATTR* node) {
    tSDP_DISC_ATTR** pp = p_parent ? &p_parent->attr_value.p_sub_attr : &p_rec->p_first_attr;
    while (*pp) pp = &(*pp)->p_next_attr;
    *pp = node;
}

// Returns the position behind the element, or NULL when it is malformed or the pool is full.
// Elements that are merely skipped also return the position behind them, so the caller carries on
// with the next sibling.
static UINT8* add_attr(UINT8* p, const UINT8* p_end, tSDP_DISCOVERY_DB* p_db, tSDP_DISC_REC* p_rec,
                       UINT16 attr_id, tSDP_DISC_ATTR* p_parent, int nest_level, BOOLEAN in_add_proto) {
    if (p >= p_end) return NULL;
    UINT8 type_byte = *p++;
    UINT32 len;
    p = sdpu_get_len_from_type(p, p_end, type_byte, &len);
    // The length is compared with the bytes left instead of being added to p, so a huge value
    // cannot wrap around.
    if (p == NULL || len > (UINT32)(p_end - p)) return NULL;
    UINT8 type = type_byte >> 3;
    UINT32 room = len <= 4 ? (UINT32)sizeof(((tSDP_DISC_ATTR*)0)->attr_value) : len;
    if (room < sizeof(((tSDP_DISC_ATTR*)0)->attr_value)) room = sizeof(((tSDP_DISC_ATTR*)0)->attr_value);
    // This test comes before the type is looked at, so even an element that would be skipped
    // yields NULL when the pool is short.
    if (p_db->mem_free < align_up((UINT32)SDP_NODE_HDR + room)) return NULL;

    const UINT8* p_next = p + len;
    /* a type code the node's four bits cannot hold would read back as another type */
    if (type > URL_DESC_TYPE) {
        SDP_TRACE_WARNING("SDP - unknown type %d in attr_rsp, skipped", type);
        return (UINT8*)p_next;
    }
    if (type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE) {
        if (nest_level >= SDP_MAX_DISC_NEST) {
            SDP_TRACE_WARNING("SDP - attr nesting too deep");
            return (UINT8*)p_next;
        }
        // A sequence node holds only the link to its children; each child takes a node of its own.
        tSDP_DISC_ATTR* node = (tSDP_DISC_ATTR*)take_mem(p_db, align_up((UINT32)sizeof(tSDP_DISC_ATTR)));
        if (node == NULL) return NULL;
        node->attr_id = attr_id;
        node->attr_len_type = (UINT16)((type << 12) | (len & 0x0FFF));
        link_node(p_rec, p_parent, node);
        UINT8* q = p;
        // Children are limited by the end of their own sequence, not by p_end, so none can reach
        // into the element that follows. The additional-list flag is passed down because the
        // 0x0004 ids sit deeper than the attribute itself.
        while (q < p_next) {
            q = add_attr(q, p_next, p_db, p_rec, 0, node, nest_level + 1,
                         in_add_proto || attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS);
            if (q == NULL) return NULL;
        }
        return (UINT8*)p_next;
    }
    /* inside the additional lists, a 0x0004 id holds the protocol list that follows it */
    if (in_add_proto && type == UINT_DESC_TYPE && len == 2 &&
        ((p[0] << 8) | p[1]) == ATTR_ID_PROTOCOL_DESC_LIST) {
        tSDP_DISC_ATTR* node = (tSDP_DISC_ATTR*)take_mem(p_db, align_up((UINT32)sizeof(tSDP_DISC_ATTR)));
        if (node == NULL) return NULL;
        node->attr_id = attr_id;
        node->attr_len_type = (UINT16)((UINT_DESC_TYPE << 12) | 2);
        link_node(p_rec, p_parent, node);
        // An id that ends its sequence has no list to hold, so its node stays without children.
        if (p_next >= p_end) return (UINT8*)p_next;
        // This consumes the following element too, so the caller resumes behind the list. The flag
        // is off inside it: a number 0x0004 there is an ordinary value.
        return add_attr((UINT8*)p_next, p_end, p_db, p_rec, ATTR_ID_PROTOCOL_DESC_LIST, node, nest_level + 1,
                        FALSE);
    }
    if (type == UUID_DESC_TYPE && len != 2 && len != 4 && len != 16) {
        SDP_TRACE_WARNING("SDP - bad len in UUID attr: %d", (int)len);
        return (UINT8*)p_next;
    }
    if (type == BOOLEAN_DESC_TYPE && len != 1) {
        SDP_TRACE_WARNING("SDP - bad len in boolean attr: %d", (int)len);
        return (UINT8*)p_next;
    }
    UINT8 val[16];
    // v and vlen describe the bytes to store; they differ from p and len once a UUID is shortened.
    UINT32 vlen = len;
    const UINT8* v = p;
    if (type == UUID_DESC_TYPE) {
        /* UUIDs are kept in their shortest form */
        if (len == 16 && sdpu_is_base_uuid(p)) {
            // 00 00 11 0A on the base UUID is kept as 11 0A; 12 34 56 78 needs all four bytes.
            if (p[0] == 0 && p[1] == 0) {
                memcpy(val, p + 2, 2);
                vlen = 2;
            } else {
                memcpy(val, p, 4);
                vlen = 4;
            }
            v = val;
        } else if (len == 4 && p[0] == 0 && p[1] == 0) {
            memcpy(val, p + 2, 2);
            vlen = 2;
            v = val;
        }
    }
    UINT32 vroom = vlen <= 4 ? (UINT32)sizeof(((tSDP_DISC_ATTR*)0)->attr_value) : vlen;
    tSDP_DISC_ATTR* node = (tSDP_DISC_ATTR*)take_mem(p_db, align_up((UINT32)SDP_NODE_HDR + vroom));
    if (node == NULL) return NULL;
    node->attr_id = attr_id;
    node->attr_len_type = (UINT16)((type << 12) | (vlen & 0x0FFF));
    if ((type == UINT_DESC_TYPE || type == TWO_COMP_INT_DESC_TYPE || type == BOOLEAN_DESC_TYPE ||
         type == UUID_DESC_TYPE) &&
        (vlen == 1 || vlen == 2 || vlen == 4)) {
        // One, two and four byte numbers are stored in host order, so 11 01 becomes 0x1101 in u16.
        // Other lengths and types are copied as raw bytes.
        UINT32 n = 0;
        for (UINT32 i = 0; i < vlen; i++) n = (n << 8) | v[i];
        if (vlen == 1)
            node->attr_value.u8 = (UINT8)n;
        else if (vlen == 2)
            node->attr_value.u16 = (UINT16)n;
        else
            node->attr_value.u32 = n;
    } else if (vlen) {
        memcpy(node->attr_value.array, v, vlen);
    }
    link_node(p_rec, p_parent, node);
    return (UINT8*)p_next;
}

/* One attribute list into a new record; FALSE on a malformed list or a full pool. */
static BOOLEAN save_attr_seq(tCONN_CB* p_ccb, UINT8* p, const UINT8* p_msg_end) {
    if (p >= p_msg_end || (*p >> 3) != DATA_ELE_SEQ_DESC_TYPE) {
        SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", p < p_msg_end ? *p : 0);
        return FALSE;
    }
    // The raw copy includes the sequence header, so its start is kept before p moves on.
    const UINT8* p_start = p;
    UINT8 t = *p++;
    UINT32 seq_len;
    p = sdpu_get_len_from_type(p, p_msg_end, t, &seq_len);
    if (p == NULL || seq_len > (UINT32)(p_msg_end - p)) {
        SDP_TRACE_WARNING("SDP - Bad len in attr_rsp %d", (int)seq_len);
        return FALSE;
    }
    tSDP_DISCOVERY_DB* p_db = p_ccb->p_db;
    /* the raw copy keeps whole elements only: one that does not fit is left out */
    UINT32 whole = (UINT32)(p - p_start) + seq_len;
    if (p_db->raw_data != NULL && p_db->raw_used <= p_db->raw_size &&
        whole <= p_db->raw_size - p_db->raw_used) {
        // A list that is left out does not stop later ones: with 100 bytes free, a list of 150 is
        // passed over and one of 80 after it is still copied.
        memcpy(p_db->raw_data + p_db->raw_used, p_start, whole);
        p_db->raw_used += whole;
    }
    tSDP_DISC_REC* p_rec = (tSDP_DISC_REC*)take_mem(p_db, align_up((UINT32)sizeof(tSDP_DISC_REC)));
    if (p_rec == NULL) {
        SDP_TRACE_WARNING("SDP - DB full");
        return FALSE;
    }
    memcpy(p_rec->remote_bd_addr, p_ccb->device_address, BD_ADDR_LEN);
    // The record is linked before its attributes are parsed, so it stays in the database, perhaps
    // incomplete, when parsing stops early.
    tSDP_DISC_REC** pp = &p_db->p_first_rec;
    while (*pp) pp = &(*pp)->p_next_rec;
    *pp = p_rec;
    const UINT8* p_end = p + seq_len;
    while (p < p_end) {
        UINT8 id_type = *p++;
        UINT32 id_len;
        p = sdpu_get_len_from_type(p, p_end, id_type, &id_len);
        if (p == NULL || (id_type >> 3) != UINT_DESC_TYPE || id_len != 2 || p_end - p < 2) {
            SDP_TRACE_WARNING("SDP - Bad type: 0x%02x or len: %d in attr_rsp", id_type, (int)id_len);
            return FALSE;
        }
        UINT16 id = (UINT16)((p[0] << 8) | p[1]);
        p += 2;
        p = add_attr(p, p_end, p_db, p_rec, id, NULL, 0, FALSE);
        // TRUE lets the search go on with the attributes stored so far; only this record is cut
        // short.
        if (p == NULL) {
            SDP_TRACE_WARNING("SDP - DB full");
            return TRUE;
        }
    }
    return TRUE;
}

/* Appends a response's attribute bytes; FALSE once the connection is being closed. */
static BOOLEAN collect(tCONN_CB* p_ccb, const UINT8* p, UINT16 n) {
    // The buffer is taken for the first piece and reused for later lists; process_attr_rsp sets
    // list_len back to zero in between.
    if (p_ccb->rsp_list == NULL) {
        p_ccb->rsp_list = (UINT8*)GKI_getbuf(SDP_DATA_BUF_SIZE);
        p_ccb->list_len = 0;
        if (p_ccb->rsp_list == NULL) {
            SDP_TRACE_ERROR("SDP - no gki buf to save rsp");
            sdp_disconnect(p_ccb, SDP_NO_BUFFER);
            return FALSE;
        }
        p_ccb->rsp_list_size = SDP_DATA_BUF_SIZE;
    }
    if ((UINT32)p_ccb->list_len + n > SDP_DATA_BUF_SIZE) {
        sdp_disconnect(p_ccb, SDP_DB_FULL_RSP);
        return FALSE;
    }
    memcpy(p_ccb->rsp_list + p_ccb->list_len, p, n);
    p_ccb->list_len = (UINT16)(p_ccb->list_len + n);
    return TRUE;
}

static void process_search_rsp(tCONN_CB* p_ccb, UINT8* p, const UINT8* p_end) {
    if (p_end - p < 4) {
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
        return;
    }
    // The second count covers this response alone; the total before it is not used.
    UINT16 cur = (UINT16)((p[2] << 8) | p[3]);
    p += 4;
    /* only the handles the response carries */
    if ((UINT32)cur * 4 + 1 > (UINT32)(p_end - p)) {
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
        return;
    }
    // Handles from earlier pieces count as well, so an empty last piece is not taken for a search
    // without matches.
    UINT32 total = (UINT32)p_ccb->num_handles + cur;
    if (total == 0) {
        SDP_TRACE_WARNING("SDP - Rcvd ServiceSearchRsp, no matches");
        sdp_disconnect(p_ccb, SDP_NO_RECS_MATCH);
        return;
    }
    // p moves over every handle, stored or not, so that the continuation length is read from the
    // right place.
    for (UINT16 i = 0; i < cur; i++, p += 4)
        if (p_ccb->num_handles < sdp_cb.max_recs_per_search && p_ccb->num_handles < SDP_MAX_RECS_PER_SEARCH)
            p_ccb->handles[p_ccb->num_handles++] =
                ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
    UINT8 cont_len = *p++;
    if (cont_len > SDP_MAX_CONTINUATION_LEN) {
        sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE_RSP);
        return;
    }
    if (cont_len > p_end - p) {
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
        return;
    }
    if (cont_len) {
        send_req(p_ccb, SDP_PDU_SERVICE_SEARCH_REQ, cont_len, p);
        return;
    }
    p_ccb->disc_state = SDP_DISC_WAIT_ATTR;
    p_ccb->cur_handle = 0;
    send_req(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, 0, NULL);
}

// Gathers pieces until the continuation is empty and parses only then, because a piece may end in
// the middle of an element.
static void process_attr_rsp(tCONN_CB* p_ccb, UINT8* p, const UINT8* p_end, BOOLEAN search_attr) {
    if (p_end - p < 2) {
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
        return;
    }
    UINT16 n = (UINT16)((p[0] << 8) | p[1]);
    p += 2;
    // The extra byte is the continuation length, which must be present even when it is zero.
    if ((UINT32)n + 1 > (UINT32)(p_end - p)) {
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
        return;
    }
    if (!collect(p_ccb, p, n)) return;
    p += n;
    UINT8 cont_len = *p++;
    if (cont_len > SDP_MAX_CONTINUATION_LEN) {
        sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE_RSP);
        return;
    }
    if (cont_len > p_end - p) {
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
        return;
    }
    if (cont_len) {
        send_req(p_ccb, search_attr ? SDP_PDU_SERVICE_SEARCH_ATTR_REQ : SDP_PDU_SERVICE_ATTR_REQ, cont_len,
                 p);
        return;
    }
    UINT8* q = p_ccb->rsp_list;
    const UINT8* q_end = q + p_ccb->list_len;
    // More bytes held than this piece brought means the list came in several, so the joined list
    // is traced as well.
    if (p_ccb->list_len > n) DispSdpFullList(q, p_ccb->list_len, 0);
    if (!search_attr) {
        if (!save_attr_seq(p_ccb, q, q_end)) {
            sdp_disconnect(p_ccb, SDP_DB_FULL);
            return;
        }
        p_ccb->list_len = 0;
        if (++p_ccb->cur_handle < p_ccb->num_handles) {
            send_req(p_ccb, SDP_PDU_SERVICE_ATTR_REQ, 0, NULL);
            return;
        }
        sdp_disconnect(p_ccb, SDP_SUCCESS);
        return;
    }
    if (q >= q_end || (*q >> 3) != DATA_ELE_SEQ_DESC_TYPE) {
        SDP_TRACE_WARNING("SDP - Wrong type: 0x%02x in attr_rsp", q < q_end ? *q : 0);
        sdp_disconnect(p_ccb, SDP_DB_FULL);
        return;
    }
    UINT8 t = *q++;
    UINT32 seq_len;
    q = sdpu_get_len_from_type(q, q_end, t, &seq_len);
    // The outer sequence must fill the list exactly, or nothing of it is stored.
    if (q == NULL || seq_len != (UINT32)(q_end - q)) {
        sdp_disconnect(p_ccb, SDP_INVALID_CONT_STATE_RSP);
        return;
    }
    // The header is read here to find the next record; save_attr_seq reads it again. An empty
    // outer sequence, 35 00, skips the loop and ends in SDP_SUCCESS without records.
    while (q < q_end) {
        UINT8 rt = *q;
        UINT32 rl;
        UINT8* body =
            (rt >> 3) == DATA_ELE_SEQ_DESC_TYPE ? sdpu_get_len_from_type(q + 1, q_end, rt, &rl) : NULL;
        if (body == NULL || rl > (UINT32)(q_end - body) || !save_attr_seq(p_ccb, q, q_end)) {
            sdp_disconnect(p_ccb, SDP_DB_FULL);
            return;
        }
        q = body + rl;
    }
    p_ccb->list_len = 0;
    sdp_disconnect(p_ccb, SDP_SUCCESS);
}

void sdp_disc_server_rsp(tCONN_CB* p_ccb, BT_HDR* p_msg) {
    UINT8* p = (UINT8*)(p_msg + 1) + p_msg->offset;
    const UINT8* p_end = p + p_msg->len;
    btu_stop_timer(&p_ccb->timer_entry);
    /* an answer whose earlier part is already held is a piece of a longer list */
    BOOLEAN fragment =
        (p_ccb->disc_state == SDP_DISC_WAIT_ATTR || p_ccb->disc_state == SDP_DISC_WAIT_SEARCH_ATTR) &&
        p_ccb->rsp_list != NULL && p_ccb->list_len > 0;
    DispSdp(p_msg, TRUE, fragment);
    // A PDU shorter than its header gets id 0, which matches no branch below, so p is not read
    // even though it may lie past the end.
    UINT8 id = p_msg->len >= 5 ? p[0] : 0;
    p += 5;
    if (id == SDP_PDU_SERVICE_SEARCH_RSP && p_ccb->disc_state == SDP_DISC_WAIT_HANDLES) {
        process_search_rsp(p_ccb, p, p_end);
    } else if (id == SDP_PDU_SERVICE_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_ATTR) {
        process_attr_rsp(p_ccb, p, p_end, FALSE);
    } else if (id == SDP_PDU_SERVICE_SEARCH_ATTR_RSP && p_ccb->disc_state == SDP_DISC_WAIT_SEARCH_ATTR) {
        process_attr_rsp(p_ccb, p, p_end, TRUE);
    } else {
        SDP_TRACE_WARNING("SDP - Unexp. PDU: %d in state: %d", id, p_ccb->disc_state);
        sdp_disconnect(p_ccb, SDP_GENERIC_ERROR);
    }
}
