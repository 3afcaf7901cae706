/* The FM transmitter module (BTA id 32, hardware module 3): what the frame calls of it. */
#ifndef BTA_FMTX_API_H
#define BTA_FMTX_API_H

#include "bt_types.h"

typedef void(tBTA_FMTX_CBACK)(UINT8 event, void* p_data);

/* Any thread: post the request; results come through the callback. */
void BTA_FmtxEnable(tBTA_FMTX_CBACK* p_cback);
void BTA_FmtxDisable(void);

#endif
