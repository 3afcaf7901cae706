/* The configuration the daemon core reads at start-up (vmk_cfg.cc), kept below every
 * layer: the application layer and its call-outs read it without linking the daemon core. */
#include "vmk_cfg.h"

tZQE_APPL_CFG zqe_appl_cfg;
