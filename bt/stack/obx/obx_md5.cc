/* MD5 for the authentication digests and the reliable-session id. The digest runs over
 * its pieces one after another, so a password of any length is hashed whole. */
#include <openssl/evp.h>
#include <string.h>

#include "obx_int.h"

// Computes MD5 digests with OpenSSL over a list of byte pieces. The callers build the list for
// their own formula and obx_md5_parts hashes it in order, writing either a complete digest or
// zeros. Pieces of length zero are skipped, which is how obx_md5 and obx_md5_digest cope with NULL
// input.
typedef struct {
    const UINT8* p;
    size_t len;
} tOBX_MD5_PART;

static void obx_md5_parts(UINT8* digest, const tOBX_MD5_PART* parts, int n) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int out_len = 0;
    BOOLEAN ok = ctx != NULL && EVP_DigestInit_ex(ctx, EVP_md5(), NULL) == 1;
    for (int i = 0; ok && i < n; i++)
        if (parts[i].len) ok = EVP_DigestUpdate(ctx, parts[i].p, parts[i].len) == 1;
    // The result counts only if its size is also the one the callers' buffers are made for.
    if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &out_len) == 1 && out_len == OBX_DIGEST_SIZE;
    if (!ok) {
        /* never hand out a digest that was not computed */
        memset(digest, 0, OBX_DIGEST_SIZE);
        OBX_TRACE_ERROR("obx_md5: digest failed");
    }
    // Freeing NULL does nothing, so a failed allocation can pass through here too.
    EVP_MD_CTX_free(ctx);
}

void obx_md5(UINT8* digest, const UINT8* p, UINT32 len) {
    tOBX_MD5_PART part = {p, p ? len : 0u};
    obx_md5_parts(digest, &part, 1);
}

// Hashes nonce, colon and password in that order; the colon goes in even when the others are
// empty.
void obx_md5_digest(UINT8* digest, const UINT8* nonce, UINT16 nonce_len, const UINT8* password,
                    UINT32 password_len) {
    static const UINT8 colon = ':';
    tOBX_MD5_PART parts[3] = {
        {nonce, nonce ? nonce_len : 0u}, {&colon, 1}, {password, password ? password_len : 0u}};
    obx_md5_parts(digest, parts, 3);
}

// The nonce has to be OBX_NONCE_SIZE bytes long, as no length is passed.
void OBX_MD5(UINT8* digest, const UINT8* nonce, const UINT8* password, UINT32 password_len) {
    obx_md5_digest(digest, nonce, OBX_NONCE_SIZE, password, password_len);
}

// Both ends must hash the client's pair before the server's to arrive at the same id. A negative
// nonce length counts as zero.
void obx_session_id(UINT8* p_sess_id, const UINT8* p_cl_addr, const UINT8* p_cl_nonce, int cl_nonce_len,
                    const UINT8* p_sr_addr, const UINT8* p_sr_nonce, int sr_nonce_len) {
    tOBX_MD5_PART parts[4] = {{p_cl_addr, BD_ADDR_LEN},
                              {p_cl_nonce, cl_nonce_len > 0 ? (size_t)cl_nonce_len : 0u},
                              {p_sr_addr, BD_ADDR_LEN},
                              {p_sr_nonce, sr_nonce_len > 0 ? (size_t)sr_nonce_len : 0u}};
    obx_md5_parts(p_sess_id, parts, 4);
}
