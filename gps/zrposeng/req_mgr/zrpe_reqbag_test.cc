/*
 * Drives the request bag through whole request lifetimes and checks what the request callbacks
 * received. A test builds a ZrRequest, wires the recording callbacks, adds it to a bag, then feeds
 * epochs, measurements or clock steps. The callbacks write into one shared record, reached through
 * a global pointer that the fixture sets. Two clocks are set by hand: the epoch time given to the
 * bag, from 100000 ms, and the log clock in the sink, from 5000 ms. Requests finish in the cleanup
 * step, so the done callback is checked after it.
 */
#include "zrpe_reqbag.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "poscomp/zrpe_kf.h"
#include "zrpe_gpsdecode_oracle.h"
#include "zrpe_healthrec.h"
#include "zrpe_nmea_script.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

// What the callbacks of the requests received.
struct Seen {
    std::vector<std::string> nmea;
    // Filled in step with nmea: index i in both vectors belongs to the same sentence.
    std::vector<ZrRequest*> nmeaReq;
    std::vector<ZrPeFixRecord> fixes;
    std::vector<ZrRequest*> done;
    std::vector<u32> status;
    std::vector<ZrFactTestItem> items;
    // Keeps the kind and the bare record pointer. The record is not copied, so a test compares the
    // pointer with null and does not read through it afterwards.
    std::vector<std::pair<u32, const void*>> data;
    int timer = 0, cntin = 0, rqd = 0;
    // Assigning a fresh Seen empties the vectors and zeroes the counters while the object stays
    // where it is, so g remains valid between the cases of one test.
    void Clear() { *this = Seen(); }
};
// The callbacks are plain functions without a context argument of their own, so this is how they
// find the running test's record.
Seen* g;

void on_nmea(ZrRequest* r, const char* t, u32 n) {
    g->nmea.push_back(std::string(t, n));
    g->nmeaReq.push_back(r);
}
// The record is copied because a periodic handler reuses its fix object and overwrites it at the
// next epoch.
void on_pos(ZrRequest*, const void* rec) {
    g->fixes.push_back(*(const ZrPeFixRecord*)rec);
}
void on_done(ZrRequest* r) {
    g->done.push_back(r);
}
void on_status(ZrRequest*, u32 c) {
    g->status.push_back(c);
}
void on_item(ZrRequest*, const void* rec) {
    g->items.push_back(*(const ZrFactTestItem*)rec);
}
void on_timer(ZrRequest*) {
    ++g->timer;
}
void on_cntin(ZrRequest*, const void*) {
    ++g->cntin;
}
void on_rqd(ZrRequest*, const void*) {
    ++g->rqd;
}
void on_data(ZrRequest*, u32 kind, const void* rec) {
    g->data.push_back({kind, rec});
}

// Returns the three-letter sentence type. In "$PZRQR,0,NEW,..." it is what follows the second
// comma, so an id of more than one digit works too; in a standard sentence such as "$GPGGA" it
// starts at index 3, after the two-letter talker.
std::string Kind(const std::string& s) {
    if (s.compare(0, 7, "$PZRQR,") == 0) {
        size_t a = s.find(',', 7);
        return s.substr(a + 1, 3);
    }
    return s.substr(3, 3);
}

// Builds a fix at a fixed place and date whose accuracy and validity are the caller's choice.
// Minute and second stay zero here; Epoch fills them in from its time.
ZrTestFix Fix(f64 hAcc, bool valid = true) {
    ZrTestFix f{};
    f.year = 2026;
    f.month = 12;
    f.day = 27;
    f.hour = 10;
    f.valid = valid;
    f.lat = -33.8688;
    f.lon = 151.2093;
    f.alt = 58;
    f.speedMs = 0;
    f.course = 0;
    f.hAcc = hAcc;
    f.hdop = 1.1;
    f.vdop = 1.7;
    f.used = {2, 6, 12, 17, 19, 24};
    // Each used satellite is also in view, with two values derived from its id: id 24 gives 72 and
    // 240. Six satellites in view matter to the GSV count expected below.
    for (u16 id : f.used) f.inView.push_back({id, (s16)(id * 3), (s16)(id * 10), 40});
    return f;
}

class BagTest : public testing::Test {
  protected:
    void SetUp() override {
        zrmem_init();
        g = &seen;
        for (u32 id = 1; id <= 32; ++id) settings.enabledSvs.Insert(id);
        // The log clock starts far from t0 on purpose of no test using both: a request timed on
        // this clock needs startTime set from sink.ms, since 5000 - 100000 wraps to 4294872296 ms
        // of elapsed time.
        sink.ms = 5000;
        // The filter as an epoch of eight satellites leaves it: no early report is waived.
        kf.m_counts.cPr = 8;
    }

    // Only builds and wires the request. Rates and stop limits are set on the result before Add,
    // and the default time-out of -1 means it has none.
    ZrRequest* Periodic(u32 periodMs, s32 accuracy, s16 timeout = -1) {
        ZrRequest* r = ZrRequest::CreatePeriodic(periodMs, timeout, accuracy, on_status, nullptr, nullptr);
        Wire(r);
        r->SetPositionCb(on_pos);
        return r;
    }
    // Sets startTime as well as the callbacks, so elapsed times count from t0. A test that needs
    // the log clock overwrites it after this call.
    void Wire(ZrRequest* r) {
        r->SetNmeaCb(on_nmea);
        r->SetDoneCb(on_done);
        r->startTime = t0;
    }
    bool Add(ZrRequest* r, u16* id = nullptr) {
        u8 fin = 0;
        return bag.AddNewRequest(r, t0, &kf, 1, id, &fin);
    }
    // One position epoch in the order the request manager runs it.
    void Epoch(const ZrTestFix& s, u32 t) {
        ZrPeFixRecord f;
        zrtest_fill(s, &f);
        f.lms = t;
        // Derived from the epoch time so that a decoded sentence can be traced back to its epoch:
        // t = 101000 gives minute 1, second 41.
        f.utc.second = (s16)((t / 1000) % 60);
        f.utc.minute = (s16)((t / 60000) % 60);
        // The time goes first because the handlers work out their elapsed times here, and the
        // accuracy test inside StoreFixStatus depends on them.
        bag.SetCurrentTime(t);
        bag.StoreFixStatus(f, 0);
        bag.SetSIGMeasuement(nullptr);
        // Sentences go out before SetFixStatus, which counts the report and shortens the slack. A
        // periodic handler logs the time to first fix while its count of valid reports is still
        // zero.
        bag.OutputNmea(&health, false, false);
        bag.SetFixStatus();
        bag.CleanupAll();
    }

    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrSettings settings;
    Seen seen;  // outlives the bag, whose end completes what is left
    ZrPeReqBag bag{&settings, nullptr};
    ZrPeKF kf{nullptr, nullptr, nullptr};
    ZrPeHealthRec health;
    u32 t0 = 100000;
};

TEST_F(BagTest, SeventhRequestIsRefusedAndIdsCountUp) {
    std::vector<ZrRequest*> rs;
    for (int i = 0; i < 6; ++i) {
        rs.push_back(Periodic(1000, 50));
        // A start value that no accepted request here gets, so the check fails if the id is not
        // written.
        u16 id = 99;
        ASSERT_TRUE(Add(rs.back(), &id));
        EXPECT_EQ(id, i);
    }
    // the request pool holds six: the seventh lives on the stack
    EXPECT_EQ(ZrRequest::CreatePeriodic(1000, -1, 50, on_status, nullptr, nullptr), nullptr);
    ZrRequest extraReq(ZR_REQ_PERIODIC, on_status, nullptr, nullptr, -1, 50, 0, 0, 0);
    ZrRequest* extra = &extraReq;
    Wire(extra);
    seen.status.clear();
    EXPECT_FALSE(Add(extra));
    ASSERT_EQ(seen.status.size(), 1u);
    EXPECT_EQ(seen.status[0], 3u);
    EXPECT_EQ(bag.Count(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bag.Slot(i), rs[i]);
    // the refused request used no id
    bag.TerminateRequest(rs[2]);
    // Terminating a request does not free its slot by itself; the count is checked once cleanup
    // has completed the request.
    bag.CleanupAll();
    EXPECT_EQ(bag.Count(), 5u);
    u16 id = 0;
    ASSERT_TRUE(Add(Periodic(1000, 50), &id));
    // Ids 0 to 5 are taken, the refusal consumed none, and the freed id 2 is not handed out again.
    EXPECT_EQ(id, 6);
    // every request's first sentence is NEW
    EXPECT_EQ(seen.nmea[0].substr(0, 28), "$PZRQR,0,NEW,PERFIX,0,PER,10");
}

TEST_F(BagTest, PeriodicSentenceSetRatesAndOrder) {
    ZrRequest* r = Periodic(1000, 50);
    // The handler counts GGA sentences and lets GSV through when the count wraps, so a rate of 5
    // gives GSV in epochs 5 and 10 of the 11.
    r->SetGsvRate(5);
    ASSERT_TRUE(Add(r));
    const int epochs = 11;
    std::vector<std::vector<std::string>> perEpoch;
    for (int e = 1; e <= epochs; ++e) {
        size_t before = seen.nmea.size();
        Epoch(Fix(10), t0 + 1000 * e);
        perEpoch.emplace_back(seen.nmea.begin() + before, seen.nmea.end());
    }
    // NEW is sent while the request is being added, before any epoch. RID waits for the first
    // sentence of the first epoch, which is why it heads that set alone.
    ASSERT_EQ(Kind(seen.nmea[0]), "NEW");
    ASSERT_EQ(Kind(perEpoch[0][0]), "RID");
    for (int e = 1; e <= epochs; ++e) {
        auto& set = perEpoch[e - 1];
        std::vector<std::string> kinds;
        for (auto& l : set) {
            EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
            kinds.push_back(Kind(l));
        }
        if (e == 1) kinds.erase(kinds.begin());  // RID
        std::vector<std::string> want = {"GGA", "STA", "SAT", "SIO", "HLA", "PPS"};
        // A GSV sentence holds up to four satellites, so the six in view take two sentences.
        if (e % 5 == 0) want.push_back("GSV"), want.push_back("GSV");
        for (auto k : {"GSA", "GSA", "FIX", "RMC"}) want.push_back(k);
        EXPECT_EQ(kinds, want) << "epoch " << e;
    }
    // each reported epoch's fix went to the position callback
    EXPECT_EQ(seen.fixes.size(), (size_t)epochs);
    // the first FIX carries the time to first fix, later ones the time since the one before
    std::vector<std::string> fixes;
    for (auto& l : seen.nmea)
        if (Kind(l) == "FIX") fixes.push_back(l.substr(0, l.find('*')));
    ASSERT_EQ(fixes.size(), (size_t)epochs);
    EXPECT_EQ(fixes[0], "$PZRQR,0,FIX,1.0");
    // Each FIX restarts the interval at its own epoch: the second covers 102000 - 101000 = 1000
    // ms, not the 2000 ms since the request started.
    EXPECT_EQ(fixes[1], "$PZRQR,0,FIX,1.0");
    EXPECT_NE(sink.All().find("TTFF=00:01"), std::string::npos);
}

// The whole stream a periodic request receives, proprietary sentences included, read
// back by gpsdecode: every reported epoch's time, position, speed and course.
TEST_F(BagTest, GpsdecodeReadsAPeriodicRequestsStream) {
    ASSERT_TRUE(HaveGpsdecode()) << "gpsdecode (gpsd-clients) is not on the PATH (scripts/setup installs it)";
    ZrRequest* r = Periodic(1000, 50);
    r->SetGsvRate(2);
    ASSERT_TRUE(Add(r));
    const int epochs = 8;
    for (int e = 1; e <= epochs; ++e) {
        ZrTestFix s = Fix(8);
        // The position moves by 0.0001 degrees an epoch, a thousand times the tolerance used
        // below, so a position paired with the wrong epoch's time is caught.
        s.lat = -33.8688 + 0.0001 * e;
        s.lon = -70.6693 - 0.0001 * e;
        s.speedMs = 12.0;
        s.course = 315.5;
        Epoch(s, t0 + 1000 * e);
    }
    std::string text;
    for (auto& l : seen.nmea) text += l;
    std::string err;
    auto json = Gpsdecode(text, "gpsdecode_bag", &err);
    ExpectNoParseError(err);
    int tpv = 0;
    for (auto& l : json) {
        if (l.find("\"class\":\"TPV\"") == std::string::npos) continue;
        ++tpv;
        std::string t = JsonStr(l, "time");
        // The first 17 characters run up to the colon before the seconds, which leaves the two
        // second digits for the epoch number.
        ASSERT_EQ(t.substr(0, 17), "2026-12-27T10:01:") << l;
        int e = atoi(t.substr(17, 2).c_str()) - 40;  // epoch e is at second 40 + e
        ASSERT_GE(e, 1);
        ASSERT_LE(e, epochs);
        f64 lat = 0, lon = 0, speed = 0, track = 0;
        ASSERT_TRUE(JsonNum(l, "lat", &lat) && JsonNum(l, "lon", &lon)) << l;
        EXPECT_NEAR(lat, -33.8688 + 0.0001 * e, 1e-7) << l;
        EXPECT_NEAR(lon, -70.6693 - 0.0001 * e, 1e-7) << l;
        ASSERT_TRUE(JsonNum(l, "speed", &speed) && JsonNum(l, "track", &track)) << l;
        // A tenth of a knot is about 0.051 m/s, so this tolerance covers one such step.
        EXPECT_NEAR(speed, 12.0, 0.06) << l;
        EXPECT_NEAR(track, 315.5, 0.11) << l;
    }
    // Accepts one report fewer than there are epochs; the loop above has checked those that did
    // come.
    EXPECT_GE(tpv, epochs - 1);
}

TEST_F(BagTest, PeriodicAccuracyWithdrawsPoorFixes) {
    struct Case {
        f64 hAcc;
        bool good;
    } cases[] = {{10, true}, {25.0, true}, {25.01, false}, {60, false}, {24.99, true}};
    // The handler accepts hAcc below the limit plus 0.01, so with 25 asked for, 25.0 passes and
    // 25.01 does not.
    ZrRequest* r = Periodic(1000, 25);
    ASSERT_TRUE(Add(r));
    u32 t = t0;
    for (auto& c : cases) {
        t += 1000;
        Epoch(Fix(c.hAcc), t);
        ASSERT_FALSE(seen.fixes.empty());
        const ZrPeFixRecord& f = seen.fixes.back();
        EXPECT_EQ(f.posValid != 0, c.good) << c.hAcc;
        // A fix that is too poor is still delivered, but marked invalid and stripped of its used
        // satellites. That is why five epochs give five callbacks.
        if (!c.good) {
            EXPECT_EQ(f.usedMask[0], 0u);
        }
        if (c.good) {
            EXPECT_NE(f.usedMask[0], 0u);
        }
    }
    EXPECT_EQ(seen.fixes.size(), 5u);
}

TEST_F(BagTest, PeriodicAccuracyRelaxesWithTime) {
    struct Case {
        const char* name;
        s32 accuracy;
        u32 envMode;
        f64 hAcc;
        // Epochs are 1 s apart, so this is also the elapsed time in seconds. For "dynamic" the 30
        // s limit less 1000 ms of slack is met at 29000 ms, hence 29.
        int firstGood;  // epoch of the first good fix, 1 s epochs
    } cases[] = {
        // the filter's dynamic mask (50 m, converged) until 30 s less the slack, then 400 m
        {"dynamic", 0, 0, 100, 29},
        {"dynamic, good at once", 0, 0, 20, 1},
        // smartphone: 50 m, 200 m from 90 s (slow environment) or 4 s (fast one)
        {"smartphone slow", -1, 0, 150, 90},
        {"smartphone fast", -1, 1, 150, 4},
        {"smartphone slow, 400 m", -1, 2, 300, 175},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.Clear();
        // The filter object is shared by all cases, so the inputs a case depends on are set again
        // each time.
        kf.m_bTightConvergeFlag = 1;
        kf.m_uEnvMode = c.envMode;
        ZrPeReqBag b(&settings, nullptr);
        ZrRequest* r = Periodic(1000, c.accuracy);
        ASSERT_TRUE(b.AddNewRequest(r, t0, &kf, 1, nullptr, nullptr));
        int good = 0;
        // 200 epochs reach past the latest expected switch, at 175 s. If no good fix comes, good
        // stays 0 and the comparison fails.
        for (int e = 1; e <= 200 && !good; ++e) {
            ZrPeFixRecord f;
            zrtest_fill(Fix(c.hAcc), &f);
            f.lms = t0 + 1000 * e;
            b.SetCurrentTime(f.lms);
            b.StoreFixStatus(f, 0);
            b.SetFixStatus();
            b.CleanupAll();
            if (!seen.fixes.empty() && seen.fixes.back().posValid) good = e;
        }
        EXPECT_EQ(good, c.firstGood);
        EXPECT_EQ(kf.m_bAwaitingFirstFix, 0);
        // The first valid report cleared this flag. It is set again so that the next case can show
        // its own request clearing it.
        kf.m_bAwaitingFirstFix = 1;
        // These requests have no stop limit, so they are ended by hand before the case's bag goes
        // out of scope.
        b.TerminateEach();
        b.CleanupAll();
    }
}

TEST_F(BagTest, PeriodicEndsByItsLimitsAndByStop) {
    struct Case {
        const char* name;
        // A limit of -1 is switched off. The first counts valid reports, the second counts reports
        // of either kind, so 80 m fixes against a 50 m request use up the second alone.
        s32 validLimit, countLimit;
        f64 hAcc;
        int epochsToEnd;
        const char* log;
        // The last two fields are the numbers of good fixes; with no good fix both are empty.
        const char* fin;
    } cases[] = {
        {"valid-fix limit", 1, -1, 10, 1, "REQ Complete: TF=F VF=T TOUT=F", "$PZRQR,2,FIN,0,0,1,0"},
        {"fix-count limit, no good fix", -1, 3, 80, 3, "REQ Complete: TF=T VF=F TOUT=F",
         "$PZRQR,2,FIN,0,0,,"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.Clear();
        sink.lines.clear();
        ZrPeReqBag b(&settings, nullptr);
        ZrRequest* r = Periodic(1000, 50);
        r->SetStopAfter(c.validLimit, c.countLimit, -1, 1);
        u8 fin = 0;
        ASSERT_TRUE(b.AddNewRequest(r, t0, &kf, 1, nullptr, &fin));
        int e = 0;
        // The bound of 10 epochs keeps a request that never completes from hanging the test.
        while (seen.done.empty() && e < 10) {
            ++e;
            ZrPeFixRecord f;
            zrtest_fill(Fix(c.hAcc), &f);
            f.lms = t0 + 1000 * e;
            b.SetCurrentTime(f.lms);
            b.StoreFixStatus(f, 0);
            b.OutputNmea(nullptr, false, false);
            b.SetFixStatus();
            b.CleanupAll();
        }
        EXPECT_EQ(e, c.epochsToEnd);
        EXPECT_EQ(seen.done.size(), 1u);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_NE(sink.All().find(c.log), std::string::npos) << sink.All();
        std::vector<std::string> fins, fixes;
        for (auto& l : seen.nmea) {
            if (Kind(l) == "FIN") fins.push_back(l.substr(0, l.find('*')));
            if (Kind(l) == "FIX") fixes.push_back(l);
        }
        ASSERT_EQ(fins.size(), 1u);
        EXPECT_EQ(fins[0], c.fin);
        // One FIX in both cases, by different routes: with a valid fix it comes ahead of RMC, and
        // without one the handler sends it when the count limit is reached.
        EXPECT_EQ(fixes.size(), 1u);
    }
    // A stopped request still gets its FIN, then its done callback; nothing after.
    seen.Clear();
    ZrRequest* r = Periodic(1000, 50);
    ASSERT_TRUE(Add(r));
    Epoch(Fix(10), t0 + 1000);
    bag.TerminateRequest(r);
    bag.CleanupAll();
    ASSERT_EQ(seen.done.size(), 1u);
    EXPECT_EQ(Kind(seen.nmea.back()), "FIN");
    EXPECT_EQ(seen.nmea.back().substr(0, seen.nmea.back().find('*')), "$PZRQR,2,FIN,0,0,1,0");
}

TEST_F(BagTest, PeriodicMaximumDurationEndsIt) {
    ZrRequest* r = Periodic(1000, 50);
    // At 4 s the sum 4000 + 1000 equals the 5000 ms limit and the request runs on; at 5 s it
    // exceeds the limit.
    r->SetStopAfter(-1, -1, 5, 1);
    ASSERT_TRUE(Add(r));
    int e = 0;
    while (seen.done.empty() && e < 20) Epoch(Fix(10), t0 + 1000 * ++e);
    // elapsed + 1000 > 5000 at the fifth second
    EXPECT_EQ(e, 5);
    EXPECT_TRUE(bag.IsEmpty());
}

TEST_F(BagTest, AccuracyMaskAndActiveRequest) {
    // An empty bag answers -1. With two requests the accuracy is the smaller one and the period
    // the shorter one, here taken from different requests.
    EXPECT_EQ(bag.GetAccuracyMaskForKf(), -1);
    ASSERT_TRUE(Add(Periodic(1000, 50)));
    ASSERT_TRUE(Add(Periodic(2000, 25)));
    EXPECT_EQ(bag.GetAccuracyMaskForKf(), 25);
    EXPECT_EQ(bag.GetMinPeriodMs(), 1000u);
    EXPECT_FALSE(bag.IsRareFixMode());
    EXPECT_TRUE(bag.IsKindActive(ZR_REQ_PERIODIC));
}

TEST_F(BagTest, SingleShot) {
    struct Case {
        const char* name;
        s16 timeout;
        std::vector<f64> accs;  // per epoch; < 0 no fix
        size_t reports;
        bool lastValid;
        // The relaxed limit and the time-out fall one epoch apart for 3 s: relaxing needs 1000 >=
        // 3000 - 2000, true at 2 s, while timing out needs 2000 + 1000 > 3000, which is first true
        // at 3 s.
        int epochs;
    } cases[] = {
        {"fix in the second epoch", 30, {-1, 20}, 1, true, 2},
        // a second before the time-out the accuracy relaxes to 400 m
        {"poor fixes relax near the time-out", 3, {200, 200, 200, 200}, 1, true, 2},
        {"no fix until the time-out", 3, {-1, -1, -1, -1}, 1, false, 3},
        {"time-out 0 answers at once", 0, {}, 1, false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.Clear();
        ZrPeReqBag b(&settings, nullptr);
        ZrRequest* r = ZrRequest::CreateSingleShot(c.timeout, 50, 0, on_status, nullptr, nullptr);
        Wire(r);
        r->SetPositionCb(on_pos);
        u8 fin = 0;
        ASSERT_TRUE(b.AddNewRequest(r, t0, &kf, 1, nullptr, &fin));
        // The request with time-out 0 is answered while it is added, so this cleanup finishes it
        // before any epoch.
        b.CleanupAll();
        int e = 0;
        for (f64 a : c.accs) {
            if (!seen.done.empty()) break;
            ++e;
            ZrPeFixRecord f;
            zrtest_fill(Fix(a < 0 ? 9999 : a, a >= 0), &f);
            f.lms = t0 + 1000 * e;
            b.SetCurrentTime(f.lms);
            b.StoreFixStatus(f, 0);
            b.OutputNmea(nullptr, false, false);
            b.SetFixStatus();
            b.CleanupAll();
        }
        EXPECT_EQ(e, c.epochs);
        // A request that times out still reports once, with an invalid fix, so the last element
        // exists in each case.
        ASSERT_EQ(seen.fixes.size(), c.reports);
        EXPECT_EQ(seen.fixes.back().posValid != 0, c.lastValid);
        EXPECT_EQ(seen.done.size(), 1u);
        EXPECT_TRUE(b.IsEmpty());
        for (auto& l : seen.nmea) EXPECT_NE(Kind(l), "FIN");  // a single shot sends none
    }
}

TEST_F(BagTest, TimerTicksItsRepeatCount) {
    struct Case {
        // The tick is counted before it is compared with the repeat count, so 0 behaves like 1 and
        // gives a single tick.
        u32 repeat;
        int ticks;
    } cases[] = {{3, 3}, {0, 1}, {1, 1}};
    for (auto& c : cases) {
        seen.Clear();
        ZrPeReqBag b(&settings, nullptr);
        ZrRequest* r = ZrRequest::CreateTimer(c.repeat, 1000, on_timer, on_status, nullptr, nullptr);
        Wire(r);
        ASSERT_TRUE(b.AddNewRequest(r, t0, &kf, 1, nullptr, nullptr));
        std::vector<s32> delays;
        // Steps of 250 ms land exactly on the tick times, and 6 s leaves room for the longest
        // case, three ticks of 1000 ms.
        for (u32 now = t0; now <= t0 + 6000 && seen.done.empty(); now += 250) {
            delays.push_back(b.GetTimerPeriodMs(now));
            b.CleanupAll();
        }
        EXPECT_EQ(seen.timer, c.ticks) << c.repeat;
        EXPECT_EQ(seen.done.size(), 1u);
        EXPECT_EQ(delays[0], 1000);  // the first tick is one period after the start
        EXPECT_EQ(delays[1], 750);
    }
}

TEST_F(BagTest, QueriesEndWithTheirAnswerOrTimeOut) {
    // CNTIN: answered, then a second one that times out without an answer
    ZrRequest* c = ZrRequest::CreateQueryCntin(on_status, nullptr, nullptr);
    Wire(c);
    c->SetCntinCb(on_cntin);
    ASSERT_TRUE(Add(c));
    bag.SetCntinMeas(1, 12.5, 0, 0);
    bag.CleanupAll();
    EXPECT_EQ(seen.cntin, 1);
    EXPECT_EQ(seen.done.size(), 1u);
    EXPECT_NE(sink.All().find("CNTIN:SetCntinMeas(ZR_CNTIN_OK, 12.500000"), std::string::npos);

    ZrRequest* c2 = ZrRequest::CreateQueryCntin(on_status, nullptr, nullptr);
    Wire(c2);
    c2->SetCntinCb(on_cntin);
    // With 2 s, the check 500 ms later gives 500 + 1000 = 1500, not over 2000, so the query stays
    // open; at 1500 ms it gives 2500 and the query ends unanswered.
    c2->timeout = 2;
    // queries measure their time on the log clock
    c2->startTime = sink.ms;
    ASSERT_TRUE(Add(c2));
    sink.ms += 500;
    bag.SetCurrentTime(t0 + 500);
    bag.CleanupAll();
    EXPECT_EQ(seen.done.size(), 1u);
    sink.ms += 1000;
    bag.SetCurrentTime(t0 + 1500);
    bag.CleanupAll();
    EXPECT_EQ(seen.done.size(), 2u);
    // The counters are not cleared in this test: the count is still that of the first query, which
    // shows the time-out made no call.
    EXPECT_EQ(seen.cntin, 1);

    // required assistance
    ZrRequest* q = ZrRequest::CreateQueryRqdAsstData(on_status, on_rqd, nullptr, nullptr);
    Wire(q);
    ASSERT_TRUE(Add(q));
    int rec = 7;
    bag.SetRqdAsstData(&rec);
    bag.CleanupAll();
    EXPECT_EQ(seen.rqd, 1);
    EXPECT_EQ(seen.done.size(), 3u);
    EXPECT_TRUE(bag.IsEmpty());
}

TEST_F(BagTest, GpsDataQueryDeliversItsGroups) {
    struct Src : ZrPeGpsDataSource {
        int eph[2] = {1, 2};
        // Has records for kind 1 only, so the other kinds that are asked for show how an empty
        // group is delivered.
        void ForEach(u32 kind, void (*fn)(void*, const void*), void* ctx) override {
            if (kind == 1)
                for (int& e : eph) fn(ctx, &e);
        }
    } src;
    bag.SetGpsDataSource(&src);
    struct Case {
        u32 mask;
        bool stop;
        // Kind 0 opens the delivery and 0x8000 closes it. A list group adds one null call after
        // its records, so mask 0x1 yields two records and then a third call of kind 1.
        std::vector<u32> kinds;
        int records;
    } cases[] = {
        {0, false, {0, 0x8000}, 0},
        {0x1, false, {0, 1, 1, 1, 0x8000}, 2},
        {0x9, false, {0, 1, 1, 1, 8, 0x8000}, 2},  // no position: (8, null)
        {0x1, true, {}, 0},
    };
    for (auto& c : cases) {
        seen.Clear();
        ZrRequest* r = ZrRequest::CreateQueryGpsData(c.mask, on_status, on_data, nullptr, nullptr);
        Wire(r);
        ASSERT_TRUE(Add(r));
        // Terminated before its first cleanup, the query delivers nothing, not even the opening
        // and closing calls, yet its done callback still comes.
        if (c.stop) bag.TerminateRequest(r);
        bag.CleanupAll();
        std::vector<u32> kinds;
        int records = 0;
        for (auto& d : seen.data) {
            kinds.push_back(d.first);
            records += d.second != nullptr;
        }
        EXPECT_EQ(kinds, c.kinds) << c.mask;
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(seen.done.size(), 1u);
    }
}

ZrPeHdlrMeas Meas(u16 sv, f32 level, f64 dopUnc = 1e-9, u32 state = 1, u32 flags = 1u << 1) {
    ZrPeHdlrMeas m{};
    m.svId = sv;
    m.level = level;
    m.doppler = 2.5e-7;
    m.dopplerUnc = dopUnc;
    m.state = state;
    m.flags = flags;
    return m;
}

TEST_F(BagTest, FactoryTestCompletesAveragesAndCountsLosses) {
    // one GPS satellite in once mode, frequency step wanted, 10 s averaging
    ZrRequest* r = ZrRequest::CreateFactoryTest(7, 255, ZR_FACT_TEST_FRQ, ZR_FACT_TEST_ONCE, 120, 10,
                                                on_status, nullptr, nullptr);
    Wire(r);
    r->SetTestResultCb(on_item);
    ASSERT_TRUE(Add(r));
    EXPECT_EQ(seen.nmea[0].substr(0, seen.nmea[0].find('*')), "$PZRQR,0,NEW,FACTORY,0,PER,7,FTS,2,MODE,0");
    ZrPeHdlrMeas m = Meas(7, -130.0f);
    ZrPeHdlrEpoch ep{t0 + 1000, 1, &m};
    bag.SetCurrentTime(ep.timeTag);
    bag.SetSIGMeasuement(&ep);
    bag.CleanupAll();
    ASSERT_EQ(seen.items.size(), 1u);
    EXPECT_EQ(seen.items[0].state, 2u);
    EXPECT_DOUBLE_EQ(seen.items[0].power, -134.0);
    EXPECT_DOUBLE_EQ(seen.items[0].level, 40.0);
    // The doppler of 2.5e-7 comes back with its sign turned, and the level of -130 as a power 4
    // lower.
    EXPECT_DOUBLE_EQ(seen.items[0].frequency, -2.5e-7);
    EXPECT_EQ(seen.done.size(), 1u);  // the second item has no satellite
    EXPECT_TRUE(bag.IsEmpty());

    // continuous mode: 10 measurements per window, averages only in the closing epoch,
    // losses counted once the satellite was seen
    seen.Clear();
    ZrRequest* c = ZrRequest::CreateFactoryTest(7, 55, ZR_FACT_TEST_FRQ, ZR_FACT_TEST_CONT, 120, 10,
                                                on_status, nullptr, nullptr);
    Wire(c);
    c->SetTestResultCb(on_item);
    c->startTime = sink.ms;  // the test's time-out runs on the log clock
    ASSERT_TRUE(Add(c));
    std::vector<int> ready;
    for (int e = 1; e <= 25; ++e) {
        // Over ten epochs e % 10 takes each value from 0 to 9 once, so both full windows have the
        // same mean offset of 4.5.
        ZrPeHdlrMeas ms[2] = {Meas(7, (f32)(-130 - (e % 10))), Meas(55, -140.0f)};
        bool gone = e == 22 || e == 23;
        // A count of 0 hides both satellites for two epochs, after the second window has closed.
        ZrPeHdlrEpoch epoch{t0 + 1000 * (u32)e, gone ? 0u : 2u, ms};
        // Both clocks advance together, because this request's start was taken from the log clock.
        sink.ms += 1000;
        bag.SetCurrentTime(epoch.timeTag);
        bag.SetSIGMeasuement(&epoch);
        ZrPeFixRecord f;
        zrtest_fill(Fix(10), &f);
        bag.StoreFixStatus(f, 0);
        bag.OutputNmea(nullptr, false, false);
        bag.CleanupAll();
        // Two items arrive per epoch, satellite 7 first, so its latest one is next to last.
        const ZrFactTestItem& first = seen.items[seen.items.size() - 2];
        if (first.averagesReady) {
            ready.push_back(e);
            EXPECT_NEAR(first.avgPower, -134.0 - 4.5, 1e-9) << e;  // mean of -130 - (0..9) - 4
        }
    }
    EXPECT_EQ(ready, (std::vector<int>{10, 20})) << "windows close after 10 epochs";
    EXPECT_EQ(seen.items[seen.items.size() - 2].lostCount, 2u);
    EXPECT_TRUE(seen.done.empty());
    int fts = 0;
    for (auto& l : seen.nmea) fts += Kind(l) == "FTS";
    EXPECT_EQ(fts, 2 * 25);
    // stopped: no more FTS and no FIN, the done callback still comes
    size_t before = seen.nmea.size();
    bag.TerminateRequest(c);
    bag.OutputNmea(nullptr, false, false);
    bag.CleanupAll();
    EXPECT_EQ(seen.nmea.size(), before);
    EXPECT_EQ(seen.done.size(), 1u);
}

TEST_F(BagTest, FrequencyScanSendsOneSpaPerPoint) {
    ZrRequest* r = ZrRequest::CreateFrqScan(1000, 2000, 100, 10, 1, on_status, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    Wire(r);
    r->SetTestResultCb(on_item);
    ASSERT_TRUE(Add(r));
    EXPECT_EQ(Kind(seen.nmea[0]), "NEW");
    // Three calls with 0 as the second argument make the three SPA sentences. The call with 1 that
    // follows still reaches the item callback but adds no SPA, hence four items.
    for (int i = 0; i < 3; ++i) bag.SetFrqScanResult(52, 0, -120.5, 1e-6, 1e-8);
    bag.SetFrqScanResult(52, 1, -120.5, 1e-6, 1e-8);
    bag.CleanupAll();
    int spa = 0;
    for (auto& l : seen.nmea)
        if (Kind(l) == "SPA") {
            ++spa;
            // 1e-6 of the GLONASS channel -7 carrier, 1,598,062,500 Hz
            EXPECT_EQ(l.substr(0, l.find('*')), "$PZRQR,0,SPA,R,-120.500,dBm,1598,Hz");
        }
    EXPECT_EQ(spa, 3);
    EXPECT_EQ(seen.items.size(), 4u);
    EXPECT_EQ(seen.done.size(), 1u);
}

}  // namespace
