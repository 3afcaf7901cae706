/* The business-card exchange's wire pieces: the hash of the application name, the hash
 * messages of its GAP channel and the walk of a peer's vendor-specific EIR block. */
#ifndef BTA_BUSAPP_UTIL_H
#define BTA_BUSAPP_UTIL_H

#include <stddef.h>

#include "bt_types.h"

/* The initial value of the name hash: the same on every phone that is to find another. */
#ifndef BTA_BUSAPP_HASH_INIT
#define BTA_BUSAPP_HASH_INIT 0x4255534Bu
#endif

#define BTA_BUSAPP_NAME_LEN 64
#define BTA_BUSAPP_DATA_MAX 64
#define BTA_BUSAPP_MSG_MAX 77
#define BTA_BUSAPP_HASH_REQ 0x06
#define BTA_BUSAPP_HASH_RSP 0x80
#define BTA_BUSAPP_PEER_NAME_LEN 248

/* Bob Jenkins' lookup2 hash of len bytes with the initial value */
UINT32 bta_busapp_lookup2(const UINT8* k, size_t len, UINT32 initval);
/* the hash of an application name: its bytes widened to 16-bit little-endian characters;
 * a missing name gives the initial value */
UINT32 bta_busapp_calculate_hash(const char* p_name, UINT32 initval);

/* a hash message into p_out (room for BTA_BUSAPP_MSG_MAX bytes); its length, 0 when the data
 * is longer than BTA_BUSAPP_DATA_MAX */
UINT16 bta_busapp_build_hash_msg(UINT8 code, UINT32 hash, const UINT8* p_data, UINT16 data_len, UINT8* p_out);

#define BTA_BUSAPP_MSG_IGNORED 0  /* too short or another code */
#define BTA_BUSAPP_MSG_MATCH 1    /* the hash item holds the own hash */
#define BTA_BUSAPP_MSG_NO_MATCH 2 /* a message of the expected code with another hash */

typedef struct {
    UINT32 hash;
    BOOLEAN has_data;
    UINT16 data_len;
    UINT8 data[BTA_BUSAPP_DATA_MAX];
} tBTA_BUSAPP_HASH_MSG;

/* one arriving message (at most BTA_BUSAPP_MSG_MAX bytes are looked at) */
UINT8 bta_busapp_process_hash_msg(const UINT8* p, size_t len, UINT8 expected_code, UINT32 own_hash,
                                  tBTA_BUSAPP_HASH_MSG* p_out);

/* TRUE when the EIR data carries a vendor-specific block of the company with the hash item;
 * the peer's name (complete, else shortened, cut to 247 characters) into p_name */
BOOLEAN bta_busapp_search_qntr_aware(const UINT8* p_eir, size_t len, UINT16 company, UINT32 hash,
                                     char p_name[BTA_BUSAPP_PEER_NAME_LEN]);

#endif
