/* The SIM access call-outs and the adaptation state they share with the framework side:
 * the framework thread and the stack task both touch it, each field on its own. */
#ifndef BTA_SC_CO_H
#define BTA_SC_CO_H

#include <atomic>

#include "bt_types.h"

/* sap_state */
#define BTAPP_SC_SAP_IDLE 0
#define BTAPP_SC_SAP_CONNECTED 1
#define BTAPP_SC_SAP_WAIT_CALL_END 2
#define BTAPP_SC_SAP_SIM_HANDED_OVER 3
/* sim_state */
#define BTAPP_SC_SIM_ON 0
#define BTAPP_SC_SIM_OFF 1
#define BTAPP_SC_SIM_REMOVED 2

typedef struct {
    std::atomic<int> vmk_if_handle;
    std::atomic<UINT8> enabled;
    std::atomic<UINT8> sap_state;
    std::atomic<UINT8> sim_state;
    std::atomic<UINT8> call_active;
} tBTAPP_SC_CB;

extern tBTAPP_SC_CB btapp_sc_cb;

/* the ATR the call-outs give */
extern const UINT8 btapp_sc_atr[5];

/* the name of a GSM instruction of class 0xA0, NULL for another */
const char* btapp_sc_apdu_ins_name(UINT8 ins);

#endif
