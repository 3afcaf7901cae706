/* What a handle tells of the link under it: the peer, the port or channel, the
 * controller that carries it, and the AMP switch criteria shared by every OBEX link
 * to one peer. */
#include <string.h>

#include "amp_api.h"
#include "obx_int.h"
#include "port_api.h"

namespace {

/* The transport under a client handle or a server session handle, with the block's peer
 * address and criteria; NULL for an unknown handle. */
tOBX_TRANSPORT* obx_link_of(tOBX_HANDLE handle, UINT8** pp_addr, UINT32** pp_criteria) {
    if (handle & OBX_CL_HANDLE_MASK) {
        tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
        if (p_cb == NULL) return NULL;
        *pp_addr = p_cb->peer_addr;
        *pp_criteria = &p_cb->srm_criteria;
        return &p_cb->ll_cb;
    }
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
    if (p_scb == NULL) return NULL;
    *pp_addr = p_scb->peer_addr;
    *pp_criteria = &p_scb->srm_criteria;
    return &p_scb->ll_cb;
}

BOOLEAN obx_is_rfc(const tOBX_TRANSPORT* p_tb) {
    return p_tb->p_send_fn == obx_rfc_snd_msg;
}

/* Only a channel over L2CAP that is open switches controllers. */
BOOLEAN obx_is_open_l2c(const tOBX_TRANSPORT* p_tb) {
    return p_tb->p_send_fn != NULL && !obx_is_rfc(p_tb) && p_tb->ch_state == OBX_CH_OPEN &&
           p_tb->port_handle != 0;
}

void obx_uuid(tSDP_UUID* p_uuid) {
    memset(p_uuid, 0, sizeof(*p_uuid));
    p_uuid->len = 2;
    p_uuid->uu.uuid16 = OBX_UUID_PROTOCOL;
}

void obx_fold(UINT32 c, BOOLEAN* p_any, UINT32* p_low, BOOLEAN* p_all_high) {
    *p_any = TRUE;
    if ((c & 0x7FFFFFFF) > *p_low) *p_low = c & 0x7FFFFFFF;
    if (!(c & 0x80000000)) *p_all_high = FALSE;
}

}  // namespace

/* The criteria towards one peer over all its OBEX links: the largest wish wins, and the
 * link may stay on BR/EDR (bit 31) only when every one of them allows it. */
UINT32 obx_get_switch_criteria(const BD_ADDR bd_addr) {
    BOOLEAN any = FALSE, all_high = TRUE;
    UINT32 low = 0;
    for (int i = 0; i < obx_cb.num_client && i < OBX_NUM_CLIENTS; i++) {
        tOBX_CL_CB* p_cb = &obx_cb.client[i];
        if (p_cb->ll_cb.handle == 0 || obx_is_rfc(&p_cb->ll_cb) || p_cb->srm_criteria == 0xFFFFFFFF ||
            memcmp(p_cb->peer_addr, bd_addr, BD_ADDR_LEN) != 0)
            continue;
        OBX_TRACE_DEBUG("obx_get_switch_criteria client handle:0x%x criteria:0x%x", p_cb->ll_cb.handle,
                        p_cb->srm_criteria);
        obx_fold(p_cb->srm_criteria, &any, &low, &all_high);
    }
    for (int i = 0; i < obx_cb.num_sr_sess && i < OBX_NUM_SR_SESSIONS; i++) {
        tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[i];
        if (p_scb->ll_cb.handle == 0 || p_scb->ll_cb.port_handle == 0 || obx_is_rfc(&p_scb->ll_cb) ||
            p_scb->srm_criteria == 0xFFFFFFFF || memcmp(p_scb->peer_addr, bd_addr, BD_ADDR_LEN) != 0)
            continue;
        OBX_TRACE_DEBUG("obx_get_switch_criteria server handle:0x%x criteria:0x%x", p_scb->ll_cb.handle,
                        p_scb->srm_criteria);
        obx_fold(p_scb->srm_criteria, &any, &low, &all_high);
    }
    if (!any) return 0x80000000;
    return low | (all_high ? 0x80000000 : 0);
}

void OBX_ChangeCriteria(tOBX_HANDLE handle, UINT32 criteria) {
    OBX_TRACE_API("OBX_ChangeCriteria handle:0x%x, criteria:0x%x", handle, criteria);
    UINT8* p_addr = NULL;
    UINT32* p_crit = NULL;
    tOBX_TRANSPORT* p_tb = obx_link_of(handle, &p_addr, &p_crit);
    if (p_tb == NULL || !obx_is_open_l2c(p_tb) || *p_crit == criteria) return;
    UINT32 before = obx_get_switch_criteria(p_addr);
    *p_crit = criteria;
    UINT32 after = obx_get_switch_criteria(p_addr);
    if (after == before) return;
    tSDP_UUID uuid;
    obx_uuid(&uuid);
    AMP_ChangeConnCriteria(p_addr, &uuid, after);
}

UINT16 OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr) {
    UINT8* p_addr = NULL;
    UINT32* p_crit = NULL;
    tOBX_TRANSPORT* p_tb = obx_link_of(handle, &p_addr, &p_crit);
    UINT16 ret = 0;
    if (p_tb == NULL || p_tb->port_handle == 0 || p_tb->p_send_fn == NULL) {
        /* unknown, or nothing open under it: the caller's buffer stays as it was */
    } else if (obx_is_rfc(p_tb)) {
        BD_ADDR addr;
        UINT16 lcid = 0;
        if (PORT_CheckConnection(p_tb->port_handle, addr, &lcid) == PORT_SUCCESS) {
            memcpy(p_addr, addr, BD_ADDR_LEN);
            memcpy(bd_addr, addr, BD_ADDR_LEN);
            /* a client names its port, a server session the channel RFCOMM runs on */
            ret = (handle & OBX_CL_HANDLE_MASK) ? p_tb->port_handle : lcid;
        }
    } else if (p_tb->ch_state == OBX_CH_OPEN) {
        memcpy(bd_addr, p_addr, BD_ADDR_LEN);
        ret = p_tb->port_handle;
    }
    OBX_TRACE_API("OBX_GetPeerAddr handle:0x%x, ret:0x%x", handle, ret);
    return ret;
}

UINT8 OBX_GetControllerId(tOBX_HANDLE handle) {
    UINT8* p_addr = NULL;
    UINT32* p_crit = NULL;
    tOBX_TRANSPORT* p_tb = obx_link_of(handle, &p_addr, &p_crit);
    if (p_tb == NULL) return 0;
    if (!(handle & OBX_CL_HANDLE_MASK) && p_tb->port_handle == 0) return 0;
    tSDP_UUID uuid;
    obx_uuid(&uuid);
    return AMP_GetCtrlrUsedForConn(p_addr, &uuid);
}

tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16* p_port_handle) {
    UINT8* p_addr = NULL;
    UINT32* p_crit = NULL;
    tOBX_TRANSPORT* p_tb = obx_link_of(handle, &p_addr, &p_crit);
    if (p_tb == NULL || p_port_handle == NULL) return OBX_BAD_HANDLE;
    BD_ADDR addr;
    UINT16 lcid = 0;
    if (!obx_is_rfc(p_tb) || p_tb->port_handle == 0 ||
        PORT_CheckConnection(p_tb->port_handle, addr, &lcid) != PORT_SUCCESS)
        return OBX_RESOURCES;
    *p_port_handle = p_tb->port_handle;
    return OBX_SUCCESS;
}
