/*
 * Holds the engine's configuration in one object: the constructor fills in defaults, setters
 * replace single values, and Print and LogSlog report the result. Many setters just store their
 * argument, so range checks are found only where a value selects a table entry, a set member or a
 * bit field. Order matters in a few places: SetPsf replaces the whole word that SetLeastSquares
 * edits, SetEnabledSvs applies the exclusion flags as they stand at that moment, and PickXevQaTest
 * chooses something only after EnableXevQaTest.
 */
#include "zrsettings.h"

#include <stdlib.h>
#include <string.h>

#include "zrmem.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrsettings_hook(void) {}

// A new field that makes the object outgrow its pool block stops the build here instead of
// overrunning the block at run time.
static_assert(sizeof(ZrSettings) <= ZRMEM_SIZE_SETTINGS, "the settings must fit memory pool 4");

namespace {
// Clock rates are in Hz and cntinAcc is a fraction, so 1e-7 means 100 parts per billion.
struct Plan {
    u32 ref;
    u32 cntin;  // 0: no CNTIN input
    f64 cntinAcc;
};
// The index is the plan number, so entries must keep their places. Entries 0 and 40 are zero
// fillers that zrsettings_plan_valid refuses. Plan 23, for example, is a 16.8 MHz reference with a
// 26 MHz CNTIN input at 1e-7.
const Plan kPlans[46] = {
    {0, 0, 0},
    {10000000, 0, 0},
    {12000000, 0, 0},
    {13000000, 0, 0},
    {14400000, 0, 0},
    {15360000, 0, 0},
    {16200000, 0, 0},
    {16367667, 0, 0},
    {16369000, 0, 0},
    {16800000, 0, 0},
    {19200000, 0, 0},
    {19680000, 0, 0},
    {19800000, 0, 0},
    {20000000, 0, 0},
    {26000000, 0, 0},
    {33600000, 0, 0},
    {38400000, 0, 0},
    {52000000, 0, 0},
    {10000000, 10000000, 1e-7},
    {16367667, 26000000, 1e-7},
    {16369000, 26000000, 1e-7},
    {16800000, 10000000, 1e-7},
    {16800000, 13000000, 1e-7},
    {16800000, 26000000, 1e-7},
    {19200000, 26000000, 1e-7},
    {26000000, 10000000, 1e-7},
    {26000000, 26000000, 1e-7},
    {33600000, 26000000, 1e-7},
    {10000000, 10000000, 3e-7},
    {16367667, 26000000, 3e-7},
    {16369000, 10000000, 3e-7},
    {16369000, 26000000, 3e-7},
    {16800000, 10000000, 3e-7},
    {16800000, 13000000, 3e-7},
    {16800000, 26000000, 3e-7},
    {19200000, 26000000, 3e-7},
    {26000000, 10000000, 3e-7},
    {26000000, 13000000, 3e-7},
    {26000000, 26000000, 3e-7},
    {26000000, 1625000, 3e-7},
    {0, 0, 0},
    {33600000, 26000000, 3e-7},
    {10000000, 10000000, 5e-7},
    {12655000, 0, 0},
    {18260000, 0, 0},
    {25310000, 0, 0},
};
const char* const kOsc[] = {"UNKN", "OCXO", "GSM", "TCXO"};
const u32 kLogI = 6;  // facility 0, level I

// GPS seconds of the built-in almanac's date (week 1587, time of week 61440 s).
const u32 kRomAlmanacGpsSeconds = 1587u * 604800u + 61440u;
}  // namespace

// This is the bounds check for kPlans, so the limit of 45 must move together with the table's 46
// entries. The argument is unsigned, so a negative number converted to it becomes huge and is
// refused as well.
bool zrsettings_plan_valid(u32 plan) {
    return plan >= 1 && plan <= 45 && plan != 40;
}

ZrSettings::ZrSettings() {
    CheckPatch(zrsettings_hook);
    freqPlan = 1;
    rfType = 1;
    rfAtt = 0;
    oscKind = 3;
    dynamics = 0;
    refClockAcc = 2e-6;
    cntinClockHz = 10000000;
    cntinAcc = 1e-7;
    cntinInput = 0;
    cntinThird = 2000;
    logFacMask = 7;
    logPriMask = 0xFF;
    features.Clear();
    features.Insert(1);
    features.Insert(6);
    features.Insert(8);
    enabledSvs.Clear();
    memset(excludeConstellation, 0, sizeof excludeConstellation);
    chipValues[0] = chipValues[1] = 0;
    reported[0] = reported[1] = 1;
    padNum = 0;
    memset(configParameters, 0, sizeof configParameters);
    seedFallback = 0;
    // In field order: mode 1, trust 10800 s (3 hours), clear 180 s, period 45 s, duration 4 s.
    farStart = ZrFarStart{1, 10800, 180, 45, 4};
    nvmemWritePeriodMs = 0;
    cntinOffsetPpb = 0;
    psf = 0;
    burstOn = burst1 = burst2 = 0;
    wait4UserTimeoutMs = 16000;
    warmStandbyMs[0] = warmStandbyMs[1] = 0;
    xevQaTest = 0;
    qaSat1 = qaSat2 = 0;
    qaError = 0;
    noChipLink = 0;
    // 1587 * 604800 + 61440 = 959879040, which fits in 32 bits.
    romAlmanacTime = kRomAlmanacGpsSeconds;
    clockVariationScale = 1.0;
    signalCalibrationDb = 0.0;
    refClockHz = 0;
    // Comes last because it replaces the zero in refClockHz with plan 1's 10 MHz. Inside a
    // constructor the virtual call reaches this class's version, never an override in a derived
    // class.
    SetFreqPlan(1);
}

ZrSettings::~ZrSettings() {}

void ZrSettings::SetRfType(u32 type) {
    rfType = type;
}

void ZrSettings::SetFreqPlan(u32 plan) {
    if (!zrsettings_plan_valid(plan)) {
        // A plan the chip does not have is a configuration error, not a programming one:
        // it would otherwise stop the engine at every start. The previous plan stays.
        if (zrutl_log_enabled(3))
            zrutl_log->Printf(3, "SetFreqPlan(%d) refused, keeping plan %d\n", (int)plan, (int)freqPlan);
        return;
    }
    const Plan& p = kPlans[plan];
    freqPlan = plan;
    refClockHz = p.ref;
    // An accepted plan also resets the reference accuracy and the oscillator kind, so different
    // values for these must be written after the plan is chosen.
    refClockAcc = 2e-6;
    oscKind = 3;
    if (p.cntin) {
        cntinClockHz = p.cntin;
        cntinAcc = p.cntinAcc;
        cntinInput = 1;
    } else {
        // cntinClockHz is left alone here: going from plan 39 to plan 14 keeps 1625000. Whether
        // the input is in use is told by cntinInput, not by the rate.
        cntinAcc = 1e-7;
        cntinInput = 0;
    }
}

void ZrSettings::SetRfAtt(s32 db) {
    rfAtt = db;
}
void ZrSettings::SetSignalCalibration(f64 db) {
    signalCalibrationDb = db;
}
void ZrSettings::SetPadNum(u8 pad) {
    padNum = pad;
}
void ZrSettings::SetLogFacMask(u32 mask) {
    logFacMask = mask;
}
void ZrSettings::SetLogPriMask(u32 mask) {
    logPriMask = mask;
}
void ZrSettings::SetDynMode(u32 mode) {
    dynamics = mode;
}

void ZrSettings::SetFeature(u32 number, bool on) {
    // The set holds the numbers 0 to 95; a larger number is ignored without a log line.
    if (number >= 96) return;
    if (on)
        features.Insert(number);
    else
        features.Remove(number);
}

void ZrSettings::SetConfigParameters(const u8* bytes29) {
    // Copies a fixed 29 bytes, so the caller must supply at least that many readable bytes.
    memcpy(configParameters, bytes29, 29);
}
void ZrSettings::EnableXevQaTest() {
    xevQaTest = 1;
}

void ZrSettings::SetFarStart(u8 mode, u32 trust, u32 clear, u32 period, u32 duration) {
    farStart = ZrFarStart{mode, trust, clear, period, duration};
}

void ZrSettings::SetNvmemWritePeriod(u32 ms) {
    nvmemWritePeriodMs = ms;
}
void ZrSettings::SetCntinOffset(s16 ppb) {
    cntinOffsetPpb = ppb;
}

void ZrSettings::SetBurstMode(u8 on, u8 a, u8 b) {
    burstOn = on;
    burst1 = a;
    burst2 = b;
}

void ZrSettings::SetPsf(u32 word) {
    if (word != 0) {
        // The low three bits may hold 0, 1 or 2, and the clock variation bits 0, 8 or 16. Any
        // other value fails the assertion before psf is changed.
        ZR_ASSERT((word & ZR_PSF_SIGNAL_STRENGTH) <= 2);
        u32 cv = word & ZR_PSF_CLOCK_VARIATION;
        ZR_ASSERT(cv == 0 || cv == 8 || cv == 16);
    }
    psf = word;
    // Both 8 and 16 select the scale 3.0; with 0 in these bits the scale is not touched. For
    // example 0x10008 & 0x18 is 8, so the scale becomes 3.0.
    if ((word & ZR_PSF_CLOCK_VARIATION) >= 8) clockVariationScale = 3.0;
}

void ZrSettings::SetNoChipLink() {
    noChipLink = 1;
}
void ZrSettings::SetWait4UserTimeout(u32 ms) {
    wait4UserTimeoutMs = ms;
}

void ZrSettings::SetWarmStandbyTimeouts(u32 ms1, u32 ms2) {
    warmStandbyMs[0] = ms1;
    warmStandbyMs[1] = ms2;
}

// Changes only bit 0x1000 and keeps the rest of the word: 0x10008 becomes 0x11008 and goes back
// again.
void ZrSettings::SetLeastSquares(bool on) {
    if (on)
        psf |= ZR_PSF_LSQ;
    else
        psf &= ~(u32)ZR_PSF_LSQ;
}

u8 ZrSettings::IsNoChipLink() {
    return noChipLink;
}

void ZrSettings::GetFarStart(u8* mode, u32* trust, u32* clear, u32* period, u32* duration) const {
    *mode = farStart.mode;
    *trust = farStart.trustPosSec;
    *clear = farStart.clearPosSec;
    *period = farStart.periodSec;
    *duration = farStart.durationSec;
}

void ZrSettings::SetEnabledSvs(const ZrUtlSet96& set) {
    enabledSvs = set;
    // Inclusive id ranges, one for each exclusion flag. With ids 1 to 70 enabled and flag 1 set,
    // 33 to 51 are removed and 51 ids remain. Ids outside these ranges stay as the caller gave
    // them.
    static const u32 kRanges[4][2] = {{1, 32}, {33, 51}, {52, 65}, {66, 70}};
    for (int c = 0; c < 4; ++c) {
        if (!excludeConstellation[c]) continue;
        for (u32 id = kRanges[c][0]; id <= kRanges[c][1]; ++id) enabledSvs.Remove(id);
    }
}

void ZrSettings::PickXevQaTest(u32 seed) {
    if (!xevQaTest) {
        qaSat1 = qaSat2 = 0;
        qaError = 0;
        return;
    }
    // A nonzero qaSat1 marks that the choice was already made, which works because no pair
    // contains 0. Later seeds then have no effect until the test is disabled and the choice
    // cleared.
    if (qaSat1) return;
    static const u16 kPairs[6][2] = {{13, 26}, {8, 31}, {1, 28}, {6, 17}, {4, 21}, {18, 20}};
    static const u32 kRanges[3][2] = {{10, 90}, {100, 900}, {1000, 9000}};
    // Seeding makes the choice repeatable for a given seed, but it also restarts the sequence for
    // other users of lrand48 in the process.
    srand48((long)seed);
    double r = (double)lrand48() / 2147483647.0;
    int pair = (int)(6 * r);
    // lrand48 can return 2147483647 itself, which makes r exactly 1.0 and the index 6, one past
    // the table. The index k below is clamped for the same reason.
    if (pair > 5) pair = 5;
    qaSat1 = kPairs[pair][0];
    qaSat2 = kPairs[pair][1];
    double r1 = (double)lrand48() / 2147483647.0, r2 = (double)lrand48() / 2147483647.0;
    int k = (int)(3 * r1);
    if (k > 2) k = 2;
    // The second column is a span added to the first, not an upper limit. Row 0 gives (r2 * 90 +
    // 10) * 100, from 1000 to 10000; row 2 reaches 1000000.
    qaError = (u32)((r2 * kRanges[k][1] + kRanges[k][0]) * 100);
}

void ZrSettings::Print(u32) const {
    if (!zrutl_log_enabled(kLogI)) return;
    ZrUtlLog* l = zrutl_log;
    l->Printf(kLogI, "SetLogFacMask(0x%08lX)\n", (unsigned long)logFacMask);
    l->Printf(kLogI, "SetLogPriMask(0x%08lX)\n", (unsigned long)logPriMask);
    // Clock rates are printed in kHz and accuracies in parts per billion, with 0.5 added so that
    // truncation rounds to nearest: 2e-6 prints as 2000.
    l->Printf(kLogI, "ZR_RF_TYPE(%d) ZR_FREQ_PLAN(%d) - %lu,%ld,%ld,%c,%lu,%s, %d dB %.1lf dB\n", (int)rfType,
              (int)freqPlan, (unsigned long)(refClockHz / 1000), (long)(refClockAcc * 1e9 + 0.5),
              (long)(cntinAcc * 1e9 + 0.5), cntinInput ? 'G' : '-', (unsigned long)(cntinClockHz / 1000),
              kOsc[oscKind & 3], (int)rfAtt, signalCalibrationDb);
    // The remainder keeps the index inside the three letters, so 3 prints A again.
    l->Printf(kLogI, "DYN_MODE(%c)\n", "APV"[dynamics % 3]);
    l->Printf(kLogI, "FeatureSet ");
    zrutl_log_set(features, kLogI);
    l->Printf(kLogI, "\n");
    l->Printf(kLogI, "PSF 0x%x\n", (unsigned)psf);
    u32 ss = psf & ZR_PSF_SIGNAL_STRENGTH;
    if (ss) l->Printf(kLogI, "PSF SS %s\n", ss == 1 ? "high" : "low");
    u32 cv = psf & ZR_PSF_CLOCK_VARIATION;
    if (cv) l->Printf(kLogI, "PSF Clk Variations %s\n", cv == 8 ? "med" : "high");
    if (psf & ZR_PSF_LOWER_THRESHOLDS) l->Printf(kLogI, "PSF Lower detection thresholds used\n");
    if (psf & ZR_PSF_LARGE_CLOCK_OFFSET) l->Printf(kLogI, "PSF expecting large clock offset\n");
    u32 aif = psf & ZR_PSF_ANALOG_IF;
    if (aif)
        l->Printf(kLogI, "PSF analog IF output: %s\n",
                  aif == 0x100   ? "gps"
                  : aif == 0x200 ? "glonass"
                                 : "gps+glonass");
    if (psf & ZR_PSF_PED_VDR) l->Printf(kLogI, "PSF enabling pedestrian virtual DR\n");
    if (psf & ZR_PSF_EARLY_MEAS) l->Printf(kLogI, "PSF early measurement\n");
    if (psf & ZR_PSF_WIDE_BINNING) l->Printf(kLogI, "PSF enable wide binning\n");
    l->Printf(kLogI, "Build FCT(%ul)\n", (unsigned)romAlmanacTime);
}

void ZrSettings::LogSlog() const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    ZrUtlSlogCodec r;
    // Record type 22, version 5. The writes below define the layout by their order, with small
    // values widened to 32 bits, so a reader of this version depends on both.
    r.Init(22, 5);
    zrutl_slog_write_u32(&r, freqPlan);
    zrutl_slog_write_u32(&r, reported[0]);
    zrutl_slog_write_u32(&r, reported[1]);
    zrutl_slog_write_u32(&r, features.IsMember(4) ? 1 : 0);
    zrutl_slog_write_u32(&r, dynamics);
    zrutl_slog_write_u32(&r, romAlmanacTime);
    r.Emit(nullptr);
}
