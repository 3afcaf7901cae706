/* AVCTP over L2CAP: the control channel on PSM 0x0017 and the browsing channel, in
 * enhanced retransmission mode, on 0x001B; both sides opening at once. */
#include <string.h>

#include "avct_int.h"

#define L2C_CONN_OK 0
#define L2C_CONN_NO_RESOURCES 4
#define L2C_CFG_UNACCEPTABLE 1
#define AVCT_RESULT_LOCAL 5

static void ctl_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
static void ctl_connect_cfm(UINT16 lcid, UINT16 result);
static void ctl_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg);
static void ctl_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg);
static void ctl_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed);
static void ctl_disconnect_cfm(UINT16 lcid, UINT16 result);
static void ctl_data_ind(UINT16 lcid, BT_HDR* p_buf);
static void ctl_cong_ind(UINT16 lcid, BOOLEAN cong);
static void br_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
static void br_connect_cfm(UINT16 lcid, UINT16 result);
static void br_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg);
static void br_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg);
static void br_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed);
static void br_disconnect_cfm(UINT16 lcid, UINT16 result);
static void br_data_ind(UINT16 lcid, BT_HDR* p_buf);
static void br_cong_ind(UINT16 lcid, BOOLEAN cong);

static const l2c_appl_info avct_l2c_appl = {ctl_connect_ind,
                                            ctl_connect_cfm,
                                            NULL,
                                            ctl_config_ind,
                                            ctl_config_cfm,
                                            ctl_disconnect_ind,
                                            ctl_disconnect_cfm,
                                            NULL,
                                            ctl_data_ind,
                                            ctl_cong_ind,
                                            NULL};
static const l2c_appl_info avct_l2c_br_appl = {
    br_connect_ind,    br_connect_cfm, NULL,        br_config_ind, br_config_cfm, br_disconnect_ind,
    br_disconnect_cfm, NULL,           br_data_ind, br_cong_ind,   NULL};

/* enhanced retransmission: window 10, 20 transmissions, 2 s and 12 s, MPS as L2CAP likes */
static const l2c_fcr_opts avct_l2c_br_fcr_opts_def = {3, 10, 20, 2000, 12000, 0};
extern const l2c_ertm_info avct_l2c_br_ertm_info = {3, 0x08, 3, 3, 3, 3};

void avct_l2c_register(void) {
    L2CA_Register(AVCT_PSM, &avct_l2c_appl);
    L2CA_Register(AVCT_BR_PSM, &avct_l2c_br_appl);
}

void avct_l2c_send_cfg(UINT16 lcid, UINT16 mtu, BOOLEAN browse) {
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mtu_present = TRUE;
    cfg.mtu = mtu;
    if (browse) {
        cfg.fcr_present = TRUE;
        cfg.fcr = avct_l2c_br_fcr_opts_def;
    }
    L2CA_ConfigReq(lcid, &cfg);
}

/* ---- control channel -------------------------------------------------------------------- */

static void ctl_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
    UINT16 result = L2C_CONN_OK;
    tAVCT_LCB* l = avct_lcb_by_bd(bd_addr);
    if (l != NULL) {
        /* both sides opening: a bound connection that allows it takes the peer's channel */
        tAVCT_CCB* c = NULL;
        for (int i = 0; i < AVCT_NUM_CONN && c == NULL; i++)
            if (avct_cb.ccb[i].allocated && avct_cb.ccb[i].p_lcb == l &&
                (avct_cb.ccb[i].control & AVCT_CONTROL_ACCEPT_COLLISION))
                c = &avct_cb.ccb[i];
        if (c == NULL || l->ch_state == AVCT_CH_OPEN) {
            result = L2C_CONN_NO_RESOURCES;
        } else {
            l->conflict_lcid = l->ch_lcid;
            AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback conflict_lcid:0x%x", l->conflict_lcid);
        }
    } else {
        l = avct_lcb_alloc(bd_addr);
        if (l == NULL) result = L2C_CONN_NO_RESOURCES;
    }
    L2CA_ConnectRsp(bd_addr, id, lcid, result, 0);
    if (result == L2C_CONN_OK) {
        l->ch_state = AVCT_CH_CFG;
        l->ch_lcid = lcid;
        AVCT_TRACE_DEBUG("avct_l2c snd Cfg Req");
        avct_l2c_send_cfg(lcid, avct_cb.mtu, FALSE);
    }
    AVCT_TRACE_DEBUG("avct_l2c_connect_ind_cback: 0x%x, res: %d, ch_state: %d", lcid, result,
                     l ? l->ch_state : 0);
}

static void ctl_connect_cfm(UINT16 lcid, UINT16 result) {
    tAVCT_LCB* l = avct_lcb_by_lcid(lcid);
    if (l == NULL) return;
    AVCT_TRACE_DEBUG("ch_state cni: %d ", l->ch_state);
    if (l->ch_state == AVCT_CH_CONN) {
        if (result != L2C_CONN_OK) {
            if (lcid == l->conflict_lcid) {
                l->conflict_lcid = 0;
                return;
            }
            tAVCT_LCB_EVT e;
            e.result = result;
            avct_lcb_event(l, AVCT_LCB_LL_CLOSE_EVT, &e);
            return;
        }
        l->ch_state = AVCT_CH_CFG;
        avct_l2c_send_cfg(lcid, avct_cb.mtu, FALSE);
        return;
    }
    /* the outgoing channel of a collision: it goes as soon as it connects */
    if (lcid == l->conflict_lcid) {
        if (result == L2C_CONN_OK) L2CA_DisconnectReq(lcid);
        l->conflict_lcid = 0;
    }
}

static void open_if_done(tAVCT_LCB* l, BOOLEAN browse) {
    if ((l->ch_flags & (AVCT_L2C_CFG_IND_DONE | AVCT_L2C_CFG_CFM_DONE)) !=
        (AVCT_L2C_CFG_IND_DONE | AVCT_L2C_CFG_CFM_DONE))
        return;
    l->ch_state = AVCT_CH_OPEN;
    if (browse)
        avct_bcb_event(l, AVCT_LCB_LL_OPEN_EVT, NULL);
    else
        avct_lcb_event(l, AVCT_LCB_LL_OPEN_EVT, NULL);
}

static void ctl_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tAVCT_LCB* l = avct_lcb_by_lcid(lcid);
    if (l == NULL || lcid != l->ch_lcid) return;
    l->peer_mtu = (p_cfg->mtu_present && p_cfg->mtu) ? p_cfg->mtu : 672;
    l2c_cfg_info rsp;
    memset(&rsp, 0, sizeof(rsp));
    L2CA_ConfigRsp(lcid, &rsp);
    l->ch_flags |= AVCT_L2C_CFG_IND_DONE;
    open_if_done(l, FALSE);
}

static void ctl_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tAVCT_LCB* l = avct_lcb_by_lcid(lcid);
    if (l == NULL || lcid != l->ch_lcid || l->ch_state != AVCT_CH_CFG) return;
    if (p_cfg->result != 0) {
        l->ch_result = p_cfg->result;
        AVCT_TRACE_ERROR("ERROR avct_l2c_config_cfm_cback L2CA_DisconnectReq %d ", l->ch_state);
        L2CA_DisconnectReq(lcid);
        return;
    }
    l->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
    open_if_done(l, FALSE);
}

/* The calls both channels share: the block of a channel id and the machine it runs. */
typedef struct {
    tAVCT_LCB* (*by_lcid)(UINT16 lcid);
    void (*event)(tAVCT_LCB* p, UINT8 event, tAVCT_LCB_EVT* p_data);
} tAVCT_CHAN;
static const tAVCT_CHAN avct_ctl_chan = {avct_lcb_by_lcid, avct_lcb_event};
static const tAVCT_CHAN avct_br_chan = {avct_bcb_by_lcid, avct_bcb_event};

/* a block that has this channel as its own (not a collision's other one) */
static tAVCT_LCB* own(const tAVCT_CHAN* c, UINT16 lcid) {
    tAVCT_LCB* p = c->by_lcid(lcid);
    return (p != NULL && p->ch_lcid == lcid) ? p : NULL;
}

static void disconnect_ind(const tAVCT_CHAN* c, UINT16 lcid, BOOLEAN ack_needed) {
    tAVCT_LCB* p = own(c, lcid);
    if (ack_needed) L2CA_DisconnectRsp(lcid);
    if (p == NULL) return;
    tAVCT_LCB_EVT e;
    e.result = AVCT_RESULT_LOCAL;
    c->event(p, AVCT_LCB_LL_CLOSE_EVT, &e);
}

static void disconnect_cfm(const tAVCT_CHAN* c, UINT16 lcid, UINT16 result) {
    tAVCT_LCB* p = own(c, lcid);
    if (p == NULL) return;
    tAVCT_LCB_EVT e;
    e.result = p->ch_result ? p->ch_result : result;
    p->ch_result = 0;
    c->event(p, AVCT_LCB_LL_CLOSE_EVT, &e);
}

static BOOLEAN data_ind(const tAVCT_CHAN* c, UINT16 lcid, BT_HDR* p_buf) {
    tAVCT_LCB* p = own(c, lcid);
    if (p == NULL) {
        GKI_freebuf(p_buf);
        return FALSE;
    }
    tAVCT_LCB_EVT e;
    e.p_buf = p_buf;
    c->event(p, AVCT_LCB_LL_MSG_EVT, &e);
    return TRUE;
}

static void cong_ind(const tAVCT_CHAN* c, UINT16 lcid, BOOLEAN cong) {
    tAVCT_LCB* p = c->by_lcid(lcid);
    if (p == NULL) return;
    tAVCT_LCB_EVT e;
    e.cong = cong;
    c->event(p, AVCT_LCB_LL_CONG_EVT, &e);
}

static void ctl_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
    disconnect_ind(&avct_ctl_chan, lcid, ack_needed);
}
static void ctl_disconnect_cfm(UINT16 lcid, UINT16 result) {
    disconnect_cfm(&avct_ctl_chan, lcid, result);
}
static void ctl_data_ind(UINT16 lcid, BT_HDR* p_buf) {
    if (!data_ind(&avct_ctl_chan, lcid, p_buf))
        AVCT_TRACE_ERROR("ERROR -> avct_l2c_data_ind_cback drop buffer");
}
static void ctl_cong_ind(UINT16 lcid, BOOLEAN cong) {
    cong_ind(&avct_ctl_chan, lcid, cong);
}

/* ---- browsing channel ------------------------------------------------------------------- */

static void br_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16, UINT8 id) {
    tAVCT_LCB* l = avct_lcb_by_bd(bd_addr);
    tAVCT_BCB* b = l ? avct_bcb_of(l) : NULL;
    if (b == NULL || b->allocated) {
        L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2C_CONN_NO_RESOURCES, 0, &avct_l2c_br_ertm_info);
        return;
    }
    b->allocated = l->allocated;
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2C_CONN_OK, 0, &avct_l2c_br_ertm_info);
    b->ch_state = AVCT_CH_CFG;
    b->ch_lcid = lcid;
    avct_l2c_send_cfg(lcid, avct_cb.mtu_br, TRUE);
}

static void br_connect_cfm(UINT16 lcid, UINT16 result) {
    tAVCT_BCB* b = avct_bcb_by_lcid(lcid);
    if (b == NULL || b->ch_state != AVCT_CH_CONN) return;
    if (result != L2C_CONN_OK) {
        tAVCT_LCB_EVT e;
        e.result = result;
        avct_bcb_event(b, AVCT_LCB_LL_CLOSE_EVT, &e);
        return;
    }
    b->ch_state = AVCT_CH_CFG;
    avct_l2c_send_cfg(lcid, avct_cb.mtu_br, TRUE);
}

static void br_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tAVCT_BCB* b = avct_bcb_by_lcid(lcid);
    if (b == NULL) return;
    UINT16 asked = (p_cfg->mtu_present && p_cfg->mtu) ? p_cfg->mtu : 672;
    l2c_cfg_info rsp;
    memset(&rsp, 0, sizeof(rsp));
    if (asked < AVCT_BR_MTU_MIN) {
        rsp.result = L2C_CFG_UNACCEPTABLE;
        rsp.mtu_present = TRUE;
        rsp.mtu = AVCT_BR_MTU_MIN;
        L2CA_ConfigRsp(lcid, &rsp);
        return;
    }
    b->peer_mtu = asked > AVCT_BR_MTU_MAX ? AVCT_BR_MTU_MAX : asked;
    AVCT_TRACE_DEBUG("avct_l2c_br_config_ind_cback peer_mtu:%d use:%d", asked, b->peer_mtu);
    if (asked > AVCT_BR_MTU_MAX) {
        rsp.mtu_present = TRUE;
        rsp.mtu = AVCT_BR_MTU_MAX;
    }
    L2CA_ConfigRsp(lcid, &rsp);
    b->ch_flags |= AVCT_L2C_CFG_IND_DONE;
    open_if_done(b, TRUE);
}

static void br_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tAVCT_BCB* b = avct_bcb_by_lcid(lcid);
    if (b == NULL || b->ch_state != AVCT_CH_CFG) return;
    if (p_cfg->result != 0) {
        b->ch_result = p_cfg->result;
        L2CA_DisconnectReq(lcid);
        return;
    }
    b->ch_flags |= AVCT_L2C_CFG_CFM_DONE;
    open_if_done(b, TRUE);
}

static void br_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
    disconnect_ind(&avct_br_chan, lcid, ack_needed);
}
static void br_disconnect_cfm(UINT16 lcid, UINT16 result) {
    disconnect_cfm(&avct_br_chan, lcid, result);
}
static void br_data_ind(UINT16 lcid, BT_HDR* p_buf) {
    data_ind(&avct_br_chan, lcid, p_buf);
}
static void br_cong_ind(UINT16 lcid, BOOLEAN cong) {
    cong_ind(&avct_br_chan, lcid, cong);
}

/* for the tests: the registered callbacks */
const l2c_appl_info* avct_l2c_appl_info(BOOLEAN browse) {
    return browse ? &avct_l2c_br_appl : &avct_l2c_appl;
}
