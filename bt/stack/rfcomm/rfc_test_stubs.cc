#include "rfc_test_stubs.h"

#include <string.h>

#include "btm_int.h"
#include "btu.h"

std::vector<RfcSent> rfc_test_sent;
std::vector<RfcL2cCall> rfc_test_l2c;
std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> rfc_test_timers;
UINT16 rfc_test_next_lcid = 0x40;
UINT8 rfc_test_dw_result = L2CAP_DW_SUCCESS;
int rfc_test_sec_mode;
UINT8 rfc_test_sec_result;
UINT16 rfc_test_packet_size = 1021;
int rfc_test_sec_requests;

void rfc_test_reset(void) {
    static bool gki = (GKI_init(), true);
    (void)gki;
    rfc_test_timers.clear();
    /* buffers a previous run left queued go back to their pools */
    void* b;
    for (auto& p : rfc_cb.port) {
        while ((b = GKI_dequeue(&p.tx.queue)) != NULL) GKI_freebuf(b);
        while ((b = GKI_dequeue(&p.rx.queue)) != NULL) GKI_freebuf(b);
    }
    for (auto& m : rfc_cb.rfc_mcb)
        while ((b = GKI_dequeue(&m.cmd_q)) != NULL) GKI_freebuf(b);
    RFCOMM_Init();
    rfc_trace_level = 0;
    rfc_test_sent.clear();
    rfc_test_l2c.clear();
    rfc_test_next_lcid = 0x40;
    rfc_test_dw_result = L2CAP_DW_SUCCESS;
    rfc_test_sec_mode = 0;
    rfc_test_sec_result = BTM_SUCCESS;
    rfc_test_packet_size = 1021;
    rfc_test_sec_requests = 0;
}

void rfc_test_fire(tGKI_TIMER_LIST_ENTRY* p_tle) {
    rfc_test_timers.erase(p_tle);
    p_tle->active = FALSE;
    rfcomm_process_timeout(p_tle);
}

void rfc_test_rx(UINT16 lcid, const std::vector<UINT8>& bytes) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 13 + bytes.size()));
    if (!p) return;
    p->offset = 13;
    p->len = (UINT16)bytes.size();
    p->layer_specific = 0;
    if (!bytes.empty()) memcpy((UINT8*)(p + 1) + 13, bytes.data(), bytes.size());
    RFCOMM_BufDataInd(lcid, p);
}

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS*, UINT32) {
    return psm;
}
UINT16 AMP_ConnectReq(UINT16, BD_ADDR, const l2c_ertm_info*, const tSDP_UUID*) {
    UINT16 lcid = rfc_test_next_lcid++;
    rfc_test_l2c.push_back({'C', lcid, 0});
    return lcid;
}
BOOLEAN AMP_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16, const l2c_ertm_info*,
                       const tSDP_UUID*) {
    rfc_test_l2c.push_back({'R', lcid, result});
    return TRUE;
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16) {
    rfc_test_l2c.push_back({'R', lcid, result});
    return TRUE;
}
BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg) {
    rfc_test_l2c.push_back({'q', lcid, p_cfg->mtu_present ? p_cfg->mtu : (UINT16)0});
    return TRUE;
}
BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    rfc_test_l2c.push_back({'r', lcid, p_cfg->result});
    return TRUE;
}
BOOLEAN AMP_DisconnectReq(UINT16 lcid) {
    rfc_test_l2c.push_back({'D', lcid, 0});
    return TRUE;
}
/* the two calls RFCOMM makes of L2CAP itself */
BOOLEAN L2CA_DisconnectReq(UINT16 lcid) {
    rfc_test_l2c.push_back({'D', lcid, 0});
    return TRUE;
}
BOOLEAN AMP_DisconnectRsp(UINT16) {
    return TRUE;
}
UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_data) {
    const UINT8* p = (const UINT8*)(p_data + 1) + p_data->offset;
    rfc_test_sent.push_back({lcid, std::vector<UINT8>(p, p + p_data->len)});
    GKI_freebuf(p_data);
    return rfc_test_dw_result;
}

BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;  // the frame tests drive the timers' handler themselves
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    p_tle->event = type;
    p_tle->active = TRUE;
    rfc_test_timers[p_tle] = timeout_sec;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!p_tle) return;
    p_tle->active = FALSE;
    rfc_test_timers.erase(p_tle);
}

UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* p_callback,
                                void* p_ref_data) {
    rfc_test_sec_requests++;
    if (rfc_test_sec_mode == 1) return BTM_CMD_STARTED;
    if (p_callback) p_callback(bd_addr, p_ref_data, rfc_test_sec_result);
    return rfc_test_sec_result;
}
void btm_sec_abort_access_req(const BD_ADDR) {}
UINT16 btm_get_max_packet_size(const BD_ADDR) {
    return rfc_test_packet_size;
}
void DispRFCOMMFrame(BT_HDR*, BOOLEAN) {}
