/* The file transfer server's adaptation: framework subsystem FTPS. */
#ifndef BTAPP_FTS_H
#define BTAPP_FTS_H

#include "bt_types.h"

/* framework commands */
#define VMKIF_FTPS_ENABLE 0x1143
#define VMKIF_FTPS_DISABLE 0x1144
#define VMKIF_FTPS_CLOSE 0x1145
#define VMKIF_FTPS_AUTH_RSP 0x1146
#define VMKIF_FTPS_ACCESS_RSP 0x1147
/* events to the framework */
#define VMKIF_FTPS_ENABLE_EVT 0x11CA
#define VMKIF_FTPS_DISABLE_EVT 0x11CB
#define VMKIF_FTPS_OPEN_EVT 0x11CC
#define VMKIF_FTPS_CLOSE_EVT 0x11CD
#define VMKIF_FTPS_AUTH_EVT 0x11CE
#define VMKIF_FTPS_ACCESS_EVT 0x11CF
#define VMKIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT 0x11D0
#define VMKIF_FTPS_OPER_PUT_CMPL_EVT 0x11D1
#define VMKIF_FTPS_OPER_GET_CMPL_EVT 0x11D2
#define VMKIF_FTPS_OPER_DEL_CMPL_EVT 0x11D3

#define BTAPP_FTS_ACCESS_PATH_AT 44
#define BTAPP_FTS_CMPL_LEN 552

/* The adaptation's settings of the server. */
typedef struct {
    char service_name[36];
    UINT8 sec_mask;
    BOOLEAN auth_enabled;
    char realm[31];
    char password[17];
    char userid[31];
    char root[261]; /* device path the server was enabled with */
} tBTUI_FTS_CFG;

extern tBTUI_FTS_CFG btui_fts_cfg;

void btapp_fts_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);

#endif
