/*
 * Checks the standard NMEA sentences (GGA, GSV, GSA, RMC) that ZrPeNmeaGen makes from a fix
 * record, first as exact text and then by feeding them to the external gpsdecode tool. A test
 * usually alters the fix from BaseFix, turns it into a record with zrtest_fill and collects one
 * epoch of sentences with zrtest_standard_set. The generator takes a pointer to the fixture's
 * settings, whose enabled satellites decide which constellations get sentences. One test also
 * gives the $PZRQR formatters extreme values and small buffers.
 */
#include "zrpe_nmeagen.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "zrpe_facttest_item.h"
#include "zrpe_gpsdecode_oracle.h"
#include "zrpe_healthrec.h"
#include "zrpe_nmea_script.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

// The checksum written after '*' must be the XOR of the characters between '$' and '*'.
bool ChecksumOk(const std::string& s) {
    size_t star = s.rfind('*');
    // The five characters are '*', two hex digits, CR and LF. The npos test has to come before the
    // sum, which would wrap around.
    if (s.empty() || s[0] != '$' || star == std::string::npos || star + 5 != s.size()) return false;
    u8 x = 0;
    // Starts at 1 to leave the '$' out of the XOR.
    for (size_t i = 1; i < star; ++i) x ^= (u8)s[i];
    char want[3];
    snprintf(want, sizeof want, "%02X", x);
    return s.substr(star + 1, 2) == want && s.substr(star + 3) == "\r\n";
}

// Cuts at the last '*' and returns text without one unchanged. It does not look at the line
// ending; ChecksumOk does that.
std::string Body(const std::string& s) {
    return s.substr(0, s.rfind('*'));
}

// Splits the body at commas and keeps empty fields, so an index is the field's place in the
// sentence and field 0 is the head, such as $GPGGA.
std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> out;
    std::string b = Body(s), cur;
    for (char c : b) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no comma after it, and is added even when it is empty: n commas give n +
    // 1 fields.
    out.push_back(cur);
    return out;
}

// The common starting fix, with the same five satellites used and in view. Expected texts in
// several tests are worked out from these numbers, for instance 123456.00, 4807.038000 and 271226,
// so a change here means changing them too.
ZrTestFix BaseFix() {
    ZrTestFix f{};
    f.year = 2026;
    f.month = 12;
    f.day = 27;
    f.hour = 12;
    f.minute = 34;
    f.second = 56;
    f.ms = 0;
    f.valid = true;
    f.lat = 48.1173;
    f.lon = 11.516666667;
    f.alt = 545.4;
    f.geoidSep = 46.9f;
    f.speedMs = 5.0;
    f.course = 84.4;
    f.hAcc = 9.0;
    f.hdop = 1.3;
    f.vdop = 2.1;
    f.used = {4, 5, 9, 12, 24};
    f.inView = {{4, 45, 120, 40}, {5, 30, 200, 38}, {9, 60, 10, 44}, {12, 15, 300, 30}, {24, 70, 90, 46}};
    return f;
}

class NmeaTest : public testing::Test {
  protected:
    void SetUp() override {
        zrmem_init();
        // Enabling ids up to 70 includes 52, which switches the GLONASS sentences on.
        for (u32 id = 1; id <= 70; ++id) settings.enabledSvs.Insert(id);
    }
    // Leaves just the GPS ids 1 to 32. It also works after a generator has been built, as the GSV
    // test shows: the next set follows the new settings.
    void GpsOnly() {
        settings.enabledSvs.Clear();
        for (u32 id = 1; id <= 32; ++id) settings.enabledSvs.Insert(id);
    }
    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrSettings settings;
};

TEST_F(NmeaTest, ChecksumCoversOnlyTheBody) {
    char s[32] = "$GPXXX,1,2";
    // The result is the number of characters appended, not the new length. The text has 10
    // characters, so the sentence ends at 10 + 5 = 15, where the test sets the terminator itself.
    EXPECT_EQ(zrpe_nmeagen_checksum(s), 5u);
    s[15] = 0;
    u8 x = 0;
    for (const char* p = "GPXXX,1,2"; *p; ++p) x ^= (u8)*p;
    char want[32];
    snprintf(want, sizeof want, "$GPXXX,1,2*%02X\r\n", x);
    EXPECT_STREQ(s, want);
}

TEST_F(NmeaTest, UtcTimeField) {
    // Times are rounded to hundredths and the carry runs on: 12:59:59.995 becomes 130000.00. The
    // last second of the day is held at 235959.99 instead, since a carry there would belong to the
    // next date.
    struct Case {
        s16 h, m, s, ms;
        const char* want;
    } cases[] = {
        {23, 59, 59, 996, "235959.99"},  // would cross midnight
        {12, 0, 0, 994, "120000.99"},   {12, 0, 0, 995, "120001.00"},   {12, 59, 59, 995, "130000.00"},
        {0, 0, 0, 0, "000000.00"},      {23, 59, 59, 994, "235959.99"}, {9, 5, 7, 123, "090507.12"},
    };
    for (auto& c : cases) {
        ZrPeFixRecord f;
        // Cleared first so that the fields not set below hold defined values.
        ZrPe_FixStatus::Clear(&f);
        f.utc.hour = c.h;
        f.utc.minute = c.m;
        f.utc.second = c.s;
        f.utc.ms = c.ms;
        ZrPeNmeaGen::FormatUtcTime(f);
        EXPECT_STREQ(ZrPeNmeaGen::UtcTime(), c.want) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
    }
}

TEST_F(NmeaTest, SatelliteNumbering) {
    // GPS and QZSS numbers pass through unchanged, SBAS gets 32 added and GLONASS 64, so GLONASS
    // slot 24 becomes 88. A constellation outside these four ends the process, which EXPECT_DEATH
    // observes in a child process.
    EXPECT_EQ(zrpe_nmeagen_sv_number(ZRPE_CONST_GPS, 7), 7u);
    EXPECT_EQ(zrpe_nmeagen_sv_number(ZRPE_CONST_QZSS, 3), 3u);
    EXPECT_EQ(zrpe_nmeagen_sv_number(ZRPE_CONST_SBAS, 1), 33u);
    EXPECT_EQ(zrpe_nmeagen_sv_number(ZRPE_CONST_GLONASS, 0), 64u);
    EXPECT_EQ(zrpe_nmeagen_sv_number(ZRPE_CONST_GLONASS, 24), 88u);
    EXPECT_DEATH(zrpe_nmeagen_sv_number(4, 1), "");
}

TEST_F(NmeaTest, SetOrderKindsAndChecksums) {
    ZrPeNmeaGen gen(&settings);
    ZrTestFix s = BaseFix();
    // The five GPS satellites need two GSV pages of up to four entries; the GLONASS one adds a
    // GLGSV page after them.
    s.inView.push_back({55, 20, 100, 35});  // GLONASS slot 4
    ZrPeFixRecord f;
    zrtest_fill(s, &f);
    std::vector<u32> kinds;
    auto set = zrtest_standard_set(gen, f, &kinds);
    std::vector<std::string> heads;
    for (auto& l : set) {
        EXPECT_TRUE(ChecksumOk(l)) << l;
        heads.push_back(l.substr(0, 6));
    }
    std::vector<std::string> want = {"$GPGGA", "$GPGSV", "$GPGSV", "$GLGSV", "$GPGSA",
                                     "$GNGSA", "$GNGSA", "$QZGSA", "$GPRMC"};
    EXPECT_EQ(heads, want);
    // One kind value per sentence, each a separate bit: 1 for GGA, 2 for GSV, 4 for GSA and 8 for
    // RMC. Pages of the same type repeat the value.
    std::vector<u32> wantKinds = {1, 2, 2, 2, 4, 4, 4, 4, 8};
    EXPECT_EQ(kinds, wantKinds);
    EXPECT_TRUE(gen.IsDone());
}

TEST_F(NmeaTest, GgaAndRmcFields) {
    ZrPeNmeaGen gen(&settings);
    // Coordinates are degrees and minutes run together, with two degree digits for latitude and
    // three for longitude: 0.1173 * 60 = 7.038, so 48.1173 gives 4807.038000. In the row -0.5 the
    // whole degrees are 0, so S has to come from the sign of the value itself. Just short of 180
    // degrees the text stays 17959.999994 and does not roll over.
    struct Case {
        f64 lat, lon;
        const char *latText, *ns, *lonText, *ew;
    } cases[] = {
        {-33.5, 151.25, "3330.000000", "S", "15115.000000", "E"},
        {48.1173, 11.516666667, "4807.038000", "N", "01131.000000", "E"},
        {-0.5, -0.25, "0030.000000", "S", "00015.000000", "W"},
        {90.0, 0.0, "9000.000000", "N", "00000.000000", "E"},
        {-90.0, 180.0, "9000.000000", "S", "18000.000000", "E"},
        {12.0, -179.9999999, "1200.000000", "N", "17959.999994", "W"},
    };
    for (auto& c : cases) {
        ZrTestFix s = BaseFix();
        s.lat = c.lat;
        s.lon = c.lon;
        ZrPeFixRecord f;
        zrtest_fill(s, &f);
        auto set = zrtest_standard_set(gen, f);
        auto gga = Fields(set.front());
        // The size is asserted before indexing, and it also fixes the number of commas whatever
        // the fields hold. GGA comes first in the set and RMC last.
        ASSERT_EQ(gga.size(), 15u) << set.front();
        EXPECT_EQ(gga[1], "123456.00");
        EXPECT_EQ(gga[2], c.latText);
        EXPECT_EQ(gga[3], c.ns);
        EXPECT_EQ(gga[4], c.lonText);
        EXPECT_EQ(gga[5], c.ew);
        EXPECT_EQ(gga[6], "1");
        EXPECT_EQ(gga[7], "05");
        EXPECT_EQ(gga[8], "0.9");  // accuracy / 10 stands in the HDOP field
        EXPECT_EQ(gga[9], "545.4");
        EXPECT_EQ(gga[11], "46.9");
        auto rmc = Fields(set.back());
        ASSERT_EQ(rmc.size(), 13u) << set.back();
        EXPECT_EQ(rmc[2], "A");
        EXPECT_EQ(rmc[3], c.latText);
        EXPECT_EQ(rmc[5], c.lonText);
        EXPECT_EQ(rmc[7], "009.7");  // 5 m/s = 9.719 kn, truncated
        EXPECT_EQ(rmc[8], "084.4");
        EXPECT_EQ(rmc[9], "271226");
        EXPECT_EQ(rmc[12], "A");
    }
}

// Invalid and manual fixes; and, before the time manager holds a time, the record's date and
// time are the no-time answer's placeholders: RMC and GGA leave both fields empty then.
TEST_F(NmeaTest, InvalidAndManualFixes) {
    ZrPeNmeaGen gen(&settings);
    // Reading the rows: an invalid position empties the coordinates and gives GGA quality 0, yet
    // the satellite count and the accuracy field stay. posSource 4 or 7 turns the RMC mode to M
    // even without a valid position, and a valid 7 also appears as the GGA quality.
    struct Case {
        bool valid;
        u32 flags, posSource;
        const char *gga, *rmc;
        bool noTime = false;
    } cases[] = {
        {false, 0, 0, "$GPGGA,123456.00,,,,,0,05,0.9,,M,,M,,", "$GPRMC,123456.00,V,,,,,,,271226,,,N"},
        {false, 0, 4, "$GPGGA,123456.00,,,,,0,05,0.9,,M,,M,,", "$GPRMC,123456.00,V,,,,,,,271226,,,M"},
        // valid but not to be reported
        {true, ZRPE_FIX_FLAG_NO_REPORT, 0, "$GPGGA,123456.00,,,,,0,05,0.9,,M,,M,,",
         "$GPRMC,123456.00,V,,,,,,,271226,,,N"},
        {true, 0, 7, "$GPGGA,123456.00,4807.038000,N,01131.000000,E,7,05,0.9,545.4,M,46.9,M,,",
         "$GPRMC,123456.00,A,4807.038000,N,01131.000000,E,009.7,084.4,271226,,,M"},
        // Only the words 4 and 7 are manual: the location with an altitude beside it is not.
        {true, 0, 4 | 8, "$GPGGA,123456.00,4807.038000,N,01131.000000,E,1,05,0.9,545.4,M,46.9,M,,",
         "$GPRMC,123456.00,A,4807.038000,N,01131.000000,E,009.7,084.4,271226,,,A"},
        {false, 0, 0, "$GPGGA,,,,,,0,05,0.9,,M,,M,,", "$GPRMC,,V,,,,,,,,,,N", true},
        {true, 0, 0, "$GPGGA,,4807.038000,N,01131.000000,E,1,05,0.9,545.4,M,46.9,M,,",
         "$GPRMC,,A,4807.038000,N,01131.000000,E,009.7,084.4,,,,A", true},
    };
    for (auto& c : cases) {
        ZrTestFix s = BaseFix();
        // The record is filled as a valid fix and the flag overridden afterwards, so the position
        // numbers are still in it. Empty fields must therefore come from the generator's own
        // check, not from missing data.
        s.valid = true;
        ZrPeFixRecord f;
        zrtest_fill(s, &f);
        f.posValid = c.valid;
        f.flags = c.flags;
        f.posSource = c.posSource;
        // The state alone marks the time as missing; the utc fields still hold 12:34:56, and must
        // not be printed.
        if (c.noTime) f.gps.state = -1;
        auto set = zrtest_standard_set(gen, f);
        EXPECT_EQ(Body(set.front()), c.gga);
        EXPECT_EQ(Body(set.back()), c.rmc);
    }
}

TEST_F(NmeaTest, RmcSpeedAndCourseForms) {
    ZrPeNmeaGen gen(&settings);
    // A speed or course of -1 leaves the field empty, while 0 is a real value and prints 000.0.
    // Both are cut to one decimal: 359.99 becomes 359.9, so the course cannot reach 360.0, and 1
    // m/s = 1.944 kn becomes 001.9. A valid fix without used satellites has mode E.
    struct Case {
        f64 speed, course;
        u16 used;
        const char* tail;
    } cases[] = {
        {0.0, 0.0, 5, "000.0,000.0,271226,,,A"}, {-1, 359.99, 5, ",359.9,271226,,,A"},
        {1.0, -1, 5, "001.9,,271226,,,A"},       {-1, -1, 5, ",,271226,,,A"},
        {0.0, 0.0, 0, "000.0,000.0,271226,,,E"},
    };
    for (auto& c : cases) {
        ZrTestFix s = BaseFix();
        s.speedMs = c.speed;
        s.course = c.course;
        // The used column matters just as zero or not zero; otherwise the five satellites of the
        // base fix remain.
        if (!c.used) s.used.clear();
        ZrPeFixRecord f;
        zrtest_fill(s, &f);
        auto set = zrtest_standard_set(gen, f);
        std::string b = Body(set.back());
        // Compares the end of the sentence, from the speed field on, with the wanted tail.
        EXPECT_EQ(b.substr(b.size() - strlen(c.tail)), c.tail) << b;
    }
}

TEST_F(NmeaTest, GsaListsTheFirstTwelveUsedSatellites) {
    GpsOnly();
    ZrPeNmeaGen gen(&settings);
    ZrTestFix s = BaseFix();
    s.used.clear();
    // Two more than the 12 satellite places of a GSA sentence, so 13 and 14 must be left out.
    for (u16 i = 1; i <= 14; ++i) s.used.push_back(i);
    ZrPeFixRecord f;
    zrtest_fill(s, &f);
    auto set = zrtest_standard_set(gen, f);
    std::vector<std::string> gsa;
    for (auto& l : set)
        if (l.find("GSA,") != std::string::npos) gsa.push_back(l);
    // a GPS-only engine gives the page twice, once as GP and once as GN
    ASSERT_EQ(gsa.size(), 2u);
    EXPECT_EQ(gsa[0].substr(0, 6), "$GPGSA");
    EXPECT_EQ(gsa[1].substr(0, 6), "$GNGSA");
    auto fl = Fields(gsa[0]);
    // Three leading fields, 12 satellite places and three DOP values, which puts the PDOP at index
    // 15.
    ASSERT_EQ(fl.size(), 3u + 12u + 3u) << gsa[0];
    for (int i = 0; i < 12; ++i) {
        char want[4];
        snprintf(want, sizeof want, "%02d", i + 1);
        EXPECT_EQ(fl[3 + i], want);
    }
    EXPECT_EQ(fl[15], "2.5");  // sqrt(1.3^2 + 2.1^2) = 2.47
    // fewer than 12 are padded to 12 fields
    s.used = {3, 40};  // SBAS 40 = NMEA 40
    zrtest_fill(s, &f);
    set = zrtest_standard_set(gen, f);
    // The set ends with GPGSA, GNGSA and RMC, so the GP page is third from the end. Satellite 40
    // is listed although its id is outside the enabled range: the settings choose the sentences
    // here, not the satellites within this page.
    EXPECT_EQ(Body(set[set.size() - 3]), "$GPGSA,A,3,03,40,,,,,,,,,,,2.5,1.3,2.1");
}

TEST_F(NmeaTest, GsvPagesPerConstellation) {
    ZrPeNmeaGen gen(&settings);
    ZrTestFix s = BaseFix();
    // Satellite 2 has elevation and azimuth 0, which are both left empty; satellite 3 has level 0,
    // which leaves just that field empty. The fifth satellite forces a second page.
    s.inView = {{1, 10, 20, 30}, {2, 0, 0, 31}, {3, 12, 5, 0}, {4, 40, 40, 40}, {5, 50, 50, 50}};
    ZrPeFixRecord f;
    zrtest_fill(s, &f);
    auto set = zrtest_standard_set(gen, f);
    ASSERT_GE(set.size(), 3u);
    EXPECT_EQ(Body(set[1]), "$GPGSV,2,1,05,01,10,020,30,02,,,31,03,12,005,,04,40,040,40");
    EXPECT_EQ(Body(set[2]), "$GPGSV,2,2,05,05,50,050,50");
    // GLONASS pages follow when id 52 is selectable, and not otherwise
    s.inView.push_back({53, 33, 44, 39});
    zrtest_fill(s, &f);
    set = zrtest_standard_set(gen, f);
    // Id 53 is GLONASS slot 2, numbered 64 + 2 = 66. Its page stands right behind the two GPS
    // pages.
    EXPECT_EQ(Body(set[3]), "$GLGSV,1,1,01,66,33,044,39");
    // The record still holds the GLONASS satellite, so the page goes away because of the settings
    // alone, and a GSA takes its place.
    GpsOnly();
    set = zrtest_standard_set(gen, f);
    EXPECT_EQ(set[3].substr(0, 6), "$GPGSA");
}

TEST_F(NmeaTest, NoSentenceOverflowsItsBuffer) {
    // Every satellite used and 28 in view with the widest fields; DOPs and accuracy huge.
    ZrTestFix s = BaseFix();
    s.used.clear();
    for (u16 i = 1; i <= 70; ++i) s.used.push_back(i);
    s.inView.clear();
    // The even ids from 2 to 56 reach past 52, which brings GLONASS entries in as well.
    for (u16 i = 1; i <= 28; ++i) s.inView.push_back({(u16)(i * 2), 89, 359, 99});
    s.hdop = s.vdop = 1e300;
    s.hAcc = 1e300;
    s.alt = -1e300;
    ZrPeFixRecord f;
    zrtest_fill(s, &f);
    for (int i = 0; i < 70; ++i) f.ephSource[i] = 3;
    for (int c = 0; c < 4; ++c) f.measMask[c] = f.gnssA[c] = f.dopMask[c] = f.gnssB[c] = 0xFFFFFFFF;
    // From a size with room for ordinary sentences down to 7, where not even a sentence head with
    // its checksum ending fits. An empty string is accepted as a result, a cut sentence without a
    // correct checksum is not.
    for (u32 size : {256u, 120u, 80u, 40u, 7u}) {
        // Sixteen extra bytes behind the stated size act as a guard. The pattern is not zero, so a
        // formatter that wrote nothing into the fresh buffer would also fail, for want of a
        // terminator.
        std::vector<char> buf(size + 16, 0x5A);
        // Run after each formatter call: the terminator must lie within the size, the guard bytes
        // must be untouched, and text that is not empty must carry a correct checksum.
        auto check = [&](const char* what) {
            size_t n = strnlen(buf.data(), size + 16);
            EXPECT_LT(n, size) << what << " size " << size;
            for (size_t i = size; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], 0x5A) << what << " wrote past " << size;
            if (n) {
                EXPECT_TRUE(ChecksumOk(std::string(buf.data(), n))) << what << ": " << buf.data();
            }
        };
        ZrPeNmeaGen gen(&settings);
        ZrPeNmeaGen::FormatUtcTime(f);
        // The limit of 40 keeps the test from hanging if the generator does not get to its end.
        for (int k = 0; k < 40 && !gen.IsDone(); ++k) {
            gen.Next(f, buf.data(), size);
            check("standard");
        }
        zrpe_nmeagen_sat(f, buf.data(), size);
        check("SAT");
        zrpe_nmeagen_pps(f, buf.data(), size);
        check("PPS");
        zrpe_nmeagen_hla(f, buf.data(), size);
        check("HLA");
        zrpe_nmeagen_sta(f, buf.data(), size);
        check("STA");
        zrpe_nmeagen_spa(52, 1e300, 1e300, buf.data(), size);
        check("SPA");
        ZrFactTestItem it;
        zrpe_facttest_item_reset(&it, 7);
        it.state = 1;
        it.mode = 0;
        it.signalPresent = it.averagesReady = it.frqPresent = it.rtcFlag = it.cntinOk = 1;
        // Printed in plain decimals, 1e200 has 201 digits, so a single field can exceed the
        // smaller buffers and two together exceed the largest.
        it.power = it.avgPower = it.level = it.avgLevel = -1e200;
        it.frequency = it.frqUnc = it.rtcValue = it.cntinOffset = 1e200;
        it.words = 2000000000;
        it.wordErrors = -2000000000;
        it.lostCount = 0xFFFFFFFF;
        zrpe_nmeagen_fts(it, buf.data(), size);
        check("FTS");
        ZrPeHealthRec h;
        h.svCount = ZRPE_HEALTH_MAX_SV;
        // Fills the list to its capacity with the lowest value a 16-bit level can have.
        for (auto& e : h.svList) e = {70, -32768};
        h.dtInMax = h.dtInSum = h.dtOutMax = h.dtOutSum = h.txCnt = h.rxCnt = h.dtMs = 0xFFFFFFFF;
        h.hatmd = -2147483647;
        h.wordErrPct = h.oscDriftPpb = h.rtcValue = 3e38f;
        zrpe_nmeagen_svd(h, buf.data(), size);
        check("SVD");
        zrpe_nmeagen_sio(h, buf.data(), size);
        check("SIO");
        zrpe_nmeagen_pfm(h, buf.data(), size);
        check("PFM");
    }
    // A SAT sentence with 28 satellites does not fit 256 characters: it keeps the
    // entries that fit whole and says so in the log.
    char buf[256];
    zrpe_nmeagen_sat(f, buf, sizeof buf);
    std::string sat(buf);
    EXPECT_TRUE(ChecksumOk(sat));
    auto fl = Fields(sat);
    // Three leading fields are followed by groups of three, so a remainder of 0 shows that no
    // entry was cut in the middle. One such as ",G03,040,13" takes 11 characters, and 28 of them
    // 308.
    EXPECT_EQ((fl.size() - 3) % 3, 0u) << sat;
    EXPECT_NE(sink.All().find("NMEA: sentence cut to fit 256 characters"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// gpsdecode

TEST_F(NmeaTest, GpsdecodeReadsTheScriptBack) {
    ASSERT_TRUE(HaveGpsdecode()) << "gpsdecode (gpsd-clients) is not on the PATH (scripts/setup installs it)";
    struct Case {
        const char* name;
        f64 lat, lon, speed, course;
    } cases[] = {
        {"north east", 48.1173, 11.516666667, 5.0, 84.4},
        {"south west", -33.8688, -70.6693, 12.3, 201.7},
        {"north pole", 90.0, 0.0, 0.0, 0.0},
        {"south pole", -90.0, 135.0, 1.0, 180.0},
        {"antimeridian east", 10.5, 180.0, 3.0, 90.0},
        {"antimeridian west", -10.5, -179.999999, 3.0, 270.0},
        {"zero speed", 51.4779, -0.0015, 0.0, 0.0},
        {"no fix", 0, 0, -1, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Validity hangs on the name of the row, so renaming "no fix" would turn it into a valid
        // fix at 0, 0 with a speed of -1.
        bool valid = strcmp(c.name, "no fix") != 0;
        ZrPeNmeaGen gen(&settings);
        std::string text;
        const int epochs = 4;
        for (int e = 0; e < epochs; ++e) {
            ZrTestFix s = BaseFix();
            // The epochs are one second apart, 10 to 13, so that gpsdecode can tell one cycle from
            // the next.
            s.second = (s16)(10 + e);
            s.valid = valid;
            s.lat = c.lat;
            s.lon = c.lon;
            s.speedMs = c.speed;
            s.course = c.course;
            ZrPeFixRecord f;
            zrtest_fill(s, &f);
            for (auto& l : zrtest_standard_set(gen, f)) text += l;
        }
        std::string err;
        auto json = Gpsdecode(text, "gpsdecode_fix", &err);
        ExpectNoParseError(err);
        int tpv = 0, sky = 0;
        for (auto& l : json) {
            if (l.find("\"class\":\"TPV\"") != std::string::npos) {
                ++tpv;
                std::string t = JsonStr(l, "time");
                f64 mode = -1, lat = 0, lon = 0, speed = -1, track = -1;
                JsonNum(l, "mode", &mode);
                if (!valid) {
                    // Modes 0 and 1 both mean no fix, and a report without a fix must not carry a
                    // latitude at all.
                    EXPECT_LE(mode, 1) << l;
                    EXPECT_FALSE(JsonNum(l, "lat", &lat)) << l;
                    continue;
                }
                // The first 17 characters reach up to the colon before the seconds, which differ
                // by epoch and are checked as a range below.
                ASSERT_EQ(t.substr(0, 17), "2026-12-27T12:34:") << l;
                int sec = atoi(t.substr(17, 2).c_str());
                EXPECT_GE(sec, 10);
                EXPECT_LT(sec, 10 + epochs);
                EXPECT_EQ(mode, 3) << l;
                ASSERT_TRUE(JsonNum(l, "lat", &lat)) << l;
                ASSERT_TRUE(JsonNum(l, "lon", &lon)) << l;
                EXPECT_NEAR(lat, c.lat, 1e-6) << l;
                // 180 E and 180 W are the same meridian
                f64 dl = fabs(lon - c.lon);
                // Read back as -180 for 180, the difference is 360, and 360 - 360 = 0 passes.
                EXPECT_LT(dl > 180 ? 360 - dl : dl, 1e-6) << l;
                ASSERT_TRUE(JsonNum(l, "speed", &speed)) << l;
                // The bound is slightly above what cutting can lose: 0.1 kn is 0.051 m/s.
                EXPECT_NEAR(speed, c.speed, 0.06) << l;  // 0.1 kn truncation
                // The track may be missing from a report, so it is compared when present and not
                // demanded.
                if (JsonNum(l, "track", &track)) {
                    EXPECT_NEAR(track, c.course, 0.11) << l;
                }
            }
            if (l.find("\"class\":\"SKY\"") != std::string::npos) {
                // a sky report comes with the last GSV page and carries the used
                // satellites of the GSA before it: none for the first one
                f64 n = -1, u = -1;
                ASSERT_TRUE(JsonNum(l, "nSat", &n)) << l;
                EXPECT_EQ(n, 5) << l;
                ASSERT_TRUE(JsonNum(l, "uSat", &u)) << l;
                // This groups as (sky > 0 and valid) ? 5 : 0, so without a fix the used count must
                // be 0 in later reports too.
                EXPECT_EQ(u, sky > 0 && valid ? 5 : 0) << l;
                ++sky;
            }
        }
        // gpsdecode reports a cycle once the date is known: every epoch after the first
        EXPECT_GE(tpv, epochs - 1) << text;
        EXPECT_GE(sky, 1) << text;
    }
}

TEST_F(NmeaTest, GpsdecodeTakesTheGsaOfFourteenUsedSatellites) {
    ASSERT_TRUE(HaveGpsdecode()) << "gpsdecode (gpsd-clients) is not on the PATH (scripts/setup installs it)";
    GpsOnly();
    ZrPeNmeaGen gen(&settings);
    std::string text;
    for (int e = 0; e < 3; ++e) {
        ZrTestFix s = BaseFix();
        s.second = (s16)(20 + e);
        s.used.clear();
        s.inView.clear();
        for (u16 i = 1; i <= 14; ++i) {
            s.used.push_back(i);
            // The values grow with i and none is 0, because a zero would be sent as an empty
            // field. The highest satellite gets elevation 70, azimuth 280 and level 44.
            s.inView.push_back({i, (s16)(5 * i), (s16)(20 * i), (s16)(30 + i)});
        }
        ZrPeFixRecord f;
        zrtest_fill(s, &f);
        for (auto& l : zrtest_standard_set(gen, f)) text += l;
    }
    std::string err;
    auto json = Gpsdecode(text, "gpsdecode_gsa", &err);
    ExpectNoParseError(err);
    int sky = 0;
    for (auto& l : json) {
        if (l.find("\"class\":\"SKY\"") == std::string::npos) continue;
        f64 n = -1, u = -1, pdop = -1;
        JsonNum(l, "nSat", &n);
        JsonNum(l, "uSat", &u);
        EXPECT_EQ(n, 14) << l;
        // The first report comes before a GSA has been read, so its used count and PDOP are
        // skipped; the 14 satellites in view are checked for it as well.
        if (sky++ == 0) continue;
        // Fourteen are used, but the sentence has places for 12, and gpsdecode can count no more
        // than it was sent.
        EXPECT_EQ(u, 12) << l;
        ASSERT_TRUE(JsonNum(l, "pdop", &pdop)) << l;
        EXPECT_NEAR(pdop, 2.5, 1e-9) << l;
    }
    // With the first report skipped, a second one is needed for the checks on used satellites and
    // PDOP to have run at all.
    EXPECT_GE(sky, 2);
}

}  // namespace
