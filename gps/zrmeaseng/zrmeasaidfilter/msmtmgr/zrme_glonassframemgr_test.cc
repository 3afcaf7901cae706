// GLONASS strings from the generator's symbols (and wiped-off bits): strings and their
// time of day against the truth, damaged strings refused, and the Hamming check against
// RTKLIB's on a table of good and damaged strings.
#include "zrme_glonassframemgr.h"

#include <gtest/gtest.h>

#include <sstream>

#include "zrme_navbits_fixture.h"
#include "zrme_rtklib_nav.h"
#include "zrutl_test_sink.h"

namespace {

using navbits::NavRun;
using navbits::PeRecorder;
using navbits::Report;

std::string Scenario(u32 duration, bool wiped = false) {
    std::string w = wiped ? "true" : "false";
    return std::string(R"({"time": {"week": 1600, "tow": 367200}, "duration": )") + std::to_string(duration) +
           R"(, "epoch_base": 100000, "glonass": [
      {"sv": 60, "slot": 7, "wiped_off": )" +
           w + R"(, "immediate": {
        "tb": 37, "x": 12345.6789, "vx": -1.2345, "ax": 0, "y": -20123.4, "vy": 0.5432, "ay": 1.86e-9,
        "z": 8000.125, "vz": 3.1, "az": -1.86e-9, "gamma": 9.09e-13, "tau": -1.2e-5, "NT": 412, "NA": 412, "M": 1},
       "almanac": [{"slot": 7, "tauA": -1.2e-5, "lambdaA": 0.25, "deltaiA": 0.01, "epsA": 0.001,
                    "omegaA": 0.3, "tlambdaA": 12345.0, "deltaTA": -2655.0, "deltaTdotA": 0.001}]},
      {"sv": 53, "slot": 3, "wiped_off": )" +
           w + R"(, "immediate": {
        "tb": 37, "x": -2345.5, "vx": 2.5, "ax": 0, "y": 15000.25, "vy": -0.75, "ay": 0,
        "z": -19000.0, "vz": 1.25, "az": 0, "gamma": 0, "tau": 3.0e-5, "NT": 412, "NA": 412}}]})";
}

// Truth string bits (bit 85 first) in the record's form: bit 85 in bit 31 of word 0.
void RecordWords(const std::string& bits, u32 out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (u32 i = 0; i < 85; ++i)
        if (bits[i] == '1') out[i / 32] |= 1u << (31 - i % 32);
}

// The same in the decoded form CheckParity reads: string bit 84 in bit 31 of word 0.
void DecodedWords(const std::string& bits, u32 out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (u32 m = 0; m < 84; ++m)
        if (bits[1 + m] == '1') out[m / 32] |= 1u << (31 - m % 32);
}

struct Truth {
    u32 number;
    u32 todMs;
    s32 symbol;
    std::string bits;
};
std::vector<Truth> Strings(const NavRun& run, u32 sv) {
    std::vector<Truth> out;
    for (auto& l : run.Truth("GLS", sv))
        out.push_back({(u32)std::stoul(l[2]), (u32)std::stoul(l[3]) * 1000, std::stoi(l[4]), l[5]});
    return out;
}

// Hands each report pair (A, B of the same epoch) to the manager.
void Feed(ZrMeGlonassFrameMgr& fm, const std::vector<Report>& reports, u32 sv, u32 fromEpoch = 0,
          u32 toEpoch = 0xFFFFFFFF) {
    const Report* a = nullptr;
    for (auto& r : reports) {
        if (r.sv != sv || r.epoch < fromEpoch || r.epoch > toEpoch) continue;
        if (r.pair == 'A') {
            a = &r;
        } else if (a && a->epoch == r.epoch) {
            fm.Update(a->Rpt(), r.Rpt());
            a = nullptr;
        }
    }
}

class ZrMeGlonassTest : public ::testing::Test {
  protected:
    ZrMeGlonassTest() : log(&sink, 0) {}
    ZrTestSink sink;
    ZrTestLog log;
};

// Checks that exactly the strings complete in the stream (from its first one on) were
// handed on, equal to the truth, with the time of day once string 1 has been seen.
void ExpectStrings(const PeRecorder& pe, const std::vector<Truth>& truth, u32 sv, u32 symbols, u32 per,
                   s32 skipString = -1) {
    std::vector<const Truth*> want;
    for (auto& t : truth)
        if (t.symbol >= 0 && (u32)t.symbol + 202 * 10 / per <= symbols && t.symbol != skipString)
            want.push_back(&t);
    std::vector<const ZrMeGlnsString*> got;
    for (auto& s : pe.strings)
        if (s.m_usSvId == sv) got.push_back(&s);
    ASSERT_EQ(got.size(), want.size()) << "sv " << sv;
    bool todKnown = false;
    for (size_t k = 0; k < got.size(); ++k) {
        u32 w[3];
        RecordWords(want[k]->bits, w);
        EXPECT_EQ(got[k]->m_aulWords[0], w[0]) << k;
        EXPECT_EQ(got[k]->m_aulWords[1], w[1]) << k;
        EXPECT_EQ(got[k]->m_aulWords[2], w[2] & ~0x7FFu) << k;
        EXPECT_EQ((got[k]->m_aulWords[0] >> 27) & 0xF, want[k]->number);
        EXPECT_EQ(got[k]->m_cFcn, (s8)(sv - 59));
        todKnown = todKnown || want[k]->number == 1;
        EXPECT_EQ(got[k]->m_usTimeValid & 1, todKnown ? 1 : 0) << k;
        if (todKnown) {
            EXPECT_EQ(got[k]->m_ulTodMs, want[k]->todMs) << k;
        }
    }
}

TEST_F(ZrMeGlonassTest, EveryStringIsHandedOnWithItsTimeOfDay) {
    NavRun run = navbits::Generate(Scenario(64));
    for (u32 sv : {60u, 53u}) {
        PeRecorder pe;
        ZrMeGlonassFrameMgr fm((u8)sv, &pe);
        Feed(fm, run.reports, sv);
        ExpectStrings(pe, Strings(run, sv), sv, 6400, 10);
        u32 ep = 0, tod = 0;
        u8 known = 0;
        EXPECT_EQ(fm.GetStringSync(ep, tod, known), 1);
        EXPECT_EQ(known, 1);
    }
}

TEST_F(ZrMeGlonassTest, OneDamagedSymbolIsOutvotedAndADamagedBitIsRefused) {
    NavRun clean = navbits::Generate(Scenario(20));
    auto truth = Strings(clean, 60);
    const Truth* target = nullptr;
    for (auto& t : truth)
        if (t.symbol >= 400 && !target) target = &t;
    ASSERT_NE(target, nullptr);
    u32 s0 = (u32)target->symbol + 40;
    // One symbol: the string is still delivered whole from the other half of each bit.
    NavRun one = navbits::Generate(Scenario(20), "--fault flip:60:" + std::to_string(s0));
    PeRecorder a;
    ZrMeGlonassFrameMgr fa(60, &a);
    Feed(fa, one.reports, 60);
    ExpectStrings(a, truth, 60, 2000, 10);
    // Both symbols of one bit: that string fails its check everywhere and is refused.
    NavRun two = navbits::Generate(Scenario(20),
                                   "--fault flip:60:" + std::to_string(s0) + "," + std::to_string(s0 + 1));
    PeRecorder b;
    ZrMeGlonassFrameMgr fb(60, &b);
    Feed(fb, two.reports, 60);
    ExpectStrings(b, truth, 60, 2000, 10, target->symbol);
}

TEST_F(ZrMeGlonassTest, TimeMarkIsFoundFromVotesWhenNoStreamHoldsItWhole) {
    // One weak wrong symbol in every time mark, at mark symbol 5 in the FLL stream and at
    // 15 in the PLL stream: neither register holds the mark, the transition votes of both
    // (the strong ones counting double) still show it.
    NavRun run = navbits::Generate(Scenario(20));
    auto truth = Strings(run, 60);
    s32 start = truth[0].symbol;  // strings start every 200 symbols from here
    for (auto& r : run.reports) {
        if (r.sv != 60) continue;
        u32 first = (r.epoch - 100000) / 10 - r.n;
        for (u32 i = 0; i < r.n; ++i) {
            s32 inString = (((s32)(first + i) - start) % 200 + 200) % 200;
            if (inString != (r.pair == 'A' ? 175 : 185)) continue;
            r.words[i / 32] ^= 1u << (31 - i % 32);
            if (r.words2.size() < 8) r.words2.resize(8, 0);
            r.words2[i / 32] |= 1u << (31 - i % 32);
        }
    }
    PeRecorder pe;
    ZrMeGlonassFrameMgr fm(60, &pe);
    Feed(fm, run.reports, 60);
    ExpectStrings(pe, truth, 60, 2000, 10);
}

TEST_F(ZrMeGlonassTest, InvertedSymbolsGiveTheSameStrings) {
    NavRun run = navbits::Generate(Scenario(20), "--fault invert:60");
    PeRecorder pe;
    ZrMeGlonassFrameMgr fm(60, &pe);
    Feed(fm, run.reports, 60);
    ExpectStrings(pe, Strings(run, 60), 60, 2000, 10);
}

TEST_F(ZrMeGlonassTest, WipedOffBitsAfterTheTimingIsKnown) {
    NavRun sym = navbits::Generate(Scenario(40));
    NavRun wiped = navbits::Generate(Scenario(40, true));
    PeRecorder pe;
    ZrMeGlonassFrameMgr fm(60, &pe);
    // Symbols for the first 8 s learn the timing (and string 1 at the start of a frame is
    // not among them, so the time of day comes later), then the chip wipes off.
    Feed(fm, sym.reports, 60, 0, 100000 + 8000);
    u32 ep = 0, tod = 0;
    u8 known = 0;
    fm.GetStringSync(ep, tod, known);
    ASSERT_EQ(known, 1);
    size_t before = pe.strings.size();
    Feed(fm, wiped.reports, 60, 100000 + 8001);
    auto truth = Strings(wiped, 60);
    ASSERT_GT(pe.strings.size(), before + 10);
    bool todKnown = false;
    for (size_t k = before; k < pe.strings.size(); ++k) {
        const ZrMeGlnsString& s = pe.strings[k];
        const Truth* t = nullptr;
        for (auto& x : truth) {
            u32 w[3];
            RecordWords(x.bits, w);
            if (w[0] == s.m_aulWords[0] && w[1] == s.m_aulWords[1] && (w[2] & ~0x7FFu) == s.m_aulWords[2])
                t = &x;
        }
        ASSERT_NE(t, nullptr) << k;
        todKnown = todKnown || t->number == 1;
        if (todKnown) {
            EXPECT_EQ(s.m_ulTodMs, t->todMs);
        }
    }
    EXPECT_TRUE(todKnown);
}

TEST_F(ZrMeGlonassTest, HammingCheckAgreesWithRtklib) {
    NavRun run = navbits::Generate(Scenario(30));
    ZrMeGlonassFrameMgr fm(60, nullptr);
    auto truth = Strings(run, 60);
    ASSERT_GE(truth.size(), 15u);
    // Flipped string bits (1 = bit 1 ... 84; bits 1-7 carry C1-C7, bit 8 C-sigma): data
    // errors of one to three bits and an error in C-sigma are refused by both; a single
    // error in one of C1-C7 is accepted by RTKLIB (the interface document allows it, the
    // data being intact) but refused here, where every sum must hold.
    struct Case {
        std::vector<u32> flips;
        bool ours, rtklib;
    } cases[] = {
        {{}, true, true},         {{40}, false, false},         {{9}, false, false},
        {{40, 41}, false, false}, {{12, 70, 33}, false, false}, {{84}, false, false},
        {{8}, false, false},      {{1}, false, true},           {{3}, false, true},
    };
    for (auto& t : truth) {
        for (auto& c : cases) {
            std::string bits = t.bits;
            for (u32 f : c.flips) bits[85 - f] = bits[85 - f] == '1' ? '0' : '1';
            u32 d[3];
            DecodedWords(bits, d);
            u8 buf[11] = {0};
            for (u32 i = 0; i < 85; ++i)
                if (bits[i] == '1') buf[i / 8] |= (u8)(0x80 >> (i % 8));
            EXPECT_EQ(fm.CheckParity(d), c.ours) << t.number << " flips " << c.flips.size();
            EXPECT_EQ(test_glostr(buf) != 0, c.rtklib) << t.number << " flips " << c.flips.size();
        }
    }
}

TEST_F(ZrMeGlonassTest, WipeoffPatternFollowsTheStringTiming) {
    NavRun run = navbits::Generate(Scenario(6));
    ZrMeGlonassFrameMgr fm(60, nullptr);
    ZrMeGlnsWipeoffBits w;
    w.m_ucBitIdx = 77;
    fm.GetWipeoffBits(0, 0, w);
    EXPECT_EQ(w.m_bKnown, 0);
    EXPECT_EQ(w.m_aulSymbols[0], 0u);
    EXPECT_EQ(w.m_ucBitIdx, 77);
    Feed(fm, run.reports, 60);
    u32 ep = 0, tod = 0;
    u8 known = 0;
    fm.GetStringSync(ep, tod, known);
    ASSERT_EQ(known, 1);
    fm.GetWipeoffBits(ep, 0, w);
    EXPECT_EQ(w.m_bKnown, 1);
    EXPECT_EQ(w.m_ucBitIdx, 0);
    EXPECT_EQ(w.m_aulSymbols[0], 0xAAAAAAAAu);  // meander 0, 1, 0, 1 from bit 0 up
    fm.GetWipeoffBits(ep + 1000, 70, w);        // 1.7 s on: the time mark 11111000...
    EXPECT_EQ(w.m_ucBitIdx, 170);
    EXPECT_EQ(w.m_aulSymbols[0] & 0xFF, 0x1Fu);
    fm.GetWipeoffBits(ep - 10, 0, w);  // one symbol before the string start
    EXPECT_EQ(w.m_ucBitIdx, 199);
    // An empty report pair resets everything, the timing too.
    ZrMeChanMeasRpt a, b;
    a.m_usSvId = b.m_usSvId = 60;
    a.m_otFlags.Insert(ZRME_RPT_EMPTY);
    fm.Update(a, b);
    fm.GetWipeoffBits(ep, 0, w);
    EXPECT_EQ(w.m_bKnown, 0);
}

TEST_F(ZrMeGlonassTest, TimeOfDayAcrossTheThirdHourAndTheEndOfTheDay) {
    NavRun run = navbits::Generate(Scenario(40));
    struct Case {
        u32 syncTod;
        bool valid;
    } cases[] = {{10798000, false}, {10800000, true}, {86399000, true}};
    for (auto& c : cases) {
        PeRecorder pe;
        ZrMeGlonassFrameMgr fm(60, &pe);
        Feed(fm, run.reports, 60, 0, 100000 + 20000);
        ZrMeGlnsSearchData& d = fm.GetSearchData();
        ASSERT_EQ(d.m_bTodKnown, 1);
        d.m_ulSyncTodMs = c.syncTod;
        size_t before = pe.strings.size();
        Feed(fm, run.reports, 60, 100000 + 20001);
        ASSERT_GT(pe.strings.size(), before + 5);
        for (size_t k = before; k < pe.strings.size(); ++k) {
            const ZrMeGlnsString& s = pe.strings[k];
            // String 1 brings the time of day afresh.
            if (((s.m_aulWords[0] >> 27) & 0xF) == 1) break;
            EXPECT_EQ(s.m_usTimeValid & 1, c.valid ? 1 : 0) << c.syncTod;
            EXPECT_LT(s.m_ulTodMs, 86400000u);
            if (c.syncTod == 86399000) {
                EXPECT_LT(s.m_ulTodMs, 60000u);
            }
        }
    }
}

// Decoded-form positions (0 = string bit 84) of a list of string bits.
void Positions(std::initializer_list<u32> stringBits, u32 out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (u32 b : stringBits) out[(84 - b) / 32] |= 1u << (31 - (84 - b) % 32);
}

TEST_F(ZrMeGlonassTest, ErasuresAndOneErrorAreSolvedOverTheCheckSums) {
    NavRun run = navbits::Generate(Scenario(12));
    auto truth = Strings(run, 60);
    ASSERT_GE(truth.size(), 4u);
    ZrMeGlonassFrameMgr fm(60, nullptr);
    // Unknown positions (U) and candidates (K) by string bit; errors flipped in the string
    // before solving (the unknown positions hold garbage too).
    struct Case {
        const char* what;
        std::initializer_list<u32> unknown, candidates, errors;
        bool solved;
    } cases[] = {
        {"three erasures", {10, 20, 30}, {10, 20, 30}, {20}, true},
        {"erasures at both ends", {84, 1, 8, 9}, {84, 1, 8, 9}, {84, 9}, true},
        {"erasure and one error among the candidates", {5}, {5, 50, 60}, {50}, true},
        {"two erasures and one error", {5, 70}, {5, 70, 33, 34}, {33, 70}, true},
        {"nine unknowns cannot be solved by eight sums", {2, 9, 17, 25, 33, 41, 49, 57, 65}, {}, {}, false},
        {"two errors among the candidates", {}, {40, 41, 60}, {40, 41}, false},
        {"error outside the candidates", {5}, {5, 60}, {50}, false},
        {"a lone error is ambiguous", {}, {50, 60}, {50}, false},
    };
    for (auto& t : truth) {
        u32 good[3];
        DecodedWords(t.bits, good);
        ASSERT_TRUE(fm.CheckParity(good));
        for (auto& c : cases) {
            u32 u[3], k[3], e[3], str[3];
            Positions(c.unknown, u);
            Positions(c.candidates, k);
            Positions(c.errors, e);
            for (u32 j = 0; j < 3; ++j) str[j] = good[j] ^ e[j];
            bool ok = fm.SolveErasures(str, u, k);
            EXPECT_EQ(ok, c.solved) << c.what << " string " << t.number;
            if (ok) {
                EXPECT_EQ(str[0], good[0]) << c.what;
                EXPECT_EQ(str[1], good[1]) << c.what;
                EXPECT_EQ(str[2] & 0xFFFFF000u, good[2]) << c.what;
            }
        }
    }
}

TEST_F(ZrMeGlonassTest, StringsFailingEverywhereAreCombinedAndSolvedButNotDelivered) {
    // One bit damaged in the FLL stream and another in the PLL stream of every string:
    // every candidate fails its check, the scores of the four leave exactly those
    // positions undecided, and the erasures are solved back to the truth (logged only).
    log.record.SetPriMask(0xFF);
    NavRun run = navbits::Generate(Scenario(20));
    auto truth = Strings(run, 60);
    s32 start = truth[0].symbol;
    for (auto& r : run.reports) {
        if (r.sv != 60) continue;
        u32 first = (r.epoch - 100000) / 10 - r.n;
        for (u32 i = 0; i < r.n; ++i) {
            s32 inString = (((s32)(first + i) - start) % 200 + 200) % 200;
            bool hit =
                r.pair == 'A' ? (inString == 40 || inString == 41) : (inString == 100 || inString == 101);
            if (hit) r.words[i / 32] ^= 1u << (31 - i % 32);
        }
    }
    PeRecorder pe;
    ZrMeGlonassFrameMgr fm(60, &pe);
    Feed(fm, run.reports, 60);
    EXPECT_TRUE(pe.strings.empty());
    // Each damaged stream leaves two adjacent string bits wrong in both its candidates,
    // so four positions score 0 and the rest +-4.
    std::vector<std::string> solved;
    u32 scored = 0;
    for (auto& l : sink.lines) {
        size_t at = l.find("solved ");
        if (at != std::string::npos) solved.push_back(l.substr(at));
        at = l.find("Scores: ");
        if (at == std::string::npos) continue;
        ++scored;
        std::istringstream in(l.substr(at + 8));
        std::vector<int> n(17);
        for (auto& v : n) in >> v;
        EXPECT_EQ(n[8], 4) << l;
        EXPECT_EQ(n[4] + n[12], 80) << l;
    }
    EXPECT_EQ(solved.size(), scored);
    ASSERT_GE(solved.size(), 5u);
    for (auto& l : solved) {
        bool known = false;
        for (auto& t : truth) {
            u32 d[3];
            DecodedWords(t.bits, d);
            char want[64];
            snprintf(want, sizeof want, "solved %08x%08x%08x 0 1\n", d[0], d[1], d[2]);
            known = known || l == want;
        }
        EXPECT_TRUE(known) << l;
    }
}

TEST(ZrMeGlonassDeath, ReportOfAnotherSatelliteIsFatal) {
    ZrMeGlonassFrameMgr fm(60, nullptr);
    ZrMeChanMeasRpt a, b;
    a.m_usSvId = 60;
    b.m_usSvId = 61;
    EXPECT_EXIT(fm.Update(a, b), ::testing::ExitedWithCode(2), "zrme_glonassframemgr:81");
    EXPECT_EXIT(fm.SetState(2), ::testing::ExitedWithCode(2), "zrme_glonassframemgr:62");
    EXPECT_EXIT(fm.GetSyncedData(), ::testing::ExitedWithCode(2), "zrme_glonassframemgr:75");
}

}  // namespace
