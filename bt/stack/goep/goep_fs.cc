/* Messages for the imaging and printing cores: posting, freeing, and the file call-in
 * answers. */
#include <string.h>

#include "goep_int.h"

void GOEP_SendMsg(void* p_msg) {
    if (p_msg) GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void GOEP_FreeBuf(void** p_buf) {
    if (p_buf && *p_buf) {
        GKI_freebuf(*p_buf);
        *p_buf = NULL;
    }
}

/* An answer buffer: BT_HDR with the answer code, then the fields of its kind. */
static void goep_post(UINT16 event, const void* p_fields, UINT16 n) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
    if (p == NULL) return;
    p->event = event;
    p->len = 0;
    p->offset = 0;
    p->layer_specific = 0;
    memcpy(p + 1, p_fields, n);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

void GOEP_OpenRsp(INT32 fd, UINT16 status, UINT32 file_size, UINT16 event) {
    struct {
        INT32 fd;
        UINT16 status;
        UINT16 pad;
        UINT32 size;
    } f = {fd, status, 0, file_size};
    goep_post(event, &f, sizeof(f));
}

void GOEP_ReadRsp(INT32 fd, UINT16 status, UINT16 num_read, UINT16 event) {
    struct {
        INT32 fd;
        UINT16 status;
        UINT16 num_read;
    } f = {fd, status, num_read};
    goep_post(event, &f, sizeof(f));
}

void GOEP_WriteRsp(INT32 fd, UINT16 status, UINT16 event) {
    struct {
        INT32 fd;
        UINT16 status;
    } f = {fd, status};
    goep_post(event, &f, sizeof(f));
}

void GOEP_DirentryRsp(UINT16 status, UINT16 event) {
    goep_post(event, &status, sizeof(status));
}
