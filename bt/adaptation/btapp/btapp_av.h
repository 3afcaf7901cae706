/* The AV adaptation: the AV module to the framework tunnel and the streaming tasks. */
#ifndef BTAPP_AV_H
#define BTAPP_AV_H

#include "bt_types.h"
#include "bta_av_api.h"
#include "dtun.h"

#define DTUN_SIG_AM_AV_EVENT 62
#define BTAPP_AV_SIG_PAYLOAD_LEN 40
#define BTAPP_AV_PCM_PATH "/data/inc_data_path"
#define BTAPP_AV_MSG_EVT 0x0212
/* the media user that the audio HAL runs as, beside the framework sockets' users */
#define BTAPP_AV_MEDIA_UID_PROP "service.qntr.bt.a2dp_media_uid"
#define BTAPP_AV_MEDIA_UID_DEFAULT "1013"

void btapp_av_enable(int on);
void btapp_av_register_methods(tDTUN_METHOD_TBL* tbl);
void btui_av_callback(tBTA_AV_EVT event, tBTA_AV* p_data);
UINT8 BTAPP_AvHandleEvents(BT_HDR* p_msg);
void btapp_av_connect_device(BD_ADDR addr);

/* tunnel methods (socket server thread); msg is the whole tunnel message */
void btapp_am_AvOpen(UINT8* msg);
void btapp_am_AvDisc(UINT8* msg);
void btapp_am_AvStartStop(UINT8* msg);

/* the PCM listening socket; 0 or -1 */
int btui_a2dp_init(void);

#endif
