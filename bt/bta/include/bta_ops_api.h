/*
 * The object push server (BTA id 7): peers push objects into the exchange folder and pull
 * the owner's business card, each with the application's permission.
 *
 * Ground rules
 * - The API only posts messages; the server runs in the stack task, one peer at a time.
 * - Every push and pull is offered as BTA_OPS_ACCESS_EVT and continues when
 *   BTA_OpsAccessRsp answers with the path to write or read.
 */
#ifndef BTA_OPS_API_H
#define BTA_OPS_API_H

#include "bt_types.h"

/* callback events */
#define BTA_OPS_ENABLE_EVT 0
#define BTA_OPS_OPEN_EVT 1
#define BTA_OPS_PROGRESS_EVT 2
#define BTA_OPS_OBJECT_EVT 3
#define BTA_OPS_CLOSE_EVT 4
#define BTA_OPS_ACCESS_EVT 5
#define BTA_OPS_CONTROLLER_EVT 6

/* operations */
#define BTA_OP_OPER_PUSH 1
#define BTA_OP_OPER_PULL 2

/* access answers */
#define BTA_OP_ACCESS_ALLOW 0
#define BTA_OP_ACCESS_FORBID 1
#define BTA_OP_ACCESS_NONSUP 2

/* object formats */
#define BTA_OP_VCARD21_FMT 1
#define BTA_OP_VCARD30_FMT 2
#define BTA_OP_VCAL_FMT 3
#define BTA_OP_ICAL_FMT 4
#define BTA_OP_VNOTE_FMT 5
#define BTA_OP_VMSG_FMT 6
#define BTA_OP_OTHER_FMT 0xFF

/* formats mask: bit n-1 for format n, bit 6 for any other */
#define BTA_OP_VCARD21_MASK 0x01
#define BTA_OP_VCARD30_MASK 0x02
#define BTA_OP_VCAL_MASK 0x04
#define BTA_OP_ICAL_MASK 0x08
#define BTA_OP_VNOTE_MASK 0x10
#define BTA_OP_VMSG_MASK 0x20
#define BTA_OP_ANY_MASK 0x40

#define BTA_OPS_MAX_PATH 550

typedef struct {
    UINT32 obj_size; /* 0xFFFFFFFF when not given */
    UINT16 bytes;
    UINT8 operation;
} tBTA_OPS_PROGRESS;

typedef struct {
    const char* p_name;
    UINT8 format;
} tBTA_OPS_OBJECT;

typedef struct {
    const char* p_name;
    const char* p_type; /* Type header of a push, NULL when none */
    UINT32 size;
    char dev_name[248];
    BD_ADDR bd_addr;
    UINT8 oper;
    UINT8 format;
} tBTA_OPS_ACCESS;

typedef union {
    BD_ADDR bd_addr;
    tBTA_OPS_PROGRESS prog;
    tBTA_OPS_OBJECT object;
    tBTA_OPS_ACCESS access;
    UINT8 ctrl;
} tBTA_OPS;

typedef void(tBTA_OPS_CBACK)(UINT8 event, tBTA_OPS* p_data);

void BTA_OpsEnable(UINT8 sec_mask, UINT8 formats, const char* p_service_name, tBTA_OPS_CBACK* p_cback,
                   UINT8 srm, UINT8 app_id);
void BTA_OpsDisable(void);
void BTA_OpsClose(void);
void BTA_OpsAccessRsp(UINT8 oper, UINT8 access, const char* p_path);

/* The format of a file name under a formats mask; 0 when not accepted. */
UINT8 bta_ops_fmt_supported(const char* p_name, UINT8 formats);
/* 0 when both texts are equal without regard to case. */
int bta_ops_stricmp(const char* a, const char* b);
const char* bta_ops_fmt_2_string(UINT8 format);

#endif
