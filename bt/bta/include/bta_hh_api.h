/* The HID host application module's interface. So far: boot-protocol report parsing, for
 * an adaptation that reads boot reports itself. */
#ifndef BTA_HH_API_H
#define BTA_HH_API_H

#include "bt_types.h"

#define BTA_HH_DEVT_UNKNOWN 0
#define BTA_HH_DEVT_KBD 1 /* a report id of 1 */
#define BTA_HH_DEVT_MIC 2 /* a report id of 2 */

#define BTA_HH_MOD_CTRL_KEY 0
#define BTA_HH_MOD_SHFT_KEY 1
#define BTA_HH_MOD_ALT_KEY 2
#define BTA_HH_MOD_GUI_KEY 3
#define BTA_HH_MOD_MAX_KEY 4
#define BTA_HH_MAX_RPT_CHARS 6

typedef struct {
    UINT8 this_char[BTA_HH_MAX_RPT_CHARS]; /* the keys newly pressed */
    BOOLEAN mod_key[BTA_HH_MOD_MAX_KEY];   /* control, shift, alt, GUI */
    BOOLEAN caps_lock;
    BOOLEAN num_lock;
} tBTA_HH_KEYBD_RPT;

typedef struct {
    UINT8 mouse_button; /* left, right, middle: bits 0-2 */
    INT8 delta_x;
    INT8 delta_y;
} tBTA_HH_MICE_RPT;

typedef struct {
    UINT8 dev_type;
    union {
        tBTA_HH_KEYBD_RPT keybd_rpt;
        tBTA_HH_MICE_RPT mice_rpt;
    } data_rpt;
} tBTA_HH_BOOT_RPT;

/* Parses one boot report (report id first) against the keyboard state the previous reports
 * left; runs in the caller's thread. */
void BTA_HhParseBootRpt(tBTA_HH_BOOT_RPT* p_data, UINT8* p_report, UINT16 report_len);

#endif
