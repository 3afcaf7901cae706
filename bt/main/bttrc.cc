/* Trace levels: the layer-id map, applying a level list, and the start-up rule that takes
 * the levels from properties or from the boot file's "bt.trace" lines. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bttrc_setters.h"
#include "gki.h"
#include "platform/platform.h"
#include "scru.h"
#include "vmk_cfg.h"

const tBTTRC_FUNC_MAP bttrc_set_level_map[] = {
    {2, 3, BTU_SetTraceLevel, "TRC_HCI"},
    {4, 4, L2CA_SetTraceLevel, "TRC_L2CAP"},
    {5, 6, PORT_SetTraceLevel, "TRC_RFCOMM"},
    {7, 7, OBX_SetTraceLevel, "TRC_OBEX"},
    {8, 8, NULL, "TRC_AVCT"},
    {9, 9, AVDT_SetTraceLevel, "TRC_AVDT"},
    {10, 10, AVRC_SetTraceLevel, "TRC_AVRC"},
    {11, 12, NULL, "TRC_AVDT_SCB"},
    {13, 13, A2D_SetTraceLevel, "TRC_A2D"},
    {14, 14, BIP_SetTraceLevel, "TRC_BIP"},
    {15, 15, BNEP_SetTraceLevel, "TRC_BNEP"},
    {16, 16, BPP_SetTraceLevel, "TRC_BPP"},
    {17, 22, BTM_SetTraceLevel, "TRC_BTM"},
    {23, 23, DUN_SetTraceLevel, "TRC_DUN"},
    {28, 28, GAP_SetTraceLevel, "TRC_GAP"},
    {29, 29, GOEP_SetTraceLevel, "TRC_GOEP"},
    {33, 33, PAN_SetTraceLevel, "TRC_PAN"},
    {34, 34, NULL, "TRC_SAP"},
    {35, 35, SDP_SetTraceLevel, "TRC_SDP"},
    {39, 39, AMP_SetTraceLevel, "TRC_AMP"},
    {40, 61, BTAPP_SetTraceLevel, "TRC_BTAPP"},
    {62, 62, ZQE_SetProtocolTrace, "TRC_PROTOCOL"},
    {0, 0, NULL, NULL},
};

const UINT16 bttrc_map_size = sizeof bttrc_set_level_map / sizeof bttrc_set_level_map[0];

UINT8 BTAPP_SetTraceLevel(UINT8 level) {
    if (level != BT_TRACE_LEVEL_QUERY) appl_trace_level = level;
    return appl_trace_level;
}

tBTTRC_LEVEL* BTA_SysSetTraceLevel(tBTTRC_LEVEL* p_levels) {
    for (tBTTRC_LEVEL* p = p_levels; p != NULL && p->layer_id != 0; p++) {
        const tBTTRC_FUNC_MAP* row = bttrc_set_level_map;
        while (row->layer_id_start != 0 && row->layer_id_end < p->layer_id) row++;
        if (row->layer_id_start == 0 || row->p_f == NULL || p->layer_id < row->layer_id_start) continue;
        LogMsg(LOGMSG_SEV_DEBUG, "BTA_SysSetTraceLevel( id:%d, level:%d ): setting/reading", p->layer_id,
               p->level);
        p->level = row->p_f(p->level);
    }
    return p_levels;
}

int vmk_cfg_get_trace_prop(void) {
    char v[PROPERTY_VALUE_MAX];
    if (get_property_by_name("service.qntr.bt.TRC_BTAPP", v, NULL) == 0) return 0;
    tBTTRC_LEVEL levels[sizeof bttrc_set_level_map / sizeof bttrc_set_level_map[0]];
    memset(levels, 0, sizeof levels);
    int n = 0;
    for (const tBTTRC_FUNC_MAP* row = bttrc_set_level_map; row->trc_name != NULL; row++) {
        char name[PROPERTY_KEY_MAX];
        snprintf(name, sizeof name, "service.qntr.bt.%s", row->trc_name);
        if (property_get(name, v, NULL) > 0) {
            levels[n].layer_id = row->layer_id_start;
            scru_ascii_2_uint(v, 1, &levels[n].level);
            n++;
        }
    }
    BTA_SysSetTraceLevel(levels);
    __android_log_print(ANDROID_LOG_INFO, VMK_CFG_TAG,
                        "[bttrc] Set Trace Levels for %d modules. map size: %d", n, bttrc_map_size);
    return 1;
}

int vmk_cfg_set_trace_conf(int opt_idx, const char* name, const char* value) {
    char copy[48];
    snprintf(copy, sizeof copy, "%s", value ? value : "");
    char* save = NULL;
    char* layer = strtok_r(copy, ":\r\n\t", &save);
    if (layer == NULL) return -1;
    char* lvl = strtok_r(NULL, ":\r\n\t", &save);
    const tBTTRC_FUNC_MAP* row;
    for (row = bttrc_set_level_map; row->trc_name != NULL; row++)
        if (strcmp(row->trc_name, layer) == 0) break;
    if (row->trc_name == NULL) return -1;
    /* a level that is no hex number is refused and the layer keeps its level */
    if (lvl != NULL && strspn(lvl, "0123456789abcdefABCDEF") != strlen(lvl)) {
        __android_log_print(ANDROID_LOG_WARN, VMK_CFG_TAG,
                            "vmk_cfg_set_trace_conf(): level >%s< of %s is not hex", lvl, layer);
        return -1;
    }
    tBTTRC_LEVEL pair[2] = {{row->layer_id_start, 0}, {0, 0}};
    if (lvl != NULL) scru_ascii_2_uint(lvl, 1, &pair[0].level);
    BTA_SysSetTraceLevel(pair);
    return 1;
}

void ZQE_InitTraceLevels(void) {
    if (vmk_cfg_get_trace_prop() != 0) {
        if (zqe_appl_cfg.p_conf_params != NULL) {
            GKI_os_free(zqe_appl_cfg.p_conf_params);
            zqe_appl_cfg.p_conf_params = NULL;
        }
        return;
    }
    if (zqe_appl_cfg.p_conf_params != NULL) {
        int r = vmk_cfg_set_by_idx_conf(conf_table, zqe_appl_cfg.p_conf_params, 4);
        if (r < 0) LogMsg(LOGMSG_SEV_DEBUG, "[bttrc] using compile default trace settings");
        GKI_os_free(zqe_appl_cfg.p_conf_params);
        zqe_appl_cfg.p_conf_params = NULL;
        LogMsg(LOGMSG_SEV_DEBUG, "ZQE_InitTraceLevels(): freed p_conf_params");
        return;
    }
    LogMsg(LOGMSG_SEV_DEBUG, "[bttrc] using compile default trace settings");
}
