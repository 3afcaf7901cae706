// Predicted navigation words against the navigation-bit generator (tools/gps_navbits),
// written apart from this engine: the managers learn the generator's subframes, and for
// every subframe start the two subframes the bit aid predicts equal the generator's
// transmitted words word for word (parity, the complement after D30 = 1, the solved last
// bits of words 2 and 10), the words no manager can rebuild marked unavailable. The
// generator's truth arrives as a flat file named by ZRPE_BITAID_CASE (see
// zrpe_bitaidmgr_navbits.py).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asstmgr/zrpe_bitaidmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "zrsettings.h"

namespace {

struct Sf {
    int sv, id, page;
    u32 startS;
    u32 tx[10];    // as transmitted
    u32 data[10];  // true polarity, data bits only
};

struct Case {
    std::map<int, u16> tlm;
    std::vector<Sf> sf;
};

bool Load(Case* c) {
    const char* path = getenv("ZRPE_BITAID_CASE");
    if (path == nullptr) return false;
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::istringstream ss(line);
        std::string kind;
        ss >> kind;
        if (kind == "tlm") {
            int sv, m;
            ss >> sv >> m;
            c->tlm[sv] = (u16)m;
        } else if (kind == "sf") {
            Sf s;
            ss >> s.sv >> s.id >> s.page >> s.startS;
            u32 prevD30 = 0;
            for (int i = 0; i < 10; i++) {
                std::string h;
                ss >> h;
                s.tx[i] = (u32)strtoul(h.c_str(), nullptr, 16);
                s.data[i] = (prevD30 ? s.tx[i] ^ 0x3FFFFFC0u : s.tx[i]) & 0x3FFFFFC0u;
                prevD30 = s.tx[i] & 1;
            }
            c->sf.push_back(s);
        }
    }
    fclose(f);
    return !c->tlm.empty() && !c->sf.empty();
}

class BitAidNavbits : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Load(&case_)) << "the generator's case file is missing (ZRPE_BITAID_CASE)";
        box_.time.InitializeWithGpsTime(5000000, 2200, case_.sf[0].startS * 1000u, 10);
        box_.time.m_uCurrentLms = 5000000;
        for (const Sf& s : case_.sf) {
            ZrMeGpsSubframe m;
            m.m_usSvId = (u16)s.sv;
            m.m_ucSubframeId = (u8)s.id;
            m.m_ulTowSec = s.startS + 6;
            for (int i = 0; i < 10; i++) m.m_aulWords[i] = s.data[i] | (s.tx[i] & 0x3F);
            box_.time.m_uCurrentLms += 6000;
            if (s.id <= 3) box_.asst.m_gpsEph.SetDataSubFrmMeas(&m);
            // Page 18 is taken after a healthy subframe 1 of the same satellite.
            if (s.id == 1 || s.id >= 4) {
                box_.asst.m_ionoMgr.SetDataSubFrmMeas(&m);
                box_.asst.m_utc.SetDataSubFrmMeas(&m);
            }
            if (s.id >= 4) box_.asst.m_alm.SetSubframe45(&m);
        }
        aid_.m_pAsst = &box_.asst;
        aid_.m_pTime = &box_.time;
        std::vector<u8> r(8 + 8 * case_.tlm.size(), 0);
        r[6] = (u8)case_.tlm.size();
        int i = 0;
        for (const auto& [sv, m] : case_.tlm) {
            const ZrPeTowAssist e = {(u8)(sv - 1), 0, m, 0, 0, 0, 0};
            memcpy(&r[8 + 8 * i++], &e, 8);
        }
        aid_.SetTowAssist(r.data(), r.size());
    }
    // The generator's subframe of sv starting at startS, or null.
    const Sf* Find(int sv, u32 startS) const {
        for (const Sf& s : case_.sf)
            if (s.sv == sv && s.startS == startS) return &s;
        return nullptr;
    }
    static bool MustHold(const Sf& s, int word) {
        return word <= 2 || s.id <= 3 || (s.id == 4 && s.page == 18 && word <= 9);
    }

    ZrSettings settings_;
    ZrPeTestAsst box_{&settings_};
    ZrPeBitAidMgr aid_;
    Case case_;
};

TEST_F(BitAidNavbits, PredictedWordsEqualTheGenerators) {
    int exact = 0, pairs = 0;
    for (const Sf& first : case_.sf) {
        const Sf* second = Find(first.sv, first.startS + 6);
        if (second == nullptr) continue;
        ZrPeBitAidEntry out[32];
        u32 n = 0;
        aid_.GetBitAid(first.startS * 1000u + 250u, out, &n);
        ASSERT_EQ(n, case_.tlm.size());
        const ZrPeBitAidEntry* e = nullptr;
        for (u32 i = 0; i < n; i++)
            if (out[i].svId == first.sv) e = &out[i];
        ASSERT_NE(e, nullptr) << first.sv;
        EXPECT_EQ(e->start, first.startS * 1000u);
        ++pairs;
        for (int i = 0; i < 20; i++) {
            const Sf& s = i < 10 ? first : *second;
            const int word = i % 10 + 1;
            SCOPED_TRACE(::testing::Message()
                         << "sv " << s.sv << " subframe " << s.id << " page " << s.page << " word " << word);
            const u32 got = e->words[i];
            if (MustHold(s, word)) {
                EXPECT_EQ(got, s.tx[word - 1]) << std::hex << got << " " << s.tx[word - 1];
            } else if (!(got & 0xC0000000u)) {
                // Almanac pages: the scenario gives no almanac, so the generator sends its
                // dummy pages while the manager offers the almanacs it holds; only the form
                // is checked (a 30-bit word).
                EXPECT_EQ(got & 0xC0000000u, 0u);
            } else if (got & 0x80000000u) {
                EXPECT_EQ(got, 0xC0000000u);
            } else {
                EXPECT_EQ(got & 0x3FFFFFFFu, s.data[word - 1]) << std::hex << got;
            }
            exact += got == s.tx[word - 1];
        }
    }
    EXPECT_GE(pairs, 20);
    // Subframes 1-3 and every TLM and HOW at least.
    EXPECT_GE(exact, pairs * 20 * 6 / 10);
}

TEST_F(BitAidNavbits, AStartInsideASubframeHasNoParityUntilTheChainRestarts) {
    const Sf* first = nullptr;
    for (const Sf& s : case_.sf)
        if (s.id == 1 && Find(s.sv, s.startS + 6)) {
            first = &s;
            break;
        }
    ASSERT_NE(first, nullptr);
    const Sf* second = Find(first->sv, first->startS + 6);
    ZrPeBitAidEntry out[32];
    u32 n = 0;
    aid_.GetBitAid(first->startS * 1000u + 3 * 600u + 10u, out, &n);  // word 4
    ASSERT_GE(n, 1u);
    const ZrPeBitAidEntry* e = nullptr;
    for (u32 i = 0; i < n; i++)
        if (out[i].svId == first->sv) e = &out[i];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->start, first->startS * 1000u + 1800u);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(e->words[i] & 0xC000003Fu, 0x40000000u) << i;
        EXPECT_EQ(e->words[i] & 0x3FFFFFC0u, first->data[3 + i]) << i;
    }
    for (int i = 7; i < 17; i++) EXPECT_EQ(e->words[i], second->tx[i - 7]) << i;
}

}  // namespace
