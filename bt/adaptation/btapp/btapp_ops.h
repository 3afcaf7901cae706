/* The object push server's adaptation: tunnel methods and signals of object push. */
#ifndef BTAPP_OPS_H
#define BTAPP_OPS_H

#include <stddef.h>

#include "bt_types.h"
#include "dtun.h"

/* signals of object push */
#define DTUN_SIG_OPS_PROGRESS 71
#define DTUN_SIG_OPS_OBJECT_RECEIVED 72
#define DTUN_SIG_OPS_OPEN 73
#define DTUN_SIG_OPS_ACCESS_REQUEST 74
#define DTUN_SIG_OPS_CLOSE 75
#define DTUN_SIG_OP_OWNER_VCARD_NOT_SET 77

#define BTAPP_OP_PATH_LEN 513
#define BTAPP_OPS_ACCESS_LEN 785

/* Settings shared by the object push server and client. */
typedef struct {
    char exchange_folder[BTAPP_OP_PATH_LEN]; /* ends in '/' */
    char owner_card[BTAPP_OP_PATH_LEN];      /* a name in the folder, or an absolute path */
    char service_name[36];
    UINT8 sec_mask;
} tBTUI_OP_CFG;

extern tBTUI_OP_CFG btui_op_cfg;

/* Sends tunnel signal id with its payload (any thread). */
void btapp_op_signal(UINT16 id, const UINT8* payload, UINT16 len);
/* the exchange folder, and the owner's card path (absolute, or in that folder) */
void btapp_op_exchange_folder(char* out, size_t n);
void btapp_op_owner_path(char* out, size_t n);
/* v little-endian into p */
void btapp_op_put32(UINT8* p, UINT32 v);

/* tunnel methods (socket server thread); msg holds the tunnel header */
void btapp_ops_close(UINT8* msg);
void btapp_op_grant_access(UINT8* msg);
void btapp_op_set_owner_vcard(UINT8* msg);
void btapp_op_set_exchange_folder(UINT8* msg);
/* a tunnel message's payload length; a NUL-terminated text argument of at most have bytes into
 * out (FALSE when it does not fit cap) */
UINT16 btapp_op_len(const UINT8* msg);
BOOLEAN btapp_op_text(const UINT8* p, UINT16 have, char* out, size_t cap);
/* the vCard bridge's methods 36 and 37 */
void btapp_op_create_vcard(UINT8* msg);
void btapp_op_store_vcard(UINT8* msg);
/* puts the object push methods into the tunnel's table */
void btapp_op_register_methods(tDTUN_METHOD_TBL* tbl);
/* and those of the object push client */
void btapp_opc_register_methods(tDTUN_METHOD_TBL* tbl);

#endif
