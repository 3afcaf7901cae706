// The configuration vocabulary: elements, their attributes and the name tables of
// enumerated values. Element and attribute names match without regard to case; names of
// enumerated values match exactly.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zrct_job.h"
#include "zrct_xml_internal.h"

namespace {

// One name of a value table. What the number means depends on the reader of the table: lookup_or
// callers take it as the value itself, or_list takes it as a mask and bit_list as a bit number. A
// table for one must not be handed to another.
struct Name {
    const char* name;
    u32 value;
};
// Counts the elements of an array. It works on the tables themselves but not on a pointer to one,
// so the count has to be taken where the table is visible and passed along.
#define N(x) (sizeof(x) / sizeof((x)[0]))

// These numbers index both kElements and the elemState array, so the two lists must keep the same
// order. The first two, ?xml and zrgps, are special: zrct_xml_element accepts them before zrgps is
// open, by testing e >= 2.
enum {
    E_XML, E_ZRGPS, E_JOB, E_HAL, E_ZRL, E_POS, E_GPS_TIME, E_FREQ, E_TIME, E_ASST, E_STARTUP, E_FEATURES,
    E_FAR_START, E_TASK, E_STOP_AFTER, E_REQ_POS_SINGLE, E_REQ_POS, E_REQ_MEAS_SINGLE, E_REQ_MEAS, E_REQ_ASST,
    E_REQ_FTEST, E_REQ_CNTIN, E_REQ_BENCH, E_ZRL_FEATURES, E_REMAP_LIST, E_REMAP, E_REQ_ZRL_DATA, E_REQ_FREQ_SCAN,
};

// Adding an element means adding its number above, its name here at the same place, and a case in
// zrct_xml_element. The array has the fixed size ZRCT_ELEMENTS, so a name left out would leave a
// null pointer at the end.
const char* const kElements[ZRCT_ELEMENTS] = {
    "?xml", "zrgps", "job", "hal", "zrl", "pos", "gps_time", "freq", "time", "asst", "startup", "features",
    "far_start", "task", "stop_after", "req_pos_single", "req_pos", "req_meas_single", "req_meas", "req_asst",
    "req_ftest", "req_cntin", "req_bench", "zrl_features", "periodic_hor_acc_remap", "remap", "req_zrl_data",
    "req_freq_scan",
};

// The numbers are written out because they are not continuous: 15 has no name. An unknown name
// gives 0, the same as ZR_RF_UNKNOWN.
const Name kRfTypes[] = {
    {"ZR_RF_UNKNOWN", 0}, {"ZR_RF_QOVS7", 1}, {"ZR_RF_MARLINFIN", 2}, {"ZR_RF_T3VA_TQ48", 3},
    {"ZR_RF_T3VA_QNTR", 4}, {"ZR_RF_T3VB_QNTR", 5}, {"ZR_RF_T3VB_QNTR_EXT_LNA", 6}, {"ZR_RF_QOVS7_QNTR", 7},
    {"ZR_RF_QOVS7_R9K2", 8}, {"ZR_RF_MARLINFIN_QNTR", 9}, {"ZR_RF_MARLINFIN_EXT_LNA", 10},
    {"ZR_RF_MARLINFIN_QNTR_EXT_LNA", 11}, {"ZR_RF_R9K2_GREYKOI", 12}, {"ZR_RF_R9K2_RHONEX", 13},
    {"ZR_RF_R9K2_RHONEX_EXT_LNA", 14}, {"ZR_RF_T3VA_ZEPHYRO", 16}, {"ZR_RF_T3VAB0_QNTR", 17},
    {"ZR_RF_R9K2T_QNTR", 18}, {"ZR_RF_R9K2T_GREYKOI", 19}, {"ZR_RF_R9K2T_QNTR_EXT_LNA", 20}, {"ZR_RF_VLQ_TC1", 21},
};

// Here the position is the value, so FRQ_PLAN_25_31MHZ_2PPM, the last entry, is 45. Inserting a
// name in the middle would renumber those after it.
const char* const kFrqPlans[] = {
    "FRQ_PLAN_UNKNOWN", "FRQ_PLAN_10MHZ_2PPM", "FRQ_PLAN_12MHZ_2PPM", "FRQ_PLAN_13MHZ_2PPM",
    "FRQ_PLAN_14_4MHZ_2PPM", "FRQ_PLAN_15_36MHZ_2PPM", "FRQ_PLAN_16_2MHZ_2PPM", "FRQ_PLAN_16_367667MHZ_2PPM",
    "FRQ_PLAN_16_369MHZ_2PPM", "FRQ_PLAN_16_8MHZ_2PPM", "FRQ_PLAN_19_2MHZ_2PPM", "FRQ_PLAN_19_68MHZ_2PPM",
    "FRQ_PLAN_19_8MHZ_2PPM", "FRQ_PLAN_20MHZ_2PPM", "FRQ_PLAN_26MHZ_2PPM", "FRQ_PLAN_33_6MHZ_2PPM",
    "FRQ_PLAN_38_4MHZ_2PPM", "FRQ_PLAN_52MHZ_2PPM", "FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_100PPB", "FRQ_PLAN_16_369MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_10MHZ_100PPB", "FRQ_PLAN_16_8MHZ_2PPM_13MHZ_100PPB", "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_19_2MHZ_2PPM_26MHZ_100PPB", "FRQ_PLAN_26MHZ_2PPM_10MHZ_100PPB", "FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_33_6MHZ_2PPM_26MHZ_100PPB", "FRQ_PLAN_10MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_300PPB", "FRQ_PLAN_16_369MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_26MHZ_300PPB", "FRQ_PLAN_16_8MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_13MHZ_300PPB", "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_300PPB", "FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_10MHZ_300PPB", "FRQ_PLAN_26MHZ_2PPM_13MHZ_300PPB", "FRQ_PLAN_26MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_1_625MHZ_300PPB", "FRQ_PLAN_26MHZ_2PPM_38_4MHZ_300PPB",
    "FRQ_PLAN_33_6MHZ_2PPM_26MHZ_300PPB", "FRQ_PLAN_10MHZ_2PPM_10MHZ_500PPB", "FRQ_PLAN_12_655MHZ_2PPM",
    "FRQ_PLAN_18_26MHZ_2PPM", "FRQ_PLAN_25_31MHZ_2PPM",
};

const Name kRfAtt[] = {{"ZR_RF_ATT_DISABLED", 0}, {"ZR_RF_ATT_3DB", 3},   {"ZR_RF_ATT_6DB", 6},
                       {"ZR_RF_ATT_9DB", 9},       {"ZR_RF_ATT_12DB", 12}, {"ZR_RF_ATT_15DB", 15},
                       {"ZR_RF_ATT_18DB", 18}};
const Name kDyn[] = {{"DYN_AUTOMATIC", 0}, {"DYN_PEDESTRIAN", 1}, {"DYN_VEHICLE", 2}};
// The last three entries are longer spellings of levels listed before, with the same numbers.
// zrl_attr turns the level into a mask of that level and the ones below it.
const Name kLogPri[] = {{"LOG_EMERG", 0},  {"LOG_ALERT", 1},     {"LOG_CRIT", 2},     {"LOG_ERR", 3},
                        {"LOG_WARNING", 4}, {"LOG_NOTICE", 5},    {"LOG_INFO", 6},     {"LOG_DEBUG", 7},
                        {"LOG_EMERGENCY", 0}, {"LOG_CRITICAL", 2}, {"LOG_ERROR", 3}};
// Facility numbers; 8 to 20 are the developers' own facilities.
const Name kLogFac[] = {
    {"LOG_ZRLAPI", 0},   {"LOG_NMEA", 1},     {"LOG_RAWDATA", 2},  {"LOG_ASIC_IO", 3},  {"LOG_RF_DEBUG", 4},
    {"LOG_BBTEST", 5},   {"LOG_UNITTEST", 6}, {"LOG_DEV_HSM", 8},  {"LOG_DEV_PE", 9},   {"LOG_DEV_ME", 10},
    {"LOG_DEV_KF", 11},  {"LOG_DEV_ACQ", 12}, {"LOG_DEV_TRK", 13}, {"LOG_DEV_NAV", 14}, {"LOG_DEV_TIME", 15},
    {"LOG_DEV_ASST", 16}, {"LOG_DEV_NV", 17}, {"LOG_DEV_PWR", 18}, {"LOG_DEV_SBAS", 19}, {"LOG_DEV_GLN", 20},
    {"LOG_USR1", 21},    {"LOG_USR2", 22},    {"LOG_USR3", 23},    {"LOG_USR4", 24},    {"LOG_USR5", 25},
    {"LOG_INTEGR", 0},
};
// Used for LOG_FACILITY_FULL and LOG_DEFAULT in place of a mask built from names. Bits 5, 6 and 16
// are clear, so LOG_BBTEST, LOG_UNITTEST and LOG_DEV_ASST are not part of it and have to be asked
// for by name.
const u32 kFacilityFull = 0x3FEFF9F;
// Masks, to be combined with or_list or a plain OR.
const Name kPsf[] = {{"PSF_NO_INFO", 0},
                     {"PSF_LOWER_DETECTION_THRESHOLDS", 0x40},
                     {"PSF_EXPECT_LARGE_CLOCK_OFFSET", 0x80},
                     {"PSF_PEDESTRIAN_VDR_ALLOWED", 0x400},
                     {"PSF_EARLY_MEASUREMENTS", 0x800},
                     {"PSF_ENABLE_LSQ", 0x1000},
                     {"PSF_ENABLE_WIDE_BINNING", 0x2000}};
// Values for the lowest three bits of the psf word, mask 0x7. Short and long spellings are both
// accepted.
const Name kSigStrength[] = {{"REFERENCE", 0},
                             {"HIGH", 1},
                             {"LOW", 2},
                             {"PSF_SIGNAL_STRENGTH_REFERENCE", 0},
                             {"PSF_SIGNAL_STRENGTH_HIGH", 1},
                             {"PSF_SIGNAL_STRENGTH_LOW", 2},
                             {"PSF_SIGNAL_STRENGTH_UNUSED_3", 3},
                             {"PSF_SIGNAL_STRENGTH_UNUSED_4", 4},
                             {"PSF_SIGNAL_STRENGTH_UNUSED_5", 5},
                             {"PSF_SIGNAL_STRENGTH_UNUSED_6", 6},
                             {"PSF_SIGNAL_STRENGTH_UNUSED_7", 7}};
// Already shifted into place for bits 3 and 4 of the psf word, mask 0x18, so they are stored
// without another shift.
const Name kClockVar[] = {{"REFERENCE", 0},
                          {"MEDIUM", 8},
                          {"HIGH", 16},
                          {"PSF_CLOCK_VARIATION_REFERENCE", 0},
                          {"PSF_CLOCK_VARIATION_MEDIUM", 8},
                          {"PSF_CLOCK_VARIATION_HIGH", 16},
                          {"PSF_CLOCK_VARIATION_UNUSED_3", 24}};
// Already shifted into place for bits 8 and 9 of the psf word, mask 0x300.
const Name kAnalogIf[] = {{"DISABLED", 0},
                          {"GPS", 0x100},
                          {"GLONASS", 0x200},
                          {"PSF_ANALOG_IF_OUTPUT_DISABLED", 0},
                          {"PSF_ANALOG_IF_OUTPUT_GPS", 0x100},
                          {"PSF_ANALOG_IF_OUTPUT_GLONASS", 0x200},
                          {"PSF_ANALOG_IF_OUTPUT_UNUSED_3", 0x300}};
// Bit numbers for bit_list, not masks. ZR_EXT_SENS_NONE is left out because it has no bit;
// hal_attr looks for it separately.
const Name kSensors[] = {
    {"ZR_EXT_SENS_ACC_X", 0},           {"ZR_EXT_SENS_ACC_Y", 1},
    {"ZR_EXT_SENS_ACC_Z", 2},           {"ZR_EXT_SENS_GYRO_X", 3},
    {"ZR_EXT_SENS_GYRO_Y", 4},          {"ZR_EXT_SENS_GYRO_Z", 5},
    {"ZR_EXT_SENS_BARO", 6},            {"ZR_EXT_SENS_TEMP", 7},
    {"ZR_EXT_SENS_RANGE", 8},           {"ZR_EXT_SENS_DELTA_POS", 9},
    {"ZR_EXT_SENS_LOCATION", 10},       {"ZR_EXT_SENS_ALTITUDE", 11},
    {"ZR_EXT_SENS_VERTICAL_SPEED", 12}, {"ZR_EXT_SENS_ALONG_TRACK_SPEED", 13},
    {"ZR_EXT_SENS_CROSS_TRACK_SPEED", 14}, {"ZR_EXT_SENS_HEADING", 15},
    {"ZR_EXT_SENS_TURN_RATE", 16},      {"ZR_EXT_SENS_MOVING", 17},
    {"ZR_EXT_SENS_TURNING", 18},        {"ZR_EXT_SENS_MOUNT", 19},
};
// Masks for or_list, unlike the sensor and facility tables, which hold bit numbers.
const Name kGpsData[] = {{"ZR_GPS_DATA_NAV", 0x1},   {"ZR_GPS_DATA_ALM", 0x2},    {"ZR_GPS_DATA_TIME", 0x4},
                         {"ZR_GPS_DATA_POS", 0x8},   {"ZR_GPS_DATA_IONO", 0x10},  {"ZR_GPS_DATA_UTC", 0x20},
                         {"ZR_SBAS_DATA_ALM", 0x40}, {"ZR_GLONASS_DATA_ALM", 0x80}, {"ZR_QZSS_DATA_ALM", 0x100}};
const Name kFtBand[] = {{"ZR_FACT_TEST_BAND_GPS", 0}, {"ZR_FACT_TEST_BAND_GLONASS", 1}};
const Name kFtMode[] = {{"ZR_FACT_TEST_ONCE", 0}, {"ZR_FACT_TEST_CONT", 1}};
const Name kFtItems[] = {{"ZR_FACT_TEST_CW", 0},
                         {"ZR_FACT_TEST_CN0", 1},
                         {"ZR_FACT_TEST_FRQ", 2},
                         {"ZR_FACT_TEST_WER", 3},
                         {"ZR_FACT_TEST_ACQ", 4}};

// Compares exactly, with regard to case. When the name is not found, value is left untouched, so
// callers must test the result before using it.
bool lookup(const Name* t, u32 n, const char* name, u32* value) {
    for (u32 i = 0; i < n; ++i)
        if (strcmp(t[i].name, name) == 0) {
            *value = t[i].value;
            return true;
        }
    return false;
}

u32 lookup_or(const Name* t, u32 n, const char* name, u32 fallback) {
    u32 v;
    return lookup(t, n, name, &v) ? v : fallback;
}

// Cuts a list at every character that is neither a letter, a digit nor '_' and calls fn
// for each name.
template <typename F>
void for_each_name(const char* text, F fn) {
    // Holds one name of up to 255 characters. Further characters are dropped, which cannot turn a
    // long name into a match, as the table names are much shorter.
    char name[256];
    u32 n = 0;
    // The loop has no end condition because the terminating zero must pass through the body like a
    // separator; otherwise the last name of the list would not be delivered.
    for (const char* p = text;; ++p) {
        bool part = *p && (isalnum((unsigned char)*p) || *p == '_');
        if (part) {
            if (n < sizeof name - 1) name[n++] = *p;
            continue;
        }
        if (n) {
            name[n] = '\0';
            // The callback also gets the position just behind the name, which PSF_HEX uses to read
            // the number that follows. Returning false ends the walk.
            if (!fn(name, p)) return;
            n = 0;
        }
        if (!*p) return;
    }
}

// Unknown names are passed over without a message. "ZR_GPS_DATA_NAV|ZR_GPS_DATA_UTC" gives 0x1 |
// 0x20 = 0x21.
u32 or_list(const Name* t, u32 n, const char* text) {
    u32 m = 0;
    for_each_name(text, [&](const char* name, const char*) {
        u32 v;
        if (lookup(t, n, name, &v)) m |= v;
        return true;
    });
    return m;
}

// The table values are shift counts and must stay below 32. "LOG_NMEA|LOG_RAWDATA" has the numbers
// 1 and 2 and gives 0x2 | 0x4 = 0x6.
u32 bit_list(const Name* t, u32 n, const char* text) {
    u32 m = 0;
    for_each_name(text, [&](const char* name, const char*) {
        u32 v;
        if (lookup(t, n, name, &v)) m |= 1u << v;
        return true;
    });
    return m;
}

ZrctXml& X(ZrctJobContext* ctx) { return ctx->xml; }
// An element is open from its start until zrct_xml_element stores another state for it. Skipped
// jobs and tasks are stored as 0, so their content sees them as closed.
bool open(ZrctJobContext* ctx, int e) { return X(ctx).elemState[e] == ZRCT_T_START; }

// The attribute's value, which must come as a quoted word.
bool value(ZrctJobContext* ctx, const char* missed) {
    // On success the text is in the reader's word, where the handlers read it directly or through
    // ZrctXmlValue. On failure the message is already printed and the handler just returns.
    if (ZrctXmlExpect(ctx, ZRCT_W_STRING)) return true;
    ZrctXmlMessage(ctx, -5, missed);
    return false;
}

// ---- hal ----

const char* const kHalAttrs[] = {"acPortName", "lBaudRate", "acNmeaOutName", "cLogEnabled", "acLogDirectory",
                                 "acLogFileName", "acXevDir", "xevFileName", "acNvStoDir", "acNvStoName",
                                 "acEEDir", "acEEFileName", "acAlmFile", "SensorMask", "acSuplLogFullName",
                                 "cSuppressNvmemWrite"};

// Stores one attribute of hal, i being its place in kHalAttrs. The result is 0 in each case, so a
// bad value is reported and the following attributes are still read.
int hal_attr(ZrctJobContext* ctx, int i) {
    GpsHal* h = ctx->hal;
    if (!value(ctx, "HAL missed attrib value")) return 0;  // errors never stop the reading
    // Runs parallel to kHalAttrs. A null marks an attribute that is not plain text and is handled
    // by its number further down, so a new name needs an entry here and in sizes at the same
    // place.
    char* texts[] = {h->acPortName, nullptr, h->acNmeaOutName, nullptr, h->acLogDirectory, h->acLogFileName,
                     h->acXevDir, h->xevFileName, h->acNvStoDir, h->acNvStoName, h->acEEDir, h->acEEFileName,
                     h->acAlmFile, nullptr, h->acSuplLogFullName, nullptr};
    // The full size of each text field, including the terminating zero. A port name of 100
    // characters is therefore cut to 63.
    u32 sizes[] = {64, 0, 64, 0, 256, 256, 256, 256, 256, 256, 256, 256, 256, 0, 256, 0};
    const char* name = kHalAttrs[i];
    if (texts[i]) {
        ZrctXmlValue(ctx, name, "s", texts[i], sizes[i]);
    } else if (i == 1) {
        ZrctXmlValue(ctx, name, "l", &h->lBaudRate, 4);
    } else if (i == 3) {
        ZrctXmlValue(ctx, name, "b", &h->cLogEnabled, 1);
    } else if (i == 15) {
        ZrctXmlValue(ctx, name, "b", &h->cSuppressNvmemWrite, 1);
    } else if (i == 13) {
        const char* v = X(ctx).word;
        // An empty value selects all sensors, while a list without a known name gives 0.
        if (!*v) {
            h->SensorMask = 0xFFFFFFFF;
        } else {
            bool none = false;
            for_each_name(v, [&](const char* n, const char*) {
                if (strcmp(n, "ZR_EXT_SENS_NONE") == 0) none = true;
                return true;
            });
            // ZR_EXT_SENS_NONE wins wherever it stands in the list, even next to other sensors.
            h->SensorMask = none ? 0 : bit_list(kSensors, N(kSensors), v);
        }
    }
    return 0;
}

// ---- zrl ----

const char* const kZrlAttrs[] = {
    "RfType", "FrqPlan", "LogPriMask", "LogFacMask", "AdsSyncInMode", "AdsSyncInUncUsec", "AdsUplinkTmOffMs",
    "RfAtt", "PadNum", "pps-enable", "pps-offset-ms", "pps-width-ns", "nvmem-write-period-ms",
    "count-in-offset-ppb", "burst-mode", "config_parameters", "DynMode", "xev-cbee-qatest",
    "PlatformSpecificFlag", "PeriodicTimeOutSec", "Wait4UserTimeoutSeconds", "WarmStandbyTimeout1Seconds",
    "WarmStandbyTimeout2Seconds", "psf-signal-strength", "psf-clock-variation-model",
    "psf-enable-lower-detection-thresholds", "psf-expect-large-clock-offset", "psf-enable-analog-if-output",
    "psf-enable-ped-vdr", "psf-early-measurements", "psf-enable-least-squares", "psf-enable-wide-binning",
    "psf-derate-time-aiding", "psf-cw-fts-wide", "psf-recover-jobs-upon-bad-time",
};

// Replaces just the bits under mask and keeps the rest, so that attributes sharing the psf word do
// not disturb each other.
void set_bits(u32* word, u32 mask, u32 value) { *word = (*word & ~mask) | (value & mask); }

// The case numbers are places in kZrlAttrs, so the two have to be changed together. Like hal_attr
// it returns 0 on errors as well, and reading goes on.
int zrl_attr(ZrctJobContext* ctx, int i) {
    ZrctEngCfg* c = X(ctx).cfg;
    if (!value(ctx, "ZRL missed attrib value")) return 0;
    char v[512];
    // A value that cannot be taken as text, such as an empty one, leaves the setting as it was.
    // Past this point v is a private copy.
    if (!ZrctXmlValue(ctx, kZrlAttrs[i], "s", v, sizeof v)) return 0;
    // Both readings of the value are prepared up front and each case uses the one it needs. Only
    // the exact word "true" counts as on, so "1" or "TRUE" is off here, and text that does not
    // start with a number gives 0.
    bool t = strcmp(v, "true") == 0;
    long num = strtol(v, nullptr, 10);
    switch (i) {
        case 0: c->rfType = lookup_or(kRfTypes, N(kRfTypes), v, 0); break;
        case 1: {
            // Set first so that an unknown name ends up as 0 and not as the plan set before.
            c->frqPlan = 0;
            for (u32 k = 0; k < N(kFrqPlans); ++k)
                if (strcmp(kFrqPlans[k], v) == 0) c->frqPlan = k;
            break;
        }
        case 2: {
            u32 p = lookup_or(kLogPri, N(kLogPri), v, 7);
            // Sets the bits of the level and of those below: LOG_WARNING is 4 and gives (1 << 5) -
            // 1 = 0x1F. An unknown name counts as 7, which gives 0xFF.
            c->logPriMask = (1u << (p + 1)) - 1;
            break;
        }
        case 3: {
            bool full = false;
            for_each_name(v, [&](const char* n, const char*) {
                if (!strcmp(n, "LOG_FACILITY_FULL") || !strcmp(n, "LOG_DEFAULT")) full = true;
                return true;
            });
            // One of the two collective names anywhere in the list replaces the whole list by the
            // fixed mask.
            c->logFacMask = full ? kFacilityFull : bit_list(kLogFac, N(kLogFac), v);
            break;
        }
        // Known names whose values are not stored. Listing them keeps them valid in a
        // configuration.
        case 4: case 5: case 6: break;
        case 7: c->rfAtt = lookup_or(kRfAtt, N(kRfAtt), v, 0); break;
        case 8: c->padNum = (u8)num; break;
        // This can switch the setting on but not off: any other value leaves ppsEnable as it is.
        case 9: if (t) c->ppsEnable = 1; break;
        case 10: c->ppsOffsetMs = (s32)num; break;
        case 11: c->ppsWidthNs = (s32)num; break;
        case 12: c->nvmemWritePeriodMs = (s32)num; break;
        case 13: c->countInOffsetPpb = (s32)num; break;
        case 14: {
            unsigned a, b;
            char tail;
            // The extra %c detects text after the second number: "true,3,200" gives 2 conversions,
            // "true,3,200x" gives 3 and is refused. Both numbers go into bytes, hence the limit of
            // 255. When refused, the burst settings stay unchanged.
            if (sscanf(v, "true,%u,%u%c", &a, &b, &tail) == 2 && a < 256 && b < 256) {
                c->burstOn = 1;
                c->burst1 = (u8)a;
                c->burst2 = (u8)b;
            }
            break;
        }
        case 15:
            // Text of more than 50 characters is ignored as a whole, not cut. The field is cleared
            // first, so that a shorter text leaves nothing of a longer one behind it.
            if (strlen(v) <= 50) {
                memset(c->configParameters, 0, sizeof c->configParameters);
                memcpy(c->configParameters, v, strlen(v));
            }
            break;
        case 16: c->dynMode = lookup_or(kDyn, N(kDyn), v, 0); break;
        case 17: if (t) c->xevCbeeQatest = 1; break;
        case 18: {
            // Builds the word from zero, so this attribute replaces the complete psf value,
            // including bits on by default. A psf- switch read earlier is lost, while one read
            // later is applied on top.
            u32 psf = 0;
            for_each_name(v, [&](const char* n, const char* after) {
                if (strcmp(n, "PSF_HEX") == 0) {
                    // Base 0 lets the number be decimal or start with 0x. It must follow after
                    // white space, since strtoul does not skip other separators: "PSF_HEX 0x41"
                    // gives 0x41. The walk stops here because the digits would otherwise be taken
                    // as a name.
                    psf += (u32)strtoul(after, nullptr, 0);
                    return false;
                }
                u32 bit;
                if (lookup(kPsf, N(kPsf), n, &bit)) psf |= bit;
                return true;
            });
            c->psf = psf;
            break;
        }
        case 19: c->periodicTimeOutSec = (s16)num; break;
        // Given in seconds and kept in milliseconds, so 20 becomes 20000. The same holds for the
        // two standby times.
        case 20: c->wait4UserTimeoutMs = (u32)num * 1000; break;
        case 21: c->warmStandby1Ms = (u32)num * 1000; break;
        case 22: c->warmStandby2Ms = (u32)num * 1000; break;
        // A field of several bits: an unknown name falls back to 0, which clears the field rather
        // than leaving the old choice.
        case 23: set_bits(&c->psf, 0x7, lookup_or(kSigStrength, N(kSigStrength), v, 0)); break;
        case 24: set_bits(&c->psf, 0x18, lookup_or(kClockVar, N(kClockVar), v, 0)); break;
        // From here on each switch owns one bit, and any value other than "true" clears it. That
        // matters for 0x10000, which is on by default and can be turned off only this way or by
        // setting the whole word.
        case 25: set_bits(&c->psf, 0x40, t ? 0x40 : 0); break;
        case 26: set_bits(&c->psf, 0x80, t ? 0x80 : 0); break;
        case 27: set_bits(&c->psf, 0x300, lookup_or(kAnalogIf, N(kAnalogIf), v, 0)); break;
        case 28: set_bits(&c->psf, 0x400, t ? 0x400 : 0); break;
        case 29: set_bits(&c->psf, 0x800, t ? 0x800 : 0); break;
        case 30: set_bits(&c->psf, 0x1000, t ? 0x1000 : 0); break;
        case 31: set_bits(&c->psf, 0x2000, t ? 0x2000 : 0); break;
        case 32: set_bits(&c->psf, 0x4000, t ? 0x4000 : 0); break;
        case 33: set_bits(&c->psf, 0x8000, t ? 0x8000 : 0); break;
        case 34: set_bits(&c->psf, 0x10000, t ? 0x10000 : 0); break;
    }
    return 0;
}

// ---- job and task ----

const char* const kJobAttrs[] = {"id", "repeat"};

// Decides by the id whether a job is the wanted one. The result 13 means that it belongs to
// another name; zrct_xml_element turns that into success and leaves the job closed, so that its
// content is passed over.
int job_attr(ZrctJobContext* ctx, int i) {
    ZrctXml& x = X(ctx);
    if (!value(ctx, "Job missed attrib value")) return -5;
    if (i == 0) {
        if (strcmp(x.word, x.jobName) != 0) {
            zrct_xml_messagef(ctx, 13, "token job %s is skipped, where JobXmlConfig %s\n", x.word, x.jobName);
            return 13;
        }
        ZrctJobRecord* j = x.job;
        // The record starts over at the matching id, so a later job with the same id replaces the
        // tasks of an earlier one.
        j->taskCount = 0;
        j->curTask = 0;
        x.task = nullptr;
        x.asstBlock = nullptr;
        x.req = nullptr;
        // Forgets what was open before, except zrgps: without that one the next element would be
        // refused with -3.
        for (u32 k = 0; k < ZRCT_ELEMENTS; ++k)
            if (k != E_ZRGPS) x.elemState[k] = 0;
        // Marks the job open from inside the handler. zrct_xml_element looks at this state
        // afterwards to tell a matching job from a skipped one.
        x.elemState[E_JOB] = ZRCT_T_START;
        GpsHalStrCpy(j->name, sizeof j->name, x.word);
        zrct_xml_messagef(ctx, 0, "***  INIT: Job \"%s\"\n", j->name);
        return 0;
    }
    s16 r;
    if (!ZrctXmlValue(ctx, "repeat", "h", &r, 2)) return -3;
    x.job->repeat = r;
    return 0;
}

const char* const kTaskAttrs[] = {"id", "repeat", "EnableRandomSleepBetweenInterations"};

// Stores one attribute of the task that task_start has prepared.
int task_attr(ZrctJobContext* ctx, int i) {
    ZrctXml& x = X(ctx);
    ZrctTask* t = x.task;
    if (!value(ctx, "Task missed attrib value")) return -5;
    int ok = 0;
    if (i == 0) {
        ok = 1;
        // Appends to the prefix that task_start put there: with job "J" and id "t1" the name
        // becomes "J-t1". A copy in place of the append would lose the job name.
        GpsHalStrCat(t->name, sizeof t->name, x.word);
    } else if (i == 1) {
        ok = ZrctXmlValue(ctx, "repeat", "h", &t->repeat, 2);
    } else {
        ok = ZrctXmlValue(ctx, kTaskAttrs[2], "b", &t->randomSleep, 1);
    }
    return ok ? 0 : -3;
}

// Prepares the next free task and reads its attributes at the start tag, because the content needs
// the task to exist. taskCount is not raised yet; zrct_xml_element does that when the task ends.
int task_start(ZrctJobContext* ctx) {
    ZrctXml& x = X(ctx);
    ZrctJobRecord* j = x.job;
    if (j->taskCount >= ZRCT_TASKS) {
        // The job record holds 10 tasks: further ones are left out with their content.
        zrct_xml_messagef(ctx, 13, "token task is skipped, a job holds at most %d tasks\n", ZRCT_TASKS);
        x.task = nullptr;
        return 13;
    }
    ZrctTask* t = &j->tasks[j->taskCount];
    // The slot may hold remains of an earlier job, so it is cleared before the name, defaults and
    // features are written.
    memset(t, 0, sizeof *t);
    GpsHalStrCpy(t->name, sizeof t->name, j->name);
    if (j->name[0]) GpsHalStrCat(t->name, sizeof t->name, "-");
    t->repeat = 1;
    ZrctTaskInit(&t->req[0], ZRCT_REQ_PERIODIC, x.cfg);
    // The task gets its own copy of the features as they stand now, so a zrl_features element has
    // to come before the task to affect it.
    memcpy(t->features, ctx->features, sizeof t->features);
    ZrctFarStartDefaults(t->farStart);
    x.task = t;
    // From here on feature_attr writes into the task's copy.
    x.features = t->features;
    x.asstBlock = nullptr;
    zrct_xml_messagef(ctx, 0, "***  INIT: Task \"%s\" cnt %d\n", t->name, j->taskCount);
    int r = zrct_xml_attributes(ctx, "task", kTaskAttrs, N(kTaskAttrs), task_attr);
    // The task stays in the list but is closed, so the content that follows finds no task to go
    // into. A negative result is passed on, and a positive one is turned into success.
    if (r != 0) {
        ++j->taskCount;
        x.elemState[E_TASK] = 0;
        x.task = nullptr;
        return r < 0 ? r : 0;
    }
    return 0;
}

// ---- aiding ----

ZrctAsstItem* asst_item(ZrctJobContext* ctx) {
    // Returns the next free aiding slot without claiming it; fill_item raises the count once the
    // attributes are good. The result is null outside a task or when the task is full, and callers
    // have to test for it.
    ZrctTask* t = X(ctx).task;
    if (!t) return nullptr;
    if (t->asstCount >= ZRCT_ASST) {
        zrct_xml_messagef(ctx, 13, "aiding item is skipped, a task holds at most %d\n", ZRCT_ASST);
        return nullptr;
    }
    return &t->asst[t->asstCount];
}

const char* const kPosAttrs[] = {"Lat", "Lon", "Alt", "HorAcc", "VerAcc", "AgeSec"};
int pos_attr(ZrctJobContext* ctx, int i) {
    // The same slot that asst_item returned. This can be used without a check because fill_item
    // does not start the attributes unless a slot is free.
    ZrctAsstItem* a = &X(ctx).task->asst[X(ctx).task->asstCount];
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    // Runs parallel to the first five names of kPosAttrs; AgeSec is a whole number and is read
    // separately below.
    f64* d[] = {&a->lat, &a->lon, &a->alt, &a->horAcc, &a->verAcc};
    if (i < 5) return ZrctXmlValue(ctx, kPosAttrs[i], "f", d[i], 8) ? 0 : -3;
    s32 age;
    if (!ZrctXmlValue(ctx, "AgeSec", "l", &age, 4)) return -3;
    a->ageSec = (u32)age;
    return 0;
}

const char* const kGpsTimeAttrs[] = {"WeekNum", "TowMs"};
int gps_time_attr(ZrctJobContext* ctx, int i) {
    ZrctAsstItem* a = &X(ctx).task->asst[X(ctx).task->asstCount];
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    s32 v;
    if (!ZrctXmlValue(ctx, kGpsTimeAttrs[i], "d", &v, 4)) return -3;
    if (i == 0) a->week = (u16)v;
    else a->towMs = (u32)v;
    return 0;
}

const char* const kFreqAttrs[] = {"offst_ppb", "unc_ppb", "offst_age_sec"};
// The three values are read as floating point, so fractions are accepted and cut off: an offset of
// 12.7 is stored as 12.
int freq_attr(ZrctJobContext* ctx, int i) {
    ZrctAsstItem* a = &X(ctx).task->asst[X(ctx).task->asstCount];
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    f64 v;
    if (!ZrctXmlValue(ctx, kFreqAttrs[i], "f", &v, 8)) return -3;
    if (i == 0) {
        a->offsetPpb = (s32)v;
        // Set along with the offset alone, so an item with just an uncertainty or an age is not
        // marked this way.
        a->freqValid = 4;
    } else if (i == 1) {
        // Goes through a 32 bit integer and then to 16 bits, so 70000.9 is kept as 4464.
        a->uncPpb = (u16)(s32)v;
    } else {
        // Has to be tested before the conversion, because converting a negative floating point
        // number to an unsigned type is not defined.
        if (v < 0) {
            ZrctXmlMessage(ctx, -2, "Field \"offst_age_sec\" is negative");
            return -2;
        }
        a->freqAgeSec = (u32)v;
    }
    return 0;
}

const char* const kTimeAttrs[] = {"week", "tow"};
// Writes into the first item of the current asst block, not into the next free slot as the other
// aiding handlers do. The caller makes sure that there is a block.
int time_attr(ZrctJobContext* ctx, int i) {
    ZrctAsstItem* a = X(ctx).asstBlock;
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    u32 v;
    if (!ZrctXmlValue(ctx, kTimeAttrs[i], "u", &v, 4)) return -3;
    if (i == 0) a->week = (u16)v;
    else a->towMs = v;
    return 0;
}

// Shared ending for pos, gps_time and freq: reads the attributes into the free slot and claims it
// only if they were all good. On an error the kind is reset and the count stays, so the next item
// uses the same slot.
int fill_item(ZrctJobContext* ctx, const char* el, const char* const* names, u32 n, ZrctAttrHandler h,
              u32 kind) {
    ZrctAsstItem* a = asst_item(ctx);
    // No task or no room is not an error for the reader, which goes on with the next element.
    if (!a) return 0;
    int r = zrct_xml_attributes(ctx, el, names, n, h);
    if (r == 0) {
        a->kind = kind;
        ++X(ctx).task->asstCount;
        return 0;
    }
    a->kind = 0;
    return r;
}

// ---- startup, features, far start ----

const char* const kStartupAttrs[] = {
    "ignore_pos", "ignore_nav", "ignore_time", "ignore_ram_alm", "ignore_osc", "ignore_xev", "ignore_rom_alm",
    "ignore_iono", "ignore_utc", "rtc_error_ms", "pos_error", "ignore_terrain", "pos_age_sec",
    "ignore_osc_if_bad_uid", "osc_offset_ppb", "osc_age_sec", "osc_unc_ppb", "ignore_calibration", "ignore_eeim",
    "delete_pos", "delete_nav",
};
// Runs parallel to kStartupAttrs. A 0 marks an attribute that carries a value and not a flag, and
// the switch in startup_attr deals with it by number.
const u32 kStartupFlags[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0, 0, 0x800, 0,
                             0x200, 0, 0, 0, 0x1000, 0x400, 0x10000, 0x20000};

// Stores one attribute of startup, either as a flag bit in the first word or as a number in a word
// of its own.
int startup_attr(ZrctJobContext* ctx, int i) {
    ZrctTask* t = X(ctx).task;
    if (!value(ctx, "TaskStartup missed attrib value")) return -5;
    if (!X(ctx).word[0]) {
        ZrctXmlMessage(ctx, 13, "TaskStartup empty attrib value is skipped");
        return 13;
    }
    // 15 characters are enough for "true", "false" and any 32 bit decimal number.
    char v[16];
    GpsHalStrCpy(v, sizeof v, X(ctx).word);
    u32 num = (u32)strtoul(v, nullptr, 10);
    if (kStartupFlags[i]) {
        // Flags are only added, and in any mix of upper and lower case. "false" leaves the bit as
        // it is and does not take back one set before.
        if (strcasecmp(v, "true") == 0) t->startup[0] |= kStartupFlags[i];
        return 0;
    }
    switch (i) {
        case 9: t->startup[2] = num; break;
        // Unlike the flags, this one wants "true" in lower case, and any other value stores 0.
        case 10: t->startup[3] = strcmp(v, "true") == 0; break;
        case 12: t->startup[4] = num; break;
        case 14: t->startup[5] = num; break;
        case 15: t->startup[6] = num; break;
        case 16: t->startup[7] = num; break;
    }
    return 0;
}

const char* const kFeatureAttrs[] = {"enable_low_power", "enable_stitching", "enable_false_alarms",
                                     "enable_hahm_mode", "enable_propagate1s", "enable_low_power_ext",
                                     "highest_elevation", "enable_low_power_test_mode", "enable_flight_mode",
                                     "enable_xev_update_calibration"};
int feature_attr(ZrctJobContext* ctx, int i) {
    if (!value(ctx, "TaskFeature missed attrib value")) return -5;
    u8 b;
    if (!ZrctXmlValue(ctx, kFeatureAttrs[i], "b", &b, 1)) return -3;
    // Stored the other way round: 0 is on and 1 is off, and a feature that is not mentioned keeps
    // its default 2. The position in kFeatureAttrs is the index, so the names have to follow the
    // order of the feature words.
    X(ctx).features[i] = b ? 0 : 1;
    return 0;
}

const char* const kFarStartAttrs[] = {"enabled", "trust_pos_for_sec", "clear_pos_after_sec", "period_in_sec",
                                      "duration_in_sec"};
int far_start_attr(ZrctJobContext* ctx, int i) {
    // Inside a task the values go to the task, and directly under the job to the context's own
    // block.
    u32* f = X(ctx).task ? X(ctx).task->farStart : ctx->farStart;
    if (!value(ctx, "TaskFarStart missed attrib value")) return -5;
    const char* v = X(ctx).word;
    if (i == 0) {
        // Reversed like the features, with 0 for enabled. Both "true" and "1" are taken, in this
        // exact spelling.
        f[0] = (!strcmp(v, "true") || !strcmp(v, "1")) ? 0 : 1;
        return 0;
    }
    s32 n;
    if (!ZrctXmlValue(ctx, kFarStartAttrs[i], "d", &n, 4)) return -3;
    f[i] = (u32)n;
    return 0;
}

// ---- requests ----

const char* const kReqAttrs[] = {"timeout", "acc", "PRN", "ZR_FACT_TEST_ITEMS", "ZR_FACT_TEST_MODE", "period",
                                 "fixcount", "validfix", "duration_sec", "avg_int_sec", "gsv_rate",
                                 "PeriodicTimeOutSec", "prefer_coarse_time", "age", "data", "init_freq",
                                 "end_freq", "step_freq", "acq_time", "band", "FCN"};

// What happens when an attribute does not fit the kind of request: kDrop gives up the whole
// request, while kIgnore just passes over the attribute.
enum { kDrop = 1, kIgnore = 2 };

// Stores one attribute in the request that req_start prepared. The words of p mean different
// things for each kind, so both the rule table and the word chosen depend on d->kind. The result
// 13 drops this request without stopping the reader, while -5 is passed on as an error.
int req_attr(ZrctJobContext* ctx, int i) {
    ZrctReqDesc* d = X(ctx).req;
    const char* name = kReqAttrs[i];
    bool stopAfter = i == 6 || i == 7 || i == 8;
    if (!value(ctx, stopAfter ? "StopAfter missed attrib value" : "TaskReq missed attrib value")) return -5;
    s32 k = d->kind;
    // Which kinds the attribute applies to, and what other kinds do with it.
    struct Rule {
        // The rows follow the order of kReqAttrs. For example 0x12 has bits 1 and 4 set, so
        // period, fixcount and validfix apply to kinds 1 and 4.
        u32 kinds;  // bit per descriptor kind; 0 = all
        int other;
    } rules[] = {
        {0, 0},          {0x1E, kIgnore}, {1u << 9, kDrop}, {1u << 9, kDrop}, {1u << 9, kDrop},
        {0x12, kDrop},   {0x12, kIgnore}, {0x12, kIgnore},  {0, 0},           {1u << 9, kDrop},
        {0, 0},          {0x2, kDrop},    {0x18, kIgnore},  {1u << 2, kDrop}, {1u << 11, kDrop},
        {1u << 13, kDrop}, {1u << 13, kDrop}, {1u << 13, kDrop}, {1u << 13, kDrop}, {1u << 13, kDrop},
        {1u << 9, kDrop},
    };
    // The range is tested first, because shifting by a negative count or by 32 and more is not
    // defined.
    bool applies = rules[i].kinds == 0 || (k >= 0 && k < 32 && ((rules[i].kinds >> k) & 1));
    if (!applies && rules[i].other == kDrop) {
        zrct_xml_messagef(ctx, 13, "token parameter %s is not for this request\n", name);
        return 13;
    }
    if (!applies) return 0;
    const char* v = X(ctx).word;
    s32 l;
    s16 h;
    u32 u;
    u8 b;
    switch (i) {
        case 0:
            if (!ZrctXmlValue(ctx, name, "l", &l, 4)) return 13;
            // A periodic request keeps this in its parameters, cut to 16 bits with the sign kept;
            // other kinds use the common timeout field. duration_sec fills that common field for
            // each kind, so a periodic request can carry both.
            if (k == ZRCT_REQ_PERIODIC) d->p[1] = (u32)(s32)(s16)l;
            else d->timeout = l;
            return 0;
        case 1:
            if (!ZrctXmlValue(ctx, name, "l", &l, 4)) return 13;
            // The accuracy sits in word 2 of a periodic request, word 1 of periodic measurements
            // and word 0 of the single kinds.
            d->p[(k == ZRCT_REQ_PERIODIC) ? 2 : (k == ZRCT_REQ_MEAS_PERIODIC) ? 1 : 0] = (u32)l;
            return 0;
        case 2:
            if (!ZrctXmlValue(ctx, name, "h", &h, 2)) return 13;
            d->p[0] = (u32)(s32)h;
            return 0;
        case 3: d->p[1] = lookup_or(kFtItems, N(kFtItems), v, 3); return 0;
        case 4: d->p[2] = lookup_or(kFtMode, N(kFtMode), v, 1); return 0;
        case 5:
            if (!ZrctXmlValue(ctx, name, "u", &u, 4)) return 13;
            d->p[0] = u;
            return 0;
        case 6:
        case 7:
            if (!ZrctXmlValue(ctx, name, "l", &l, 4)) return 13;
            // The two kinds order their words differently: fixcount and validfix are words 4 and 3
            // of a periodic request, but 3 and 2 of periodic measurements.
            if (k == ZRCT_REQ_PERIODIC) d->p[i == 6 ? 4 : 3] = (u32)l;
            else d->p[i == 6 ? 3 : 2] = (u32)l;
            return 0;
        case 8:
            if (!ZrctXmlValue(ctx, name, "l", &l, 4)) return 13;
            d->timeout = l;
            return 0;
        case 9:
            if (!ZrctXmlValue(ctx, name, "h", &h, 2)) return 13;
            d->p[3] = (u32)(s32)h;
            return 0;
        case 10:
            if (!ZrctXmlValue(ctx, name, "h", &h, 2)) return 13;
            d->gsvRate = h;
            return 0;
        case 11:
            if (!ZrctXmlValue(ctx, name, "h", &h, 2)) return 13;
            // The same word that timeout sets for a periodic request, so the one read last wins.
            d->p[1] = (u32)(s32)h;
            return 0;
        case 12: {
            if (!ZrctXmlValue(ctx, name, "b", &b, 1)) return 13;
            u32& w = d->p[k == ZRCT_REQ_MEAS_SINGLE ? 1 : 4];
            // The switch occupies the second byte of the word; the other three bytes are kept.
            w = (w & ~0xFF00u) | ((u32)b << 8);
            return 0;
        }
        case 13:
            if (!ZrctXmlValue(ctx, name, "h", &h, 2)) return 13;
            d->p[1] = (u32)(s32)h;
            return 0;
        // An empty list asks for all data, while a list of unknown names gives 0.
        case 14: d->p[0] = *v ? or_list(kGpsData, N(kGpsData), v) : 0xFFFFFFFF; return 0;
        case 15:
        case 16:
            if (!ZrctXmlValue(ctx, name, "l", &l, 4)) return 13;
            // Maps the attribute number to its word: init_freq is 15 and goes to word 0, end_freq
            // to word 1. The next two cases carry on with words 2 and 3.
            d->p[i - 15] = (u32)l;
            return 0;
        case 17:
        case 18:
            if (!ZrctXmlValue(ctx, name, "u", &u, 4)) return 13;
            d->p[i - 15] = u;
            return 0;
        // The word is 1 for GPS, the reverse of the table, so an unknown band counts as GPS.
        case 19: d->p[4] = lookup_or(kFtBand, N(kFtBand), v, 0) == 1 ? 0 : 1; return 0;
        case 20: {
            if (!ZrctXmlValue(ctx, name, "h", &h, 2)) return 13;
            // Channels -7 to 6 become slots 52 to 65, with channel 0 at 59. Any other channel
            // gives slot 0, and the request is kept.
            u32 slot = (h >= -7 && h <= 6) ? (u32)(59 + h) : 0;
            d->p[8] = (d->p[8] & 0xFFFF) | (slot << 16);
            return 0;
        }
    }
    return 0;
}

s32 req_kind(int e) {
    switch (e) {
        case E_REQ_POS_SINGLE: return ZRCT_REQ_SINGLE;
        case E_REQ_POS: return ZRCT_REQ_PERIODIC;
        case E_REQ_MEAS_SINGLE: return ZRCT_REQ_MEAS_SINGLE;
        case E_REQ_MEAS: return ZRCT_REQ_MEAS_PERIODIC;
        case E_REQ_ASST: return ZRCT_REQ_RQD_ASST;
        case E_REQ_FTEST: return ZRCT_REQ_FTEST;
        case E_REQ_CNTIN: return ZRCT_REQ_CNTIN;
        case E_REQ_BENCH: return ZRCT_REQ_BENCH;
        case E_REQ_ZRL_DATA: return ZRCT_REQ_GPS_DATA;
        case E_REQ_FREQ_SCAN: return ZRCT_REQ_FREQ_SCAN;
        default: return ZRCT_REQ_NONE;
    }
}

// Fills the next free request with the defaults of its kind, before req_end reads the attributes
// over them. x.req stays null when there is no task or no room, which tells req_end to do nothing.
int req_start(ZrctJobContext* ctx, int e) {
    ZrctXml& x = X(ctx);
    ZrctTask* t = x.task;
    x.req = nullptr;
    if (!t) return 0;
    if (t->reqCount >= ZRCT_REQS) {
        zrct_xml_messagef(ctx, 13, "request is skipped, a task holds at most %d\n", ZRCT_REQS);
        return 0;
    }
    ZrctReqDesc* d = &t->req[t->reqCount];
    s32 k = req_kind(e);
    d->kind = k;
    switch (k) {
        case ZRCT_REQ_SINGLE: d->p[0] = 50; d->p[1] = 0; break;
        case ZRCT_REQ_PERIODIC:
            d->p[0] = 1000;
            // Taken from the engine settings at this moment, so a zrl element has to come before
            // the request for its PeriodicTimeOutSec to count.
            d->p[1] = (u32)(s32)x.cfg->periodicTimeOutSec;
            d->p[2] = d->p[3] = d->p[4] = 0xFFFFFFFF;
            break;
        case ZRCT_REQ_MEAS_SINGLE: d->p[0] = 50; d->p[1] = 0; break;
        case ZRCT_REQ_MEAS_PERIODIC:
            d->p[0] = 1000;
            d->p[1] = 50;
            d->p[2] = d->p[3] = 0xFFFFFFFF;
            d->p[4] = 0;
            break;
        case ZRCT_REQ_FTEST:
            d->p[0] = 27;
            d->p[1] = 3;
            d->p[2] = 1;
            d->p[3] = 10;
            // The slot shares its word with other data, so only the upper 16 bits are set. 255
            // remains there unless an FCN attribute is given.
            d->p[8] = (d->p[8] & 0xFFFF) | (255u << 16);
            break;
        case ZRCT_REQ_GPS_DATA: d->p[0] = 0xFFFFFFFF; break;
        case ZRCT_REQ_FREQ_SCAN:
            // Kept in an unsigned word; read back as a signed number it is -3000000 again.
            d->p[0] = (u32)-3000000;
            d->p[1] = 3000000;
            d->p[2] = 1000;
            d->p[3] = 250;
            d->p[4] = 1;
            break;
        default: break;
    }
    x.req = d;
    return 0;
}

int req_end(ZrctJobContext* ctx, int e) {
    ZrctXml& x = X(ctx);
    if (!x.req) return 0;
    ZrctAttrHandler h = e == E_REQ_BENCH ? nullptr : req_attr;
    int r = zrct_xml_attributes(ctx, kElements[e], kReqAttrs, N(kReqAttrs), h);
    // This is where a request becomes part of the task. After any other result the count stays and
    // the next request takes over the slot.
    if (r == 0) ++x.task->reqCount;
    x.req = nullptr;
    // A dropped request is success for the reader; only negative results are passed on.
    return r < 0 ? r : 0;
}

// ---- remap ----

const char* const kRemapAttrs[] = {"in", "out"};
int remap_attr(ZrctJobContext* ctx, int i) {
    ZrctXml& x = X(ctx);
    if (!value(ctx, "ZRL HA REMAP missed attrib value")) return -5;
    s32 v;
    if (!ZrctXmlValue(ctx, kRemapAttrs[i], "d", &v, 4)) return 13;
    if (i == 0) x.remapEntry.in = v;
    else x.remapEntry.out = v;
    // Notes which half of the entry has arrived: bit 0 for in, bit 1 for out. A value that could
    // not be read returns before this and counts as missing.
    x.remapSeen |= 1u << i;
    return 0;
}

// Adds the collected entry to the list if both halves are present and there is room. An incomplete
// or surplus entry is reported and left out, and the reading goes on.
int remap_end(ZrctJobContext* ctx) {
    ZrctXml& x = X(ctx);
    int r = zrct_xml_attributes(ctx, "remap", kRemapAttrs, N(kRemapAttrs), remap_attr);
    if (r < 0) return r;
    if (x.remapSeen != 3) {
        // The text is placed between quotes by the format, so the quotes inside the first choice
        // make the message read "in" and "out" when both are missing.
        const char* which = x.remapSeen == 0 ? "in\" and \"out" : x.remapSeen == 1 ? "out" : "in";
        zrct_xml_messagef(ctx, 13, "<remap> attribute \"%s\" missing\n", which);
        return 0;
    }
    // The list takes 16 entries; the check has to come before the store below.
    if (x.cfg->remapCount >= 16) {
        ZrctXmlMessage(ctx, 13, "Too many <remap> entries\n");
        return 0;
    }
    x.cfg->remap[x.cfg->remapCount++] = x.remapEntry;
    return 0;
}

}  // namespace

const char* const* zrct_xml_element_names(u32* count) {
    *count = ZRCT_ELEMENTS;
    return kElements;
}

// Acts on the start or end of element e and then records its state. A job and a task read their
// attributes at the start, because their content depends on them; hal, the aiding, startup and
// feature elements and the requests do so at the end. Negative results are errors for the caller.
int zrct_xml_element(ZrctJobContext* ctx, int e, int kind) {
    ZrctXml& x = X(ctx);
    // Everything apart from ?xml and zrgps needs an open zrgps around it.
    if (e >= 2 && !open(ctx, E_ZRGPS)) {
        ZrctXmlMessage(ctx, -3, "missed zrgps token");
        return -3;
    }
    bool start = kind == ZRCT_T_START;
    // Taken before the switch, so it shows whether a job was open when this element arrived.
    // Content of a skipped job sees false here and has no effect.
    bool inJob = open(ctx, E_JOB);
    int r = 0;
    bool keepClosed = false;
    switch (e) {
        case E_XML:
        case E_ZRGPS:
        case E_STOP_AFTER: break;
        case E_JOB:
            if (start) {
                r = zrct_xml_attributes(ctx, "job", kJobAttrs, N(kJobAttrs), job_attr);
                if (!x.job) {
                    ZrctXmlMessage(ctx, 13, "TKM is disabled");
                    r = -3;
                }
                // A job stays closed unless its id matched, which includes a job without an id.
                keepClosed = x.elemState[E_JOB] != ZRCT_T_START;
                if (r == 13) r = 0;
            }
            break;
        case E_HAL:
            if (start) x.halOpen = true;
            else {
                zrct_xml_attributes(ctx, "hal", kHalAttrs, N(kHalAttrs), hal_attr);
                x.halOpen = false;
            }
            break;
        // Runs on both calls for the element, and the result is not used, so errors in zrl do not
        // stop the reader.
        case E_ZRL: zrct_xml_attributes(ctx, "zrl", kZrlAttrs, N(kZrlAttrs), zrl_attr); break;
        case E_POS:
            if (!start && inJob) r = fill_item(ctx, "pos", kPosAttrs, N(kPosAttrs), pos_attr, 2);
            break;
        case E_GPS_TIME:
            if (!inJob) break;
            if (start) {
                ZrctAsstItem* a = asst_item(ctx);
                // Clears just the time fields, as a gps_time inside an asst block shares the slot
                // that the block has already prepared.
                if (a) a->week = 0, a->towMs = 0, a->timeFlag = 0;
            } else {
                r = fill_item(ctx, "gps_time", kGpsTimeAttrs, N(kGpsTimeAttrs), gps_time_attr, 1);
            }
            break;
        case E_FREQ:
            if (!start && inJob) r = fill_item(ctx, "freq", kFreqAttrs, N(kFreqAttrs), freq_attr, 4);
            break;
        case E_TIME:
            if (!start && inJob && x.asstBlock) {
                r = zrct_xml_attributes(ctx, "time", kTimeAttrs, N(kTimeAttrs), time_attr);
                // Turns the block's first item into a time item. If a pos was stored there before,
                // its position stays: pos and time in one block end up as a single item of kind 1.
                // The count is not touched.
                if (r == 0) x.asstBlock->kind = 1;
            }
            break;
        case E_ASST:
            if (start && inJob) {
                ZrctAsstItem* a = asst_item(ctx);
                if (a) {
                    memset(a, 0, sizeof *a);
                    // Accuracies used when pos does not give its own; they have to be set after
                    // the slot is cleared.
                    a->horAcc = 10000;
                    a->verAcc = 3000;
                    zrct_xml_messagef(ctx, 0, "***  INIT: Asst cnt %d\n", x.task->asstCount);
                }
                // Null when there is no room, which makes a time inside this block have no effect.
                x.asstBlock = a;
            }
            break;
        case E_STARTUP:
            if (!start && inJob && x.task)
                r = zrct_xml_attributes(ctx, "startup", kStartupAttrs, N(kStartupAttrs), startup_attr);
            break;
        case E_FEATURES:
            if (!start && inJob)
                r = zrct_xml_attributes(ctx, "features", kFeatureAttrs, N(kFeatureAttrs), feature_attr);
            break;
        case E_ZRL_FEATURES:
            if (!start) r = zrct_xml_attributes(ctx, "zrl_features", kFeatureAttrs, N(kFeatureAttrs), feature_attr);
            break;
        case E_FAR_START:
            if (!start && inJob)
                r = zrct_xml_attributes(ctx, "far_start", kFarStartAttrs, N(kFarStartAttrs), far_start_attr);
            break;
        case E_TASK:
            if (!inJob) break;
            if (start) {
                r = task_start(ctx);
                if (r == 13) r = 0;
                // A task that was refused or had a bad attribute is recorded as closed, so its end
                // tag does not raise the count.
                keepClosed = x.task == nullptr;
            } else if (x.elemState[E_TASK] == ZRCT_T_START && x.task) {
                // The task is counted here, once its content has been read.
                ++x.job->taskCount;
            }
            break;
        case E_REMAP_LIST:
            if (x.task && open(ctx, E_TASK)) {
                if (start) req_start(ctx, e);
                else r = req_end(ctx, e);
            }
            break;
        case E_REMAP:
            // Each entry starts with nothing seen, otherwise halves of two incomplete entries
            // could pass as one.
            if (start) x.remapSeen = 0;
            else r = remap_end(ctx);
            break;
        case E_REQ_POS_SINGLE:
        case E_REQ_POS:
        case E_REQ_MEAS_SINGLE:
        case E_REQ_MEAS:
        case E_REQ_ASST:
        case E_REQ_FTEST:
        case E_REQ_CNTIN:
        case E_REQ_BENCH:
        case E_REQ_ZRL_DATA:
        case E_REQ_FREQ_SCAN:
            if (!inJob) break;
            if (start) req_start(ctx, e);
            else r = req_end(ctx, e);
            break;
        default:
            zrct_xml_messagef(ctx, -14, "%s token \"%s\" is not supported\n",
                              (unsigned)e < ZRCT_ELEMENTS ? kElements[e] : "?", x.token);
            break;
    }
    // Stored last, since job_attr clears the states of the other elements while the switch runs.
    // An end is stored as 0, which is the closed state.
    x.elemState[e] = keepClosed ? 0 : (u32)kind;
    // The next tag is matched against the element names again, not against the attributes of this
    // one.
    x.keywords = kElements;
    x.keywordCount = ZRCT_ELEMENTS;
    return r;
}
