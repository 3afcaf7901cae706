/*
 * Configuration of vmkd: the start-up record zqe_appl_cfg, the property readers, the
 * BD address rule, the status properties, the boot configuration file and the Device ID
 * file. Readers log under "VMK_CFG" (the Device ID reader under "BTAPP_CONF"). Called
 * from main before the tasks run, and from the tasks afterwards; nothing here blocks.
 */
#ifndef VMK_CFG_H
#define VMK_CFG_H

#include "bt_types.h"

/* Build settings that belong to the product. */
#ifndef VMK_CFG_RESERVED_BDADDR
#define VMK_CFG_RESERVED_BDADDR \
    { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 }
#endif
#ifndef VMK_MAKER_COMPANY_ID
#define VMK_MAKER_COMPANY_ID 0x0F1E
#endif

#define VMK_CFG_TAG "VMK_CFG"
#define VMK_CFG_MAX_BOOT_ENTRIES 31
/* characters of a boot file line, its line end not counted; a longer line is refused whole */
#define VMK_CFG_LINE_MAX 255
#define VMK_CFG_ENTRY_VALUE_MAX 123
#define VMK_CFG_ENTRY_BLOCK_SIZE 4096
#define VMK_CFG_BOOT_FILE "/etc/bluetooth/qtx_cust.conf"
#define VMK_CFG_BOOT_FILE_ALT "/sdcard/qtx_cust.conf"
#define VMK_CFG_DID_FILE "/etc/bluetooth/did.conf"

/* One boot configuration entry; a block holds 31 of them and an end entry (index 0). */
typedef struct {
    UINT32 opt_idx;
    char value[VMK_CFG_ENTRY_VALUE_MAX + 1];
} tVMK_CFG_ENTRY;

typedef int (*tVMK_CFG_HANDLER)(int opt_idx, const char* name, const char* value);
typedef struct {
    const char* name;
    tVMK_CFG_HANDLER handler;
} tVMK_CFG_OPTION;

typedef void (*tZQE_RESET_NOTIFY_CBACK)(UINT8 status);

typedef struct {
    char patch_file[128];
    UINT32 patch_ram_addr;
    UINT32 baudrate;
    UINT32 uart_clock;
    BD_ADDR local_bdaddr;
    BD_ADDR sink_bdaddr;
    UINT8 lpm;
    UINT8 bt_wake_polarity;
    UINT8 host_wake_polarity;
    UINT8 three_way_support;
    UINT16 voice_settings;
    UINT8 pcm_cfg[5];
    UINT8 sco_pcm_params[5];
    tZQE_RESET_NOTIFY_CBACK p_reset_notify;
    char contacts_db[260];
    UINT32 modules_to_enable_1;
    UINT32 modules_to_enable_2;
    tVMK_CFG_ENTRY* p_conf_params;
    UINT8 afh_first;
    UINT8 afh_last;
    INT8 soft_onoff;
} tZQE_APPL_CFG;

extern tZQE_APPL_CFG zqe_appl_cfg;
/* Puts zqe_appl_cfg back to its initial values (start-up does it once). */
void vmk_cfg_init_appl_cfg(void);

/* property indices of property_names */
#define PROP_BDADDR 0
#define PROP_BDADDR_PERSIST 1
#define PROP_PATCHFILE 2
#define PROP_BT_WAKE_POLAR 3
#define PROP_HOST_WAKE_POLAR 4
#define PROP_3WAY_SUPPORT 5
#define PROP_PCM_CLK 6
#define PROP_PCM_MS_ROLE 7
#define PROP_CONTACTS_DB 8
#define PROP_HWTUN_PORT 9
#define PROP_USE_AMP 10
#define PROP_MAX_KEY 10
extern const char* const property_names[PROP_MAX_KEY + 1];

int get_property_by_name(const char* name, char* value, const char* default_value);
int get_property_by_key(int index, char* value, const char* default_value);
int vmk_cfg_get_property(const char* name, char* value, const char* default_value);

int vmk_cfg_get_vmkd_status(void);
int vmk_cfg_set_vmkd_status(int on);
int vmk_cfg_set_vmkd_pid(int pid);
/* The pid a daemon recorded at its start; 0 when none or not a number. */
int vmk_cfg_get_vmkd_pid(void);
void vmk_cfg_get_bdaddr(UINT8* bd_addr);
/* The controller accepted the address written at bring-up: a generated one is stored in
 * the persistent property now, and only now. */
void vmk_cfg_bdaddr_accepted(const UINT8* bd_addr);
void vmk_cfg_getproperties(void);
int vmk_cfg_set_boot_conf(tZQE_APPL_CFG* p_cfg, int free_params);
int vmk_cfg_read_conf(const char* file, tVMK_CFG_ENTRY* p_entries, int max_entries);
int vmk_cfg_set_conf(const tVMK_CFG_OPTION* p_table, const tVMK_CFG_ENTRY* p_entries, const UINT8* p_ignore);
int vmk_cfg_set_by_idx_conf(const tVMK_CFG_OPTION* p_table, const tVMK_CFG_ENTRY* p_entries, UINT32 opt_idx);
extern const tVMK_CFG_OPTION conf_table[];
extern const UINT8 prop_ignore_at_boot[];

int vmk_cfg_btsnoop(int opt_idx, const char* name, const char* value);
int vmk_cfg_afh_first(int opt_idx, const char* name, const char* value);
int vmk_cfg_afh_last(int opt_idx, const char* name, const char* value);

int vmk_cfg_get_android_bt_status(void);
int vmk_cfg_is_soft_onoff_enabled(void);
int vmk_cfg_get_hwtun_port(void);
int vmk_cfg_get_amp_usage(void);
int vmk_cfg_get_avrcp_pass_thru_status(void);
int vmk_cfg_get_call_active_status(void);
int vmk_cfg_get_btport_redirection_enable(void);
int vmk_cfg_getBDAFilterCond(UINT8* bd_addr);

/* Device ID */
typedef struct {
    char name[32];
    char value[96];
} tDID_CONF_PAIR;
#define DID_CONF_PAIRS 10
extern tDID_CONF_PAIR did_conf_pairs[DID_CONF_PAIRS];
int btapp_conf_read_did_section(const char* file, unsigned section);
void btapp_conf_set_local_did(void);
/* the same for another file (tests, fuzzing) */
void btapp_conf_set_local_did_from(const char* file);

/* FM tuning */
int VMK_CfgGetFmPiMatchTimeout(void);
UINT8 VMK_CfgGetFmAfSnrTolerance(void);
UINT8 VMK_CfgGetFmAfSnrThresh(void);
UINT8 VMK_CfgGetFmAfRssiThresh(void);
INT8 VMK_CfgGetFmSnrThresh(void);
int VMK_CfgGetFmBlndmuteIfNeeded(INT8* p_record);
void vmk_cfg_get_fm_blndmute_config(INT8* p_record);

/* Trace levels */
typedef UINT8 (*tBTTRC_SET_LEVEL)(UINT8 level);
typedef struct {
    UINT8 layer_id_start;
    UINT8 layer_id_end;
    tBTTRC_SET_LEVEL p_f;
    const char* trc_name;
} tBTTRC_FUNC_MAP;
typedef struct {
    UINT8 layer_id;
    UINT8 level;
} tBTTRC_LEVEL;
extern const tBTTRC_FUNC_MAP bttrc_set_level_map[];
extern const UINT16 bttrc_map_size;
tBTTRC_LEVEL* BTA_SysSetTraceLevel(tBTTRC_LEVEL* p_levels);
void ZQE_InitTraceLevels(void);
int vmk_cfg_get_trace_prop(void);
int vmk_cfg_set_trace_conf(int opt_idx, const char* name, const char* value);
UINT8 BTAPP_SetTraceLevel(UINT8 level);

#endif
