/* The application frame: module registration and the messages that reach the modules'
 * handlers in the stack task. */
#ifndef BTA_SYS_H
#define BTA_SYS_H

#include "bt_types.h"

#define BTA_ID_SYS 0
#define BTA_ID_DM 1
#define BTA_ID_PRM 35
#define BTA_ID_MAX 39

typedef BOOLEAN(tBTA_SYS_EVT_HDLR)(BT_HDR* p_msg);
typedef void(tBTA_SYS_DISABLE)(void);
typedef struct {
    tBTA_SYS_EVT_HDLR* evt_hdlr;
    tBTA_SYS_DISABLE* disable;
} tBTA_SYS_REG;

void bta_sys_init(void);
void bta_sys_register(UINT8 id, const tBTA_SYS_REG* p_reg);
void bta_sys_sendmsg(void* p_msg);
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_timer_update(void);

#endif
