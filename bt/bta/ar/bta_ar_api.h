/* The AV registration arbiter: AVDTP, AVCTP and the AVRCP records shared by the two AV
 * users of the application layer. */
#ifndef BTA_AR_API_H
#define BTA_AR_API_H

#include "avdt_api.h"
#include "bt_types.h"

#define BTA_ID_AV 18
#define BTA_ID_AV2 19
/* the other AV user's signalling came up (to the AVDTP control callbacks) */
#define BTA_AR_AVDT_CONN_EVT 22

void bta_ar_init(void);
void bta_ar_reg_avdt(tAVDT_REGISTRATION* p_reg, tAVDT_CTRL_CBACK* p_cback, UINT8 sys_id);
void bta_ar_dereg_avdt(UINT8 sys_id);
void bta_ar_avdt_conn(UINT8 sys_id, BD_ADDR bd_addr);
void bta_ar_reg_avct(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask, UINT8 sys_id);
void bta_ar_dereg_avct(UINT8 sys_id);
void bta_ar_reg_avrc(UINT16 service_uuid, char* p_service_name, char* p_provider_name, UINT16 categories,
                     UINT8 sys_id);
void bta_ar_dereg_avrc(UINT16 service_uuid, UINT8 sys_id);

#endif
