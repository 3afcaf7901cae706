#include "zrhsm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrutl_test_sink.h"

namespace {

enum { SIG_A = 5, SIG_B, SIG_C, SIG_D, SIG_E, SIG_G, SIG_NONE };

// top > s0 > {s1 > s11, s2 > s21 > s211}
class TestHsm : public ZrHsm {
  public:
    TestHsm() { m_trace.Init("peTest", -1, 0); }
    std::vector<std::string> log;
    void Note(const char* s, const char* what) { log.push_back(std::string(s) + ":" + what); }
    bool Common(const char* name, const ZrHsmEvent* e) {
        if (!e) return false;
        if (e->signal == Q_ENTRY_SIG)
            Note(name, "ENTRY");
        else if (e->signal == Q_EXIT_SIG)
            Note(name, "EXIT");
        else
            return false;
        return true;
    }
    std::string Take() {
        std::string s;
        for (auto& l : log) s += (s.empty() ? "" : " ") + l;
        log.clear();
        return s;
    }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&S0);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState S0(ZrHsm* me, const ZrHsmEvent* e) {
        TestHsm* t = static_cast<TestHsm*>(me);
        if (t->Common("s0", e)) return ZR_HSM_HANDLED;
        switch (e->signal) {
            case Q_INIT_SIG:
                t->Note("s0", "INIT");
                me->InitTran(&S1);
                return ZR_HSM_HANDLED;
            case SIG_E:
                me->TranDyn(&S211);
                return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    static ZrHsmPseudoState S1(ZrHsm* me, const ZrHsmEvent* e) {
        TestHsm* t = static_cast<TestHsm*>(me);
        if (t->Common("s1", e)) return ZR_HSM_HANDLED;
        switch (e->signal) {
            case Q_INIT_SIG:
                t->Note("s1", "INIT");
                me->InitTran(&S11);
                return ZR_HSM_HANDLED;
            case SIG_A:
                me->TranDyn(&S1);
                return ZR_HSM_HANDLED;
            case SIG_B:
                me->TranDyn(&S11);
                return ZR_HSM_HANDLED;
            case SIG_C:
                me->TranDyn(&S2);
                return ZR_HSM_HANDLED;
            case SIG_D:
                me->TranDyn(&S0);
                return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&S0);
    }
    static ZrHsmPseudoState S11(ZrHsm* me, const ZrHsmEvent* e) {
        TestHsm* t = static_cast<TestHsm*>(me);
        if (t->Common("s11", e)) return ZR_HSM_HANDLED;
        if (e->signal == SIG_G) {
            me->TranDyn(&S211);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&S1);
    }
    static ZrHsmPseudoState S2(ZrHsm* me, const ZrHsmEvent* e) {
        TestHsm* t = static_cast<TestHsm*>(me);
        if (t->Common("s2", e)) return ZR_HSM_HANDLED;
        switch (e->signal) {
            case Q_INIT_SIG:
                t->Note("s2", "INIT");
                me->InitTran(&S21);
                return ZR_HSM_HANDLED;
            case SIG_C:
                me->TranDyn(&S1);
                return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&S0);
    }
    static ZrHsmPseudoState S21(ZrHsm* me, const ZrHsmEvent* e) {
        TestHsm* t = static_cast<TestHsm*>(me);
        if (t->Common("s21", e)) return ZR_HSM_HANDLED;
        if (e->signal == Q_INIT_SIG) {
            t->Note("s21", "INIT");
            me->InitTran(&S211);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&S2);
    }
    static ZrHsmPseudoState S211(ZrHsm* me, const ZrHsmEvent* e) {
        TestHsm* t = static_cast<TestHsm*>(me);
        if (t->Common("s211", e)) return ZR_HSM_HANDLED;
        switch (e->signal) {
            case SIG_D:
                me->TranDyn(&S21);
                return ZR_HSM_HANDLED;
            case SIG_G:
                me->TranDyn(&S0);
                return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&S21);
    }
};

class ZrhsmTest : public testing::Test {
  protected:
    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrHsmEventPump pump;  // builds the reserved events
};

TEST_F(ZrhsmTest, InitialTransitionEntersOutermostFirst) {
    TestHsm m;
    m.SetInitial(&TestHsm::Initial);
    m.Init(nullptr);
    EXPECT_EQ(m.Take(), "s0:ENTRY s0:INIT s1:ENTRY s1:INIT s11:ENTRY");
    EXPECT_EQ(m.GetState(), &TestHsm::S11);
    EXPECT_TRUE(m.IsIn(&TestHsm::S1));
    EXPECT_TRUE(m.IsIn(&TestHsm::S0));
    EXPECT_TRUE(m.IsIn(&ZrHsm::Top));
    EXPECT_FALSE(m.IsIn(&TestHsm::S2));
}

TEST_F(ZrhsmTest, TransitionTable) {
    struct Case {
        ZrHsmState from;
        u8 signal;
        const char* trace;
        ZrHsmState to;
    } cases[] = {
        // Self-transition: exit and re-enter, then the initial transition again.
        {&TestHsm::S11, SIG_A, "s11:EXIT s1:EXIT s1:ENTRY s1:INIT s11:ENTRY", &TestHsm::S11},
        // Parent to direct child: the child only.
        {&TestHsm::S11, SIG_B, "s11:EXIT s11:ENTRY", &TestHsm::S11},
        // Siblings, with nested initial transitions.
        {&TestHsm::S11, SIG_C, "s11:EXIT s1:EXIT s2:ENTRY s2:INIT s21:ENTRY s21:INIT s211:ENTRY",
         &TestHsm::S211},
        {&TestHsm::S211, SIG_C, "s211:EXIT s21:EXIT s2:EXIT s1:ENTRY s1:INIT s11:ENTRY", &TestHsm::S11},
        // To the parent: exit only, then the parent's initial transition.
        {&TestHsm::S11, SIG_D, "s11:EXIT s1:EXIT s0:INIT s1:ENTRY s1:INIT s11:ENTRY", &TestHsm::S11},
        {&TestHsm::S211, SIG_D, "s211:EXIT s21:INIT s211:ENTRY", &TestHsm::S211},
        // Across the tree through the common ancestor.
        {&TestHsm::S11, SIG_G, "s11:EXIT s1:EXIT s2:ENTRY s21:ENTRY s211:ENTRY", &TestHsm::S211},
        {&TestHsm::S211, SIG_G, "s211:EXIT s21:EXIT s2:EXIT s0:INIT s1:ENTRY s1:INIT s11:ENTRY",
         &TestHsm::S11},
        // A superstate's handler: first exits from the current state up to it.
        {&TestHsm::S211, SIG_E, "s211:EXIT s21:EXIT s2:EXIT s2:ENTRY s21:ENTRY s211:ENTRY", &TestHsm::S211},
        {&TestHsm::S11, SIG_E, "s11:EXIT s1:EXIT s2:ENTRY s21:ENTRY s211:ENTRY", &TestHsm::S211},
        // Nobody handles it: dropped at the top.
        {&TestHsm::S211, SIG_NONE, "", &TestHsm::S211},
    };
    for (auto& c : cases) {
        TestHsm m;
        m.SetInitial(&TestHsm::Initial);
        m.Init(nullptr);
        if (c.from == &TestHsm::S211) {
            ZrHsmEvent g{SIG_G, 0};
            m.Dispatch(&g);
        }
        ASSERT_EQ(m.GetState(), c.from);
        m.Take();
        ZrHsmEvent e{c.signal, 0};
        m.Dispatch(&e);
        EXPECT_EQ(m.Take(), c.trace) << "signal " << (int)c.signal;
        EXPECT_EQ(m.GetState(), c.to) << "signal " << (int)c.signal;
    }
}

// Six levels below the top are more than a transition may enter.
ZrHsmPseudoState N1(ZrHsm*, const ZrHsmEvent*) {
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
ZrHsmPseudoState N2(ZrHsm*, const ZrHsmEvent*) {
    return ZR_HSM_SUPER(&N1);
}
ZrHsmPseudoState N3(ZrHsm*, const ZrHsmEvent*) {
    return ZR_HSM_SUPER(&N2);
}
ZrHsmPseudoState N4(ZrHsm*, const ZrHsmEvent*) {
    return ZR_HSM_SUPER(&N3);
}
ZrHsmPseudoState N5(ZrHsm*, const ZrHsmEvent*) {
    return ZR_HSM_SUPER(&N4);
}
ZrHsmPseudoState N6(ZrHsm*, const ZrHsmEvent*) {
    return ZR_HSM_SUPER(&N5);
}
ZrHsmPseudoState ToN5(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&N5);
    return ZR_HSM_HANDLED;
}
ZrHsmPseudoState ToN6(ZrHsm* me, const ZrHsmEvent*) {
    me->InitTran(&N6);
    return ZR_HSM_HANDLED;
}

TEST_F(ZrhsmTest, NestingLimit) {
    TestHsm ok;
    ok.SetInitial(&ToN5);
    ok.Init(nullptr);
    EXPECT_EQ(ok.GetState(), &N5);
    TestHsm deep;
    deep.SetInitial(&ToN6);
    EXPECT_EXIT(deep.Init(nullptr), testing::ExitedWithCode(2), "Assertion failed in zrhsm_qhsm.cc");
}

TEST_F(ZrhsmTest, MisuseIsFatal) {
    TestHsm m;
    EXPECT_EXIT(m.Init(nullptr), testing::ExitedWithCode(2), "zrhsm_qhsm.cc");  // no SetInitial
    m.SetInitial(&TestHsm::Initial);
    m.Init(nullptr);
    EXPECT_EXIT(m.Init(nullptr), testing::ExitedWithCode(2), "zrhsm_qhsm.cc");  // twice
    EXPECT_EXIT(m.TranDyn(&ZrHsm::Top), testing::ExitedWithCode(2), "zrhsm_dyn.cc");
    EXPECT_EXIT(m.TranDyn(&TestHsm::S2), testing::ExitedWithCode(2), "zrhsm_dyn.cc");  // outside a handler
    ZrHsmTrace t;
    EXPECT_EXIT(t.Init("xeName", -1, 0), testing::ExitedWithCode(2), "zrhsm_log.cc");
    EXPECT_EXIT(t.Init("pe", -1, 0), testing::ExitedWithCode(2), "zrhsm_log.cc");
}

TEST_F(ZrhsmTest, TraceLines) {
    ZrHsmTrace me, pe, off;
    me.Init("mesmSo", 3, 0x36);
    pe.Init("peReqSm", -1, 0x36);
    log.record.SetFacMask(0);
    off.Init("peOff", -1, 0x36);  // disabled when built
    log.record.SetFacMask(0xFFFFFFFF);
    ZrHsmEvent entry{Q_ENTRY_SIG, 0}, start{7, 2}, eleven{11, 1}, high{40, 0}, meUser{10, 4}, meNamed{9, 4};
    me.LogState("Tracking", &entry);
    me.LogState("Tracking", &meUser);
    me.LogState("Tracking", &meNamed);
    pe.LogState("Idle", &start);
    pe.LogState("Idle", &eleven);
    pe.LogState("Idle", &high);
    pe.LogState("initial", nullptr);
    off.LogState("Idle", &start);
    std::vector<std::string> want = {"#000000I ->smSo03::Tracking(Q_ENTRY_SIG,0)\n",
                                     "#000000I ->smSo03::Tracking(10,4)\n",
                                     "#000000I ->smSo03::Tracking(DSP2SO_NOEGYFOUND,4)\n",
                                     "#000000I ->ReqSm::Idle(US2PE_START_REQUEST,2)\n",
                                     "#000000I ->ReqSm::Idle(11,1)\n",
                                     "#000000I ->ReqSm::Idle(40,0)\n",
                                     "#000000I ->ReqSm::initial(Q_INIT,0)\n"};
    EXPECT_EQ(sink.lines, want);
    // Enabled when built but disabled now: no line.
    sink.lines.clear();
    log.record.SetPriMask(0);
    pe.LogState("Idle", &start);
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_STREQ(zrhsm_pe_signal_name(36), "ME2PE_FRQ_MEASURED");
    EXPECT_EQ(zrhsm_pe_signal_name(37), nullptr);
}

TEST(ZrhsmQueue, CapacityLifoAndEmpty) {
    ZrHsmQueue q;
    q.Init(nullptr, 0);
    EXPECT_EQ(q.PostFifo(5, 0), 1u);
    EXPECT_EQ(q.PostFifo(6, 0), 0u);
    ZrHsmEvent ring[4];
    q.Init(ring, 4);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q.PostFifo((u8)(10 + i), (u8)i), 1u);
    EXPECT_EQ(q.PostFifo(20, 0), 0u);
    EXPECT_EQ(q.HighWater(), 4);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q.Get().signal, 10 + i);
    EXPECT_EQ(q.ReadyFlags(), 0);
    ZrHsmEvent e = q.Get();
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(q.HighWater(), 4);

    q.Init(ring, 4);
    q.PostFifo('A', 0);
    q.PostFifo('B', 0);
    q.PostFifo('C', 0);
    q.PostLifo('N', 0);
    std::string order;
    for (ZrHsmEvent x = q.Get(); x.signal; x = q.Get()) order += (char)x.signal;
    EXPECT_EQ(order, "NABC");
    // Wrap-around of LIFO posts at the ring start.
    q.Init(ring, 2);
    q.PostLifo('A', 0);
    q.PostLifo('B', 0);
    q.PostLifo('C', 0);
    order.clear();
    for (ZrHsmEvent x = q.Get(); x.signal; x = q.Get()) order += (char)x.signal;
    EXPECT_EQ(order, "CBA");
}

struct Recorder : ZrHsmActive {
    Recorder(const char* name, std::string* out, char id) : ZrHsmActive(name, 0), out(out), id(id) {}
    std::string* out;
    char id;
    Recorder* forwardTo = nullptr;
    ZrHsmTimer t1, t2;
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        Recorder* r = static_cast<Recorder*>(me);
        if (e->signal >= Q_USER_SIG) {
            *r->out += r->id;
            *r->out += (char)('0' + e->signal % 10);
            if (r->forwardTo && e->signal == 9) r->forwardTo->m_queue.PostFifo(8, 0);
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    void Go(u8 prio, ZrHsmEvent* storage, u32 n) {
        SetInitial(&Initial);
        Start(prio, storage, n, nullptr);
    }
};

class ZrhsmPumpTest : public ZrhsmTest {};

TEST_F(ZrhsmPumpTest, PriorityOrderAndNestedPosts) {
    std::string out;
    ZrHsmEvent qa[8], qb[8];
    Recorder a("peA", &out, 'a'), b("peB", &out, 'b');
    a.Go(49, qa, 8);
    b.Go(10, qb, 8);
    pump.Add(&a);
    pump.Add(&b);
    a.forwardTo = &b;
    a.m_queue.PostFifo(5, 0);
    a.m_queue.PostFifo(9, 0);
    a.m_queue.PostFifo(6, 0);
    b.m_queue.PostFifo(7, 0);
    EXPECT_EQ(pump.FindReady(), 10);
    EXPECT_EQ(pump.Run(), (u32)ZRHSM_NO_TIMEOUT_MS);
    // b first; a's event 9 posts to b, which runs before a's remaining 6.
    EXPECT_EQ(out, "b7a5a9b8a6");
    EXPECT_EQ(pump.FindReady(), -1);
}

TEST_F(ZrhsmPumpTest, RemovedObjectKeepsItsEvents) {
    std::string out;
    ZrHsmEvent qa[4];
    Recorder a("peA", &out, 'a');
    a.Go(3, qa, 4);
    pump.Add(&a);
    pump.Remove(&a);
    a.m_queue.PostFifo(5, 0);
    pump.Run();
    EXPECT_EQ(out, "");
    pump.Add(&a);
    pump.Run();
    EXPECT_EQ(out, "a5");
}

TEST_F(ZrhsmPumpTest, TimersDueDelaysAndCatchUp) {
    std::string out;
    ZrHsmEvent qa[8];
    Recorder a("peA", &out, 'a');
    a.Go(20, qa, 8);
    pump.Add(&a);
    sink.ms = 1000;
    log.record.UpdateClock();
    a.t1.FireIn(&a, 5, 0, 100);
    EXPECT_EQ(pump.Run(), 101u);  // clock 1000: 100 left, answer + 1
    sink.ms = 1100;
    EXPECT_EQ(pump.Run(), 2u);  // exactly due: not fired yet
    EXPECT_EQ(out, "");
    sink.ms = 1101;
    pump.Run();
    EXPECT_EQ(out, "a5");
    EXPECT_EQ(a.t1.Mode(), 0);
    EXPECT_EQ(pump.Run(), (u32)ZRHSM_NO_TIMEOUT_MS);

    // Periodic timer after a 3.5 s gap: once per turn, start advancing one period each time.
    out.clear();
    sink.ms = 2000;
    log.record.UpdateClock();
    a.t2.FireEvery(&a, 6, 0, 1000);
    sink.ms = 5500;
    EXPECT_EQ(pump.Run(), 1u);  // overdue still
    EXPECT_EQ(a.t2.StartMs(), 3000u);
    pump.Run();
    pump.Run();
    EXPECT_EQ(a.t2.StartMs(), 5000u);
    EXPECT_EQ(out, "a6a6a6");
    EXPECT_EQ(pump.Run(), 501u);
    EXPECT_EQ(out, "a6a6a6");
    a.t2.Disarm();
    EXPECT_EQ(pump.Run(), (u32)ZRHSM_NO_TIMEOUT_MS);
}

TEST_F(ZrhsmPumpTest, LaterLinkedTimerFiresFirst) {
    std::string out;
    ZrHsmEvent qa[8];
    Recorder a("peA", &out, 'a');
    a.Go(20, qa, 8);
    pump.Add(&a);
    a.t1.FireIn(&a, 5, 0, 10);
    a.t2.FireIn(&a, 6, 0, 10);
    sink.ms = 50;
    pump.Run();
    EXPECT_EQ(out, "a6a5");
    // Re-arming restarts from now; FireIn on a periodic timer makes it one-shot.
    out.clear();
    a.t1.FireEvery(&a, 7, 0, 10);
    a.t1.FireIn(&a, 7, 0, 20);
    EXPECT_EQ(a.t1.Mode(), 1);
    sink.ms = 71;
    pump.Run();
    EXPECT_EQ(out, "a7");
    EXPECT_EQ(a.t1.Mode(), 0);
}

TEST_F(ZrhsmPumpTest, PumpMisuseIsFatal) {
    std::string out;
    ZrHsmEvent qa[1];
    Recorder a("peA", &out, 'a');
    a.SetInitial(&Recorder::Initial);
    EXPECT_EXIT(a.Start(61, qa, 1, nullptr), testing::ExitedWithCode(2), "zrhsm_active.cc");
    a.Start(60, qa, 0, nullptr);
    EXPECT_EXIT(a.m_queue.PostFifo(0, 0), testing::ExitedWithCode(2), "zrhsm_queue.cc");
    // A due timer whose owner's queue is full.
    pump.Add(&a);
    a.m_queue.PostFifo(5, 0);
    a.t1.FireIn(&a, 6, 0, 0);
    sink.ms = 10;
    log.record.UpdateClock();
    EXPECT_EXIT(a.TickTimers(), testing::ExitedWithCode(2), "zrhsm_active.cc");
}

}  // namespace
