/* The printing client's adaptation: framework subsystem PR. */
#ifndef BTAPP_PR_H
#define BTAPP_PR_H

#include "bt_types.h"
#include "bta_pr_api.h"

/* framework commands */
#define VMKIF_PR_ENABLE 0x112F
#define VMKIF_PR_DISABLE 0x1130
#define VMKIF_PR_GET_CAPS 0x1131
#define VMKIF_PR_AUTH_RSP 0x1132
#define VMKIF_PR_PRINT 0x1133
#define VMKIF_PR_PARTIAL_IMAGE_RSP 0x1134
#define VMKIF_PR_REF_OBJ_RSP 0x1135
#define VMKIF_PR_ABORT 0x1136
#define VMKIF_PR_CANCEL_BP_STATUS 0x1137
#define VMKIF_PR_CARD_TO_XHTML 0x1138
#define VMKIF_PR_CAL_TO_XHTML 0x1139
#define VMKIF_PR_NOTE_TO_XHTML 0x113A
/* events to the framework */
#define VMKIF_PR_ENABLE_EVT 0x11B5
#define VMKIF_PR_OPEN_EVT 0x11B6
#define VMKIF_PR_PROGRESS_EVT 0x11B7
#define VMKIF_PR_CLOSE_EVT 0x11B8
#define VMKIF_PR_GETCAPS_EVT 0x11B9
#define VMKIF_PR_AUTH_EVT 0x11BA
#define VMKIF_PR_THUMBNAIL_EVT 0x11BB
#define VMKIF_PR_PARTIAL_IMAGE_EVT 0x11BC
#define VMKIF_PR_GET_OBJ_EVT 0x11BD
#define VMKIF_PR_BP_DOC_CMPL_EVT 0x11BE
#define VMKIF_PR_JOB_STATUS_EVT 0x11BF

typedef struct {
    BOOLEAN enabled;
    UINT32 bytes_sent;
    BOOLEAN caps_pending;
} tBTUI_PR_CB;

extern tBTUI_PR_CB btui_pr_cb;

void btapp_pr_init(void);
void btapp_pr_enable(void);
void btapp_pr_abort(void);
/* one framework command (socket server thread) */
void btapp_pr_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p);
/* the same with the payload's length known */
void btapp_pr_handle_cmd(UINT16 msg_id, const UINT8* p, UINT16 len);
/* the client's callback (stack task) */
void btui_pr_cback(UINT8 event, tBTA_PR* p_data);

#endif
