/*
 * Java socket layer (application-layer id 26): RFCOMM and L2CAP sockets, SDP records and
 * discovery with raw attribute data, server channels, PSMs and security queries for a
 * Java Bluetooth API.
 *
 * Posting functions run on any task and answer 0 (posted) or 1 (refused, or no buffer);
 * their actions run in the stack task and answer through the module or socket callback,
 * also in the stack task. The synchronous functions run on the caller's task.
 */
#ifndef BTA_JV_API_H
#define BTA_JV_API_H

#include <stdint.h>

#include "bt_types.h"
#include "sdp_api.h"

#define BTA_JV_SUCCESS 0
#define BTA_JV_FAILURE 1
#define BTA_JV_BUSY 2

typedef UINT8 tBTA_JV_STATUS;

/* events, the indices of the name table */
#define BTA_JV_ENABLE_EVT 0
#define BTA_JV_SET_DISCOVER_EVT 1
#define BTA_JV_LOCAL_ADDR_EVT 2
#define BTA_JV_LOCAL_NAME_EVT 3
#define BTA_JV_REMOTE_NAME_EVT 4
#define BTA_JV_SET_ENCRYPTION_EVT 5
#define BTA_JV_GET_SCN_EVT 6
#define BTA_JV_GET_PSM_EVT 7
#define BTA_JV_DISCOVERY_COMP_EVT 8
#define BTA_JV_SERVICES_LEN_EVT 9
#define BTA_JV_SERVICE_SEL_EVT 10
#define BTA_JV_CREATE_RECORD_EVT 11
#define BTA_JV_UPDATE_RECORD_EVT 12
#define BTA_JV_ADD_ATTR_EVT 13
#define BTA_JV_DELETE_ATTR_EVT 14
#define BTA_JV_CANCEL_DISCVRY_EVT 15
#define BTA_JV_L2CAP_OPEN_EVT 16
#define BTA_JV_L2CAP_CLOSE_EVT 17
#define BTA_JV_L2CAP_START_EVT 18
#define BTA_JV_L2CAP_CL_INIT_EVT 19
#define BTA_JV_L2CAP_DATA_IND_EVT 20
#define BTA_JV_L2CAP_CONG_EVT 21
#define BTA_JV_L2CAP_READ_EVT 22
#define BTA_JV_L2CAP_RECEIVE_EVT 23
#define BTA_JV_L2CAP_WRITE_EVT 24
#define BTA_JV_RFCOMM_OPEN_EVT 25
#define BTA_JV_RFCOMM_CLOSE_EVT 26
#define BTA_JV_RFCOMM_START_EVT 27
#define BTA_JV_RFCOMM_CL_INIT_EVT 28
#define BTA_JV_RFCOMM_DATA_IND_EVT 29
#define BTA_JV_RFCOMM_CONG_EVT 30
#define BTA_JV_RFCOMM_READ_EVT 31
#define BTA_JV_RFCOMM_WRITE_EVT 32
#define BTA_JV_MAX_EVT 33
typedef UINT16 tBTA_JV_EVT;

extern const char* const jv_evt[BTA_JV_MAX_EVT + 1];

#define BTA_JV_MAX_UUIDS 3
#define BTA_JV_MAX_ATTRS 15
#define BTA_JV_MAX_SDP_REC 20
#define BTA_JV_MAX_L2C_CONN 8
#define BTA_JV_MAX_RFC_CONN 30
#define BTA_JV_MAX_RFC_SR_SESSION 2
#define BTA_JV_NUM_SERVICE_ID 13
#define BTA_JV_FIRST_SERVICE_ID 52
#define BTA_JV_MAX_SCN 31
#define BTA_JV_MAX_INQ_RESULTS 40
#define BTA_JV_RFC_MTU 990
/* a listen or connect request waiting for its Java-layer answer */
#define BTA_JV_PENDING_HDL 0x1234

typedef struct {
    tBTA_JV_STATUS status;
    UINT16 disc_mode;
} tBTA_JV_SET_DISCOVER;

typedef struct {
    tBTA_JV_STATUS status;
    BD_ADDR bd_addr;
} tBTA_JV_SET_ENCRYPTION;

typedef struct {
    INT32 num_services;
    UINT16* p_services_len;
} tBTA_JV_SERVICES_LEN;

typedef struct {
    BD_ADDR bd_addr;
    UINT16 service_len;
} tBTA_JV_SERVICE_SEL;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle; /* the record id */
} tBTA_JV_CREATE_RECORD;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
} tBTA_JV_L2CAP_OPEN_FIELDS;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    BD_ADDR rem_bda;
    UINT16 tx_mtu;
} tBTA_JV_L2CAP_OPEN;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    BOOLEAN async;
} tBTA_JV_L2CAP_CLOSE;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    UINT8 sec_id;
} tBTA_JV_L2CAP_START;

typedef tBTA_JV_L2CAP_START tBTA_JV_L2CAP_CL_INIT;

typedef struct {
    UINT32 handle;
} tBTA_JV_DATA_IND;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    BOOLEAN cong;
} tBTA_JV_L2CAP_CONG;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    uintptr_t req_id;
    UINT8* p_data;
    UINT16 len;
} tBTA_JV_L2CAP_READ;

typedef tBTA_JV_L2CAP_READ tBTA_JV_L2CAP_RECEIVE;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    uintptr_t req_id;
    UINT16 len;
    BOOLEAN cong;
} tBTA_JV_L2CAP_WRITE;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    BD_ADDR rem_bda;
} tBTA_JV_RFCOMM_OPEN;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 port_status;
    UINT32 handle;
    BOOLEAN async;
} tBTA_JV_RFCOMM_CLOSE;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    UINT8 sec_id;
    BOOLEAN use_co;
} tBTA_JV_RFCOMM_START;

typedef tBTA_JV_RFCOMM_START tBTA_JV_RFCOMM_CL_INIT;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    BOOLEAN cong;
} tBTA_JV_RFCOMM_CONG;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    uintptr_t req_id;
    UINT8* p_data;
    UINT16 len;
} tBTA_JV_RFCOMM_READ;

typedef struct {
    tBTA_JV_STATUS status;
    UINT32 handle;
    uintptr_t req_id;
    UINT16 len;
    BOOLEAN cong;
} tBTA_JV_RFCOMM_WRITE;

typedef union {
    tBTA_JV_STATUS status;
    tBTA_JV_SET_DISCOVER set_discover;
    BD_ADDR bd_addr;
    UINT8* p_name;
    tBTA_JV_SET_ENCRYPTION set_encrypt;
    UINT8 scn;
    UINT16 psm;
    tBTA_JV_SERVICES_LEN services_len;
    tBTA_JV_SERVICE_SEL service_sel;
    tBTA_JV_CREATE_RECORD create_rec;
    tBTA_JV_CREATE_RECORD update_rec;
    tBTA_JV_CREATE_RECORD add_attr;
    tBTA_JV_CREATE_RECORD del_attr;
    tBTA_JV_L2CAP_OPEN l2c_open;
    tBTA_JV_L2CAP_CLOSE l2c_close;
    tBTA_JV_L2CAP_START l2c_start;
    tBTA_JV_L2CAP_CL_INIT l2c_cl_init;
    tBTA_JV_DATA_IND data_ind;
    tBTA_JV_L2CAP_CONG l2c_cong;
    tBTA_JV_L2CAP_READ l2c_read;
    tBTA_JV_L2CAP_WRITE l2c_write;
    tBTA_JV_RFCOMM_OPEN rfc_open;
    tBTA_JV_RFCOMM_CLOSE rfc_close;
    tBTA_JV_RFCOMM_START rfc_start;
    tBTA_JV_RFCOMM_CL_INIT rfc_cl_init;
    tBTA_JV_RFCOMM_CONG rfc_cong;
    tBTA_JV_RFCOMM_READ rfc_read;
    tBTA_JV_RFCOMM_WRITE rfc_write;
} tBTA_JV;

typedef void(tBTA_JV_DM_CBACK)(tBTA_JV_EVT event, tBTA_JV* p_data);
typedef void(tBTA_JV_L2CAP_CBACK)(tBTA_JV_EVT event, tBTA_JV* p_data);
typedef void(tBTA_JV_RFCOMM_CBACK)(tBTA_JV_EVT event, tBTA_JV* p_data);

/* ---- module ---- */
tBTA_JV_STATUS BTA_JvEnable(tBTA_JV_DM_CBACK* p_cback);
void BTA_JvDisable(void);
BOOLEAN BTA_JvIsEnable(void);
tBTA_JV_STATUS BTA_JvSetDiscoverability(UINT16 disc_mode);
UINT16 BTA_JvGetDiscoverability(void);
tBTA_JV_STATUS BTA_JvGetLocalDeviceAddr(void);
tBTA_JV_STATUS BTA_JvGetLocalDeviceName(void);
tBTA_JV_STATUS BTA_JvGetRemoteDeviceName(const BD_ADDR bd_addr);
UINT8* BTA_JvGetDeviceClass(void);
tBTA_JV_STATUS BTA_JvSetServiceClass(UINT32 service);
tBTA_JV_STATUS BTA_JvSetEncryption(const BD_ADDR bd_addr);
BOOLEAN BTA_JvIsAuthenticated(const BD_ADDR bd_addr);
BOOLEAN BTA_JvIsTrusted(const BD_ADDR bd_addr);
BOOLEAN BTA_JvIsAuthorized(const BD_ADDR bd_addr);
BOOLEAN BTA_JvIsEncrypted(const BD_ADDR bd_addr);
UINT8 BTA_JvGetSecurityMode(void);
tBTA_JV_STATUS BTA_JvGetSCN(void);
tBTA_JV_STATUS BTA_JvFreeSCN(UINT8 scn);
UINT16 BTA_JvGetPSM(void);
INT32 BTA_JvGetPreknownDevice(UINT8* p_bd_addr, UINT32 index);
tBTA_JV_STATUS BTA_JvStartDiscovery(const BD_ADDR bd_addr, UINT16 num_uuid, const tSDP_UUID* p_uuid_list,
                                    UINT16 num_attr, const UINT16* p_attr_list);
tBTA_JV_STATUS BTA_JvCancelDiscovery(void);
tBTA_JV_STATUS BTA_JvGetServicesLength(BOOLEAN inc_hdr, UINT16* p_services_len);
INT32 BTA_JvGetServicesResult(BOOLEAN inc_hdr, UINT8** TLVs);
tBTA_JV_STATUS BTA_JvServiceSelect(UINT16 uuid);
INT32 BTA_JvServiceResult(UINT8* TLV);
tBTA_JV_STATUS BTA_JvCreateRecord(UINT16* attr_id, UINT8** attr_val, INT32* attr_size, INT32 array_len);
tBTA_JV_STATUS BTA_JvUpdateRecord(UINT32 handle, UINT16* attr_id, UINT8** attr_val, INT32* attr_size,
                                  INT32 array_len);
tBTA_JV_STATUS BTA_JvAddAttribute(UINT32 handle, UINT16 attr_id, UINT8* attr_val, INT32 attr_size);
tBTA_JV_STATUS BTA_JvDeleteAttribute(UINT32 handle, UINT16 attr_id);
tBTA_JV_STATUS BTA_JvDeleteRecord(UINT32 handle);
INT32 BTA_JvReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len);

/* ---- L2CAP sockets ---- */
tBTA_JV_STATUS BTA_JvL2capConnect(UINT8 sec_mask, UINT8 role, UINT16 remote_psm, UINT16 rx_mtu,
                                  const BD_ADDR peer_bd_addr, tBTA_JV_L2CAP_CBACK* p_cback);
tBTA_JV_STATUS BTA_JvL2capClose(UINT32 handle);
tBTA_JV_STATUS BTA_JvL2capStartServer(UINT8 sec_mask, UINT8 role, UINT16 local_psm, UINT16 rx_mtu,
                                      tBTA_JV_L2CAP_CBACK* p_cback);
tBTA_JV_STATUS BTA_JvL2capStopServer(UINT16 local_psm);
tBTA_JV_STATUS BTA_JvL2capRead(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len);
tBTA_JV_STATUS BTA_JvL2capReceive(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len);
tBTA_JV_STATUS BTA_JvL2capReady(UINT32 handle, UINT32* p_data_size);
tBTA_JV_STATUS BTA_JvL2capWrite(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len);

/* ---- RFCOMM sockets ---- */
tBTA_JV_STATUS BTA_JvRfcommConnect(UINT8 sec_mask, UINT8 role, UINT8 remote_scn, const BD_ADDR peer_bd_addr,
                                   tBTA_JV_RFCOMM_CBACK* p_cback);
tBTA_JV_STATUS BTA_JvRfcommClose(UINT32 handle);
tBTA_JV_STATUS BTA_JvRfcommStartServer(UINT8 sec_mask, UINT8 role, UINT8 local_scn, UINT8 max_session,
                                       tBTA_JV_RFCOMM_CBACK* p_cback);
tBTA_JV_STATUS BTA_JvRfcommStopServer(UINT8 local_scn);
tBTA_JV_STATUS BTA_JvRfcommRead(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len);
tBTA_JV_STATUS BTA_JvRfcommReady(UINT32 handle, UINT32* p_data_size);
tBTA_JV_STATUS BTA_JvRfcommWrite(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len);
UINT16 BTA_JvRfcommGetPortHdl(UINT32 handle);

/* call-out: received RFCOMM data when the socket asked for it (use_co) */
int bta_jv_co_rfc_data(UINT32 handle, void* p_data, UINT16 len);

#endif
