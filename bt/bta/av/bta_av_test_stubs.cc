// Recording stand-ins for the layers around the AV module (see bta_av_test_stubs.h).
#include "bta_av_test_stubs.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "a2d_api.h"
#include "btm_int.h"
#include "btui_av.h"
#include "l2c_api.h"
#include "sdp_api.h"

AvFake av_fake;
std::vector<AvEvent> av_events;

void AvFake::reset() {
    for (BT_HDR* p : media) GKI_freebuf(p);
    *this = AvFake();
    av_events.clear();
    bta_sys_edge::reset(bta_sys_edge::Delivery::kHold);
    bta_sys_edge::frame.calls = &calls;
}

void av_pump() {
    for (int guard = 0; guard < 10000 && bta_sys_edge::deliver_one(); guard++) {
    }
}

bool av_fire(TIMER_LIST_ENT* t) {
    auto& timers = bta_sys_edge::frame.timers;
    auto it = timers.find(t);
    if (it == timers.end()) return false;
    timers.erase(it);
    if (t->p_cback) t->p_cback(t, 0);
    return true;
}

void av_cback(UINT8 event, tBTA_AV* p) {
    AvEvent e;
    e.event = event;
    memset(&e.data, 0, sizeof(e.data));
    if (p) e.data = *p;
    av_events.push_back(e);
}

bool av_called(const std::string& prefix) {
    return av_count(prefix) > 0;
}
int av_count(const std::string& prefix) {
    int n = 0;
    for (const auto& c : av_fake.calls)
        if (c.rfind(prefix, 0) == 0) n++;
    return n;
}

static void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* fmt, ...) {
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof(b), fmt, ap);
    va_end(ap);
    av_fake.calls.push_back(b);
}

static DEV_CLASS g_cod;
UINT8* BTM_ReadDeviceClass(void) {
    return g_cod;
}
UINT8 BTM_SetDeviceClass(const UINT8* c) {
    memcpy(g_cod, c, DEV_CLASS_LEN);
    return 0;
}

/* ---- the arbiter ---- */
void bta_ar_reg_avdt(tAVDT_REGISTRATION* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8) {
    av_fake.avdt_ctrl = p_cback;
    note("reg_avdt mtu=%u", p_reg->ctrl_mtu);
}
void bta_ar_dereg_avdt(UINT8) {
    note("dereg_avdt");
}
void bta_ar_avdt_conn(UINT8, BD_ADDR) {
    note("avdt_conn");
}
void bta_ar_reg_avct(UINT16 mtu, UINT16, UINT8, UINT8) {
    note("reg_avct %u", mtu);
}
void bta_ar_dereg_avct(UINT8) {
    note("dereg_avct");
}
void bta_ar_reg_avrc(UINT16 uuid, char*, char*, UINT16 cat, UINT8) {
    note("reg_avrc %04x %u", uuid, cat);
}
void bta_ar_dereg_avrc(UINT16 uuid, UINT8) {
    note("dereg_avrc %04x", uuid);
}

/* ---- AVDTP ---- */
UINT16 AVDT_CreateStream(UINT8* p_handle, const tAVDT_STREAM_CREATE* p_cs) {
    *p_handle = av_fake.next_avdt_handle++;
    av_fake.stream_cback[*p_handle & 7] = p_cs->p_ctrl_cback;
    note("create_stream %u psc=0x%x nsc=0x%x mtu=%u", *p_handle, p_cs->cfg.psc_mask, p_cs->nsc_mask,
         p_cs->mtu);
    return AVDT_SUCCESS;
}
UINT16 AVDT_RemoveStream(UINT8 handle) {
    note("remove_stream %u", handle);
    return AVDT_SUCCESS;
}
UINT16 AVDT_DiscoverReq(BD_ADDR, tAVDT_SEP_INFO* p_sep_info, UINT8 max, tAVDT_CTRL_CBACK* p_cback) {
    av_fake.p_sep_info = p_sep_info;
    av_fake.proc_cback = p_cback;
    note("discover %u", max);
    return AVDT_SUCCESS;
}
UINT16 AVDT_GetCapReq(BD_ADDR, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
    av_fake.p_getcap = p_cfg;
    av_fake.proc_cback = p_cback;
    note("getcap %u", seid);
    return AVDT_SUCCESS;
}
UINT16 AVDT_GetAllCapReq(BD_ADDR, UINT8 seid, tAVDT_CFG* p_cfg, tAVDT_CTRL_CBACK* p_cback) {
    av_fake.p_getcap = p_cfg;
    av_fake.proc_cback = p_cback;
    note("getallcap %u", seid);
    return AVDT_SUCCESS;
}
UINT16 AVDT_OpenReq(UINT8 handle, BD_ADDR, UINT8 seid, tAVDT_CFG* p_cfg) {
    av_fake.last_open_cfg = *p_cfg;
    av_fake.last_open_seid = seid;
    note("open %u %u", handle, seid);
    return AVDT_SUCCESS;
}
UINT16 AVDT_ConfigRsp(UINT8 handle, UINT8 label, UINT8 err, UINT8 category) {
    note("config_rsp %u %u 0x%02x %u", handle, label, err, category);
    return AVDT_SUCCESS;
}
UINT16 AVDT_StartReq(UINT8* p_handles, UINT8 num) {
    note("start %u %u", p_handles[0], num);
    return AVDT_SUCCESS;
}
UINT16 AVDT_SuspendReq(UINT8* p_handles, UINT8) {
    note("suspend %u", p_handles[0]);
    return AVDT_SUCCESS;
}
UINT16 AVDT_CloseReq(UINT8 handle) {
    note("close %u", handle);
    return AVDT_SUCCESS;
}
UINT16 AVDT_ReconfigReq(UINT8 handle, tAVDT_CFG*) {
    note("reconfig %u", handle);
    return AVDT_SUCCESS;
}
UINT16 AVDT_SecurityReq(UINT8, UINT8*, UINT16) {
    note("security_req");
    return AVDT_SUCCESS;
}
UINT16 AVDT_SecurityRsp(UINT8, UINT8, UINT8 err, UINT8*, UINT16) {
    note("security_rsp 0x%02x", err);
    return AVDT_SUCCESS;
}
UINT16 AVDT_WriteReq(UINT8 handle, BT_HDR* p_pkt, UINT32 ts, UINT8 m_pt) {
    av_fake.write_ts.push_back(ts);
    av_fake.write_frames.push_back(BT_HDR_DATA(p_pkt)[p_pkt->offset] & 0x0F);
    note("write %u 0x%02x", handle, m_pt);
    GKI_freebuf(p_pkt);
    return AVDT_SUCCESS;
}
UINT16 AVDT_ConnectReq(BD_ADDR, UINT8, tAVDT_CTRL_CBACK*) {
    note("connect");
    return AVDT_SUCCESS;
}
UINT16 AVDT_DisconnectReq(BD_ADDR, tAVDT_CTRL_CBACK*) {
    note("disconnect");
    return AVDT_SUCCESS;
}
UINT16 AVDT_GetL2CapChannel(UINT8) {
    return 0x41;
}

/* ---- AVRCP ---- */
UINT16 AVRC_Open(UINT8* p_handle, tAVRC_CONN_CB* p_ccb, BD_ADDR) {
    *p_handle = av_fake.next_rc_handle++;
    av_fake.rc_msg = p_ccb->p_msg_cback;
    av_fake.rc_ctrl = p_ccb->p_ctrl_cback;
    note("rc_open %u conn=%u", *p_handle, p_ccb->conn);
    return AVRC_SUCCESS;
}
UINT16 AVRC_Close(UINT8 handle) {
    note("rc_close %u", handle);
    return AVRC_SUCCESS;
}
UINT16 AVRC_FindService(UINT16 uuid, BD_ADDR, tAVRC_SDP_DB_PARAMS*, tAVRC_FIND_CBACK* p_cback) {
    av_fake.avrc_find = p_cback;
    note("rc_find %04x", uuid);
    return AVRC_SUCCESS;
}
UINT16 AVRC_PassCmd(UINT8 handle, UINT8, tAVRC_MSG_PASS* p) {
    note("pass_cmd %u 0x%02x", handle, p->op_id);
    return AVRC_SUCCESS;
}
UINT16 AVRC_PassRsp(UINT8 handle, UINT8, tAVRC_MSG_PASS* p) {
    av_fake.pass_rsps.push_back(*p);
    note("pass_rsp %u 0x%02x %u", handle, p->op_id, p->hdr.ctype);
    return AVRC_SUCCESS;
}
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8, tAVRC_MSG_VENDOR*) {
    note("vendor_cmd %u", handle);
    return AVRC_SUCCESS;
}
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8, tAVRC_MSG_VENDOR* p) {
    note("vendor_rsp %u %u", handle, p->hdr.ctype);
    return AVRC_SUCCESS;
}

/* ---- SDP and A2DP ---- */
UINT8 A2D_BitsSet(UINT8 num) {
    if (num == 0) return A2D_SET_ZERO_BIT;
    return (num & (num - 1)) == 0 ? A2D_SET_ONE_BIT : A2D_SET_MULTL_BIT;
}
tA2D_STATUS A2D_AddRecord(UINT16 uuid, char*, char*, UINT16, UINT32) {
    note("a2d_record %04x", uuid);
    return A2D_SUCCESS;
}
tA2D_STATUS A2D_FindService(UINT16 uuid, BD_ADDR, tA2D_SDP_DB_PARAMS*, tA2D_FIND_CBACK* p_cback) {
    av_fake.a2d_find = p_cback;
    note("a2d_find %04x", uuid);
    return A2D_SUCCESS;
}
UINT32 SDP_CreateRecord(void) {
    return 0x10001;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
    note("sdp_delete");
    return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC*) {
    return NULL;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
    return NULL;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16*) {
    return FALSE;
}

/* ---- L2CAP and the device manager ---- */
UINT16 L2CA_FlushChannel(UINT16, UINT16 num) {
    if (num == 0) return (UINT16)av_fake.l2c_queued;
    note("flush");
    return 0;
}
BOOLEAN L2CA_SetChnlFlushability(UINT16, BOOLEAN) {
    return TRUE;
}
BOOLEAN L2CA_SetTxPriority(UINT16, UINT8) {
    return TRUE;
}
BOOLEAN L2CA_SetFlushTimeout(BD_ADDR, UINT16 t) {
    note("flush_to %u", t);
    return TRUE;
}
UINT8 L2CA_SetDesireRole(UINT8) {
    return 0;
}
BOOLEAN L2CA_SetAclPriority(BD_ADDR, UINT8 p) {
    note("acl_priority %u", p);
    return TRUE;
}
UINT8 BTM_GetRole(const BD_ADDR, UINT8* p_role) {
    *p_role = av_fake.role;
    return av_fake.role_readable ? 0 : 1;
}
UINT8 BTM_SwitchRole(const BD_ADDR, UINT8 role, tBTM_CMPL_CB*) {
    note("switch_role %u", role);
    return 1;
}
UINT8* BTM_ReadRemoteFeatures(const BD_ADDR) {
    static UINT8 f[8] = {0, 0, 0, 0x06, 0, 0, 0, 0};
    return f;
}

/* ---- the application's codec ---- */
BT_HDR* btui_codec_readbuf(UINT8) {
    if (av_fake.media.empty()) return NULL;
    BT_HDR* p = av_fake.media.front();
    av_fake.media.pop_front();
    return p;
}
void btui_av_sbc_codec_init(UINT8*, UINT16 mtu) {
    av_fake.codec_mtu = mtu;
}
void btui_codec_init(void) {}
void btui_codec_start(void) {}
void btui_codec_stop(void) {}
void btui_codec_close(void) {}
