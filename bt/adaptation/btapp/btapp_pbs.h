/* The phonebook access server's adaptation: framework subsystem PBS. */
#ifndef BTAPP_PBS_H
#define BTAPP_PBS_H

#include "bt_types.h"

/* framework commands */
#define VMKIF_PBS_ENABLE 0x113D
#define VMKIF_PBS_DISABLE 0x113E
#define VMKIF_PBS_AUTH_RSP 0x113F
#define VMKIF_PBS_ACCESS_RSP 0x1140
/* events to the framework */
#define VMKIF_PBS_ENABLE_EVT 0x11C2
#define VMKIF_PBS_OPEN_EVT 0x11C3
#define VMKIF_PBS_CLOSE_EVT 0x11C4
#define VMKIF_PBS_AUTH_EVT 0x11C5
#define VMKIF_PBS_ACCESS_EVT 0x11C6
#define VMKIF_PBS_OPER_CMPL_EVT 0x11C7

#define BTAPP_PBS_ACCESS_LEN 526
#define BTAPP_PBS_ACCESS_PATH_AT 270
#define BTUI_PBS_APP_ID 18

/* where the phonebook's OBEX password is kept (one line, readable by the daemon only) */
#define BTUI_PBS_PASSWORD_FILE "/data/misc/bluetoothd/pbs_password"
#define BTUI_PBS_DEFAULT_PASSWORD "5826"

typedef struct {
    char service_name[36];
    char password[17];
    char realm[31];
    UINT8 auth_enabled;
} tBTUI_PBS_CFG;

typedef struct {
    UINT8 obj_kind;
    UINT8 state; /* 0 disabled, 1 enabled, 2 connected */
    UINT8 access_flag;
} tBTUI_PBS_CB;

extern tBTUI_PBS_CB btui_pbs_cb;
extern tBTUI_PBS_CFG btui_pbs_cfg;

void btapp_pbs_init(void);
void btapp_pbs_disable(void);
void btapp_pbs_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);
/* the password setting: the file's first line, else the default */
void btapp_pbs_load_password(char* p_out, size_t out_size);

#endif
