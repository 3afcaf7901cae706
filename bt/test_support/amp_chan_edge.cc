// The AMP manager's channel calls passed on to L2CAP's (see amp_chan_edge.h).
#include "amp_chan_edge.h"

#include <map>

#include "gki.h"

namespace bt_edge {

// Passes the AMP channel calls on to L2CAP and brings L2CAP's callbacks back to the client that
// owns the channel. AMP_Register gives L2CAP the same callback table for any PSM and keeps the
// client's own table in clients. Connects fill chan_psm, and client_of uses both maps to find whom
// a callback is for. The maps and the log are global, so amp_chan_reset must run between tests.
AmpChanRecord amp_chan;

namespace {

// Holds the caller's pointer, not a copy, so the callback table must live as long as the
// registration.
std::map<UINT16, const tAMP_CLIENT_CBACKS*> clients;  // by PSM
// A disconnect does not remove an entry; it stays until the same lcid connects again or the reset
// clears the map.
std::map<UINT16, UINT16> chan_psm;                    // the PSM of each channel known

// Goes from channel to PSM to client. If either step fails, a sole client is taken; with none or
// several the choice would be a guess, so the result is null and the callers drop the event.
const tAMP_CLIENT_CBACKS* client_of(UINT16 lcid) {
    auto c = chan_psm.find(lcid);
    if (c != chan_psm.end()) {
        auto it = clients.find(c->second);
        if (it != clients.end()) return it->second;
    }
    // a channel not seen connecting: the one client there is, if one
    return clients.size() == 1 ? clients.begin()->second : nullptr;
}

// log("config_req", 64, 672) gives the line "config_req 64 672".
void log(const std::string& what, UINT16 lcid, UINT16 value) {
    amp_chan.log.push_back(what + " " + std::to_string(lcid) + " " + std::to_string(value));
}

void on_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
    // Recorded before the client is called, so that callbacks raised while it answers already find
    // their channel.
    chan_psm[lcid] = psm;
    auto it = clients.find(psm);
    if (it != clients.end() && it->second->pAMP_ConnectInd_Cb)
        it->second->pAMP_ConnectInd_Cb(bd_addr, lcid, psm, id);
}
void on_connect_cfm(UINT16 lcid, UINT16 result) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_ConnectCfm_Cb) c->pAMP_ConnectCfm_Cb(lcid, result);
}
void on_connect_pnd(UINT16 lcid) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_ConnectPnd_Cb) c->pAMP_ConnectPnd_Cb(lcid);
}
void on_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_ConfigInd_Cb) c->pAMP_ConfigInd_Cb(lcid, p_cfg);
}
void on_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_ConfigCfm_Cb) c->pAMP_ConfigCfm_Cb(lcid, p_cfg);
}
void on_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_DisconnectInd_Cb) c->pAMP_DisconnectInd_Cb(lcid, ack_needed);
}
void on_disconnect_cfm(UINT16 lcid, UINT16 result) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_DisconnectCfm_Cb) c->pAMP_DisconnectCfm_Cb(lcid, result);
}
// The event carries an address and no channel, so it can't be matched to one client and goes to
// all that have the callback.
void on_qos_violation(BD_ADDR bd_addr) {
    for (auto& c : clients)
        if (c.second->pAMP_QoSViolationInd_Cb) c.second->pAMP_QoSViolationInd_Cb(bd_addr);
}
// The buffer's ownership goes to the client with the call. With nobody to take it, it must be
// freed here or it would leak.
void on_data(UINT16 lcid, BT_HDR* p_buf) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_DataInd_Cb)
        c->pAMP_DataInd_Cb(lcid, p_buf);
    else
        GKI_freebuf(p_buf);
}
void on_congestion(UINT16 lcid, BOOLEAN congested) {
    const tAMP_CLIENT_CBACKS* c = client_of(lcid);
    if (c && c->pAMP_CongestionStatus_Cb) c->pAMP_CongestionStatus_Cb(lcid, congested);
}

// The entries are matched by position, so their order must follow the fields of l2c_appl_info. The
// last callback is left null.
const l2c_appl_info kPassOn = {
    on_connect_ind,    on_connect_cfm,   on_connect_pnd, on_config_ind, on_config_cfm, on_disconnect_ind,
    on_disconnect_cfm, on_qos_violation, on_data,        on_congestion, nullptr};

}  // namespace

// Forgets the clients without calling L2CA_Deregister; L2CAP's side has its own reset.
void amp_chan_reset() {
    amp_chan = AmpChanRecord();
    clients.clear();
    chan_psm.clear();
}

}  // namespace bt_edge

using bt_edge::amp_chan;

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32) {
    // A null table is refused before L2CAP hears of it and leaves no log line, whereas a refusal
    // by L2CAP is logged with result 0.
    if (!p_cb_info) return 0;
    UINT16 r = L2CA_Register(psm, &bt_edge::kPassOn);
    if (r) bt_edge::clients[psm] = p_cb_info;
    amp_chan.log.push_back("register " + std::to_string(psm) + " " + std::to_string(r));
    return r;
}
void AMP_Deregister(UINT16 psm) {
    // Removed first, so a callback raised during L2CA_Deregister no longer finds a client under
    // this PSM.
    bt_edge::clients.erase(psm);
    L2CA_Deregister(psm);
    amp_chan.log.push_back("deregister " + std::to_string(psm));
}
UINT16 AMP_ConnectReq(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* p_ertm_info, const tSDP_UUID*) {
    UINT16 lcid =
        p_ertm_info ? L2CA_ErtmConnectReq(psm, bd_addr, p_ertm_info) : L2CA_ConnectReq(psm, bd_addr);
    // An lcid of 0 means that the connect failed; it is not a channel, so it is logged but not
    // recorded.
    if (lcid) bt_edge::chan_psm[lcid] = psm;
    // The first number in this line is the PSM, not a channel as in the other calls that use log.
    bt_edge::log("connect_req", psm, lcid);
    return lcid;
}
BOOLEAN AMP_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                       const l2c_ertm_info* p_ertm_info, const tSDP_UUID*) {
    // Logged before the call goes on, so lines caused by callbacks inside it come after this one.
    bt_edge::log("connect_rsp", lcid, result);
    return p_ertm_info ? L2CA_ErtmConnectRsp(bd_addr, id, lcid, result, status, p_ertm_info)
                       : L2CA_ConnectRsp(bd_addr, id, lcid, result, status);
}
BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg) {
    // Logs 0 when the request carries no MTU, whatever the mtu field holds.
    bt_edge::log("config_req", lcid, p_cfg->mtu_present ? p_cfg->mtu : 0);
    return L2CA_ConfigReq(lcid, p_cfg);
}
BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    bt_edge::log("config_rsp", lcid, p_cfg->result);
    return L2CA_ConfigRsp(lcid, p_cfg);
}
// Data writes leave no line in the log.
UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_buf) {
    return L2CA_DataWrite(lcid, p_buf);
}
BOOLEAN AMP_DisconnectReq(UINT16 lcid) {
    amp_chan.log.push_back("disconnect_req " + std::to_string(lcid));
    return L2CA_DisconnectReq(lcid);
}
BOOLEAN AMP_DisconnectRsp(UINT16 lcid) {
    amp_chan.log.push_back("disconnect_rsp " + std::to_string(lcid));
    return L2CA_DisconnectRsp(lcid);
}
