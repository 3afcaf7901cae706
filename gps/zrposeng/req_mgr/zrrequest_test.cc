/*
 * Exercises the ZrRequest factories through their fields, kind names, log text and status
 * callback. The tests create requests, compare what the factory stored with what was asked for,
 * and release them again, because six live requests are the limit. A sink captures the log lines
 * for text checks, and a failed creation is seen through two globals that the callback writes.
 */
#include "zrrequest.h"

#include <gtest/gtest.h>

#include "zrutl_test_sink.h"

namespace {

int g_status = -1;
// The start value is neither null nor a real request, so the later check for nullptr passes only
// if the callback ran and was handed null.
ZrRequest* g_statusReq = (ZrRequest*)1;
void status(ZrRequest* r, u32 code) {
    g_status = (int)code;
    g_statusReq = r;
}

class RequestTest : public testing::Test {
  protected:
    void SetUp() override { zrmem_init(); }
    // The log takes the sink's address, so the sink is declared first: members are built in this
    // order and destroyed in reverse.
    ZrTestSink sink;
    ZrTestLog log{&sink};
};

TEST_F(RequestTest, FactoriesSetKindsAndDefaults) {
    // A periodic interval of 10000 gives timeout 10, while 9999 gives -1. With timeout 30,
    // accuracy -5 becomes 100 and 401 becomes 400, but -1 passes through; with timeout 0 even -5
    // is kept.
    struct Case {
        ZrRequest* r;
        u32 kind;
        s16 timeout;
        s32 accuracy;
    } cases[] = {
        {ZrRequest::CreatePeriodic(10000, -1, 50, status, nullptr, nullptr), ZR_REQ_PERIODIC, 10, 50},
        {ZrRequest::CreatePeriodic(9999, -1, 50, status, nullptr, nullptr), ZR_REQ_PERIODIC, -1, 50},
        {ZrRequest::CreateSingleShot(30, -5, 3, status, nullptr, nullptr), ZR_REQ_SINGLE_SHOT, 30, 100},
        {ZrRequest::CreateSingleShot(30, 401, 0, status, nullptr, nullptr), ZR_REQ_SINGLE_SHOT, 30, 400},
        {ZrRequest::CreateSingleShot(30, -1, 0, status, nullptr, nullptr), ZR_REQ_SINGLE_SHOT, 30, -1},
        {ZrRequest::CreateSingleShot(0, -5, 0, status, nullptr, nullptr), ZR_REQ_SINGLE_SHOT, 0, -5},
    };
    for (auto& c : cases) {
        ASSERT_NE(c.r, nullptr);
        EXPECT_EQ(c.r->kind, c.kind);
        EXPECT_EQ(c.r->timeout, c.timeout);
        EXPECT_EQ(c.r->accuracy, c.accuracy);
        EXPECT_EQ(c.r->maxDuration, -1);
        EXPECT_EQ(c.r->gsvRate, 1);
        EXPECT_EQ(c.r->stopAfterWord, 1);
        EXPECT_EQ(c.r->satellite, 255);
        EXPECT_EQ(c.r->doneCb, nullptr);
    }
    EXPECT_EQ(cases[2].r->age, 3);
    int warnings = 0;
    // Each matching line adds 1. The two expected lines belong to the cases whose accuracy was
    // changed, -5 and 401 with timeout 30.
    for (auto& l : sink.lines) warnings += l.find("Warning: Requested accuracy") != std::string::npos;
    EXPECT_EQ(warnings, 2);
    EXPECT_NE(sink.All().find("$000000W Warning: Requested accuracy is negative, using default instead."),
              std::string::npos);
    for (auto& c : cases) ZrRequest::Release(c.r);
}

TEST_F(RequestTest, EveryKindAndItsName) {
    // These six requests are alive together and use up the room, which the refused seventh
    // creation below depends on.
    ZrRequest* r[] = {
        ZrRequest::CreateMeasPeriodic(20000, 50, 1, status, nullptr, nullptr, nullptr, 1),
        ZrRequest::CreateCollectEph(status, nullptr, nullptr),
        ZrRequest::CreateQueryCntin(status, nullptr, nullptr),
        ZrRequest::CreateQuerySyncin(5, nullptr, nullptr, nullptr, status, nullptr, nullptr),
        ZrRequest::CreateTimer(3, 500, nullptr, status, nullptr, nullptr),
        ZrRequest::CreateQueryGpsData(0x21, status, nullptr, nullptr, nullptr),
    };
    const char* names[] = {"ZR_REQ_MEAS_PERIODIC", "ZR_REQ_COLLECT_EPH", "ZR_REQ_QUERY_CNTIN",
                           "ZR_REQ_QUERY_SYNCIN",  "ZR_REQ_TIMER",       "ZR_REQ_QUERY_GPS_DATA"};
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(r[i], nullptr);
        EXPECT_STREQ(r[i]->GetKindName(), names[i]);
    }
    EXPECT_EQ(r[0]->timeout, 20);
    EXPECT_EQ(r[0]->enhanced, 1);
    EXPECT_EQ(r[1]->accuracy, 400);
    EXPECT_EQ(r[2]->accuracy, 100);
    EXPECT_EQ(r[4]->period, 500u);
    EXPECT_EQ(r[4]->repeatCount, 3u);
    EXPECT_EQ(r[5]->dataMask, 0x21u);
    // A seventh request cannot be created: the factory reports it with no request and 3.
    EXPECT_EQ(ZrRequest::CreateQueryRqdAsstData(status, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(g_status, 3);
    EXPECT_EQ(g_statusReq, nullptr);
    ZrRequest::Release(r[3]);
    ZrRequest* again = ZrRequest::CreateQueryRqdAsstData(status, nullptr, nullptr, nullptr);
    EXPECT_EQ(again, r[3]);  // the freed element comes back
    EXPECT_STREQ(again->GetKindName(), "ZR_REQ_QUERY_RQD_ASST_DATA");
    // Drops what the creations logged, so that the searches below can match only the output of
    // Print.
    sink.lines.clear();
    r[5]->Print(0x36);
    EXPECT_NE(sink.All().find("ZR_REQ_QUERY_GPS_DATA("), std::string::npos);
    EXPECT_NE(sink.All().find(") cb=(Snrctp ydlt)  data=0x21\n"), std::string::npos);
    // The new request has the same address as r[3], so the loop skips it and the release after the
    // loop frees it exactly once.
    for (ZrRequest* x : r)
        if (x != r[3]) ZrRequest::Release(x);
    ZrRequest::Release(again);
}

TEST_F(RequestTest, FactoryTestsAndFrequencyScans) {
    ZrRequest* a = ZrRequest::CreateFactoryTest(60, 0, 3, 1, 20, 10, status, nullptr, nullptr);
    ZrRequest* b = ZrRequest::CreateFactoryTest(40, 0, 3, 1, 20, 10, status, nullptr, nullptr);
    // A frequency scan is stored as a request of the factory test kind; its fourth argument comes
    // back as acqTime.
    ZrRequest* c = ZrRequest::CreateFrqScan(1, 2, 3, 4, 1, status, nullptr, nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->satellite, 255);
    EXPECT_EQ(a->timeout, 20);
    EXPECT_EQ(a->accuracy, 100);
    sink.lines.clear();
    b->Print(0x36);
    EXPECT_NE(sink.All().find("PRN=127(255) items=3 mode=1 max_duration=20"), std::string::npos)
        << sink.All();
    ZrFrqScanParams p;
    c->GetFrqScanParams(&p);
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.acqTime, 4u);
    EXPECT_EQ(c->averaging, 0xFFFF);
    EXPECT_EQ(c->kind, (u32)ZR_REQ_FACTORY_TEST);
    // A third argument of -1 leaves maxDuration at -1, while 60 is stored as given.
    c->SetStopAfter(3, 4, -1, 7);
    EXPECT_EQ(c->maxDuration, -1);
    c->SetStopAfter(3, 4, 60, 7);
    EXPECT_EQ(c->maxDuration, 60);
    EXPECT_EQ(c->validFixLimit, 3);
    ZrRequest::Release(a);
    ZrRequest::Release(b);
    ZrRequest::Release(c);
}

TEST_F(RequestTest, UnknownKindIsFatal) {
    ZrRequest* r = ZrRequest::CreateCollectEph(status, nullptr, nullptr);
    r->kind = 11;
    // The exit check runs the call in a child process, so the request still exists here and has to
    // be released.
    EXPECT_EXIT(r->GetKindName(), testing::ExitedWithCode(2), "zrrequest.cc");
    ZrRequest::Release(r);
}

}  // namespace
