/*
 * Feeds small XML configurations to the reader and checks what lands in the HAL settings, the
 * engine settings and the job record, along with the messages printed. Parse is the common path:
 * it resets a job context, attaches the text and an empty job record, runs the reader and keeps
 * its output. Wrap adds the header and the zrgps element that the vocabulary demands around other
 * elements, so a test writes just the part it is about. Since Parse wipes the context it gets,
 * results reached through ctx are checked before the next parse; the job record and output belong
 * to the Parsed.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "zrct_job.h"
#include "zrct_xml_internal.h"

namespace {

// Parses a configuration into a fresh job context, as the job build does, and keeps what
// the reader printed.
struct Parsed {
    // Borrowed from ZrctJobContextGet and not released here. It gives the tests access to the HAL
    // and engine settings after the parse.
    ZrctJobContext* ctx;
    // The reader fills this record through ctx->xml.job, so the Parsed must stay where it is while
    // Parse runs. Parsing again into the same Parsed starts the record over.
    ZrctJobRecord job;
    std::string out;
};

// The job name has to equal the id attribute exactly for a job to be kept. The tests rely on the
// default "J", and a job with another id is expected to leave no tasks behind.
void Parse(Parsed& p, const std::string& text, const char* jobName = "J") {
    ZrctJobContext* ctx = ZrctJobContextGet();
    // The wipe has to come before the default setters, because it would erase what they write. It
    // also keeps settings of an earlier parse from showing up in this one, which the tests for
    // unchanged defaults depend on.
    memset(ctx, 0, sizeof *ctx);
    ctx->hal = GpsHalInstance();
    GpsHalSetDefaults(ctx->hal);
    ZrctEngCfgDefaults(&ctx->cfg);
    ZrctFeatureDefaults(&ctx->features);
    ZrctFarStartDefaults(&ctx->farStart);
    ZrctXmlInit(ctx, -1);
    // The reader gets a pointer into the caller's string, not a copy. That is enough for a
    // temporary argument, since the string lives until the full call to Parse has returned.
    ctx->xml.text = text.c_str();
    // This label appears in the position messages, which is why the table below looks for "in file
    // XML CFG".
    strcpy(ctx->xml.label, "XML CFG");
    strcpy(ctx->xml.jobName, jobName);
    memset(&p.job, 0, sizeof p.job);
    // Starting value for a job without a repeat attribute; repeat="3" replaces it with 3.
    p.job.repeat = -1;
    p.job.state = 1;
    ctx->xml.job = &p.job;
    p.ctx = ctx;
    // The capture encloses just the parse, so the output of the default setters above is not mixed
    // into the text that the tests search.
    testing::internal::CaptureStdout();
    ZrctXmlParse(ctx);
    p.out = testing::internal::GetCapturedStdout();
}

// xmllint's verdict on the same text: true when it is well-formed XML.
bool XmllintWellFormed(const std::string& text) {
    // mkstemp replaces the six X characters in place, so it needs the writable buffer of the
    // string. From then on name holds the real path, used for both the command and the removal.
    std::string name = ::testing::TempDir() + "zrxmlXXXXXX";
    int fd = mkstemp(name.data());
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    std::string cmd = std::string("xmllint --noout ") + name + " 2>/dev/null";
    // The result is zero only when the command ran and xmllint accepted the file. On a host
    // without xmllint the shell returns a nonzero status, which reads here as not well-formed, so
    // the cases that expect true would fail.
    int rc = system(cmd.c_str());
    unlink(name.c_str());
    return rc == 0;
}

std::string Wrap(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<zrgps>\n" + body + "\n</zrgps>\n";
}

TEST(ZrctXml, WellFormedAndMalformedTable) {
    struct Case {
        std::string text;
        const char* message;  // the reader's error line, or null for none
        bool wellFormed;      // xmllint's verdict
    } cases[] = {
        {Wrap("<hal acPortName=\"tcp:127.0.0.1:27015\" lBaudRate=\"57600\"/>"), nullptr, true},
        {Wrap("<hal acPortName = \"null\" />"), nullptr, true},
        {Wrap("<!-- a -- comment -->\n<hal acPortName=\"null\"/>"), nullptr, false},
        {Wrap("<![CDATA[ ]]>\n<hal acPortName=\"null\"/>"), nullptr, true},
        {Wrap("<job id=\"J\">words</job>"), "E=-4 in file XML CFG line(3) col(", true},
        {Wrap("<hal acPortName=\"null\"<hal/>"), "E=-4 in file XML CFG line(3) col(", false},
        {Wrap("<hal acPortName='null'/>"), "HAL missed attrib value", true},
        {"<?xml version=\"1.0\"?>\n<hal acPortName=\"null\"/>\n", "E=-3 in file XML CFG line(2) col(", true},
        {Wrap("<nosuch/>"), "unexpected token", true},
        {Wrap("<job id=\"J\"><task id=\"t\"><freq offst_age_sec=\"-1\"/></task></job>"),
         "Field \"offst_age_sec\" is negative", true},
        {Wrap("<hal acPortName=\"unterminated/>"), "E=-2", false},
    };
    for (auto& c : cases) {
        Parsed p;
        Parse(p, c.text);
        // A null message means that no error line may be printed at all. Progress lines such as
        // the job and task notices are still allowed, so the check looks for the error prefix and
        // not for empty output.
        if (c.message)
            EXPECT_NE(p.out.find(c.message), std::string::npos) << c.text << "\n-> " << p.out;
        else
            EXPECT_EQ(p.out.find("SYNPARSER: E"), std::string::npos) << c.text << "\n-> " << p.out;
        EXPECT_EQ(XmllintWellFormed(c.text), c.wellFormed) << c.text;
    }
}

// Checks both sides of the token limit: a tag text of 2047 characters is read, one of 2048 is
// refused with a message.
TEST(ZrctXml, TagLengthLimit) {
    for (size_t len : {2047u, 2048u}) {
        // The text between '<' and '>' of a start tag is the token.
        std::string tag = "zrl RfType=\"ZR_RF_QOVS7\"";
        // Trailing blanks bring the tag to the exact length without changing its meaning, so the
        // length is the one thing that differs between the two runs.
        tag += std::string(len - tag.size(), ' ');
        Parsed p;
        Parse(p, Wrap("<" + tag + "></zrl>"));
        bool tooLong = p.out.find("parse string is too long.Increase internal buf") != std::string::npos;
        EXPECT_EQ(tooLong, len >= 2048) << len;
        // ZR_RF_QOVS7 has the value 1. When the tag is too long its attributes are not applied,
        // and rfType stays at the 13 that the setup put there.
        EXPECT_EQ(p.ctx->cfg.rfType, len < 2048 ? 1u : 13u);
    }
}

// The element is written in capitals to show that element names match without regard to case. The
// last three keys, ReAidingIntervalSec, ctrlPipe and gpioDelayMs, are not in the vocabulary's hal
// table but must be accepted all the same.
TEST(ZrctXml, HalAttributesAndExtraKeys) {
    Parsed p;
    Parse(p,
          Wrap("<HAL acPortName=\"/dev/ttyS1\" lBaudRate=\"57600\" acNmeaOutName=\"/tmp/nmea\" "
               "cLogEnabled=\"false\" acLogDirectory=\"/data/log\" acLogFileName=\"l.txt\" acXevDir=\"/x/\" "
               "xevFileName=\"x.dat\" acNvStoDir=\"/n/\" acNvStoName=\"n.sto\" acEEDir=\"/e\" "
               "acEEFileName=\"/ee\" acAlmFile=\"alm\" SensorMask=\"ZR_EXT_SENS_ACC_Y|ZR_EXT_SENS_MOUNT\" "
               "acSuplLogFullName=\"s.log\" cSuppressNvmemWrite=\"1\" ReAidingIntervalSec=\"30\" "
               "ctrlPipe=\"/data/c\" gpioDelayMs=\"7\"/>"));
    GpsHal* h = p.ctx->hal;
    EXPECT_STREQ(h->acPortName, "/dev/ttyS1");
    EXPECT_EQ(h->lBaudRate, 57600);
    EXPECT_STREQ(h->acNmeaOutName, "/tmp/nmea");
    EXPECT_EQ(h->cLogEnabled, 0);
    EXPECT_STREQ(h->acLogDirectory, "/data/log");
    EXPECT_STREQ(h->acLogFileName, "l.txt");
    EXPECT_STREQ(h->acXevDir, "/x/");
    EXPECT_STREQ(h->xevFileName, "x.dat");
    EXPECT_STREQ(h->acNvStoDir, "/n/");
    EXPECT_STREQ(h->acNvStoName, "n.sto");
    EXPECT_STREQ(h->acEEDir, "/e");
    EXPECT_STREQ(h->acEEFileName, "/ee");
    EXPECT_STREQ(h->acAlmFile, "alm");
    // ZR_EXT_SENS_ACC_Y is bit 1 and ZR_EXT_SENS_MOUNT is bit 19; the mask holds one bit for each
    // name in the list.
    EXPECT_EQ(h->SensorMask, (1u << 1) | (1u << 19));
    EXPECT_STREQ(h->acSuplLogFullName, "s.log");
    EXPECT_EQ(h->cSuppressNvmemWrite, 1);
    // The attribute is in seconds and the field in milliseconds, so 30 becomes 30000.
    EXPECT_EQ(h->ReAidingIntervalMs, 30000u);
    EXPECT_STREQ(h->ctrlPipe, "/data/c");
    EXPECT_EQ(h->gpioDelayMs, 7u);
    Parsed q;
    Parse(q, Wrap("<hal SensorMask=\"ZR_EXT_SENS_NONE\"/>"));
    EXPECT_EQ(q.ctx->hal->SensorMask, 0u);
    // "yes" is not an accepted boolean. The message names the attribute, and the field keeps its
    // default of 1 instead of becoming 0.
    Parse(q, Wrap("<hal cLogEnabled=\"yes\"/>"));
    EXPECT_NE(q.out.find("token parameter cLogEnabled failed"), std::string::npos);
    EXPECT_EQ(q.ctx->hal->cLogEnabled, 1);
    // A port text longer than its field is cut to 63 characters.
    Parse(q, Wrap("<hal acPortName=\"" + std::string(100, 'p') + "\"/>"));
    // The field has 64 bytes, and one of them is needed for the terminating zero.
    EXPECT_EQ(strlen(q.ctx->hal->acPortName), 63u);
}

// Each row sets one zrl attribute on fresh defaults. The second row shows that value names are
// case sensitive: the lower case spelling is unknown and gives 0. The rows for single psf switches
// show the default word 0x10000 too: MEDIUM adds 8 to it and gives 0x10008, while switching off
// psf-recover-jobs-upon-bad-time leaves 0.
TEST(ZrctXml, ZrlValuesAndNameTables) {
    struct Case {
        std::string attrs;
        // A pointer to member lets one loop check different fields, which therefore all have to be
        // of type u32. Settings of other types are checked one by one after the loop.
        u32 ZrctEngCfg::*field;
        u32 want;
    } cases[] = {
        {"RfType=\"ZR_RF_T3VB_QNTR\"", &ZrctEngCfg::rfType, 5},
        {"RfType=\"zr_rf_t3vb_qntr\"", &ZrctEngCfg::rfType, 0},
        {"FrqPlan=\"FRQ_PLAN_25_31MHZ_2PPM\"", &ZrctEngCfg::frqPlan, 45},
        {"LogPriMask=\"LOG_WARNING\"", &ZrctEngCfg::logPriMask, 0x1F},
        {"LogPriMask=\"whatever\"", &ZrctEngCfg::logPriMask, 0xFF},
        {"LogFacMask=\"LOG_NMEA|LOG_RAWDATA\"", &ZrctEngCfg::logFacMask, 0x6},
        {"LogFacMask=\"LOG_DEFAULT\"", &ZrctEngCfg::logFacMask, 0x3FEFF9F},
        {"PlatformSpecificFlag=\"PSF_ENABLE_LSQ PSF_ENABLE_WIDE_BINNING\"", &ZrctEngCfg::psf, 0x3000},
        {"PlatformSpecificFlag=\"PSF_HEX 0x41\"", &ZrctEngCfg::psf, 0x41},
        {"psf-clock-variation-model=\"MEDIUM\"", &ZrctEngCfg::psf, 0x10008},
        {"psf-recover-jobs-upon-bad-time=\"false\"", &ZrctEngCfg::psf, 0},
        {"psf-enable-analog-if-output=\"GLONASS\"", &ZrctEngCfg::psf, 0x10200},
        {"RfAtt=\"ZR_RF_ATT_12DB\"", &ZrctEngCfg::rfAtt, 12},
        {"DynMode=\"DYN_VEHICLE\"", &ZrctEngCfg::dynMode, 2},
        {"Wait4UserTimeoutSeconds=\"20\"", &ZrctEngCfg::wait4UserTimeoutMs, 20000},
        {"WarmStandbyTimeout2Seconds=\"3\"", &ZrctEngCfg::warmStandby2Ms, 3000},
    };
    for (auto& c : cases) {
        Parsed p;
        Parse(p, Wrap("<zrl " + c.attrs + "/>"));
        EXPECT_EQ(p.ctx->cfg.*c.field, c.want) << c.attrs;
    }
    Parsed p;
    Parse(p, Wrap("<zrl burst-mode=\"true,3,200\" pps-enable=\"true\" pps-offset-ms=\"-5\" PadNum=\"4\" "
                  "PeriodicTimeOutSec=\"77\" config_parameters=\"abc\" xev-cbee-qatest=\"true\"/>"));
    EXPECT_EQ(p.ctx->cfg.burstOn, 1);
    EXPECT_EQ(p.ctx->cfg.burst2, 200);
    EXPECT_EQ(p.ctx->cfg.ppsEnable, 1);
    EXPECT_EQ(p.ctx->cfg.ppsOffsetMs, -5);
    EXPECT_EQ(p.ctx->cfg.padNum, 4);
    EXPECT_EQ(p.ctx->cfg.periodicTimeOutSec, 77);
    EXPECT_STREQ(p.ctx->cfg.configParameters, "abc");
    EXPECT_EQ(p.ctx->cfg.xevCbeeQatest, 1);
    // 300 does not fit the byte that holds the second number, so the whole burst setting is
    // refused. Parse restored the defaults first, which is why burstOn is 0 here and not the 1 of
    // the parse before.
    Parse(p, Wrap("<zrl burst-mode=\"true,3,300\"/>"));
    EXPECT_EQ(p.ctx->cfg.burstOn, 0);
    // An empty value is reported as a failed parameter; it is not looked up as an unknown name.
    Parse(p, Wrap("<zrl RfType=\"\"/>"));
    EXPECT_NE(p.out.find("token parameter RfType failed"), std::string::npos);
}

// Follows a whole configuration through to the job record: a job with another id is passed over,
// job-level features reach the task, and aiding and requests are stored in the order written.
TEST(ZrctXml, JobTasksAidingAndRequests) {
    Parsed p;
    Parse(p, Wrap(R"(<job id="other"><task id="no"><req_pos/></task></job>
<zrl_features enable_low_power="true" enable_flight_mode="false"/>
<job id="J" repeat="3">
 <task id="t1" repeat="2" EnableRandomSleepBetweenInterations="true">
  <startup ignore_pos="TRUE" ignore_nav="false" rtc_error_ms="250" pos_error="true" delete_nav="true"/>
  <features enable_stitching="1"/>
  <far_start enabled="true" period_in_sec="60"/>
  <asst><pos Lat="47.5" Lon="8.25" Alt="400" AgeSec="12"/><time week="1600" tow="3000"/></asst>
  <asst><gps_time WeekNum="1601" TowMs="4000"/></asst>
  <freq offst_ppb="12.7" unc_ppb="70000.9" offst_age_sec="5"/>
  <req_pos_single acc="30" age="4" timeout="20"/>
  <req_pos period="2000" fixcount="5" validfix="3" acc="25" timeout="9"/>
  <req_pos_single acc="30" period="1000"/>
  <req_ftest PRN="5" ZR_FACT_TEST_ITEMS="ZR_FACT_TEST_CN0" ZR_FACT_TEST_MODE="ZR_FACT_TEST_ONCE" FCN="-7"/>
  <req_zrl_data data="ZR_GPS_DATA_NAV|ZR_GPS_DATA_UTC"/>
  <req_freq_scan band="ZR_FACT_TEST_BAND_GLONASS" step_freq="500"/>
 </task>
 <task id="t2"><req_cntin/></task>
</job>)"));
    ZrctJobRecord& j = p.job;
    EXPECT_STREQ(j.name, "J");
    EXPECT_EQ(j.repeat, 3);
    ASSERT_EQ(j.taskCount, 2);
    ZrctTask& t = j.tasks[0];
    EXPECT_STREQ(t.name, "J-t1");
    EXPECT_EQ(t.repeat, 2);
    EXPECT_EQ(t.randomSleep, 1);
    // ignore_pos="TRUE" sets 0x1 because the flags ignore case, ignore_nav="false" sets nothing,
    // and delete_nav sets 0x20000.
    EXPECT_EQ(t.startup.ignore, 0x1u | 0x20000u);
    EXPECT_EQ(t.startup.rtcErrorMs, 250u);
    EXPECT_EQ(t.startup.posError, 1u);
    // Job-level features (copied into the task), then the task's own.
    EXPECT_EQ(t.features.lowPower, 0u);
    EXPECT_EQ(t.features.flightMode, 1u);
    EXPECT_EQ(t.features.stitching, 0u);
    // No element mentions this feature, so it keeps the default 2, as opposed to 0 for on and 1
    // for off.
    EXPECT_EQ(t.features.falseAlarms, 2u);
    EXPECT_EQ(t.farStart.enabled, 0u);
    EXPECT_EQ(t.farStart.periodSec, 60u);
    EXPECT_EQ(t.farStart.trustPosSec, 10800u);
    // Two asst blocks and the separate freq make three items. The pos and time of the first block
    // share one item: pos counts it, then time writes week and kind over it while lat and ageSec
    // stay.
    ASSERT_EQ(t.asstCount, 3);
    EXPECT_EQ(t.asst[0].kind, 1u);  // time over the block's first item
    EXPECT_EQ(t.asst[0].lat, 47.5);
    EXPECT_EQ(t.asst[0].ageSec, 12u);
    EXPECT_EQ(t.asst[0].week, 1600);
    EXPECT_EQ(t.asst[0].horAcc, 10000);
    EXPECT_EQ(t.asst[1].kind, 1u);
    EXPECT_EQ(t.asst[1].towMs, 4000u);
    EXPECT_EQ(t.asst[2].kind, 4u);
    EXPECT_EQ(t.asst[2].offsetPpb, 12);
    // The value is cut to 70000 and then to 16 bits, which leaves 70000 - 65536 = 4464.
    EXPECT_EQ(t.asst[2].uncPpb, (u16)70000);
    EXPECT_EQ(t.asst[2].freqValid, 4u);
    ASSERT_EQ(t.reqCount, 5);  // the single shot with a period is dropped
    EXPECT_EQ(t.req[0].kind, ZRCT_REQ_SINGLE);
    EXPECT_EQ(t.req[0].params.single.accuracy, 30);
    EXPECT_EQ(t.req[0].params.single.ageSec, 4u);
    EXPECT_EQ(t.req[0].timeout, 20);
    EXPECT_EQ(t.req[1].kind, ZRCT_REQ_PERIODIC);
    const ZrctReqPeriodicParams& periodic = t.req[1].params.periodic;
    EXPECT_EQ(periodic.periodMs, 2000u);
    EXPECT_EQ(periodic.periodicTimeout, 9);
    EXPECT_EQ(periodic.accuracy, 25);
    EXPECT_EQ(periodic.validFixLimit, 3);
    EXPECT_EQ(periodic.fixCountLimit, 5);
    EXPECT_EQ(t.req[2].kind, ZRCT_REQ_FTEST);
    const ZrctReqFtestParams& ftest = t.req[2].params.ftest;
    EXPECT_EQ(ftest.prn, 5);
    EXPECT_EQ(ftest.items, 1u);
    EXPECT_EQ(ftest.mode, 0u);
    EXPECT_EQ(ftest.avgIntervalSec, 10);
    // FCN -7 is stored as slot 59 - 7 = 52.
    EXPECT_EQ(ftest.glonassSlot, 52);
    EXPECT_EQ(t.req[3].kind, ZRCT_REQ_GPS_DATA);
    // NAV is 0x1 and UTC is 0x20, which together give 0x21.
    EXPECT_EQ(t.req[3].params.gpsData.dataMask, 0x21u);
    EXPECT_EQ(t.req[4].kind, ZRCT_REQ_FREQ_SCAN);
    const ZrctReqFreqScanParams& scan = t.req[4].params.freqScan;
    EXPECT_EQ(scan.bandGps, 0u);
    EXPECT_EQ(scan.stepHz, 500u);
    EXPECT_EQ(scan.startHz, -3000000);
    EXPECT_EQ(scan.endHz, 3000000);
    EXPECT_EQ(scan.acqTimeMs, 250u);
    EXPECT_STREQ(j.tasks[1].name, "J-t2");
    EXPECT_EQ(j.tasks[1].reqCount, 1);
    EXPECT_EQ(j.tasks[1].req[0].kind, ZRCT_REQ_CNTIN);
}

// Offers more tasks, requests, aiding items and remap entries than the records hold, and expects
// the counts to stop at the limits. Of the 18 remap entries 16 are kept.
TEST(ZrctXml, CountsAboveTheRecordAreRefused) {
    std::string tasks;
    for (int i = 0; i < 12; ++i) {
        tasks += "<task id=\"" + std::to_string(i) + "\">";
        for (int k = 0; k < 12; ++k) tasks += "<req_cntin/>";
        for (int k = 0; k < 7; ++k) tasks += "<asst><pos Lat=\"1\"/></asst>";
        tasks += "</task>\n";
    }
    std::string remaps;
    for (int i = 0; i < 18; ++i) remaps += "<remap in=\"" + std::to_string(i) + "\" out=\"9\"/>";
    Parsed p;
    Parse(p, Wrap("<periodic_hor_acc_remap>" + remaps + "</periodic_hor_acc_remap><job id=\"J\">" + tasks +
                  "</job>"));
    EXPECT_EQ(p.job.taskCount, ZRCT_TASKS);
    for (int i = 0; i < ZRCT_TASKS; ++i) {
        EXPECT_EQ(p.job.tasks[i].reqCount, ZRCT_REQS);
        EXPECT_EQ(p.job.tasks[i].asstCount, ZRCT_ASST);
    }
    EXPECT_EQ(p.ctx->cfg.remapCount, 16u);
    Parsed q;
    // An entry without its out attribute is incomplete and must not be counted.
    Parse(q, Wrap("<periodic_hor_acc_remap><remap in=\"30\"/></periodic_hor_acc_remap>"));
    EXPECT_EQ(q.ctx->cfg.remapCount, 0u);
}

}  // namespace

namespace {

// Tries one attribute on one request element per row, to pin down which attributes a request
// takes, ignores or is dropped for, and which field the value ends up in.
TEST(ZrctXml, RequestAttributesTable) {
    using Field = s64 (*)(const ZrctReqDesc&);
    struct Case {
        const char* element;
        const char* attrs;
        int counted;  // 1 kept, 0 dropped
        Field field;  // the field the attribute sets, or null for none to check
        s64 want;
    } cases[] = {
        {"req_pos", "timeout=\"12\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.periodic.periodicTimeout; }, 12},
        {"req_pos", "PeriodicTimeOutSec=\"14\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.periodic.periodicTimeout; }, 14},
        {"req_pos", "duration_sec=\"99\"", 1, [](const ZrctReqDesc& d) -> s64 { return d.timeout; }, 99},
        {"req_pos", "gsv_rate=\"5\"", 1, [](const ZrctReqDesc& d) -> s64 { return d.gsvRate; }, 5},
        {"req_pos", "acc=\"25\"", 1, [](const ZrctReqDesc& d) -> s64 { return d.params.periodic.accuracy; },
         25},
        {"req_pos_single", "timeout=\"40\"", 1, [](const ZrctReqDesc& d) -> s64 { return d.timeout; }, 40},
        {"req_pos_single", "fixcount=\"3\"", 1, nullptr, 0},  // read and ignored
        {"req_pos_single", "PeriodicTimeOutSec=\"3\"", 0, nullptr, 0},
        {"req_meas", "validfix=\"6\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.measPeriodic.validFixLimit; }, 6},
        {"req_meas", "fixcount=\"7\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.measPeriodic.fixCountLimit; }, 7},
        {"req_meas", "period=\"500\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.measPeriodic.periodMs; }, 500},
        {"req_meas", "prefer_coarse_time=\"true\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.measPeriodic.preferCoarseTime; }, 1},
        {"req_meas_single", "prefer_coarse_time=\"1\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.measSingle.preferCoarseTime; }, 1},
        {"req_meas_single", "acc=\"44\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.measSingle.accuracy; }, 44},
        {"req_asst", "acc=\"44\"", 1, nullptr, 0},  // ignored for other kinds
        {"req_asst", "PRN=\"3\"", 0, nullptr, 0},
        {"req_ftest", "avg_int_sec=\"20\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.ftest.avgIntervalSec; }, 20},
        {"req_ftest", "FCN=\"9\"", 1, [](const ZrctReqDesc& d) -> s64 { return d.params.ftest.glonassSlot; },
         0},
        {"req_ftest", "FCN=\"6\"", 1, [](const ZrctReqDesc& d) -> s64 { return d.params.ftest.glonassSlot; },
         65},
        {"req_ftest", "ZR_FACT_TEST_ITEMS=\"nonsense\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.ftest.items; }, 3},
        {"req_freq_scan", "init_freq=\"-500\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.freqScan.startHz; }, -500},
        {"req_freq_scan", "end_freq=\"700\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.freqScan.endHz; }, 700},
        {"req_freq_scan", "acq_time=\"300\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.freqScan.acqTimeMs; }, 300},
        {"req_freq_scan", "step_freq=\"-1\"", 0, nullptr, 0},  // not a number of that format
        {"req_zrl_data", "data=\"\"", 1,
         [](const ZrctReqDesc& d) -> s64 { return d.params.gpsData.dataMask; }, 0xFFFFFFFF},
        {"req_cntin", "period=\"10\"", 0, nullptr, 0},
        {"req_pos", "acc=\"x\"", 0, nullptr, 0},
    };
    for (auto& c : cases) {
        Parsed p;
        Parse(p, Wrap(std::string("<job id=\"J\"><task id=\"t\"><") + c.element + " " + c.attrs +
                      "/></task></job>"));
        // The task must be there even when its request was dropped: a bad request attribute costs
        // the request, not the task around it.
        ASSERT_EQ(p.job.taskCount, 1) << c.element << " " << c.attrs;
        const ZrctTask& t = p.job.tasks[0];
        EXPECT_EQ(t.reqCount, c.counted) << c.element << " " << c.attrs << "\n" << p.out;
        // A dropped request is not counted, so its slot holds nothing worth checking.
        if (!c.counted || !c.field) continue;
        EXPECT_EQ(c.field(t.req[0]), c.want) << c.element << " " << c.attrs;
    }
}

// Covers the switches the other tests leave out, and checks that fields without an attribute keep
// their defaults, such as periodSec at 45.
TEST(ZrctXml, StartupFarStartAndPsfSwitches) {
    Parsed p;
    Parse(p, Wrap(R"(<zrl psf-enable-lower-detection-thresholds="true" psf-expect-large-clock-offset="true"
 psf-enable-ped-vdr="true" psf-early-measurements="true" psf-enable-least-squares="true"
 psf-enable-wide-binning="true" psf-derate-time-aiding="true" psf-cw-fts-wide="true"
 psf-signal-strength="LOW" nvmem-write-period-ms="500" count-in-offset-ppb="-7" pps-width-ns="250"
 AdsSyncInMode="x" WarmStandbyTimeout1Seconds="2"/>
<job id="J"><task id="t">
 <startup ignore_time="true" ignore_ram_alm="True" ignore_osc="true" ignore_xev="true" ignore_rom_alm="true"
  ignore_iono="true" ignore_utc="true" ignore_terrain="true" ignore_osc_if_bad_uid="true" ignore_calibration="true"
  ignore_eeim="true" delete_pos="true" pos_age_sec="30" osc_offset_ppb="12" osc_age_sec="40" osc_unc_ppb="50"/>
 <far_start enabled="1" trust_pos_for_sec="1" clear_pos_after_sec="2" duration_in_sec="3"/>
 <features enable_false_alarms="true" enable_hahm_mode="false" enable_propagate1s="true"
  enable_low_power_ext="true" highest_elevation="false" enable_low_power_test_mode="true"
  enable_xev_update_calibration="false"/>
</task></job>)"));
    const ZrctEngCfg& c = p.ctx->cfg;
    // 0x10000 is on by default and the 2 is the LOW signal strength; the rest is one bit for each
    // psf switch in the tag.
    EXPECT_EQ(c.psf, 0x10000u | 0x40 | 0x80 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 2);
    EXPECT_EQ(c.nvmemWritePeriodMs, 500);
    EXPECT_EQ(c.countInOffsetPpb, -7);
    EXPECT_EQ(c.ppsWidthNs, 250);
    EXPECT_EQ(c.warmStandby1Ms, 2000u);
    const ZrctTask& t = p.job.tasks[0];
    EXPECT_EQ(t.startup.ignore,
              0x4u | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x800 | 0x200 | 0x1000 | 0x400 | 0x10000);
    EXPECT_EQ(t.startup.posAgeSec, 30u);
    EXPECT_EQ(t.startup.oscOffsetPpb, 12u);
    EXPECT_EQ(t.startup.oscAgeSec, 40u);
    EXPECT_EQ(t.startup.oscUncPpb, 50u);
    EXPECT_EQ(t.startup.rtcErrorMs, 0u);
    EXPECT_EQ(t.farStart.enabled, 0u);
    EXPECT_EQ(t.farStart.trustPosSec, 1u);
    EXPECT_EQ(t.farStart.clearPosSec, 2u);
    EXPECT_EQ(t.farStart.periodSec, 45u);
    EXPECT_EQ(t.farStart.durationSec, 3u);
    // Given "true" is on (0), "false" off (1); the others keep the engine's default (2).
    struct Want {
        const char* name;
        u32 ZrctFeatures::*field;
        u32 value;
    } want[] = {
        {"lowPower", &ZrctFeatures::lowPower, 2},
        {"stitching", &ZrctFeatures::stitching, 2},
        {"falseAlarms", &ZrctFeatures::falseAlarms, 0},
        {"hahmMode", &ZrctFeatures::hahmMode, 1},
        {"propagate1s", &ZrctFeatures::propagate1s, 0},
        {"lowPowerExt", &ZrctFeatures::lowPowerExt, 0},
        {"highestElevation", &ZrctFeatures::highestElevation, 1},
        {"lowPowerTestMode", &ZrctFeatures::lowPowerTestMode, 0},
        {"flightMode", &ZrctFeatures::flightMode, 2},
        {"xevUpdateCalibration", &ZrctFeatures::xevUpdateCalibration, 1},
    };
    for (auto& w : want) EXPECT_EQ(t.features.*w.field, w.value) << w.name;
    Parsed q;
    // An empty flag value is skipped and leaves the flag clear, and the task is still recorded.
    Parse(q, Wrap("<job id=\"J\"><task id=\"t\"><startup ignore_pos=\"\"/></task></job>"));
    EXPECT_EQ(q.job.tasks[0].startup.ignore, 0u);
    Parse(q, Wrap("<job id=\"J\"><task id=\"t\"><startup ignore_pos=true/></task></job>"));
    EXPECT_NE(q.out.find("TaskStartup missed attrib value"), std::string::npos) << q.out;
}

}  // namespace
