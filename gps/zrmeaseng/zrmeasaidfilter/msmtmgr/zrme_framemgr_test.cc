// GPS and QZSS frames from the navigation-bit generator's reports: subframes, polarity,
// parity failures, the shared frame aid, and RTKLIB decoding what is handed on.
#include "zrme_framemgr.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <optional>

#include "zrme_navbits_fixture.h"
#include "zrme_rtklib_nav.h"
#include "zrutl_test_sink.h"

namespace {

using navbits::NavRun;
using navbits::PeRecorder;
using navbits::Report;

const char kEph5[] =
    R"({"iodc": 45, "iode": 45, "toc": 352800, "toe": 352800, "af0": 1.2345e-4, "af1": -3.2e-12, "af2": 0,
    "tgd": -1.1641532e-8, "ura": 2, "health": 0, "l2code": 1, "crs": -62.5, "deltan": 1.4e-9, "m0": 0.3125,
    "cuc": -3.2e-6, "e": 0.0123, "cus": 8.1e-6, "sqrta": 5153.65, "cic": 1.1e-7, "omega0": -0.6, "cis": -5.2e-8,
    "i0": 0.3056, "crc": 210.3, "omega": 0.7413, "omegadot": -2.6e-9, "idot": 1.3e-11})";
const char kEph12[] =
    R"({"iodc": 301, "iode": 45, "toc": 352800, "toe": 352800, "af0": -3.5e-5, "af1": 1.1e-11, "af2": 0,
    "tgd": 4.6e-9, "ura": 0, "health": 0, "l2code": 2, "crs": 12.25, "deltan": 3.2e-9, "m0": -0.8,
    "cuc": 1.6e-6, "e": 0.004, "cus": -4.1e-6, "sqrta": 5153.8, "cic": -2.2e-8, "omega0": 0.45, "cis": 7.1e-8,
    "i0": 0.31, "crc": 180.0, "omega": -0.25, "omegadot": -2.5e-9, "idot": -4.0e-11})";
const char kEph67[] =
    R"({"iodc": 3, "iode": 3, "toc": 345600, "toe": 345600, "af0": -2.0e-5, "af1": 1.0e-12,
    "crs": 100.0, "deltan": 1.0e-9, "m0": -0.5, "cuc": 1e-6, "e": 0.075, "cus": -2e-6,
    "sqrta": 6493.0, "cic": 0, "omega0": 0.25, "cis": 0, "i0": 0.22, "crc": -50.0,
    "omega": -0.45, "omegadot": -1.0e-9, "idot": 0})";

std::string Scenario(u32 tow, u32 duration) {
    return std::string(R"({"time": {"week": 1600, "tow": )") + std::to_string(tow) + R"(}, "duration": )" +
           std::to_string(duration) + R"(, "epoch_base": 100000, "gps": [
        {"sv": 5, "ephemeris": )" +
           kEph5 + R"(}, {"sv": 12, "ephemeris": )" + kEph12 + R"(}, {"sv": 67, "ephemeris": )" + kEph67 +
           "}]}";
}

// Reports in time order, report A before B, as the measurement manager hands them on.
std::vector<Report> InOrder(const NavRun& run) {
    std::vector<Report> r = run.reports;
    std::stable_sort(r.begin(), r.end(), [](const Report& a, const Report& b) {
        if (a.epoch != b.epoch) return a.epoch < b.epoch;
        if (a.sv != b.sv) return a.sv < b.sv;
        return a.pair < b.pair;
    });
    return r;
}

// The transmitted word as the frame manager hands it on: upright, 30 bits.
u32 Upright(u32 word, u32 previous) {
    return (previous & 1) ? (~word & 0x3FFFFFFF) : word;
}

struct Receiver {
    explicit Receiver(const std::vector<u32>& svs) : aid(&pe) {
        for (u32 sv : svs) fm[sv].emplace((u8)sv, &aid, nullptr, nullptr, false);
    }
    void Feed(const std::vector<Report>& reports) {
        for (auto& r : reports)
            if (fm.count(r.sv)) fm[r.sv]->Update(r.Rpt());
    }
    PeRecorder pe;
    ZrMeFrameAidMgr aid;
    std::map<u32, std::optional<ZrMeFrameMgr>> fm;  // engine objects are never deleted
};

// Every complete subframe of the stream, keyed by (sv, tow), with its upright words.
struct Expected {
    u32 id;
    u32 words[10];
};
std::map<std::pair<u32, u32>, Expected> Complete(const NavRun& run, u32 sv, u32 bits) {
    std::map<std::pair<u32, u32>, Expected> out;
    auto sfs = run.Truth("GSF", sv);
    u32 previous = 0;
    for (auto& l : sfs) {
        s32 bit = std::stoi(l[4]);
        Expected e;
        e.id = (u32)std::stoul(l[2]);
        for (u32 i = 0; i < 10; ++i) {
            u32 w = (u32)std::stoul(l[5 + i], nullptr, 16);
            e.words[i] = Upright(w, previous);
            previous = w;
        }
        if (bit >= 0 && (u32)bit + 300 <= bits) out[{sv, (u32)std::stoul(l[3])}] = e;
    }
    return out;
}

class ZrMeFrameMgrTest : public ::testing::Test {
  protected:
    ZrMeFrameMgrTest() : log(&sink, 0) {}
    ZrTestSink sink;
    ZrTestLog log;
};

TEST_F(ZrMeFrameMgrTest, ReplayOfSeveralSatellitesGivesEveryCompleteSubframe) {
    // The stream starts 3 s into a subframe.
    NavRun run = navbits::Generate(Scenario(345603, 66));
    Receiver rx({5, 12, 67});
    rx.Feed(InOrder(run));
    for (u32 sv : {5u, 12u, 67u}) {
        auto expected = Complete(run, sv, 66 * 50);
        ASSERT_GE(expected.size(), 9u);
        u32 got = 0;
        for (auto& sf : rx.pe.subframes) {
            if (sf.m_usSvId != sv) continue;
            ASSERT_EQ(sf.m_ulTowSec % 6, 0u);
            auto it = expected.find({sv, sf.m_ulTowSec / 6});
            ASSERT_NE(it, expected.end()) << "sv " << sv << " tow " << sf.m_ulTowSec;
            EXPECT_EQ(sf.m_ucSubframeId, it->second.id);
            for (u32 i = 0; i < 10; ++i)
                EXPECT_EQ(sf.m_aulWords[i], it->second.words[i]) << "sv " << sv << " word " << i;
            ++got;
        }
        EXPECT_EQ(got, expected.size()) << "sv " << sv;
        ZrMeTowMeas tm;
        EXPECT_EQ(rx.fm[sv]->GetTowMeas(tm), (u32)ZRME_FRAME_TOW_CONFIRMED);
        EXPECT_EQ(tm.m_ucSvId, sv);
    }
}

TEST_F(ZrMeFrameMgrTest, InvertedStreamGivesTheSameSubframes) {
    NavRun up = navbits::Generate(Scenario(345603, 36));
    NavRun inv = navbits::Generate(Scenario(345603, 36), "--fault invert:5 --fault invert:67");
    ASSERT_EQ(inv.Truth("GINV", 5)[0][2], "1");
    Receiver a({5, 67}), b({5, 67});
    a.Feed(InOrder(up));
    b.Feed(InOrder(inv));
    ASSERT_GE(a.pe.subframes.size(), 8u);
    ASSERT_EQ(a.pe.subframes.size(), b.pe.subframes.size());
    for (size_t k = 0; k < a.pe.subframes.size(); ++k) {
        EXPECT_EQ(a.pe.subframes[k].m_usSvId, b.pe.subframes[k].m_usSvId);
        EXPECT_EQ(a.pe.subframes[k].m_ulTowSec, b.pe.subframes[k].m_ulTowSec);
        for (u32 i = 0; i < 10; ++i)
            EXPECT_EQ(a.pe.subframes[k].m_aulWords[i], b.pe.subframes[k].m_aulWords[i]);
    }
}

TEST_F(ZrMeFrameMgrTest, BitErrorsFailParityAndTheWordIsNotHandedOn) {
    NavRun clean = navbits::Generate(Scenario(345603, 36));
    // Subframe starting at stream bit 450: a bit of word 5 and a bit of word 8.
    NavRun run = navbits::Generate(Scenario(345603, 36), "--fault flip:5:574,665");
    auto expected = Complete(clean, 5, 36 * 50);
    Receiver rx({5});
    rx.Feed(InOrder(run));
    bool seen = false;
    for (auto& sf : rx.pe.subframes) {
        auto& e = expected.at({5, sf.m_ulTowSec / 6});
        bool damaged = sf.m_ulTowSec / 6 == 57603;
        for (u32 i = 0; i < 10; ++i) {
            if (damaged && (i == 4 || i == 7)) {
                // Both streams fail parity and no earlier repetition decides: no word.
                EXPECT_EQ(sf.m_aulWords[i], (u32)ZRME_WORD_NONE) << i;
            } else {
                EXPECT_EQ(sf.m_aulWords[i], e.words[i]) << i;
            }
        }
        seen = seen || damaged;
    }
    EXPECT_TRUE(seen);
}

TEST_F(ZrMeFrameMgrTest, EarlierRepetitionsRepairADamagedWord) {
    NavRun clean = navbits::Generate(Scenario(345603, 96));
    // Subframe 3 repeats every 30 s (stream bits 450, 1950, 3450): word 5 of its third
    // repetition is damaged, and so is word 5 of the subframe 4 that follows (3750), whose
    // words are not kept.
    NavRun run = navbits::Generate(Scenario(345603, 96), "--fault flip:5:3574,3874");
    auto expected = Complete(clean, 5, 96 * 50);
    Receiver rx({5});
    rx.Feed(InOrder(run));
    bool repaired = false, failed = false;
    for (auto& sf : rx.pe.subframes) {
        auto& e = expected.at({5, sf.m_ulTowSec / 6});
        u32 tow = sf.m_ulTowSec / 6;
        for (u32 i = 0; i < 10; ++i) {
            if (tow == 57614 && i == 4) {
                // Handed on marked as failing parity.
                EXPECT_EQ(sf.m_aulWords[i] & 0xC0000000, 0x80000000u);
                EXPECT_NE(sf.m_aulWords[i] & 0x3FFFFFFF, e.words[i]);
                failed = true;
            } else {
                EXPECT_EQ(sf.m_aulWords[i], e.words[i]) << tow << " " << i;
            }
        }
        repaired = repaired || tow == 57613;
    }
    EXPECT_TRUE(repaired);
    EXPECT_TRUE(failed);
}

TEST_F(ZrMeFrameMgrTest, LostTlmAndHowAreRepairedFromTheLastGoodOnes) {
    NavRun clean = navbits::Generate(Scenario(345603, 36));
    // Subframe at stream bit 750: the TLM's preamble and a bit of the HOW.
    NavRun run = navbits::Generate(Scenario(345603, 36), "--fault flip:5:752,790");
    auto expected = Complete(clean, 5, 36 * 50);
    Receiver rx({5});
    rx.Feed(InOrder(run));
    bool seen = false;
    for (auto& sf : rx.pe.subframes) {
        auto& e = expected.at({5, sf.m_ulTowSec / 6});
        for (u32 i = 0; i < 10; ++i) EXPECT_EQ(sf.m_aulWords[i], e.words[i]) << sf.m_ulTowSec << " " << i;
        u32 tow;
        EXPECT_TRUE(rx.fm[5]->CheckHow(sf.m_aulWords[1], tow));
        EXPECT_EQ(tow * 6, sf.m_ulTowSec);
        seen = seen || sf.m_ulTowSec / 6 == 57603;
    }
    EXPECT_TRUE(seen);
}

TEST_F(ZrMeFrameMgrTest, FrameAidTellsAnotherChannelItsBoundary) {
    NavRun run = navbits::Generate(Scenario(345603, 24));
    std::vector<Report> order = InOrder(run);
    PeRecorder pe;
    ZrMeFrameAidMgr aid(&pe);
    ZrMeFrameMgr sv5(5, &aid, nullptr, nullptr, false);
    // SV 5 alone until it has seen two subframes.
    for (auto& r : order)
        if (r.sv == 5 && r.epoch <= 100000 + 16000) sv5.Update(r.Rpt());
    ASSERT_EQ(sv5.State(), (u32)ZrMeFrameMgr::SYNCED);
    // At a time tag of 17.3 s the last boundary lies 2.3 s (115 bits) back: the subframe
    // that began 15 s into the stream, whose HOW carries TOW 57604.
    u32 tow = 0;
    s32 bits = 0, tol = 0;
    ASSERT_TRUE(aid.GetAiding(117.3, tow, bits, tol));
    EXPECT_EQ(tow, 57604u);
    EXPECT_EQ(bits, 115);
    EXPECT_LT(tol, 3);
    // A channel that sees only its TLM syncs at once from the aid: cut SV 12's reports so
    // that one ends right behind the TLM of the subframe at stream bit 1050.
    ZrMeFrameMgr sv12(12, &aid, nullptr, nullptr, false);
    ZrMeFrameMgr alone(12, nullptr, nullptr, nullptr, false);
    for (auto& r : order) {
        if (r.sv != 12 || r.pair != 'A' || r.epoch > 100000 + 22000 || r.epoch <= 100000 + 19000) continue;
        ZrMeChanMeasRpt full = r.Rpt();
        if (r.epoch != 100000 + 22000) {
            sv12.Update(full);
            alone.Update(full);
            continue;
        }
        // Bits 1050-1099: the first 30 are the TLM.
        ZrMeChanMeasRpt head = full;
        head.m_ucNumBits = 30;
        head.m_ulEpochCnt = full.m_ulEpochCnt - 20 * 20;
        head.m_dTimeStampSecs = head.m_ulEpochCnt / 1000.0;
        sv12.Update(head);
        alone.Update(head);
        EXPECT_EQ(sv12.State(), (u32)ZrMeFrameMgr::SYNCED);
        EXPECT_EQ(alone.State(), (u32)ZrMeFrameMgr::SEARCH);
    }
}

TEST(ZrMeFrameAidMgr, EqualVotesGiveNoAidingUntilOneGains) {
    ZrTestSink sink;
    ZrTestLog log(&sink, 0);
    ZrMeFrameAidMgr aid(nullptr);
    // A TLM and a HOW at boundary phase 1000 ms with TOW 10.
    aid.FoundTLM(2.0, 50);
    aid.FoundHOW(2.0, 50, 10);
    u32 tow;
    s32 bits, tol;
    ASSERT_TRUE(aid.GetAiding(2.5, tow, bits, tol));
    EXPECT_EQ(tow, 10u);
    EXPECT_EQ(bits, 75);
    // A second pair at phase 4000 ms with TOW 20 and the same vote: no aiding.
    u32 t2 = (aid.m_ucTlmIdx + 1) % 3, h2 = (aid.m_ucHowIdx + 1) % 3;
    aid.m_aulTlmMs[t2] = 4000;
    aid.m_aulHowMs[h2] = 4000;
    aid.m_aulHowTow[h2] = 20;
    aid.m_acHowVotes[h2] = aid.m_acHowVotes[aid.m_ucHowIdx];
    EXPECT_FALSE(aid.GetAiding(2.5, tow, bits, tol));
    aid.m_acHowVotes[h2]++;
    ASSERT_TRUE(aid.GetAiding(4.5, tow, bits, tol));
    EXPECT_EQ(tow, 20u);
    EXPECT_EQ(bits, 25);
}

TEST(ZrMeFrameAidMgr, HowCandidateSurvivesThreeDisagreementsAndYieldsToTheFourth) {
    ZrTestSink sink;
    ZrTestLog log(&sink, 0);
    ZrMeFrameAidMgr aid(nullptr);
    aid.FoundHOW(7.0, 50, 100);  // boundary 6000
    u32 c = aid.m_ucHowIdx;
    EXPECT_EQ(aid.m_aulHowTow[c], 100u);
    EXPECT_EQ(aid.m_acHowVotes[c], 0);
    for (s32 k = 1; k <= 3; ++k) {
        aid.FoundHOW(13.0, 50, 555);  // one subframe later, but the wrong TOW
        EXPECT_EQ(aid.m_ucHowIdx, c);
        EXPECT_EQ(aid.m_acHowVotes[c], -k);
        EXPECT_EQ(aid.m_aulHowTow[c], 100u);
    }
    aid.FoundHOW(13.0, 50, 555);
    EXPECT_EQ(aid.m_acHowVotes[c], 0);
    EXPECT_EQ(aid.m_aulHowTow[c], 555u);
    EXPECT_EQ(aid.m_aulHowMs[c], 12000u);
    // An agreeing HOW a subframe on gains a vote.
    aid.FoundHOW(19.0, 50, 556);
    EXPECT_EQ(aid.m_acHowVotes[c], 1);
}

TEST(ZrMeFrameAidMgr, EarlyTimeTagWrapsByOneSubframe) {
    ZrTestSink sink;
    ZrTestLog log(&sink, 0);
    ZrMeFrameAidMgr aid(nullptr);
    aid.FoundTLM(0.5, 40);  // 800 ms of bits behind a tag of 500 ms
    EXPECT_EQ(aid.m_aulTlmMs[aid.m_ucTlmIdx], 500u + 6000 - 800);
    EXPECT_EQ(aid.WrapTow(100800), 0u);
    EXPECT_EQ(aid.WrapTow(-1), 100799u);
    EXPECT_EQ(aid.MsToBits(21), 2u);
}

TEST_F(ZrMeFrameMgrTest, WordChecks) {
    ZrMeFrameMgr fm(5, nullptr, nullptr, nullptr, false);
    // TOW 100799 is subframe 4: a HOW with that count passes, with the wrong id it fails.
    u32 how = (100799u << 13) | (4u << 8);
    static const u32 kMasks[6] = {0x6BB1F300, 0x8B7A8940, 0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00, 0x5763E680};
    static const u32 kPlace[6] = {6, 7, 5, 4, 3, 2};
    for (u32 k = 0; k < 6; ++k)
        if (__builtin_parity(how & kMasks[k])) how |= 1u << kPlace[k];
    u32 tow = 0;
    EXPECT_TRUE(fm.CheckParity(how));
    EXPECT_TRUE(fm.CheckHow(how, tow));
    EXPECT_EQ(tow, 100799u);
    EXPECT_EQ((tow + 1) % 100800, 0u);
    EXPECT_TRUE(fm.CheckParity(~how));
    EXPECT_TRUE(fm.CheckHow(~how, tow));
    EXPECT_FALSE(fm.CheckParity(how ^ 0x100));
    EXPECT_FALSE(fm.CheckHow(how ^ (1u << 8), tow));
    EXPECT_TRUE(fm.IsTlm(0x22C00000));
    EXPECT_TRUE(fm.IsTlm(~0x22C00000u));
    EXPECT_FALSE(fm.IsTlm(0x22800000));
    EXPECT_EQ(fm.NormalizeWord(0x40000001), ~0x40000001u);
}

TEST_F(ZrMeFrameMgrTest, RtklibDecodesTheHandedOnSubframesIntoTheGeneratorsEphemeris) {
    NavRun run = navbits::Generate(Scenario(345603, 66));
    Receiver rx({5, 12, 67});
    rx.Feed(InOrder(run));
    for (u32 sv : {5u, 12u, 67u}) {
        rtk_eph_t eph;
        memset(&eph, 0, sizeof eph);
        // Subframes 1, 2 and 3 of one frame, 30 bytes of data bits each.
        u8 buf[150] = {0};
        u32 have = 0;
        for (auto& sf : rx.pe.subframes) {
            if (sf.m_usSvId != sv) continue;
            if (sf.m_ucSubframeId == 1) have = 0;
            if (sf.m_ucSubframeId > 3 || have != (1u << sf.m_ucSubframeId) - 2) continue;
            u8* p = buf + 30 * (sf.m_ucSubframeId - 1);
            for (u32 i = 0; i < 10; ++i) {
                ASSERT_FALSE(sf.m_aulWords[i] & 0xC0000000);
                u32 d = sf.m_aulWords[i] >> 6;
                p[3 * i] = (u8)(d >> 16);
                p[3 * i + 1] = (u8)(d >> 8);
                p[3 * i + 2] = (u8)d;
            }
            have |= 1u << sf.m_ucSubframeId;
            if (have == 0xE) break;
        }
        ASSERT_EQ(have, 0xEu) << "sv " << sv;
        EXPECT_NE(decode_frame(buf, &eph, nullptr, nullptr, nullptr), 0);
        std::map<std::string, double> t;
        for (auto& l : run.Truth("GEPH", sv)) t[l[2]] = std::stod(l[3]);
        const double pi = 3.1415926535898;  // the interface document's value
        auto near = [](double a, double b) { return fabs(a - b) <= 1e-9 * fabs(b) + 1e-20; };
        EXPECT_EQ(eph.iode, (int)t["iode"]);
        EXPECT_EQ(eph.iodc, (int)t["iodc"]);
        EXPECT_EQ(eph.sva, (int)t["ura"]);
        EXPECT_EQ(eph.svh, (int)t["health"]);
        EXPECT_EQ(eph.week % 1024, (int)t["week"] % 1024);
        EXPECT_DOUBLE_EQ(eph.toes, t["toe"]);
        EXPECT_TRUE(near(eph.f0, t["af0"]));
        EXPECT_TRUE(near(eph.f1, t["af1"]));
        EXPECT_TRUE(near(eph.tgd[0], t["tgd"]));
        EXPECT_TRUE(near(eph.A, t["sqrta"] * t["sqrta"]));
        EXPECT_TRUE(near(eph.e, t["e"]));
        EXPECT_TRUE(near(eph.i0, t["i0"] * pi));
        EXPECT_TRUE(near(eph.OMG0, t["omega0"] * pi));
        EXPECT_TRUE(near(eph.omg, t["omega"] * pi));
        EXPECT_TRUE(near(eph.M0, t["m0"] * pi));
        EXPECT_TRUE(near(eph.deln, t["deltan"] * pi));
        EXPECT_TRUE(near(eph.OMGd, t["omegadot"] * pi));
        EXPECT_TRUE(near(eph.idot, t["idot"] * pi));
        EXPECT_TRUE(near(eph.crc, t["crc"]));
        EXPECT_TRUE(near(eph.crs, t["crs"]));
        EXPECT_TRUE(near(eph.cuc, t["cuc"]));
        EXPECT_TRUE(near(eph.cus, t["cus"]));
        EXPECT_TRUE(near(eph.cic, t["cic"]));
        EXPECT_TRUE(near(eph.cis, t["cis"]));
    }
}

TEST_F(ZrMeFrameMgrTest, EpochCounterResetRestartsTheSearch) {
    NavRun run = navbits::Generate(Scenario(345603, 18));
    ZrMeFrameMgr fm(5, nullptr, nullptr, nullptr, false);
    for (auto& r : InOrder(run))
        if (r.sv == 5) fm.Update(r.Rpt());
    ASSERT_EQ(fm.State(), (u32)ZrMeFrameMgr::SYNCED);
    ZrMeChanMeasRpt reset;
    reset.m_usSvId = 5;
    reset.m_otFlags.Insert(ZRME_RPT_A);
    reset.m_otFlags.Insert(ZRME_RPT_EMPTY);
    fm.Update(reset);
    EXPECT_EQ(fm.State(), (u32)ZrMeFrameMgr::SEARCH);
    ZrMeTowMeas tm;
    EXPECT_EQ(fm.GetTowMeas(tm), (u32)ZRME_FRAME_NOT_SYNCED);
    EXPECT_EQ(tm.m_ulTowSec, 0u);
}

// A track lost and found again: the reports stop for an outage and come back either on a
// continuing epoch count (the outage does not show in the epochs), with the epochs moved on
// by it, or on a count started again from near zero (a new track). Every subframe handed on after the outage
// carries its own HOW's time of week, and the time of week the manager reports is never the count from before
// the loss.
TEST_F(ZrMeFrameMgrTest, AReacquiredTrackTakesItsTimeOfWeekFromTheHowAgain) {
    struct Case {
        const char* what;
        u32 outageMs;
        bool epochsContinue;  // the epoch count goes on from the last report before the loss
        bool epochsRestart;   // the epoch count starts again below the last report's
    } cases[] = {
        {"50-s outage, epoch count continues", 48000, true, false},
        {"143-s outage, epoch count continues", 144000, true, false},
        {"50-s outage, epochs moved on", 50000, false, false},
        {"15-s outage, epoch count restarted", 15000, false, true},
    };
    for (const Case& c : cases) {
        const u32 tow0 = 345603, lossAt = 100000 + 30000;
        NavRun run = navbits::Generate(Scenario(tow0, 30 + c.outageMs / 1000 + 40));
        Receiver rx({5});
        ZrMeFrameMgr& fm = *rx.fm[5];
        PeRecorder& pe = rx.pe;
        u32 last = 0, lastTrue = 0;
        bool lostSeen = false, notSyncedAfter = false;
        size_t before = 0;
        for (auto& r : InOrder(run)) {
            if (r.sv != 5) continue;
            if (r.epoch > lossAt && r.epoch <= lossAt + c.outageMs) continue;
            Report q = r;
            if (r.epoch > lossAt) {
                if (!lostSeen) {
                    ZrMeTowMeas tm;
                    ASSERT_EQ(fm.GetTowMeas(tm), (u32)ZRME_FRAME_TOW_CONFIRMED) << c.what;
                    before = pe.subframes.size();
                    lostSeen = true;
                }
                if (c.epochsContinue) q.epoch -= c.outageMs;
                if (c.epochsRestart) q.epoch = r.epoch - lossAt - c.outageMs;
            }
            // The time tag is the chip's time, which the outage moved on whatever the epochs.
            ZrMeChanMeasRpt rpt = q.Rpt();
            rpt.m_dTimeStampSecs = r.epoch / 1000.0;
            fm.Update(rpt);
            last = q.epoch;
            lastTrue = r.epoch;
            ZrMeTowMeas tm;
            u32 state = fm.GetTowMeas(tm);
            if (lostSeen && state != ZRME_FRAME_NOT_SYNCED) {
                // Whatever the manager reports after the loss is the true time at its epochs.
                const s64 got = (s64)tm.m_ulTowSec * 1000 + (s32)(last - tm.m_ulSubframeStartMs);
                const s64 want = (s64)tow0 * 1000 + (s64)(lastTrue - 100000);
                ASSERT_EQ(got, want) << c.what << " at epoch " << r.epoch;
            }
            if (lostSeen && state == ZRME_FRAME_NOT_SYNCED) notSyncedAfter = true;
        }
        ASSERT_TRUE(lostSeen) << c.what;
        if (c.epochsContinue || c.epochsRestart) {
            EXPECT_TRUE(notSyncedAfter) << c.what;
        }
        ZrMeTowMeas tm;
        EXPECT_EQ(fm.GetTowMeas(tm), (u32)ZRME_FRAME_TOW_CONFIRMED) << c.what;
        // Every subframe after the loss: its time of week is its HOW's.
        ASSERT_GT(pe.subframes.size(), before + 3) << c.what;
        for (size_t i = before; i < pe.subframes.size(); ++i) {
            const auto& sf = pe.subframes[i];
            if (sf.m_aulWords[1] & 0x80000000u) continue;  // a failed HOW is marked so
            EXPECT_EQ(((sf.m_aulWords[1] >> 13) & 0x1FFFF) * 6, sf.m_ulTowSec) << c.what << " subframe " << i;
        }
    }
}

struct TimeAid : ZrMeTimeAid {
    void GetGpsTimeAid(double& t, double& u, u32& l) const override {
        t = tow;
        u = unc;
        l = lms;
    }
    double tow = 0, unc = 604800;
    u32 lms = 0;
};

TEST_F(ZrMeFrameMgrTest, TowIsCheckedAgainstTheTimeAidOnlyWhenTheAidIsGood) {
    // Long enough to be unconfirmed for over 30 s, short of the 60 s after which even an
    // agreeing aid drops the sync.
    NavRun run = navbits::Generate(Scenario(345603, 50));
    // The channel's own view: subframe start (chip ms) and its TOW.
    ZrMeFrameMgr plain(5, nullptr, nullptr, nullptr, false);
    for (auto& r : InOrder(run))
        if (r.sv == 5) plain.Update(r.Rpt());
    ZrMeTowMeas ref;
    ASSERT_EQ(plain.GetTowMeas(ref), (u32)ZRME_FRAME_TOW_CONFIRMED);
    struct Case {
        double unc;
        double towError;  // s
        u32 result;
        u32 state;
    } cases[] = {
        {60.0, 5000, ZRME_FRAME_TOW_CONFIRMED, ZrMeFrameMgr::SYNCED},  // too uncertain to judge
        {1.0, 0, ZRME_FRAME_TOW_CONFIRMED, ZrMeFrameMgr::SYNCED},      // agrees
        {1.0, 5000, ZRME_FRAME_NOT_SYNCED, ZrMeFrameMgr::SEARCH},      // disagrees for over 30 s
    };
    for (auto& c : cases) {
        TimeAid aid;
        aid.unc = c.unc;
        aid.lms = ref.m_ulSubframeStartMs + 2000;
        aid.tow = ref.m_ulTowSec + 2 + c.towError;
        ZrMeFrameMgr fm(5, nullptr, &aid, nullptr, false);
        for (auto& r : InOrder(run))
            if (r.sv == 5) fm.Update(r.Rpt());
        ZrMeTowMeas tm;
        EXPECT_EQ(fm.GetTowMeas(tm), c.result) << c.unc << " " << c.towError;
        EXPECT_EQ(fm.State(), c.state) << c.unc << " " << c.towError;
    }
}

TEST(ZrMeFrameMgrDeath, PacketOfAnotherSatelliteIsFatal) {
    ZrMeFrameMgr fm(5, nullptr, nullptr, nullptr, false);
    ZrMeChanMeasRpt r;
    r.m_usSvId = 6;
    EXPECT_EXIT(fm.Update(r), ::testing::ExitedWithCode(2), "zrme_framemgr");
}

}  // namespace

// The TOW measurement names the GPS time of an epoch: its TOW holds at its subframe-start
// epoch, so TOW + (epoch - start) is the time at which the generator sent that epoch's bit
// edge, wherever the stream began and whichever stream or polarity synchronised.
TEST_F(ZrMeFrameMgrTest, TowMeasurementGivesTheTimeOfEveryEpoch) {
    struct Case {
        double tow0;  // GPS time of the stream's first bit
        const char* faults;
    } cases[] = {
        {345603.0, ""},   // 3 s into a subframe
        {345606.0, ""},   // on a subframe's start
        {345611.98, ""},  // one bit before a subframe's start
        {345603.0, "--fault invert:5"},
    };
    for (auto& c : cases) {
        char tow[32];
        snprintf(tow, sizeof tow, "%.2f", c.tow0);
        const std::string scenario =
            std::string(R"({"time": {"week": 1600, "tow": )") + tow +
            R"(}, "duration": 40, "epoch_base": 100000, "gps": [{"sv": 5, "ephemeris": )" + kEph5 + "}]}";
        NavRun run = navbits::Generate(scenario, c.faults);
        ZrMeFrameMgr fm(5, nullptr, nullptr, nullptr, false);
        u32 last = 0;
        for (auto& r : InOrder(run))
            if (r.sv == 5) {
                fm.Update(r.Rpt());
                last = r.epoch;
            }
        ZrMeTowMeas tm;
        ASSERT_EQ(fm.GetTowMeas(tm), (u32)ZRME_FRAME_TOW_CONFIRMED) << c.tow0 << " " << c.faults;
        // Whole milliseconds on both sides: the epoch grid is the bit grid.
        const s64 got = (s64)tm.m_ulTowSec * 1000 + (s32)(last - tm.m_ulSubframeStartMs);
        const s64 want = llround(c.tow0 * 1000) + (s64)(last - 100000);
        EXPECT_EQ(got, want) << c.tow0 << " " << c.faults;
        EXPECT_EQ(tm.m_ulSubframeStartMs % 20, 0u);
    }
}
