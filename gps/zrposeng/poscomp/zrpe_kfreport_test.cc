// The start-up reports: the start-up type from known time, position and the classes of the
// aided satellites' orbits, and the first fix's analysis of what was known at the start.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "zrpe_test_eph.h"
#include "zrpe_test_log.h"
#include "zrpe_test_epoch.h"

namespace {

class StartupReportTest : public ZrPeEpochTest {
  protected:
    // The assistance-position manager's position and the filter's seed from it.
    void Assist(double horAcc = 50) {
        u32 age = 0;
        const ZrAsstPos p = {truth_.lat, truth_.lon, truth_.alt, horAcc, 50};
        sky_.asst.m_asstPos.SetPosition(p, 2, nullptr, &age);
        kf_.SetAsstPos(&p, 10, 2);
    }
    // A range aid for sv at the given elevation (degrees).
    void Aid(int sv, int16_t el = 30) {
        ZrPeRangeAid* e = sky_.box.rangeAid.Add(sv);
        ASSERT_NE(e, nullptr);
        e->flags = 1u << 1;
        e->elevation = el;
    }
    // The first n measured satellites become aided.
    void AidMeasured(int n) {
        for (int i = 0; i < n; i++) Aid(obs_[size_t(i)].sv);
    }
    // The broadcast ephemeris of sv as if read from the store at the start.
    void ReadFromStore(int sv) {
        sky_.asst.m_gpsEph.m_nvRead.Insert(uint32_t(sv));
        sky_.asst.m_gpsEph.m_aNvRead[sv - 1] = sky_.asst.m_gpsEph.m_aRecord[sv - 1];
    }
    std::string Type() {
        ZrPeTestLog log;
        kf_.ReportStartupType();
        const std::string& t = log.Text();
        const size_t at = t.find("    ZRL_Startup Type: ");
        if (at == std::string::npos) return "(none)";
        const size_t from = at + strlen("    ZRL_Startup Type: ");
        return t.substr(from, t.find('\n', from) - from);
    }
};

TEST_F(StartupReportTest, StartupTypeFollowsTimePositionAndTheAidedClasses) {
    struct Case {
        const char* name;
        bool assist;       // an assistance position reached the filter
        double horAcc;     // its accuracy, m
        int aidedClass1;   // aided GPS satellites with a broadcast ephemeris
        int aidedClass2;   // aided QZSS satellites with an assisted ephemeris
        uint32_t timeUnc;  // us
        const char* type;
    };
    const Case cases[] = {
        {"no assistance position since the seed was cleared", false, 50, 8, 0, 10, "Cold"},
        {"four aided of class 1", true, 50, 4, 0, 10, "Hot"},
        {"three of class 1, four of class 2", true, 50, 3, 4, 10, "WarmWithAsst"},
        {"three of class 1, three of class 2", true, 50, 3, 3, 10, "Warm"},
        {"nothing aided", true, 50, 0, 0, 10, "Warm"},
        {"position 1000 m", true, 1000, 8, 0, 10, "Cold"},
        {"position 999 m", true, 999, 8, 0, 10, "Hot"},
        {"time 60 s", true, 50, 8, 0, 60000000, "Cold"},
        {"time just below 60 s", true, 50, 8, 0, 59999999, "Hot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_.asst.m_pTime->m_state.unc = c.timeUnc;
        sky_.box.rangeAid.Clear(true);
        kf_.ClearSeedPosition(false);
        if (c.assist) Assist(c.horAcc);
        AidMeasured(c.aidedClass1);
        for (int num = 1; num <= c.aidedClass2; num++) {
            ASSERT_TRUE(zrpe_test_store_eph(sky_.asst.m_qzssEph, num, ZrPeTestSky::kToe, 2));
            Aid(65 + num);
            u32 src = 0;
            EXPECT_EQ(0, sky_.asst.m_qzssEph.GetEphState(num, kLms, nullptr, &src));
            EXPECT_EQ(2u, src);
        }

        EXPECT_EQ(c.type, Type());
        for (int num = 1; num <= 5; num++) sky_.asst.m_qzssEph.m_present.Remove(uint32_t(num));
    }
}

// A satellite whose aid entry holds no valid flag is not aided.
TEST_F(StartupReportTest, AnAidWithoutAValidFlagDoesNotCount) {
    Assist();
    AidMeasured(4);
    EXPECT_EQ("Hot", Type());
    sky_.box.rangeAid.Find(obs_[0].sv)->flags = 0;
    EXPECT_EQ("Warm", Type());
    EXPECT_EQ(2, kf_.m_iStartupType);
}

// Nothing known at the start: every part says so and the start was cold.
TEST_F(StartupReportTest, AnalysisWithNothingKnownIsCold) {
    ZrPeTestLog log;
    kf_.LogInitialDataAnalysis();
    const std::string& t = log.Text();
    for (const char* line :
         {"ZrPeManager::Initial data analysis  v1.0\n", "    TTFF: 0\n",
          "    Current:  LMS:", "    Init Time:  was not available\n", "    Init Freq:  was not available\n",
          "    Init Position:  was not available\n", "    Init SV Orbital Data:\n",
          "              Visible SvIds: \n", "    Startup Type: Cold\n",
          "ZrPeManager::End Initial data analysis\n", "---SMART_LOGGING---<Cold>---|0|\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line << t;
    EXPECT_EQ(1, kf_.m_bReportDone);
}

// The time to first fix counts from the engine's start on the log clock, taken once: a
// later analysis (after a filter reset) reports the same.
TEST_F(StartupReportTest, TimeToFirstFixFromTheEnginesStart) {
    struct ClockLog : ZrPeTestLog {
        u32 ms = 0;
        u32 GetTimeMs() override { return ms; }
    } log;
    log.ms = 81000000;
    ZrPeKF kf(&sky_.asst, &sky_.sp, &sky_.msmt);
    log.ms = 81012500;
    kf.LogInitialDataAnalysis();
    EXPECT_TRUE(log.Has("    TTFF: 12500\n")) << log.Text();
    EXPECT_TRUE(log.Has("---SMART_LOGGING---<Cold>---|12|\n")) << log.Text();
    log.ms = 81099000;
    kf.Reset();
    kf.LogInitialDataAnalysis();
    size_t n = 0;
    for (size_t at = log.Text().find("    TTFF: 12500\n"); at != std::string::npos;
         at = log.Text().find("    TTFF: 12500\n", at + 1))
        ++n;
    EXPECT_EQ(2u, n) << log.Text();
}

// Once per filter lifetime: a second call writes nothing; the filter reset opens it again.
TEST_F(StartupReportTest, AnalysisIsWrittenOnce) {
    {
        ZrPeTestLog log;
        kf_.LogInitialDataAnalysis();
        EXPECT_TRUE(log.Has("Initial data analysis"));
    }
    {
        ZrPeTestLog log;
        kf_.LogInitialDataAnalysis();
        EXPECT_EQ("", log.Text());
    }
    kf_.Reset();
    ZrPeTestLog log;
    kf_.LogInitialDataAnalysis();
    EXPECT_TRUE(log.Has("Initial data analysis"));
}

// Time from the store (a sleep of 120 s), the oscillator from the store, an assistance
// position: with four visible satellites whose broadcast ephemerides came from the store the
// start was hot; with three it was warm; with the stored position 100 km off, cold.
TEST_F(StartupReportTest, AnalysisOfAHotStart) {
    struct Case {
        const char* name;
        int fromStore;       // visible satellites with a stored broadcast ephemeris
        double northOffKm;   // the fix away from the seed
        uint32_t timeUncUs;  // of the recovered time
        int16_t oscUnc;      // ppb
        const char* type;
    };
    const Case cases[] = {
        {"four stored", 4, 0, 2000000, 300, "Hot"},
        {"three stored", 3, 0, 2000000, 300, "Warm"},
        {"fix 99.9 km from the seed", 4, 99.9, 2000000, 300, "Hot"},
        {"fix 100 km from the seed", 4, 100.0, 2000000, 300, "Cold"},
        {"time uncertain by 60 s", 4, 0, 60000000, 300, "Cold"},
        {"oscillator uncertain by 1000 ppb", 4, 0, 2000000, 1000, "Cold"},
        {"oscillator 999 ppb", 4, 0, 2000000, 999, "Hot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.Reset();
        sky_.box.rangeAid.Clear(true);
        sky_.asst.m_gpsEph.m_nvRead.Clear();
        ZrPeTimeManager& tm = *sky_.asst.m_pTime;
        tm.m_sleepReport.valid = 1;
        tm.m_sleepReport.sleepSec = 120;
        tm.m_sleepReport.lms = ZrPeTestSky::kRefLms;
        tm.m_sleepReport.towMs = ZrPeTestSky::kToe * 1000 + 250;  // 0.25 s off
        tm.m_sleepReport.unc = c.timeUncUs;
        ZrPeOscMgr& osc = sky_.asst.m_osc;
        osc.m_bFromNv = 1;
        osc.m_read = {40, c.oscUnc, 300, int16_t(ZrPeTestSky::kWeek), ZrPeTestSky::kToe * 1000 - 3600000};
        Assist();
        for (size_t i = 0; i < obs_.size(); i++) Aid(obs_[i].sv, int16_t(10 + i));
        for (int i = 0; i < c.fromStore; i++) ReadFromStore(obs_[size_t(i)].sv);
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        const ZrPeNed off = {c.northOffKm * 1000.0, 0, 0};
        ZrPeLla fix;
        zrpe_lla_add_ned(&fix, &t, &off);
        kf_.m_rt.lat = fix.lat;
        kf_.m_rt.lon = fix.lon;
        kf_.m_rt.alt = truth_.alt + 12.0;
        ZrPeTestLog log;
        kf_.LogInitialDataAnalysis();
        const std::string& text = log.Text();
        EXPECT_NE(text.find(std::string("    Startup Type: ") + c.type + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("---SMART_LOGGING---<") + c.type + ">---|0|"), std::string::npos);
        // The recorded time, carried over the 20 s since it was set, is 0.25 s ahead.
        EXPECT_NE(text.find("    Init Time:  Sleep Time:120(s) Err:0.250000000(s) Init Unc:"),
                  std::string::npos)
            << text;
        // The oscillator's stored value is an hour old.
        EXPECT_NE(text.find("    Init Freq:  Age:3620.0(s) Err:40.000(ppb) Init Unc:"), std::string::npos)
            << text;
        EXPECT_NE(text.find("    Init Position:  Age:10(s)   NumAssists:1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("HorzUnc:3000(m) PosSrc:1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("        VertErr:12.0(m) VertUnc:100(m) RawVertUnc:50(m) Src:2\n"),
                  std::string::npos)
            << text;
        // One column per aided satellite, ascending, stored ones with their age in hours.
        std::string ids, els;
        std::vector<int> svs;
        for (auto& o : obs_) svs.push_back(o.sv);
        std::vector<int> sorted = svs;
        std::sort(sorted.begin(), sorted.end());
        for (int sv : sorted) {
            char cell[16];
            snprintf(cell, sizeof cell, "%5d ", sv);
            ids += cell;
            const size_t i = size_t(std::find(svs.begin(), svs.end(), sv) - svs.begin());
            snprintf(cell, sizeof cell, "%5d ", int(10 + i));
            els += cell;
        }
        EXPECT_NE(text.find("              Visible SvIds: " + ids + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("                  Elev(deg): " + els + "\n"), std::string::npos) << text;
        const size_t be = text.find("     Broadcast Eph Age(hrs): ");
        ASSERT_NE(be, std::string::npos);
        const std::string row = text.substr(be, text.find('\n', be) - be);
        size_t dashes = 0;
        for (size_t at = row.find("   -- "); at != std::string::npos; at = row.find("   -- ", at + 1))
            ++dashes;
        EXPECT_EQ(obs_.size() - size_t(c.fromStore), dashes) << row;
        EXPECT_NE(text.find("             CBEE Age(days):    -- "), std::string::npos);
    }
}

}  // namespace
