/* Reading the arguments of the framework's device-manager methods. Each reader checks the
 * method's payload length (already matched to its frame by the tunnel) before it reads. */
#ifndef BTAPP_DM_ARGS_H
#define BTAPP_DM_ARGS_H

#include "bt_types.h"

#define BTAPP_DM_NAME_MAX 248
#define BTAPP_DM_PIN_MAX 16

/* 0 when the payload fits the method; else a text for the log saying what is wrong */
const char* btapp_dm_check_args(const UINT8* msg);

typedef struct {
    BD_ADDR bd_addr;
    UINT8 link_key[16];
    UINT8 key_type;
} tBTAPP_DM_ADD_DEV_ARGS;

typedef struct {
    BD_ADDR bd_addr;
    UINT8 block;
} tBTAPP_DM_BLOCK_ARGS;

/* 0 on success, 1 when the payload does not fit */
int btapp_dm_read_addr(const UINT8* msg, BD_ADDR bd_addr);
int btapp_dm_read_mode(const UINT8* msg, UINT8* p_mode);
int btapp_dm_read_name(const UINT8* msg, char* name /* BTAPP_DM_NAME_MAX bytes */);
int btapp_dm_read_add_dev(const UINT8* msg, tBTAPP_DM_ADD_DEV_ARGS* p);
int btapp_dm_read_block(const UINT8* msg, tBTAPP_DM_BLOCK_ARGS* p);

/* One attribute entry of an SDP record from the framework: {entry length u16, attribute id
 * element (0x09, id big-endian), the value's data element}. */
typedef struct {
    UINT16 attr_id;
    UINT8 type;         /* data element type */
    UINT32 len;         /* value bytes */
    const UINT8* p_val; /* inside the message */
} tBTAPP_DM_SDP_ATTR;
/* The bytes the entry at p takes (its length field included), or 0 when it does not fit in
 * n bytes or is not well formed. */
UINT16 btapp_dm_read_sdp_attr(const UINT8* p, UINT16 n, tBTAPP_DM_SDP_ATTR* a);

#endif
