/* The imaging client's control block. */
#ifndef BTA_BIC_INT_H
#define BTA_BIC_INT_H

#include "bt_types.h"
#include "bta_pr_api.h"

/* the first registration still has to register the module with the frame */
#define BTA_BIC_REG_MARKER 0x88

typedef struct {
    int fd;
    UINT8 reg_marker;
    UINT8 handle;
    UINT8 app_id;
} tBTA_BIC_CB;

extern tBTA_BIC_CB bta_bic_cb;

#endif
