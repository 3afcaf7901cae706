/* GPS time record shared by the position engine and the assistance data. */
#ifndef ZRPE_GPSTIME_H
#define ZRPE_GPSTIME_H

#include <stdint.h>

struct ZrPeGpsTime {
  int16_t week;
  uint32_t msOfWeek;
};

#endif
