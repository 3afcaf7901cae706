/* The device manager's own control block and events. */
#ifndef BTA_DM_INT_H
#define BTA_DM_INT_H

#include "bta_api.h"
#include "bta_sys.h"
#include "gki.h"

#define BTA_DM_API_ENABLE_EVT ((BTA_ID_DM << 8) | 0)
#define BTA_DM_API_DISABLE_EVT ((BTA_ID_DM << 8) | 1)
#define BTA_DM_API_UPDATE_EIR_UUID_EVT ((BTA_ID_DM << 8) | 23)

#define BTA_MAX_SERVICE_ID 28
extern const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID];
extern const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_MAX_SERVICE_ID - 1];

#define BTA_EIR_SERVER_NUM_CUSTOM_UUID 8
#define BTA_DM_EIR_QNTR_SPEC_MAX 237

typedef struct {
    BT_HDR hdr;
    UINT8 is_add;
    tBT_UUID uuid;
} tBTA_DM_API_UPDATE_EIR_UUID;

typedef struct {
    UINT8 bta_dm_eir_min_name_len;
    UINT32 uuid_mask[2]; /* services allowed in the EIR */
    UINT8 bta_dm_eir_flag_len;
    const UINT8* bta_dm_eir_flags;
    UINT8 bta_dm_eir_manufac_spec_len;
    const UINT8* bta_dm_eir_manufac_spec;
} tBTA_DM_EIR_CONF;
extern const tBTA_DM_EIR_CONF* p_bta_dm_eir_cfg;

typedef struct {
    UINT32 eir_uuid[2]; /* services whose 16-bit UUIDs go into the EIR */
    tBT_UUID custom_uuid[BTA_EIR_SERVER_NUM_CUSTOM_UUID];
    UINT8* p_qntr_spec; /* {total, items {type, len, data}}, or NULL */
    /* no EIR is written while either runs */
    TIMER_LIST_ENT app_ready_timer;
    UINT8 app_ready_timer_running;
    UINT8 disable_timer_running;
} tBTA_DM_CB;
extern tBTA_DM_CB bta_dm_cb;

void bta_dm_set_eir(const char* local_name);
void bta_dm_app_ready_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);
void bta_dm_eir_update_uuid(UINT16 uuid16, BOOLEAN adding);
void bta_dm_update_eir_uuid(tBTA_DM_API_UPDATE_EIR_UUID* p_data);
UINT8 bta_dm_eir_add_qntr_spec(UINT8 type, UINT8 len, const UINT8* p_data);
UINT8 bta_dm_eir_remove_qntr_spec(UINT8 type, UINT8 len, const UINT8* p_data);

#endif
