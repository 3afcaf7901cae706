/* The AVRCP target adaptation: pass-through keys of a headset become key presses of the
 * virtual keyboard "AVRCP". Adaptation task only. */
#ifndef BTAPP_RC_H
#define BTAPP_RC_H

#include "bt_types.h"
#include "bta_av_api.h"

#define BTAPP_RC_NUM_CB 3

typedef struct {
    UINT8 in_use;
    UINT8 rc_handle;
    UINT8 peer_features;
    BD_ADDR peer_addr;
    UINT16 pending_play;
} tBTAPP_RC_CB;

extern tBTAPP_RC_CB btapp_rc_cb[BTAPP_RC_NUM_CB];
extern int uinput_fd;

/* 0 with a writable uinput node, else -1 */
int btapp_rc_init(void);
void btapp_rc_handler(tBTA_AV_EVT event, tBTA_AV* p_data);
void btapp_rc_check_handle_pending_play(BD_ADDR peer_addr, BOOLEAN bSendToApp);
BOOLEAN btapp_rc_get_connected_peer_addr(BD_ADDR peer_addr);

#endif
