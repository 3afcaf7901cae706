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

/* which services ask for which power policy (BTA id, app id, spec) */
static const tBTA_DM_PM_CFG bta_dm_pm_cfg[] = {
    {5, BTA_DM_PM_APP_ID_ANY, 0},  {9, 1, 1},
    {21, BTA_DM_PM_APP_ID_ANY, 1}, {4, BTA_DM_PM_APP_ID_ANY, 2},
    {18, BTA_DM_PM_APP_ID_ANY, 4}, {10, BTA_DM_PM_APP_ID_ANY, 6},
    {8, BTA_DM_PM_APP_ID_ANY, 7},  {20, BTA_DM_PM_APP_ID_ANY, 3},
    {23, BTA_DM_PM_APP_ID_ANY, 5}, {25, BTA_DM_PM_APP_ID_ANY, 2},
    {24, BTA_DM_PM_APP_ID_ANY, 2}, {6, BTA_DM_PM_APP_ID_ANY, 6},
    {7, BTA_DM_PM_APP_ID_ANY, 7},  {28, BTA_DM_PM_APP_ID_ANY, 7},
};
const UINT8 bta_dm_pm_cfg_rows = sizeof bta_dm_pm_cfg / sizeof bta_dm_pm_cfg[0];
const tBTA_DM_PM_CFG* p_bta_dm_pm_cfg = bta_dm_pm_cfg;

#define NONE \
    { BTA_DM_PM_NO_ACTION, 0 }
#define GONE \
    { BTA_DM_PM_NO_PREF, 0 }
#define SNIFF(n, t) \
    { (UINT8)(BTA_DM_PM_SNIFF + (n)), t }
#define PARK(t) \
    { BTA_DM_PM_PARK, t }
#define ACTIVE \
    { BTA_DM_PM_ACTIVE, 0 }
#define A(x) \
    { x, NONE }

/* per connection state: open, closed, app open, app closed, SCO open, SCO closed, idle, busy,
 * AMP move */
static const tBTA_DM_PM_SPEC bta_dm_pm_spec[] = {
    /* 0 audio gateway */
    {0x30,
     2,
     {A(SNIFF(0, 5000)), A(GONE), A(NONE), A(NONE), A(ACTIVE), A(SNIFF(0, 5000)), A(NONE), A(ACTIVE),
      A(NONE)}},
    /* 1 */
    {0x30,
     2,
     {A(PARK(5000)), A(GONE), A(NONE), A(NONE), A(SNIFF(0, 5000)), A(PARK(5000)), A(NONE), A(NONE), A(NONE)}},
    /* 2 data */
    {0x40, 2, {A(ACTIVE), A(GONE), A(ACTIVE), A(NONE), A(NONE), A(NONE), A(NONE), A(NONE), A(NONE)}},
    /* 3 */
    {0x30,
     3,
     {A(SNIFF(4, 5000)), A(GONE), A(NONE), A(NONE), A(NONE), A(NONE), A(SNIFF(2, 5000)), A(SNIFF(4, 0)),
      A(NONE)}},
    /* 4 AV */
    {0x20,
     2,
     {A(SNIFF(0, 5000)), A(GONE), A(NONE), A(NONE), A(NONE), A(NONE), A(SNIFF(0, 5000)), A(ACTIVE), A(NONE)}},
    /* 5 HID host */
    {0x30,
     1,
     {A(SNIFF(2, 7000)), A(GONE), A(NONE), A(NONE), A(NONE), A(NONE), A(SNIFF(2, 7000)), A(SNIFF(2, 7000)),
      A(NONE)}},
    /* 6 object push client and others */
    {0x20,
     2,
     {A(ACTIVE), A(GONE), A(ACTIVE), A(NONE), A(NONE), A(NONE), A(SNIFF(0, 5000)), A(ACTIVE),
      A(SNIFF(0, 1000))}},
    /* 7 servers */
    {0x20,
     2,
     {A(ACTIVE), A(GONE), A(ACTIVE), A(NONE), A(NONE), A(NONE), A(SNIFF(0, 7000)), A(ACTIVE),
      A(SNIFF(0, 2000))}},
};
const tBTA_DM_PM_SPEC* p_bta_dm_pm_spec = bta_dm_pm_spec;

/* max, min, attempt, timeout (slots), mode */
static const tBTM_PM_PWR_MD bta_dm_pm_md[] = {
    {800, 400, 4, 1, BTM_PM_MD_SNIFF}, {400, 200, 4, 1, BTM_PM_MD_SNIFF}, {180, 150, 4, 1, BTM_PM_MD_SNIFF},
    {150, 50, 4, 1, BTM_PM_MD_SNIFF},  {54, 30, 4, 1, BTM_PM_MD_SNIFF},   {800, 400, 0, 0, BTM_PM_MD_PARK},
};
const tBTM_PM_PWR_MD* p_bta_dm_pm_md = bta_dm_pm_md;

/* max latency, min remote time-out, min local time-out */
static const tBTA_DM_SSR_SPEC bta_dm_ssr_spec[] = {{0, 0, 0}, {1600, 2, 2}, {1200, 2, 2}, {360, 160, 2}};
const tBTA_DM_SSR_SPEC* p_bta_dm_ssr_spec = bta_dm_ssr_spec;
