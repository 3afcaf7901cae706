/* Phonebook call-ins: the call-outs' answers, posted to the stack task. */
#include <string.h>

#include "bta_pbs_int.h"
#include "gki.h"

void bta_pbs_ci_open(INT32 handle, UINT16 status, UINT32 obj_size) {
    tBTA_PBS_CI_OPEN_EVT* p = (tBTA_PBS_CI_OPEN_EVT*)GKI_getbuf(sizeof(tBTA_PBS_CI_OPEN_EVT));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PBS_CI_OPEN_EVT;
    p->file_size = obj_size;
    p->handle = handle;
    p->status = status;
    bta_sys_sendmsg(p);
}

void bta_pbs_ci_read(INT32 handle, UINT16 num_read, UINT16 status, BOOLEAN final) {
    tBTA_PBS_CI_READ_EVT* p = (tBTA_PBS_CI_READ_EVT*)GKI_getbuf(sizeof(tBTA_PBS_CI_READ_EVT));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PBS_CI_READ_EVT;
    p->handle = handle;
    p->num_read = num_read;
    p->status = status;
    p->final = final;
    bta_sys_sendmsg(p);
}

void bta_pbs_ci_getvlist(UINT16 status, BOOLEAN final) {
    tBTA_PBS_CI_VLIST_EVT* p = (tBTA_PBS_CI_VLIST_EVT*)GKI_getbuf(sizeof(tBTA_PBS_CI_VLIST_EVT));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_PBS_CI_VLIST_EVT;
    p->status = status;
    p->final = final;
    bta_sys_sendmsg(p);
}
