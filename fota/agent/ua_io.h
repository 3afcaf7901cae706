// File calls that change what is stored go through the flash stand-in (see ua_dev.h), so
// that each one is a counted write on the simulated flash.
#ifndef FOTA_AGENT_UA_IO_H
#define FOTA_AGENT_UA_IO_H

#include <sys/types.h>

#include "flash_sim/flash_sim.h"

inline int ua_open(const char* path, int flags, mode_t mode = 0) { return flash_sim_open(path, flags, mode); }

#endif
