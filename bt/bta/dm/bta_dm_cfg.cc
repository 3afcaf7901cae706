/* The device manager's constant configuration. */
#include "bta_dm_int.h"

/* index = BTA service id (0..27): the bit numbers of the services masks */
const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID] = {
    0x1200, 0x1101, 0x1103, 0x1111, 0x1102, 0x1108, 0x111E, 0x1105, 0x1106, 0x1109,
    0x1110, 0x1104, 0x1118, 0x111B, 0x1115, 0x1116, 0x1117, 0x112D, 0x110B, 0x110E,
    0x1124, 0x1304, 0x112F, 0x1112, 0x111F, 0x1132, 0x1400, 0x112E};

/* the core's security service id of BTA service ids 0..26 */
const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[BTA_MAX_SERVICE_ID - 1] = {
    0, 1, 3, 11, 2, 12, 29, 6, 7, 9, 10, 4, 22, 35, 25, 27, 26, 40, 37, 39, 32, 37, 41, 8, 28, 44, 48};

static const tBTA_DM_EIR_CONF bta_dm_eir_cfg = {
    50,                       /* names longer than this may be shortened to it */
    {0xFFFFFFFF, 0xFFFFFFFF}, /* every service may be announced */
    0,
    NULL, /* no flags */
    0,
    NULL, /* no manufacturer data */
};
const tBTA_DM_EIR_CONF* p_bta_dm_eir_cfg = &bta_dm_eir_cfg;
