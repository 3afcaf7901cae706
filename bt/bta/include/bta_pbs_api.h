/*
 * The phonebook access server (BTA id 24): a connected client pulls whole phonebooks and
 * call histories, vCard listings and single vCards, and moves in the phonebook folders.
 *
 * Ground rules
 * - The API only posts messages; the server runs in the stack task, one client at a time.
 * - Every pull, listing and folder change is offered as BTA_PBS_ACCESS_EVT and continues
 *   when BTA_PbsAccessRsp answers.
 * - Objects come from the phonebook call-outs (bta_pbs_co.h), which answer through the
 *   call-ins (bta_pbs_ci.h).
 */
#ifndef BTA_PBS_API_H
#define BTA_PBS_API_H

#include "bt_types.h"

/* callback events */
#define BTA_PBS_ENABLE_EVT 0
#define BTA_PBS_OPEN_EVT 1
#define BTA_PBS_CLOSE_EVT 2
#define BTA_PBS_AUTH_EVT 3
#define BTA_PBS_ACCESS_EVT 4
#define BTA_PBS_OPER_CMPL_EVT 5

/* operations */
#define BTA_PBS_OPER_NONE 0
#define BTA_PBS_OPER_PULL_PB 1
#define BTA_PBS_OPER_SET_PB 2
#define BTA_PBS_OPER_PULL_VCARD_LIST 3
#define BTA_PBS_OPER_PULL_VCARD_ENTRY 4

/* access answers */
#define BTA_PBS_ACCESS_ALLOW 0
#define BTA_PBS_ACCESS_FORBID 1

/* object kinds */
#define BTA_PBS_PB 1
#define BTA_PBS_ICH 2
#define BTA_PBS_OCH 3
#define BTA_PBS_MCH 4
#define BTA_PBS_CCH 5

/* listing search attributes */
#define BTA_PBS_ATTR_NAME 0
#define BTA_PBS_ATTR_NUMBER 1
#define BTA_PBS_ATTR_SOUND 2

/* call-in statuses (those of the file call-outs) */
#define BTA_PBS_CO_OK 0
#define BTA_PBS_CO_FAIL 1
#define BTA_PBS_CO_EACCES 2
#define BTA_PBS_CO_ENOENT 5

#define BTA_PBS_MAX_SEARCH 64
#define BTA_PBS_MAX_NAME_LEN 256
#define BTA_PBS_MAX_PATH_LEN 294
#define BTA_PBS_DEV_NAME_LEN 248

typedef struct {
    UINT32 filter;
    UINT8 format; /* 0 vCard 2.1, 1 vCard 3.0 */
    UINT16 max_count;
    UINT16 start_offset;
} tBTA_PBS_PULLPB_APP_PARAMS;

typedef struct {
    UINT8 order;
    UINT8 attribute;
    char value[BTA_PBS_MAX_SEARCH];
    UINT16 value_len;
    UINT16 max_count;
    UINT16 start_offset;
} tBTA_PBS_VCARDLIST_APP_PARAMS;

typedef struct {
    char handle[64];
    char name[128];
} tBTA_PBS_VCARDLIST;

typedef struct {
    UINT8 dev_name[BTA_PBS_DEV_NAME_LEN];
    BD_ADDR bd_addr;
} tBTA_PBS_OPEN;

typedef struct {
    UINT8* p_userid;
    UINT8 userid_len;
    UINT8 userid_required;
} tBTA_PBS_AUTH;

typedef struct {
    char* p_name;
    char dev_name[BTA_PBS_DEV_NAME_LEN];
    UINT8 oper;
    BD_ADDR bd_addr;
} tBTA_PBS_ACCESS;

typedef struct {
    char* p_name;
    UINT8 operation;
    UINT8 status;
} tBTA_PBS_OBJECT;

typedef union {
    tBTA_PBS_OPEN open;
    tBTA_PBS_AUTH auth;
    tBTA_PBS_ACCESS access;
    tBTA_PBS_OBJECT obj;
} tBTA_PBS;

typedef void(tBTA_PBS_CBACK)(UINT8 event, tBTA_PBS* p_data);

void BTA_PbsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, UINT8 authenticate,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_PBS_CBACK* p_cback, UINT8 app_id);
void BTA_PbsDisable(void);
void BTA_PbsClose(void);
void BTA_PbsAuthRsp(const char* p_password, const char* p_userid);
void BTA_PbsAccessRsp(UINT8 oper, UINT8 access, const char* p_name);

#endif
