/* The data gateway's control block, messages and state machine. */
#ifndef BTA_DG_INT_H
#define BTA_DG_INT_H

#include "bta_dg_api.h"
#include "bta_sys.h"
#include "port_api.h"
#include "sdp_api.h"

/* Defines what the gateway's parts share: the events, the message layouts, one control block per
   server or client, and the action functions. A message arrives at bta_dg_hdl_event, which finds
   the block by index or by port and passes both to bta_dg_sm_execute; that picks the actions by
   state and event. Event order matters, because an event's low byte is its row number in the state
   tables. */
enum {
    BTA_DG_API_CLOSE_EVT = BTA_SYS_EVT_START(BTA_ID_DG),
    BTA_DG_API_SHUTDOWN_EVT,
    BTA_DG_API_LISTEN_EVT,
    BTA_DG_API_OPEN_EVT,
    BTA_DG_CI_TX_READY_EVT,
    BTA_DG_CI_RX_READY_EVT,
    BTA_DG_CI_TX_FLOW_EVT,
    BTA_DG_CI_RX_WRITEBUF_EVT,
    BTA_DG_CI_CONTROL_EVT,
    BTA_DG_RFC_OPEN_EVT,
    BTA_DG_RFC_CLOSE_EVT,
    BTA_DG_RFC_TX_EVT,
    BTA_DG_RFC_RX_EVT,
    BTA_DG_RFC_FC_EVT,
    BTA_DG_RFC_CONTROL_EVT,
    BTA_DG_DISC_RESULT_EVT,
    BTA_DG_DISC_OK_EVT,
    BTA_DG_DISC_FAIL_EVT,
    BTA_DG_API_DISABLE_EVT,
    BTA_DG_API_ENABLE_EVT,
    BTA_DG_RFC_PORT_EVT
};
/* Counts BTA_DG_API_CLOSE_EVT to BTA_DG_DISC_FAIL_EVT, rows 0 to 17. The disable, enable and port
   events after them are handled in bta_dg_hdl_event and have no row, so a new state machine event
   must go before them. */
#define BTA_DG_NUM_SM_EVTS 18

/* The values index bta_dg_st_tbl. INIT must stay 0, since a zeroed block starts there. */
enum { BTA_DG_INIT_ST, BTA_DG_OPENING_ST, BTA_DG_OPEN_ST, BTA_DG_CLOSING_ST };

typedef struct {
    BT_HDR hdr;
    tBTA_DG_CBACK* p_cback;
} tBTA_DG_API_ENABLE;
typedef struct {
    BT_HDR hdr;
    char name[BTA_DG_SERVICE_NAME_LEN + 1];
    UINT8 sec_mask;
    UINT8 service;
    UINT8 app_id;
} tBTA_DG_API_LISTEN;
typedef struct {
    BT_HDR hdr;
    char name[BTA_DG_SERVICE_NAME_LEN + 1];
    BD_ADDR bd_addr;
    UINT8 sec_mask;
    UINT8 service;
    UINT8 app_id;
} tBTA_DG_API_OPEN;
typedef struct {
    BT_HDR hdr;
    UINT8 enable;
} tBTA_DG_CI_TX_FLOW;
typedef struct {
    BT_HDR hdr;
    UINT8 signals;
    UINT8 values;
} tBTA_DG_CI_CONTROL;
typedef struct {
    BT_HDR hdr;
    UINT32 events;
} tBTA_DG_RFC_PORT;
typedef struct {
    BT_HDR hdr;
    UINT16 status;
} tBTA_DG_DISC_RESULT;

/* Every member begins with BT_HDR, so hdr can be read whichever message it is; the event tells
   which other member is valid. */
typedef union {
    BT_HDR hdr;
    tBTA_DG_API_ENABLE enable;
    tBTA_DG_API_LISTEN listen;
    tBTA_DG_API_OPEN open;
    tBTA_DG_CI_TX_FLOW tx_flow;
    tBTA_DG_CI_CONTROL control;
    tBTA_DG_RFC_PORT port;
    tBTA_DG_DISC_RESULT disc_result;
} tBTA_DG_DATA;

/* the discovery buffer: the wanted name, then the discovery database (kept 8-aligned) */
#define BTA_DG_DISC_BUF_SIZE 450
/* A multiple of 8, so the database behind the name is as well aligned as the buffer itself; it
   gets 450 - 40 = 410 bytes. */
#define BTA_DG_DISC_NAME_AREA 40
#define BTA_DG_DISC_DB_SIZE (BTA_DG_DISC_BUF_SIZE - BTA_DG_DISC_NAME_AREA)

/* One server or client. A block that is not in use is all zeros. */
typedef struct {
    char service_name[BTA_DG_SERVICE_NAME_LEN + 1];
    BD_ADDR bd_addr;
    /* Owned by the block; bta_dg_scb_dealloc frees it if it is still set. */
    UINT8* p_disc_buf;
    UINT32 sdp_handle;
    /* 0 until a port exists; valid handles start at 1. */
    UINT16 port_handle;
    UINT16 mtu;
    UINT8 service;
    UINT8 sec_mask;
    UINT8 peer_ready;
    UINT8 app_flow;
    UINT8 in_use;
    UINT8 dealloc;
    UINT8 is_server;
    UINT8 state;
    UINT8 app_id;
    UINT8 scn;
    /* Set up as two nibbles: how data goes to the peer in the low one, how it comes from the peer
       in the high one. 0x21 gives RX type 1 and TX type 2. */
    UINT8 path_cfg;
} tBTA_DG_SCB;

#define BTA_DG_NUM_PORT_MAP 32

typedef struct {
    tBTA_DG_SCB scb[BTA_DG_NUM_CONN];
    /* Indexed by port handle - 1; holds a 1-based block index, with 0 for no block. */
    UINT8 port_map[BTA_DG_NUM_PORT_MAP];
    tBTA_DG_CBACK* p_cback;
} tBTA_DG_CB;

extern tBTA_DG_CB bta_dg_cb;
extern const UINT16 bta_dg_uuid[BTA_DG_NUM_SERVICES + 1];
extern const UINT8 bta_dg_sec_id[BTA_DG_NUM_SERVICES + 1];
extern const UINT16* p_bta_dg_cfg;

#define BTA_DG_RX_TYPE(scb) ((scb)->path_cfg & 0x0F)
#define BTA_DG_TX_TYPE(scb) ((scb)->path_cfg >> 4)

/* every port's event mask */
#define BTA_DG_PORT_EV_MASK 0x30D1D

BOOLEAN bta_dg_hdl_event(BT_HDR* p_msg);
/* May free p_scb through an action, so a caller must check in_use before using the block again. */
void bta_dg_sm_execute(tBTA_DG_SCB* p_scb, UINT16 event, tBTA_DG_DATA* p_data);
UINT16 bta_dg_scb_to_idx(const tBTA_DG_SCB* p_scb);
tBTA_DG_SCB* bta_dg_scb_by_idx(UINT16 idx);
tBTA_DG_SCB* bta_dg_scb_by_port(UINT16 port_handle);
void bta_dg_scb_dealloc(tBTA_DG_SCB* p_scb);

/* actions */
void bta_dg_del_record(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_shutdown(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_set_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_tx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_fc_state(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_writebuf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_rfc_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_disc_result(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
/* the server channel of the first record of the service that carries RFCOMM and, unless
 * p_want is empty, that service name; FALSE when none does */
BOOLEAN bta_dg_find_scn(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, const char* p_want, UINT8* p_scn);
void bta_dg_do_disc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_free_db(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);
void bta_dg_setup_server(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data);

#endif
