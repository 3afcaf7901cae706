// The library expects its host program to provide these progress hooks.
#include "rtklib_oracle.h"

extern "C" int showmsg(const char*, ...) {
    return 0;
}
extern "C" void settspan(gtime_t, gtime_t) {}
extern "C" void settime(gtime_t) {}
