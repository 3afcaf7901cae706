/* The printing adaptation's flat payloads: the framework's command decoders and the printer
 * capabilities written as one message. Integers are little-endian; where a record holds a
 * pointer, the message carries a 32-bit word that is 1 when the pointer is set and 0 when
 * not, so that the layout is the same whatever the daemon's word size. */
#ifndef BTAPP_PR_SER_H
#define BTAPP_PR_SER_H

#include <stddef.h>

#include "bt_types.h"
#include "bta_pr_api.h"

/* the framework's control messages carry at most this many bytes */
#define BTAPP_PR_MSG_MAX 4112
#define BTAPP_PR_STR_LIMIT 128
#define BTAPP_PR_BI_REC_LEN 48
#define BTAPP_PR_BP_REC_LEN 452
#define BTAPP_PR_IMG_FMT_LEN 24
#define BTAPP_PR_ATT_FMT_LEN 32

/* a reader over one command's payload; a field running past the end fails it */
typedef struct {
    const UINT8* p;
    const UINT8* end;
    BOOLEAN failed;
} tBTAPP_PR_RD;

void btapp_pr_rd_init(tBTAPP_PR_RD* r, const UINT8* p, size_t len);
UINT8 ExtractBulkByte(tBTAPP_PR_RD* r);
UINT32 ExtractBulkInt32(tBTAPP_PR_RD* r);
UINT16 ExtractBulkInt16(tBTAPP_PR_RD* r);
/* a newly allocated terminated copy (free()), NULL for none or a failed field */
char* ExtractBulkString(tBTAPP_PR_RD* r);
/* at most req bytes into p_out (the rest zero); the reader moves on by the length sent */
void ExtractBulkFixedByteArray(tBTAPP_PR_RD* r, UINT8* p_out, UINT32 req);
/* TRUE and the record when the present flag is set */
BOOLEAN ExtractBulkBipParameters(tBTAPP_PR_RD* r, tBTA_PR_BI_DESC* p_out);
BOOLEAN ExtractBulkBppParameters(tBTAPP_PR_RD* r, tBTA_PR_BP_PARAMS* p_out);

/* VMKIF_PR_PRINT decoded; the strings are the caller's to free (btapp_pr_print_free) */
typedef struct {
    BD_ADDR bd_addr;
    UINT32 services;
    UINT8 format;
    char* p_mime;
    char* p_path;
    BOOLEAN has_bi, has_bp;
    tBTA_PR_BI_DESC bi;
    tBTA_PR_BP_PARAMS bp;
} tBTAPP_PR_PRINT_CMD;

BOOLEAN btapp_pr_decode_print(const UINT8* p, size_t len, tBTAPP_PR_PRINT_CMD* p_cmd);
void btapp_pr_print_free(tBTAPP_PR_PRINT_CMD* p_cmd);
BOOLEAN btapp_pr_decode_get_caps(const UINT8* p, size_t len, BD_ADDR bd_addr, UINT32* p_services);
/* two strings (password, user id), either may be NULL */
BOOLEAN btapp_pr_decode_auth(const UINT8* p, size_t len, char** pp_password, char** pp_userid);

/* a writer over a fixed buffer: nothing is written past its end */
typedef struct {
    UINT8* p;
    size_t len;
    size_t cap;
} tBTAPP_PR_WR;

BOOLEAN AppendBulkByte(tBTAPP_PR_WR* w, UINT8 v);
BOOLEAN AppendBulkInt(tBTAPP_PR_WR* w, UINT32 v);
/* u32 length L then L bytes: L = min(strlen + 1, limit), the text cut to L - 1 and a
 * terminator; NULL gives L = 0 */
BOOLEAN AppendStructString(tBTAPP_PR_WR* w, const char* p_text, UINT32 limit);

/* The capabilities in order: the 212-byte event record, the imaging record with its image
 * and attachment formats, the Basic Printing attribute record with its media sizes, name,
 * location and three lists. Whatever does not fit in cap bytes is left out at a boundary
 * the reader can see: counts and presence words are lowered to what was written, and a
 * list ends after its last whole node. Returns the bytes written. */
size_t AppendCapsStruct(const tBTA_PR_CAPS* p_caps, UINT8* p_out, size_t cap);

#endif
