/* GPS time record shared by the position engine and the assistance data. */
#ifndef ZRPE_GPSTIME_H
#define ZRPE_GPSTIME_H

#include <stdint.h>

struct ZrPeGpsTime {
    uint16_t week;
    uint32_t msOfWeek;
    int16_t us;    // within the millisecond
    int16_t ns;    // within the microsecond
    uint32_t unc;  // microseconds; 0xFFFFFFFF = no time
};

#endif
