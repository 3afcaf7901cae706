/* AVDTP over L2CAP PSM 0x19: connection, security and configuration of every transport
 * channel, and the callbacks L2CAP makes in the stack task. */
#include <string.h>

#include "avdt_int.h"
#include "btm_int.h"
#include "l2c_api.h"

#define BTM_SEC_PROTO_AVDT 7
#define L2C_CONN_OK 0
#define L2C_CONN_PENDING 1
#define L2C_CONN_NO_PSM 2
#define L2C_CONN_SECURITY_BLOCK 3
#define L2C_CONN_NO_RESOURCES 4

static void avdt_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
static void avdt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result);
static void avdt_l2c_config_ind_cback(UINT16 lcid, l2c_cfg_info* p_cfg);
static void avdt_l2c_config_cfm_cback(UINT16 lcid, l2c_cfg_info* p_cfg);
static void avdt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed);
static void avdt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result);
static void avdt_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf);
static void avdt_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested);

static const l2c_appl_info avdt_l2c_appl = {avdt_l2c_connect_ind_cback,
                                            avdt_l2c_connect_cfm_cback,
                                            NULL,
                                            avdt_l2c_config_ind_cback,
                                            avdt_l2c_config_cfm_cback,
                                            avdt_l2c_disconnect_ind_cback,
                                            avdt_l2c_disconnect_cfm_cback,
                                            NULL,
                                            avdt_l2c_data_ind_cback,
                                            avdt_l2c_congestion_ind_cback,
                                            NULL};

void avdt_l2c_register(void) {
    L2CA_Register(AVDT_PSM, &avdt_l2c_appl);
}

void avdt_l2c_send_cfg(tAVDT_TC_TBL* t) {
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mtu_present = TRUE;
    cfg.mtu = t->my_mtu;
    cfg.flush_to_present = TRUE;
    cfg.flush_to = t->my_flush_to;
    L2CA_ConfigReq(t->lcid, &cfg);
}

static void note(tAVDT_TC_TBL* t, UINT16 lcid) {
    t->lcid = lcid;
    avdt_ad.lcid_tbl[lcid - 0x40] = avdt_ad_tc_tbl_to_idx(t);
    if (t->tcid < AVDT_NUM_RT_TBL) avdt_ad.rt_tbl[t->ccb_idx][t->tcid].lcid = lcid;
}

static BOOLEAN lcid_ok(UINT16 lcid) {
    return lcid >= 0x40 && lcid < 0x40 + AVDT_NUM_L2C_CIDS;
}

static void avdt_sec_check_complete_term(BD_ADDR bd_addr, void* p_ref, UINT8 res) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
    if (p_ccb == NULL) return;
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_ACP);
    if (t == NULL) return;
    if (res != BTM_SUCCESS) {
        L2CA_ConnectRsp(bd_addr, t->id, t->lcid, L2C_CONN_SECURITY_BLOCK, 0);
        avdt_ad_tc_close_ind(t, 0);
        return;
    }
    L2CA_ConnectRsp(bd_addr, t->id, t->lcid, L2C_CONN_OK, 0);
    note(t, t->lcid);
    t->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(t);
}

static void avdt_sec_check_complete_orig(BD_ADDR bd_addr, void* p_ref, UINT8 res) {
    tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
    if (p_ccb == NULL) return;
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_SEC_INT);
    if (t == NULL) return;
    if (res != BTM_SUCCESS) {
        L2CA_DisconnectReq(t->lcid);
        avdt_ad_tc_close_ind(t, 0);
        return;
    }
    t->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(t);
}

static void avdt_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
    if (!lcid_ok(lcid)) {
        L2CA_ConnectRsp(bd_addr, id, lcid, L2C_CONN_NO_RESOURCES, 0);
        return;
    }
    tAVDT_CCB* p_ccb = avdt_ccb_by_bd(bd_addr);
    if (p_ccb == NULL) {
        /* a new peer: its signalling channel, once the device manager allows it */
        p_ccb = avdt_ccb_alloc(bd_addr);
        tAVDT_TC_TBL* t = p_ccb ? avdt_ad_tc_tbl_alloc(p_ccb) : NULL;
        if (t == NULL) {
            if (p_ccb) avdt_ccb_dealloc(p_ccb);
            L2CA_ConnectRsp(bd_addr, id, lcid, L2C_CONN_NO_RESOURCES, 0);
            return;
        }
        t->tcid = 0;
        t->my_mtu = avdt_cb.rcb.ctrl_mtu;
        t->my_flush_to = 0xFFFF;
        t->cfg_flags = AVDT_L2C_CFG_CONN_ACP;
        t->state = AVDT_AD_ST_SEC_ACP;
        t->lcid = lcid;
        t->id = id;
        avdt_ad.lcid_tbl[lcid - 0x40] = avdt_ad_tc_tbl_to_idx(t);
        UINT8 rc = btm_sec_mx_access_request(bd_addr, AVDT_PSM, FALSE, BTM_SEC_PROTO_AVDT, 0,
                                             avdt_sec_check_complete_term, NULL);
        if (rc == BTM_CMD_STARTED) L2CA_ConnectRsp(bd_addr, id, lcid, L2C_CONN_PENDING, 0);
        return;
    }
    if (avdt_ad_tc_tbl_by_st(AVDT_CHAN_SIG, p_ccb, AVDT_AD_ST_CONN) != NULL) {
        /* both sides connecting the signalling channel: ours goes on */
        L2CA_ConnectRsp(bd_addr, id, lcid, L2C_CONN_NO_RESOURCES, 0);
        return;
    }
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_st(AVDT_CHAN_MEDIA, p_ccb, AVDT_AD_ST_ACP);
    if (t == NULL) {
        L2CA_ConnectRsp(bd_addr, id, lcid, L2C_CONN_NO_PSM, 0);
        return;
    }
    L2CA_ConnectRsp(bd_addr, id, lcid, L2C_CONN_OK, 0);
    note(t, lcid);
    t->state = AVDT_AD_ST_CFG;
    avdt_l2c_send_cfg(t);
}

static void avdt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (t == NULL || t->state != AVDT_AD_ST_CONN) return;
    if (result != L2C_CONN_OK) {
        avdt_ad_tc_close_ind(t, result);
        return;
    }
    if (t->tcid != 0) {
        t->state = AVDT_AD_ST_CFG;
        avdt_l2c_send_cfg(t);
        return;
    }
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(t->ccb_idx);
    t->cfg_flags = AVDT_L2C_CFG_CONN_INT;
    t->state = AVDT_AD_ST_SEC_INT;
    btm_sec_mx_access_request(p_ccb->peer_addr, AVDT_PSM, TRUE, BTM_SEC_PROTO_AVDT, 0,
                              avdt_sec_check_complete_orig, NULL);
}

static void avdt_l2c_config_ind_cback(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (t == NULL) return;
    t->peer_mtu = (p_cfg->mtu_present && p_cfg->mtu) ? p_cfg->mtu : AVDT_DEFAULT_MTU;
    AVDT_TRACE_DEBUG("peer_mtu: %d, lcid: x%x", t->peer_mtu, lcid);
    l2c_cfg_info rsp;
    memset(&rsp, 0, sizeof(rsp));
    L2CA_ConfigRsp(lcid, &rsp);
    if (!(t->cfg_flags & AVDT_L2C_CFG_IND_DONE)) {
        t->cfg_flags |= AVDT_L2C_CFG_IND_DONE;
        if (t->cfg_flags & AVDT_L2C_CFG_CFM_DONE) avdt_ad_tc_open_ind(t);
    }
}

static void avdt_l2c_config_cfm_cback(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (t == NULL || t->state != AVDT_AD_ST_CFG) return;
    if (p_cfg->result != 0) {
        L2CA_DisconnectReq(lcid);
        return;
    }
    t->cfg_flags |= AVDT_L2C_CFG_CFM_DONE;
    if (t->cfg_flags & AVDT_L2C_CFG_IND_DONE) avdt_ad_tc_open_ind(t);
}

static void avdt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (ack_needed) L2CA_DisconnectRsp(lcid);
    if (t != NULL) avdt_ad_tc_close_ind(t, 0);
}

static void avdt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (t != NULL) avdt_ad_tc_close_ind(t, result);
}

static void avdt_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (t == NULL) {
        GKI_freebuf(p_buf);
        return;
    }
    avdt_ad_tc_data_ind(t, p_buf);
}

static void avdt_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
    tAVDT_TC_TBL* t = avdt_ad_tc_tbl_by_lcid(lcid);
    if (t != NULL) avdt_ad_tc_cong_ind(t, is_congested);
}

/* for the tests: the registered callbacks */
const l2c_appl_info* avdt_l2c_appl_info(void) {
    return &avdt_l2c_appl;
}
