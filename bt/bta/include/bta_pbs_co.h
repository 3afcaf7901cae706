/* The phonebook call-outs the phonebook access server calls in the stack task and the
 * call-ins by which they answer. */
#ifndef BTA_PBS_CO_H
#define BTA_PBS_CO_H

#include "bta_pbs_api.h"

void bta_pbs_co_open(const char* p_path, UINT8 operation, tBTA_PBS_PULLPB_APP_PARAMS* p_params);
void bta_pbs_co_read(INT32 handle, UINT8 operation, UINT8* p_buf, UINT16 nbytes);
UINT8 bta_pbs_co_close(INT32 handle);
void bta_pbs_co_getvlist(const char* p_path, tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                         tBTA_PBS_VCARDLIST* p_entry);
UINT8 bta_pbs_co_getpbinfo(UINT8 operation, UINT8 obj_kind, UINT16* p_pb_size, UINT16* p_new_missed);

void bta_pbs_ci_open(INT32 handle, UINT16 status, UINT32 obj_size);
void bta_pbs_ci_read(INT32 handle, UINT16 num_read, UINT16 status, BOOLEAN final);
void bta_pbs_ci_getvlist(UINT16 status, BOOLEAN final);

#endif
