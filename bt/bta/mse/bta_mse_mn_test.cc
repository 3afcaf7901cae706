// The notification client: SDP, connect with the notification target, event reports as a
// first Put with Type and MASInstanceID then the body, a second report while one is out,
// and an Abort left unanswered (a Disconnect 2000 ms later, the close 2000 ms after that).
// The OBEX client requests, the SDP search, the timers and the mailbox are recorded.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "bta_mse_int.h"
#include "gki_test_env.h"

namespace {
struct Req {
    std::string what;
    BOOLEAN final;
    std::string type;
    std::vector<UINT8> app, body, target;
};
std::vector<Req> g_reqs;
std::deque<BT_HDR*> g_mbox;
std::vector<std::pair<UINT16, INT32>> g_timers;
tSDP_DISC_CMPL_CB* g_sdp_cb;
std::vector<std::pair<UINT8, tBTA_MSE>> g_events;
tSDP_DISC_REC g_rec;

// the headers of a request not yet sent (the client API adds the opcode and length)
Req take(const char* what, BT_HDR* p) {
    Req r{what, FALSE, "", {}, {}, {}};
    if (p == NULL) return r;
    const UINT8* h = (const UINT8*)(p + 1) + p->offset;
    const UINT8* end = h + p->len;
    while (h < end) {
        UINT8 id = h[0];
        UINT16 n = (id & 0xC0) == 0x80 ? 2 : (id & 0xC0) == 0xC0 ? 5 : (UINT16)((h[1] << 8) | h[2]);
        if (n < 2 || h + n > end) break;
        const UINT8* v = h + 3;
        UINT16 l = (UINT16)(n - 3);
        if (id == OBX_HI_TYPE) r.type.assign((const char*)v, l ? l - 1 : 0);
        if (id == OBX_HI_APP_PARMS) r.app.assign(v, v + l);
        if (id == OBX_HI_TARGET) r.target.assign(v, v + l);
        if (id == OBX_HI_BODY || id == OBX_HI_BODY_END) r.body.assign(v, v + l);
        h += n;
    }
    GKI_freebuf(p);
    return r;
}
}  // namespace

// the stack functions the server calls, replaced at link time (their C++ names are wrapped)
tOBX_STATUS wrap_OBX_ConnectReq(
    const BD_ADDR, UINT8 scn, UINT16, tOBX_CLIENT_CBACK*, tOBX_HANDLE* p_handle,
    BT_HDR* p_pkt) __asm__("__wrap__Z14OBX_ConnectReqPKhhtPFvthh15tOBX_EVENT_DATAP6BT_HDREPtS3_");
tOBX_STATUS wrap_OBX_PutReq(tOBX_HANDLE, BOOLEAN final,
                            BT_HDR* p_pkt) __asm__("__wrap__Z10OBX_PutReqthP6BT_HDR");
tOBX_STATUS wrap_OBX_AbortReq(tOBX_HANDLE, BT_HDR* p_pkt) __asm__("__wrap__Z12OBX_AbortReqtP6BT_HDR");
tOBX_STATUS wrap_OBX_DisconnectReq(tOBX_HANDLE,
                                   BT_HDR* p_pkt) __asm__("__wrap__Z17OBX_DisconnectReqtP6BT_HDR");
BOOLEAN wrap_SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* cb) __asm__(
    "__wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE");
tSDP_DISC_REC* wrap_SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) __asm__(
    "__wrap__Z19SDP_FindServiceInDbP17tSDP_DISCOVERY_DBtP14t_sdp_disc_rec");
BOOLEAN wrap_SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16 layer, tSDP_PROTOCOL_ELEM* p) __asm__(
    "__wrap__Z29SDP_FindProtocolListElemInRecP14t_sdp_disc_rectP18tSDP_PROTOCOL_ELEM");
void wrap_bta_sys_sendmsg(void* p) __asm__("__wrap__Z15bta_sys_sendmsgPv");
void wrap_bta_sys_start_timer(tGKI_TIMER_LIST_ENTRY*, UINT16 type,
                              INT32 timeout) __asm__("__wrap__Z19bta_sys_start_timerP4_tleti");
void wrap_bta_sys_stop_timer(tGKI_TIMER_LIST_ENTRY*) __asm__("__wrap__Z18bta_sys_stop_timerP4_tle");
tOBX_STATUS wrap_OBX_ConnectReq(const BD_ADDR, UINT8 scn, UINT16, tOBX_CLIENT_CBACK*, tOBX_HANDLE* p_handle,
                                BT_HDR* p_pkt) {
    g_reqs.push_back(take("connect", p_pkt));
    g_reqs.back().app = {scn};
    *p_handle = 0x85;
    return OBX_SUCCESS;
}
tOBX_STATUS wrap_OBX_PutReq(tOBX_HANDLE, BOOLEAN final, BT_HDR* p_pkt) {
    g_reqs.push_back(take("put", p_pkt));
    g_reqs.back().final = final;
    return OBX_SUCCESS;
}
tOBX_STATUS wrap_OBX_AbortReq(tOBX_HANDLE, BT_HDR* p_pkt) {
    g_reqs.push_back(take("abort", p_pkt));
    return OBX_SUCCESS;
}
tOBX_STATUS wrap_OBX_DisconnectReq(tOBX_HANDLE, BT_HDR* p_pkt) {
    g_reqs.push_back(take("disconnect", p_pkt));
    return OBX_SUCCESS;
}
BOOLEAN wrap_SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* cb) {
    g_sdp_cb = cb;
    return TRUE;
}
tSDP_DISC_REC* wrap_SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) {
    return uuid == 0x1133 && p_start == NULL ? &g_rec : NULL;
}
BOOLEAN wrap_SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16 layer, tSDP_PROTOCOL_ELEM* p) {
    if (layer != 0x0003) return FALSE;
    memset(p, 0, sizeof *p);
    p->protocol_uuid = 3;
    p->num_params = 1;
    p->params[0] = 5;
    return TRUE;
}
void wrap_bta_sys_sendmsg(void* p) {
    g_mbox.push_back((BT_HDR*)p);
}
void wrap_bta_sys_start_timer(tGKI_TIMER_LIST_ENTRY*, UINT16 type, INT32 timeout) {
    g_timers.push_back({type, timeout});
}
void wrap_bta_sys_stop_timer(tGKI_TIMER_LIST_ENTRY*) {
    g_timers.push_back({0, 0});
}

namespace {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
const UINT8 kMns[16] = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                        0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

void record(UINT8 event, tBTA_MSE* p) {
    g_events.push_back({event, *p});
}

void pump() {
    while (!g_mbox.empty()) {
        BT_HDR* p = g_mbox.front();
        g_mbox.pop_front();
        bta_mse_hdl_event(p);
        GKI_freebuf(p);
    }
}

void obx(UINT16 event, UINT8 rsp) {
    tBTA_MSE_OBX_EVT* p = (tBTA_MSE_OBX_EVT*)GKI_getbuf(sizeof(tBTA_MSE_OBX_EVT));
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    p->hdr.layer_specific = 0xFFFF;
    p->handle = 0x85;
    p->rsp_code = rsp;
    memcpy(p->param.conn.peer_addr, kPeer, BD_ADDR_LEN);
    p->param.conn.mtu = 300;
    g_mbox.push_back(&p->hdr);
    pump();
}

int count(UINT8 event, int status = -1) {
    int n = 0;
    for (auto& e : g_events)
        if (e.first == event && (status < 0 || e.second.send_notif.status == status)) n++;
    return n;
}

class MseMn : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        g_reqs.clear();
        g_mbox.clear();
        g_timers.clear();
        g_events.clear();
        memset(&bta_mse_cb, 0, sizeof bta_mse_cb);
        bta_mse_cb.enabled = TRUE;
        bta_mse_cb.p_cback = record;
        // a registration of instance 2 opens client 5
        tBTA_MSE_MN_CB* p = &bta_mse_cb.ccb[5];
        p->in_use = TRUE;
        memcpy(p->bd_addr, kPeer, BD_ADDR_LEN);
        bta_mse_mn_add_inst(5, 2);
        tBTA_MSE_MN_MSG* m = (tBTA_MSE_MN_MSG*)GKI_getbuf(sizeof(tBTA_MSE_MN_MSG));
        memset(m, 0, sizeof *m);
        m->hdr.event = BTA_MSE_MN_INT_OPEN_EVT;
        m->ccb_idx = 5;
        memcpy(m->bd_addr, kPeer, BD_ADDR_LEN);
        m->sec_mask = 0x36;
        g_mbox.push_back(&m->hdr);
        pump();
        ASSERT_NE(nullptr, g_sdp_cb);
        g_sdp_cb(0);
        pump();
        ASSERT_EQ(1u, g_reqs.size());
        EXPECT_EQ("connect", g_reqs[0].what);
        EXPECT_EQ(std::vector<UINT8>(kMns, kMns + 16), g_reqs[0].target);
        EXPECT_EQ(std::vector<UINT8>{5}, g_reqs[0].app);  // the channel SDP found
        obx(BTA_MSE_MN_OBX_CONN_RSP_EVT, OBX_RSP_OK);
        ASSERT_EQ(1, count(BTA_MSE_MN_OPEN_EVT));
        EXPECT_EQ(2, g_events.back().second.mn_open.first_mas_instance_id);
        EXPECT_EQ(BTA_MSE_MN_CONN_ST, bta_mse_cb.ccb[5].state);
        g_reqs.clear();
    }
    void notify(UINT8 type, const char* folder, const char* old = NULL) {
        UINT8 h[8] = {0, 0, 0x02, 0, 0, 0x10, 0, 0x01};
        BD_ADDR none = {0};
        BTA_MseSendNotif(2, type, h, folder, old, BTA_MA_MSG_TYPE_SMS_GSM, none);
        pump();
    }
};

TEST_F(MseMn, ReportsGoAsTypeAndInstanceThenTheBody) {
    notify(BTA_MA_EVT_NEW_MSG, "TELECOM/MSG/INBOX");
    ASSERT_EQ(1u, g_reqs.size());
    EXPECT_EQ("put", g_reqs[0].what);
    EXPECT_EQ("x-bt/MAP-event-report", g_reqs[0].type);
    EXPECT_EQ((std::vector<UINT8>{0x0F, 1, 2}), g_reqs[0].app);
    EXPECT_TRUE(g_reqs[0].body.empty());
    EXPECT_FALSE(g_reqs[0].final);
    // a second report while this one is out is refused as busy, and does not disturb it
    notify(BTA_MA_EVT_NEW_MSG, "TELECOM/MSG/INBOX");
    EXPECT_EQ(1, count(BTA_MSE_SEND_NOTIF_EVT, BTA_MA_STATUS_NO_RESOURCE));
    EXPECT_EQ(1u, g_reqs.size());
    std::string body;
    for (int k = 0; k < 20 && (g_reqs.empty() || !g_reqs.back().final); k++) {
        obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
        ASSERT_FALSE(g_reqs.empty());
        body.append(g_reqs.back().body.begin(), g_reqs.back().body.end());
    }
    ASSERT_TRUE(g_reqs.back().final);
    EXPECT_GE(g_reqs.size(), 2u);  // the first packet, then the body
    obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_OK);
    EXPECT_EQ(1, count(BTA_MSE_SEND_NOTIF_EVT, BTA_MA_STATUS_OK));
    EXPECT_EQ(
        0, body.find(
               "<MAP-event-report version=\"1.0\">\n<event type = \"NewMessage\" handle = \"020000100001\""))
        << body;
    EXPECT_NE(std::string::npos, body.find("folder = \"TELECOM/MSG/INBOX\" msg_type = \"SMS_GSM\" />"))
        << body;
    // a shift carries its old folder
    g_reqs.clear();
    notify(BTA_MA_EVT_MSG_SHIFT, "TELECOM/MSG/SENT", "TELECOM/MSG/OUTBOX");
    body.clear();
    for (int k = 0; k < 20 && !g_reqs.back().final; k++) {
        obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
        body.append(g_reqs.back().body.begin(), g_reqs.back().body.end());
    }
    EXPECT_NE(std::string::npos, body.find("old_folder = \"TELECOM/MSG/OUTBOX\"")) << body;
    obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_OK);
    EXPECT_EQ(2, count(BTA_MSE_SEND_NOTIF_EVT, BTA_MA_STATUS_OK));
}

TEST_F(MseMn, AnUnansweredAbortLeadsToDisconnectThenClose) {
    notify(BTA_MA_EVT_NEW_MSG, "TELECOM/MSG/INBOX");
    BTA_MseMnAbort(2);
    pump();
    EXPECT_EQ(1u, g_reqs.size());  // the Abort waits for the outstanding Put's answer
    obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
    ASSERT_EQ(2u, g_reqs.size());
    EXPECT_EQ("abort", g_reqs[1].what);
    ASSERT_FALSE(g_timers.empty());
    EXPECT_EQ((std::pair<UINT16, INT32>{(UINT16)(BTA_MSE_MN_TIMER_EVT + 5), 2000}), g_timers.back());
    // the Abort is not answered: 2000 ms on, a Disconnect with a new 2000 ms guard
    BT_HDR* t = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    memset(t, 0, sizeof *t);
    t->event = (UINT16)(BTA_MSE_MN_TIMER_EVT + 5);
    g_mbox.push_back(t);
    pump();
    ASSERT_EQ(3u, g_reqs.size());
    EXPECT_EQ("disconnect", g_reqs[2].what);
    EXPECT_EQ((std::pair<UINT16, INT32>{(UINT16)(BTA_MSE_MN_TIMER_EVT + 5), 2000}), g_timers.back());
    EXPECT_EQ(0, count(BTA_MSE_MN_CLOSE_EVT));
    // nor the Disconnect: the client ends as if the link had closed
    t = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    memset(t, 0, sizeof *t);
    t->event = (UINT16)(BTA_MSE_MN_TIMER_EVT + 5);
    g_mbox.push_back(t);
    pump();
    EXPECT_EQ(1, count(BTA_MSE_MN_CLOSE_EVT));
    EXPECT_EQ(1, count(BTA_MSE_SEND_NOTIF_EVT, BTA_MA_STATUS_FAIL));
    EXPECT_FALSE(bta_mse_cb.ccb[5].in_use);
}

TEST_F(MseMn, AnsweredAbortReportsFailure) {
    notify(BTA_MA_EVT_NEW_MSG, "TELECOM/MSG/INBOX");
    obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
    BTA_MseMnAbort(2);
    pump();
    obx(BTA_MSE_MN_OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE);
    ASSERT_EQ("abort", g_reqs.back().what);
    obx(BTA_MSE_MN_OBX_ABORT_RSP_EVT, OBX_RSP_OK);
    EXPECT_EQ(1, count(BTA_MSE_SEND_NOTIF_EVT, BTA_MA_STATUS_FAIL));
    // the client stays connected for the next report
    EXPECT_EQ(BTA_MSE_MN_CONN_ST, bta_mse_cb.ccb[5].state);
    g_reqs.clear();
    notify(BTA_MA_EVT_MEMORY_FULL, "");
    EXPECT_EQ(1u, g_reqs.size());
}

}  // namespace
