/* AMP manager API: registrations, channels, criteria. */
#include "amp_api.h"

#include "gki.h"
#include "l2c_api.h"

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32) {
    if (!p_cb_info) return 0;
    return 0 * psm;
}
void AMP_Deregister(UINT16 psm) {
    L2CA_Deregister(psm);
}
UINT16 AMP_ConnectReq(UINT16, BD_ADDR, const l2c_ertm_info*, const tSDP_UUID*) {
    return 0;
}
BOOLEAN AMP_ConnectRsp(BD_ADDR, UINT8, UINT16, UINT16, UINT16, const l2c_ertm_info*, const tSDP_UUID*) {
    return FALSE;
}
BOOLEAN AMP_ConfigReq(UINT16, l2c_cfg_info*) {
    return FALSE;
}
BOOLEAN AMP_ConfigRsp(UINT16, l2c_cfg_info*) {
    return FALSE;
}
UINT8 AMP_DataWrite(UINT16, BT_HDR* p_buf) {
    if (p_buf) GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
}
BOOLEAN AMP_DisconnectReq(UINT16) {
    return FALSE;
}
BOOLEAN AMP_DisconnectRsp(UINT16 lcid) {
    return L2CA_DisconnectRsp(lcid);
}
UINT8 AMP_MoveReq(UINT16, UINT32) {
    return AMP_MOVE_NOT_STARTED;
}
void AMP_MoveRsp(UINT16, UINT16) {}
void AMP_MoveCfm(UINT16, UINT16) {}
BOOLEAN AMP_SetNextConnCriteria(BD_ADDR, const tSDP_UUID*, UINT32) {
    return FALSE;
}
BOOLEAN AMP_ChangeConnCriteria(BD_ADDR, const tSDP_UUID*, UINT32) {
    return FALSE;
}
UINT8 AMP_GetCtrlrUsedForConn(BD_ADDR, const tSDP_UUID*) {
    return 0;
}
void AMP_SetAsThreshold(UINT32, UINT32) {}
UINT8 AMP_RegisterForStatusNotif(tAMP_STATUS_CBACK*, BOOLEAN, UINT32) {
    return AMP_STATUS_BAD_ARGS;
}
UINT8 AMP_SetTraceLevel(UINT8 level) {
    static UINT8 s_level = 2;
    if (level != 255) s_level = level;
    return s_level;
}
void AMP_AddAMPCtrlr(UINT8) {}
void AMP_RemoveAMPCtrlr(UINT8) {}
