// The CNTIN query against a host that answers on cue and a chip answer recorded from a
// measurement: every path ends in one result, with the reference switched off.
#include "zrpe_cntinmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrpe_poseng.h"
#include "zrpe_reqsm.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

std::vector<u32> g_host;

void HostRefFreq(ZrEngine*, u32 state) {
    g_host.push_back(state);
}

// A measurement the chip reported for a reference 212.5 ppb off, 18 ppb uncertain.
const s32 kRecordedStatus = 1;
const f64 kRecordedOffset = 2.125e-7;
const f64 kRecordedUnc = 18.0;

class CntinTest : public ::testing::Test {
  protected:
    CntinTest()
        : log(&sink),
          cb(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
             nullptr),
          pe(nullptr, &settings, &pump, &cb, 0),
          mgr(&pump, &pe, &pe.ReqSm(), &cb) {
        cb.m_refFreq = &HostRefFreq;
        g_host.clear();
        sink.ms = 1000;
        log.record.UpdateClock();
    }

    void At(u32 ms) {
        sink.ms = ms;
        pump.Run();
    }
    void Frq(u32 kind, u32 flags, s32 offset = 0, u16 unc = 0) {
        status.offset = offset;
        status.uncertainty = unc;
        status.state = kind;
        status.flags = flags;
        status.value = 0;
        mgr.GotSetFrq(&status);
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (auto& l : sink.lines)
            if (l.find(text) != std::string::npos) n++;
        return n;
    }
    const ZrReqSm& Sm() const { return pe.ReqSm(); }

    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrSettings settings;
    ZrEngineCallbacks cb;
    ZrPosEng pe;
    ZrPeCntinMgr mgr;
    ZrRefFreqStatus status;
};

TEST_F(CntinTest, MeasuresAndReportsTheRecordedAnswer) {
    mgr.GotCntinReq();
    EXPECT_EQ(g_host, (std::vector<u32>{ZR_FREQ_REQUEST}));
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    EXPECT_EQ(Count("ZrQuillCtrl::MeasureCNTIN(T)"), 1u);
    mgr.SetCntinMeas(kRecordedStatus, kRecordedOffset, kRecordedUnc);
    EXPECT_EQ(Count("ZrPeCntinMgr::SetCntinMeas(1, 212.500000, 18.000000)"), 1u);
    EXPECT_EQ(Count("ZrQuillCtrl::MeasureCNTIN(F)"), 1u);
    EXPECT_EQ(g_host, (std::vector<u32>{ZR_FREQ_REQUEST, ZR_FREQ_QUERY}));
    EXPECT_EQ(Sm().cntinResults, 0u);
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    ASSERT_EQ(Sm().cntinResults, 1u);
    EXPECT_EQ(Sm().cntinStatus, 1);
    EXPECT_DOUBLE_EQ(Sm().cntinOffset, kRecordedOffset);
    EXPECT_DOUBLE_EQ(Sm().cntinUncPpb, kRecordedUnc);
    EXPECT_EQ(g_host, (std::vector<u32>{ZR_FREQ_REQUEST, ZR_FREQ_QUERY, ZR_FREQ_OFF}));
    // Back in idle: a second query starts afresh and takes its own measurement.
    mgr.GotCntinReq();
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    mgr.SetCntinMeas(1, -1e-8, 5);
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    ASSERT_EQ(Sm().cntinResults, 2u);
    EXPECT_DOUBLE_EQ(Sm().cntinOffset, -1e-8);
}

// Steps: 'R' query request, 'F' host status (kind, flags), 'M' chip report (status),
// 'T' clock to ms and a pump turn, 'S' stop request.
struct Step {
    char op;
    s32 a;
    u32 b;
};
struct Case {
    const char* name;
    std::vector<Step> steps;
    s32 result;  // -1: none
    std::vector<u32> host;
    u32 chipStops;
};

TEST_F(CntinTest, EveryPathEndsInOneResult) {
    const u32 R = ZR_FREQ_REQUEST, Q = ZR_FREQ_QUERY, O = ZR_FREQ_OFF;
    const std::vector<Case> cases = {
        {"host never ready", {{'R', 0, 0}, {'T', 2999, 0}, {'T', 3001, 0}}, 4, {R, O}, 0},
        {"host refuses", {{'R', 0, 0}, {'F', 2, 0}}, 5, {R, O}, 0},
        {"chip silent", {{'R', 0, 0}, {'F', 1, 0}, {'T', 5500, 0}, {'T', 5501, 0}}, 3, {R, O}, 1},
        {"chip fails", {{'R', 0, 0}, {'F', 1, 0}, {'M', 2, 0}}, 2, {R, O}, 1},
        {"trouble during", {{'R', 0, 0}, {'F', 1, 0}, {'F', 1, 2}}, 5, {R, O}, 1},
        {"bit 0 during is no trouble",
         {{'R', 0, 0}, {'F', 1, 0}, {'F', 1, 1}, {'M', 1, 0}, {'F', 1, 0}},
         1,
         {R, Q, O},
         1},
        {"no confirmation",
         {{'R', 0, 0}, {'F', 1, 0}, {'M', 1, 0}, {'T', 2999, 0}, {'T', 3001, 0}},
         4,
         {R, Q, O},
         1},
        {"unstable after", {{'R', 0, 0}, {'F', 1, 0}, {'M', 1, 0}, {'F', 1, 1}}, 5, {R, Q, O}, 1},
        {"stop while waiting", {{'R', 0, 0}, {'S', 0, 0}}, 5, {R, O}, 0},
        {"stop while measuring", {{'R', 0, 0}, {'F', 1, 0}, {'S', 0, 0}}, 5, {R, O}, 1},
        {"stop while idle", {{'S', 0, 0}}, -1, {}, 0},
        {"report while idle", {{'M', 1, 0}}, -1, {}, 0},
        // The second report is dropped: the good one is still to be confirmed.
        {"late report dropped",
         {{'R', 0, 0}, {'F', 1, 0}, {'M', 1, 0}, {'M', 2, 0}, {'F', 1, 0}},
         1,
         {R, Q, O},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeCntinMgr m(&pump, &pe, &pe.ReqSm(), &cb);
        g_host.clear();
        sink.lines.clear();
        sink.ms = 1000;
        log.record.UpdateClock();
        u32 before = Sm().cntinResults;
        s32 last = -1;
        for (const Step& s : c.steps) {
            switch (s.op) {
                case 'R':
                    m.GotCntinReq();
                    break;
                case 'F':
                    status = {0, 0, (u32)s.a, s.b, 0};
                    m.GotSetFrq(&status);
                    break;
                case 'M':
                    m.SetCntinMeas(s.a, s.a == 1 ? kRecordedOffset : 0, kRecordedUnc);
                    break;
                case 'T':
                    At((u32)s.a);
                    break;
                case 'S':
                    m.StopCntinReq();
                    break;
            }
            if (Sm().cntinResults != before) {
                EXPECT_EQ(Sm().cntinResults, before + 1) << "more than one result";
                last = Sm().cntinStatus;
            }
        }
        EXPECT_EQ(last, c.result);
        EXPECT_EQ(g_host, c.host);
        EXPECT_EQ(Count("ZrQuillCtrl::MeasureCNTIN(T)"), c.chipStops);
        EXPECT_EQ(Count("ZrQuillCtrl::MeasureCNTIN(F)"), c.chipStops);
        if (c.result == 1) {
            EXPECT_DOUBLE_EQ(Sm().cntinOffset, kRecordedOffset);
        }
        // Whatever came before, the machine takes a new query.
        g_host.clear();
        m.GotCntinReq();
        EXPECT_EQ(g_host, (std::vector<u32>{R}));
        m.StopCntinReq();
    }
}

TEST_F(CntinTest, TimeoutsComeOnlyAfterTheirDelay) {
    mgr.GotCntinReq();
    At(3000);  // exactly 2000 ms
    EXPECT_EQ(Sm().cntinResults, 0u);
    Frq(ZRPE_REFFRQ_RUNNING, 0);  // measuring from 3000
    At(7500);
    EXPECT_EQ(Sm().cntinResults, 0u);
    At(7501);
    ASSERT_EQ(Sm().cntinResults, 1u);
    EXPECT_EQ(Sm().cntinStatus, 3);
}

TEST_F(CntinTest, NoHostCallbackEndsAtOnce) {
    cb.m_refFreq = nullptr;
    mgr.GotCntinReq();
    EXPECT_EQ(Sm().cntinResults, 0u);
    At(1001);
    ASSERT_EQ(Sm().cntinResults, 1u);
    EXPECT_EQ(Sm().cntinStatus, 4);
    EXPECT_TRUE(g_host.empty());
}

TEST_F(CntinTest, HostSuppliedValue) {
    // While a query waits: the value is the result and also the reference-clock assistance.
    mgr.GotCntinReq();
    Frq(ZRPE_REFFRQ_HOST_VALUE, 0, -75, 40000);
    ASSERT_EQ(Sm().cntinResults, 1u);
    EXPECT_EQ(Sm().cntinStatus, 1);
    EXPECT_DOUBLE_EQ(Sm().cntinOffset, -75);
    EXPECT_DOUBLE_EQ(Sm().cntinUncPpb, 40000);
    EXPECT_EQ(pe.ReqSm().GetInput().refClk.offsetPpb, -75);
    EXPECT_EQ(pe.ReqSm().GetInput().refClk.uncertaintyPpb, 0x7FFF);  // saturated, not wrapped
    EXPECT_EQ(g_host, (std::vector<u32>{ZR_FREQ_REQUEST, ZR_FREQ_OFF}));

    // While idle: forwarded, no result.
    g_host.clear();
    Frq(ZRPE_REFFRQ_HOST_VALUE, 0, 33, 12);
    EXPECT_EQ(Sm().cntinResults, 1u);
    EXPECT_EQ(pe.ReqSm().GetInput().refClk.offsetPpb, 33);
    EXPECT_EQ(pe.ReqSm().GetInput().refClk.uncertaintyPpb, 12);
    EXPECT_TRUE(g_host.empty());
}

TEST_F(CntinTest, GoodMeasurementLeftByAFailedConfirmationDoesNotBlockTheNext) {
    mgr.GotCntinReq();
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    mgr.SetCntinMeas(1, kRecordedOffset, kRecordedUnc);
    Frq(ZRPE_REFFRQ_RUNNING, 4);  // confirmation fails: result 5
    ASSERT_EQ(Sm().cntinResults, 1u);
    EXPECT_EQ(Sm().cntinStatus, 5);
    mgr.GotCntinReq();
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    mgr.SetCntinMeas(1, 3e-8, 9);
    Frq(ZRPE_REFFRQ_RUNNING, 0);
    ASSERT_EQ(Sm().cntinResults, 2u);
    EXPECT_EQ(Sm().cntinStatus, 1);
    EXPECT_DOUBLE_EQ(Sm().cntinOffset, 3e-8);
}

}  // namespace
