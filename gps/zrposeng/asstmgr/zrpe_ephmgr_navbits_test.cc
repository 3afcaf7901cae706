// Broadcast subframes written by the navigation-bit generator (tools/gps_navbits),
// which was written apart from these decoders: the ephemerides collected from them,
// with and without stitching and with damaged words, equal the generator's fields.
// The generator's truth arrives as a flat file named by ZRPE_NAVBITS_CASE (see
// zrpe_ephmgr_navbits.py).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "zrsettings.h"

namespace {

struct Truth {
    u32 f[29];  // week, l2code, ura, health, iodc, l2p, tgd, toc, af2, af1, af0, crs, deltan, m0, cuc,
                // e, cus, sqrta, toe, fit, aodo, cic, omega0, cis, i0, crc, omega, omegadot, idot
};

struct Case {
    std::map<int, Truth> eph;
    std::vector<ZrMeGpsSubframe> subframes;  // in time order per satellite, as sent
};

bool Load(Case* c) {
    const char* path = getenv("ZRPE_NAVBITS_CASE");
    if (path == nullptr) return false;
    FILE* f = fopen(path, "r");
    if (f == nullptr) return false;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        char* p = line;
        if (strncmp(p, "eph ", 4) == 0) {
            p += 4;
            const int sv = (int)strtol(p, &p, 10);
            Truth t;
            for (u32& v : t.f) v = (u32)strtoul(p, &p, 10);
            c->eph[sv] = t;
        } else if (strncmp(p, "sf ", 3) == 0) {
            p += 3;
            ZrMeGpsSubframe m;
            m.m_usSvId = (u16)strtol(p, &p, 10);
            m.m_ucSubframeId = (u8)strtol(p, &p, 10);
            m.m_ulTowSec = (u32)strtoul(p, &p, 10);
            // Transmitted words carry the data complemented after a word ending in D30 = 1;
            // the measurement side hands them over in true polarity.
            u32 prevD30 = 0;
            for (u32& w : m.m_aulWords) {
                const u32 tx = (u32)strtoul(p, &p, 16);
                w = prevD30 ? tx ^ 0x3FFFFFC0u : tx;
                prevD30 = tx & 1;
            }
            c->subframes.push_back(m);
        }
    }
    fclose(f);
    return !c->eph.empty() && !c->subframes.empty();
}

class NavbitsTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Load(&case_)) << "the generator's case file is missing (ZRPE_NAVBITS_CASE)";
        settings_.features.Clear();
        if (GetParam() & 1) settings_.features.Insert(1);
        asst_.m_pTime->InitializeWithGpsTime(5000000, 2200, 345600000, 10);
        asst_.m_pTime->m_uCurrentLms = 5000000;
    }
    ZrPeEphMgr& Mgr(int sv) { return sv >= 66 ? qzss_ : gps_; }
    void ExpectEqual(int sv, const Truth& t) {
        const int n = sv >= 66 ? sv - 65 : sv;
        ZrAsstEph a;
        ASSERT_EQ(1, Mgr(sv).GetAsstEph(n, &a, nullptr)) << "sv " << sv;
        const u32 got[29] = {0,
                             a.codesOnL2,
                             a.ura,
                             a.health,
                             a.iodc,
                             a.l2pFlag,
                             (u32)a.tgd & 0xFF,
                             a.toc,
                             (u32)a.af2 & 0xFF,
                             (u32)a.af1 & 0xFFFF,
                             (u32)a.af0 & 0x3FFFFF,
                             (u32)a.crs & 0xFFFF,
                             (u32)a.deltaN & 0xFFFF,
                             (u32)a.m0,
                             (u32)a.cuc & 0xFFFF,
                             a.e,
                             (u32)a.cus & 0xFFFF,
                             a.sqrtA,
                             a.toe,
                             a.fitFlag,
                             a.aodo,
                             (u32)a.cic & 0xFFFF,
                             (u32)a.omega0,
                             (u32)a.cis & 0xFFFF,
                             (u32)a.i0,
                             (u32)a.crc & 0xFFFF,
                             (u32)a.omega,
                             (u32)a.omegaDot & 0xFFFFFF,
                             (u32)a.idot & 0x3FFF};
        for (int i = 1; i < 29; i++) EXPECT_EQ(t.f[i], got[i]) << "sv " << sv << " field " << i;
        ZrPeEph e;
        ASSERT_EQ(1, Mgr(sv).DecodeEph(n, &e, 0, nullptr));
        EXPECT_EQ(t.f[0] & 0x3FF, e.week) << "sv " << sv;
    }

    Case case_;
    ZrSettings settings_;
    ZrPeTestAsst box_;
    ZrPeAsstMgr& asst_ = box_.asst;
    ZrPeEphMgr gps_{0,
                    asst_.m_pTime,
                    &settings_,
                    &asst_.m_asstPos,
                    asst_.m_pRangeAid,
                    &asst_.m_alm,
                    &asst_.m_xeo,
                    &asst_.m_clkCal};
    ZrPeEphMgr qzss_{3,
                     asst_.m_pTime,
                     &settings_,
                     &asst_.m_asstPos,
                     asst_.m_pRangeAid,
                     &asst_.m_alm,
                     &asst_.m_xeo,
                     &asst_.m_clkCal};
};

// Param bit 0: stitching; bit 1: damaged words (a bit error or a missing word in every
// subframe of the first frame, in a different word each time).
TEST_P(NavbitsTest, CollectedEphemeridesEqualTheGenerator) {
    const bool damaged = GetParam() & 2;
    const bool stitching = GetParam() & 1;
    std::map<int, int> seen;
    for (ZrMeGpsSubframe m : case_.subframes) {
        const int k = seen[m.m_usSvId]++;
        if (damaged && k < 3) {
            const int w = 2 + (k * 3 + m.m_usSvId) % 8;
            if (k % 2)
                m.m_aulWords[w] |= 0x80000000u;
            else
                m.m_aulWords[w] ^= 1u << (8 + k);
            // Without stitching the measurement side's parity check has flagged it.
            if (!stitching) m.m_aulWords[w] |= 0x80000000u;
        }
        asst_.m_pTime->m_uCurrentLms += 6000;
        Mgr(m.m_usSvId).SetDataSubFrmMeas(&m);
    }
    for (const auto& [sv, t] : case_.eph) {
        const int n = sv >= 66 ? sv - 65 : sv;
        ASSERT_TRUE(Mgr(sv).IsPresent(n)) << "sv " << sv;
        ExpectEqual(sv, t);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, NavbitsTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
