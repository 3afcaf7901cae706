/* The FM receiver module (BTA id 31, hardware module 2): what the frame calls of it. */
#ifndef BTA_FM_API_H
#define BTA_FM_API_H

#include "bt_types.h"

typedef void(tBTA_FM_CBACK)(UINT8 event, void* p_data);

/* Any thread: post the request; results come through the callback. */
void BTA_FmEnable(UINT8 func_mask, tBTA_FM_CBACK* p_cback, UINT8 app_id);
void BTA_FmDisable(void);

#endif
