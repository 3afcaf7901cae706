/* The audio gateway's adaptation to the framework's SUB_AG and SUB_SCO subsystems. */
#ifndef BTAPP_AG_H
#define BTAPP_AG_H

#include "bt_types.h"
#include "bta_ag_api.h"
#include "btui.h"

#define BTAPP_AG_SERVICES 0x60
#define BTAPP_AG_SECURITY 0x36
#define BTAPP_AG_FEATURES 0x101E2
#define BTAPP_AG_NUM_LISTENERS 2
#define BTAPP_AG_UNBOUND 0xFFFF
#define BTAPP_AG_NO_DATA 0xFFFF

/* framework messages of SUB_AG beyond the server's own */
#define VMKIF_LISTEN_REQ 0x100B
#define VMKIF_CONNECT_IND_ACK 0x1012
#define VMKIF_NOTIFY_SLC_ESTABLISHED 0x1014

typedef struct {
    BD_ADDR bd_addr;
    UINT16 ag_handle;
    BUFFER_Q tx_q;
    INT32 rf_chan;
    INT32 dhdl;
    UINT8 app_id;
    UINT8 outgoing;
    UINT8 disc_req;
    UINT8 sco_up;
    UINT8 service_id;
} tBTAPP_AG_CONN_INFO;

typedef struct {
    INT32 chdl;
    INT32 rf_chan;
    UINT8 busy;
    BD_ADDR bd_addr;
    UINT16 ag_handle;
} tBTAPP_AG_LISTENER;

/* the adaptation-task message of the gateway's open event */
typedef struct {
    BT_HDR hdr;
    UINT16 handle;
    UINT8 app_id;
    BD_ADDR bd_addr;
    UINT8 service_id;
    UINT8 status;
} tBTAPP_AG_OPEN_MSG;

typedef struct {
    BT_HDR hdr;
    UINT16 handle;
    UINT8 app_id;
} tBTAPP_AG_HDR_MSG;

int btapp_ag_enable(void);
void btapp_ag_disable(void);
UINT8 BTAPP_AgHandleEvents(BT_HDR* p_msg);
void btui_ag_cback(UINT8 event, tBTA_AG* p_data);
BOOLEAN btapp_ag_service_connected(const tBTUI_REM_DEVICE* p_dev, UINT8 service_id);

/* framework handlers (socket server thread) */
void btapp_ag_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);
void btapp_ag_on_rx_data(int fd, UINT8* p, int count);
void btapp_ag_on_rx_sco_ctrl(int handle, UINT16 msg_id, UINT8* p);
void btapp_ag_on_rx_sco_data(int fd, UINT8* p, int count);

/* the payload length of a framework frame, from its header before the payload */
UINT16 btapp_ag_payload_len(const UINT8* p);

/* A2DP's view of the voice link */
void vmk_av_sco_status(int up);

/* operations for the rest of the adaptation */
BOOLEAN btapp_ag_connect_device(const tBTUI_REM_DEVICE* p_dev, BOOLEAN audio);
void btapp_ag_change_spk_volume(UINT8 app_id, BOOLEAN up);
void btapp_ag_change_mic_volume(UINT8 app_id, BOOLEAN up);
void btapp_remove_ag_conn_attempt(const BD_ADDR bd);
/* the dual hands-free scanner's state per unit (0 or 1) */
typedef struct {
    UINT8 cmee[2];
    UINT8 clip[2];
    UINT8 cmer[2];
    UINT8 call_active;
    UINT16 active_handle;
} tBTAPP_AG_DUALHF_CB;
extern tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb;
/* scans one AT line of unit dev: returns the length of a local answer written to out (bounded
 * by size), 0 when the line goes on; p_route gets the units a framework result goes to */
UINT16 btapp_at_parse(UINT8 dev, const char* p, UINT16 len, char* out, UINT16 size, UINT8* p_route);
/* 1: ends a result with OK or ERROR; 2: a +CME ERROR; 0: neither */
int get_response_type(const char* p, UINT16 len);
/* the device record of the peer last opened on a gateway instance */
const tBTUI_REM_DEVICE* btapp_ag_peer_device(UINT8 app_id);
void btapp_ag_on_skt_disconnect(void);
void btapp_ag_do_sco_switch(const tBTAPP_AG_CONN_INFO* p_rec);
/* a role switch with this peer completed: the bound connection's audio is opened */
void btapp_ag_on_btm_role_switch_complete(const BD_ADDR peer);
/* index of a listener record not listening (-1: both are) */
int get_free_listener(void);
/* marks a known device as the default headset (the mark leaves every other record) and stores it */
void btapp_ag_set_device_default_headset(tBTUI_REM_DEVICE* p_rec);
/* marks a known device authorized for the gateway's services, stores it and adds it to security */
void btapp_ag_set_audio_device_authorized(tBTUI_REM_DEVICE* p_rec);
/* debug print of an address's six bytes */
void coredump(const UINT8* p);

/* for tests */
tBTAPP_AG_CONN_INFO* btapp_ag_get_conn_info(void);
tBTAPP_AG_LISTENER* btapp_ag_get_listener(int idx);
BOOLEAN btapp_ag_pending(void);
void btapp_ag_reset(void);

#endif
