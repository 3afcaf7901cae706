/* The FM adaptation's application-task messages: a BT_HDR with event 0x021F, the code in
 * layer_specific and up to 260 bytes of parameters. */
#ifndef BTAPP_FM_MSG_H
#define BTAPP_FM_MSG_H

#define BTAPP_FM_APPL_MAIL_EVT 0x021F
#define BTAPP_FM_MSG_LEN 260
#define BTAPP_FM_RDS_PIECE 24
#define BTAPP_FM_RDS_APP_ID 1

/* client commands (socket thread) */
#define BTUI_FM_TUNE_CMD 0
#define BTUI_FM_MUTE_CMD 1
#define BTUI_FM_SEARCH_CMD 2
#define BTUI_FM_SET_RDS_MODE_CMD 3
#define BTUI_FM_SET_RDS_RBDS_CMD 4
#define BTUI_FM_SET_AUDIO_MODE_CMD 5
#define BTUI_FM_SET_AUDIO_PATH_CMD 6
#define BTUI_FM_SET_SCAN_STEP_CMD 7
#define BTUI_FM_SET_REGION_CMD 8
#define BTUI_FM_CONFIG_DEEMPHASIS_CMD 9
#define BTUI_FM_ESTIMATE_NFL_CMD 10
#define BTUI_FM_GET_AUDIO_QUALITY_CMD 11
#define BTUI_FM_CONFIG_SIGNAL_NOTIF_CMD 12
#define BTUI_FM_SET_VOLUME_CMD 13
/* after the search it stops, in the same order */
#define BTUI_FM_SEARCH_ABORT_CMD 31
/* receiver events (stack task) */
#define BTUI_FM_ENABLE_EVT 14
#define BTUI_FM_DISABLE_EVT 15
#define BTUI_FM_AF_JMP_EVT 16
#define BTUI_FM_TUNE_EVT 17
#define BTUI_FM_SEARCH_CMPL_EVT 18
#define BTUI_FM_SEARCH_EVT 19
#define BTUI_FM_AUDIO_MODE_EVT 20
#define BTUI_FM_RDS_UPDATE_EVT 21
#define BTUI_FM_AUDIO_DATA_EVT 22
#define BTUI_FM_AUDIO_PATH_EVT 23
#define BTUI_FM_RDS_MODE_EVT 24
#define BTUI_FM_DEEMPHASIS_EVT 25
#define BTUI_FM_MUTE_EVT 26
#define BTUI_FM_SCAN_STEP_EVT 27
#define BTUI_FM_REGION_EVT 28
#define BTUI_FM_SET_NFL_EVT 29
#define BTUI_FM_RDS_TYPE_EVT 30
/* raw RDS data (call-out) */
#define BTUI_FM_RDS_DATA_EVT 32
#define BTUI_FM_VOLUME_EVT 33

#endif
