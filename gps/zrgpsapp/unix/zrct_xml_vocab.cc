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

struct Name {
    const char* name;
    u32 value;
};
#define N(x) (sizeof(x) / sizeof((x)[0]))

enum {
    E_XML,
    E_ZRGPS,
    E_JOB,
    E_HAL,
    E_ZRL,
    E_POS,
    E_GPS_TIME,
    E_FREQ,
    E_TIME,
    E_ASST,
    E_STARTUP,
    E_FEATURES,
    E_FAR_START,
    E_TASK,
    E_STOP_AFTER,
    E_REQ_POS_SINGLE,
    E_REQ_POS,
    E_REQ_MEAS_SINGLE,
    E_REQ_MEAS,
    E_REQ_ASST,
    E_REQ_FTEST,
    E_REQ_CNTIN,
    E_REQ_BENCH,
    E_ZRL_FEATURES,
    E_REMAP_LIST,
    E_REMAP,
    E_REQ_ZRL_DATA,
    E_REQ_FREQ_SCAN,
};

const char* const kElements[ZRCT_ELEMENTS] = {
    "?xml",
    "zrgps",
    "job",
    "hal",
    "zrl",
    "pos",
    "gps_time",
    "freq",
    "time",
    "asst",
    "startup",
    "features",
    "far_start",
    "task",
    "stop_after",
    "req_pos_single",
    "req_pos",
    "req_meas_single",
    "req_meas",
    "req_asst",
    "req_ftest",
    "req_cntin",
    "req_bench",
    "zrl_features",
    "periodic_hor_acc_remap",
    "remap",
    "req_zrl_data",
    "req_freq_scan",
};

const Name kRfTypes[] = {
    {"ZR_RF_UNKNOWN", 0},
    {"ZR_RF_QOVS7", 1},
    {"ZR_RF_MARLINFIN", 2},
    {"ZR_RF_T3VA_TQ48", 3},
    {"ZR_RF_T3VA_QNTR", 4},
    {"ZR_RF_T3VB_QNTR", 5},
    {"ZR_RF_T3VB_QNTR_EXT_LNA", 6},
    {"ZR_RF_QOVS7_QNTR", 7},
    {"ZR_RF_QOVS7_R9K2", 8},
    {"ZR_RF_MARLINFIN_QNTR", 9},
    {"ZR_RF_MARLINFIN_EXT_LNA", 10},
    {"ZR_RF_MARLINFIN_QNTR_EXT_LNA", 11},
    {"ZR_RF_R9K2_GREYKOI", 12},
    {"ZR_RF_R9K2_RHONEX", 13},
    {"ZR_RF_R9K2_RHONEX_EXT_LNA", 14},
    {"ZR_RF_T3VA_ZEPHYRO", 16},
    {"ZR_RF_T3VAB0_QNTR", 17},
    {"ZR_RF_R9K2T_QNTR", 18},
    {"ZR_RF_R9K2T_GREYKOI", 19},
    {"ZR_RF_R9K2T_QNTR_EXT_LNA", 20},
    {"ZR_RF_VLQ_TC1", 21},
};

const char* const kFrqPlans[] = {
    "FRQ_PLAN_UNKNOWN",
    "FRQ_PLAN_10MHZ_2PPM",
    "FRQ_PLAN_12MHZ_2PPM",
    "FRQ_PLAN_13MHZ_2PPM",
    "FRQ_PLAN_14_4MHZ_2PPM",
    "FRQ_PLAN_15_36MHZ_2PPM",
    "FRQ_PLAN_16_2MHZ_2PPM",
    "FRQ_PLAN_16_367667MHZ_2PPM",
    "FRQ_PLAN_16_369MHZ_2PPM",
    "FRQ_PLAN_16_8MHZ_2PPM",
    "FRQ_PLAN_19_2MHZ_2PPM",
    "FRQ_PLAN_19_68MHZ_2PPM",
    "FRQ_PLAN_19_8MHZ_2PPM",
    "FRQ_PLAN_20MHZ_2PPM",
    "FRQ_PLAN_26MHZ_2PPM",
    "FRQ_PLAN_33_6MHZ_2PPM",
    "FRQ_PLAN_38_4MHZ_2PPM",
    "FRQ_PLAN_52MHZ_2PPM",
    "FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_13MHZ_100PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_19_2MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_10MHZ_100PPB",
    "FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_33_6MHZ_2PPM_26MHZ_100PPB",
    "FRQ_PLAN_10MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_369MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_13MHZ_300PPB",
    "FRQ_PLAN_16_8MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_10MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_13MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_1_625MHZ_300PPB",
    "FRQ_PLAN_26MHZ_2PPM_38_4MHZ_300PPB",
    "FRQ_PLAN_33_6MHZ_2PPM_26MHZ_300PPB",
    "FRQ_PLAN_10MHZ_2PPM_10MHZ_500PPB",
    "FRQ_PLAN_12_655MHZ_2PPM",
    "FRQ_PLAN_18_26MHZ_2PPM",
    "FRQ_PLAN_25_31MHZ_2PPM",
};

const Name kRfAtt[] = {{"ZR_RF_ATT_DISABLED", 0}, {"ZR_RF_ATT_3DB", 3},   {"ZR_RF_ATT_6DB", 6},
                       {"ZR_RF_ATT_9DB", 9},      {"ZR_RF_ATT_12DB", 12}, {"ZR_RF_ATT_15DB", 15},
                       {"ZR_RF_ATT_18DB", 18}};
const Name kDyn[] = {{"DYN_AUTOMATIC", 0}, {"DYN_PEDESTRIAN", 1}, {"DYN_VEHICLE", 2}};
const Name kLogPri[] = {{"LOG_EMERG", 0},     {"LOG_ALERT", 1},    {"LOG_CRIT", 2}, {"LOG_ERR", 3},
                        {"LOG_WARNING", 4},   {"LOG_NOTICE", 5},   {"LOG_INFO", 6}, {"LOG_DEBUG", 7},
                        {"LOG_EMERGENCY", 0}, {"LOG_CRITICAL", 2}, {"LOG_ERROR", 3}};
// Facility numbers; 8 to 20 are the developers' own facilities.
const Name kLogFac[] = {
    {"LOG_ZRLAPI", 0},   {"LOG_NMEA", 1},     {"LOG_RAWDATA", 2},   {"LOG_ASIC_IO", 3},
    {"LOG_RF_DEBUG", 4}, {"LOG_BBTEST", 5},   {"LOG_UNITTEST", 6},  {"LOG_DEV_HSM", 8},
    {"LOG_DEV_PE", 9},   {"LOG_DEV_ME", 10},  {"LOG_DEV_KF", 11},   {"LOG_DEV_ACQ", 12},
    {"LOG_DEV_TRK", 13}, {"LOG_DEV_NAV", 14}, {"LOG_DEV_TIME", 15}, {"LOG_DEV_ASST", 16},
    {"LOG_DEV_NV", 17},  {"LOG_DEV_PWR", 18}, {"LOG_DEV_SBAS", 19}, {"LOG_DEV_GLN", 20},
    {"LOG_USR1", 21},    {"LOG_USR2", 22},    {"LOG_USR3", 23},     {"LOG_USR4", 24},
    {"LOG_USR5", 25},    {"LOG_INTEGR", 0},
};
const u32 kFacilityFull = 0x3FEFF9F;
const Name kPsf[] = {{"PSF_NO_INFO", 0},
                     {"PSF_LOWER_DETECTION_THRESHOLDS", 0x40},
                     {"PSF_EXPECT_LARGE_CLOCK_OFFSET", 0x80},
                     {"PSF_PEDESTRIAN_VDR_ALLOWED", 0x400},
                     {"PSF_EARLY_MEASUREMENTS", 0x800},
                     {"PSF_ENABLE_LSQ", 0x1000},
                     {"PSF_ENABLE_WIDE_BINNING", 0x2000}};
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
const Name kClockVar[] = {{"REFERENCE", 0},
                          {"MEDIUM", 8},
                          {"HIGH", 16},
                          {"PSF_CLOCK_VARIATION_REFERENCE", 0},
                          {"PSF_CLOCK_VARIATION_MEDIUM", 8},
                          {"PSF_CLOCK_VARIATION_HIGH", 16},
                          {"PSF_CLOCK_VARIATION_UNUSED_3", 24}};
const Name kAnalogIf[] = {{"DISABLED", 0},
                          {"GPS", 0x100},
                          {"GLONASS", 0x200},
                          {"PSF_ANALOG_IF_OUTPUT_DISABLED", 0},
                          {"PSF_ANALOG_IF_OUTPUT_GPS", 0x100},
                          {"PSF_ANALOG_IF_OUTPUT_GLONASS", 0x200},
                          {"PSF_ANALOG_IF_OUTPUT_UNUSED_3", 0x300}};
const Name kSensors[] = {
    {"ZR_EXT_SENS_ACC_X", 0},
    {"ZR_EXT_SENS_ACC_Y", 1},
    {"ZR_EXT_SENS_ACC_Z", 2},
    {"ZR_EXT_SENS_GYRO_X", 3},
    {"ZR_EXT_SENS_GYRO_Y", 4},
    {"ZR_EXT_SENS_GYRO_Z", 5},
    {"ZR_EXT_SENS_BARO", 6},
    {"ZR_EXT_SENS_TEMP", 7},
    {"ZR_EXT_SENS_RANGE", 8},
    {"ZR_EXT_SENS_DELTA_POS", 9},
    {"ZR_EXT_SENS_LOCATION", 10},
    {"ZR_EXT_SENS_ALTITUDE", 11},
    {"ZR_EXT_SENS_VERTICAL_SPEED", 12},
    {"ZR_EXT_SENS_ALONG_TRACK_SPEED", 13},
    {"ZR_EXT_SENS_CROSS_TRACK_SPEED", 14},
    {"ZR_EXT_SENS_HEADING", 15},
    {"ZR_EXT_SENS_TURN_RATE", 16},
    {"ZR_EXT_SENS_MOVING", 17},
    {"ZR_EXT_SENS_TURNING", 18},
    {"ZR_EXT_SENS_MOUNT", 19},
};
const Name kGpsData[] = {
    {"ZR_GPS_DATA_NAV", 0x1},   {"ZR_GPS_DATA_ALM", 0x2},      {"ZR_GPS_DATA_TIME", 0x4},
    {"ZR_GPS_DATA_POS", 0x8},   {"ZR_GPS_DATA_IONO", 0x10},    {"ZR_GPS_DATA_UTC", 0x20},
    {"ZR_SBAS_DATA_ALM", 0x40}, {"ZR_GLONASS_DATA_ALM", 0x80}, {"ZR_QZSS_DATA_ALM", 0x100}};
const Name kFtBand[] = {{"ZR_FACT_TEST_BAND_GPS", 0}, {"ZR_FACT_TEST_BAND_GLONASS", 1}};
const Name kFtMode[] = {{"ZR_FACT_TEST_ONCE", 0}, {"ZR_FACT_TEST_CONT", 1}};
const Name kFtItems[] = {{"ZR_FACT_TEST_CW", 0},
                         {"ZR_FACT_TEST_CN0", 1},
                         {"ZR_FACT_TEST_FRQ", 2},
                         {"ZR_FACT_TEST_WER", 3},
                         {"ZR_FACT_TEST_ACQ", 4}};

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
    char name[256];
    u32 n = 0;
    for (const char* p = text;; ++p) {
        bool part = *p && (isalnum((unsigned char)*p) || *p == '_');
        if (part) {
            if (n < sizeof name - 1) name[n++] = *p;
            continue;
        }
        if (n) {
            name[n] = '\0';
            if (!fn(name, p)) return;
            n = 0;
        }
        if (!*p) return;
    }
}

u32 or_list(const Name* t, u32 n, const char* text) {
    u32 m = 0;
    for_each_name(text, [&](const char* name, const char*) {
        u32 v;
        if (lookup(t, n, name, &v)) m |= v;
        return true;
    });
    return m;
}

u32 bit_list(const Name* t, u32 n, const char* text) {
    u32 m = 0;
    for_each_name(text, [&](const char* name, const char*) {
        u32 v;
        if (lookup(t, n, name, &v)) m |= 1u << v;
        return true;
    });
    return m;
}

ZrctXml& X(ZrctJobContext* ctx) {
    return ctx->xml;
}
bool open(ZrctJobContext* ctx, int e) {
    return X(ctx).elemState[e] == ZRCT_T_START;
}

// The attribute's value, which must come as a quoted word.
bool value(ZrctJobContext* ctx, const char* missed) {
    if (ZrctXmlExpect(ctx, ZRCT_W_STRING)) return true;
    ZrctXmlMessage(ctx, -5, missed);
    return false;
}

// Reads the attributes of the current tag against a table of attribute records, each
// with its name as a member.
template <typename T, u32 Count>
int attributes(ZrctJobContext* ctx, const char* element, const T (&table)[Count], ZrctAttrHandler handler) {
    return zrct_xml_attributes(ctx, element, &table[0].name, Count, handler, (u32)sizeof(T));
}

// ---- hal ----

enum HalKind { kHalText, kHalLong, kHalBool, kHalSensors };

struct HalAttr {
    const char* name;
    HalKind kind;
    void* (*field)(GpsHal* h);
    u32 size;
};

#define HAL_FIELD(f) [](GpsHal* h) -> void* { return &h->f; }, (u32)sizeof(GpsHal::f)

const HalAttr kHalAttrs[] = {
    {"acPortName", kHalText, HAL_FIELD(acPortName)},
    {"lBaudRate", kHalLong, HAL_FIELD(lBaudRate)},
    {"acNmeaOutName", kHalText, HAL_FIELD(acNmeaOutName)},
    {"cLogEnabled", kHalBool, HAL_FIELD(cLogEnabled)},
    {"acLogDirectory", kHalText, HAL_FIELD(acLogDirectory)},
    {"acLogFileName", kHalText, HAL_FIELD(acLogFileName)},
    {"acXevDir", kHalText, HAL_FIELD(acXevDir)},
    {"xevFileName", kHalText, HAL_FIELD(xevFileName)},
    {"acNvStoDir", kHalText, HAL_FIELD(acNvStoDir)},
    {"acNvStoName", kHalText, HAL_FIELD(acNvStoName)},
    {"acEEDir", kHalText, HAL_FIELD(acEEDir)},
    {"acEEFileName", kHalText, HAL_FIELD(acEEFileName)},
    {"acAlmFile", kHalText, HAL_FIELD(acAlmFile)},
    {"SensorMask", kHalSensors, HAL_FIELD(SensorMask)},
    {"acSuplLogFullName", kHalText, HAL_FIELD(acSuplLogFullName)},
    {"cSuppressNvmemWrite", kHalBool, HAL_FIELD(cSuppressNvmemWrite)},
};

int hal_attr(ZrctJobContext* ctx, int i) {
    const HalAttr& a = kHalAttrs[i];
    if (!value(ctx, "HAL missed attrib value")) return 0;  // errors never stop the reading
    void* field = a.field(ctx->hal);
    switch (a.kind) {
        case kHalText:
            ZrctXmlValue(ctx, a.name, "s", field, a.size);
            break;
        case kHalLong:
            ZrctXmlValue(ctx, a.name, "l", field, a.size);
            break;
        case kHalBool:
            ZrctXmlValue(ctx, a.name, "b", field, a.size);
            break;
        case kHalSensors: {
            u32* mask = (u32*)field;
            const char* v = X(ctx).word;
            if (!*v) {
                *mask = 0xFFFFFFFF;
                break;
            }
            bool none = false;
            for_each_name(v, [&](const char* n, const char*) {
                if (strcmp(n, "ZR_EXT_SENS_NONE") == 0) none = true;
                return true;
            });
            *mask = none ? 0 : bit_list(kSensors, N(kSensors), v);
            break;
        }
    }
    return 0;
}

// ---- zrl ----

void set_bits(u32* word, u32 mask, u32 value) {
    *word = (*word & ~mask) | (value & mask);
}

// Each value is read as a text first; setter null means a feature bit (psfBit) that is on
// when the value is "true".
struct ZrlAttr {
    const char* name;
    void (*set)(ZrctEngCfg* c, const char* v);
    u32 psfBit;
};

long num(const char* v) {
    return strtol(v, nullptr, 10);
}
bool is_true(const char* v) {
    return strcmp(v, "true") == 0;
}

const ZrlAttr kZrlAttrs[] = {
    {"RfType", [](ZrctEngCfg* c, const char* v) { c->rfType = lookup_or(kRfTypes, N(kRfTypes), v, 0); }, 0},
    {"FrqPlan",
     [](ZrctEngCfg* c, const char* v) {
         c->frqPlan = 0;
         for (u32 k = 0; k < N(kFrqPlans); ++k)
             if (strcmp(kFrqPlans[k], v) == 0) c->frqPlan = k;
     },
     0},
    {"LogPriMask",
     [](ZrctEngCfg* c, const char* v) {
         u32 p = lookup_or(kLogPri, N(kLogPri), v, 7);
         c->logPriMask = (1u << (p + 1)) - 1;
     },
     0},
    {"LogFacMask",
     [](ZrctEngCfg* c, const char* v) {
         bool full = false;
         for_each_name(v, [&](const char* n, const char*) {
             if (!strcmp(n, "LOG_FACILITY_FULL") || !strcmp(n, "LOG_DEFAULT")) full = true;
             return true;
         });
         c->logFacMask = full ? kFacilityFull : bit_list(kLogFac, N(kLogFac), v);
     },
     0},
    // Accepted, without effect.
    {"AdsSyncInMode", [](ZrctEngCfg*, const char*) {}, 0},
    {"AdsSyncInUncUsec", [](ZrctEngCfg*, const char*) {}, 0},
    {"AdsUplinkTmOffMs", [](ZrctEngCfg*, const char*) {}, 0},
    {"RfAtt", [](ZrctEngCfg* c, const char* v) { c->rfAtt = lookup_or(kRfAtt, N(kRfAtt), v, 0); }, 0},
    {"PadNum", [](ZrctEngCfg* c, const char* v) { c->padNum = (u8)num(v); }, 0},
    {"pps-enable",
     [](ZrctEngCfg* c, const char* v) {
         if (is_true(v)) c->ppsEnable = 1;
     },
     0},
    {"pps-offset-ms", [](ZrctEngCfg* c, const char* v) { c->ppsOffsetMs = (s32)num(v); }, 0},
    {"pps-width-ns", [](ZrctEngCfg* c, const char* v) { c->ppsWidthNs = (s32)num(v); }, 0},
    {"nvmem-write-period-ms", [](ZrctEngCfg* c, const char* v) { c->nvmemWritePeriodMs = (s32)num(v); }, 0},
    {"count-in-offset-ppb", [](ZrctEngCfg* c, const char* v) { c->countInOffsetPpb = (s32)num(v); }, 0},
    {"burst-mode",
     [](ZrctEngCfg* c, const char* v) {
         unsigned a, b;
         char tail;
         if (sscanf(v, "true,%u,%u%c", &a, &b, &tail) == 2 && a < 256 && b < 256) {
             c->burstOn = 1;
             c->burst1 = (u8)a;
             c->burst2 = (u8)b;
         }
     },
     0},
    {"config_parameters",
     [](ZrctEngCfg* c, const char* v) {
         if (strlen(v) <= sizeof c->configParameters) {
             memset(c->configParameters, 0, sizeof c->configParameters);
             memcpy(c->configParameters, v, strlen(v));
         }
     },
     0},
    {"DynMode", [](ZrctEngCfg* c, const char* v) { c->dynMode = lookup_or(kDyn, N(kDyn), v, 0); }, 0},
    {"xev-cbee-qatest",
     [](ZrctEngCfg* c, const char* v) {
         if (is_true(v)) c->xevCbeeQatest = 1;
     },
     0},
    {"PlatformSpecificFlag",
     [](ZrctEngCfg* c, const char* v) {
         u32 psf = 0;
         for_each_name(v, [&](const char* n, const char* after) {
             if (strcmp(n, "PSF_HEX") == 0) {
                 psf += (u32)strtoul(after, nullptr, 0);
                 return false;
             }
             u32 bit;
             if (lookup(kPsf, N(kPsf), n, &bit)) psf |= bit;
             return true;
         });
         c->psf = psf;
     },
     0},
    {"PeriodicTimeOutSec", [](ZrctEngCfg* c, const char* v) { c->periodicTimeOutSec = (s16)num(v); }, 0},
    {"Wait4UserTimeoutSeconds",
     [](ZrctEngCfg* c, const char* v) { c->wait4UserTimeoutMs = (u32)num(v) * 1000; }, 0},
    {"WarmStandbyTimeout1Seconds",
     [](ZrctEngCfg* c, const char* v) { c->warmStandby1Ms = (u32)num(v) * 1000; }, 0},
    {"WarmStandbyTimeout2Seconds",
     [](ZrctEngCfg* c, const char* v) { c->warmStandby2Ms = (u32)num(v) * 1000; }, 0},
    {"psf-signal-strength",
     [](ZrctEngCfg* c, const char* v) {
         set_bits(&c->psf, 0x7, lookup_or(kSigStrength, N(kSigStrength), v, 0));
     },
     0},
    {"psf-clock-variation-model",
     [](ZrctEngCfg* c, const char* v) { set_bits(&c->psf, 0x18, lookup_or(kClockVar, N(kClockVar), v, 0)); },
     0},
    {"psf-enable-lower-detection-thresholds", nullptr, 0x40},
    {"psf-expect-large-clock-offset", nullptr, 0x80},
    {"psf-enable-analog-if-output",
     [](ZrctEngCfg* c, const char* v) { set_bits(&c->psf, 0x300, lookup_or(kAnalogIf, N(kAnalogIf), v, 0)); },
     0},
    {"psf-enable-ped-vdr", nullptr, 0x400},
    {"psf-early-measurements", nullptr, 0x800},
    {"psf-enable-least-squares", nullptr, 0x1000},
    {"psf-enable-wide-binning", nullptr, 0x2000},
    {"psf-derate-time-aiding", nullptr, 0x4000},
    {"psf-cw-fts-wide", nullptr, 0x8000},
    {"psf-recover-jobs-upon-bad-time", nullptr, 0x10000},
};

int zrl_attr(ZrctJobContext* ctx, int i) {
    const ZrlAttr& a = kZrlAttrs[i];
    ZrctEngCfg* c = X(ctx).cfg;
    if (!value(ctx, "ZRL missed attrib value")) return 0;
    char v[512];
    if (!ZrctXmlValue(ctx, a.name, "s", v, sizeof v)) return 0;
    if (a.set)
        a.set(c, v);
    else
        set_bits(&c->psf, a.psfBit, is_true(v) ? a.psfBit : 0);
    return 0;
}

// ---- job and task ----

enum { kJobId, kJobRepeat };
const char* const kJobAttrs[] = {"id", "repeat"};

int job_attr(ZrctJobContext* ctx, int i) {
    ZrctXml& x = X(ctx);
    if (!value(ctx, "Job missed attrib value")) return -5;
    if (i == kJobId) {
        if (strcmp(x.word, x.jobName) != 0) {
            zrct_xml_messagef(ctx, 13, "token job %s is skipped, where JobXmlConfig %s\n", x.word, x.jobName);
            return 13;
        }
        ZrctJobRecord* j = x.job;
        x.jobFound = true;
        j->taskCount = 0;
        j->curTask = 0;
        x.task = nullptr;
        x.asstBlock = nullptr;
        x.req = nullptr;
        for (u32 k = 0; k < ZRCT_ELEMENTS; ++k)
            if (k != E_ZRGPS) x.elemState[k] = 0;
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

enum { kTaskId, kTaskRepeat, kTaskRandomSleep };
const char* const kTaskAttrs[] = {"id", "repeat", "EnableRandomSleepBetweenInterations"};

int task_attr(ZrctJobContext* ctx, int i) {
    ZrctXml& x = X(ctx);
    ZrctTask* t = x.task;
    if (!value(ctx, "Task missed attrib value")) return -5;
    int ok = 0;
    if (i == kTaskId) {
        ok = 1;
        GpsHalStrCat(t->name, sizeof t->name, x.word);
    } else if (i == kTaskRepeat) {
        ok = ZrctXmlValue(ctx, "repeat", "h", &t->repeat, 2);
    } else {
        ok = ZrctXmlValue(ctx, kTaskAttrs[kTaskRandomSleep], "b", &t->randomSleep, 1);
    }
    return ok ? 0 : -3;
}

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
    memset(t, 0, sizeof *t);
    GpsHalStrCpy(t->name, sizeof t->name, j->name);
    if (j->name[0]) GpsHalStrCat(t->name, sizeof t->name, "-");
    t->repeat = 1;
    ZrctTaskInit(&t->req[0], ZRCT_REQ_PERIODIC, x.cfg);
    t->features = ctx->features;
    ZrctFarStartDefaults(&t->farStart);
    x.task = t;
    x.features = &t->features;
    x.asstBlock = nullptr;
    zrct_xml_messagef(ctx, 0, "***  INIT: Task \"%s\" cnt %d\n", t->name, j->taskCount);
    int r = zrct_xml_attributes(ctx, "task", kTaskAttrs, N(kTaskAttrs), task_attr);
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
    ZrctTask* t = X(ctx).task;
    if (!t) return nullptr;
    if (t->asstCount >= ZRCT_ASST) {
        zrct_xml_messagef(ctx, 13, "aiding item is skipped, a task holds at most %d\n", ZRCT_ASST);
        return nullptr;
    }
    return &t->asst[t->asstCount];
}

// A coordinate, or the age (field null).
struct PosAttr {
    const char* name;
    f64 ZrctAsstItem::*field;
};
const PosAttr kPosAttrs[] = {{"Lat", &ZrctAsstItem::lat},       {"Lon", &ZrctAsstItem::lon},
                             {"Alt", &ZrctAsstItem::alt},       {"HorAcc", &ZrctAsstItem::horAcc},
                             {"VerAcc", &ZrctAsstItem::verAcc}, {"AgeSec", nullptr}};
int pos_attr(ZrctJobContext* ctx, int i) {
    const PosAttr& p = kPosAttrs[i];
    ZrctAsstItem* a = &X(ctx).task->asst[X(ctx).task->asstCount];
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    if (p.field) return ZrctXmlValue(ctx, p.name, "f", &(a->*p.field), 8) ? 0 : -3;
    s32 age;
    if (!ZrctXmlValue(ctx, p.name, "l", &age, 4)) return -3;
    a->ageSec = (u32)age;
    return 0;
}

enum { kGpsTimeWeek, kGpsTimeTow };
const char* const kGpsTimeAttrs[] = {"WeekNum", "TowMs"};
int gps_time_attr(ZrctJobContext* ctx, int i) {
    ZrctAsstItem* a = &X(ctx).task->asst[X(ctx).task->asstCount];
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    s32 v;
    if (!ZrctXmlValue(ctx, kGpsTimeAttrs[i], "d", &v, 4)) return -3;
    if (i == kGpsTimeWeek)
        a->week = (u16)v;
    else
        a->towMs = (u32)v;
    return 0;
}

enum { kFreqOffset, kFreqUnc, kFreqAge };
const char* const kFreqAttrs[] = {"offst_ppb", "unc_ppb", "offst_age_sec"};
int freq_attr(ZrctJobContext* ctx, int i) {
    ZrctAsstItem* a = &X(ctx).task->asst[X(ctx).task->asstCount];
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    f64 v;
    if (!ZrctXmlValue(ctx, kFreqAttrs[i], "f", &v, 8)) return -3;
    if (i == kFreqOffset) {
        a->offsetPpb = (s32)v;
        a->freqValid = 4;
    } else if (i == kFreqUnc) {
        a->uncPpb = (u16)(s32)v;
    } else {
        if (v < 0) {
            ZrctXmlMessage(ctx, -2, "Field \"offst_age_sec\" is negative");
            return -2;
        }
        a->freqAgeSec = (u32)v;
    }
    return 0;
}

enum { kTimeWeek, kTimeTow };
const char* const kTimeAttrs[] = {"week", "tow"};
int time_attr(ZrctJobContext* ctx, int i) {
    ZrctAsstItem* a = X(ctx).asstBlock;
    if (!value(ctx, "TaskAsst missed attrib value")) return -5;
    u32 v;
    if (!ZrctXmlValue(ctx, kTimeAttrs[i], "u", &v, 4)) return -3;
    if (i == kTimeWeek)
        a->week = (u16)v;
    else
        a->towMs = v;
    return 0;
}

int fill_item(ZrctJobContext* ctx, const char* el, const char* const* names, u32 n, ZrctAttrHandler h,
              u32 kind, u32 stride = sizeof(const char*)) {
    ZrctAsstItem* a = asst_item(ctx);
    if (!a) return 0;
    int r = zrct_xml_attributes(ctx, el, names, n, h, stride);
    if (r == 0) {
        a->kind = kind;
        ++X(ctx).task->asstCount;
        return 0;
    }
    a->kind = 0;
    return r;
}

// ---- startup, features, far start ----

// A flag of the ignore word ("true" in any case sets it), or a value (setter).
struct StartupAttr {
    const char* name;
    u32 flag;
    void (*set)(ZrctStartupRec* r, const char* v);
};

u32 unum(const char* v) {
    return (u32)strtoul(v, nullptr, 10);
}

const StartupAttr kStartupAttrs[] = {
    {"ignore_pos", 0x1, nullptr},
    {"ignore_nav", 0x2, nullptr},
    {"ignore_time", 0x4, nullptr},
    {"ignore_ram_alm", 0x8, nullptr},
    {"ignore_osc", 0x10, nullptr},
    {"ignore_xev", 0x20, nullptr},
    {"ignore_rom_alm", 0x40, nullptr},
    {"ignore_iono", 0x80, nullptr},
    {"ignore_utc", 0x100, nullptr},
    {"rtc_error_ms", 0, [](ZrctStartupRec* r, const char* v) { r->rtcErrorMs = unum(v); }},
    {"pos_error", 0, [](ZrctStartupRec* r, const char* v) { r->posError = strcmp(v, "true") == 0; }},
    {"ignore_terrain", 0x800, nullptr},
    {"pos_age_sec", 0, [](ZrctStartupRec* r, const char* v) { r->posAgeSec = unum(v); }},
    {"ignore_osc_if_bad_uid", 0x200, nullptr},
    {"osc_offset_ppb", 0, [](ZrctStartupRec* r, const char* v) { r->oscOffsetPpb = unum(v); }},
    {"osc_age_sec", 0, [](ZrctStartupRec* r, const char* v) { r->oscAgeSec = unum(v); }},
    {"osc_unc_ppb", 0, [](ZrctStartupRec* r, const char* v) { r->oscUncPpb = unum(v); }},
    {"ignore_calibration", 0x1000, nullptr},
    {"ignore_eeim", 0x400, nullptr},
    {"delete_pos", 0x10000, nullptr},
    {"delete_nav", 0x20000, nullptr},
};

int startup_attr(ZrctJobContext* ctx, int i) {
    const StartupAttr& a = kStartupAttrs[i];
    ZrctTask* t = X(ctx).task;
    if (!value(ctx, "TaskStartup missed attrib value")) return -5;
    if (!X(ctx).word[0]) {
        ZrctXmlMessage(ctx, 13, "TaskStartup empty attrib value is skipped");
        return 13;
    }
    char v[16];
    GpsHalStrCpy(v, sizeof v, X(ctx).word);
    if (a.set)
        a.set(&t->startup, v);
    else if (strcasecmp(v, "true") == 0)
        t->startup.ignore |= a.flag;
    return 0;
}

struct FeatureAttr {
    const char* name;
    u32 ZrctFeatures::*field;
};
const FeatureAttr kFeatureAttrs[] = {
    {"enable_low_power", &ZrctFeatures::lowPower},
    {"enable_stitching", &ZrctFeatures::stitching},
    {"enable_false_alarms", &ZrctFeatures::falseAlarms},
    {"enable_hahm_mode", &ZrctFeatures::hahmMode},
    {"enable_propagate1s", &ZrctFeatures::propagate1s},
    {"enable_low_power_ext", &ZrctFeatures::lowPowerExt},
    {"highest_elevation", &ZrctFeatures::highestElevation},
    {"enable_low_power_test_mode", &ZrctFeatures::lowPowerTestMode},
    {"enable_flight_mode", &ZrctFeatures::flightMode},
    {"enable_xev_update_calibration", &ZrctFeatures::xevUpdateCalibration},
};
int feature_attr(ZrctJobContext* ctx, int i) {
    const FeatureAttr& a = kFeatureAttrs[i];
    if (!value(ctx, "TaskFeature missed attrib value")) return -5;
    u8 b;
    if (!ZrctXmlValue(ctx, a.name, "b", &b, 1)) return -3;
    X(ctx).features->*a.field = b ? 0 : 1;
    return 0;
}

// The switch itself ("true" or "1" is on), or a number of seconds.
struct FarStartAttr {
    const char* name;
    u32 ZrctFarStart::*field;
};
const FarStartAttr kFarStartAttrs[] = {
    {"enabled", &ZrctFarStart::enabled},
    {"trust_pos_for_sec", &ZrctFarStart::trustPosSec},
    {"clear_pos_after_sec", &ZrctFarStart::clearPosSec},
    {"period_in_sec", &ZrctFarStart::periodSec},
    {"duration_in_sec", &ZrctFarStart::durationSec},
};
int far_start_attr(ZrctJobContext* ctx, int i) {
    const FarStartAttr& a = kFarStartAttrs[i];
    ZrctFarStart* f = X(ctx).task ? &X(ctx).task->farStart : &ctx->farStart;
    if (!value(ctx, "TaskFarStart missed attrib value")) return -5;
    const char* v = X(ctx).word;
    if (a.field == &ZrctFarStart::enabled) {
        f->enabled = (!strcmp(v, "true") || !strcmp(v, "1")) ? 0 : 1;
        return 0;
    }
    s32 n;
    if (!ZrctXmlValue(ctx, a.name, "d", &n, 4)) return -3;
    f->*a.field = (u32)n;
    return 0;
}

// ---- requests ----

enum { kDrop = 1, kIgnore = 2 };

// kinds: a bit per descriptor kind the attribute applies to (0: all); other: what the
// other kinds do with it. set stores the value: 0, or 13 when it does not convert.
struct ReqAttr {
    const char* name;
    u32 kinds;
    int other;
    int (*set)(ZrctJobContext* ctx, const char* name, ZrctReqDesc* d);
};

const u32 kPeriodicKinds = 1u << ZRCT_REQ_PERIODIC | 1u << ZRCT_REQ_MEAS_PERIODIC;

int get_l(ZrctJobContext* ctx, const char* name, s32* v) {
    return ZrctXmlValue(ctx, name, "l", v, 4);
}
int get_h(ZrctJobContext* ctx, const char* name, s16* v) {
    return ZrctXmlValue(ctx, name, "h", v, 2);
}
int get_u(ZrctJobContext* ctx, const char* name, u32* v) {
    return ZrctXmlValue(ctx, name, "u", v, 4);
}
const char* word(ZrctJobContext* ctx) {
    return X(ctx).word;
}

const ReqAttr kReqAttrs[] = {
    {"timeout", 0, 0,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s32 l;
         if (!get_l(ctx, n, &l)) return 13;
         if (d->kind == ZRCT_REQ_PERIODIC)
             d->params.periodic.periodicTimeout = (s16)l;
         else
             d->timeout = l;
         return 0;
     }},
    {"acc",
     1u << ZRCT_REQ_PERIODIC | 1u << ZRCT_REQ_SINGLE | 1u << ZRCT_REQ_MEAS_SINGLE |
         1u << ZRCT_REQ_MEAS_PERIODIC,
     kIgnore,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s32 l;
         if (!get_l(ctx, n, &l)) return 13;
         ZrctReqParams& p = d->params;
         switch (d->kind) {
             case ZRCT_REQ_PERIODIC:
                 p.periodic.accuracy = l;
                 break;
             case ZRCT_REQ_MEAS_PERIODIC:
                 p.measPeriodic.accuracy = l;
                 break;
             case ZRCT_REQ_SINGLE:
                 p.single.accuracy = l;
                 break;
             default:
                 p.measSingle.accuracy = l;
                 break;
         }
         return 0;
     }},
    {"PRN", 1u << ZRCT_REQ_FTEST, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s16 h;
         if (!get_h(ctx, n, &h)) return 13;
         d->params.ftest.prn = h;
         return 0;
     }},
    {"ZR_FACT_TEST_ITEMS", 1u << ZRCT_REQ_FTEST, kDrop,
     [](ZrctJobContext* ctx, const char*, ZrctReqDesc* d) {
         d->params.ftest.items = lookup_or(kFtItems, N(kFtItems), word(ctx), 3);
         return 0;
     }},
    {"ZR_FACT_TEST_MODE", 1u << ZRCT_REQ_FTEST, kDrop,
     [](ZrctJobContext* ctx, const char*, ZrctReqDesc* d) {
         d->params.ftest.mode = lookup_or(kFtMode, N(kFtMode), word(ctx), 1);
         return 0;
     }},
    {"period", kPeriodicKinds, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         u32 u;
         if (!get_u(ctx, n, &u)) return 13;
         if (d->kind == ZRCT_REQ_PERIODIC)
             d->params.periodic.periodMs = u;
         else
             d->params.measPeriodic.periodMs = u;
         return 0;
     }},
    {"fixcount", kPeriodicKinds, kIgnore,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s32 l;
         if (!get_l(ctx, n, &l)) return 13;
         if (d->kind == ZRCT_REQ_PERIODIC)
             d->params.periodic.fixCountLimit = l;
         else
             d->params.measPeriodic.fixCountLimit = l;
         return 0;
     }},
    {"validfix", kPeriodicKinds, kIgnore,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s32 l;
         if (!get_l(ctx, n, &l)) return 13;
         if (d->kind == ZRCT_REQ_PERIODIC)
             d->params.periodic.validFixLimit = l;
         else
             d->params.measPeriodic.validFixLimit = l;
         return 0;
     }},
    {"duration_sec", 0, 0,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s32 l;
         if (!get_l(ctx, n, &l)) return 13;
         d->timeout = l;
         return 0;
     }},
    {"avg_int_sec", 1u << ZRCT_REQ_FTEST, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s16 h;
         if (!get_h(ctx, n, &h)) return 13;
         d->params.ftest.avgIntervalSec = h;
         return 0;
     }},
    {"gsv_rate", 0, 0,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s16 h;
         if (!get_h(ctx, n, &h)) return 13;
         d->gsvRate = h;
         return 0;
     }},
    {"PeriodicTimeOutSec", 1u << ZRCT_REQ_PERIODIC, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s16 h;
         if (!get_h(ctx, n, &h)) return 13;
         d->params.periodic.periodicTimeout = h;
         return 0;
     }},
    {"prefer_coarse_time", 1u << ZRCT_REQ_MEAS_SINGLE | 1u << ZRCT_REQ_MEAS_PERIODIC, kIgnore,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         u8 b;
         if (!ZrctXmlValue(ctx, n, "b", &b, 1)) return 13;
         if (d->kind == ZRCT_REQ_MEAS_SINGLE)
             d->params.measSingle.preferCoarseTime = b;
         else
             d->params.measPeriodic.preferCoarseTime = b;
         return 0;
     }},
    {"age", 1u << ZRCT_REQ_SINGLE, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s16 h;
         if (!get_h(ctx, n, &h)) return 13;
         d->params.single.ageSec = (u32)(s32)h;
         return 0;
     }},
    {"data", 1u << ZRCT_REQ_GPS_DATA, kDrop,
     [](ZrctJobContext* ctx, const char*, ZrctReqDesc* d) {
         const char* v = word(ctx);
         d->params.gpsData.dataMask = *v ? or_list(kGpsData, N(kGpsData), v) : 0xFFFFFFFF;
         return 0;
     }},
    {"init_freq", 1u << ZRCT_REQ_FREQ_SCAN, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         return get_l(ctx, n, &d->params.freqScan.startHz) ? 0 : 13;
     }},
    {"end_freq", 1u << ZRCT_REQ_FREQ_SCAN, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         return get_l(ctx, n, &d->params.freqScan.endHz) ? 0 : 13;
     }},
    {"step_freq", 1u << ZRCT_REQ_FREQ_SCAN, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         return get_u(ctx, n, &d->params.freqScan.stepHz) ? 0 : 13;
     }},
    {"acq_time", 1u << ZRCT_REQ_FREQ_SCAN, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         return get_u(ctx, n, &d->params.freqScan.acqTimeMs) ? 0 : 13;
     }},
    {"band", 1u << ZRCT_REQ_FREQ_SCAN, kDrop,
     [](ZrctJobContext* ctx, const char*, ZrctReqDesc* d) {
         d->params.freqScan.bandGps = lookup_or(kFtBand, N(kFtBand), word(ctx), 0) == 1 ? 0 : 1;
         return 0;
     }},
    {"FCN", 1u << ZRCT_REQ_FTEST, kDrop,
     [](ZrctJobContext* ctx, const char* n, ZrctReqDesc* d) {
         s16 h;
         if (!get_h(ctx, n, &h)) return 13;
         // GLONASS frequency channel -7..6 as its satellite slot 52..65.
         d->params.ftest.glonassSlot = (s16)((h >= -7 && h <= 6) ? 59 + h : 0);
         return 0;
     }},
};

int req_attr(ZrctJobContext* ctx, int i) {
    const ReqAttr& a = kReqAttrs[i];
    ZrctReqDesc* d = X(ctx).req;
    bool stopAfter =
        !strcmp(a.name, "fixcount") || !strcmp(a.name, "validfix") || !strcmp(a.name, "duration_sec");
    if (!value(ctx, stopAfter ? "StopAfter missed attrib value" : "TaskReq missed attrib value")) return -5;
    s32 k = d->kind;
    bool applies = a.kinds == 0 || (k >= 0 && k < 32 && ((a.kinds >> k) & 1));
    if (!applies && a.other == kDrop) {
        zrct_xml_messagef(ctx, 13, "token parameter %s is not for this request\n", a.name);
        return 13;
    }
    if (!applies) return 0;
    return a.set(ctx, a.name, d);
}

s32 req_kind(int e) {
    switch (e) {
        case E_REQ_POS_SINGLE:
            return ZRCT_REQ_SINGLE;
        case E_REQ_POS:
            return ZRCT_REQ_PERIODIC;
        case E_REQ_MEAS_SINGLE:
            return ZRCT_REQ_MEAS_SINGLE;
        case E_REQ_MEAS:
            return ZRCT_REQ_MEAS_PERIODIC;
        case E_REQ_ASST:
            return ZRCT_REQ_RQD_ASST;
        case E_REQ_FTEST:
            return ZRCT_REQ_FTEST;
        case E_REQ_CNTIN:
            return ZRCT_REQ_CNTIN;
        case E_REQ_BENCH:
            return ZRCT_REQ_BENCH;
        case E_REQ_ZRL_DATA:
            return ZRCT_REQ_GPS_DATA;
        case E_REQ_FREQ_SCAN:
            return ZRCT_REQ_FREQ_SCAN;
        default:
            return ZRCT_REQ_NONE;
    }
}

int req_start(ZrctJobContext* ctx, int e) {
    ZrctXml& x = X(ctx);
    ZrctTask* t = x.task;
    x.req = nullptr;
    if (!t) return 0;
    if (t->reqCount >= ZRCT_REQS) {
        zrct_xml_messagef(ctx, 13, "request is skipped, a task holds at most %d\n", ZRCT_REQS);
        return 0;
    }
    // The kind's defaults; the other parameters keep what the descriptor held.
    ZrctReqDesc* d = &t->req[t->reqCount];
    s32 k = req_kind(e);
    d->kind = k;
    ZrctReqParams& p = d->params;
    switch (k) {
        case ZRCT_REQ_SINGLE:
            p.single.accuracy = 50;
            p.single.ageSec = 0;
            break;
        case ZRCT_REQ_PERIODIC:
            p.periodic.periodMs = 1000;
            p.periodic.periodicTimeout = x.cfg->periodicTimeOutSec;
            p.periodic.accuracy = p.periodic.validFixLimit = p.periodic.fixCountLimit = -1;
            break;
        case ZRCT_REQ_MEAS_SINGLE:
            p.measSingle.accuracy = 50;
            p.measSingle.enhanced = p.measSingle.preferCoarseTime = 0;
            break;
        case ZRCT_REQ_MEAS_PERIODIC:
            p.measPeriodic.periodMs = 1000;
            p.measPeriodic.accuracy = 50;
            p.measPeriodic.validFixLimit = p.measPeriodic.fixCountLimit = -1;
            p.measPeriodic.enhanced = p.measPeriodic.preferCoarseTime = 0;
            break;
        case ZRCT_REQ_FTEST:
            p.ftest.prn = 27;
            p.ftest.items = 3;
            p.ftest.mode = 1;
            p.ftest.avgIntervalSec = 10;
            p.ftest.glonassSlot = 255;
            break;
        case ZRCT_REQ_GPS_DATA:
            p.gpsData.dataMask = 0xFFFFFFFF;
            break;
        case ZRCT_REQ_FREQ_SCAN:
            p.freqScan.startHz = -3000000;
            p.freqScan.endHz = 3000000;
            p.freqScan.stepHz = 1000;
            p.freqScan.acqTimeMs = 250;
            p.freqScan.bandGps = 1;
            break;
        default:
            break;
    }
    x.req = d;
    return 0;
}

int req_end(ZrctJobContext* ctx, int e) {
    ZrctXml& x = X(ctx);
    if (!x.req) return 0;
    ZrctAttrHandler h = e == E_REQ_BENCH ? nullptr : req_attr;
    int r = attributes(ctx, kElements[e], kReqAttrs, h);
    if (r == 0) ++x.task->reqCount;
    x.req = nullptr;
    return r < 0 ? r : 0;
}

// ---- remap ----

enum { kRemapIn, kRemapOut };
const char* const kRemapAttrs[] = {"in", "out"};
int remap_attr(ZrctJobContext* ctx, int i) {
    ZrctXml& x = X(ctx);
    if (!value(ctx, "ZRL HA REMAP missed attrib value")) return -5;
    s32 v;
    if (!ZrctXmlValue(ctx, kRemapAttrs[i], "d", &v, 4)) return 13;
    if (i == kRemapIn)
        x.remapEntry.in = v;
    else
        x.remapEntry.out = v;
    x.remapSeen |= 1u << i;
    return 0;
}

int remap_end(ZrctJobContext* ctx) {
    ZrctXml& x = X(ctx);
    int r = zrct_xml_attributes(ctx, "remap", kRemapAttrs, N(kRemapAttrs), remap_attr);
    if (r < 0) return r;
    if (x.remapSeen != 3) {
        const char* which = x.remapSeen == 0 ? "in\" and \"out" : x.remapSeen == 1 ? "out" : "in";
        zrct_xml_messagef(ctx, 13, "<remap> attribute \"%s\" missing\n", which);
        return 0;
    }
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

int zrct_xml_element(ZrctJobContext* ctx, int e, int kind) {
    ZrctXml& x = X(ctx);
    if (e >= 2 && !open(ctx, E_ZRGPS)) {
        ZrctXmlMessage(ctx, -3, "missed zrgps token");
        return -3;
    }
    bool start = kind == ZRCT_T_START;
    bool inJob = open(ctx, E_JOB);
    int r = 0;
    bool keepClosed = false;
    switch (e) {
        case E_XML:
        case E_ZRGPS:
        case E_STOP_AFTER:
            break;
        case E_JOB:
            if (start) {
                r = zrct_xml_attributes(ctx, "job", kJobAttrs, N(kJobAttrs), job_attr);
                if (!x.job) {
                    ZrctXmlMessage(ctx, 13, "TKM is disabled");
                    r = -3;
                }
                keepClosed = x.elemState[E_JOB] != ZRCT_T_START;
                if (r == 13) r = 0;
            }
            break;
        case E_HAL:
            if (start)
                x.halOpen = true;
            else {
                attributes(ctx, "hal", kHalAttrs, hal_attr);
                x.halOpen = false;
            }
            break;
        case E_ZRL:
            attributes(ctx, "zrl", kZrlAttrs, zrl_attr);
            break;
        case E_POS:
            if (!start && inJob)
                r = fill_item(ctx, "pos", &kPosAttrs[0].name, N(kPosAttrs), pos_attr, 2, sizeof(PosAttr));
            break;
        case E_GPS_TIME:
            if (!inJob) break;
            if (start) {
                ZrctAsstItem* a = asst_item(ctx);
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
                if (r == 0) x.asstBlock->kind = 1;
            }
            break;
        case E_ASST:
            if (start && inJob) {
                ZrctAsstItem* a = asst_item(ctx);
                if (a) {
                    memset(a, 0, sizeof *a);
                    a->horAcc = 10000;
                    a->verAcc = 3000;
                    zrct_xml_messagef(ctx, 0, "***  INIT: Asst cnt %d\n", x.task->asstCount);
                }
                x.asstBlock = a;
            }
            break;
        case E_STARTUP:
            if (!start && inJob && x.task) r = attributes(ctx, "startup", kStartupAttrs, startup_attr);
            break;
        case E_FEATURES:
            if (!start && inJob) r = attributes(ctx, "features", kFeatureAttrs, feature_attr);
            break;
        case E_ZRL_FEATURES:
            if (!start) r = attributes(ctx, "zrl_features", kFeatureAttrs, feature_attr);
            break;
        case E_FAR_START:
            if (!start && inJob) r = attributes(ctx, "far_start", kFarStartAttrs, far_start_attr);
            break;
        case E_TASK:
            if (!inJob) break;
            if (start) {
                r = task_start(ctx);
                if (r == 13) r = 0;
                keepClosed = x.task == nullptr;
            } else if (x.elemState[E_TASK] == ZRCT_T_START && x.task) {
                ++x.job->taskCount;
            }
            break;
        case E_REMAP_LIST:
            if (x.task && open(ctx, E_TASK)) {
                if (start)
                    req_start(ctx, e);
                else
                    r = req_end(ctx, e);
            }
            break;
        case E_REMAP:
            if (start)
                x.remapSeen = 0;
            else
                r = remap_end(ctx);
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
            if (start)
                req_start(ctx, e);
            else
                r = req_end(ctx, e);
            break;
        default:
            zrct_xml_messagef(ctx, -14, "%s token \"%s\" is not supported\n",
                              e >= 0 && e < ZRCT_ELEMENTS ? kElements[e] : "?", x.token);
            break;
    }
    x.elemState[e] = keepClosed ? 0 : (u32)kind;
    x.keywords = kElements;
    x.keywordCount = ZRCT_ELEMENTS;
    x.keywordStride = sizeof(const char*);
    return r;
}
