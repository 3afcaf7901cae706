/* The SIM access module: the SIM Access server and its SDP record, the card and card
 * reader states, requests answered from them or handed to the call-outs, whose answers
 * come back through the call-ins. API functions and call-ins only post; everything else
 * runs in the stack task. */
#ifndef BTA_SC_API_H
#define BTA_SC_API_H

#include "bt_types.h"

/* application events */
#define BTA_SC_ENABLE_EVT 0
#define BTA_SC_OPEN_EVT 1 /* data: the peer's BD_ADDR */
#define BTA_SC_CLOSE_EVT 2
#define BTA_SC_DISABLE_EVT 3

typedef void(tBTA_SC_CBACK)(UINT8 event, void* p_data);

/* reader flags */
#define BTA_SC_READER_REMOVABLE 0x0001

/* reader status */
#define BTA_SC_READER_STATUS_NOT_ACCESSIBLE 1

/* the call-in result of a command the server sends to the client */
#define BTA_SC_CI_APDU_TO_CLIENT 10
/* the reset result while a call is going on */
#define BTA_SC_CI_RESET_CALL_ACTIVE 2

#define BTA_SC_SERVICE_NAME_LEN 32

void BTA_ScEnable(UINT8 sec_mask, const char* p_service_name, UINT8 reader_id, UINT16 reader_flags,
                  UINT16 min_msg_size, UINT16 max_msg_size, tBTA_SC_CBACK* p_cback);
void BTA_ScDisable(void);
void BTA_ScClose(UINT8 type);
void BTA_ScCardStatus(UINT8 status);
void BTA_ScReaderStatus(UINT8 status);

/* call-ins: any thread */
void bta_sc_ci_apdu(UINT8 result, const UINT8* p_data, UINT16 len);
void bta_sc_ci_atr(UINT8 result, const UINT8* p_atr, UINT16 len);
void bta_sc_ci_sim_on(UINT8 result);
void bta_sc_ci_sim_off(UINT8 result);
void bta_sc_ci_sim_reset(UINT8 result);

/* call-outs: in the stack task, answered through the call-ins */
void bta_sc_co_sim_open(void);
void bta_sc_co_sim_close(void);
void bta_sc_co_sim_reset(void);
void bta_sc_co_sim_on(void);
void bta_sc_co_sim_off(void);
void bta_sc_co_atr(void);
void bta_sc_co_apdu(const UINT8* p_apdu, UINT16 len, UINT16 msg_size);

#endif
