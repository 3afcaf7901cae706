/*
 * Stands in for L2CAP, the timers, the security call and the trace output, so that the SDP code
 * runs without a stack below it. Calls worth checking are recorded in global lists, and the others
 * just report success. The helpers at the end play the peer: one hands a request to the server,
 * the other runs a client search against prepared answers. The globals outlive a test, so what one
 * test records is there for the next unless it is cleared.
 */
#include "sdp_test_stubs.h"

#include <string.h>

#include "btm_int.h"
#include "btu.h"

std::vector<SdpSent> sdp_test_sent;
int sdp_test_timer_starts;

UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
    const UINT8* p = (const UINT8*)(p_data + 1) + p_data->offset;
    sdp_test_sent.push_back({cid, std::vector<UINT8>(p, p + p_data->len)});
    // The sender gives up the buffer with this call, so it is freed here once its bytes are
    // copied.
    GKI_freebuf(p_data);
    return L2CAP_DW_SUCCESS;
}
static const l2c_appl_info* sdp_test_l2c;
UINT16 L2CA_Register(UINT16 psm, const l2c_appl_info* p_cb) {
    sdp_test_l2c = p_cb;
    return psm;
}
UINT16 L2CA_ConnectReq(UINT16, BD_ADDR) {
    return 0x40;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16) {
    return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16, l2c_cfg_info*) {
    return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16, l2c_cfg_info*) {
    return TRUE;
}
std::vector<UINT16> sdp_test_disconnects;
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
    sdp_test_disconnects.push_back(cid);
    return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16) {
    return TRUE;
}
/* weak: a test that records security calls brings its own */
__attribute__((weak)) BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32,
                                                   UINT32) {
    return TRUE;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY*, UINT16, UINT32) {
    sdp_test_timer_starts++;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY*) {}
BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
bool sdp_test_trace_record;
std::vector<SdpTraced> sdp_test_traced;
std::vector<std::vector<UINT8>> sdp_test_full_lists;
void DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN fragment) {
    // Recording is off until a test sets the flag.
    if (!sdp_test_trace_record) return;
    const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
    sdp_test_traced.push_back({std::vector<UINT8>(p, p + p_buf->len), is_rcvd, fragment});
}
void DispSdpFullList(UINT8* p, UINT16 list_len, UINT32) {
    if (!sdp_test_trace_record) return;
    sdp_test_full_lists.emplace_back(p, p + list_len);
}

// Skips the connection and configuration exchange and marks the channel as connected at once.
// Returns NULL when no control block is free.
tCONN_CB* sdp_test_server_conn(UINT16 cid, UINT16 mtu) {
    tCONN_CB* p = sdpu_allocate_ccb();
    if (p == NULL) return NULL;
    p->con_state = SDP_STATE_CONNECTED;
    p->connection_id = cid;
    p->rem_mtu_size = mtu;
    return p;
}

void sdp_test_request(tCONN_CB* p_ccb, const std::vector<UINT8>& pdu) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + pdu.size()));
    p->offset = 8;
    p->len = (UINT16)pdu.size();
    if (!pdu.empty()) memcpy((UINT8*)(p + 1) + 8, pdu.data(), pdu.size());
    sdp_server_handle_client_req(p_ccb, p);
    // The server only reads the request, so the buffer is still owned here.
    GKI_freebuf(p);
}

// Data is a run of answers, each led by a length byte: 02 AA BB 01 CC delivers AA BB and then CC.
void sdp_test_answer_search(tSDP_DISCOVERY_DB* p_db, const UINT8* data, size_t size) {
    tCONN_CB* c = sdpu_find_ccb_by_db(p_db);
    if (c == NULL) return;
    c->con_state = SDP_STATE_CONNECTED;
    c->rem_mtu_size = 256;
    size_t asked = sdp_test_disconnects.size();
    sdp_disc_connected(c);
    size_t pos = 0;
    // A disconnect request means that the search is over, so the remaining answers are not
    // delivered.
    while (pos < size && sdp_test_disconnects.size() == asked) {
        size_t n = data[pos++];
        // A length beyond the end is cut to the bytes that are left.
        if (n > size - pos) n = size - pos;
        BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1));
        p->offset = 0;
        p->len = (UINT16)n;
        memcpy(p + 1, data + pos, n);
        pos += n;
        sdp_disc_server_rsp(c, p);
        GKI_freebuf(p);
    }
    /* the channel closes: confirmed when the search ended it, else the peer leaves */
    if (sdp_test_l2c != NULL && c->con_state != SDP_STATE_IDLE) {
        if (sdp_test_disconnects.size() != asked)
            sdp_test_l2c->pL2CA_DisconnectCfm_Cb(c->connection_id, 0);
        else
            sdp_test_l2c->pL2CA_DisconnectInd_Cb(c->connection_id, FALSE);
    }
    sdp_test_sent.clear();
    sdp_test_disconnects.clear();
}
