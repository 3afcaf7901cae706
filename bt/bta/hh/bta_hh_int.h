/* The HID host application module's state. So far the boot-keyboard tracking that
 * BTA_HhParseBootRpt keeps between reports. */
#ifndef BTA_HH_INT_H
#define BTA_HH_INT_H

#include "bta_hh_api.h"

#define BTA_HH_MAX_RPT_KEYS 8 /* the reserved byte and the key codes of a keyboard report */

typedef struct {
    BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];
    BOOLEAN num_lock;
    BOOLEAN caps_lock;
    UINT8 last_report[BTA_HH_MAX_RPT_KEYS];
} tBTA_HH_KB_CB;

typedef struct {
    tBTA_HH_KB_CB kb_cb;
} tBTA_HH_CTRL;

extern tBTA_HH_CTRL bta_hh_cb;

#endif
