#include "bta_jv_test_stubs.h"

#include <string.h>

#include "bta_sys_edge.h"
#include "gap_api.h"
#include "l2c_api.h"

JvFake jv_fake;
std::vector<JvEv> jv_events;

void jv_fake_reset() {
    jv_fake = JvFake{};
    jv_events.clear();
    bta_sys_edge::reset(bta_sys_edge::Delivery::kAtOnce);
}
void jv_record(tBTA_JV_EVT event, tBTA_JV* p_data) {
    JvEv e;
    e.event = event;
    e.data = *p_data;
    jv_events.push_back(e);
}
int jv_count(tBTA_JV_EVT event) {
    int n = 0;
    for (auto& e : jv_events) n += e.event == event;
    return n;
}
const JvEv* jv_last(tBTA_JV_EVT event) {
    for (auto it = jv_events.rbegin(); it != jv_events.rend(); ++it)
        if (it->event == event) return &*it;
    return nullptr;
}

BOOLEAN utl_set_device_class(tBTA_UTL_COD*, UINT8) {
    return TRUE;
}
void bta_dm_pm_active(const BD_ADDR) {}
int bta_jv_co_rfc_data(UINT32, void*, UINT16) {
    return 0;
}

// device manager
BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8 service_id, UINT16, UINT16, UINT32, UINT32) {
    if (!jv_fake.sec_level_ok) return FALSE;
    jv_fake.sec_services.insert(service_id);
    return TRUE;
}
UINT8 BTM_SecClrService(UINT8 service_id) {
    jv_fake.sec_services.erase(service_id);
    return 1;
}
UINT8 BTM_AllocateSCN(void) {
    return jv_fake.next_scn++;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
    jv_fake.scn_free.push_back(scn);
    return TRUE;
}
static tBTM_INQ_INFO* inq_at(size_t i) {
    return i < jv_fake.inq.size() ? &jv_fake.inq[i] : nullptr;
}
tBTM_INQ_INFO* BTM_InqFirstResult(void) {
    return inq_at(0);
}
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
    return inq_at((size_t)(p_cur - jv_fake.inq.data()) + 1);
}
UINT8 BTM_ReadDiscoverability(UINT16*, UINT16*) {
    return (UINT8)jv_fake.disc_mode;
}
UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16, UINT16) {
    if (inq_mode > 2) return BTM_ILLEGAL_VALUE;
    jv_fake.disc_mode = inq_mode;
    return BTM_SUCCESS;
}
UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb) {
    if (p_cb) p_cb(jv_fake.peer);
    return BTM_SUCCESS;
}
UINT8 BTM_ReadLocalDeviceName(char** p_name) {
    static char name[] = "phone";
    *p_name = name;
    return BTM_SUCCESS;
}
UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR, tBTM_CMPL_CB*) {
    return BTM_CMD_STARTED;
}
UINT8 BTM_SetEncryption(const BD_ADDR, tBTM_SEC_CBACK*, void*) {
    return BTM_CMD_STARTED;
}
UINT8* BTM_ReadDeviceClass(void) {
    static UINT8 c[3];
    return c;
}
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR, UINT8*) {
    return FALSE;
}
UINT8 BTM_GetSecurityMode(void) {
    return 1;
}
UINT16 L2CA_AllocatePSM(void) {
    return 0x1001;
}

// RFCOMM
int RFCOMM_CreateConnection(UINT16, UINT8 scn, BOOLEAN is_server, UINT16, BD_ADDR, UINT16* p_handle,
                            tPORT_CALLBACK* p_mgmt_cb) {
    if (jv_fake.create_rc != PORT_SUCCESS) return jv_fake.create_rc;
    for (UINT16 h = 1; h <= 30; h++)
        if (!jv_fake.ports.count(h)) {
            jv_fake.ports[h] = JvFake::Port{(bool)is_server, scn, p_mgmt_cb};
            *p_handle = h;
            return PORT_SUCCESS;
        }
    return PORT_NO_RESOURCES;
}
int RFCOMM_RemoveConnection(UINT16 handle) {
    jv_fake.removed_conn.push_back(handle);
    return PORT_SUCCESS;
}
int RFCOMM_RemoveServer(UINT16 handle) {
    jv_fake.removed_srv.push_back(handle);
    jv_fake.ports.erase(handle);
    return PORT_SUCCESS;
}
int PORT_SetEventCallback(UINT16 h, tPORT_CALLBACK* cb) {
    jv_fake.ports[h].ev = cb;
    return PORT_SUCCESS;
}
int PORT_SetDataCallback(UINT16, tPORT_DATA_CALLBACK*) {
    return PORT_SUCCESS;
}
int PORT_SetEventMask(UINT16 h, UINT32 mask) {
    jv_fake.ports[h].mask = mask;
    return PORT_SUCCESS;
}
int PORT_CheckConnection(UINT16, BD_ADDR bd_addr, UINT16* p_lcid) {
    memcpy(bd_addr, jv_fake.peer, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = 0x40;
    return PORT_SUCCESS;
}
int PORT_GetState(UINT16, tPORT_STATE* p) {
    memset(p, 0, sizeof(*p));
    return PORT_SUCCESS;
}
int PORT_SetState(UINT16 h, tPORT_STATE* p) {
    jv_fake.ports[h].fc = p->fc_type;
    return PORT_SUCCESS;
}
int PORT_GetRxQueueCnt(UINT16, UINT16* n) {
    *n = 7;
    return PORT_SUCCESS;
}
int PORT_ReadData(UINT16, char*, UINT16, UINT16* p_len) {
    *p_len = 0;
    return PORT_SUCCESS;
}
int PORT_WriteData(UINT16, char* p_data, UINT16 max_len, UINT16* p_len) {
    jv_fake.port_writes.emplace_back((UINT8*)p_data, (UINT8*)p_data + max_len);
    *p_len = max_len;
    return PORT_SUCCESS;
}

// GAP
UINT16 GAP_ConnOpen(const char*, UINT8, BOOLEAN, const BD_ADDR, UINT16 psm, const l2c_cfg_info*, UINT16,
                    UINT8, tGAP_CONN_CBACK* p_cb) {
    for (UINT16 h = 0; h < 8; h++)
        if (!jv_fake.gap.count(h)) {
            jv_fake.gap[h] = p_cb;
            jv_fake.gap_psms.push_back(psm);
            return h;
        }
    return GAP_INVALID_HANDLE;
}
UINT16 GAP_ConnClose(UINT16 h) {
    return jv_fake.gap.erase(h) ? GAP_SUCCESS : GAP_ERR_BAD_HANDLE;
}
UINT16 GAP_ConnReadData(UINT16, UINT8*, UINT16, UINT16* p_len) {
    *p_len = 0;
    return GAP_NO_DATA_AVAIL;
}
UINT16 GAP_GetRxQueueCnt(UINT16, UINT32* n) {
    *n = 0;
    return GAP_INVALID_HANDLE;
}
UINT16 GAP_ConnWriteData(UINT16, const UINT8*, UINT16 max_len, UINT16* p_len) {
    *p_len = max_len;
    return GAP_SUCCESS;
}
UINT8* GAP_ConnGetRemoteAddr(UINT16) {
    return jv_fake.peer;
}
UINT16 GAP_ConnGetRemMtuSize(UINT16) {
    return 672;
}
