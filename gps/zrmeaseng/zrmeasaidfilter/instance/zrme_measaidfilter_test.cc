// The facade: one instance in its storage block, filled with 0xA5 around its life; the
// listener reaches every member; resets by satellite and in full.
#include "zrme_measaidfilter.h"

#include <gtest/gtest.h>

#include "zrutl_test_sink.h"

namespace {

// Counts the callbacks so a test can tell whether one ran and how often; kind & 3 keeps the index
// inside clock.
struct Listener : ZrMeAidListener {
    void ClockEvents(u32 kind, const ZrUtlSet96&) override { ++clock[kind & 3]; }
    void UserDynamicsChange(u32, u32) override { ++dyn; }
    void WordStats(bool, u32) override {}
    void SsUpdate(float, u8, u16 sv) override { ss.push_back(sv); }
    u32 clock[4] = {0, 0, 0, 0};
    u32 dyn = 0;
    std::vector<u16> ss;
};

// A measurement of satellite sv at t seconds on channel 0; the tests vary only the satellite and
// the time.
ZrMeDspMeas Rec(u8 sv, double t) {
    ZrMeDspMeas m(255);
    m.Reset(sv);
    m.m_ucChan = 0;
    for (u32 f : {ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP, ZRME_DSP_SS, ZRME_DSP_EP}) m.m_otFlags.Insert(f);
    m.m_dTimeSec = t;
    m.m_dDopplerUnc = 1e-9;
    m.m_fCodeUncSec = 1e-7f;
    m.m_fSs = -130;
    return m;
}

// Set by Keep, the callback given to Destroy, to the block it is handed.
u8* g_seen = nullptr;
void Keep(void* p, u32) {
    g_seen = (u8*)p;
}

TEST(ZrMeasAidFilter, OneInstanceFilledWith0xA5AroundItsLife) {
    u32 size = 0;
    u8* mem = ZrMeasAidFilter::Storage(size);
    ASSERT_GT(size, 1000u);
    ZrMeasAidFilter* a = ZrMeasAidFilter::Create(nullptr, false, 0, 0);
    EXPECT_EQ((void*)a, (void*)mem);
    // With true as the second argument Create hands back the living instance.
    EXPECT_EQ(ZrMeasAidFilter::Create(nullptr, true, 0, 0), a);
    ZrMeasAidFilter::Destroy(nullptr);
    u32 bad = 0;
    // The whole block has to read 0xA5 after Destroy, so a single byte left over from the instance
    // fails the test.
    for (u32 i = 0; i < size; ++i) bad += mem[i] != 0xA5;
    EXPECT_EQ(bad, 0u);
    ZrMeasAidFilter* b = ZrMeasAidFilter::Create(nullptr, false, 0, 0x40);
    EXPECT_TRUE(b->IsLowerAcqThresholds());
    g_seen = nullptr;
    ZrMeasAidFilter::Destroy(Keep);
    EXPECT_EQ(g_seen, mem);
    ZrMeasAidFilter::Destroy(nullptr);  // nothing left to destroy
}

TEST(ZrMeasAidFilterDeath, ExistingOnlyBeforeAnyInstanceIsFatal) {
    // The statement runs in a child process, which must exit with code 2 and print the text below.
    // An instance left alive by an earlier test would let Create succeed here.
    EXPECT_EXIT(ZrMeasAidFilter::Create(nullptr, true, 0, 0), ::testing::ExitedWithCode(2),
                "zrme_measaidfilter:61");
}

TEST(ZrMeasAidFilter, ListenerAndResets) {
    ZrTestSink sink;
    ZrTestLog log(&sink, 0);
    Listener l;
    ZrMeasAidFilter* f = ZrMeasAidFilter::Create(nullptr, false, 0, 0);
    f->SetAidListener(&l);
    f->SetDspMeas(Rec(3, 9.9995));
    f->SetDspMeas(Rec(4, 9.9995));
    EXPECT_EQ(l.ss.size(), 2u);
    f->MsmtsComplete(10000, true, false, false, true, -163.0f);
    EXPECT_GT(l.clock[2], 0u);  // the epoch close's deferred event
    f->SetUserDynamicLimits(30, 1.0f);
    // Six closes one second apart, yet dyn must end at 1: the change is reported once, not at each
    // close.
    for (u32 t = 11000; t <= 16000; t += 1000) f->MsmtsComplete(t, true, false, false, true, -163.0f);
    EXPECT_EQ(l.dyn, 1u);
    EXPECT_EQ(f->GetUserDynamic().m_eState, ZRME_DYN_DRIVING);
    EXPECT_NE(f->GetDspMeas(3), nullptr);
    // A satellite number clears that satellite alone, while 0 also clears the remaining one.
    f->ResetMeas(3);
    EXPECT_EQ(f->GetDspMeas(3), nullptr);
    EXPECT_NE(f->GetDspMeas(4), nullptr);
    f->ResetMeas(0);
    EXPECT_EQ(f->GetDspMeas(4), nullptr);
    // The instance still refers to l, a local, so it has to go before the test returns.
    ZrMeasAidFilter::Destroy(nullptr);
}

}  // namespace
