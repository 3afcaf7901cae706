#include <gtest/gtest.h>

#include <map>

#include "zrpe_msmtmgr.h"
#include "zrpe_reqsm.h"
#include "zrutl_test_sink.h"

namespace {

// A scripted WAAS manager.
struct Waas : ZrReqSmWaasView {
    std::map<u32, u32> msgs, timeLeft;
    std::map<u32, u8> ura;
    std::map<u32, bool> msg0;
    u32 GetMsgCount(u32 id) override { return msgs[id]; }
    bool IsMsg0Received(u32 id) override { return msg0[id]; }
    bool GetSbasSat(u32 id, u8* u) override {
        if (!ura.count(id)) return false;
        *u = ura[id];
        return true;
    }
    u32 GetEphTimeLeft(u32 id) override { return timeLeft[id]; }
};

struct NvLog : ZrUtlNvSink {
    void WriteNv(u32, const char*, u32) override { ++writes; }
    int writes = 0;
};

class SbasTest : public testing::Test {
  protected:
    void SetUp() override { sm.SetSbasSources(&msmt, &waas); }
    bool Ask(u32 id, u32 lms) {
        msmt.m_uMeasLms = lms;
        return sm.SbasStateMachine(id);
    }
    s32 State(u32 id) {
        for (auto& t : sm.sbasTrack)
            if (t.svId == id) return t.state;
        return -1;
    }
    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrPeMsmtMgr msmt;
    Waas waas;
    ZrHsmEventPump pump;  // the machines need the pump's reserved events
    ZrReqSm sm;
};

TEST_F(SbasTest, VerificationEndsInTrackOrProbation) {
    struct Case {
        const char* name;
        u32 messages;  // during the 240 s verification
        bool answer;
        s32 state;
        const char* log;
    } cases[] = {
        {"100 messages: 41.7 %", 100, false, 2,
         "SbasStateMachine:Probation  SvId:40  numMsgs:100  perc:41.7"},
        {"120 messages: 50 %", 120, true, 3,
         "SbasStateMachine:Track  SvId:40  Eph:{Not recevied}  numMsgs:120"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZrReqSm m;
        m.SetSbasSources(&msmt, &waas);
        waas.msgs[40] = 1000;
        msmt.m_uMeasLms = 10000;
        EXPECT_TRUE(m.SbasStateMachine(40));  // aided while verifying
        msmt.m_uMeasLms = 200000;
        EXPECT_TRUE(m.SbasStateMachine(40));
        waas.msgs[40] = 1000 + c.messages;
        msmt.m_uMeasLms = 250000;
        EXPECT_EQ(m.SbasStateMachine(40), c.answer);
        EXPECT_EQ(m.sbasTrack[0].state, c.state);
        EXPECT_NE(sink.All().find(c.log), std::string::npos) << sink.All();
        // probation and track last 600 s, then the satellite starts over
        msmt.m_uMeasLms = 250000 + 599000;
        EXPECT_EQ(m.SbasStateMachine(40), c.answer);
        msmt.m_uMeasLms = 250000 + 600000;
        m.SbasStateMachine(40);
        EXPECT_EQ(m.sbasTrack[0].state, 0);
    }
}

TEST_F(SbasTest, NavigationDataDuringVerificationTracksAtOnce) {
    EXPECT_TRUE(Ask(35, 1000));
    EXPECT_EQ(State(35), 1);
    waas.ura[35] = 3;
    waas.timeLeft[35] = 1000;
    EXPECT_TRUE(Ask(35, 5000));
    EXPECT_EQ(State(35), 3);
    EXPECT_EQ(sm.sbasTrack[0].trackEndLms, 5000u - 120000u + 1000000u);
    EXPECT_NE(sink.All().find("SbasStateMachine:Track  SvId:35  Eph:{URA:3  TimeLeftS:1000}"),
              std::string::npos);
}

TEST_F(SbasTest, EventsThatDisableOrRefuse) {
    // a bad URA or a type-0 message disables for good, until a low SEP resets
    EXPECT_TRUE(Ask(33, 1000));
    waas.ura[33] = 9;
    waas.timeLeft[33] = 500;
    EXPECT_FALSE(Ask(33, 2000));
    EXPECT_EQ(State(33), 4);
    EXPECT_NE(sink.All().find("Permantently disabled SvId:33 due to URA:9"), std::string::npos);
    EXPECT_FALSE(Ask(33, 900000));
    EXPECT_TRUE(Ask(34, 1000));
    waas.msg0[34] = true;
    EXPECT_FALSE(Ask(34, 2000));
    EXPECT_EQ(State(34), 4);
    // three records: a fourth satellite is never aided
    EXPECT_TRUE(Ask(36, 1000));
    EXPECT_FALSE(Ask(37, 1000));
    EXPECT_EQ(State(37), -1);
    // SEP below -7 refuses every one, logs each new value once and sends them to idle
    msmt.m_fSep = -7.5f;
    sink.lines.clear();
    EXPECT_FALSE(Ask(33, 3000));
    EXPECT_FALSE(Ask(33, 4000));
    EXPECT_FALSE(Ask(36, 4000));
    EXPECT_EQ(State(33), 0);
    EXPECT_EQ(State(36), 0);
    size_t n = 0;
    for (auto& l : sink.lines) n += l.find("SEP too low  SvId:33  SEP:-7.50") != std::string::npos;
    EXPECT_EQ(n, 1u);
    EXPECT_DEATH(sm.SbasStateMachine(52), "");
}

TEST_F(SbasTest, SignalEnvironment) {
    NvLog nv;
    msmt.m_pNvSink = &nv;
    float three[3] = {-130, -131, -132};
    msmt.SignalEnvParameter(3, three);  // fewer than four: unchanged
    EXPECT_EQ(msmt.m_fSep, 0.0f);
    float lv[6] = {-140, -125, -150, -126, -127, -128};
    msmt.SignalEnvParameter(6, lv);
    EXPECT_FLOAT_EQ(msmt.m_fSepAvg, -126.5f);  // the four strongest
    EXPECT_FLOAT_EQ(msmt.m_fSep, 3.5f);
    EXPECT_EQ(nv.writes, 1);  // the first value is always written
    // small moves are not rewritten; a move of 1 dB or more is
    float lv2[4] = {-127, -127, -127, -127};
    msmt.SignalEnvParameter(4, lv2);
    EXPECT_EQ(nv.writes, 1);
    float lv3[4] = {-10, -10, -10, -10};
    msmt.SignalEnvParameter(4, lv3);
    EXPECT_EQ(nv.writes, 2);
    EXPECT_NE(sink.All().find("SignalEnvParameter: "), std::string::npos);
}

}  // namespace
