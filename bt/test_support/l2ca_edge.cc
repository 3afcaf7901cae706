// The recorded stand-in for L2CAP's service interface (see l2ca_edge.h).
#include "l2ca_edge.h"

#include "gki.h"

namespace bt_edge {

// Records what a layer asks of L2CAP and answers from settings the test made beforehand, all in
// this one global. Each L2CA_ request that is recorded appends to a list in the record, and no
// channel state is checked or kept. Nothing here calls back into the layer: the test fetches the
// registered callbacks with l2ca_registered and plays L2CAP's side itself.
L2caRecord l2ca;

// Settings and registrations go along with the recorded calls, so a layer that registered before
// the reset has to register again to be found.
void l2ca_reset() {
    l2ca = L2caRecord();
}

const l2c_appl_info* l2ca_registered(UINT16 psm) {
    auto it = l2ca.registered.find(psm);
    return it == l2ca.registered.end() ? nullptr : it->second;
}

}  // namespace bt_edge

using bt_edge::l2ca;

static UINT16 next_lcid(UINT16 psm) {
    l2ca.connects++;
    l2ca.connect_psms.push_back(psm);
    UINT16 lcid = 0;
    // The limit is exclusive: with next_lcid 0x40 and lcid_limit 0x42, three requests get 0x40,
    // 0x41 and 0. Failed requests are listed too, which keeps connect_psms and connect_lcids in
    // step index by index.
    if (!l2ca.connect_fail && l2ca.next_lcid < l2ca.lcid_limit) {
        lcid = l2ca.next_lcid;
        if (l2ca.lcid_advances) l2ca.next_lcid++;
    }
    l2ca.connect_lcids.push_back(lcid);
    return lcid;
}

UINT16 L2CA_Register(UINT16 psm, const l2c_appl_info* p_cb_info) {
    if (l2ca.reg_fail) return 0;
    l2ca.registered[psm] = p_cb_info;
    return psm;
}
void L2CA_Deregister(UINT16 psm) {
    l2ca.registered.erase(psm);
    l2ca.deregistered.push_back(psm);
}
UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR) {
    return next_lcid(psm);
}
UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR, const l2c_ertm_info* p_ertm_info) {
    // 0xFF marks a request that came without ERTM options, so the list still has one entry per
    // request.
    l2ca.ertm_modes.push_back(p_ertm_info ? p_ertm_info->preferred_mode : 0xFF);
    return next_lcid(psm);
}
BOOLEAN L2CA_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16) {
    l2ca.rsps.push_back({lcid, result});
    return TRUE;
}
BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16, const l2c_ertm_info*) {
    l2ca.rsps.push_back({lcid, result});
    return TRUE;
}
BOOLEAN L2CA_ConfigReq(UINT16 cid, l2c_cfg_info* p_cfg) {
    l2ca.cfg_req_cids.push_back(cid);
    l2ca.cfg_req_mtu.push_back(p_cfg->mtu);
    return TRUE;
}
BOOLEAN L2CA_ConfigRsp(UINT16, l2c_cfg_info* p_cfg) {
    l2ca.cfg_rsp_mtu.push_back(p_cfg->mtu_present ? p_cfg->mtu : 0);
    l2ca.cfg_rsp_result.push_back(p_cfg->result);
    l2ca.cfg_rsps.push_back(*p_cfg);
    return TRUE;
}
BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
    l2ca.discs.push_back(cid);
    return TRUE;
}
BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
    l2ca.disc_rsps.push_back(cid);
    return TRUE;
}
// Takes ownership of the buffer and frees it whatever the answer, so a caller that gets a failure
// must not touch it again. The hook and the copies come before the free because both read the
// buffer.
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
    if (l2ca.on_write) l2ca.on_write(cid, p_data);
    if (l2ca.keep_out) {
        UINT8* d = (UINT8*)(p_data + 1) + p_data->offset;
        l2ca.out.push_back({cid, std::vector<UINT8>(d, d + p_data->len)});
        l2ca.writes[cid].emplace_back(d, d + p_data->len);
    }
    GKI_freebuf(p_data);
    // A one-shot answer wins over write_rc and is then cleared; -1 means unset, which leaves 0
    // usable as an answer.
    UINT8 r = l2ca.next_write_result >= 0 ? (UINT8)l2ca.next_write_result : l2ca.write_rc;
    l2ca.next_write_result = -1;
    return r;
}
UINT16 L2CA_FlushChannel(UINT16, UINT16) {
    l2ca.flushes++;
    return 0;
}
BOOLEAN L2CA_SetTxPriority(UINT16, UINT8) {
    return TRUE;
}
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
    l2ca.flow.push_back({cid, data_enabled});
    return TRUE;
}
BOOLEAN L2CA_SetIdleTimeout(UINT16 cid, UINT16, BOOLEAN) {
    l2ca.idle_timeouts.push_back(cid);
    return cid != 0;
}
UINT16 L2CA_AllocatePSM(void) {
    UINT16 psm = l2ca.next_psm;
    l2ca.next_psm = (UINT16)(psm + 2);
    return psm;
}
