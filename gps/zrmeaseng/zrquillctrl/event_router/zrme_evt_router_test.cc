/*
 * Drives the event router with small state machines that record what reaches them. A machine is
 * started with its own queue and then registered in a role. A dispatch runs the machine's handler
 * before it returns, while a post waits until the pump runs. The tests also pin down the signal
 * name table and the asserts that guard the roles.
 */
#include "zrme_evt_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrme_signal_name.h"
#include "zrutl_test_sink.h"

namespace {

struct Machine : ZrHsmActive {
    Machine() : ZrHsmActive("meTest", 0) { SetInitial(&Initial); }
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        // Reserved signals, up to and including Q_USER_SIG, go on to the top state, so got holds
        // just the signals a test sent.
        if (e->signal > Q_USER_SIG) {
            static_cast<Machine*>(me)->got.push_back(e->signal);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    void Go(u8 prio) { Start(prio, q, 4, nullptr); }
    ZrHsmEvent q[4];
    std::vector<u8> got;
};

class ZrMeEvtRouterTest : public ::testing::Test {
  protected:
    // The sink is declared before the log that writes to it and the pump before the router that
    // uses it, so each outlives its user.
    ZrMeEvtRouterTest() : log(&sink), evt(pump) {}
    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
};

TEST_F(ZrMeEvtRouterTest, DispatchIsNowPostWaitsForThePump) {
    Machine am, dsp, so, init;
    am.Go(48);
    dsp.Go(17);
    so.Go(24 + 3);
    init.Go(30);
    evt.RegisterAcqMgr(&am);
    evt.RegisterChannel(&dsp, 17);
    evt.RegisterSo(3, &so);
    evt.SetAsicInit(&init);
    evt.DispatchToDsp(17, {AI2DSP_GOT_PACKET_SEQ_OK, 0});
    // Checked before the pump has run, which proves that the handler ran inside the dispatch call.
    EXPECT_EQ(dsp.got, std::vector<u8>{AI2DSP_GOT_PACKET_SEQ_OK});
    evt.DispatchToAsicInit({AI2AI_MEIF_MESSAGE, 0});
    EXPECT_EQ(init.got, std::vector<u8>{AI2AI_MEIF_MESSAGE});
    evt.PostToAcqMgr({AM2AM_STOP_ASIC, 0});
    evt.PostToSo(3, {AM2SO_REACQ, 0});
    EXPECT_TRUE(am.got.empty());
    EXPECT_TRUE(so.got.empty());
    pump.Run();
    EXPECT_EQ(am.got, std::vector<u8>{AM2AM_STOP_ASIC});
    EXPECT_EQ(so.got, std::vector<u8>{AM2SO_REACQ});
    // A channel without a DSP object drops the event.
    evt.DispatchToDsp(5, {AI2DSP_GOT_PACKET_SEQ_OK, 0});
    EXPECT_NE(sink.All().find("<EVT_ROUTER><RegisterChannel><ChNum=17>"), std::string::npos);
    evt.UnregisterChannel(&dsp, 17);
    EXPECT_NE(sink.All().find("<EVT_ROUTER><UN-RegisterChannel><ChNum=17>"), std::string::npos);
    evt.DispatchToDsp(17, {AI2DSP_GOT_PACKET_SEQ_OK, 0});
    // Still the one event from before: the dispatch after unregistering was dropped without an
    // assert.
    EXPECT_EQ(dsp.got.size(), 1u);
    evt.UnregisterSo(3, &so);
    evt.ClearAsicInit(&init);
    evt.UnregisterAcqMgr(&am);
    evt.UnregisterAcqMgr(&am);  // none registered: nothing
}

TEST_F(ZrMeEvtRouterTest, SignalNames) {
    EXPECT_STREQ(zrme_get_signal_name(0), "Q_EMPTY_SIG");
    EXPECT_STREQ(zrme_get_signal_name(52), "AI2DSP_GOT_PACKET_SEQ_OK");
    EXPECT_STREQ(zrme_get_signal_name(146), "PE2ME_NEW_PWR_STATE");
    EXPECT_STREQ(zrme_get_signal_name(121), "CM2AM_SEND_DEFERED_EVENT");
    EXPECT_EQ(zrme_get_signal_name(54), nullptr);
    EXPECT_EQ(zrme_get_signal_name(147), nullptr);
    u32 named = 0;
    for (u32 s = 0; s < 300; ++s) named += zrme_get_signal_name(s) != nullptr;
    // The total catches a name gained or lost anywhere below 300, which the single probes above
    // would miss.
    EXPECT_EQ(named, 118u);
    for (u32 s = 122; s <= 135; ++s) EXPECT_EQ(zrme_get_signal_name(s), nullptr) << s;
}

using ZrMeEvtRouterDeathTest = ZrMeEvtRouterTest;

// EXPECT_DEATH runs its statement in a child process, so a failed call leaves this process's
// router as it was.
TEST_F(ZrMeEvtRouterDeathTest, RoleMisuseIsFatal) {
    Machine a, b;
    a.Go(10);
    b.Go(11);
    EXPECT_DEATH(evt.DispatchToAcqMgr({55, 0}), "Assertion failed");
    EXPECT_DEATH(evt.PostToPmm({38, 0}), "Assertion failed");
    EXPECT_DEATH(evt.DispatchToDsp(18, {52, 0}), "Assertion failed");
    EXPECT_DEATH(evt.RegisterChannel(&a, 18), "Assertion failed");
    evt.RegisterChannel(&a, 2);
    EXPECT_DEATH(evt.RegisterChannel(&b, 2), "Assertion failed");
    // Unregistering needs the object that holds the slot: b is refused and a still has to be
    // removed below.
    EXPECT_DEATH(evt.UnregisterChannel(&b, 2), "Assertion failed");
    evt.UnregisterChannel(&a, 2);
    evt.SetBlind(&a);
    EXPECT_DEATH(evt.SetBlind(&b), "Assertion failed");
    EXPECT_DEATH(evt.ClearBlind(&b), "Assertion failed");
    evt.ClearBlind(&a);
}

}  // namespace
