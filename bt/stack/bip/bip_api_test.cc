// The imaging API's checks before anything is posted, and the start of the roles as the
// stack task runs it: the results of refused calls, the start events of the roles.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "bip_int.h"
#include "gki.h"
#include "gki_test_env.h"

namespace {

struct Ev {
    UINT8 evt, status;
    int data;  // the first byte the data points at, -1 for none
};
std::vector<Ev> events;
void cb(UINT8 evt, void* data, UINT8 status) {
    events.push_back({evt, status, data ? *(UINT8*)data : -1});
}

class BipApi : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        OBX_Init();
        BIP_Init();
        events.clear();
    }
    // a start message run as the stack task would
    template <class T>
    void run_start(UINT8 ind, const T& rec) {
        std::vector<UINT8> b(sizeof(tBIP_MSG) + sizeof rec);
        tBIP_MSG* m = (tBIP_MSG*)b.data();
        memset(m, 0, sizeof *m);
        m->hdr.event = BIP_MSG_EVT(ind, BIP_API_START);
        memcpy(b.data() + sizeof(tBIP_MSG), &rec, sizeof rec);
        m->p_param = b.data() + sizeof(tBIP_MSG);
        bip_proc_btu_event(&m->hdr);
    }
};

TEST_F(BipApi, RefusedCallsPostNothing) {
    tBIP_HANDLE_REC h = {"0000001"};
    // the initiator has no functions before its SDP result: every operation is refused
    EXPECT_EQ(BIP_BAD_PARAM, BIP_GetRequest(BIP_INITIATOR_HANDLE, BIP_OP_GET_CAPS, NULL));
    EXPECT_EQ(BIP_BAD_PARAM, BIP_PutRequest(BIP_INITIATOR_HANDLE, BIP_OP_DELETE, &h));
    // with the push service's functions: out of range codes, a missing record, a display
    // command outside 1..4
    bip_cb.role[BIP_IND_INITIATOR].service = BIP_SVC_DISPLAY;
    bip_cb.role[BIP_IND_INITIATOR].fns = 0x3B;
    for (UINT8 op : {0, 10})
        EXPECT_EQ(BIP_BAD_PARAM, BIP_GetRequest(BIP_INITIATOR_HANDLE, op, NULL)) << (int)op;
    EXPECT_EQ(BIP_BAD_PARAM, BIP_PutRequest(BIP_INITIATOR_HANDLE, BIP_OP_PUT_IMAGE, NULL));
    char handle[8] = "0000002";
    for (UINT8 c : {0, 5}) {
        tBIP_DISPLAY_REQ d = {handle, c};
        EXPECT_EQ(BIP_BAD_PARAM, BIP_PutRequest(BIP_INITIATOR_HANDLE, BIP_OP_REMOTE_DISPLAY, &d)) << (int)c;
    }
    tBIP_DISPLAY_REQ d = {NULL, 2};
    EXPECT_EQ(BIP_OK, BIP_PutRequest(BIP_INITIATOR_HANDLE, BIP_OP_REMOTE_DISPLAY, &d));
    // not an operation of the service
    EXPECT_EQ(BIP_BAD_PARAM, BIP_GetRequest(BIP_INITIATOR_HANDLE, BIP_OP_GET_LIST, NULL));
    EXPECT_EQ(BIP_OK, BIP_GetRequest(BIP_INITIATOR_HANDLE, BIP_OP_GET_CAPS, NULL));
    // the server calls on client handles and the other way round
    EXPECT_EQ(BIP_BAD_PARAM, BIP_GetResponse(BIP_INITIATOR_HANDLE, BIP_OP_GET_CAPS, &h));
    EXPECT_EQ(BIP_BAD_PARAM, BIP_GetRequest(BIP_RESPONDER_HANDLE, BIP_OP_GET_CAPS, NULL));
    EXPECT_EQ(BIP_NOT_CLIENT, BIP_AbortRequest(BIP_RESPONDER_HANDLE));
    EXPECT_EQ(BIP_BAD_PARAM, BIP_Close(BIP_INITIATOR_HANDLE));
    EXPECT_EQ(BIP_OK, BIP_Close(BIP_RESPONDER_HANDLE));
    for (UINT8 r : {3, 8}) EXPECT_EQ(BIP_NO_RESOURCES, BIP_Auth(r, NULL)) << (int)r;
    // a store name of none is a message without parameters; another code is refused
    EXPECT_EQ(BIP_OK, BIP_PutResponse(BIP_RESPONDER_HANDLE, BIP_OP_STORE_NAME, NULL));
    UINT8 code = 0x20;
    EXPECT_EQ(BIP_BAD_PARAM, BIP_PutResponse(BIP_RESPONDER_HANDLE, 0x88, &code));
    EXPECT_EQ(BIP_BAD_PARAM, BIP_StartResponder(NULL));
    // no connection at the responder: no peer for the secondary client
    tBIP_SECONDARY_CLIENT_START sc = {cb, BIP_SVC_REF_OBJ, {0}, 0, 0};
    EXPECT_EQ(BIP_NO_RESOURCES, BIP_ConRefService(&sc));
    EXPECT_EQ(0, BIP_CheckService(BIP_RESPONDER_HANDLE));
    EXPECT_EQ(0, BIP_CheckService(3));
}

TEST_F(BipApi, TheRolesStartOnceAndOnlyForTheirServices) {
    tBIP_RESPONDER_START r;
    memset(&r, 0, sizeof r);
    r.p_cback = cb;
    r.scn = 6;
    r.features = 0x0003;  // two push variants
    r.functions = 0x3;
    run_start(BIP_IND_RESPONDER, r);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(1, events[0].status);
    r.features = 0x0010;
    r.functions = 0x1E1;
    run_start(BIP_IND_RESPONDER, r);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(0, events[1].status);
    EXPECT_EQ(BIP_RESPONDER_HANDLE, events[1].data);
    // started already
    run_start(BIP_IND_RESPONDER, r);
    EXPECT_EQ(2, events.back().status);
    EXPECT_EQ(-1, events.back().data);

    tBIP_INITIATOR_START i;
    memset(&i, 0, sizeof i);
    i.p_cback = cb;
    i.service = 7;  // not a primary service
    run_start(BIP_IND_INITIATOR, i);
    EXPECT_EQ(4, events.back().status);
    // a channel given: every function of the service at once, without SDP
    i.service = BIP_SVC_PULL;
    i.scn = 9;
    run_start(BIP_IND_INITIATOR, i);
    EXPECT_EQ(0, events.back().status);
    EXPECT_EQ(BIP_SVC_PULL, BIP_CheckService(BIP_INITIATOR_HANDLE));
    EXPECT_EQ(bip_ir_max_funcs[BIP_SVC_PULL - 1], bip_cb.role[BIP_IND_INITIATOR].fns);

    tBIP_SECONDARY_START s;
    memset(&s, 0, sizeof s);
    s.p_cback = cb;
    s.service = 3;
    run_start(BIP_IND_SEC_SERVER, s);
    EXPECT_EQ(1, events.back().status);
    EXPECT_EQ(0, events.back().data);  // a handle of 0
    s.service = BIP_SVC_ARCH_OBJ;
    s.functions = 0xFFFFF;
    s.scn = 7;
    run_start(BIP_IND_SEC_SERVER, s);
    EXPECT_EQ(0, events.back().status);
    EXPECT_EQ(0x7E1u, bip_cb.role[BIP_IND_SEC_SERVER].fns);  // the service's own only
}

}  // namespace
