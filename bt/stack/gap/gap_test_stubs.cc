#include "gap_test_stubs.h"

#include <stdio.h>
#include <string.h>

#include "gki.h"

GapFake gap_fake;

void gap_fake_reset() {
    gap_fake = GapFake{};
}

std::string gap_hex(const UINT8* a) {
    char b[13];
    snprintf(b, sizeof(b), "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32) {
    gap_fake.registers.push_back(psm);
    if (gap_fake.reg_fail) return 0;
    gap_fake.reg[psm] = *p_cb_info;
    return psm;
}
void AMP_Deregister(UINT16 psm) {
    gap_fake.deregistered.push_back(psm);
    gap_fake.reg.erase(psm);
}
UINT16 AMP_ConnectReq(UINT16 psm, BD_ADDR, const l2c_ertm_info* p_ertm_info, const tSDP_UUID*) {
    gap_fake.connect_reqs.push_back(psm);
    if (p_ertm_info) gap_fake.ertm.push_back(*p_ertm_info);
    if (gap_fake.connect_fail) return 0;
    return gap_fake.next_cid++;
}
BOOLEAN AMP_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16, const l2c_ertm_info* p_ertm_info,
                       const tSDP_UUID*) {
    gap_fake.connect_rsps.push_back({lcid, result});
    if (p_ertm_info) gap_fake.ertm.push_back(*p_ertm_info);
    return TRUE;
}
BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg) {
    gap_fake.cfg_reqs.push_back({lcid, *p_cfg});
    return TRUE;
}
BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    gap_fake.cfg_rsps.push_back({lcid, *p_cfg});
    return TRUE;
}
UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_buf) {
    const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
    gap_fake.writes[lcid].emplace_back(p, p + p_buf->len);
    GKI_freebuf(p_buf);
    if (gap_fake.write_rcs.empty()) return L2CAP_DW_SUCCESS;
    UINT8 rc = gap_fake.write_rcs.front();
    gap_fake.write_rcs.erase(gap_fake.write_rcs.begin());
    return rc;
}
BOOLEAN AMP_DisconnectReq(UINT16 lcid) {
    gap_fake.disc_reqs.push_back(lcid);
    return TRUE;
}
BOOLEAN AMP_DisconnectRsp(UINT16 lcid) {
    gap_fake.disc_rsps.push_back(lcid);
    return TRUE;
}
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16, BOOLEAN) {
    return cid != 0;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN, const char*, UINT8 service_id, UINT16, UINT16, UINT32, UINT32) {
    if (!gap_fake.sec_level_ok) return FALSE;
    gap_fake.sec_services.push_back(service_id);
    return TRUE;
}
UINT8 BTM_SecClrService(UINT8 service_id) {
    gap_fake.sec_cleared.push_back(service_id);
    return 1;
}
UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* p_callback,
                                void* p_ref_data) {
    gap_fake.mx_calls++;
    gap_fake.sec_cb = p_callback;
    gap_fake.sec_ref = p_ref_data;
    if (!gap_fake.sec_async) p_callback(bd_addr, p_ref_data, gap_fake.sec_result);
    return BTM_CMD_STARTED;
}

UINT8 BTM_StartInquiry(tBTM_INQ_PARMS*, tBTM_INQ_RESULTS_CB* p_results_cb, tBTM_CMPL_CB* p_cmpl_cb) {
    gap_fake.inquiries++;
    gap_fake.inq_results = p_results_cb;
    gap_fake.inq_cmpl = p_cmpl_cb;
    return gap_fake.inq_rc;
}
UINT8 BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS*, UINT16, UINT16, tBTM_INQ_RESULTS_CB* p_results_cb) {
    gap_fake.periodic++;
    gap_fake.inq_results = p_results_cb;
    return gap_fake.inq_rc;
}
UINT8 BTM_CancelInquiry(void) {
    gap_fake.cancels++;
    return BTM_SUCCESS;
}
UINT8 BTM_CancelPeriodicInquiry(void) {
    gap_fake.cancels++;
    return BTM_SUCCESS;
}
static tBTM_INQ_INFO* db_at(size_t i) {
    return i < gap_fake.db.size() ? &gap_fake.db[i] : nullptr;
}
tBTM_INQ_INFO* BTM_InqDbFirst(void) {
    return db_at(0);
}
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur) {
    return db_at((size_t)(p_cur - gap_fake.db.data()) + 1);
}
tBTM_INQ_INFO* BTM_InqFirstResult(void) {
    return db_at(0);
}
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
    return db_at((size_t)(p_cur - gap_fake.db.data()) + 1);
}
UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB*, BD_ADDR) {
    return BTM_CMD_STARTED;
}
void BTM_SetDiscoveryParams(UINT16, const tSDP_UUID*, UINT16, const UINT16*) {}
UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
    gap_fake.name_asked.push_back(gap_hex(remote_bda));
    gap_fake.name_cb = p_cb;
    return gap_fake.name_rc;
}
UINT8 BTM_SetConnectability(UINT16 page_mode, UINT16, UINT16) {
    gap_fake.calls.push_back("conn " + std::to_string(page_mode));
    return gap_fake.conn_rc;
}
UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16, UINT16) {
    gap_fake.calls.push_back("disc " + std::to_string(inq_mode));
    return BTM_SUCCESS;
}
UINT8 BTM_ReadDiscoverability(UINT16*, UINT16*) {
    return 1;
}
UINT8 BTM_ReadConnectability(UINT16*, UINT16*) {
    return 1;
}
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN) {
    gap_fake.calls.push_back("pair " + std::to_string(allow_pairing));
}
void BTM_SetSecurityMode(UINT8) {}
BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO*) {
    return TRUE;
}
UINT8 BTM_SecBond(const BD_ADDR, UINT8, const UINT8*, const UINT32*) {
    return BTM_CMD_STARTED;
}
void BTM_PINCodeReply(const BD_ADDR, UINT8, UINT8, const UINT8*, const UINT32*) {}
void BTM_DeviceAuthorized(const BD_ADDR, UINT8, const UINT32*) {}
UINT8* BTM_ReadDeviceClass(void) {
    return gap_fake.dev_class;
}
UINT8 BTM_SetDeviceClass(const UINT8* dev_class) {
    gap_fake.set_class_calls++;
    memcpy(gap_fake.dev_class, dev_class, 3);
    return gap_fake.set_class_rc;
}
