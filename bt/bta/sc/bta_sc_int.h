/* The SIM access module's messages and control block. */
#ifndef BTA_SC_INT_H
#define BTA_SC_INT_H

#include "bta_sc_api.h"
#include "bta_sys.h"
#include "gki.h"

enum {
    BTA_SC_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_SC),
    BTA_SC_API_DISABLE_EVT,
    BTA_SC_API_CLOSE_EVT,
    BTA_SC_API_CARD_STATUS_EVT,
    BTA_SC_API_READER_STATUS_EVT,
    BTA_SC_SAP_EVT,
    BTA_SC_CI_APDU_EVT,
    BTA_SC_CI_ATR_EVT,
    BTA_SC_CI_SIM_ON_EVT,
    BTA_SC_CI_SIM_OFF_EVT,
    BTA_SC_CI_SIM_RESET_EVT,
    BTA_SC_MAX_EVT
};

typedef struct {
    BT_HDR hdr;
    UINT8 sec_mask;
    UINT8 reader_id;
    UINT16 reader_flags;
    UINT16 min_msg_size;
    UINT16 max_msg_size;
    tBTA_SC_CBACK* p_cback;
    char service_name[BTA_SC_SERVICE_NAME_LEN + 1]; /* copied behind the message */
} tBTA_SC_API_ENABLE;

/* close (the disconnection type), card status, reader status, SIM on, off and reset
 * results */
typedef struct {
    BT_HDR hdr;
    UINT8 value;
} tBTA_SC_VALUE_MSG;

typedef struct {
    BT_HDR hdr;
    UINT8 sap_event;
    BT_HDR* p_apdu;
    UINT16 msg_size;
    BD_ADDR bd_addr;
} tBTA_SC_SAP_MSG;

typedef struct {
    tBTA_SC_CBACK* p_cback;
    BT_HDR* p_apdu_req;
    UINT32 sdp_handle;
    UINT32 reader_flags;
    UINT16 min_msg_size;
    UINT16 max_msg_size;
    UINT16 msg_size;
    UINT8 enabled;
    UINT8 connect_pending;
    UINT8 card_status;
    UINT8 reader_status;
    UINT8 scn;
    UINT8 reader_id;
    UINT8 sec_mask;
} tBTA_SC_CB;

extern tBTA_SC_CB bta_sc_cb;

BOOLEAN bta_sc_hdl_event(BT_HDR* p_msg);
void bta_sc_sap_cback(UINT8 event, void* p_data);

#endif
