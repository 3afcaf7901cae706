/* Test builds only: the test entry's OBEX commands. A server keeps each Put in a file
 * named by the base name of its Name header in a folder under a given root and serves
 * Gets from there; a client connects, puts a known byte stream, gets objects back, sets
 * paths, aborts and disconnects. Every object's SHA-256 is logged. Lines are
 * "vmkd-test: obx ..."; all of it runs in the stack task. */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "btm_int.h"
#include "obx_int.h"
#include "port_api.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)
#define OTE_SEC_ID 44

static const UINT8 ote_ftp[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                  0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

typedef struct {
    FILE* f;
    char name[260];
    UINT32 bytes;
    EVP_MD_CTX* md;
} tOTE_OBJ;

static struct {
    tOBX_HANDLE h;
    char root[256];
    char password[64];
    tOBX_TARGET target;
    tOTE_OBJ put[OBX_MAX_SR_SESSION], get[OBX_MAX_SR_SESSION];
} ote_srv;

static struct {
    tOBX_HANDLE h;
    char password[64];
    /* the object being put */
    UINT32 to_send, sent, seed;
    EVP_MD_CTX* tx;
    /* the object being got */
    UINT32 got;
    EVP_MD_CTX* rx;
} ote_cl;

static void ote_hex(EVP_MD_CTX* ctx, char out[65]) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    for (unsigned i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
}

static UINT8 ote_byte(UINT32 seed, UINT32 k) {
    UINT32 x = (k + seed) * 2654435761u;
    return (UINT8)(x >> 13);
}

static const char* ote_opt(const char* const* arg, const char* key) {
    size_t n = strlen(key);
    for (int i = 0; arg[i]; i++)
        if (!strncmp(arg[i], key, n) && arg[i][n] == '=') return arg[i] + n + 1;
    return NULL;
}

static void ote_allow(UINT8 scn) {
    BTM_SetSecurityLevel(TRUE, "vmkd-test obex", OTE_SEC_ID, 0, RFCOMM_PSM, 3, scn);
    BTM_SetSecurityLevel(FALSE, "vmkd-test obex", OTE_SEC_ID, 0, RFCOMM_PSM, 3, scn);
}

/* The file an object name stands for: only its base name counts, and names that are no
 * plain file name are refused, so a peer cannot reach outside the folder. */
static BOOLEAN ote_path(BT_HDR* p_pkt, char* name, char* path, size_t path_len) {
    UINT8 text[260];
    if (!OBX_ReadUtf8NameHdr(p_pkt, text, sizeof(text))) return FALSE;
    const char* base = strrchr((const char*)text, '/');
    base = base ? base + 1 : (const char*)text;
    const char* back = strrchr(base, '\\');
    if (back) base = back + 1;
    if (!*base || !strcmp(base, ".") || !strcmp(base, "..")) return FALSE;
    snprintf(name, 260, "%s", base);
    return snprintf(path, path_len, "%s/%s", ote_srv.root, name) < (int)path_len;
}

static int ote_slot(tOBX_HANDLE h) {
    return (h >> 8) & (OBX_MAX_SR_SESSION - 1);
}

static void ote_close(tOTE_OBJ* o) {
    if (o->f) fclose(o->f);
    o->f = NULL;
    if (o->md) EVP_MD_CTX_free(o->md);
    o->md = NULL;
}

static UINT8 ote_srv_put(tOBX_HANDLE h, BT_HDR* p_pkt) {
    tOTE_OBJ* o = &ote_srv.put[ote_slot(h)];
    BOOLEAN final = (*((UINT8*)(p_pkt + 1) + p_pkt->offset) & OBX_FINAL) != 0;
    if (o->f == NULL) {
        char path[540];
        if (!ote_path(p_pkt, o->name, path, sizeof(path))) return OBX_RSP_BAD_REQUEST;
        o->f = fopen(path, "wb");
        if (o->f == NULL) return OBX_RSP_INTERNAL_SERVER_ERROR;
        o->md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(o->md, EVP_sha256(), NULL);
        o->bytes = 0;
    }
    UINT8* d;
    UINT16 l;
    BOOLEAN end;
    if (OBX_ReadBodyHdr(p_pkt, &d, &l, &end) && l) {
        if (fwrite(d, 1, l, o->f) != l) {
            ote_close(o);
            return OBX_RSP_DATABASE_FULL;
        }
        EVP_DigestUpdate(o->md, d, l);
        o->bytes += l;
    }
    if (!final) return OBX_RSP_CONTINUE;
    char sha[65];
    ote_hex(o->md, sha);
    BOOLEAN ok = fflush(o->f) == 0;
    ote_close(o);
    if (!ok) return OBX_RSP_DATABASE_FULL;
    TLOG("vmkd-test: obx stored %s bytes %u sha256 %s", o->name, (unsigned)o->bytes, sha);
    return OBX_RSP_OK;
}

static void ote_srv_get(tOBX_HANDLE h, BT_HDR* p_req) {
    tOTE_OBJ* o = &ote_srv.get[ote_slot(h)];
    if (p_req && o->f == NULL) {
        char path[540];
        if (!ote_path(p_req, o->name, path, sizeof(path))) {
            OBX_GetRsp(h, OBX_RSP_BAD_REQUEST, NULL);
            return;
        }
        o->f = fopen(path, "rb");
        if (o->f == NULL) {
            OBX_GetRsp(h, OBX_RSP_NOT_FOUND, NULL);
            return;
        }
        o->md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(o->md, EVP_sha256(), NULL);
        o->bytes = 0;
    }
    if (o->f == NULL) return;
    BT_HDR* p = OBX_HdrInit(h, 0xC000);
    if (p == NULL) {
        ote_close(o);
        OBX_GetRsp(h, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    UINT16 n = 0;
    UINT8* d = OBX_AddBodyStart(p, &n);
    size_t got = d ? fread(d, 1, n, o->f) : 0;
    BOOLEAN end = got < n;
    EVP_DigestUpdate(o->md, d, got);
    o->bytes += (UINT32)got;
    OBX_AddBodyEnd(p, d, (UINT16)got, end);
    if (end) {
        char sha[65];
        ote_hex(o->md, sha);
        TLOG("vmkd-test: obx served %s bytes %u sha256 %s", o->name, (unsigned)o->bytes, sha);
        ote_close(o);
    }
    OBX_GetRsp(h, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

static void ote_srv_cback(tOBX_HANDLE h, UINT8 ev, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    switch (ev) {
        case OBX_CONNECT_REQ_EVT:
            TLOG("vmkd-test: obx srv connect h 0x%x mtu %d", h, data.conn.mtu);
            OBX_ConnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_PASSWORD_EVT: {
            UINT8* uid;
            UINT8 ul, opt;
            BOOLEAN ch;
            OBX_ReadAuthParams(p_pkt, &uid, &ul, &ch, &opt);
            TLOG("vmkd-test: obx srv password h 0x%x challenged %d", h, ch);
            OBX_Password(h, (const UINT8*)ote_srv.password, (UINT8)strlen(ote_srv.password),
                         (const UINT8*)"vmkd", 4);
            break;
        }
        case OBX_PUT_REQ_EVT: {
            UINT8 rsp = ote_srv_put(h, p_pkt);
            if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
                ote_close(&ote_srv.put[ote_slot(h)]);
                TLOG("vmkd-test: obx put refused 0x%02x", rsp);
            }
            OBX_PutRsp(h, rsp, NULL);
            break;
        }
        case OBX_GET_REQ_EVT:
            ote_srv_get(h, p_pkt);
            break;
        case OBX_SETPATH_REQ_EVT:
            TLOG("vmkd-test: obx srv setpath flags %d", data.setpath.flag);
            OBX_SetPathRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_ABORT_REQ_EVT:
            ote_close(&ote_srv.put[ote_slot(h)]);
            ote_close(&ote_srv.get[ote_slot(h)]);
            TLOG("vmkd-test: obx srv abort h 0x%x", h);
            OBX_AbortRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_CLOSE_IND_EVT:
            ote_close(&ote_srv.put[ote_slot(h)]);
            ote_close(&ote_srv.get[ote_slot(h)]);
            TLOG("vmkd-test: obx srv closed h 0x%x", h);
            break;
        case OBX_TIMEOUT_EVT:
            TLOG("vmkd-test: obx srv timeout h 0x%x", h);
            break;
        default:
            break;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
}

static void ote_put_next(tOBX_HANDLE h, const char* name) {
    BT_HDR* p = OBX_HdrInit(h, 0xC000);
    if (p == NULL) return;
    if (name) {
        OBX_AddUtf8NameHdr(p, name);
        OBX_AddLengthHdr(p, ote_cl.to_send);
    }
    UINT16 n = 0;
    UINT8* d = OBX_AddBodyStart(p, &n);
    UINT32 left = ote_cl.to_send - ote_cl.sent;
    if (n > left) n = (UINT16)left;
    for (UINT16 i = 0; i < n; i++) d[i] = ote_byte(ote_cl.seed, ote_cl.sent + i);
    EVP_DigestUpdate(ote_cl.tx, d, n);
    ote_cl.sent += n;
    BOOLEAN end = ote_cl.sent == ote_cl.to_send;
    OBX_AddBodyEnd(p, d, n, end);
    OBX_PutReq(h, end, p);
}

static void ote_cl_cback(tOBX_HANDLE h, UINT8 ev, UINT8 rsp, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    char sha[65];
    switch (ev) {
        case OBX_CONNECT_RSP_EVT:
            TLOG("vmkd-test: obx connect rsp 0x%02x mtu %d", rsp, data.conn.mtu);
            break;
        case OBX_PASSWORD_EVT:
            TLOG("vmkd-test: obx client challenged");
            OBX_AuthResponse(h, (const UINT8*)ote_cl.password, (UINT8)strlen(ote_cl.password),
                             (const UINT8*)"vmkd", 4, FALSE);
            break;
        case OBX_PUT_RSP_EVT:
            if (rsp == OBX_RSP_CONTINUE && ote_cl.sent < ote_cl.to_send) {
                ote_put_next(h, NULL);
            } else if (rsp != OBX_RSP_CONTINUE) {
                ote_hex(ote_cl.tx, sha);
                TLOG("vmkd-test: obx put done rsp 0x%02x bytes %u sha256 %s", rsp, (unsigned)ote_cl.sent,
                     sha);
            }
            break;
        case OBX_GET_RSP_EVT: {
            UINT8* d;
            UINT16 l;
            BOOLEAN end;
            if (p_pkt && OBX_ReadBodyHdr(p_pkt, &d, &l, &end) && l) {
                EVP_DigestUpdate(ote_cl.rx, d, l);
                ote_cl.got += l;
            }
            if (rsp == OBX_RSP_CONTINUE) {
                OBX_GetReq(h, TRUE, NULL);
            } else {
                ote_hex(ote_cl.rx, sha);
                TLOG("vmkd-test: obx get done rsp 0x%02x bytes %u sha256 %s", rsp, (unsigned)ote_cl.got, sha);
            }
            break;
        }
        case OBX_SETPATH_RSP_EVT:
        case OBX_ABORT_RSP_EVT:
        case OBX_DISCONNECT_RSP_EVT:
            TLOG("vmkd-test: obx rsp event %d code 0x%02x", ev, rsp);
            break;
        case OBX_CLOSE_IND_EVT:
            TLOG("vmkd-test: obx client closed h 0x%x", h);
            if (h == ote_cl.h) ote_cl.h = 0;
            break;
        case OBX_TIMEOUT_EVT:
            TLOG("vmkd-test: obx client timeout h 0x%x", h);
            break;
        default:
            break;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
}

static BOOLEAN ote_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

/* One "obx-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_obx(const char* cmd, const char* const* arg) {
    if (!strcmp(cmd, "obx-server") && arg[0]) {
        const char* root = ote_opt(arg + 1, "root");
        const char* target = ote_opt(arg + 1, "target");
        const char* auth = ote_opt(arg + 1, "auth");
        const char* srm = ote_opt(arg + 1, "srm");
        const char* mtu = ote_opt(arg + 1, "mtu");
        if (root == NULL || ote_srv.h) return 1;
        snprintf(ote_srv.root, sizeof(ote_srv.root), "%s", root);
        snprintf(ote_srv.password, sizeof(ote_srv.password), "%s", auth ? auth : "");
        tOBX_StartParams sp;
        memset(&sp, 0, sizeof(sp));
        memset(&ote_srv.target, 0, sizeof(ote_srv.target));
        if (target && !strcmp(target, "ftp")) {
            ote_srv.target.len = 16;
            memcpy(ote_srv.target.target, ote_ftp, 16);
            sp.p_target = &ote_srv.target;
        } else if (target && !strcmp(target, "any")) {
            sp.p_target = &ote_srv.target;
        }
        sp.p_cback = ote_srv_cback;
        sp.mtu = mtu ? (UINT16)atoi(mtu) : 32767;
        sp.scn = (UINT8)atoi(arg[0]);
        sp.max_sessions = 2;
        sp.srm = (srm && atoi(srm)) ? OBX_SRM_ENABLE : 0;
        sp.authenticate = auth != NULL;
        ote_allow(sp.scn);
        int rc = OBX_StartServer(&sp, &ote_srv.h);
        TLOG("vmkd-test: obx server h 0x%x scn %d rc %d", ote_srv.h, sp.scn, rc);
        return rc;
    }
    if (!strcmp(cmd, "obx-stop")) {
        int rc = OBX_StopServer(ote_srv.h);
        ote_srv.h = 0;
        return rc;
    }
    BD_ADDR a;
    if (!strcmp(cmd, "obx-connect") && ote_bda(arg[0], a) && arg[1]) {
        const char* target = ote_opt(arg + 2, "target");
        const char* srm = ote_opt(arg + 2, "srm");
        const char* mtu = ote_opt(arg + 2, "mtu");
        const char* auth = ote_opt(arg + 2, "auth");
        UINT8 scn = (UINT8)atoi(arg[1]);
        snprintf(ote_cl.password, sizeof(ote_cl.password), "%s", auth ? auth : "");
        ote_allow(scn);
        tOBX_HANDLE h = 0;
        int rc = OBX_AllocSession(NULL, scn, NULL, ote_cl_cback, &h);
        if (rc != OBX_SUCCESS) return rc;
        BT_HDR* p = OBX_HdrInit(h, OBX_CMD_POOL_SIZE);
        if (p && target && !strcmp(target, "ftp")) OBX_AddTargetHdr(p, ote_ftp, 16);
        rc = OBX_CreateSession(a, mtu ? (UINT16)atoi(mtu) : 32767, srm && atoi(srm), 0, h, p);
        if (rc == OBX_SUCCESS) ote_cl.h = h;
        TLOG("vmkd-test: obx client h 0x%x rc %d", h, rc);
        return rc;
    }
    if (!strcmp(cmd, "obx-put") && arg[0] && arg[1]) {
        if (ote_cl.tx == NULL) ote_cl.tx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ote_cl.tx, EVP_sha256(), NULL);
        ote_cl.to_send = (UINT32)strtoul(arg[1], NULL, 0);
        ote_cl.seed = arg[2] ? (UINT32)strtoul(arg[2], NULL, 0) : 0;
        ote_cl.sent = 0;
        ote_put_next(ote_cl.h, arg[0]);
        return 0;
    }
    if (!strcmp(cmd, "obx-get") && arg[0]) {
        if (ote_cl.rx == NULL) ote_cl.rx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ote_cl.rx, EVP_sha256(), NULL);
        ote_cl.got = 0;
        BT_HDR* p = OBX_HdrInit(ote_cl.h, OBX_CMD_POOL_SIZE);
        if (p) OBX_AddUtf8NameHdr(p, arg[0]);
        return OBX_GetReq(ote_cl.h, TRUE, p);
    }
    if (!strcmp(cmd, "obx-setpath")) {
        BT_HDR* p = OBX_HdrInit(ote_cl.h, OBX_CMD_POOL_SIZE);
        UINT8 flags = 2;
        if (arg[0] && !strcmp(arg[0], "..")) {
            flags = 3;
        } else if (p) {
            OBX_AddUtf8NameHdr(p, arg[0] ? arg[0] : "");
        }
        return OBX_SetPathReq(ote_cl.h, flags, p);
    }
    if (!strcmp(cmd, "obx-abort")) return OBX_AbortReq(ote_cl.h, NULL);
    if (!strcmp(cmd, "obx-disconnect")) return OBX_DisconnectReq(ote_cl.h, NULL);
    return -1;
}
