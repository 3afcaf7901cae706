/*
 * The data gateway's call-outs: per application id, the queue toward the peer and the switch
 * for data toward the application. App ids 0 to 4 are serial-port applications, 5 to 7 the
 * three dial-up ports.
 */
#ifndef BTA_DG_CO_H
#define BTA_DG_CO_H

#include "bta_dg_api.h"
#include "gki.h"

#define BTUI_DG_NUM_APPS 8
#define BTUI_DG_FIRST_DUN_APP 5

typedef struct {
    BUFFER_Q rx_q; /* from the application toward the peer */
    INT32 tx_enabled;
    UINT16 port_handle;
    UINT16 server_handle;
    UINT16 mtu;
    INT32 dhdl;
    UINT8 service;
} tBTUI_DG_APP_CB;

extern tBTUI_DG_APP_CB btui_dg_cb[BTUI_DG_NUM_APPS];

/* the adaptation's side, called from the call-outs in the stack task */
void btapp_dg_spp_tx_dequeued(UINT8 app_id, BT_HDR* p_buf, UINT16 left);
void btapp_dg_dun_tx_dequeued(UINT8 app_id, BT_HDR* p_buf);
void btapp_dg_spp_tx_data(UINT8 app_id, BT_HDR* p_buf);
void btapp_dg_dun_rx_data(UINT8 app_id, BT_HDR* p_buf);

#endif
