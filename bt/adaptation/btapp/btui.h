/* The device-manager adaptation's tables: the known devices, the devices of the running
 * search, and the control block shared by its handlers. */
#ifndef BTUI_H
#define BTUI_H

#include "bt_types.h"
#include "bta_dm_inq.h"

#define BTUI_DEV_NAME_LENGTH 148
#define BTUI_NUM_REM_DEVICE 25
#define BTUI_RSSI_UNKNOWN 127
/* a limited-discoverable peer is looked for right now: it sorts as if 30 dB stronger */
#define BTUI_LIMITED_RSSI_OFFSET 30
#define BTUI_ALL_SERVICES 0x1FFFFFFF

/* returned by btapp_dm_db_get_device_list */
#define BTUI_DEV_LIST_FOUND 9
#define BTUI_DEV_LIST_EMPTY 8

typedef struct {
    UINT8 in_use;
    BD_ADDR bd_addr;
    char name[BTUI_DEV_NAME_LENGTH + 1];
    DEV_CLASS dev_class;
    char short_name[BTUI_DEV_NAME_LENGTH + 1]; /* the user's name for it: preferred */
    UINT8 link_key[16];
    UINT8 key_type;
    UINT8 io_cap;
    UINT8 link_key_known;
    UINT8 is_trusted;
    UINT32 trusted_mask;
    UINT32 services;
    INT8 rssi;
    INT8 rssi_offset;
    UINT8 is_default_headset; /* the one the gateway prefers; at most one record has it */
    UINT8 is_authorized;      /* the gateway's services are allowed without asking */
} tBTUI_REM_DEVICE;

typedef struct {
    UINT8 bt_enabled;
    char local_name[BTUI_DEV_NAME_LENGTH + 1];
    UINT8 visibility;
    tBTUI_REM_DEVICE device[BTUI_NUM_REM_DEVICE];
} tBTUI_DEV_DB;

typedef struct {
    tBTUI_REM_DEVICE remote_device[BTUI_NUM_REM_DEVICE];
    UINT8 count; /* filled in search order */
} tBTUI_INQ_DB;

typedef struct {
    BD_ADDR local_bd_addr;
    tBTUI_REM_DEVICE* p_selected_rem_device;
    UINT8 loc_oob_valid;
    UINT8 loc_oob_c[16];
    UINT8 loc_oob_r[16];
    BD_ADDR oob_bdaddr;
    tBTUI_REM_DEVICE* p_bond;
    UINT8 bond_type;
    UINT8 peer_io_cap;
    UINT32 search_services;
    UINT8* p_di_db;
} tBTUI_CB;

extern tBTUI_DEV_DB btui_device_db;
extern tBTUI_INQ_DB btui_inq_db;
extern tBTUI_CB btui_cb;

void btui_init_device_db(void);
tBTUI_REM_DEVICE* btui_get_device_record(const BD_ADDR bd);
tBTUI_REM_DEVICE* btui_get_inquiry_record(const BD_ADDR bd);
const char* btui_get_dev_name(const BD_ADDR bd);
tBTUI_REM_DEVICE* btui_alloc_device_record(const BD_ADDR bd);
UINT8 btui_store_device(const tBTUI_REM_DEVICE* p_rec);
void btui_delete_device(const BD_ADDR bd);
tBTUI_REM_DEVICE* btapp_dm_db_get_device_info(const BD_ADDR bd);
UINT8 btapp_dm_db_get_device_list(UINT32 services, tBTUI_REM_DEVICE* p_out, UINT8* p_count,
                                  BOOLEAN inquiry_only);
void btui_add_devices(void);
void btapp_dm_rename_device(tBTUI_REM_DEVICE* p_rec, const char* name);
void btapp_dm_add_device(void);
void btui_dm_proc_loc_oob(BOOLEAN valid, const UINT8* c, const UINT8* r);
UINT8 btapp_dm_chk_inq_db(const tBTA_DM_INQ_RES* p_res);
void btapp_dm_sort_inq_db(UINT8 index);

/* non-volatile hooks: the framework keeps the bonds in this system, so they do nothing */
void btui_nv_init_device_db(void);
void btui_nv_init_fm_db(void);
void btui_nv_store_device_db(void);
void btui_nv_store_fm_db(void);
void btui_store_bt_enable_setting(UINT8 enabled);
void btui_store_local_name(const char* name);
void btui_store_visibility_setting(UINT8 visibility);
void btui_platform_startup(void);

#endif
