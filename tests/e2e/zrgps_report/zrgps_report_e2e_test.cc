// zrgps's measurement report and power-mode manager end to end against the GPS chip
// simulator's sky: the daemon aided with the time and a rough position runs to its fixes
// through its FIFOs, then a single measurement request is answered with a report (read back
// from the daemon's serial log) whose satellites are held against the sky's truth log, and
// low power is switched on in the open sky.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"
#include "zrgps_meas_report_check.h"
#include "zrgps_sky_daemon.h"
#include "zrutl_slog_codec.h"

using namespace std::chrono_literals;
using namespace zrgps_sky;

namespace {

// The fix sets and filter lines, the serial log (LOG_RAWDATA) and the power managers' lines.
const char* const kFacilities =
    "LOG_ZRLAPI|LOG_RAWDATA|LOG_ASIC_IO|LOG_DEV_NAV|LOG_DEV_PE|LOG_DEV_ME|LOG_DEV_ACQ|LOG_DEV_PWR|LOG_DEV_"
    "HSM";
const u32 kSlogMeasReport = 14;

// The sky draws a tracking report's magnitude against its own noise power (98411.2969 at
// 5 ms, column 1: the simulator's table D), and the T3VB the daemon is configured for reads
// it against that front end's (75825.0938, its table G): the daemon's strength, and with
// it the report's C/N0 (strength + 170), reads 10 log10 of their ratio above the sky's
// level, whatever the satellite.
const double kT3vbReadsAboveSkyDb = 10.0 * std::log10(98411.2969 / 75825.0938);

// One satellite line of the truth log.
struct SvTruth {
    double dopplerPpb, codeChips, levelDbm;
};
// The truth log by true time of week (s, whole seconds): the satellites' lines.
std::map<long, std::map<int, SvTruth>> ReadTruth(const std::string& text) {
    std::map<long, std::map<int, SvTruth>> out;
    std::map<long, long> towOfT;  // truth time -> time of week
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ws(line);
        std::string kind;
        ws >> kind;
        if (kind == "rx") {
            double t = 0, tow = 0;
            int week = 0;
            if (ws >> t >> week >> tow) towOfT[std::lround(t)] = std::lround(tow);
        } else if (kind == "sv") {
            double t = 0, az = 0, el = 0, range = 0, pr = 0, dop = 0, codeMs = 0, chips = 0, carrier = 0,
                   level = 0;
            int sv = 0;
            if (!(ws >> t >> sv >> az >> el >> range >> pr >> dop >> codeMs >> chips >> carrier >> level))
                continue;
            auto it = towOfT.find(std::lround(t));
            if (it != towOfT.end()) out[it->second][sv] = {dop, chips, level};
        }
    }
    return out;
}

// The truth of `sv` at time of week `tow` (s), between the two whole seconds around it.
bool TruthAt(const std::map<long, std::map<int, SvTruth>>& truth, int sv, double tow, ZrgpsReportTruth* out,
             double* rateMps) {
    auto a = truth.find((long)std::floor(tow)), b = truth.find((long)std::floor(tow) + 1);
    if (a == truth.end() || b == truth.end() || !a->second.count(sv) || !b->second.count(sv)) return false;
    const SvTruth &x = a->second.at(sv), &y = b->second.at(sv);
    const double f = tow - std::floor(tow);
    double dc = y.codeChips - x.codeChips;
    dc -= 1023.0 * std::round(dc / 1023.0);
    double chips = x.codeChips + f * dc;
    if (chips < 0) chips += 1023.0;
    if (chips >= 1023.0) chips -= 1023.0;
    *out = {x.levelDbm + f * (y.levelDbm - x.levelDbm),
            (x.dopplerPpb + f * (y.dopplerPpb - x.dopplerPpb)) * 1e-9, chips};
    *rateMps = -out->doppler * kZrgpsC;
    return true;
}

// The measurement reports (SLOG record 14) in the daemon's output.
std::vector<ZrPeMeasReport> SlogReports(const std::string& out, std::string* errors) {
    std::vector<ZrPeMeasReport> reports;
    ZrUtlSlogDecoder dec;
    std::istringstream in(out);
    u32 number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        size_t at = line.find("@^@");
        if (at == std::string::npos) continue;
        ZrUtlSlogCodec* r = dec.DecodeLine(line.c_str() + at, number);
        if (dec.ErrorFlag()) *errors += std::string(dec.ErrorText()) + "\n";
        if (!r || r->type != kSlogMeasReport) continue;
        ZrPeMeasReport rp{};
        rp.timeUncMs = (u32)zrutl_slog_read_s32(r);
        rp.towMod = zrutl_slog_read_u32(r);
        rp.towMs = zrutl_slog_read_u32(r);
        rp.accuracy = zrutl_slog_read_u16(r);
        rp.count = zrutl_slog_read_u8(r);
        // Past twelve the record would not fit the report: read no further.
        for (u32 i = 0; i < rp.count && i < (u32)ZRPE_MEASRPT_MAX; ++i) {
            ZrPeMeasReport::Entry& x = rp.entry[i];
            x.satellite = zrutl_slog_read_u16(r);
            x.cn0 = zrutl_slog_read_u32(r);
            x.doppler = zrutl_slog_read_s32(r);
            x.wholeChips = zrutl_slog_read_u32(r);
            x.fracChips = zrutl_slog_read_u32(r);
            x.multipath = zrutl_slog_read_u8(r);
            x.rmsCode = zrutl_slog_read_u32(r);
            x.reserved = zrutl_slog_read_u32(r);
        }
        reports.push_back(rp);
    }
    return reports;
}

// The power-mode letters of the status sentences ("$PZRQR,1,STA,...,P,<mode>,") in `nmea`
// from `from` on, one per sentence.
std::string StaPowerModes(const std::string& nmea, size_t from) {
    std::string modes;
    std::istringstream in(nmea.substr(std::min(from, nmea.size())));
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("$PZRQR,1,STA,", 0) != 0) continue;
        const size_t at = l.find(",P,");
        if (at != std::string::npos && at + 3 < l.size()) modes += l[at + 3];
    }
    return modes;
}
int Rank(char mode) {
    return mode == 'D' ? 0 : mode == 'F' ? 1 : mode == 'S' ? 2 : 3;
}

class ZrgpsReport : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {PYTHON3_BIN})
            ASSERT_EQ(access(tool, X_OK), 0) << tool << " not found (scripts/setup installs it)";
    }
};

// After the first fixes: each single measurement request answers with one report of at most
// twelve satellites, each on the sky's truth at the reported time of week (C/N0, Doppler,
// code phase); then low power on in the open sky.
TEST_F(ZrgpsReport, SingleMeasurementReportsOnTheTruthThenPowerSaveInOpenSky) {
    const double kScale = 3;
    SkyDaemon run("seed=5 level=-125,10", kScale, "", kFacilities);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.GiveTime(345600)) << run.Out();
    ASSERT_TRUE(run.Send("irm set_aid pos Lat 37.42 Lon 11.53 Alt 250 HorAcc 3000 VerAcc 100\n",
                         "IRM: ZrctIrmSetAid_pos"))
        << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    ASSERT_FALSE(std::isnan(run.RunForFixes(3, 60))) << "no fix within 60 s of the sky\n" << run.Nmea();

    // Single measurement requests one after the other, each answered with one report.
    const int kSingles = 3;
    for (int i = 1; i <= kSingles; ++i) {
        ASSERT_TRUE(
            run.Send("irm req_meas_single meas" + std::to_string(i) + " timeout 3\n", "\tIRM:ssMeas("))
            << run.Out();
        ASSERT_TRUE(
            e2e::wait_until([&] { return ZrgpsCountOf(run.Out(), "ZrctIrmMeas(Single)") >= (size_t)i; }, 30s))
            << run.Out();
    }
    // The truth log reaches past the last report's time.
    const double reportSky = run.SkyTime();
    e2e::wait_until([&] { return run.SkyTime() >= reportSky + 2; }, 10s);

    run.root.write_file("/daemon.log", run.Out());
    std::string errors;
    const std::vector<ZrPeMeasReport> reports = SlogReports(run.Out(), &errors);
    EXPECT_TRUE(errors.empty()) << errors;
    ASSERT_EQ(reports.size(), (size_t)kSingles) << "one report for each single request in the serial log";
    const auto truth = ReadTruth(run.root.read_lines("/truth.txt"));
    const std::string out = run.Out();
    std::map<int, std::vector<double>> cn0Off;
    size_t logAt = 0;
    for (const ZrPeMeasReport& rp : reports) {
        SCOPED_TRACE(::testing::Message() << "report at tow " << rp.towMs << " ms");
        EXPECT_GE(rp.count, 4u);
        EXPECT_LE(rp.count, (u32)ZRPE_MEASRPT_MAX) << "never a thirteenth satellite";
        EXPECT_LT(rp.timeUncMs, 14u);
        EXPECT_EQ(rp.towMod, rp.towMs % 14400000u);
        // The log line names as many satellites as the record holds.
        logAt = out.find("ZrctIrmMeas(Single) ", logAt);
        ASSERT_NE(logAt, std::string::npos);
        logAt += 20;
        EXPECT_EQ(strtoul(out.c_str() + logAt, nullptr, 10), rp.count) << out.substr(logAt, 80);

        const double tow = rp.towMs / 1000.0;
        std::vector<ZrgpsReportTruth> sky;
        std::vector<double> rates;
        std::vector<int> svs;
        for (u32 k = 0; k < rp.count && k < (u32)ZRPE_MEASRPT_MAX; ++k) {
            ZrgpsReportTruth t{};
            double rate = 0;
            const int sv = (int)rp.entry[k].satellite + 1;
            ASSERT_TRUE(TruthAt(truth, sv, tow, &t, &rate))
                << "SV " << sv << " not in the sky's truth at tow " << tow;
            t.levelDbm += kT3vbReadsAboveSkyDb;
            sky.push_back(t);
            rates.push_back(rate);
            svs.push_back(sv);
        }
        std::vector<double> sortedRates = rates;
        std::sort(sortedRates.begin(), sortedRates.end());
        const double commonRate = sortedRates.empty() ? 0.0 : sortedRates[sortedRates.size() / 2];
        std::vector<double> offM, tolM;
        printf("report tow %u ms (unc %u ms), %u satellites, beside the sky's truth:\n", rp.towMs,
               rp.timeUncMs, rp.count);
        for (size_t k = 0; k < svs.size(); ++k) {
            const ZrPeMeasReport::Entry& x = rp.entry[k];
            SCOPED_TRACE(::testing::Message() << "SV " << svs[k]);
            // C/N0 within 3 dB of the level as the T3VB reads it in each report (each
            // satellite's within 2 dB over the reports, below); the Doppler within 3 Hz (the
            // loops' sigma on a steady open-sky signal is a few tenths of a hertz).
            offM.push_back(ZrgpsCheckReportEntry(x, sky[k], 3.0, 3.0 * 5.0));
            cn0Off[svs[k]].push_back(x.cn0 - (sky[k].levelDbm + 170.0));
            // Three of the sigma its RMS index stands for, and the time uncertainty times how
            // much faster than the common part the satellite's range moves.
            tolM.push_back(3.0 * ZrgpsRmsCodeSigmaMax(x.rmsCode) +
                           std::fabs(rates[k] - commonRate) * (rp.timeUncMs + 1) / 1000.0);
            double chips = 1023.0 - sky[k].codeChips;
            if (chips >= 1023.0) chips -= 1023.0;
            printf(
                "  SV %2d  C/N0 %2u (sky as read %4.1f)  Doppler %+6d (sky %+8.1f) x0.2 Hz  code %4u + "
                "%4u/1024 (sky %9.4f) chips  RMS %2u\n",
                svs[k], x.cn0, sky[k].levelDbm + 170.0, x.doppler, sky[k].doppler * kZrgpsL1 * 5.0,
                x.wholeChips, x.fracChips, chips, x.rmsCode);
        }
        // The code phases belong to the receiver's own epoch: their common offset from the
        // truth at the reported time is the receiver clock's error against that time, which
        // the report's time uncertainty bounds.
        const double common = ZrgpsCheckReportCodes(offM, tolM, svs, (rp.timeUncMs + 1) * 1e-3 * kZrgpsC);
        printf("  the code phases' common offset %.2f m (%.3f us)\n", common, common / kZrgpsC * 1e6);
    }
    // Each satellite's C/N0 over the reports within 2 dB of the level the T3VB reads + 170.
    for (auto& [sv, v] : cn0Off) {
        std::sort(v.begin(), v.end());
        EXPECT_LE(std::fabs(v[v.size() / 2]), 2.0) << "SV " << sv << "'s C/N0";
    }

    // Low power in the open sky: the position engine's manager goes to Wait4Me and asks the
    // measurement engine to save power; it moves to SteadyPowerSave on the epoch the
    // measurement engine reports saving (power state 15, or 14 on its way out). The fix
    // status's power mode goes from 0 (D) through 1 (F, enabled, not yet steady) to 2 (S) in
    // the status sentence.
    const std::string modesBefore = StaPowerModes(run.Nmea(), 0);
    EXPECT_FALSE(modesBefore.empty()) << "no status sentence";
    EXPECT_EQ(modesBefore.find_first_not_of('D'), std::string::npos) << "full power before low power is on";
    const size_t nmeaBefore = run.Nmea().size();
    const size_t logBefore = run.Out().size();
    ASSERT_TRUE(run.Send("irm pwm on\n", "IRM: ZRCT_IRM_PWM\n")) << run.Out();
    const bool saving = e2e::wait_until(
        [&] {
            return run.Out().find("PMM::pe::SteadyPowerSave(Q_ENTRY_SIG", logBefore) != std::string::npos;
        },
        40s);
    e2e::wait_until([&] { return StaPowerModes(run.Nmea(), nmeaBefore).find('S') != std::string::npos; },
                    10s);
    const std::string log = run.Out().substr(logBefore);
    run.root.write_file("/daemon.log", run.Out());
    run.root.write_file("/nmea.txt", run.Nmea());
    ASSERT_TRUE(saving) << "no SteadyPowerSave within 40 s of low power switched on";
    const std::vector<std::string> order = {"->PMM::pe::SteadyNormalMode(PE2PE_LP_NEW_MEAS,12)",
                                            "PMM::pe +LpEntry",
                                            "->PMM::pe::Wait4Me(Q_ENTRY_SIG",
                                            "SetPowerState(ZRMEIF_PWR_SAVE)",
                                            "->PMM::pe::Wait4Me(PE2PE_LP_NEW_MEAS,1",
                                            "PMM::pe >>SAVE power 1",
                                            "->PMM::pe::SteadyPowerSave(Q_ENTRY_SIG"};
    size_t at = 0;
    for (const std::string& step : order) {
        const size_t next = log.find(step, at);
        ASSERT_NE(next, std::string::npos) << "\"" << step << "\" not after the step before it";
        at = next + step.size();
    }
    // The state the machine left Wait4Me on is 14 or 15 (bit 0x80 marks a budget reset, a
    // minute or more after the last change).
    const size_t saveAt = log.find("PMM::pe >>SAVE power 1");
    const int state = atoi(log.c_str() + saveAt + strlen("PMM::pe >>SAVE power ")) & 0x7F;
    EXPECT_TRUE(state == 14 || state == 15) << state;
    printf("low power: Wait4Me, then SteadyPowerSave on the measurement engine's power state %d\n", state);
    const std::string modes = StaPowerModes(run.Nmea(), nmeaBefore);
    printf("the status sentences' power modes after low power on: %s\n", modes.c_str());
    ASSERT_NE(modes.find('S'), std::string::npos) << "no status sentence with power mode 2";
    // D until the switch, F while the engine is not yet saving, then S; never back within
    // the open sky's minute.
    for (size_t i = 1; i < modes.size(); ++i) EXPECT_LE(Rank(modes[i - 1]), Rank(modes[i])) << modes;
    EXPECT_EQ(modes.find_first_not_of("DFS"), std::string::npos) << modes;

    run.Quit();
}

}  // namespace
