/* The AVCTP interface: registration, connections and their browsing channels, messages.
 * Stack task only. */
#include <string.h>

#include <initializer_list>

#include "avct_int.h"
#include "btm_int.h"

#define BTM_SEC_SERVICE_AVCTP 39
#define BTM_SEC_SERVICE_AVCTP_BROWSE 43
#define BTM_SEC_PROTO_L2CAP 0 /* no multiplexer above L2CAP */
#define AVCT_MIN_CONTROL_MTU 48
#define AVCT_MIN_BROWSE_MTU 335

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask) {
    avct_l2c_register();
    for (BOOLEAN orig : {TRUE, FALSE}) {
        BTM_SetSecurityLevel(orig, "", BTM_SEC_SERVICE_AVCTP, sec_mask, AVCT_PSM, BTM_SEC_PROTO_L2CAP, 0);
        BTM_SetSecurityLevel(orig, "", BTM_SEC_SERVICE_AVCTP_BROWSE, sec_mask, AVCT_BR_PSM,
                             BTM_SEC_PROTO_L2CAP, 0);
    }
    memset(&avct_cb, 0, sizeof(avct_cb));
    avct_cb.mtu = mtu < AVCT_MIN_CONTROL_MTU ? AVCT_MIN_CONTROL_MTU : mtu;
    avct_cb.mtu_br = mtu_br < AVCT_MIN_BROWSE_MTU ? AVCT_MIN_BROWSE_MTU : mtu_br;
    avct_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

void AVCT_Deregister(void) {
    /* the browsing PSM stays registered: only the control channel's goes */
    L2CA_Deregister(AVCT_PSM);
}

UINT16 AVCT_CreateConn(UINT8* p_handle, const tAVCT_CONN_CREATE* p_cc, BD_ADDR peer_addr) {
    tAVCT_CCB* c = NULL;
    for (int i = 0; i < AVCT_NUM_CONN && c == NULL; i++)
        if (!avct_cb.ccb[i].allocated) c = &avct_cb.ccb[i];
    if (c == NULL) {
        AVCT_TRACE_WARNING("Out of ccbs");
        return AVCT_NO_RESOURCES;
    }
    memset(c, 0, sizeof(*c));
    c->p_ctrl_cback = p_cc->p_ctrl_cback;
    c->p_msg_cback = p_cc->p_msg_cback;
    c->pid = p_cc->pid;
    c->role = p_cc->role;
    c->control = p_cc->control;
    c->allocated = AVCT_ALOC_LCB;
    *p_handle = avct_ccb_to_idx(c);
    if (c->role == AVCT_ACP) return AVCT_SUCCESS;
    tAVCT_LCB* l = avct_lcb_by_bd(peer_addr);
    if (l == NULL) l = avct_lcb_alloc(peer_addr);
    if (l == NULL) {
        memset(c, 0, sizeof(*c));
        return AVCT_NO_RESOURCES;
    }
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* o = &avct_cb.ccb[i];
        if (o != c && o->allocated && o->p_lcb == l && o->pid == c->pid) {
            memset(c, 0, sizeof(*c));
            return AVCT_PID_IN_USE;
        }
    }
    c->p_lcb = l;
    tAVCT_LCB_EVT e;
    e.p_ccb = c;
    avct_lcb_event(l, AVCT_LCB_UL_BIND_EVT, &e);
    return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveConn(UINT8 handle) {
    tAVCT_CCB* c = avct_ccb_by_idx(handle);
    if (c == NULL) return AVCT_BAD_HANDLE;
    if (c->p_lcb == NULL) {
        avct_ccb_dealloc(c, 0xFF, 0, NULL);
        return AVCT_SUCCESS;
    }
    tAVCT_LCB_EVT e;
    e.p_ccb = c;
    avct_lcb_event(c->p_lcb, AVCT_LCB_UL_UNBIND_EVT, &e);
    return AVCT_SUCCESS;
}

UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role) {
    tAVCT_CCB* c = avct_ccb_by_idx(handle);
    if (c == NULL) return AVCT_BAD_HANDLE;
    c->allocated |= AVCT_ALOC_BCB;
    if (role == AVCT_ACP) return AVCT_SUCCESS;
    if (c->p_lcb == NULL) return AVCT_NOT_OPEN;
    tAVCT_BCB* b = avct_bcb_of(c->p_lcb);
    c->p_bcb = b;
    tAVCT_LCB_EVT e;
    e.p_ccb = c;
    avct_bcb_event(b, AVCT_LCB_UL_BIND_EVT, &e);
    return AVCT_SUCCESS;
}

UINT16 AVCT_RemoveBrowse(UINT8 handle) {
    tAVCT_CCB* c = avct_ccb_by_idx(handle);
    if (c == NULL) return AVCT_BAD_HANDLE;
    if (c->p_bcb != NULL) {
        tAVCT_LCB_EVT e;
        e.p_ccb = c;
        avct_bcb_event(c->p_bcb, AVCT_LCB_UL_UNBIND_EVT, &e);
    }
    return AVCT_SUCCESS;
}

UINT16 AVCT_GetPeerMtu(UINT8 handle) {
    tAVCT_CCB* c = avct_ccb_by_idx(handle);
    return (c && c->p_lcb) ? c->p_lcb->peer_mtu : 672;
}

UINT16 AVCT_GetBrowseMtu(UINT8 handle) {
    tAVCT_CCB* c = avct_ccb_by_idx(handle);
    return (c && c->p_bcb) ? c->p_bcb->peer_mtu : AVCT_MIN_BROWSE_MTU;
}

UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg) {
    if (p_msg == NULL) return AVCT_NO_RESOURCES;
    tAVCT_CCB* c = avct_ccb_by_idx(handle);
    if (c == NULL || c->p_lcb == NULL) {
        GKI_freebuf(p_msg);
        return c == NULL ? AVCT_BAD_HANDLE : AVCT_NOT_OPEN;
    }
    tAVCT_LCB_EVT e;
    e.ul_msg = {p_msg, c, label, cr};
    if (p_msg->layer_specific == 2) {
        if (c->p_bcb == NULL && !(c->allocated & AVCT_ALOC_BCB)) {
            GKI_freebuf(p_msg);
            return AVCT_BAD_HANDLE;
        }
        avct_bcb_event(avct_bcb_of(c->p_lcb), AVCT_LCB_UL_MSG_EVT, &e);
        return AVCT_SUCCESS;
    }
    avct_lcb_event(c->p_lcb, AVCT_LCB_UL_MSG_EVT, &e);
    return AVCT_SUCCESS;
}
