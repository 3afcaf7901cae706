/* Internals of the phonebook call-outs that the task "PBS", the unit tests and the fuzzers
 * reach: the path test, the request handlers and the module's clean-up. */
#ifndef BTA_PBS_CO_INT_H
#define BTA_PBS_CO_INT_H

#include "bta_pbs_co.h"

#define PBS_REQ_OPEN 1
#define PBS_REQ_READ 2
#define PBS_REQ_CLOSE 3
#define PBS_REQ_LIST 4

#define PBS_CARD_MEM 65535
#define PBS_MAX_ROWS 23
#define PBS_OWNER_DIR "/data/data/com.quintora.bt.app.system/"

/* Kind of the path (1-5) or 0 when it names no phonebook object; *p_index the entry of a
 * vCard entry pull ("<folder>/<n>.vcf"), else -1. */
UINT8 bta_pbs_is_valid_path(const char* p_path, UINT8 operation, INT32* p_index);

void pbs_sql_co_open(const char* p_path, UINT8 operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params);
void pbs_sql_co_read(INT32 handle, UINT8 operation, UINT8* p_buf, UINT16 nbytes);
void pbs_sql_co_close(void);
void pbs_sql_co_getvlist(const char* p_path, tBTA_PBS_VCARDLIST_APP_PARAMS* p_params,
                         tBTA_PBS_VCARDLIST* p_entry);
void bta_pbs_gen_vlist(tBTA_PBS_VCARDLIST* p_entry);

#endif
