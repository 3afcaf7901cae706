// The recorded stand-in for the device manager's inquiry, name, mode and class calls (see
// btm_edge.h).
#include <string.h>

#include "btm_edge.h"

using bt_edge::btm;

UINT8 BTM_StartInquiry(tBTM_INQ_PARMS*, tBTM_INQ_RESULTS_CB* p_results_cb, tBTM_CMPL_CB* p_cmpl_cb) {
    btm.inquiries++;
    btm.inq_results = p_results_cb;
    btm.inq_cmpl = p_cmpl_cb;
    return btm.inq_rc;
}
UINT8 BTM_SetPeriodicInquiryMode(tBTM_INQ_PARMS*, UINT16, UINT16, tBTM_INQ_RESULTS_CB* p_results_cb) {
    btm.periodic++;
    btm.inq_results = p_results_cb;
    return btm.inq_rc;
}
UINT8 BTM_CancelInquiry(void) {
    btm.cancels++;
    return BTM_SUCCESS;
}
UINT8 BTM_CancelPeriodicInquiry(void) {
    btm.cancels++;
    return BTM_SUCCESS;
}
static tBTM_INQ_INFO* db_at(size_t i) {
    return i < btm.db.size() ? &btm.db[i] : nullptr;
}
tBTM_INQ_INFO* BTM_InqDbFirst(void) {
    return db_at(0);
}
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur) {
    return db_at((size_t)(p_cur - btm.db.data()) + 1);
}
tBTM_INQ_INFO* BTM_InqFirstResult(void) {
    return db_at(0);
}
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
    return db_at((size_t)(p_cur - btm.db.data()) + 1);
}
UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB*, BD_ADDR) {
    return BTM_CMD_STARTED;
}
void BTM_SetDiscoveryParams(UINT16, const tSDP_UUID*, UINT16, const UINT16*) {}
UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb) {
    btm.name_asked.push_back(bt_edge::addr_hex(remote_bda));
    btm.name_cb = p_cb;
    return btm.name_rc;
}
UINT8 BTM_SetConnectability(UINT16 page_mode, UINT16, UINT16) {
    btm.modes.push_back("conn " + std::to_string(page_mode));
    return btm.conn_rc;
}
UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16, UINT16) {
    btm.modes.push_back("disc " + std::to_string(inq_mode));
    return BTM_SUCCESS;
}
UINT8 BTM_ReadDiscoverability(UINT16*, UINT16*) {
    return 1;
}
UINT8 BTM_ReadConnectability(UINT16*, UINT16*) {
    return 1;
}
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN) {
    btm.modes.push_back("pair " + std::to_string(allow_pairing));
}
void BTM_SetSecurityMode(UINT8 mode) {
    btm.sec_mode = mode;
}
BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO*) {
    return TRUE;
}
UINT8 BTM_SecBond(const BD_ADDR, UINT8, const UINT8*, const UINT32*) {
    return BTM_CMD_STARTED;
}
void BTM_PINCodeReply(const BD_ADDR, UINT8, UINT8, const UINT8*, const UINT32*) {}
void BTM_DeviceAuthorized(const BD_ADDR, UINT8, const UINT32*) {}
UINT8* BTM_ReadDeviceClass(void) {
    return btm.dev_class;
}
UINT8 BTM_SetDeviceClass(const UINT8* dev_class) {
    btm.set_class_calls++;
    memcpy(btm.dev_class, dev_class, 3);
    return btm.set_class_rc;
}
