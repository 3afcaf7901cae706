/*
 * The file transfer server (BTA id 8): OBEX folder browsing below one root folder.
 *
 * Ground rules
 * - The API functions only post a message; everything else runs in the stack task as one
 *   state machine over a single control block: one client at a time.
 * - Every listing, GET, PUT, delete, folder change or creation and ACTION is first offered
 *   to the application as BTA_FTS_ACCESS_EVT and continues when BTA_FtsAccessRsp answers.
 * - Names from peers are single components; every path the server touches stays below the
 *   root folder given at enable.
 */
#ifndef BTA_FTS_API_H
#define BTA_FTS_API_H

#include "bt_types.h"

/* callback events */
#define BTA_FTS_ENABLE_EVT 0
#define BTA_FTS_OPEN_EVT 1
#define BTA_FTS_CLOSE_EVT 2
#define BTA_FTS_AUTH_EVT 3
#define BTA_FTS_ACCESS_EVT 4
#define BTA_FTS_PROGRESS_EVT 5
#define BTA_FTS_PUT_CMPL_EVT 6
#define BTA_FTS_GET_CMPL_EVT 7
#define BTA_FTS_DEL_CMPL_EVT 8
#define BTA_FTS_DISABLE_EVT 9
#define BTA_FTS_CONTROLLER_EVT 10
#define BTA_FTS_CONN_TYPE_EVT 17

/* access operations */
#define BTA_FT_OPER_GET_LIST 0
#define BTA_FT_OPER_PUT 1
#define BTA_FT_OPER_GET 2
#define BTA_FT_OPER_DEL_FILE 3
#define BTA_FT_OPER_DEL_DIR 4
#define BTA_FT_OPER_CHG_DIR 5
#define BTA_FT_OPER_MK_DIR 6
#define BTA_FT_OPER_COPY_ACT 7
#define BTA_FT_OPER_MOVE_ACT 8
#define BTA_FT_OPER_SET_PERM 9

#define BTA_FT_ACCESS_ALLOW 0
#define BTA_FT_ACCESS_FORBID 1

#define BTA_FTS_MAX_NAME 256
#define BTA_FTS_MAX_PATH 294

typedef struct {
    UINT8* p_userid;
    UINT8 userid_len;
    UINT8 userid_required;
} tBTA_FTS_AUTH;

typedef struct {
    char* p_name; /* full path */
    UINT32 size;
    char dev_name[249];
    UINT8 oper;
    BD_ADDR bd_addr;
    char* p_dest_name;
    UINT8 perms[3];
} tBTA_FTS_ACCESS;

typedef struct {
    UINT32 obj_size;
    UINT16 bytes;
} tBTA_FTS_PROGRESS;

typedef struct {
    const char* p_name;
    UINT8 status;
} tBTA_FTS_OBJECT;

typedef union {
    BD_ADDR bd_addr;
    tBTA_FTS_AUTH auth;
    tBTA_FTS_ACCESS access;
    tBTA_FTS_PROGRESS prog;
    tBTA_FTS_OBJECT obj;
    UINT8 ctrl;
} tBTA_FTS;

typedef void(tBTA_FTS_CBACK)(UINT8 event, tBTA_FTS* p_data);

void BTA_FtsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_FTS_CBACK* p_cback, UINT8 app_id);
void BTA_FtsDisable(void);
void BTA_FtsClose(void);
void BTA_FtsAuthRsp(const char* p_password, const char* p_userid);
void BTA_FtsAccessRsp(UINT8 oper, UINT8 access, const char* p_name);

#endif
