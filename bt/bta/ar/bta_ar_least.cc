/* The AV registration arbiter while the audio profiles are not in the build: nothing to
 * clear. Its own definition replaces this. */
#include "bt_types.h"

VMK_WEAK void bta_ar_init(void) {}
