/* What the daemon core calls of the application layer's device manager. */
#ifndef BTA_API_H
#define BTA_API_H

#include "bt_types.h"

#define BTA_DI_MAX_URL 100
/* A local Device ID record. */
typedef struct {
    UINT16 vendor;
    UINT16 vendor_id_source;
    UINT16 product;
    UINT16 version;
    BOOLEAN primary_record;
    char client_executable_url[BTA_DI_MAX_URL];
    char service_description[BTA_DI_MAX_URL];
    char documentation_url[BTA_DI_MAX_URL];
} tBTA_DI_RECORD;

/* 0 when added; non-zero when three records are held already. */
int BTA_DmSetLocalDiRecord(tBTA_DI_RECORD* p_device_info, UINT32* p_handle);
typedef struct {
    UINT16 spec_id;
    tBTA_DI_RECORD rec;
} tBTA_DI_GET_RECORD;
/* the primary local record, or the one of *p_handle when that is not 0; 0 when read */
int BTA_DmGetLocalDiRecord(tBTA_DI_GET_RECORD* p_device_info, UINT32* p_handle);

/* Controller settings and test mode, carried out in the stack task. */
#define BTA_DM_AMP_KEY_LEN 32
typedef void(tBTA_DM_WIFI_CHAN_CBACK)(UINT8 channel, UINT8 in_use);
void BTA_DmSetAfhChannels(UINT8 first, UINT8 last);
void BTA_DmSetAfhChannelAssessment(UINT8 enable);
void BTA_DmRegWifiChanNotif(tBTA_DM_WIFI_CHAN_CBACK* p_cback, BOOLEAN reg);
void BTA_DmWriteInqTxPower(INT8 tx_power);
void BTA_DmAddAmpKey(const BD_ADDR bd_addr, const UINT8* p_key, UINT8 key_type);
/* 1 when the request could not be posted */
int BTA_EnableTestMode(void);
void BTA_DisableTestMode(void);

/* Direct calls, in the caller's thread. */
BOOLEAN BTA_DmIsDeviceUp(void);
/* 0 and the name the security record keeps for the peer, or 1 and NULL */
int BTA_DmGetCachedRemoteName(const BD_ADDR remote_device, UINT8** pp_cached_name);
int BTA_DmSwitchStack(int x);
/* The AMP manager's status events (event 0: a physical link came or went, with its
 * tAMP_STATUS_NOTIF) to p_cback, in the stack task; reg 0 takes the registration back. */
#define BTA_DM_AMP_PHY_LINK_STATUS_EVT 34
typedef void(tBTA_DM_AMP_STATUS_CBACK)(int event, void* p_data);
void BTA_DmRegAmpStatusNotif(tBTA_DM_AMP_STATUS_CBACK* p_cback, UINT8 reg, UINT8 mask);

/* Enabling Bluetooth: the callback hears BTA_DM_ENABLE_EVT once the device is up. */
#define BTA_DM_ENABLE_EVT 0
#define BTA_DM_DISABLE_EVT 1
#define BTA_DM_LINK_UP_EVT 5   /* peer BD_ADDR */
#define BTA_DM_LINK_DOWN_EVT 6 /* peer BD_ADDR, reason u8 */
#define BTA_DM_BUSY_LEVEL_EVT 8
#define BTA_DM_ROLE_CHG_EVT 14 /* peer BD_ADDR, new role u8 */
typedef struct {
    BD_ADDR bd_addr; /* the local address */
    UINT8 status;    /* 1: already enabled by another user */
} tBTA_DM_ENABLE;
typedef struct {
    BD_ADDR bd_addr;
    UINT8 mask;  /* 1 RSSI, 2 link quality */
    UINT8 value; /* RSSI (as s8) or link quality */
} tBTA_DM_SIG_STRENGTH;
#define BTA_SIG_STRENGTH_RSSI_MASK 1
#define BTA_SIG_STRENGTH_LINK_QUALITY_MASK 2
typedef void(tBTA_DM_SEC_CBACK)(UINT8 event, void* p_data);
/* 1 while a disable runs or without a buffer */
int BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback);
int BTA_DisableBluetooth(void);
/* Reads RSSI and/or link quality of every link, every period_s seconds (0: once);
 * start 0 stops the reads. */
void BTA_DmSignalStrength(UINT8 mask, UINT16 period_s, BOOLEAN start);
/* Sets (set TRUE) or clears link-policy bits of a peer's link. */
void BTA_DmLinkPolicy(const BD_ADDR bd_addr, UINT16 policy_bits, BOOLEAN set);
BOOLEAN BTA_DmIsMaster(const BD_ADDR bd_addr);
BOOLEAN BTA_DmUseSsr(const BD_ADDR bd_addr);
void BTA_DmLocalOob(void);
/* call-ins: late answers to the IO-capability and remote-OOB call-outs; 0 without a buffer */
UINT8 bta_dm_ci_io_req(const BD_ADDR bd, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req);
UINT8 bta_dm_ci_rmt_oob(BOOLEAN accept, const BD_ADDR bd, const UINT8* c, const UINT8* r);

/* The extended inquiry response: framework UUIDs, the vendor-aware items and the readers
 * of received data. */
void BTA_DmEirAddUUID(const tBT_UUID* p_uuid);
void BTA_DmEirRemoveUUID(const tBT_UUID* p_uuid);
void BTA_GetEirService(UINT8* p_eir, UINT32* p_services);
UINT8* BTA_CheckEirData(UINT8* p_eir, UINT8 type, UINT8* p_length);

/* The local name (at most 247 characters) and the scan modes. */
void BTA_DmSetDeviceName(const char* p_name);
void BTA_DmSetVisibility(UINT8 disc_mode, UINT8 conn_mode);

/* Hands a known device (its key when known) to the core's security records. */
void BTA_DmAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* link_key,
                     UINT32 trusted_service_mask, BOOLEAN is_trusted, UINT8 key_type, UINT8 io_cap);

/* Device search and service discovery: results go to the caller's search callback. */
#include "bta_dm_inq.h"
#define BTA_DM_INQ_RES_EVT 0
#define BTA_DM_INQ_CMPL_EVT 1
#define BTA_DM_DISC_RES_EVT 2
#define BTA_DM_DISC_CMPL_EVT 3
#define BTA_DM_DI_DISC_CMPL_EVT 4
#define BTA_DM_SEARCH_CANCEL_CMPL_EVT 5
#define BTA_DM_NAME_LEN 248
#define BTA_ALL_SERVICE_MASK 0x1FFFFFFF
#define BTA_USER_SERVICE_MASK 0x10000000

typedef struct {
    UINT8 num_resps;
} tBTA_DM_INQ_CMPL;

typedef struct {
    BD_ADDR bd_addr;
    char bd_name[BTA_DM_NAME_LEN];
    UINT32 services;
    UINT8* p_raw_data; /* the caller frees it */
    UINT32 raw_data_size;
    UINT8 result; /* 0 done, 1 failed, or the RFCOMM channel + 3 of a UUID search */
} tBTA_DM_DISC_RES;

typedef struct {
    BD_ADDR bd_addr;
    UINT8 num_record; /* Device ID records in the caller's database */
    UINT8 result;     /* 0 done, 1 failed */
} tBTA_DM_DI_DISC_CMPL;

typedef union {
    tBTA_DM_INQ_RES inq_res;
    tBTA_DM_INQ_CMPL inq_cmpl;
    tBTA_DM_DISC_RES disc_res;
    tBTA_DM_DI_DISC_CMPL di_disc;
} tBTA_DM_SEARCH;

typedef void(tBTA_DM_SEARCH_CBACK)(UINT8 event, tBTA_DM_SEARCH* p_data);

/* Device ID discovery of a peer into the caller's SDP discovery database (a
 * tSDP_DISCOVERY_DB of len bytes), reported as BTA_DM_DI_DISC_CMPL_EVT; BTA_DmGetDiRecord
 * reads record index (from 1) of it into a tSDP_DI_GET_RECORD (0 on success). */
void BTA_DmDiDiscover(const BD_ADDR remote_device, void* p_db, UINT32 len, tBTA_DM_SEARCH_CBACK* p_cback);
UINT16 BTA_DmGetDiRecord(UINT8 get_record_index, void* p_device_info, void* p_db);

typedef struct {
    UINT8 mode; /* 0 general, 1 limited */
    UINT8 duration;
    UINT8 max_resps;
    UINT8 report_dup;
    UINT8 filter_type; /* 0 none, 2 one device address */
    UINT8 filter_cond[6];
} tBTA_DM_INQ;

void BTA_DmSearch(const tBTA_DM_INQ* p_dm_inq, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback);
void BTA_DmSearchCancel(void);
void BTA_DmDiscover(const BD_ADDR bd_addr, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback,
                    BOOLEAN sdp_search);
void BTA_DmDiscoverUUID(const BD_ADDR bd_addr, const tBT_UUID* p_uuid, tBTA_DM_SEARCH_CBACK* p_cback,
                        BOOLEAN sdp_search);

/* Security and pairing: the device-manager callback's events and the framework's answers. */
#define BTA_DM_PIN_REQ_EVT 2
#define BTA_DM_AUTH_CMPL_EVT 3
#define BTA_DM_AUTHORIZE_EVT 4
#define BTA_DM_SIG_STRENGTH_EVT 7
#define BTA_DM_BOND_CANCEL_CMPL_EVT 9
#define BTA_DM_SP_CFM_REQ_EVT 10
#define BTA_DM_SP_KEY_NOTIF_EVT 11
#define BTA_DM_SP_RMT_OOB_EVT 12
#define BTA_DM_SP_KEYPRESS_EVT 13
#define BTA_DM_AMP_KEY_EVT 15

typedef struct {
    BD_ADDR bd_addr;
    char bd_name[BTA_DM_NAME_LEN];
    DEV_CLASS dev_class;
    UINT32 num_val; /* the passkey of a key notification */
} tBTA_DM_PIN_REQ;

typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    char bd_name[BTA_DM_NAME_LEN];
    UINT32 num_val;
    UINT8 just_works;
} tBTA_DM_SP_CFM_REQ;

typedef struct {
    BD_ADDR bd_addr;
    char bd_name[BTA_DM_NAME_LEN];
    UINT8 service; /* BTA service id */
    DEV_CLASS dev_class;
} tBTA_DM_AUTHORIZE;

typedef struct {
    BD_ADDR bd_addr;
    char bd_name[BTA_DM_NAME_LEN];
    UINT8 key_present;
    UINT8 key[16];
    UINT8 key_type;
    UINT8 success;
    UINT8 fail_reason;
} tBTA_DM_AUTH_CMPL;

typedef struct {
    BD_ADDR bd_addr;
    UINT8 key[32];
    UINT8 key_type;
} tBTA_DM_AMP_KEY;

typedef struct {
    BD_ADDR bd_addr;
    UINT8 notif_type;
} tBTA_DM_SP_KEY_PRESS;

#define BTA_DM_AUTH_PERM 0 /* granted, and the service trusted from now on */
#define BTA_DM_AUTH_TEMP 1
#define BTA_DM_NOT_AUTH 2

/* A framework answers pairing prompts from now on. */
void bta_dm_sec_activate(void);
void BTA_DmBond(const BD_ADDR bd_addr);
void BTA_DmBondCancel(const BD_ADDR bd_addr);
void BTA_DmPinReply(const BD_ADDR bd_addr, BOOLEAN accept, UINT8 pin_len, const UINT8* p_pin);
void BTA_DmAuthorizeReply(const BD_ADDR bd_addr, UINT8 service, UINT8 response);
void BTA_DmConfirm(const BD_ADDR bd_addr, BOOLEAN accept);
void BTA_DmPasskeyCancel(const BD_ADDR bd_addr);
/* 0 removed; 1 a link to the peer is up and nothing was removed */
int BTA_DmRemoveDevice(const BD_ADDR bd_addr);
#endif
