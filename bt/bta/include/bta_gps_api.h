/* The GPS core power module (BTA id 34, hardware module 4). */
#ifndef BTA_GPS_API_H
#define BTA_GPS_API_H

#include "bt_types.h"

/* event 0 enable (data: status u8, 0 on, 1 failed), 1 disable (no data) */
typedef void(tBTA_GPS_CBACK)(UINT8 event, void* p_data);

/* Any thread: 0 when posted, 1 when no buffer was free. */
int BTA_GpsEnable(tBTA_GPS_CBACK* p_cback);
/* Any thread: the posting result. */
int BTA_GpsDisable(void);

#endif
