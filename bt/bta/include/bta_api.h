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

/* Enabling Bluetooth: the callback hears BTA_DM_ENABLE_EVT once the device is up. */
#define BTA_DM_ENABLE_EVT 0
#define BTA_DM_DISABLE_EVT 1
#define BTA_DM_LINK_UP_EVT 5   /* peer BD_ADDR */
#define BTA_DM_LINK_DOWN_EVT 6 /* peer BD_ADDR, reason u8 */
#define BTA_DM_BUSY_LEVEL_EVT 8
#define BTA_DM_ROLE_CHG_EVT 14 /* peer BD_ADDR, new role u8 */
typedef void(tBTA_DM_SEC_CBACK)(UINT8 event, void* p_data);
int BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback);
int BTA_DisableBluetooth(void);

/* A service UUID of 2, 4 or 16 bytes; a 128-bit one most significant byte first. */
#define LEN_UUID_16 2
#define LEN_UUID_32 4
#define LEN_UUID_128 16
typedef struct {
    UINT16 len;
    union {
        UINT16 uuid16;
        UINT32 uuid32;
        UINT8 uuid128[LEN_UUID_128];
    } uu;
} tBT_UUID;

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
#endif
