/* The FM transmitter module's own entry points beyond its API, for its tests and fuzzers. */
#ifndef BTA_FMTX_INT_H
#define BTA_FMTX_INT_H

#include "bta_fmtx_api.h"
#include "btm_api.h"

/* the completion of a register command (stack task) */
void bta_fmtx_i2c_cback(tBTM_VSC_CMPL* p);
/* the module's state: 0 idle, 1 active, 2 an operation runs, 3 one more request held */
UINT8 bta_fmtx_state(void);
/* puts the module into an operation with the given state, as a register answer would find it;
 * state 0 leaves it idle and off */
void bta_fmtx_fuzz_setup(UINT8 state, UINT8 op, UINT8 flags, UINT8 outstanding);

#endif
