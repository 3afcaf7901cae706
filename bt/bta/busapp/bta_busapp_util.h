/* The business-card exchange's wire pieces: the hash of the application name, the hash
 * messages of its GAP channel and the walk of a peer's vendor-specific EIR block. */
#ifndef BTA_BUSAPP_UTIL_H
#define BTA_BUSAPP_UTIL_H

#include <stddef.h>

#include "bt_types.h"

/* The initial value of the name hash: the same on every phone that is to find another. */
#ifndef BTA_BUSAPP_HASH_INIT
#define BTA_BUSAPP_HASH_INIT 0x4255534Bu
/* folder, one "/" (none added when the folder ends with one) and name into p_out; FALSE
 * (p_out empty) when it does not fit in cap bytes with its terminator */
BOOLEAN bta_busapp_join_path(const char* p_folder, const char* p_name, char* p_out, size_t cap);

/* The borrowed object push server's answer to an access request (BTA_OP_ACCESS_*): only a push
 * from the exchange's peer, of a plain name (no separator, not "." or "..", under 256
 * characters, at most 512 with the folder), is allowed, into folder "/" name (p_path). A device
 * other than the peer, or no peer yet, is refused: the server is borrowed for that one phone. */
UINT8 bta_busapp_access(UINT8 oper, const char* p_name, const BD_ADDR from, const BD_ADDR peer,
                        BOOLEAN has_peer, const char* p_folder, char* p_path, size_t cap);

/* TRUE when the local address is greater than the peer's, most significant byte first: this
 * side connects at once */
BOOLEAN bta_busapp_local_wins(const BD_ADDR local, const BD_ADDR peer);

/* the inquiry duration for a search of secs seconds, in 1.28 s units (rounded down) */
UINT8 bta_busapp_inq_duration(UINT16 secs);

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

/* folder, one "/" (none added when the folder ends with one) and name into p_out; FALSE
 * (p_out empty) when it does not fit in cap bytes with its terminator */
BOOLEAN bta_busapp_join_path(const char* p_folder, const char* p_name, char* p_out, size_t cap);

/* The borrowed object push server's answer to an access request (BTA_OP_ACCESS_*): only a push
 * from the exchange's peer, of a plain name (no separator, not "." or "..", under 256
 * characters, at most 512 with the folder), is allowed, into folder "/" name (p_path). A device
 * other than the peer, or no peer yet, is refused: the server is borrowed for that one phone. */
UINT8 bta_busapp_access(UINT8 oper, const char* p_name, const BD_ADDR from, const BD_ADDR peer,
                        BOOLEAN has_peer, const char* p_folder, char* p_path, size_t cap);

/* TRUE when the local address is greater than the peer's, most significant byte first: this
 * side connects at once */
BOOLEAN bta_busapp_local_wins(const BD_ADDR local, const BD_ADDR peer);

/* the inquiry duration for a search of secs seconds, in 1.28 s units (rounded down) */
UINT8 bta_busapp_inq_duration(UINT16 secs);

#endif
