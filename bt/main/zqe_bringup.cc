/* The controller bring-up chain after each reset. */
#include "btapp_modules.h"
#include "btm_int.h"

void zqe_main_post_reset_init(void) { BTM_ContinueReset(); }
