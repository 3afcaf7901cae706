// The SV queue, the search-object container and the search object's list walks.
#include "zrme_so_cont.h"

#include <gtest/gtest.h>

#include <vector>

#include "zrutl_test_sink.h"

namespace {

// Exercises the satellite queue on its own, then a search-object container wired to a real event
// pump, router and aid filter but to null managers. The container tests create objects through one
// helper that terminates both strategy lists, fetch them by slot index, and set their public
// fields directly to stand in for progress in a search. List walks are called step by step, so the
// order of calls inside a test is part of what it checks. Fatal assertions are expected as process
// exits with code 2.
std::vector<int> Ids(const ZrMeSvQueue& q) {
    std::vector<int> v;
    for (s16 i = 0; i < q.Count(); ++i) v.push_back(q.At(i));
    return v;
}

// Insertion order is lost here: the set {5, 3} reaches the queue as 3, 5.
ZrUtlSet96 Set(std::initializer_list<u32> ids) {
    ZrUtlSet96 s;
    for (u32 i : ids) s.Insert(i);
    return s;
}

TEST(ZrMeSvQueue, OrderAndMembership) {
    ZrMeSvQueue q;
    EXPECT_EQ(q.Front(), -1);
    EXPECT_EQ(q.PopFront(), -1);
    q.PushBack(7);
    q.PushFrontSet(Set({5, 3}));
    EXPECT_EQ(Ids(q), (std::vector<int>{3, 5, 7}));
    q.PushBack(5);
    EXPECT_EQ(Ids(q), (std::vector<int>{3, 5, 7}));
    // Pushing an id that is already queued leaves it where it stands, even at the front: 7 stays
    // last.
    q.PushFront(7);
    EXPECT_EQ(Ids(q), (std::vector<int>{3, 5, 7}));
    q.PushFront(9);
    EXPECT_EQ(Ids(q), (std::vector<int>{9, 3, 5, 7}));
    q.PushBackSet(Set({1, 3, 12}));
    EXPECT_EQ(Ids(q), (std::vector<int>{9, 3, 5, 7, 1, 12}));
    q.Remove(5);
    q.RemoveSet(Set({9, 12, 40}));
    EXPECT_EQ(Ids(q), (std::vector<int>{3, 7, 1}));
    EXPECT_FALSE(q.Contains(5));
    EXPECT_EQ(q.PopFront(), 3);
    EXPECT_FALSE(q.Contains(3));
    EXPECT_EQ(q.Front(), 7);
    ZrMeSvQueue c;
    ZrMeSvQueue::Copy(c, q);
    EXPECT_EQ(Ids(c), Ids(q));
    EXPECT_TRUE(c.Contains(1));
}

// A set goes in whole or not at all. With 69 queued, {80, 81} would make 71, so neither enters and
// 2 stays at the front; {80} alone makes 70 and fits.
TEST(ZrMeSvQueue, CapacityIsSeventy) {
    ZrMeSvQueue q;
    for (u32 i = 1; i <= 70; ++i) q.PushBack((u8)i);
    EXPECT_EQ(q.Count(), 70);
    q.PushBack(71);
    EXPECT_EQ(q.Count(), 70);
    EXPECT_FALSE(q.Contains(71));
    q.PushFrontSet(Set({80}));
    EXPECT_EQ(q.Front(), 1);
    q.PopFront();
    q.PushFrontSet(Set({80, 81}));  // two would not fit
    EXPECT_EQ(q.Front(), 2);
    q.PushFrontSet(Set({80}));
    EXPECT_EQ(q.Front(), 80);
}

// Members are built in declaration order, so the router and the filter must stay above the
// container that receives them in its constructor.
class ZrMeSoContTest : public ::testing::Test {
  protected:
    ZrMeSoContTest()
        : log(&sink),
          evt(pump),
          aid(ZrMeasAidFilter::Create(nullptr, false, 0, 0)),
          cont(nullptr, nullptr, &evt, nullptr, aid) {}
    ~ZrMeSoContTest() override {
        // The objects go before the aid filter is destroyed, because the container member itself
        // is torn down only after this body has run.
        for (u32 i = 0; i < ZRME_MAX_SO; ++i) cont.DestroySo(i);
        ZrMeasAidFilter::Destroy(nullptr);
    }
    s32 Create(s16 chan, u8 sv, std::vector<u32> srch = {3, 4}, std::vector<u32> reacq = {18, 19, 20},
               bool any = false) {
        // Both lists end with a 0 entry, added here on the helper's own copies so that callers
        // pass only real ids.
        srch.push_back(0);
        reacq.push_back(0);
        return cont.CreateNormalSrchObj(chan, sv, 1, srch.data(), reacq.data(), false, false, 0, false, 0, 0,
                                        0, -1, any);
    }
    ZrMeSrchObj* So(s32 i) { return cont.GetSo((u32)i, nullptr); }

    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt;
    ZrMeasAidFilter* aid;
    ZrMeSoCont cont;
};

TEST_F(ZrMeSoContTest, SlotsAreTakenLowestFirstAndGivenBack) {
    EXPECT_EQ(Create(0, 5), 0);
    EXPECT_EQ(Create(1, 6), 1);
    EXPECT_EQ(Create(2, 7), 2);
    EXPECT_TRUE(cont.IsUsed(1));
    cont.DestroySo(1);
    EXPECT_FALSE(cont.IsUsed(1));
    EXPECT_EQ(Create(3, 8), 1);
    EXPECT_EQ(So(1)->m_ucSvId, 8);
    EXPECT_EQ(So(1)->Priority(), 25);
    EXPECT_TRUE(cont.GetSvSet(1).IsMember(8));
    u8 sv;
    s32 aux;
    EXPECT_EQ(cont.GetSv(2, &sv, &aux), 0u);
    EXPECT_EQ(sv, 7);
    EXPECT_EQ(aux, -1);
    // The last argument is the slot to leave out: satellite 7 sits in slot 2, so asking with 0
    // finds it and asking with 2 does not.
    EXPECT_TRUE(cont.IsSvSearchedElsewhere(7, 0));
    EXPECT_FALSE(cont.IsSvSearchedElsewhere(7, 2));
    EXPECT_FALSE(cont.IsSvTrackedElsewhere(7, 0));
    So(2)->m_ulPhase = 3;
    EXPECT_TRUE(cont.IsSvTrackedElsewhere(7, 0));
    EXPECT_TRUE(cont.IsTracking(2));
    // Destroying a free slot leaves it alone.
    cont.DestroySo(9);
    EXPECT_NE(sink.All().find("Normal SO 1 destroyed"), std::string::npos);
}

// A refusal with -2 takes no slot, which is why the first accepted satellite still gets index 0.
// The final helper argument lifts the channel rule, letting 34 onto channel 3.
TEST_F(ZrMeSoContTest, SbasAndQzssOnlyOnTheSbasChannel) {
    EXPECT_EQ(Create(3, 33), -2);
    EXPECT_EQ(Create(3, 66), -2);
    EXPECT_FALSE(cont.IsUsed(0));
    EXPECT_EQ(Create(8, 33), 0);
    EXPECT_EQ(Create(3, 34, {3}, {18}, true), 1);
    EXPECT_FALSE(cont.IsMultiSbasActive());
    So(0)->m_ulPhase = 2;
    So(1)->m_ulPhase = 3;
    EXPECT_TRUE(cont.IsMultiSbasActive());
}

TEST_F(ZrMeSoContTest, NineteenthCreationIsFatal) {
    // Satellites 1 to 18 stay below the SBAS range, so none of these creations is turned down for
    // its channel and all the slots really fill.
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) ASSERT_EQ(Create((s16)(i % 8), (u8)(1 + i)), (s32)i);
    EXPECT_EXIT(Create(0, 30), ::testing::ExitedWithCode(2), "");
}

// Nine ids are given, yet the stored length is 8: seven ids and the closing 0 at index 7. The walk
// then stays on that 0, so further calls return 0 again and the index does not grow.
TEST_F(ZrMeSoContTest, ListsAreCutAtSevenAndWalkedWithoutPassingTheEnd) {
    s32 i = Create(0, 5, {3, 4, 5, 6, 7, 9, 10, 12, 13}, {3});
    ZrMeSrchObj* so = So(i);
    EXPECT_EQ(so->m_ucSrchListLen, 8);
    EXPECT_EQ(so->m_alSrchList[7], 0u);
    EXPECT_EQ(so->m_alSrchList[6], 10u);
    so->StartSearch();  // the initial state took the first entry
    std::vector<u32> walk;
    for (int k = 0; k < 9; ++k) walk.push_back(so->NextSearchState());
    EXPECT_EQ(walk, (std::vector<u32>{3, 4, 5, 6, 7, 9, 10, 0, 0}));
    EXPECT_EQ(so->m_ucSrchListIdx, 7);
    EXPECT_STREQ(zrme_so_strategy_name(walk[0]), "ScanBin2000");
    EXPECT_STREQ(zrme_so_strategy_name(0), "WaitHereToBeKilled");
}

TEST_F(ZrMeSoContTest, MicroBinOnlyInTheFirstFixPhaseAndDrillsUnderTheLimit) {
    // Each id appears twice because a refused entry is still consumed. The first 16 is refused and
    // the second granted once the first-fix flag is set; the same happens with the two 11s as the
    // limit flag is set and cleared.
    ZrMeSrchObj* so = So(Create(0, 5, {16, 16, 11, 11}));
    so->StartSearch();
    EXPECT_EQ(so->NextSearchState(), 0u);
    so->m_bFirstFix = true;
    EXPECT_EQ(so->NextSearchState(), 16u);
    so->m_bFirstFix = false;
    so->m_abReacqLimit[0] = true;
    EXPECT_EQ(so->NextSearchState(), 0u);  // LssBin is a forbidden drill
    so->m_abReacqLimit[0] = false;
    EXPECT_EQ(so->NextSearchState(), 11u);
    // Ids without a row in the search walk.
    ZrMeSrchObj* b = So(Create(1, 6, {1, 18, 2, 40}));
    b->StartSearch();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b->NextSearchState(), 0u);
}

TEST_F(ZrMeSoContTest, ReacquisitionWalk) {
    ZrMeSrchObj* so = So(Create(0, 5, {3}, {18, 19, 20, 4}));
    so->m_ulNowTargetLms = 1234;
    // The first argument rewinds to the start of the list, the second skips the list and asks for
    // the direct strategy. The rewind also copies the current target time into the object.
    EXPECT_EQ(so->NextReacqState(true, false), 18u);
    EXPECT_EQ(so->m_ulTargetTimeLms, 1234u);
    EXPECT_EQ(so->NextReacqState(false, false), 19u);
    EXPECT_EQ(so->NextReacqState(false, false), 20u);
    EXPECT_EQ(so->NextReacqState(false, false), 0u);  // id 4 has no row here
    EXPECT_EQ(so->NextReacqState(true, true), 6u);    // direct: FastBin5000
    // Limited and forbidden: only a forced fast reacquisition goes on.
    so->m_abReacqLimit[1] = true;
    // A fresh object already counts 19 as forbidden, yet the walk above handed it out; only with
    // the limit flag set does the ban stop the walk.
    EXPECT_EQ(so->NextReacqState(true, false), 18u);
    EXPECT_EQ(so->NextReacqState(false, false), 0u);
    so->m_bFastReacq = true;
    so->m_ucReacqListIdx = 1;
    EXPECT_EQ(so->NextReacqState(false, false), 18u);
    EXPECT_EQ(so->m_ucReacqListIdx, 1);
    // An assisted list starting with a search id ends at the first rewound reacquisition.
    ZrMeSrchObj* a = So(Create(1, 6, {3}, {3, 18}));
    EXPECT_EQ(a->NextReacqState(true, false), 0u);
}

// Id 19 is allowed only with the third flag set and the second clear, so the flags are switched
// one at a time to show both conditions.
TEST_F(ZrMeSoContTest, ForbiddenTables) {
    ZrMeSrchObj* so = So(Create(0, 5));
    for (u32 id : {11u, 15u, 16u, 17u}) EXPECT_TRUE(so->IsForbiddenDrill(id)) << id;
    for (u32 id : {3u, 12u, 13u, 14u}) EXPECT_FALSE(so->IsForbiddenDrill(id)) << id;
    EXPECT_TRUE(so->IsForbiddenReacq(20));
    EXPECT_TRUE(so->IsForbiddenReacq(19));  // third flag clear
    so->m_abReacqLimit[2] = true;
    EXPECT_FALSE(so->IsForbiddenReacq(19));
    so->m_abReacqLimit[1] = true;
    EXPECT_TRUE(so->IsForbiddenReacq(19));
    EXPECT_FALSE(so->IsForbiddenReacq(18));
    EXPECT_TRUE(so->IsForbiddenDrillInTunnel(14));
    EXPECT_TRUE(so->IsForbiddenReacqInTunnel(19));
}

// The queue holds the kill, a channel change and an unrelated event. Draining applies the new
// channel 6, drops the unrelated event and posts the kill again, so the object still gets it
// afterwards.
TEST_F(ZrMeSoContTest, DeferredKillSurvivesTheQueueDrain) {
    ZrMeSrchObj* so = So(Create(0, 5));
    so->DeferKill();
    ZrHsmEvent e = {DSP2SO_NEW_CHANNEL, 6};
    evt.PostToSo(0, e);
    ZrHsmEvent other = {DSP2SO_NOEGYFOUND, 5};
    evt.PostToSo(0, other);
    so->DrainQueue();
    EXPECT_EQ(so->m_sChan, 6);
    EXPECT_EQ(so->m_bDeferredKill, 1);
    // The kill was posted again: one event waits, and it is the kill.
    ZrHsmEvent left = so->m_queue.Get();
    EXPECT_EQ(left.signal, SO2SO_DEFERED_KILL);
    EXPECT_EQ(so->m_queue.Get().signal, Q_EMPTY_SIG);
}

TEST_F(ZrMeSoContTest, LssRetryBudget) {
    ZrMeSrchObj* so = So(Create(0, 5));
    EXPECT_FALSE(so->AllowLssRetry());
    // The field is a count that is used up: 2 grants two retries and the third call is refused.
    so->m_usLssRetry = 2;
    EXPECT_TRUE(so->AllowLssRetry());
    EXPECT_TRUE(so->AllowLssRetry());
    EXPECT_FALSE(so->AllowLssRetry());
    EXPECT_EQ(so->GetAwgPwr(), 0u);
    EXPECT_NE(sink.All().find("GetAwgPwr() missing m_psmDsp"), std::string::npos);
}

TEST_F(ZrMeSoContTest, TrackingModeAboveTwoIsFatal) {
    // Both lists are a lone terminator, so the mode value 3 is the one argument out of range.
    u32 l[1] = {0};
    EXPECT_EXIT(cont.CreateNormalSrchObj(0, 5, 1, l, l, false, false, 3, false, 0, 0, 0, -1, false),
                ::testing::ExitedWithCode(2), "");
}

}  // namespace
