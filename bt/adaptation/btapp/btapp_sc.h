/* The SIM access adaptation on the framework's SAPS subsystem. */
#ifndef BTAPP_SC_H
#define BTAPP_SC_H

#include "bt_types.h"

#define VMKIF_SAPS_ENABLE 0x1169
#define VMKIF_SAPS_DISABLE 0x116A
#define VMKIF_SAPS_DISCONNECT 0x116B
#define VMKIF_SAPS_STATUS 0x116C
#define VMKIF_SAPS_CARD_STATUS 0x116D
#define VMKIF_SAPS_READER_STATUS 0x116E
#define VMKIF_SAPS_RIL_SIM_ON 0x116F
#define VMKIF_SAPS_RIL_SIM_OFF 0x1170
#define VMKIF_SAPS_RIL_SIM_RESET 0x1171
#define VMKIF_SAPS_RIL_SIM_ATR 0x1172
#define VMKIF_SAPS_RIL_SIM_APDU 0x1173
#define VMKIF_SAPS_ENABLE_EVT 0x11EE
#define VMKIF_SAPS_DISABLE_EVT 0x11EF
#define VMKIF_SAPS_OPEN_EVT 0x11F0
#define VMKIF_SAPS_CLOSE_EVT 0x11F1

#define BTAPP_SC_SEC_MASK 0x37
#define BTAPP_SC_SERVICE_NAME "SIM Access"
#define BTAPP_SC_READER_ID 3
#define BTAPP_SC_MIN_MSG_SIZE 32
#define BTAPP_SC_MAX_MSG_SIZE 300

void btapp_sc_init(void);
void btapp_sc_enable(void);
void btapp_sc_disable(void);
void btapp_sc_close(UINT8 type);
void btapp_sc_card_insert(void);
void btapp_sc_card_remove(void);
void btapp_sc_card_reset(void);
void btapp_sc_call_state(BOOLEAN active);
void btapp_sc_refresh(void);
void btapp_sc_cback(UINT8 event, void* p_data);
/* the SAPS control callback: p is the frame's payload, its length in the header before it */
void btapp_sc_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);
/* the same with the payload's length given */
void btapp_sc_on_rx_ctrl_len(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);

#endif
