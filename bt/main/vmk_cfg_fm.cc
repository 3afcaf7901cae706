/* FM receiver tuning values from "service.qntr.fm." properties, each with its default and
 * validity range, so that the FM code always gets a usable value. */
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "vmk_cfg.h"

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, VMK_CFG_TAG, __VA_ARGS__)

static int fm_read(const char* fn, const char* name, const char* def, char* v) {
    vmk_cfg_get_property(name, v, def);
    LOGI("%s: %s=%s", fn, name, v);
    return atoi(v);
}

int VMK_CfgGetFmPiMatchTimeout(void) {
    char v[PROPERTY_VALUE_MAX];
    int n = fm_read("VMK_CfgGetFmPiMatchTimeout", "service.qntr.fm.pi_timeout_cnt", "5", v);
    if (n >= 1 && n <= 20) return n * 9700;
    LOGI("Out of range: %d, Keep default value %d = %dms => %dcnt", n, 5, 1500, 48500);
    return 48500;
}

UINT8 VMK_CfgGetFmAfSnrTolerance(void) {
    char v[PROPERTY_VALUE_MAX];
    return (UINT8)fm_read("VMK_CfgGetFmAfSnrTolerance", "service.qntr.fm.af_snrtolerance", "0", v);
}

UINT8 VMK_CfgGetFmAfSnrThresh(void) {
    char v[PROPERTY_VALUE_MAX];
    UINT8 b = (UINT8)fm_read("VMK_CfgGetFmAfSnrThresh", "service.qntr.fm.af_snrthresh", "127", v);
    UINT8 r = b == 127 ? 16 : b;
    LOGI("VMK_CfgGetFmAfSnrThresh : af_snr_thresh : return %d", r);
    return r;
}

UINT8 VMK_CfgGetFmAfRssiThresh(void) {
    char v[PROPERTY_VALUE_MAX];
    UINT8 b = (UINT8)fm_read("VMK_CfgGetFmAfRssiThresh", "service.qntr.fm.af_rssithresh", "105", v);
    return (b & 0x80) ? 105 : b;
}

INT8 VMK_CfgGetFmSnrThresh(void) {
    char v[PROPERTY_VALUE_MAX];
    UINT8 b = (UINT8)fm_read("VMK_CfgGetFmSnrThresh", "service.qntr.fm.snr_thresh", "127", v);
    return (b & 0x80) ? 32 : (INT8)b;
}

typedef struct {
    const char* name;
    const char* def;
    int lo, hi; /* accepted range of the value (or of its low byte when low_byte) */
    UINT8 low_byte;
    int also; /* one more accepted low byte (255 for start_mute), -1 for none */
    INT8 fallback;
} tFM_BLNDMUTE_ROW;

static const tFM_BLNDMUTE_ROW fm_rows[8] = {
    {"service.qntr.fm.start_snr", "50", 0, 63, 1, -1, 50},
    {"service.qntr.fm.stop_snr", "35", 0, 63, 1, -1, 35},
    {"service.qntr.fm.start_rssi", "-56", -128, 127, 0, -1, -56},
    {"service.qntr.fm.stop_rssi", "-85", -128, 127, 0, -1, -85},
    {"service.qntr.fm.start_mute", "10", 0, 63, 1, 255, 10},
    {"service.qntr.fm.stop_atten", "30", -128, 127, 0, -1, 30},
    {"service.qntr.fm.mute_rate", "9", 0, 63, 1, -1, 9},
    {"service.qntr.fm.snr40", "-81", -128, 127, 0, -1, -81},
};

void vmk_cfg_get_fm_blndmute_config(INT8* p_record) {
    for (int i = 0; i < 8; i++) {
        const tFM_BLNDMUTE_ROW* r = &fm_rows[i];
        char v[256];
        memset(v, 0, sizeof v);
        vmk_cfg_get_property(r->name, v, r->def);
        LOGI("vmk_cfg_get_fm_property: %s=%s", r->name, v);
        int n = atoi(v);
        int x = r->low_byte ? (int)(UINT8)n : n;
        if ((x >= r->lo && x <= r->hi) || (r->also >= 0 && x == r->also))
            p_record[i] = (INT8)(UINT8)x;
        else
            p_record[i] = r->fallback;
    }
}

int VMK_CfgGetFmBlndmuteIfNeeded(INT8* p_record) {
    char v[PROPERTY_VALUE_MAX];
    int n = fm_read("VMK_CfgGetFmBlndmuteIfNeeded", "service.qntr.fm.set_blndmute", "0", v);
    int ret = (INT8)(UINT8)n == 1 ? 1 : 0;
    vmk_cfg_get_fm_blndmute_config(p_record);
    return ret;
}
