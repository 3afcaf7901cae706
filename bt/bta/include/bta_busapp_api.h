/*
 * The business-card exchange (BTA id 38): two phones running the same application find each
 * other by the hash of its name in their EIR, confirm it over a GAP channel and exchange
 * objects through the borrowed object push client and server.
 *
 * Ground rules
 * - Register and SetAppInfo write the control block in the caller's thread before any event;
 *   every other call posts a message, and the module runs in the stack task.
 * - The object push client and server are borrowed from their normal users and given back
 *   with the same settings when the exchange ends.
 */
#ifndef BTA_BUSAPP_API_H
#define BTA_BUSAPP_API_H

#include "bt_types.h"

#define BTA_BUSAPP_LISTEN_EVT 0
#define BTA_BUSAPP_SEARCH_START_EVT 1
#define BTA_BUSAPP_FOUND_EVT 2
#define BTA_BUSAPP_SEARCH_COMP_EVT 3
#define BTA_BUSAPP_CONNECTING_EVT 4
#define BTA_BUSAPP_CONNECTED_EVT 5
#define BTA_BUSAPP_DISCONNECTED_EVT 6
#define BTA_BUSAPP_CL_PROGRESS_EVT 7
#define BTA_BUSAPP_SR_PROGRESS_EVT 8
#define BTA_BUSAPP_CL_MOVE_CH_EVT 9
#define BTA_BUSAPP_SR_MOVE_CH_EVT 10
#define BTA_BUSAPP_CL_OBJECT_EVT 11
#define BTA_BUSAPP_SR_OBJECT_EVT 12
#define BTA_BUSAPP_ERROR_EVT 13
#define BTA_BUSAPP_APP_DATA_EVT 14

/* API results */
#define BTA_BUSAPP_OK 0
#define BTA_BUSAPP_NOT_REGISTERED 1
#define BTA_BUSAPP_NO_RESOURCE 2

/* error event codes */
#define BTA_BUSAPP_ERR_INTERNAL 3
#define BTA_BUSAPP_ERR_CONN_LOST 4

typedef struct {
    char name[248];
    BD_ADDR bd_addr;
    INT8 rssi;
} tBTA_BUSAPP_PEER;

typedef struct {
    UINT32 obj_size;
    UINT16 bytes;
    UINT8 operation;
} tBTA_BUSAPP_PROGRESS;

typedef struct {
    char name[64];
    UINT8 status;
} tBTA_BUSAPP_OBJECT;

typedef struct {
    UINT16 len;
    UINT8 data[64];
} tBTA_BUSAPP_APP_DATA;

typedef union {
    tBTA_BUSAPP_PEER peer;
    tBTA_BUSAPP_PROGRESS prog;
    tBTA_BUSAPP_OBJECT object;
    tBTA_BUSAPP_APP_DATA app_data;
    UINT8 ctrl;  /* the controller a moved connection uses */
    UINT8 error; /* BTA_BUSAPP_ERR_* */
} tBTA_BUSAPP;

typedef void(tBTA_BUSAPP_CBACK)(UINT8 event, tBTA_BUSAPP* p_data);

UINT8 BTA_BusAppRegister(UINT8 app_id, tBTA_BUSAPP_CBACK* p_cback, const char* p_name, const char* p_folder,
                         UINT8 sec_mask);
UINT8 BTA_BusAppSetAppInfo(UINT8 app_id, const UINT8* p_data, UINT16 len);
UINT8 BTA_BusAppActiveConnect(UINT8 app_id, UINT16 seconds);
UINT8 BTA_BusAppFindDevices(UINT8 app_id, UINT16 seconds);
UINT8 BTA_BusAppConnect(UINT8 app_id, const BD_ADDR bd_addr);
UINT8 BTA_BusAppSendObject(UINT8 app_id, UINT8 format, const char* p_name);
UINT8 BTA_BusAppEnableServer(UINT8 app_id);
UINT8 BTA_BusAppDisableServer(UINT8 app_id);
UINT8 BTA_BusAppDisconnect(UINT8 app_id);
UINT8 BTA_BusAppDeregister(UINT8 app_id);

/* the module's state (0 not registered .. 7 connected), for tests and traces */
UINT8 bta_busapp_state(void);

#endif
