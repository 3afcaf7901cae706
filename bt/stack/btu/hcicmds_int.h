/* Helpers shared by the HCI command builders. */
#ifndef HCICMDS_INT_H
#define HCICMDS_INT_H

#include <string.h>

#include "btu.h"
#include "gki.h"
#include "hcidefs.h"
#include "hcimsgs.h"

/* A pool-2 buffer holding opcode and parameter length at offset 0; *pp points at the
 * parameters. Null when no pool-2 buffer is free. */
static inline BT_HDR* hcic_alloc(UINT16 opcode, UINT8 plen, UINT8** pp) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_2);
    if (p == NULL) return NULL;
    p->len = (UINT16)(HCI_CMD_PREAMBLE_SIZE + plen);
    p->offset = 0;
    p->layer_specific = 0;
    p->event = 0;
    UINT8* q = (UINT8*)(p + 1);
    UINT16_TO_STREAM(q, opcode);
    UINT8_TO_STREAM(q, plen);
    *pp = q;
    return p;
}

/* Bytes held most significant first go on the wire reversed. */
static inline void hcic_rev(UINT8** pp, const UINT8* src, int n) {
    for (int i = 0; i < n; i++) (*pp)[i] = src[n - 1 - i];
    *pp += n;
}

#endif
