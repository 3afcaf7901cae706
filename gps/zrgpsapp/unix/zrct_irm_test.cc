// The control-FIFO interpreter in a job without a chip ("null"): the parser's command
// numbers, each command's effect on the engine, the request slots and the job, and the
// job runner's result dumps, all read back from the HAL log.
#include "zrct_irm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "zrengine_std.h"
#include "zrrequest.h"

namespace {

// A global object, so its constructor runs before main and PLATFORM_ROOT is set before a fixture
// builds a job.
struct RootSetter {
    RootSetter() {
        // mkdtemp replaces the six X in place, so the template has to be a writable string; setenv
        // copies the result, so the string may die with the constructor.
        std::string tmpl = ::testing::TempDir() + "zrirmXXXXXX";
        setenv("PLATFORM_ROOT", mkdtemp(tmpl.data()), 1);
    }
} g_root;

// The tests judge commands by what appears on standard output, so the console print is needed
// here: without it the captured text would lack the lines they look for.
const char kConfig[] = R"(<?xml version="1.0"?>
<zrgps>
  <hal acPortName="null" ctrlPipe="" cLogEnableInitState="true" bPrintToConsole="1"/>
  <zrl LogPriMask="LOG_DEBUG" LogFacMask="LOG_ZRLAPI|LOG_ASIC_IO"/>
</zrgps>
)";

TEST(IrmParse, CommandNumbers) {
    // "x quit " is 7 characters and 249 more make exactly 256, the longest line accepted; one more
    // character makes it 257 and the line is refused.
    const std::string longQuit = "x quit " + std::string(249, 'a');  // 256 characters
    const std::string tooLong = longQuit + "b";
    // Commands match by their beginning, so req_pos also fits a req_pos_single line, and req_meas
    // a req_meas_single line; the cases pin that the longer name wins. The filler words differ in
    // length because a line needs at least 9 characters: "xxxx quit" has 9, while "xx quit" would
    // have 7.
    struct {
        std::string line;
        int command;
    } cases[] = {
        {"x req_pos nmea1 period 2000 acc 50", ZRCT_IRM_POS_PERIODIC},
        {"req_pos nmea1", ZRCT_IRM_NONE},  // nmea1 is the command word
        {"x quit", ZRCT_IRM_NONE},         // 8 characters or fewer
        {"xxxx quit", ZRCT_IRM_QUIT},
        {"xxxx stopnow", ZRCT_IRM_STOP},  // matched by its beginning
        {"xx req_pos_single a", ZRCT_IRM_POS_SINGLE},
        {"xx req_meas_single a", ZRCT_IRM_MEAS_SINGLE},
        {"xx req_meas a", ZRCT_IRM_MEAS_PERIODIC},
        {"xx req_arm_syncin timeout 5", ZRCT_IRM_ARM_SYNCIN},
        {"xx req_cntin", ZRCT_IRM_CNTIN},
        {"xx req_collect_eph", ZRCT_IRM_COLLECT_EPH},
        {"xx,abort\r\n", ZRCT_IRM_ABORT},
        {"xx\tclear a b", ZRCT_IRM_CLEAR},
        {"xx req_aid l", ZRCT_IRM_REQ_AID},
        {"xx set_aid pos", ZRCT_IRM_SET_AID},
        {"xx req_gps_data alm", ZRCT_IRM_REQ_GPS_DATA},
        {"xx factory l", ZRCT_IRM_FACTORY},
        {"xx startup", ZRCT_IRM_STARTUP},
        {"xx pwm on", ZRCT_IRM_PWM},
        {"xxx pps 0", ZRCT_IRM_PPS},
        {"xx cpu low", ZRCT_IRM_CPU},
        {"xx ref_time", ZRCT_IRM_REF_TIME},
        {"xx fix_status", ZRCT_IRM_FIX_STATUS},
        {"xx xev file", ZRCT_IRM_XEV},
        {"xx clk_unc_change", ZRCT_IRM_CLK_UNC_CHANGE},
        {"xx supl_ni", ZRCT_IRM_SUPL_NI},
        {"xx flight_mode 1", ZRCT_IRM_FLIGHT_MODE},
        {"xxxxxxxxxxxx", ZRCT_IRM_NONE},  // no command word
        {"xx nosuchcommand", ZRCT_IRM_NONE},
        {"xx qui", ZRCT_IRM_NONE},
        {longQuit, ZRCT_IRM_QUIT},
        {tooLong, ZRCT_IRM_NONE},
    };
    for (auto& c : cases) EXPECT_EQ(ZrctIrmParse(c.line.data(), (u32)c.line.size()), c.command) << c.line;
    // The length 20 is within the accepted range, so it is the null pointer alone that gives the
    // refusal.
    EXPECT_EQ(ZrctIrmParse(nullptr, 20), ZRCT_IRM_NONE);
    // The length counts, not a terminating zero.
    EXPECT_EQ(ZrctIrmParse("xxxx quit and more", 9), ZRCT_IRM_QUIT);
    // The buffer holds a whole quit command, but the length given is 6, below the minimum, so
    // nothing is recognised.
    EXPECT_EQ(ZrctIrmParse("xxxx quit", 6), ZRCT_IRM_NONE);
}

// Runs each test in a job of its own on the "null" port. Commands go in through ZrctJobDispatch,
// the job's own event route, not straight to the interpreter, so the event routing is tested too.
class IrmTest : public testing::Test {
  protected:
    void SetUp() override {
        engine = ZrctJobBuild(kConfig, "", 0, nullptr);
        // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
        // TearDown checks the engine for null.
        ASSERT_NE(engine, nullptr);
        ctx = ZrctJobContextGet();
    }
    void TearDown() override {
        if (engine) ZrctJobEnd(engine);
    }
    // Writes one line as the control FIFO would and returns what the HAL log got.
    std::string Cmd(const std::string& line) {
        // The added zero is not counted in the event's length, so the interpreter sees the line's
        // true size while string reads of the copy still end inside it.
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        GpsHalEvent e{GPSHAL_EV_CTRL_FIFO, copy.data(), (s16)line.size()};
        // gtest allows one standard output capture at a time, so Cmd and Load must not be called
        // while a test holds a capture of its own.
        testing::internal::CaptureStdout();
        ZrctJobDispatch(engine, &e);
        return testing::internal::GetCapturedStdout();
    }
    // Loads the engine's components with a periodic request so that its own log lines show what
    // each command handed it.
    void Load() {
        // An ASSERT in this helper leaves only the helper, not the calling test. The start-up
        // output is captured and dropped, so that later checks see only what their own command
        // logged.
        ZrctReqSlot* s = ZrctReqCreate(ZRCT_REQ_PERIODIC, engine);
        ASSERT_NE(s, nullptr);
        testing::internal::CaptureStdout();
        ASSERT_EQ(ZrctReqStart(engine, s), 0);
        testing::internal::GetCapturedStdout();
        // The cast is unchecked: it relies on ZrctJobBuild having made a ZrEngineImplStd.
        ASSERT_TRUE(static_cast<ZrEngineImplStd*>(engine)->IsLoaded());
    }
    // Null means either that no listener has this name or that the listener has no request slot on
    // this engine; tests that must tell the two apart ask ZrctListenerFind directly.
    ZrctReqSlot* SlotOf(const char* listener) {
        ZrctListener* l = ZrctListenerFind(listener);
        return l ? ZrctFindReqSlot(l, engine) : nullptr;
    }
    ZrEngine* engine = nullptr;
    // Borrowed from the job: fetched after the build, and not released by the fixture.
    ZrctJobContext* ctx = nullptr;
};

// A plain substring search, so the newline at the end of many expected texts matters:
// "\tIRM:per\n" does not match "\tIRM:perMeas\n", which it would without the newline.
bool Has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

TEST_F(IrmTest, EveryLineIsLoggedAndBadOnesChangeNothing) {
    // The lines fail for different reasons: too short, a wrong second word, an unknown command.
    // The xev and supl_ni lines do parse to command numbers of their own, yet the dispatcher still
    // answers them as unknown.
    for (const char* line : {"x quit", "req_pos nmea1", "xx nosuchcommand", "xx xev file", "xx supl_ni 1"}) {
        std::string out = Cmd(line);
        EXPECT_TRUE(Has(out, std::string("IRM: [") + line + "] CMD\n")) << out;
        EXPECT_TRUE(Has(out, "IRM: Unknown cmd\n")) << line << out;
    }
    // 8 characters plus 300 make 308, over the limit of 256, so the quit at its start must not be
    // carried out; the two state checks below prove that.
    std::string over = "xx quit " + std::string(300, 'z');
    EXPECT_TRUE(Has(Cmd(over), "IRM: Unknown cmd\n"));
    EXPECT_TRUE(ctx->running);
    EXPECT_FALSE(ctx->stopRequested);
    // Binary junk with a zero inside is shown up to the zero and refused.
    std::string junk("xx \x01\xff\0quit", 11);
    // The event is 11 bytes long, which is enough for a command, so the refusal comes from the
    // content and not from the size.
    EXPECT_TRUE(Has(Cmd(junk), "IRM: Unknown cmd\n"));
    EXPECT_TRUE(ctx->running);
}

TEST_F(IrmTest, PeriodicRequestOnANamedListenerAndItsStop) {
    // The pair "bogus 3" has an unknown name: it is passed over and the request still starts with
    // the other values.
    std::string out = Cmd("irm req_pos nmea1 period 2000 acc 50 fixcount 7 bogus 3");
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_CMD_START_POS_PERIODIC\n")) << out;
    EXPECT_TRUE(Has(out, "\tIRM:per\n")) << out;
    ZrctReqSlot* s = SlotOf("nmea1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->desc.kind, ZRCT_REQ_PERIODIC);
    EXPECT_EQ(s->desc.params.periodic.periodMs, 2000u);
    EXPECT_EQ(s->desc.params.periodic.accuracy, 50);
    EXPECT_EQ(s->desc.params.periodic.fixCountLimit, 7);
    // The slot's description holds what the command asked for; a non-null request shows that the
    // engine accepted it, and its period shows that the value got through.
    ASSERT_NE(s->request, nullptr);
    EXPECT_EQ(s->request->period, 2000u);
    // The NMEA slot was opened for the listener before the engine took the request.
    EXPECT_NE(ZrctListenerFind("nmea1")->slot, -1);

    out = Cmd("irm stop nosuch");
    EXPECT_TRUE(Has(out, "IRM: req not found\n")) << out;
    EXPECT_NE(s->request, nullptr);
    out = Cmd("irm stop nmea1");
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_CMD_STOP\n")) << out;
    // The slot itself stays readable after the stop; just its request pointer is cleared.
    EXPECT_EQ(s->request, nullptr);
    // The listener is free again once the request is done.
    EXPECT_EQ(ZrctListenerFind("nmea1"), nullptr);
}

TEST_F(IrmTest, SingleShotsAndAFourthListener) {
    std::string out = Cmd("irm req_pos_single a timeout 9 acc 20");
    EXPECT_TRUE(Has(out, "\tIRM:ss(9s)\n")) << out;
    ZrctReqSlot* a = SlotOf("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->desc.params.single.accuracy, 20);
    out = Cmd("irm req_meas_single b timeout 4");
    EXPECT_TRUE(Has(out, "\tIRM:ssMeas(4s)\n")) << out;
    out = Cmd("irm req_meas c period 3000");
    EXPECT_TRUE(Has(out, "\tIRM:perMeas\n")) << out;
    // Three listeners are named: the fourth command ends without a request.
    out = Cmd("irm req_pos d period 1000");
    // Both checks are needed: no start is logged, and the name d is not left holding a slot.
    EXPECT_FALSE(Has(out, "\tIRM:per\n")) << out;
    EXPECT_EQ(SlotOf("d"), nullptr);
    // "all" takes the place of a listener name and ends the position and measurement requests
    // together, which frees their names.
    Cmd("irm stop all");
    EXPECT_EQ(SlotOf("a"), nullptr);
    EXPECT_EQ(ZrctListenerFind("c"), nullptr);
    // A missing listener name starts nothing.
    out = Cmd("irm req_pos_single");
    EXPECT_FALSE(Has(out, "\tIRM:ss")) << out;
}

TEST_F(IrmTest, FrequencyAidingAndClockUncertainty) {
    Load();
    // An offset without an uncertainty is not handed to the engine, whereas an uncertainty alone
    // is, with offset 0. The number after the bracket tells them apart: 4 with an offset, 5
    // without.
    std::string out = Cmd("irm set_aid freq offst_ppb 100");
    EXPECT_FALSE(Has(out, "ZrEngine::RefFreqStatus")) << out;
    out = Cmd("irm set_aid freq offst_ppb 100 unc_ppb 20");
    EXPECT_TRUE(Has(out, "IRM: ZrctIrmSetAid_freq 100ppb +/- 20ppb\n")) << out;
    EXPECT_TRUE(Has(out, "ZrEngine::RefFreqStatus(100, 20)[4,")) << out;
    out = Cmd("irm set_aid freq unc_ppb 30");
    EXPECT_TRUE(Has(out, "IRM: ZrctIrmSetAid_freq +/-30ppb\n")) << out;
    EXPECT_TRUE(Has(out, "ZrEngine::RefFreqStatus(0, 30)[5,")) << out;
    out = Cmd("irm set_aid freq offst_age_sec 60 grow_ppb -5");
    EXPECT_TRUE(Has(out, "IRM: ZrctIrmSetAid_freq +60s\n")) << out;
    EXPECT_TRUE(Has(out, "IRM: ZrctIrmSetAid_freq -5ppb\n")) << out;
    // Age and growth do not go out as a frequency status; they are stored in the job's startup
    // values, growth in oscOffsetPpb. The cast lets -5 be compared as a signed number.
    EXPECT_EQ(ctx->startupNv.oscAgeSec, 60u);
    EXPECT_EQ((s32)ctx->startupNv.oscOffsetPpb, -5);
    out = Cmd("irm set_aid freq unc_ppb lots");
    EXPECT_TRUE(Has(out, "IRM: ZrctIrmSetAid_freq illegal parameter \"unc_ppb\" = \"lots\"\n")) << out;
    EXPECT_FALSE(Has(out, "RefFreqStatus")) << out;

    // The largest uncertainty accepted is 2000: 2001 is dropped without reaching the engine, and
    // 2000 goes out with offset 0.
    out = Cmd("irm clk_unc_change unc 2001");
    EXPECT_FALSE(Has(out, "RefFreqStatus")) << out;
    out = Cmd("irm clk_unc_change unc 2000");
    EXPECT_TRUE(Has(out, "ZrEngine::RefFreqStatus(0, 2000)[5,")) << out;
}

TEST_F(IrmTest, PositionAidingAndItsErrors) {
    Load();
    // With no pairs at all the defaults are sent: 0, 0, altitude 50, errors 10000 and 3000, age 0.
    // One bad pair withholds the whole position, even after a good one, as in "Lat 1 Lon", where
    // the absent value is reported as "missing".
    struct {
        const char* line;
        const char* log;
        bool sent;
    } cases[] = {
        {"irm set_aid pos Lat 37.5 Lon -122.25 Alt 10 HorAcc 30 VerAcc 40 AgeSec 5",
         "IRM: ZrctIrmSetAid_pos 37.500000,-122.250000,10.0 [30.0,40.0] 5 = 1\n", true},
        {"irm set_aid pos", "IRM: ZrctIrmSetAid_pos 0.000000,0.000000,50.0 [10000.0,3000.0] 0 = 1\n", true},
        {"irm set_aid pos Lat north", "IRM: ZrctIrmSetAid_pos illegal parameter \"Lat\" = \"north\"\n",
         false},
        {"irm set_aid pos Lat 1 Lon", "IRM: ZrctIrmSetAid_pos illegal parameter \"Lon\" = \"missing\"\n",
         false},
        {"irm set_aid pos Height 3", "IRM: ZrctIrmSetAid_pos unknown parameter \"Height\" = \"3\"\n", false},
        {"irm set_aid pos AgeSec -3", "IRM: ZrctIrmSetAid_pos illegal parameter \"AgeSec\" = \"-3\"\n",
         false},
        {"irm set_aid time", "IRM: ZrctIrmSetAid unknown aiding \"time\"\n", false},
        {"irm set_aid", "IRM: ZrctIrmSetAid missing aiding \"\"\n", false},
    };
    for (auto& c : cases) {
        std::string out = Cmd(c.line);
        EXPECT_TRUE(Has(out, c.log)) << c.line << "\n" << out;
        // Compared in both directions, so a refused line that still reached the engine fails as
        // surely as a good one that did not.
        EXPECT_EQ(Has(out, "ZrEngine::SetAsstPos("), c.sent) << c.line << "\n" << out;
    }
}

TEST_F(IrmTest, ReferenceTimeNeedsWeekAndTow) {
    Load();
    // flagsRcvd is a bit set, 1 for week and 2 for tow, and the time is sent only when both have
    // arrived. Without unc_ms the uncertainty is 1000, which the log marks with <ignore>.
    struct {
        const char* line;
        const char* log;
        // Null means that no time may reach the engine. The texts stop before the closing bracket,
        // so whatever follows the uncertainty is left open.
        const char* engine;
    } cases[] = {
        {"irm ref_time week 2000", "IRMSetRefTime:: Incorrect formatting flagsRcvd 1\n", nullptr},
        {"irm ref_time tow 5", "IRMSetRefTime:: Incorrect formatting flagsRcvd 2\n", nullptr},
        {"irm ref_time week 2000 tow 345600000", "IRMSetRefTime:: WN=2000 TOW=345600000 <ignore>1000\n",
         "ZrEngine::SetAsstTime(2000, 345600000 1000"},
        {"irm ref_time week 2001 tow 7 unc_ms 20", "IRMSetRefTime:: WN=2001 TOW=7 UNC_MS=20\n",
         "ZrEngine::SetAsstTime(2001, 7 20"},
    };
    for (auto& c : cases) {
        std::string out = Cmd(c.line);
        EXPECT_TRUE(Has(out, c.log)) << c.line << "\n" << out;
        if (c.engine)
            EXPECT_TRUE(Has(out, c.engine)) << out;
        else
            EXPECT_FALSE(Has(out, "ZrEngine::SetAsstTime")) << out;
    }
}

TEST_F(IrmTest, CpuPpsPowerSaveFlightModeAndFixStatus) {
    Load();
    // The digits after "medium" are the level, so medium10 gives 10, the same as normal; with no
    // digits, or with a letter, it is 1. "pps 1" needs both further numbers, and "pps 0" needs
    // none.
    struct {
        const char* line;
        const char* want;  // null: nothing reaches the engine
    } cases[] = {
        {"irm cpu low", "\tCPU LOW(0)"},
        {"irm cpu normal", "\tCPU NORM(10)"},
        {"irm cpu medium7", "\tCPU NORM(7)"},
        {"irm cpu medium", "\tCPU NORM(1)"},
        {"irm cpu medium10", "\tCPU NORM(10)"},
        {"irm cpu mediumx", "\tCPU NORM(1)"},
        {"irm cpu fast", nullptr},
        {"irm pps 1 100", nullptr},
        {"irm pps 1 100 200", "\aPPS ON\n"},
        {"irm pps 0", "\aPPS OFF\n"},
        {"irm pps 2 1 1", nullptr},
        {"irm fix_status", "ZrEngine::SetFixStatus\n"},
        {"irm flight_mode 1", "IRM: ZRCT_IRM_FLIGHT_MODE,1\n"},
    };
    for (auto& c : cases) {
        std::string out = Cmd(c.line);
        if (c.want)
            EXPECT_TRUE(Has(out, c.want)) << c.line << "\n" << out;
        else
            EXPECT_FALSE(Has(out, "CPU ") || Has(out, "PPS ")) << c.line << "\n" << out;
    }
    std::string out = Cmd("irm pps 1 100 200");
    EXPECT_TRUE(Has(out, "ZrEngine::SetPpsSettings(T 100 200)")) << out;
    // An explicit 0 logs one line more than a missing argument does; both end with the line for
    // mode 0.
    out = Cmd("irm flight_mode 0");
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_FLIGHT_MODE\n")) << out;
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_FLIGHT_MODE,0\n")) << out;
    out = Cmd("irm flight_mode");
    EXPECT_FALSE(Has(out, "IRM: ZRCT_IRM_FLIGHT_MODE\n")) << out;
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_FLIGHT_MODE,0\n")) << out;
    out = Cmd("irm pwm on");
    EXPECT_TRUE(Has(out, "ZrEngine::EnablePowerSave(T)")) << out;
    out = Cmd("irm pwm off");
    EXPECT_TRUE(Has(out, "ZrEngine::EnablePowerSave(F)")) << out;
    out = Cmd("irm pwm maybe");
    EXPECT_FALSE(Has(out, "ZrEngine::EnablePowerSave")) << out;
}

TEST_F(IrmTest, StartupParametersReachTheNextNvRead) {
    std::string out =
        Cmd("irm startup ignore_pos true ignore_xev yes rtc_error_ms 5000 pos_error true "
            "pos_age_sec 60 osc_age_sec 7 osc_unc_ppb 300 other 1");
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_STARTUP\n")) << out;
    // Only ignore_pos sets a bit: "yes" does not count as true for ignore_xev. The unknown pair
    // "other 1" does not disturb the values before it.
    EXPECT_EQ(ctx->startupNv.ignore, 0x01u);
    EXPECT_EQ(ctx->startupNv.rtcErrorMs, 5000u);
    EXPECT_EQ(ctx->startupNv.posError, 1);
    EXPECT_EQ(ctx->startupNv.posAgeSec, 60u);
    EXPECT_EQ(ctx->startupNv.oscAgeSec, 7u);
    EXPECT_EQ(ctx->startupNv.oscUncPpb, 300u);
}

TEST_F(IrmTest, ClearBitsGoToTheAbortAndAreThenZeroed) {
    Load();
    Cmd("irm clear ignore_pos true ignore_osc true ignore_nav false");
    // Two bits, one for each name given as true; "ignore_nav false" adds none. They must be read
    // before the abort, which uses them up.
    EXPECT_EQ(ZrctIrmPendingClear(), 0x110000u);
    std::string out = Cmd("irm abort");
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_CMD_ABORT\n")) << out;
    EXPECT_EQ(ZrctIrmPendingClear(), 0u);
    // The abort's immediate stop writes the NVRAM, and that write takes the clear bits.
    EXPECT_TRUE(Has(out, "NVRAM write complete (Clear 0x110000)")) << out;
    EXPECT_EQ(ctx->startupNv.ignoreAbort, 0u);
    EXPECT_TRUE(ctx->stopRequested);
}

TEST_F(IrmTest, QuitEndsTheJob) {
    std::string out = Cmd("xxxx quit");
    EXPECT_TRUE(Has(out, "IRM: ZRCT_IRM_CMD_QUIT\n")) << out;
    EXPECT_TRUE(ctx->stopRequested);
    // Quit also clears running, which is what ends the job loop; TearDown still ends the job
    // itself.
    EXPECT_FALSE(ctx->running);
}

TEST_F(IrmTest, CntinCalibrationReport) {
    // The offset is a fraction and is scaled for printing, 2.5e-9 becoming 2.5 ppb, while the
    // uncertainty is printed as it stands, 0.5. Status 1 is the success case; 6 has no text of its
    // own and prints "unknown".
    struct {
        ZrctCntinRec rec;
        const char* log;
    } cases[] = {
        {{1, 2.5e-9, 0.5, 0}, "\aCNTIN Calibrated 2.5ppb (+/-0.5ppb)\n"},
        {{0, 0, 0, 0}, "\aCNTIN Error[0]: \"Not used\"\n"},
        {{3, 0, 0, 0}, "\aCNTIN Error[3]: \"No input frequency\"\n"},
        {{5, 0, 0, 0}, "\aCNTIN Error[5]: \"Frequency unreliable\"\n"},
        {{6, 0, 0, 0}, "\aCNTIN Error[6]: \"unknown\"\n"},
    };
    for (auto& c : cases) {
        testing::internal::CaptureStdout();
        // The interpreter's start installed it as the job's reference-frequency hook.
        ASSERT_EQ(ctx->refFreqHook, &ZrctCntinCalResult);
        // The hook takes an untyped pointer, so the caller must pass a ZrctCntinRec. It is called
        // directly and not through Cmd, hence the capture made here.
        ctx->refFreqHook(ctx->hal, &c.rec);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Has(out, c.log)) << out;
    }
}

// ---- result dumps ----

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Text that ends in a newline gives no empty last entry: "a\nb\n" yields a and b. A last piece
    // without a newline is kept, and blank lines in between stay as empty strings.
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        std::string l = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // Drop the log's time stamp ("hh:mm:ss.mmm ").
        if (l.size() >= 13 && l[2] == ':' && l[5] == ':') l = l.substr(13);
        lines.push_back(l);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

TEST_F(IrmTest, GpsDataDumpElementsAndItems) {
    ZrctDataIono iono{-7};
    ZrctDataAlm alm{12, 147, 0};
    ZrctDataTime t{2100, 123456, 800};
    testing::internal::CaptureStdout();
    // The calls form a sequence and their order matters: the first item of a kind opens its
    // element, and a null item closes it. A null with no item before it, as for kind 32, gives the
    // short form <UtcData/>.
    ZrctDumpData(false, 0, nullptr);
    ZrctDumpData(false, 16, &iono);
    ZrctDumpData(false, 16, nullptr);
    ZrctDumpData(false, 32, nullptr);
    ZrctDumpData(false, 4, &t);
    ZrctDumpData(false, 0x8000, nullptr);
    ZrctDumpData(true, 0, nullptr);
    ZrctDumpData(true, 128, &alm);
    ZrctDumpData(true, 128, nullptr);
    ZrctDumpData(true, 0x8000, nullptr);
    std::vector<std::string> got = Lines(testing::internal::GetCapturedStdout());
    std::vector<std::string> want = {
        "<zrlData>",
        "  <IonoData>",
        "    <iono alfa0=\"-7\"/>",
        "  </IonoData>",
        "  <UtcData/>",
        "  <TimeData>",
        "    <gps_time WeekNum=\"2100\" TowMs=\"123456\" UncUsec=\"800\" />",
        "</zrlData>",
        "<zrlAlm>",
        "  <Alm_GLONASS_Data>",
        "    <GLONASS id=\"12\"  toa=\"147\" health=\"0\"/>",
        "  </Alm_GLONASS_Data>",
        "</zrlAlm>",
    };
    // The whole list is compared, so an extra line, a missing one or a changed order fails.
    EXPECT_EQ(got, want);
}

TEST_F(IrmTest, RequiredAssistanceReport) {
    static ZrctRqdAsstReport r;
    // The report is static and keeps its content if the test is repeated in one process, so it is
    // cleared first; entries left at zero then count as GPS.
    memset(&r, 0, sizeof r);
    r.group[0].type = 0;
    r.group[0].count = 12;
    // Byte 0 of an entry is the satellite system, 0 for GPS and 2 for GLONASS, and byte 1 is the
    // satellite number.
    for (int i = 0; i < 12; ++i) r.group[0].entry[i][1] = (u8)(i + 1);
    r.group[1].type = 1;
    r.group[1].count = 3;
    r.group[1].entry[0][1] = 5;
    r.group[1].entry[1][0] = 2;  // GLONASS
    r.group[1].entry[1][1] = 60;
    r.group[1].entry[2][0] = 2;
    r.group[1].entry[2][1] = 61;
    r.group[2].type = 2;
    r.group[2].count = 30;
    for (int i = 0; i < 30; ++i) r.group[2].entry[i][1] = (u8)(100 + i);
    // 7 & 3 is 3, so this group prints as CBEE; its count is 0, which leaves the heading alone.
    r.group[3].type = 7;  // the low two bits name the group
    testing::internal::CaptureStdout();
    ZrTkmAsstResponse(nullptr, &r);
    std::vector<std::string> got = Lines(testing::internal::GetCapturedStdout());
    // Fatal on purpose: the lines below index up to got[7] and would read past the end of a
    // shorter list.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[0], "ZrTkmAsstResponse()");
    EXPECT_EQ(got[1], "BE[12]");
    EXPECT_EQ(got[2], "  GPS,1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(got[3], "ALM[3]");
    EXPECT_EQ(got[4], "  GPS,5  GLONASS,60,61");
    // The system name is printed only where it changes, so the two GLONASS entries share one.
    EXPECT_EQ(got[5], "XEV[30]");
    // Thirty 4-character entries pass 80 characters: the line is cut and goes on.
    std::string first = got[6];
    // The cut comes after the entry that passes 80, not before it: "  GPS" is 5 characters and 19
    // entries of 4 make 81.
    EXPECT_GT(first.size(), 80u);
    EXPECT_LE(first.size(), 100u);
    EXPECT_EQ(first.substr(0, 9), "  GPS,100");
    // Each entry writes its comma before its number, so the continued line begins with one.
    EXPECT_EQ(got[7].substr(0, 1), ",");
    // The output may end in a blank line, in which case the line before it is the one to check.
    EXPECT_EQ(got.back().empty() ? got[got.size() - 2] : got.back(), "CBEE[0]");
}

}  // namespace
