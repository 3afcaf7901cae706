/*
 * The data gateway: RFCOMM servers and clients for the serial services (serial port,
 * dial-up networking, fax, LAN access), moving data between RFCOMM and the adaptation's
 * call-outs. The API and call-ins post to the stack task and may be called from any thread.
 */
#ifndef BTA_DG_API_H
#define BTA_DG_API_H

#include "bt_types.h"
#include "bta_api.h"

/* service ids */
#define BTA_DG_SERVICE_SPP 1
#define BTA_DG_SERVICE_DUN 2
#define BTA_DG_SERVICE_FAX 3
#define BTA_DG_SERVICE_LAP 4
#define BTA_DG_NUM_SERVICES 4

#define BTA_DG_NUM_CONN 5
#define BTA_DG_SERVICE_NAME_LEN 35

/* application events */
#define BTA_DG_ENABLE_EVT 0
#define BTA_DG_LISTEN_EVT 1
#define BTA_DG_OPENING_EVT 2
#define BTA_DG_OPEN_EVT 3
#define BTA_DG_CLOSE_EVT 4
typedef UINT8 tBTA_DG_EVT;

typedef struct {
    UINT16 handle;
    UINT8 app_id;
} tBTA_DG_LISTEN;
typedef tBTA_DG_LISTEN tBTA_DG_OPENING;
typedef tBTA_DG_LISTEN tBTA_DG_CLOSE;
typedef struct {
    BD_ADDR bd_addr;
    UINT16 handle;
    UINT8 service;
    UINT8 app_id;
} tBTA_DG_OPEN;

typedef union {
    tBTA_DG_LISTEN listen;
    tBTA_DG_OPENING opening;
    tBTA_DG_OPEN open;
    tBTA_DG_CLOSE close;
} tBTA_DG;

typedef void(tBTA_DG_CBACK)(tBTA_DG_EVT event, tBTA_DG* p_data);

/* modem signal bits of the call-ins and call-outs */
#define BTA_DG_DTRDSR 0x01
#define BTA_DG_RTSCTS 0x02
#define BTA_DG_RI 0x04
#define BTA_DG_CD 0x08

/* data path types: rx (application to RFCOMM) in the low nibble, tx in the high one */
#define BTA_DG_RX_NONE 0
#define BTA_DG_RX_PUSH_BUF 1
#define BTA_DG_RX_PULL 2
#define BTA_DG_TX_PUSH 0
#define BTA_DG_TX_PUSH_BUF 1
#define BTA_DG_TX_PULL 2

void BTA_DgEnable(tBTA_DG_CBACK* p_cback);
void BTA_DgDisable(void);
void BTA_DgListen(UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id);
void BTA_DgOpen(BD_ADDR bd_addr, UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id);
void BTA_DgClose(UINT16 handle);
void BTA_DgShutdown(UINT16 handle);

/* call-ins, by RFCOMM port handle */
void bta_dg_ci_tx_ready(UINT16 port_handle);
void bta_dg_ci_rx_ready(UINT16 port_handle);
void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable);
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR* p_buf);
void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values);
void bta_dg_ci_rx_write(UINT16 port_handle);

/* call-outs, made in the stack task */
UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu);
void bta_dg_co_close(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id);
void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu);
void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, UINT8* p_data, UINT16 len);
void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR* p_buf);
void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable);
void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values);

#endif
