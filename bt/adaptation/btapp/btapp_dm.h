/* What the daemon core calls of the device-manager adaptation and the profile tasks. */
#ifndef BTAPP_DM_H
#define BTAPP_DM_H

#include "bt_types.h"

void btapp_startup(void);
void btapp_dm_init(void);
int btapp_dm_enable_bt(void);
void btapp_dm_disable_bt(void);
/* Non-zero when the buffer may be freed. */
UINT8 BTAPP_DmHandleEvents(BT_HDR* p_msg);
/* 1 once the application layer reports Bluetooth disabled. */
extern volatile UINT8 bBtaDisabled;
/* Set while test mode is on; shared with the test mode. */
extern UINT8 btapp_dm_testmode_cb;

/* Task bodies of "SBC", "AVR" and "PBS". */
void sbc_encode_task(UINT32 params);
void av_src_read_task(UINT32 params);
void pbs_sql_task(UINT32 params);

#endif
