/*
 * DUN profile core: security, RFCOMM ports and SDP records of the serial services (serial
 * port 0x1101, dial-up networking 0x1103, fax 0x1111, LAN access 0x1102) for the data
 * gateway; and the Device ID extension, which keeps the local Device ID record with the
 * vendor's attributes. Everything runs in the stack task.
 */
#ifndef DUN_API_H
#define DUN_API_H

#include "bt_types.h"
#include "port_api.h"
#include "sdp_api.h"

#define DUN_SUCCESS 0
#define DUN_FAIL 1

#define DUN_UUID_SERIAL_PORT 0x1101
#define DUN_UUID_LAN_ACCESS 0x1102
#define DUN_UUID_DIALUP 0x1103
#define DUN_UUID_FAX 0x1111

/* options of a record */
#define DUN_OPT_AUDIO 0x0001
#define DUN_OPT_FAX_CLASS1 0x0002
#define DUN_OPT_FAX_CLASS20 0x0004
#define DUN_OPT_FAX_CLASS2 0x0008

/* the Device ID record's vendor: the maker's Bluetooth SIG company identifier (0xFFFF, the
 * value kept for no company, until the product names its maker) */
#ifndef HVX_DI_VENDOR_ID
#define HVX_DI_VENDOR_ID 0xFFFF
#endif
#define HVX_DI_VENDOR_ID_SOURCE 1
#define HVX_ATTR_EXT 0x8001
#define HVX_ATTR_PIN_CODE 0x8002

typedef void(tDUN_FIND_CBACK)(BOOLEAN found, UINT8 scn, char* p_name, UINT16 name_len, UINT16 options);

void DUN_Init(void);
UINT8 DUN_SetTraceLevel(UINT8 new_level);
UINT8 DUN_Connect(UINT16 uuid, BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT8 sec_mask, UINT16* p_port_handle,
                  tPORT_CALLBACK* p_mgmt_cback);
UINT8 DUN_Listen(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT16 mtu, UINT8 sec_mask,
                 UINT16* p_port_handle, tPORT_CALLBACK* p_mgmt_cback);
UINT8 DUN_Close(UINT16 port_handle);
UINT8 DUN_Shutdown(UINT16 port_handle);
UINT8 DUN_AddRecord(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT16 options, UINT32 sdp_handle);
UINT8 DUN_FindService(UINT16 uuid, BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db, UINT32 db_len,
                      tDUN_FIND_CBACK* p_cback);
/* what a search found of a serial service: the first record of it with RFCOMM */
typedef struct {
    UINT8 scn;
    char* p_name; /* the service name's bytes in the database, or "" */
    UINT16 name_len;
    UINT16 options;
} tDUN_FOUND;
BOOLEAN dun_find_in_db(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, tDUN_FOUND* p_found);
/* the attributes a search for the serial service asks for, and their number */
UINT16 dun_search_attrs(UINT16 uuid, UINT16 attrs[7]);
/* the security service id of a serial service */
UINT8 dun_sec_id(UINT16 uuid);

BOOLEAN HVX_ExtCreateRecord(void);
BOOLEAN HVX_ExtAddPinCode(void);
UINT32 hvx_sdp_show_ext(void* unused, const char* p_description);

#endif
