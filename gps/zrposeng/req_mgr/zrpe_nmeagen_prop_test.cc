/*
 * Checks the exact text of the $PZRQR sentences and the arithmetic of the health record behind
 * some of them. A sentence test fills a record or passes plain numbers, formats into the fixture's
 * buf, strips the ending with Body and compares the whole rest, so a changed field, width or comma
 * fails. The health tests instead drive ZrPeHealthRec through simulated epochs and read its
 * counters and verdicts directly. Checksum digits are cut off unread here.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "zrpe_facttest_item.h"
#include "zrpe_healthrec.h"
#include "zrpe_nmea_script.h"
#include "zrpe_nmeagen.h"
#include "zrrequest.h"
#include "zrutl_test_sink.h"

namespace {

// Gives the sentence up to its last '*', after checking that it ends in CR LF. The text needs at
// least two characters: on an empty one the size minus 2 wraps around and substr throws, which
// fails the test.
std::string Body(const char* s) {
    std::string t(s);
    EXPECT_EQ(t.substr(t.size() - 2), "\r\n") << t;
    return t.substr(0, t.rfind('*'));
}

// The sink is declared before the log because members are built in order and the log takes the
// sink's address.
class PropTest : public testing::Test {
  protected:
    void SetUp() override { zrmem_init(); }
    ZrTestSink sink;
    ZrTestLog log{&sink};
    char buf[256];
};

TEST_F(PropTest, RequestLifeSentences) {
    zrpe_nmeagen_rid(buf, 80);
    EXPECT_EQ(Body(buf), "$PZRQR,0,RID,QVD,2,18,8,106146");
    // The last field is e as a percentage of c, rounded to nearest: 1 of 3 gives 33 and 2 of 3
    // gives 67. With result 0 and both counts 0 the two last fields stay empty.
    struct Fin {
        u32 result, c, e;
        const char* want;
    } fins[] = {
        {0, 0, 0, "$PZRQR,2,FIN,0,7,,"},
        {1, 10, 5, "$PZRQR,2,FIN,1,7,10,50"},
        {1, 3, 1, "$PZRQR,2,FIN,1,7,3,33"},
        {1, 3, 2, "$PZRQR,2,FIN,1,7,3,67"},
    };
    for (auto& f : fins) {
        zrpe_nmeagen_fin(f.result, 7, f.c, f.e, buf, 100);
        EXPECT_EQ(Body(buf), f.want);
    }
    // Milliseconds become seconds with one decimal, cut and not rounded: 999 gives 0.9, where
    // rounding would give 1.0.
    struct Fix {
        u32 ms;
        const char* want;
    } fixes[] = {{12345, "$PZRQR,0,FIX,12.3"}, {999, "$PZRQR,0,FIX,0.9"}, {0, "$PZRQR,0,FIX,0.0"}};
    for (auto& f : fixes) {
        zrpe_nmeagen_fix(f.ms, buf, 80);
        EXPECT_EQ(Body(buf), f.want);
    }
}

TEST_F(PropTest, NewNamesEveryKind) {
    // The 3 after the kind is the second argument of zrpe_nmeagen_new; what follows depends on the
    // kind. CreateTimer takes the count before the interval while the sentence prints TO before
    // NUM, and the mask 0x1FF is printed in decimal as 511.
    struct Case {
        ZrRequest* r;
        const char* want;
    } cases[] = {
        {ZrRequest::CreatePeriodic(1000, -1, 50, nullptr, nullptr, nullptr),
         "$PZRQR,0,NEW,PERFIX,3,PER,1000,QOP,50"},
        {ZrRequest::CreateSingleShot(30, 100, 0, nullptr, nullptr, nullptr),
         "$PZRQR,0,NEW,SSFIX,3,TO,30,QOP,100"},
        {ZrRequest::CreateTimer(4, 2000, nullptr, nullptr, nullptr, nullptr),
         "$PZRQR,0,NEW,TIMER,3,TO,2000,NUM,4"},
        {ZrRequest::CreateQueryCntin(nullptr, nullptr, nullptr), "$PZRQR,0,NEW,QCNTIN,3"},
        {ZrRequest::CreateQueryGpsData(0x1FF, nullptr, nullptr, nullptr, nullptr),
         "$PZRQR,0,NEW,QGPS,3,MASK,511"},
        {ZrRequest::CreateFrqScan(10, 20, 5, 100, 1, nullptr, nullptr, nullptr),
         "$PZRQR,0,NEW,FRQSCAN,3,FI,10,FE,20,STEP,5,US,100,BAND,1,MODE,1"},
    };
    for (auto& c : cases) {
        // A null request has to stop the test here, since the next line dereferences it.
        ASSERT_NE(c.r, nullptr);
        zrpe_nmeagen_new(*c.r, 3, buf, 100);
        EXPECT_EQ(Body(buf), c.want);
        // Released after formatting, because the formatter reads the request itself.
        ZrRequest::Release(c.r);
    }
    // A type number outside the known kinds still yields a sentence, with the raw number after
    // TYPE. This request lives on the stack, so it is not released.
    ZrRequest other(99, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    zrpe_nmeagen_new(other, 1, buf, 100);
    EXPECT_EQ(Body(buf), "$PZRQR,0,NEW,UNKNOWN,1,TYPE,99");
}

TEST_F(PropTest, FixStatusSentences) {
    ZrTestFix s{};
    s.year = 2026, s.month = 12, s.day = 27, s.hour = 4, s.minute = 5, s.second = 6, s.ms = 78;
    s.valid = true;
    // The columns are id, elevation, azimuth and level. Id 55 is printed as R04 in SAT, and the
    // middle entry exists to be dropped below.
    s.inView = {{3, 10, 20, 40}, {40, 5, 6, 0}, {55, 30, 40, 35}};
    ZrPeFixRecord f;
    zrtest_fill(s, &f);
    f.sats[1].filtLevel = -174;  // power + 174 = 0: left out
    f.ephSource[2] = 1;
    f.measMask[0] = 1u << 2;
    f.dopMask[0] = 1u << 2;
    f.gnssB[2] = 1u << 3;  // GLONASS slot 4
    // The hundredths time text is kept statically, outside the record, so it is made once before
    // the sentences that print 040506.08. PPS prints the milliseconds in full, as 040506.078.
    ZrPeNmeaGen::FormatUtcTime(f);
    zrpe_nmeagen_sat(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,1,SAT,G03,040,13,R04,035,8");
    zrpe_nmeagen_pps(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,PPS,271226,040506.078,,,,,");
    // Until ppsUtc is set, its date and time are left out altogether, not sent as blanks: the
    // first PPS text has two fields fewer than the second.
    f.ppsUtc = f.utc;
    f.ppsUtc.second = 7;
    f.ppsUtc.ms = 0;
    zrpe_nmeagen_pps(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,PPS,271226,040506.078,271226,040507.000,,,,,");
    zrpe_nmeagen_hla(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,HLA,040506.08,L,,Al,,A,,H,,,M,,Ac,,Gr,,S,,,Sx,,,T,,Tr,,Mn,");
    // The labels of HLA stay in place whether or not a value follows; setting some values here
    // shows that the others remain empty.
    f.sensors.mask = 0x4 | 0x20 | 0x200 | 0x4000;
    f.sensors.locFlag = 1;
    f.sensors.altPresent = 1;
    f.sensors.alt = -12;
    f.sensors.heading = 270;
    f.sensors.headingQual = 1;
    f.sensors.speed = 3.25f;
    f.sensors.speedQual = 3;  // outside the letters: empty form
    f.sensors.mn = 2;
    zrpe_nmeagen_hla(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,HLA,040506.08,L,1,Al,-12,A,,H,270,I,M,,Ac,,Gr,,S,,,Sx,,,T,,Tr,,Mn,2");
    // least squares: none, empty, and a solution
    f.lsq.valid = -1;
    // Filling the buffer first proves that the zero at buf[0] is written by the call: with valid
    // at -1 the result is an empty string, not an untouched buffer.
    memset(buf, 'x', sizeof buf);
    zrpe_nmeagen_lsq(f, buf, sizeof buf);
    EXPECT_EQ(buf[0], 0);
    // At valid 0 the sentence is sent with just the time and the satellite count filled in.
    f.lsq.valid = 0;
    f.lsq.count = 5;
    zrpe_nmeagen_lsq(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,LSQ,040506.08,,,,,,,,,,,,,,,,05");
    f.lsq.valid = 1;
    // Degrees become degrees and minutes: -33.5 is 33 degrees 30 minutes, so 3330.000000 and S.
    // Pair 0 is printed last, right before the count.
    f.lsq.lat = -33.5;
    f.lsq.lon = 151.25;
    f.lsq.alt = 12.5f;
    f.lsq.altUnc = 3.0f;
    f.lsq.pairs[0].present = 1;
    f.lsq.pairVal[0][0] = 1.5f;
    f.lsq.pairVal[0][1] = 2.5f;
    zrpe_nmeagen_lsq(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,LSQ,040506.08,3330.000000,S,15115.000000,E,12.5,3.0,,,,,,,,1.5,2.5,05");
    // The accuracy is printed as a whole number with the fraction dropped, so 12.7 gives 12.
    f.hAcc = 12.7;
    f.flags = 0x6;
    f.powerMode = 2;
    zrpe_nmeagen_sta(f, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,1,STA,040506.08,0.000,0.000,0,0,12,2,P,S,L,1,C,0,S,0000,0,0");
}

TEST_F(PropTest, HealthAndScanSentences) {
    // A record without updates prints '-' for its undecided verdicts, and its initial values
    // elsewhere.
    ZrPeHealthRec h;
    zrpe_nmeagen_pfm(h, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,1,PFM,HAL,-,0,0,0,0,RF,-,-180,0.0,0,RTC,999000000.0,-,STO,-,XEV,-,SW,P");
    // SVD numbers satellites unlike the standard sentences: id 33 is printed as 120, and the
    // GLONASS id 53 as 255 without its slot. Levels keep their sign.
    h.svCount = 3;
    h.svList[0] = {5, 41};
    h.svList[1] = {33, -2};
    h.svList[2] = {53, 7};
    zrpe_nmeagen_svd(h, buf, sizeof buf);
    EXPECT_EQ(Body(buf), "$PZRQR,0,SVD,3,05,41,120,-2,255,7");
    // The values differ from one another so that two swapped fields would show. DTIN and DTOUT
    // print the maximum first, then the sum.
    h.txErr = 1, h.rxErr = 2, h.txCnt = 3, h.rxCnt = 4, h.dtMs = 1000;
    h.dtInMax = 5, h.dtOutMax = 6, h.dtInSum = 7, h.dtOutSum = 8, h.hatmd = -9;
    zrpe_nmeagen_sio(h, buf, sizeof buf);
    EXPECT_EQ(Body(buf),
              "$PZRQR,1,SIO,TxERR,1,RxERR,2,TxCNT,3,RxCNT,4,DTMS,1000,DTIN,5,7,DTOUT,6,8,HATMD,-9");
    // The third argument is a relative offset that is scaled by the carrier: 1e-6 of the GPS
    // carrier at 1575.42 MHz is 1575 Hz.
    zrpe_nmeagen_spa(52, -120.25, 1e-6, buf, 80);
    EXPECT_EQ(Body(buf), "$PZRQR,0,SPA,R,-120.250,dBm,1598,Hz");
    zrpe_nmeagen_spa(7, -130.0, 1e-6, buf, 80);
    EXPECT_EQ(Body(buf), "$PZRQR,0,SPA,G,-130.000,dBm,1575,Hz");
}

TEST_F(PropTest, FactoryTestItemForms) {
    ZrFactTestItem it;
    zrpe_facttest_item_reset(&it, 0);
    it.state = 0;
    zrpe_nmeagen_fts(it, buf, 120);
    EXPECT_EQ(Body(buf), "$PZRQR,2,FTS,CW,,dBm,,,ppb");
    // Both figures go upward, not to the nearest: 1.5e-7 is 150 ppb and prints as 151, 2.31 ppb
    // prints as 2.4.
    it.cwPresent = 7;
    it.cwPower = -110.0;
    it.cwFrequency = 1.5e-7;
    it.cwSpread = 2.31e-9;
    zrpe_nmeagen_fts(it, buf, 120);
    EXPECT_EQ(Body(buf), "$PZRQR,2,FTS,CW,-110.0,dBm,151,2.4,ppb");

    // Id 55 is GLONASS slot 4, and the item carries the slot negated as -4. State 1 selects the
    // satellite form of the sentence instead of the CW form.
    zrpe_facttest_item_reset(&it, 55);
    EXPECT_EQ(it.constell, 2u);
    EXPECT_EQ(it.number, -4);
    it.state = 1;
    it.mode = 0;
    zrpe_nmeagen_fts(it, buf, 120);
    EXPECT_EQ(Body(buf), "$PZRQR,2,FTS,-4,,,dBm,,,,,dBHz,,,,NU,,,,,0.0,0,0,R");
    // calOffset is added to power and level, -134 + 1 = -133.0 and 40 + 1 = 41.0, while the
    // uncorrected level follows as 40.0. Words give (200 - 2) / 200 = 99.00 percent.
    it.signalPresent = 1;
    it.power = -134.0;
    it.level = 40.0;
    it.calOffset = 1.0;
    it.frqPresent = 1;
    it.frequency = -2.5e-7;
    it.frqUnc = 1e-9;
    it.cntinStatus = 1;
    it.cntinOk = 1;
    it.cntinOffset = 3e-9;
    it.words = 200;
    it.wordErrors = 2;
    it.lostCount = 3;
    zrpe_nmeagen_fts(it, buf, 120);
    EXPECT_EQ(Body(buf),
              "$PZRQR,2,FTS,-4,-133.0,,dBm,41.0,,40.0,,dBHz,-250.0,1.0,,OK,3.0,2,200,99.00,0.0,3,0,R");
    // Averages fill the fields that were empty before and get the same offset: -135 + 1 = -134.0
    // and 39 + 1 = 40.0, beside the raw 39.0.
    it.averagesReady = 1;
    it.avgPower = -135.0;
    it.avgLevel = 39.0;
    zrpe_nmeagen_fts(it, buf, 120);
    EXPECT_EQ(Body(buf),
              "$PZRQR,2,FTS,-4,-133.0,-134.0,dBm,41.0,40.0,40.0,39.0,dBHz,-250.0,1.0,,OK,3.0,2,200,99.00,0.0,"
              "3,0,R");
}

// ---------------------------------------------------------------------------------------
// Platform-health record

TEST_F(PropTest, HealthVerdictsOnceAMinute) {
    // In the expected verdicts 1 is good, 2 is bad and 0 means nothing to judge by. One link error
    // is tolerated and two are not; a single round trip in the sixth bin is enough for a bad one.
    struct Case {
        const char* name;
        u32 bins[9];
        u32 txErr, rxErr;
        f32 level;
        bool words, goodWords;
        f64 oscStep;
        u32 hal, rf;
    } cases[] = {
        {"all fast, good signal and words", {5, 5, 5, 5, 5, 0, 0, 0, 0}, 0, 1, -125, true, true, 1e-10, 1, 1},
        {"one slow round trip", {5, 5, 5, 5, 5, 1, 0, 0, 0}, 0, 0, -125, true, true, 1e-10, 2, 1},
        {"two errors", {5, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 0, -125, true, true, 1e-10, 2, 1},
        {"weak signal", {5, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, -127.2f, true, true, 1e-10, 1, 2},
        {"no words counted", {5, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, -125, false, true, 1e-10, 1, 0},
        {"a bad word", {5, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, -125, true, false, 1e-10, 1, 2},
        {"drifting oscillator", {5, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, -125, true, true, 3e-9, 1, 2},
        {"no round trips", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, -125, true, true, 1e-10, 0, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeHealthRec h;
        ZrPeHealthLink link{};
        memcpy(link.latencyBins, c.bins, sizeof c.bins);
        link.txErr[0] = c.txErr;
        link.rxErr[1] = c.rxErr;
        link.activity[0] = link.activity[1] = 1;
        h.SetLink(&link);
        ZrPeHealthSat sat = {9, c.level};
        bool evaluated = false;
        f64 osc = 0;
        for (u32 t = 1000; t <= 61000; t += 1000) {
            // Checked ahead of each update, this shows that the verdict falls on the update at
            // 61000, a full 60 s after the first, and not sooner.
            EXPECT_EQ(h.halState, 0u);
            evaluated = h.Update(&sat, 1, t, t);
            if (c.words) {
                u32 w[10];
                // The condition groups as (goodWords or t is not 5000), so the bad case spoils the
                // ten words of one epoch and the remaining epochs are good.
                for (u32& x : w) x = c.goodWords || t != 5000 ? 0 : 0x80000000u;
                h.CountWords(9, w);
            }
            // The step changes sign each second, so the offset swings between the step and 0
            // without growing. What the drifting case exercises is the change from one epoch to
            // the next.
            osc += c.oscStep * (t % 2000 ? 1 : -1);
            h.SetOsc(t, osc, 1e-9);
        }
        EXPECT_TRUE(evaluated);
        EXPECT_EQ(h.halState, c.hal);
        EXPECT_EQ(h.rfState, c.rf);
        EXPECT_EQ(h.maxLevel, (s16)lroundf(c.level));
    }
}

TEST_F(PropTest, HealthWordsFromWeakSatellitesAndLinkMarks) {
    ZrPeHealthRec h;
    // The two levels lie on either side of the limit for counting words. Update has to come first,
    // because CountWords is given a satellite number and no level.
    ZrPeHealthSat sats[2] = {{3, -135.0f}, {4, -134.9f}};
    h.Update(sats, 2, 1000, 1000);
    u32 w[10] = {0, 0, 1u << 30, 0, 0, 0, 0, 0, 0, 1u << 31};
    h.CountWords(3, w);  // at -135 dBm: not counted
    EXPECT_EQ(h.wordCount, 0u);
    h.CountWords(4, w);
    EXPECT_EQ(h.wordCount, 9u);      // the word with bit 30 is left out
    EXPECT_EQ(h.goodWordCount, 8u);  // bit 31 marks a parity error
    // In times run from an out mark to the next in mark: 30 and 50, so maximum 50 and sum 80. Out
    // times run from an in mark to the next out mark: 150 - 130 = 20. The first out mark has no in
    // mark before it and adds nothing.
    h.MarkOut(100);
    h.MarkIn(130);
    h.MarkOut(150);
    h.MarkIn(200);
    EXPECT_EQ(h.dtInMax, 50u);
    EXPECT_EQ(h.dtInSum, 80u);
    EXPECT_EQ(h.dtOutMax, 20u);
    EXPECT_EQ(h.dtOutSum, 20u);
    h.EndEpoch();
    EXPECT_EQ(h.dtInMax, 0u);
    h.MarkOut(300);  // no in mark after the epoch's end
    EXPECT_EQ(h.dtOutMax, 0u);
}

TEST_F(PropTest, HighLatencyWarning) {
    ZrPeHealthRec h;
    // the wall clock runs 400 ms ahead of chip time every epoch
    u32 w = 1000;
    for (u32 c = 1000; c <= 12000; c += 1000) {
        h.Update(nullptr, 0, c, w);
        w += 1400;
    }
    // Twelve updates have eleven gaps, and each gap adds 1400 - 1000 = 400 ms.
    EXPECT_EQ(h.hatmd, 11 * 400);
    EXPECT_NE(sink.All().find("Warning: High latency detected, see HATMD in PZRQR,n,SIO sentence."),
              std::string::npos);
    ZrPeHealthRec quiet;
    // The warning from the first half would otherwise still be found by the search below.
    sink.lines.clear();
    // A constant lead of 5 ms adds nothing, since what counts is how the two clocks drift apart
    // between updates.
    for (u32 c = 1000; c <= 12000; c += 1000) quiet.Update(nullptr, 0, c, c + 5);
    EXPECT_EQ(sink.All().find("High latency"), std::string::npos);
}

}  // namespace
