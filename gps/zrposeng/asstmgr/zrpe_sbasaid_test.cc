// SBAS GEO data in the assistance request record (broadcast, long-term and GEO-list
// entries with the need mask) and in the range-aid generator's visibility and elevation.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "asstmgr/zrpe_test_sbas.h"
#include "zrpe_test_log.h"

namespace {

const u32 kLms = 8000000;
const int kWeek = 1600;
const u32 kTowMs = 3 * 86400000u + 12 * 3600000u;

class SbasAidTest : public ::testing::Test {
  protected:
    void SetUp() override {
        box_.time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
        box_.time.m_uCurrentLms = kLms;
        // Near the equator at 10 degrees east.
        const ZrAsstPos here = {1.0, 10.0, 0.0, 10.0, 10.0};
        asst().m_asstPos.SetPosition(here, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    }
    ZrPeAsstMgr& asst() { return box_.asst; }
    const ZrAsstRequestEntry* Find(const ZrAsstRequest& r, int list, int number) {
        const ZrAsstRequestList& l = r.list[list];
        for (int i = 0; i < l.count; i++)
            if (l.entry[i].kind == 1 && l.entry[i].number == number) return &l.entry[i];
        return nullptr;
    }
    ZrPeTestLog log_;
    ZrPeTestAsst box_;
};

TEST_F(SbasAidTest, RequestListsGeoNavigationAndTheGeoList) {
    // SV 40 broadcast, 160 s old; SV 41 from XEV data.
    ZrPeTestGeoRaw g = {};
    g.t0 = (12 * 3600 - 160) / 16;
    g.ura = 2;
    asst().m_waas.ProcessMessage(ZrPeTestType9(40, g).m);
    ZrPeSbasGeoNav x;
    memset(&x, 0, sizeof x);
    x.svId = 41;
    x.week = kWeek;
    x.t0 = (3 * 86400 + 12 * 3600) / 16;
    x.ura = 3;
    ASSERT_TRUE(asst().m_waas.SetGeoEphem(x, 3));
    const u32 nowS = kWeek * 604800u + kTowMs / 1000u;
    asst().m_xeo.SetValidity(1, nowS - 3600, nowS + 7200);
    // GEO list: PRN 127 (SV 40) overhead-ish at 5 degrees west, PRN 135 (SV 48) on the far side.
    const ZrPeGeoListEntry list[2] = {{127, 5.0f, 0}, {135, 175.0f, 0}};
    asst().m_waas.SetGeoList(list, 2, 0);

    ZrAsstRequest r;
    asst().BuildAidStatus(&r);
    const ZrAsstRequestEntry* be = Find(r, ZR_AID_SRC_BE, 8);
    ASSERT_NE(nullptr, be);
    EXPECT_EQ(2000u, be->expires);
    EXPECT_EQ(160, be->age);
    const ZrAsstRequestEntry* lt = Find(r, ZR_AID_SRC_XEV, 9);
    ASSERT_NE(nullptr, lt);
    EXPECT_EQ(7200u, lt->expires);
    EXPECT_EQ(3600, lt->age);
    EXPECT_EQ(0u, lt->calib);
    const ZrAsstRequestEntry* a40 = Find(r, ZR_AID_SRC_ALM, 8);
    const ZrAsstRequestEntry* a48 = Find(r, ZR_AID_SRC_ALM, 16);
    ASSERT_NE(nullptr, a40);
    ASSERT_NE(nullptr, a48);
    EXPECT_EQ(15778463u, a48->expires);
    EXPECT_EQ(604800, a48->age);
    // Need bits: SV 40 (broadcast), 41 (XEV) and 48 (below the horizon) cleared.
    EXPECT_EQ(0u, r.need[1] & (1u << 7));
    EXPECT_EQ(0u, r.need[1] & (1u << 8));
    EXPECT_EQ(0u, r.need[1] & (1u << 15));
    EXPECT_NE(0u, r.need[1] & (1u << 10));
    // The GEO aid elevations from the assistance position.
    const ZrSatAidEntry& e0 = asst().m_waas.m_geoAid.m_aotStorage[0];
    const ZrSatAidEntry& e1 = asst().m_waas.m_geoAid.m_aotStorage[1];
    EXPECT_EQ(40, e0.m_usSvId);
    EXPECT_GT((s16)e0.m_usAux2, 60);
    EXPECT_LT((s16)e1.m_usAux2, 0);
}

TEST_F(SbasAidTest, RangeAidsSeeTheGeosOfTheGeoList) {
    const ZrPeGeoListEntry list[2] = {{127, 5.0f, 0}, {135, 175.0f, 0}};
    asst().m_waas.SetGeoList(list, 2, 0);
    asst().m_waas.UpdateGeoAid(1.0, 10.0);
    ZrPeRangeAidGen& gen = box_.rangeAid;
    gen.m_pTime = &box_.time;
    gen.m_pAsst = &asst();
    ZrUtlSet96 almOnly;
    almOnly.Insert(2);
    EXPECT_TRUE(gen.IsSatAidable(40, kLms, almOnly));
    EXPECT_FALSE(gen.IsSatAidable(48, kLms, almOnly));
    EXPECT_FALSE(gen.IsSatAidable(45, kLms, almOnly));  // not in the list
    EXPECT_EQ((s8)(s16)asst().m_waas.m_geoAid.m_aotStorage[0].m_usAux2,
              gen.GetSatElevation(40, kLms, almOnly));
    EXPECT_EQ(-90, gen.GetSatElevation(45, kLms, almOnly));
}

}  // namespace
