#include "obx_test_stubs.h"

#include <string.h>

#include "btu.h"
#include "amp_api.h"
#include "gki.h"

ObxPort obx_test_port;
ObxL2c obx_test_l2c;

int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    if (obx_test_port.pipe) {
        auto& q = obx_test_port.inbox[handle];
        UINT16 n = 0;
        while (n < max_len && !q.empty()) {
            p_data[n++] = (char)q.front();
            q.pop_front();
        }
        *p_len = n;
        return PORT_SUCCESS;
    }
    UINT16 lim = max_len;
    if (obx_test_port.reads < obx_test_port.chunks.size() && obx_test_port.chunks[obx_test_port.reads] < lim)
        lim = obx_test_port.chunks[obx_test_port.reads];
    obx_test_port.reads++;
    UINT16 n = 0;
    while (n < lim && !obx_test_port.rx.empty()) {
        p_data[n++] = (char)obx_test_port.rx.front();
        obx_test_port.rx.pop_front();
    }
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_WriteData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    if (obx_test_port.pipe) {
        UINT16 to = obx_test_port.peer[handle];
        UINT16 n = max_len < obx_test_port.write_limit ? max_len : obx_test_port.write_limit;
        auto& q = obx_test_port.inbox[to];
        size_t room = q.size() < obx_test_port.inbox_cap ? obx_test_port.inbox_cap - q.size() : 0;
        if (n > room) n = (UINT16)room;
        if (obx_test_port.stopped[to]) n = 0;
        q.insert(q.end(), p_data, p_data + n);
        *p_len = n;
        return PORT_SUCCESS;
    }
    UINT16 n = max_len < obx_test_port.write_limit ? max_len : obx_test_port.write_limit;
    obx_test_port.tx.insert(obx_test_port.tx.end(), p_data, p_data + n);
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
    obx_test_port.stopped[handle] = !enable;
    obx_test_port.flow.push_back(enable);
    return PORT_SUCCESS;
}
int RFCOMM_CreateConnection(UINT16, UINT8, BOOLEAN is_server, UINT16 mtu, BD_ADDR, UINT16* p_handle,
                            tPORT_CALLBACK*) {
    obx_test_port.mtu = mtu;
    obx_test_port.is_server = is_server;
    *p_handle = obx_test_port.next_handle++;
    return obx_test_port.create_rc;
}
int RFCOMM_RemoveConnection(UINT16) {
    obx_test_port.removed++;
    return PORT_SUCCESS;
}
int PORT_SetEventCallback(UINT16, tPORT_CALLBACK*) {
    return PORT_SUCCESS;
}
int PORT_SetEventMask(UINT16, UINT32 mask) {
    obx_test_port.mask = mask;
    return PORT_SUCCESS;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    obx_test_port.timers.push_back({type, timeout_sec});
    obx_test_port.running[p_tle] = timeout_sec;
    p_tle->event = type;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    obx_test_port.stops++;
    obx_test_port.running.erase(p_tle);
}
UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENTRY* p_tle) {
    auto it = obx_test_port.running.find(p_tle);
    return it == obx_test_port.running.end() ? 0 : it->second;
}

int PORT_CheckConnection(UINT16, BD_ADDR bd_addr, UINT16* p_lcid) {
    static const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
    if (obx_test_port.check_rc != PORT_SUCCESS) return obx_test_port.check_rc;
    memcpy(bd_addr, peer, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = 0x40;
    return PORT_SUCCESS;
}

BOOLEAN AMP_ChangeConnCriteria(BD_ADDR, const tSDP_UUID* p_uuid, UINT32 criteria) {
    obx_test_port.amp_criteria.push_back({p_uuid->uu.uuid16, criteria});
    return TRUE;
}
UINT8 AMP_GetCtrlrUsedForConn(BD_ADDR, const tSDP_UUID* p_uuid) {
    return p_uuid->len == 2 && p_uuid->uu.uuid16 == 0x0008 ? obx_test_port.ctrl_id : 0xEE;
}

void DispObxMsg(BT_HDR*, BOOLEAN) {}
BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
void btu_register_event_range(UINT16, tBTU_EVENT_CALLBACK*) {}
tBTM_CB btm_cb;

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32) {
    if (obx_test_l2c.reg_fail) return 0;
    UINT16 given = obx_test_l2c.reg_psm_rc ? obx_test_l2c.reg_psm_rc : psm;
    obx_test_l2c.reg[given] = p_cb_info;
    return given;
}
void AMP_Deregister(UINT16 psm) {
    obx_test_l2c.deregistered.push_back(psm);
    obx_test_l2c.reg.erase(psm);
}
UINT16 AMP_ConnectReq(UINT16 psm, BD_ADDR, const l2c_ertm_info* p_ertm_info, const tSDP_UUID*) {
    UINT16 cid = obx_test_l2c.next_cid;
    if (cid) obx_test_l2c.next_cid++;
    obx_test_l2c.connect_reqs.push_back({psm, cid});
    if (p_ertm_info) obx_test_l2c.ertm.push_back(*p_ertm_info);
    if (cid) obx_test_l2c.psm_of[cid] = psm;
    return cid;
}
BOOLEAN AMP_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16, const l2c_ertm_info* p_ertm_info,
                       const tSDP_UUID*) {
    obx_test_l2c.connect_rsps.push_back({lcid, result});
    if (p_ertm_info) obx_test_l2c.ertm.push_back(*p_ertm_info);
    return TRUE;
}
BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg) {
    obx_test_l2c.cfg_reqs.push_back({lcid, *p_cfg});
    return TRUE;
}
BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    obx_test_l2c.cfg_rsps.push_back({lcid, *p_cfg});
    return TRUE;
}
UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_buf) {
    const UINT8* d = (const UINT8*)(p_buf + 1) + p_buf->offset;
    std::vector<UINT8> sdu(d, d + p_buf->len);
    GKI_freebuf(p_buf);
    UINT8 rc = L2CAP_DW_SUCCESS;
    if (!obx_test_l2c.write_rcs.empty()) {
        rc = obx_test_l2c.write_rcs.front();
        obx_test_l2c.write_rcs.erase(obx_test_l2c.write_rcs.begin());
    }
    if (rc == L2CAP_DW_FAILED) return rc;
    obx_test_l2c.write_count++;
    if (obx_test_l2c.cong_every && obx_test_l2c.write_count % obx_test_l2c.cong_every == 0)
        rc = L2CAP_DW_CONGESTED;
    if (rc == L2CAP_DW_CONGESTED) obx_test_l2c.congested.push_back(lcid);
    obx_test_l2c.writes[lcid].push_back(sdu);
    if (obx_test_l2c.pipe && obx_test_l2c.peer.count(lcid)) {
        UINT16 to = obx_test_l2c.peer[lcid];
        auto it = obx_test_l2c.reg.find(obx_test_l2c.psm_of[to]);
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_4);
        if (p && it != obx_test_l2c.reg.end()) {
            p->offset = 13;
            p->len = (UINT16)sdu.size();
            p->event = p->layer_specific = 0;
            memcpy((UINT8*)(p + 1) + p->offset, sdu.data(), sdu.size());
            it->second->pAMP_DataInd_Cb(to, p);
        } else if (p) {
            GKI_freebuf(p);
        }
    }
    return rc;
}
BOOLEAN AMP_DisconnectReq(UINT16 lcid) {
    obx_test_l2c.disc_reqs.push_back(lcid);
    return TRUE;
}
BOOLEAN AMP_DisconnectRsp(UINT16 lcid) {
    obx_test_l2c.disc_rsps.push_back(lcid);
    return TRUE;
}
BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
    obx_test_l2c.flow.push_back({cid, data_enabled});
    return TRUE;
}
UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* p_callback,
                                void* p_ref_data) {
    obx_test_l2c.sec_calls++;
    memcpy(obx_test_l2c.sec_addr, bd_addr, BD_ADDR_LEN);
    if (obx_test_l2c.sec_async) {
        obx_test_l2c.sec_cb = p_callback;
        obx_test_l2c.sec_ref = p_ref_data;
        return 1;
    }
    if (p_callback) p_callback(bd_addr, p_ref_data, obx_test_l2c.sec_result);
    return obx_test_l2c.sec_result;
}
int RFCOMM_RemoveServer(UINT16) {
    obx_test_port.removed++;
    obx_test_port.servers_removed++;
    return PORT_SUCCESS;
}
