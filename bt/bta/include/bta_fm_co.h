/* The FM receiver's call-outs: the adaptation feeds the RDS decoder with what the
 * receiver reads. Called in the stack task. */
#ifndef BTA_FM_CO_H
#define BTA_FM_CO_H

#include "bt_types.h"

/* RDS switched on (rbds: 1 for RBDS names); 0 */
UINT8 bta_fm_co_init(UINT8 rbds);
void bta_fm_co_close(void);
void bta_fm_co_reset_rds_engine(void);
/* the triples of one read of the RDS buffer; 0 */
UINT8 bta_fm_co_rds_data(UINT8* p_data, UINT16 size);

#endif
