/* The OBEX control block, its start-up, handle lookups and the traces every part shares. */
#include <stdio.h>
#include <string.h>

#include "btu.h"
#include "obx_int.h"

// Holds the control block that the client, server and transport code share, gives it its defaults,
// and passes timers and stack-task messages on to their handlers. A message handler gets a pointer
// to the payload just past the BT_HDR, and the router frees the buffer on return, so a handler has
// to copy what it wants to keep. The lookups decode an index from the bits of a handle and then
// check the block it leads to, giving NULL when that block is not in use for it. OBX_Init has to
// run first, because the lookups and traces read the limits and the level it sets.
tOBX_CB obx_cb;

// BTU hands the response and session timers back through the route made at start-up.
static void obx_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    switch (p_tle->event) {
        case BTU_TTYPE_OBX_CLIENT_TO:
            obx_cl_timeout(p_tle);
            break;
        case BTU_TTYPE_OBX_SERVER_TO:
            obx_sr_timeout(p_tle);
            break;
        case BTU_TTYPE_OBX_SVR_SESS_TO:
            obx_sr_sess_timeout(p_tle);
            break;
    }
}

/* The port and channel events the stack task hands back: the event follows the header, and
 * the buffer is done with once it is handled. */
static void obx_route_cl_rfc(BT_HDR* p_msg) {
    obx_cl_proc_evt(p_msg + 1);
    GKI_freebuf(p_msg);
}
static void obx_route_sr_rfc(BT_HDR* p_msg) {
    obx_sr_proc_evt(p_msg + 1);
    GKI_freebuf(p_msg);
}
static void obx_route_cl_l2c(BT_HDR* p_msg) {
    obx_cl_proc_l2c_evt(p_msg + 1);
    GKI_freebuf(p_msg);
}
static void obx_route_sr_l2c(BT_HDR* p_msg) {
    obx_sr_proc_l2c_evt(p_msg + 1);
    GKI_freebuf(p_msg);
}

void OBX_Init(void) {
    // Zero means unused in the whole block: the lookups treat a zero handle, session entry or
    // callback as free.
    memset(&obx_cb, 0, sizeof(obx_cb));
    // Numbering starts at 1 because a conn_id of 0 means that a session has no connection id yet.
    obx_cb.next_conn_id = 1;
    obx_cb.timeout_val = OBX_RESP_TIMEOUT;
    obx_cb.sess_tout_val = OBX_SESS_TIMEOUT;
    obx_cb.trace_level = BT_TRACE_LEVEL_ERROR;
    obx_cb.num_client = OBX_NUM_CLIENTS;
    obx_cb.num_server = OBX_NUM_SERVERS;
    obx_cb.num_sr_sess = OBX_NUM_SR_SESSIONS;
    obx_cb.max_rx_qcount = OBX_MAX_RX_QUEUE;
    // The timer types are routed as one range from the client type to the session type; obx_timer
    // tells them apart by event.
    btu_route_timer_types(BTU_TTYPE_OBX_CLIENT_TO, BTU_TTYPE_OBX_SVR_SESS_TO, FALSE, obx_timer);
    btu_register_event_range(BTU_MSG_OBX_CL_RFC, obx_route_cl_rfc);
    btu_register_event_range(BTU_MSG_OBX_SR_RFC, obx_route_sr_rfc);
    btu_register_event_range(BTU_MSG_OBX_CL_L2C, obx_route_cl_l2c);
    btu_register_event_range(BTU_MSG_OBX_SR_L2C, obx_route_sr_l2c);
}

UINT8 OBX_SetTraceLevel(UINT8 level) {
    // The query level is never stored, so passing it just reads the current level.
    if (level != BT_TRACE_LEVEL_QUERY) obx_cb.trace_level = level;
    return obx_cb.trace_level;
}

tOBX_CL_CB* obx_cl_get_cb(tOBX_HANDLE handle) {
    if (!(handle & OBX_CL_HANDLE_MASK)) return NULL;
    // The low six bits are a 1-based index: 3 leads to client[2], and 0 is not a client.
    UINT8 ind = (UINT8)(handle & 0x3F);
    if (ind == 0 || ind > obx_cb.num_client || ind > OBX_NUM_CLIENTS) return NULL;
    tOBX_CL_CB* p_cb = &obx_cb.client[ind - 1];
    // The whole handle must match, so a handle with the right index but other bits left from an
    // earlier use is refused.
    return p_cb->ll_cb.handle == handle ? p_cb : NULL;
}

tOBX_SR_CB* obx_sr_get_cb(tOBX_HANDLE handle) {
    // Only the low byte and the client bit are looked at, so a session handle finds its server
    // too; obx_add_port relies on that.
    UINT8 num = (UINT8)(handle & 0xFF);
    if (handle & OBX_CL_HANDLE_MASK || num == 0 || num > OBX_NUM_SERVERS) return NULL;
    tOBX_SR_CB* p_cb = &obx_cb.server[num - 1];
    return p_cb->p_cback ? p_cb : NULL;
}

tOBX_SR_SESS_CB* obx_sr_get_scb(tOBX_HANDLE handle) {
    if (handle & OBX_CL_HANDLE_MASK) return NULL;
    UINT8 num = (UINT8)(handle & 0xFF);
    // Handle 0x0201 means server 1, position 2: if sess[2] of server[0] holds 5, the session is
    // sr_sess[4].
    UINT8 pos = (UINT8)((handle >> 8) & 0x7F);
    if (num == 0 || num > OBX_NUM_SERVERS || pos >= OBX_MAX_SR_SESSION) return NULL;
    tOBX_SR_CB* p_cb = &obx_cb.server[num - 1];
    if (pos >= p_cb->num_sess || p_cb->sess[pos] == 0 || p_cb->sess[pos] > OBX_NUM_SR_SESSIONS) return NULL;
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[pos] - 1];
    return p_scb->ll_cb.handle == handle ? p_scb : NULL;
}

UINT16 OBX_HandleToMtu(tOBX_HANDLE handle) {
    BOOLEAN rx = (handle & OBX_HANDLE_RX_MTU_MASK) != 0;
    tOBX_HANDLE h = (tOBX_HANDLE)(handle & ~OBX_HANDLE_RX_MTU_MASK);
    // An unknown handle, or 0, yields the smallest MTU rather than an error.
    UINT16 mtu = OBX_MIN_MTU;
    if (h != 0) {
        tOBX_TRANSPORT* p_tb = NULL;
        if (h & OBX_CL_HANDLE_MASK) {
            tOBX_CL_CB* p_cb = obx_cl_get_cb(h);
            if (p_cb) p_tb = &p_cb->ll_cb;
        } else {
            tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(h);
            if (p_scb && p_scb->ll_cb.port_handle != 0) p_tb = &p_scb->ll_cb;
        }
        if (p_tb) mtu = rx ? p_tb->rx_mtu : p_tb->tx_mtu;
        // tx_mtu is 0 after a lost connection, so the value still needs this floor.
        if (mtu < OBX_MIN_MTU) mtu = OBX_MIN_MTU;
    }
    OBX_TRACE_DEBUG("OBX_HandleToMtu handle: 0x%x, rx:%x, mtu:%d", handle, rx, mtu);
    return mtu;
}

void obxu_dump_hex(const UINT8* p, const char* p_title, UINT16 len) {
    if (obx_cb.trace_level <= BT_TRACE_LEVEL_EVENT || p == NULL) return;
    if (p_title) OBX_TRACE_DEBUG("%s", p_title);
    for (UINT16 off = 0; off < len; off += 16) {
        // Sixteen bytes at three characters each, plus the terminator.
        char hex[16 * 3 + 1];
        char txt[17];
        // The last row may be short: 20 bytes give rows of 16 and 4.
        UINT16 n = (UINT16)(len - off < 16 ? len - off : 16);
        UINT16 h = 0;
        for (UINT16 i = 0; i < n; i++) {
            UINT8 c = p[off + i];
            h = (UINT16)(h + snprintf(hex + h, sizeof(hex) - h, "%02x ", c));
            txt[i] = (c >= 0x20 && c < 0x7F) ? (char)c : '.';
        }
        hex[h] = 0;
        txt[n] = 0;
        OBX_TRACE_DEBUG("%04x: ", off);
        OBX_TRACE_DEBUG("    %s  %s", hex, txt);
    }
}

/* Dumps a packet with the values of its authentication headers blanked: nonces, digests
 * and user ids never reach the log. */
void obx_dump_pkt(BT_HDR* p_pkt, const char* p_title) {
    if (obx_cb.trace_level <= BT_TRACE_LEVEL_EVENT || p_pkt == NULL) return;
    UINT16 len = p_pkt->len;
    // The blanking is done on a copy because the packet itself is still to be sent or processed.
    // An empty packet still asks for one byte.
    UINT8* p_copy = (UINT8*)GKI_getbuf(len ? len : 1);
    if (p_copy == NULL) return;
    const UINT8* p_src = (const UINT8*)(p_pkt + 1) + p_pkt->offset;
    memcpy(p_copy, p_src, len);
    UINT16 start = p_pkt->event == OBX_KIND_NONE ? 0 : obx_hdr_start(p_pkt);
    UINT16 pos = start;
    while (pos < len) {
        UINT8 cls = (UINT8)(p_copy[pos] & OBX_HI_TYPE_MASK);
        // These header types have a two-byte length after the id, so fewer than three bytes left
        // cannot be read.
        if (cls <= OBX_HI_TYPE_ARRAY && (UINT32)pos + 3 > len) break;
        UINT16 hl = obx_read_header_len(p_copy + pos);
        // A zero length would keep the walk on the same header forever.
        if (hl == 0) break;
        if (p_copy[pos] == OBX_HI_CHALLENGE || p_copy[pos] == OBX_HI_AUTH_RSP) {
            UINT32 end = (UINT32)pos + hl > len ? len : (UINT32)pos + hl;
            // The id and length stay readable: a 20-byte challenge at position 10 has bytes 13 to
            // 29 overwritten.
            for (UINT32 i = (UINT32)pos + 3; i < end; i++) p_copy[i] = 'x';
        }
        pos = (UINT16)((UINT32)pos + hl > len ? len : pos + hl);
    }
    if (start > len) {
        /* not an OBEX packet we can walk: show only its length */
        OBX_TRACE_DEBUG("%s: %d bytes", p_title ? p_title : "", len);
    } else {
        obxu_dump_hex(p_copy, p_title, len);
    }
    GKI_freebuf(p_copy);
}
