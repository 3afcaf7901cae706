// Names of the measurement engine's signals, for the state trace of its machines.
#pragma once

#include "zr_types.h"

// Static text, or null for a number without a name.
const char* zrme_get_signal_name(u32 signal);
