/* OBEX, GOEP and printing as the stack task needs them while they are not in
 * the build. Their own definitions replace these. */
#include "btu_ext.h"

#define W VMK_WEAK
W void BPP_Init(void) {}
W void bpp_pr_proc_event(BT_HDR*) {}
W void bpp_snd_proc_event(BT_HDR*) {}
W void BTA_BicInit(void) {}
