/* Handlers and operations of the device manager's other parts (the discovery
 * database) while those parts are not in the
 * build: events are ignored and operations succeed without effect. Each part's own
 * definitions replace these. */
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

#define W VMK_WEAK
W void btm_discovery_db_reset(void) {}
W void btm_discovery_db_init(void) {}
W void btm_discovery_timeout(tGKI_TIMER_LIST_ENTRY*) {}
