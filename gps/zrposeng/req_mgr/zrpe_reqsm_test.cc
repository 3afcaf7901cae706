// The request manager's input block: the pending stack and its two copy forms.
#include <gtest/gtest.h>

#include "zrpe_reqsm.h"
#include "zrrequest.h"

namespace {

// Requests are only pushed and popped here: their addresses are all that matters.
ZrRequest* fake(int i) {
    return reinterpret_cast<ZrRequest*>(static_cast<uintptr_t>(0x1000 + 16 * i));
}

TEST(ReqSmInput, EmptyAfterConstruction) {
    ZrReqSmInput in;
    EXPECT_EQ(in.PopRequest(), nullptr);
    EXPECT_EQ(in.pendingCount, 0);
    EXPECT_TRUE(in.kinds.IsEmpty());
    EXPECT_TRUE(in.ephSats.IsEmpty());
    EXPECT_TRUE(in.almSats.IsEmpty());
}

TEST(ReqSmInput, SixAtMostAndLastInFirstOut) {
    ZrReqSmInput in;
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(in.PushRequest(fake(i)));
    EXPECT_FALSE(in.PushRequest(fake(6)));
    EXPECT_EQ(in.pendingCount, 6);
    for (int i = 5; i >= 0; --i) EXPECT_EQ(in.PopRequest(), fake(i));
    EXPECT_EQ(in.PopRequest(), nullptr);
    EXPECT_EQ(in.pendingCount, 0);
    for (ZrRequest* p : in.pending) EXPECT_EQ(p, nullptr);
}

TEST(ReqSmInput, CopyFormsWithAndWithoutRequests) {
    ZrReqSmInput in;
    in.PushRequest(fake(1));
    in.PushRequest(fake(2));
    in.kinds.Insert(ZRASST_TIME);
    in.ephSats.Insert(7);
    in.almSats.Insert(3);
    in.time.week = 1500;
    in.timeUncMs = 250;
    ZrReqSmInput whole(in);
    EXPECT_EQ(whole.pendingCount, 2);
    EXPECT_EQ(whole.pending[0], fake(1));
    EXPECT_EQ(whole.pending[1], fake(2));
    ZrReqSmInput bare;
    bare.CopyWithoutRequests(in);
    EXPECT_EQ(bare.pendingCount, 2);  // the count comes along, the pointers do not
    EXPECT_EQ(bare.pending[0], nullptr);
    EXPECT_EQ(bare.pending[1], nullptr);
    for (const ZrReqSmInput* c : {&whole, &bare}) {
        EXPECT_TRUE(c->kinds.IsMember(ZRASST_TIME));
        EXPECT_TRUE(c->ephSats.IsMember(7));
        EXPECT_TRUE(c->almSats.IsMember(3));
        EXPECT_EQ(c->time.week, 1500);
        EXPECT_EQ(c->timeUncMs, 250);
    }
    // The copies are independent of the original.
    in.ephSats.Remove(7);
    EXPECT_TRUE(whole.ephSats.IsMember(7));
}

int g_done;
void done(ZrRequest*) {
    ++g_done;
}

TEST(ReqSm, RemovePendingKeepsTheOthersInOrder) {
    zrmem_init();
    ZrHsmEventPump pump;  // a machine needs the pump's reserved events
    ZrReqSm sm;
    ZrRequest* r[3];
    g_done = 0;
    for (auto& x : r) {
        x = ZrRequest::CreateSingleShot(30, 50, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(x, nullptr);
        x->SetDoneCb(done);
        ASSERT_TRUE(sm.GetInput().PushRequest(x));
    }
    sm.RemovePending(r[1]);
    EXPECT_EQ(g_done, 1);
    ASSERT_EQ(sm.GetInput().pendingCount, 2);
    EXPECT_EQ(sm.GetInput().pending[0], r[0]);
    EXPECT_EQ(sm.GetInput().pending[1], r[2]);
    sm.RemovePending(r[1]);  // no longer there: nothing happens
    EXPECT_EQ(g_done, 1);
    sm.DropPending();
    EXPECT_EQ(g_done, 3);
    EXPECT_EQ(sm.GetInput().pendingCount, 0);
}

}  // namespace
