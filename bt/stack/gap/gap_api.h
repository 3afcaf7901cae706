/*
 * GAP: connection-oriented L2CAP channels over the AMP manager (eight handles, one callback
 * each, a transmit queue that absorbs congestion and a receive queue read as a stream or
 * buffer by buffer) and the device services: inquiry, discovery, remote names, a search of
 * an address by name, the scan and pairing modes and the local class of device.
 *
 * Everything runs in the stack task, except the reads, which may come from another task.
 */
#ifndef GAP_API_H
#define GAP_API_H

#include "bt_types.h"
#include "btm_api.h"
#include "btm_int.h"
#include "l2c_api.h"

/* status codes */
#define GAP_SUCCESS 0
#define GAP_ERR_BASE 0x0100
#define GAP_ERR_NO_LOCAL_INFO (GAP_ERR_BASE + 1) /* 257 */
#define GAP_EOINQDB (GAP_ERR_BASE + 2)           /* 258 no (more) results / not found */
#define GAP_ERR_BUSY (GAP_ERR_BASE + 3)          /* 259 */
#define GAP_ERR_NO_CTRL_BLK (GAP_ERR_BASE + 4)   /* 260 */
#define GAP_ERR_ILL_MODE (GAP_ERR_BASE + 7)      /* 263 */
#define GAP_ERR_ILL_INQ_TIME (GAP_ERR_BASE + 8)  /* 264 */
#define GAP_ERR_ILL_PARM (GAP_ERR_BASE + 9)      /* 265 */
#define GAP_CMD_INITIATED (GAP_ERR_BASE + 11)    /* 267 */
#define GAP_DEVICE_NOT_UP (GAP_ERR_BASE + 12)    /* 268 */
#define GAP_BAD_BD_ADDR (GAP_ERR_BASE + 13)      /* 269 */
#define GAP_ERR_BAD_HANDLE (GAP_ERR_BASE + 14)   /* 270 */
#define GAP_ERR_BUF_OFFSET (GAP_ERR_BASE + 15)   /* 271 */
#define GAP_ERR_BAD_STATE (GAP_ERR_BASE + 16)    /* 272 */
#define GAP_NO_DATA_AVAIL (GAP_ERR_BASE + 17)    /* 273 */
#define GAP_ERR_CONGESTED (GAP_ERR_BASE + 18)    /* 274 no buffer */
#define GAP_ERR_PROCESSING (GAP_ERR_BASE + 20)   /* 276 */
#define GAP_ERR_TIMEOUT (GAP_ERR_BASE + 21)      /* 277 */

#define GAP_INVALID_HANDLE 0xFFFF
#define GAP_MAX_CONNECTIONS 8

/* channel events */
#define GAP_EVT_CONN_OPENED 0x0100
#define GAP_EVT_CONN_CLOSED 0x0101
#define GAP_EVT_CONN_DATA 0x0102
#define GAP_EVT_CONN_CONGESTED 0x0103
#define GAP_EVT_CONN_UNCONGESTED 0x0104

/* device-service events */
#define GAP_EVT_INQUIRY_RESULTS 1
#define GAP_EVT_INQUIRY_COMPLETE 2
#define GAP_EVT_DISCOVERY_COMPLETE 3
#define GAP_EVT_REM_NAME_COMPLETE 4
#define GAP_EVT_FIND_ADDR_COMPLETE 5

/* the headroom every outgoing buffer keeps for the layers below */
#define GAP_DATA_BUF_OFFSET 15
#define GAP_DATA_POOL_ID 3
#define GAP_BUF_EVENT 0x1500

typedef void(tGAP_CONN_CBACK)(UINT16 gap_handle, UINT16 event);
typedef void(tGAP_CALLBACK)(UINT16 event, void* p_data);

typedef struct {
    UINT8 minor;    /* upper six bits of the class's low byte */
    UINT8 major;    /* major device class (5 bits) */
    UINT16 service; /* service class bits 5..15 */
} tGAP_COD;

#define GAP_SET_MAJOR_MINOR 0x01
#define GAP_SET_SERVICE_CLASS 0x02
#define GAP_CLR_SERVICE_CLASS 0x04
#define GAP_SET_COD_ALL 0x08 /* major and minor, and add the service bits */
#define GAP_INIT_COD 0x0A    /* all three as given */

typedef struct {
    UINT16 status;
    UINT8 num_results;
} tGAP_INQ_CMPL;

#define GAP_MAX_NAME_LEN 249
typedef struct {
    UINT16 status;
    BD_ADDR bd_addr;
    char devname[GAP_MAX_NAME_LEN + 1];
} tGAP_FINDADDR_RESULTS;

/* ---- connection channels ---- */
UINT16 GAP_ConnOpen(const char* p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                    UINT16 psm, const l2c_cfg_info* p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CBACK* p_cb);
UINT16 GAP_ConnClose(UINT16 gap_handle);
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8* p_data, UINT16 max_len, UINT16* p_len);
UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32* p_rx_queue_count);
UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR** pp_buf);
UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR* p_buf);
UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8* p_data, UINT16 max_len, UINT16* p_len);
UINT16 GAP_ConnReconfig(UINT16 gap_handle, const l2c_cfg_info* p_cfg);
UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout);
UINT8* GAP_ConnGetRemoteAddr(UINT16 gap_handle);
UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle);
UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle);

/* ---- device services ---- */
void GAP_Init(void);
UINT8 GAP_SetTraceLevel(UINT8 new_level);
UINT16 GAP_ReadLocalDeviceInfo(void);
UINT16 GAP_StartInquiry(tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_results_cb, tGAP_CALLBACK* p_cmpl_cb);
UINT16 GAP_StartPeriodicInquiry(tBTM_INQ_PARMS* p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK* p_results_cb);
UINT16 GAP_CancelInquiry(void);
UINT16 GAP_CancelPeriodicInquiry(void);
UINT16 GAP_GetFirstInquiryResult(tBTM_INQ_RESULTS* p_results);
UINT16 GAP_GetNextInquiryResult(tBTM_INQ_RESULTS* p_results);
UINT16 GAP_StartDiscovery(tGAP_CALLBACK* p_cmpl_cb);
void GAP_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list);
UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK* callback);
UINT16 GAP_FindAddrByName(const char* p_devname, tBTM_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_addr_cb,
                          BD_ADDR bd_addr);
UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadDiscoverableMode(UINT16* duration, UINT16* interval);
UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval);
UINT16 GAP_ReadConnectableMode(UINT16* duration, UINT16* interval);
UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired);
void GAP_SetSecurityMode(UINT8 sec_mode);
BOOLEAN GAP_SecRegister(const tBTM_APPL_INFO* p_cb_info);
UINT8 GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32* trusted_mask);
void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                const UINT32* trusted_mask);
UINT8 GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32* trusted_mask);
UINT16 GAP_ReadDeviceClass(tGAP_COD* p_cod);
/* updates the local class of device through the device manager; a GAP code */
UINT16 GAP_SetDeviceClass(tGAP_COD* p_cod, UINT8 cmd);

/* The class of device after the command, from the current three bytes (high byte first, as
 * the device manager keeps them); FALSE for an unknown command, out untouched. */
BOOLEAN gap_cod_update(const UINT8* cur, const tGAP_COD* p_cod, UINT8 cmd, UINT8* out);
/* the device manager's status as a GAP code */
UINT16 gap_convert_btm_status(UINT8 btm_status);

#endif
