/* Test builds only: the test entry's OBEX commands. A server keeps each Put in a file
 * named by the base name of its Name header in a folder under a given root and serves
 * Gets from there; a client connects, puts a known byte stream, gets objects back, sets
 * paths, aborts and disconnects. Every object's SHA-256 is logged. Lines are
 * "vmkd-test: obx ..."; all of it runs in the stack task. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "btm_int.h"
#include "amp_api.h"
#include "btu.h"
#include "goep_api.h"
#include "l2c_api.h"
#include "obx_int.h"
#include "port_api.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)
// The id for RFCOMM services. The L2CAP records use this plus one, so the two kinds do not share
// an id.
#define OTE_SEC_ID 44

// Used on both sides: the server's target with target=ftp and the client's Target header with the
// same option, so the two match.
static const UINT8 ote_ftp[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                  0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// One object on its way through the server. An open file is the sign of a running transfer: the
// handlers open it on the first packet, and ote_close() ends it.
typedef struct {
    FILE* f;
    // The size is the one ote_path() assumes when it writes the name.
    char name[260];
    UINT32 bytes;
    EVP_MD_CTX* md;
} tOTE_OBJ;

// The one server this entry can run. A nonzero h makes a second obx-server fail.
static struct {
    tOBX_HANDLE h;
    char root[256];
    char password[64];
    // Static storage, because the start parameters hold a pointer to it and are themselves gone
    // when the command returns.
    tOBX_TARGET target;
    // Indexed by ote_slot(), so sessions running at once do not mix their objects.
    tOTE_OBJ put[OBX_MAX_SR_SESSION], get[OBX_MAX_SR_SESSION];
} ote_srv;

// The one client. Its callback drives a transfer from packet to packet with the counters kept
// here.
static struct {
    tOBX_HANDLE h;
    char password[64];
    /* the object being put */
    UINT32 to_send, sent, seed;
    // Created on the first obx-put and kept; each later Put just starts the digest afresh.
    EVP_MD_CTX* tx;
    /* the object being got */
    UINT32 got;
    EVP_MD_CTX* rx;
    /* the reliable session, as a profile keeps it for a resume */
    UINT8 sess_info[OBX_SESSION_INFO_SIZE];
    // The sequence number for obx-resume when the command names none.
    UINT8 ssn;
} ote_cl;

// Finishing the digest ends it: the context takes no more data until it is initialised again.
static void ote_hex(EVP_MD_CTX* ctx, char out[65]) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    // Each step writes two digits and a zero that the next step overwrites; the last zero lands in
    // out[64], which is why 65 bytes are needed.
    for (unsigned i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
}

// The byte at position k depends on k + seed alone, so the object is the same however it is cut
// into packets. For k + seed = 1 the product is 0x9E3779B1, shifted 0x4F1BB, and the byte 0xBB.
// Unsigned wrap-around is part of the formula.
static UINT8 ote_byte(UINT32 seed, UINT32 k) {
    UINT32 x = (k + seed) * 2654435761u;
    return (UINT8)(x >> 13);
}

// Finds the value of key=value in a list that ends in NULL, or returns NULL. The first match
// counts, and the result points into the argument: "mtu=1000" with key "mtu" gives "1000". The
// test for '=' keeps a key from matching a longer one that begins the same.
static const char* ote_opt(const char* const* arg, const char* key) {
    size_t n = strlen(key);
    for (int i = 0; arg[i]; i++)
        if (!strncmp(arg[i], key, n) && arg[i][n] == '=') return arg[i] + n + 1;
    return NULL;
}

/* one security record per name: a relay server's channel has a name of its own, so a
 * relay client opened later does not take its record over */
static void ote_allow(UINT8 scn, const char* name = "vmkd-test obex") {
    // Both values of the direction flag are registered, since servers and clients share this
    // helper.
    BTM_SetSecurityLevel(TRUE, name, OTE_SEC_ID, 0, RFCOMM_PSM, 3, scn);
    BTM_SetSecurityLevel(FALSE, name, OTE_SEC_ID, 0, RFCOMM_PSM, 3, scn);
}

/* an OBEX PSM, as a plain L2CAP service without security demands */
static void ote_allow_psm(UINT16 psm) {
    // Zero stands for "no PSM given", so callers can pass the option on unchecked.
    if (psm == 0) return;
    BTM_SetSecurityLevel(TRUE, "vmkd-test obex l2c", OTE_SEC_ID + 1, 0, psm, 0, 0);
    BTM_SetSecurityLevel(FALSE, "vmkd-test obex l2c", OTE_SEC_ID + 1, 0, psm, 0, 0);
}

/* The file an object name stands for: only its base name counts, and names that are no
 * plain file name are refused, so a peer cannot reach outside the folder. */
static BOOLEAN ote_path(BT_HDR* p_pkt, char* name, char* path, size_t path_len) {
    // Fills both name and path; name must have room for 260 bytes. FALSE means no Name header, no
    // usable base name, or a path that does not fit.
    UINT8 text[260];
    if (!OBX_ReadUtf8NameHdr(p_pkt, text, sizeof(text))) return FALSE;
    const char* base = strrchr((const char*)text, '/');
    base = base ? base + 1 : (const char*)text;
    // The backslash is looked for in what the slash left over: "a/b\c.txt" first gives "b\c.txt"
    // and then "c.txt".
    const char* back = strrchr(base, '\\');
    if (back) base = back + 1;
    // A name that ends in a separator leaves an empty base and is refused here too.
    if (!*base || !strcmp(base, ".") || !strcmp(base, "..")) return FALSE;
    snprintf(name, 260, "%s", base);
    // snprintf returns the length it would have needed, so a path cut short is reported as a
    // failure instead of opening another file.
    return snprintf(path, path_len, "%s/%s", ote_srv.root, name) < (int)path_len;
}

static int ote_slot(tOBX_HANDLE h) {
    // The session's index is taken from the handle bits above the low eight. The mask gives 0 to
    // OBX_MAX_SR_SESSION - 1 only while that constant is a power of two; with 4, handle 0x0203
    // gives 2.
    return (h >> 8) & (OBX_MAX_SR_SESSION - 1);
}

// Can be called at any time, also twice: both pointers are cleared, so the abort, close and error
// paths need not know whether a transfer was running. A digest not yet finished is thrown away.
static void ote_close(tOTE_OBJ* o) {
    if (o->f) fclose(o->f);
    o->f = NULL;
    if (o->md) EVP_MD_CTX_free(o->md);
    o->md = NULL;
}

// Takes one Put packet and returns the response code, which the caller sends. The first packet
// opens the file, those after it append, and the one with the final bit finishes the object.
static UINT8 ote_srv_put(tOBX_HANDLE h, BT_HDR* p_pkt) {
    tOTE_OBJ* o = &ote_srv.put[ote_slot(h)];
    // The opcode is the first byte of the packet and carries the final bit.
    BOOLEAN final = (*((UINT8*)(p_pkt + 1) + p_pkt->offset) & OBX_FINAL) != 0;
    if (o->f == NULL) {
        char path[540];
        // The name is needed only while no file is open, so it has to come in the first packet of
        // an object.
        if (!ote_path(p_pkt, o->name, path, sizeof(path))) return OBX_RSP_BAD_REQUEST;
        // An object of the same name from an earlier Put is overwritten.
        o->f = fopen(path, "wb");
        if (o->f == NULL) return OBX_RSP_INTERNAL_SERVER_ERROR;
        o->md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(o->md, EVP_sha256(), NULL);
        o->bytes = 0;
    }
    UINT8* d;
    UINT16 l;
    BOOLEAN end;
    // A packet may come without a body or with an empty one; it still counts as a step of the Put
    // and gets its answer.
    if (OBX_ReadBodyHdr(p_pkt, &d, &l, &end) && l) {
        // A short write is taken as a full disk, and the transfer ends at once.
        if (fwrite(d, 1, l, o->f) != l) {
            ote_close(o);
            return OBX_RSP_DATABASE_FULL;
        }
        EVP_DigestUpdate(o->md, d, l);
        o->bytes += l;
    }
    if (!final) return OBX_RSP_CONTINUE;
    char sha[65];
    // The digest must be read before ote_close(), which frees its context.
    ote_hex(o->md, sha);
    // fwrite may only have filled the buffer. The flush shows whether the system took the bytes,
    // before the object is logged as stored.
    BOOLEAN ok = fflush(o->f) == 0;
    ote_close(o);
    if (!ok) return OBX_RSP_DATABASE_FULL;
    TLOG("vmkd-test: obx stored %s bytes %u sha256 %s", o->name, (unsigned)o->bytes, sha);
    return OBX_RSP_OK;
}

// Sends one response for each request event. The first opens the file, later ones read on from
// where it stands, so neither position nor name is needed again. p_req may be NULL once the file
// is open.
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
    // Without a packet and without an open file there is no object to go on with.
    if (o->f == NULL) return;
    BT_HDR* p = OBX_HdrInit(h, 0xC000);
    if (p == NULL) {
        ote_close(o);
        OBX_GetRsp(h, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    UINT16 n = 0;
    // Hands out the place inside the packet where the body goes and sets n to the room there, so
    // the file is read straight into the packet.
    UINT8* d = OBX_AddBodyStart(p, &n);
    size_t got = d ? fread(d, 1, n, o->f) : 0;
    // A short read marks the end. With room for 1000 bytes a file of 2500 goes as 1000, 1000 and
    // 500; one of 2000 needs a third packet with an empty End of Body.
    BOOLEAN end = got < n;
    EVP_DigestUpdate(o->md, d, got);
    o->bytes += (UINT32)got;
    OBX_AddBodyEnd(p, d, (UINT16)got, end);
    if (end) {
        char sha[65];
        ote_hex(o->md, sha);
        TLOG("vmkd-test: obx served %s bytes %u sha256 %s", o->name, (unsigned)o->bytes, sha);
        // Closed before OBX_GetRsp(), so a request event that follows from the response finds the
        // slot free for a new object.
        ote_close(o);
    }
    OBX_GetRsp(h, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, p);
}

// The server's profile. Requests are answered from inside the callback, and the packet, which
// belongs to it, is freed once at the end; a case must therefore not free it or return early.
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
            // The same password and user id are given whether the peer challenged or is to be
            // challenged; ch is just logged. The buffer of 64 keeps the length within a UINT8.
            OBX_Password(h, (const UINT8*)ote_srv.password, (UINT8)strlen(ote_srv.password),
                         (const UINT8*)"vmkd", 4);
            break;
        }
        case OBX_PUT_REQ_EVT: {
            UINT8 rsp = ote_srv_put(h, p_pkt);
            if (rsp != OBX_RSP_CONTINUE && rsp != OBX_RSP_OK) {
                // After a refusal the next Put must start with a new file. ote_srv_put() may have
                // closed this one already, which ote_close() allows.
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
            // Accepted without effect on the root: Puts and Gets after a SetPath still use the
            // same folder.
            OBX_SetPathRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_ABORT_REQ_EVT:
            // An abort does not say which transfer it ends, so both are dropped.
            ote_close(&ote_srv.put[ote_slot(h)]);
            ote_close(&ote_srv.get[ote_slot(h)]);
            TLOG("vmkd-test: obx srv abort h 0x%x", h);
            OBX_AbortRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(h, OBX_RSP_OK, NULL);
            break;
        case OBX_CLOSE_IND_EVT:
            // A link lost in the middle of a transfer would otherwise leave the file open for the
            // slot's next session.
            ote_close(&ote_srv.put[ote_slot(h)]);
            ote_close(&ote_srv.get[ote_slot(h)]);
            TLOG("vmkd-test: obx srv closed h 0x%x", h);
            break;
        case OBX_TIMEOUT_EVT:
            TLOG("vmkd-test: obx srv timeout h 0x%x", h);
            break;
        case OBX_MOVE_CH_EVT:
            TLOG("vmkd-test: obx srv moved h 0x%x ctrl %d", h, data.move.ctrl_id);
            break;
        case OBX_SESSION_REQ_EVT:
            TLOG("vmkd-test: obx srv session h 0x%x op %d st %d ssn %d", h, data.sess.sess_op,
                 data.sess.sess_st, data.sess.ssn);
            /* a suspend is granted; the session waits in the server's table */
            if (data.sess.sess_op == 2) OBX_SessionRsp(h, OBX_RSP_OK, data.sess.ssn, 0, NULL);
            break;
        case OBX_SESSION_INFO_EVT:
            /* the link under an active session is gone: kept for a resume */
            TLOG("vmkd-test: obx srv session lost h 0x%x ssn %d", h, data.sess.ssn);
            OBX_AddSuspendedSession(h, data.sess.peer_addr, data.sess.p_sess_info, data.sess.timeout,
                                    data.sess.ssn, data.sess.obj_offset);
            break;
        default:
            break;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
}

// Builds and sends the next packet of the client's object. The name is given for the first packet
// only, which then also announces the full length. OBX_PUT_RSP_EVT calls it again with NULL until
// all is sent.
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
    // The last packet is cut to what is left. With room for 32000, an object of 100000 goes as
    // three full packets and one of 4000.
    if (n > left) n = (UINT16)left;
    for (UINT16 i = 0; i < n; i++) d[i] = ote_byte(ote_cl.seed, ote_cl.sent + i);
    EVP_DigestUpdate(ote_cl.tx, d, n);
    // Counted before OBX_PutReq(), because the response to this packet uses the counter to decide
    // whether to go on.
    ote_cl.sent += n;
    // An object of no bytes ends with its first packet, which carries an empty End of Body.
    BOOLEAN end = ote_cl.sent == ote_cl.to_send;
    OBX_AddBodyEnd(p, d, n, end);
    OBX_PutReq(h, end, p);
}

// The client's profile. It keeps a transfer going by itself: each Continue triggers the next
// request, and any other code ends the transfer and logs the digest. As on the server, the packet
// is freed once at the end.
static void ote_cl_cback(tOBX_HANDLE h, UINT8 ev, UINT8 rsp, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    char sha[65];
    switch (ev) {
        case OBX_CONNECT_RSP_EVT: {
            BD_ADDR peer;
            /* the port or channel under the link, for commands that act on it */
            TLOG("vmkd-test: obx connect rsp 0x%02x mtu %d cid 0x%04x", rsp, data.conn.mtu,
                 OBX_GetPeerAddr(h, peer));
        } break;
        case OBX_PASSWORD_EVT:
            TLOG("vmkd-test: obx client challenged");
            OBX_AuthResponse(h, (const UINT8*)ote_cl.password, (UINT8)strlen(ote_cl.password),
                             (const UINT8*)"vmkd", 4, FALSE);
            break;
        case OBX_PUT_RSP_EVT:
            // A Continue that comes when everything has been sent triggers nothing; the final
            // response is still to come.
            if (rsp == OBX_RSP_CONTINUE && ote_cl.sent < ote_cl.to_send) {
                ote_put_next(h, NULL);
            } else if (rsp != OBX_RSP_CONTINUE) {
                // Also reached when the server refuses half-way, so the line covers the bytes sent
                // up to then, not the whole object.
                ote_hex(ote_cl.tx, sha);
                TLOG("vmkd-test: obx put done rsp 0x%02x bytes %u sha256 %s", rsp, (unsigned)ote_cl.sent,
                     sha);
            }
            break;
        case OBX_GET_RSP_EVT: {
            UINT8* d;
            UINT16 l;
            BOOLEAN end;
            // Read before the code is looked at, as the response that ends the Get can carry data
            // too.
            if (p_pkt && OBX_ReadBodyHdr(p_pkt, &d, &l, &end) && l) {
                EVP_DigestUpdate(ote_cl.rx, d, l);
                ote_cl.got += l;
            }
            if (rsp == OBX_RSP_CONTINUE) {
                // No headers are needed here: the server still knows the object from the first
                // request.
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
        case OBX_SESSION_RSP_EVT:
        case OBX_SESSION_INFO_EVT:
            // Copied because obx-resume needs it in a later command, when this event's data is
            // gone.
            if (data.sess.p_sess_info) memcpy(ote_cl.sess_info, data.sess.p_sess_info, OBX_SESSION_INFO_SIZE);
            ote_cl.ssn = data.sess.ssn;
            if (ev == OBX_SESSION_INFO_EVT)
                TLOG("vmkd-test: obx client session lost ssn %d state 0x%02x", data.sess.ssn,
                     ote_cl.sess_info[OBX_SI_STATE]);
            else
                TLOG("vmkd-test: obx session rsp 0x%02x op %d st %d ssn %d timeout %u", rsp,
                     data.sess.sess_op, data.sess.sess_st, data.sess.ssn, (unsigned)data.sess.timeout);
            break;
        case OBX_CLOSE_IND_EVT:
            TLOG("vmkd-test: obx client closed h 0x%x", h);
            // The close of an older session must not wipe the handle of a newer one.
            if (h == ote_cl.h) ote_cl.h = 0;
            break;
        case OBX_TIMEOUT_EVT:
            TLOG("vmkd-test: obx client timeout h 0x%x", h);
            break;
        case OBX_MOVE_CH_EVT:
            TLOG("vmkd-test: obx client moved h 0x%x ctrl %d", h, data.move.ctrl_id);
            break;
        default:
            break;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
}

// Reads six hex numbers separated by colons. NULL counts as no address, so a command can pass a
// missing first argument; a is written only if all six were found.
static BOOLEAN ote_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

/* ---- the relay: one loopback TCP client joined to an RFCOMM port to a peer's channel, or
 * to an L2CAP channel in enhanced retransmission mode to a peer's PSM. A thread reads the
 * socket and posts what it got to the stack task, which writes it to the port, or cuts it
 * into OBEX packets by their length field and writes each as one SDU; what the port or
 * channel receives is written to the socket. ---- */

#define OTE_RELAY_EVT 0x7C00 /* a range of its own */
// The kind travels in the low byte of the event, under the range in the high byte.
#define OTE_RELAY_DATA 0
#define OTE_RELAY_ACCEPTED 1
#define OTE_RELAY_EOF 2
// A power of two, so that the position modulo the size stays right when the 32-bit counters wrap.
#define OTE_RELAY_RING (1u << 20)
#define OTE_RELAY_MAX 4 /* a test may relay a client and a server of one device at once */

// One relay. The reader thread uses the sockets and posts messages; the channel, ring and counters
// are touched in the stack task only, so they need no lock. fd is the one field both sides write:
// the reader sets it for a new client, and the stack task sets it to -1 when done.
typedef struct {
    // The listening socket, or -1 for a relay server; the retry logic and the freeing of the slot
    // tell the two kinds apart by it.
    int srv;
    volatile int fd; /* the client socket; the reader closes it once the stack task let go */
    BD_ADDR peer;
    UINT8 scn;
    UINT16 port;
    UINT8* ring; /* bytes from the socket not yet taken by the port */
    // Running counters, not offsets: head - tail is the number of bytes waiting. With head 1048580
    // and tail 1048570, ten bytes wait, six at the end of the ring and four at its start.
    UINT32 head, tail;
    // Totals for the line logged at the close.
    UINT32 to_port, to_tcp;
    UINT16 psm;         /* the peer's PSM: the relay runs over L2CAP */
    UINT16 vpsm;        /* the PSM the AMP manager gave the relay */
    UINT16 lcid;        /* the channel, 0 until it is configured both ways */
    UINT16 pending_cid; /* the channel while it is set up */
    // Two bits: 1 once the peer's configuration has been answered, 2 once the peer has accepted
    // ours.
    UINT8 cfg_done;
    BOOLEAN cong;
    // Tells a port that failed to open, which is retried, from one that closed after use.
    BOOLEAN opened; /* the port to the peer opened for this client */
    UINT8 tries;    /* attempts to open it for this client */
    BOOLEAN used;
    BOOLEAN pumping, draining; /* RFCOMM may report an event from inside a write */
    UINT16 srv_port;           /* a relay server's port; it listens again after each connection */
    UINT16 tcp_dest;           /* a relay server's TCP peer */
    // The timer callbacks get nothing but the entry, and find their relay by comparing its
    // address.
    tGKI_TIMER_LIST_ENTRY retry, l2r_retry;
} tOTE_RELAY;

// Fixed storage: the threads hold pointers into it, and messages carry an index into it.
static tOTE_RELAY ote_relays[OTE_RELAY_MAX];

static tOTE_RELAY* ote_relay_by_port(UINT16 h) {
    // Zero means "no port" in an unused field, so a handle of 0 must not match.
    for (tOTE_RELAY& r : ote_relays)
        if (r.used && h && (r.port == h || r.srv_port == h)) return &r;
    return NULL;
}

static tOTE_RELAY* ote_relay_by_cid(UINT16 lcid) {
    // Finds the channel both while it is set up and when it is open, and as above 0 matches
    // nothing.
    for (tOTE_RELAY& r : ote_relays)
        if (r.used && lcid && (r.pending_cid == lcid || r.lcid == lcid)) return &r;
    return NULL;
}

static tOTE_RELAY* ote_relay_new(void) {
    for (tOTE_RELAY& r : ote_relays)
        if (!r.used) {
            // The ring outlives the slot's use: it is allocated once and taken over by the next
            // relay in this slot.
            if (r.ring == NULL) r.ring = (UINT8*)malloc(OTE_RELAY_RING);
            if (r.ring == NULL) return NULL;
            memset(r.peer, 0, sizeof(r.peer));
            r.srv = -1;
            r.fd = -1;
            r.scn = r.cfg_done = r.tries = 0;
            r.port = r.psm = r.vpsm = r.lcid = r.pending_cid = r.srv_port = r.tcp_dest = 0;
            r.head = r.tail = r.to_port = r.to_tcp = 0;
            r.cong = r.opened = r.pumping = r.draining = FALSE;
            r.used = TRUE;
            return &r;
        }
    return NULL;
}

// Turns what the reader got into a message for ote_relay_evt(). The relay goes along as its index
// in layer_specific. Accepted, data and end go through the same mailbox in the order of posting,
// which the handler relies on.
static void ote_relay_post(tOTE_RELAY* r, UINT8 kind, const UINT8* p, UINT16 n) {
    /* the reader's own thread: it waits for a buffer rather than lose what it read */
    BT_HDR* m;
    while ((m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1))) == NULL) usleep(1000);
    m->event = (UINT16)(OTE_RELAY_EVT | kind);
    m->layer_specific = (UINT16)(r - ote_relays);
    m->offset = 0;
    m->len = n;
    if (n) memcpy(m + 1, p, n);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
}

// Serves one client after the other for as long as the process lives; a second client waits in the
// listen queue.
static void* ote_relay_reader(void* arg) {
    tOTE_RELAY* r = (tOTE_RELAY*)arg;
    for (;;) {
        int fd = accept(r->srv, NULL, NULL);
        if (fd < 0) continue;
        /* the port's data goes out in pieces: without this, each piece after the first waits
         * for the client's delayed acknowledgement */
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Set before the message is posted, as the stack task looks at fd as soon as it handles
        // it.
        r->fd = fd;
        ote_relay_post(r, OTE_RELAY_ACCEPTED, NULL, 0);
        UINT8 buf[1024];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) ote_relay_post(r, OTE_RELAY_DATA, buf, (UINT16)n);
        ote_relay_post(r, OTE_RELAY_EOF, NULL, 0);
        /* the stack task lets go of the socket before the next client is taken */
        for (int i = 0; i < 10000 && r->fd >= 0; i++) usleep(1000);
        // The wait above lasts up to 10000 steps of a millisecond, about ten seconds. Closing
        // earlier could let the system give the same number to another socket while the stack task
        // still writes to it.
        close(fd);
    }
    return NULL;
}

/* the pump never runs inside itself */
static void ote_relay_pump(tOTE_RELAY* r) {
    // PORT_WriteData() may report an event that leads back here; a second pump inside the first
    // would send the same bytes again, because tail has not moved yet.
    if (r->pumping) return;
    r->pumping = TRUE;
    while (r->port && r->tail != r->head) {
        UINT32 start = r->tail % OTE_RELAY_RING;
        UINT32 n = r->head - r->tail;
        // A write needs one unbroken piece: with 100 bytes waiting and 6 left before the ring's
        // end, 6 go first and 94 in the next round.
        if (n > OTE_RELAY_RING - start) n = OTE_RELAY_RING - start;
        if (n > 0xFFFF) n = 0xFFFF;
        UINT16 w = 0;
        // If the port takes nothing more, the rest stays in the ring until a TXEMPTY or FC event
        // starts the pump again.
        if (PORT_WriteData(r->port, (char*)r->ring + start, (UINT16)n, &w) != PORT_SUCCESS || w == 0) break;
        r->tail += w;
        r->to_port += w;
    }
    r->pumping = FALSE;
}

static void ote_relay_drain(tOTE_RELAY* r) {
    // The same guard for the other direction: a nested run would write later bytes to the socket
    // in the middle of earlier ones.
    if (r->draining) return;
    r->draining = TRUE;
    char buf[1024];
    UINT16 n = 0;
    // Reads until the port is empty, since one event can stand for more data than the buffer
    // holds.
    while (r->port && PORT_ReadData(r->port, buf, sizeof(buf), &n) == PORT_SUCCESS && n) {
        size_t off = 0;
        // Without a socket the data is still read, so the port does not fill up.
        while (r->fd >= 0 && off < n) {
            // MSG_NOSIGNAL, because writing to a client that has gone would otherwise raise
            // SIGPIPE and end the process.
            ssize_t w = send(r->fd, buf + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += (size_t)w;
        }
        r->to_tcp += n;
    }
    r->draining = FALSE;
}

static void ote_relay_port_cb(UINT32 code, UINT16 h) {
    tOTE_RELAY* r = ote_relay_by_port(h);
    // A relay server's port is found by srv_port before its socket exists. Such events are
    // skipped; the data waits in the port until ote_relay_srv_mgmt_cb() drains it.
    if (r == NULL || h != r->port) return;
    if (code & PORT_EV_RXCHAR) ote_relay_drain(r);
    if (code & (PORT_EV_TXEMPTY | PORT_EV_FC)) ote_relay_pump(r);
}

static void ote_relay_open_port(tOTE_RELAY* r);
static void ote_relay_retry_cb(tGKI_TIMER_LIST_ENTRY* t) {
    // Within that second the client may have left or a port may have been opened, so both are
    // checked again.
    for (tOTE_RELAY& r : ote_relays)
        if (t == &r.retry && r.fd >= 0 && r.port == 0) ote_relay_open_port(&r);
}

// Called when a port opens and when it closes. Opening sends what the client wrote in the
// meantime; closing either tries again or ends the TCP side.
static void ote_relay_mgmt_cb(UINT32 code, UINT16 h) {
    tOTE_RELAY* r = ote_relay_by_port(h);
    if (code == PORT_SUCCESS) {
        TLOG("vmkd-test: obx relay open h %d", h);
        if (r == NULL) return;
        if (h == r->port) r->opened = TRUE;
        ote_relay_pump(r);
        return;
    }
    TLOG("vmkd-test: obx relay closed h %d to port %u to tcp %u", h, r ? (unsigned)r->to_port : 0u,
         r ? (unsigned)r->to_tcp : 0u);
    /* a port of an earlier client closing late leaves the present one alone */
    if (r == NULL || h != r->port) return;
    // Cleared first, so the pump and the reader's end no longer use the closed port, and
    // ote_relay_retry_cb() sees that a new one may be opened.
    r->port = 0;
    /* the peer may be closing its idle multiplexer just as a new client comes: a port that
     * never opened is tried again on a fresh one, as a user would */
    if (r->srv >= 0 && !r->opened && r->fd >= 0 && r->tries < 3) {
        TLOG("vmkd-test: obx relay retry %u", (unsigned)r->tries);
        // The timer type calls the function stored in param. tries was raised at each opening, so
        // there are three attempts in all.
        r->retry.param = (uintptr_t)ote_relay_retry_cb;
        btu_start_timer(&r->retry, BTU_TTYPE_USER_FUNC, 1);
        return;
    }
    // A shutdown and not a close: it wakes the reader from recv(), which posts the end and closes
    // the socket itself.
    if (r->fd >= 0) shutdown(r->fd, SHUT_RDWR);
    // Only a relay server gives its slot back, and only once its socket is let go and it has
    // stopped listening; a listening relay stays for the next client.
    if (r->srv < 0 && r->srv_port == 0 && r->fd < 0) r->used = FALSE;
}

// Looks at the k-th waiting byte without taking it. The caller must know that more than k bytes
// wait.
static UINT8 ote_relay_at(tOTE_RELAY* r, UINT32 k) {
    return r->ring[(r->tail + k) % OTE_RELAY_RING];
}

static void ote_relay_close_tcp(tOTE_RELAY* r) {
    // The reader notices and posts the end, and ote_relay_evt() then does the rest of the cleaning
    // up.
    if (r->fd >= 0) shutdown(r->fd, SHUT_RDWR);
}

static void ote_l2r_pump(tOTE_RELAY* r);
static void ote_l2r_retry_cb(tGKI_TIMER_LIST_ENTRY* t) {
    // Needs no checks of its own, as the pump tests channel, congestion and ring anyway.
    for (tOTE_RELAY& r : ote_relays)
        if (t == &r.l2r_retry) ote_l2r_pump(&r);
}

/* Whole OBEX packets from the ring, one SDU each, while the channel takes them. */
static void ote_l2r_pump(tOTE_RELAY* r) {
    while (r->lcid && !r->cong && r->head - r->tail >= 3) {
        UINT32 have = r->head - r->tail;
        // Bytes 1 and 2 hold the length of the whole packet, high byte first: 80 00 1A is a packet
        // of 26 bytes.
        UINT16 len = (UINT16)((ote_relay_at(r, 1) << 8) | ote_relay_at(r, 2));
        // With an impossible length the start of the next packet cannot be found any more, so the
        // ring is emptied and the client cut off.
        if (len < 3 || len > OBX_MAX_MTU) {
            TLOG("vmkd-test: obx relay bad packet length %u", len);
            r->tail = r->head;
            ote_relay_close_tcp(r);
            return;
        }
        // The rest of the packet is still on its way; the next data message starts the pump again.
        if (have < len) return;
        /* a buffer of the packet's size: the large pool is few buffers, and the channel
         * may hold many packets at once */
        BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 13 + len + 4));
        if (b == NULL) {
            /* tried again shortly: nothing else may come to start the pump */
            r->l2r_retry.param = (uintptr_t)ote_l2r_retry_cb;
            btu_start_timer(&r->l2r_retry, BTU_TTYPE_USER_FUNC, 1);
            return;
        }
        b->offset = 13 /* room for the HCI and L2CAP headers */;
        b->len = len;
        b->event = b->layer_specific = 0;
        // Copied byte by byte because a packet may run over the end of the ring.
        for (UINT16 i = 0; i < len; i++) ((UINT8*)(b + 1))[b->offset + i] = ote_relay_at(r, i);
        r->tail += len;
        r->to_port += len;
        UINT8 rc = AMP_DataWrite(r->lcid, b);
        // Sending stops until ote_l2r_congestion() reports that the channel is free again.
        if (rc == L2CAP_DW_CONGESTED) r->cong = TRUE;
        if (rc == L2CAP_DW_FAILED) TLOG("vmkd-test: obx relay write refused");
    }
}

static void ote_l2r_send_cfg(UINT16 lcid) {
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mtu_present = TRUE;
    // The same limit the pump puts on a packet, so that a packet of any length it lets through may
    // come as one SDU.
    cfg.mtu = OBX_MAX_MTU;
    cfg.fcr_present = TRUE;
    cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
    cfg.fcr.tx_win_sz = 31;
    cfg.fcr.max_transmit = 20;
    cfg.fcr.rtrans_tout = 2000;
    cfg.fcr.mon_tout = 12000;
    // The answer arrives in ote_l2r_config_cfm().
    AMP_ConfigReq(lcid, &cfg);
}

static void ote_l2r_opened(tOTE_RELAY* r) {
    // Both directions must be configured, in whichever order they finish. The check of lcid makes
    // this run once per channel, even if a configuration is repeated.
    if (r->cfg_done != 3 || r->lcid) return;
    r->lcid = r->pending_cid;
    TLOG("vmkd-test: obx relay open cid 0x%04x", r->lcid);
    // Sends what the client wrote while the channel was being set up.
    ote_l2r_pump(r);
}

static tOTE_RELAY* ote_relay_pending(UINT16 lcid) {
    // pending_cid keeps its value after the channel has opened, so this also finds open channels,
    // and the closing callbacks can use it.
    tOTE_RELAY* r = ote_relay_by_cid(lcid);
    return r && r->pending_cid == lcid ? r : NULL;
}

static void ote_l2r_connect_cfm(UINT16 lcid, UINT16 result) {
    tOTE_RELAY* r = ote_relay_pending(lcid);
    if (r == NULL) return;
    if (result != L2CAP_CONN_OK) {
        TLOG("vmkd-test: obx relay refused result %u", result);
        // Cleared so that the end of the client does not ask to disconnect a channel that was
        // never there.
        r->pending_cid = 0;
        ote_relay_close_tcp(r);
        return;
    }
    ote_l2r_send_cfg(lcid);
}

static void ote_l2r_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg) {
    l2c_cfg_info rsp;
    memset(&rsp, 0, sizeof(rsp));
    // Whatever the peer proposes is accepted, and it is answered even if no relay owns the
    // channel.
    rsp.result = L2CAP_CFG_OK;
    AMP_ConfigRsp(lcid, &rsp);
    (void)p_cfg;
    tOTE_RELAY* r = ote_relay_pending(lcid);
    if (r == NULL) return;
    r->cfg_done |= 1;
    ote_l2r_opened(r);
}

static void ote_l2r_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tOTE_RELAY* r = ote_relay_pending(lcid);
    // If the peer refuses, the second bit stays clear, lcid stays 0 and the pump sends nothing.
    if (r == NULL || p_cfg->result != L2CAP_CFG_OK) return;
    r->cfg_done |= 2;
    ote_l2r_opened(r);
}

static void ote_l2r_closed(UINT16 lcid) {
    tOTE_RELAY* r = ote_relay_pending(lcid);
    if (r == NULL) return;
    TLOG("vmkd-test: obx relay closed cid 0x%04x to port %u to tcp %u", lcid, (unsigned)r->to_port,
         (unsigned)r->to_tcp);
    // Cleared before the socket is shut, so the end message that follows finds no channel left to
    // disconnect.
    r->lcid = r->pending_cid = 0;
    ote_relay_close_tcp(r);
}

static void ote_l2r_disconnect_ind(UINT16 lcid, BOOLEAN ack) {
    // The peer waits for the answer when ack is set; it is sent even if the channel is unknown
    // here.
    if (ack) AMP_DisconnectRsp(lcid);
    ote_l2r_closed(lcid);
}

static void ote_l2r_disconnect_cfm(UINT16 lcid, UINT16) {
    ote_l2r_closed(lcid);
}

/* one SDU is one packet: written to the socket as it came */
static void ote_l2r_data(UINT16 lcid, BT_HDR* p) {
    tOTE_RELAY* r = ote_relay_by_cid(lcid);
    // Only an opened channel with a client passes data on; otherwise it is dropped.
    if (r && lcid == r->lcid && r->fd >= 0) {
        const UINT8* d = (const UINT8*)(p + 1) + p->offset;
        size_t off = 0;
        while (off < p->len) {
            ssize_t w = send(r->fd, d + off, p->len - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += (size_t)w;
        }
        r->to_tcp += p->len;
    }
    // The callback owns the buffer and frees it on every path.
    GKI_freebuf(p);
}

static void ote_l2r_congestion(UINT16 lcid, BOOLEAN congested) {
    tOTE_RELAY* r = ote_relay_by_cid(lcid);
    if (r == NULL || lcid != r->lcid) return;
    r->cong = congested;
    if (!congested) ote_l2r_pump(r);
}

// Filled by position, so each entry must stand where tAMP_CLIENT_CBACKS expects it; NULL marks
// events the relay does not handle.
static const tAMP_CLIENT_CBACKS ote_l2r_cbacks = {NULL,
                                                  ote_l2r_connect_cfm,
                                                  NULL,
                                                  ote_l2r_config_ind,
                                                  ote_l2r_config_cfm,
                                                  ote_l2r_disconnect_ind,
                                                  ote_l2r_disconnect_cfm,
                                                  NULL,
                                                  NULL,
                                                  NULL,
                                                  NULL,
                                                  NULL,
                                                  ote_l2r_data,
                                                  ote_l2r_congestion,
                                                  NULL};

// Opens the L2CAP channel for a client that has just connected. The answers come back through
// ote_l2r_cbacks, and the ring collects the client's bytes until then.
static void ote_l2r_accepted(tOTE_RELAY* r) {
    static const l2c_ertm_info ertm = {L2CAP_FCR_ERTM_MODE,  L2CAP_FCR_CHAN_OPT_ERTM, OBX_LRG_DATA_POOL_ID,
                                       OBX_LRG_DATA_POOL_ID, GKI_POOL_ID_3,           GKI_POOL_ID_3};
    r->cong = FALSE;
    // Left over from the previous client, these bits would make the new channel look configured
    // too early.
    r->cfg_done = 0;
    r->lcid = 0;
    ote_allow_psm(r->psm);
    // Registered for the first client only; the PSM received is kept for later ones.
    if (r->vpsm == 0) r->vpsm = AMP_Register(r->psm, &ote_l2r_cbacks, OBX_L2C_CRITERIA);
    // The connection is made with this PSM, so it needs its own record before the request.
    ote_allow_psm(r->vpsm);
    tSDP_UUID u;
    memset(&u, 0, sizeof(u));
    u.len = 2;
    u.uu.uuid16 = OBX_UUID_PROTOCOL;
    r->pending_cid = r->vpsm ? AMP_ConnectReq(r->vpsm, r->peer, &ertm, &u) : 0;
    TLOG("vmkd-test: obx relay accepted cid 0x%04x psm 0x%04x", r->pending_cid, r->vpsm);
    // Zero means that either the registration or the request failed; the client is cut off at
    // once.
    if (r->pending_cid == 0) ote_relay_close_tcp(r);
}

// Used for the first attempt and for each retry; tries counts both.
static void ote_relay_open_port(tOTE_RELAY* r) {
    ote_allow(r->scn);
    r->tries++;
    UINT16 h = 0;
    int rc = RFCOMM_CreateConnection(OBX_UUID_PROTOCOL, r->scn, FALSE, 0, r->peer, &h, ote_relay_mgmt_cb);
    if (rc == PORT_SUCCESS) {
        // Stored before the event callback is set, since ote_relay_port_cb() drops events of a
        // port it cannot match.
        r->port = h;
        PORT_SetEventMask(h, PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
        PORT_SetEventCallback(h, ote_relay_port_cb);
    }
    TLOG("vmkd-test: obx relay accepted port %d rc %d", h, rc);
    if (rc != PORT_SUCCESS) ote_relay_close_tcp(r);
}

// Handles the readers' messages in the stack task, the only place where ports, channels and ring
// are used. A relay with a PSM goes over L2CAP, any other over RFCOMM.
static void ote_relay_evt(BT_HDR* m) {
    UINT8 kind = (UINT8)(m->event & 0xFF);
    if (m->layer_specific >= OTE_RELAY_MAX) {
        GKI_freebuf(m);
        return;
    }
    tOTE_RELAY* r = &ote_relays[m->layer_specific];
    if (kind == OTE_RELAY_ACCEPTED && r->psm) {
        // Bytes an earlier client left behind must not reach the new client's peer.
        r->head = r->tail = r->to_port = r->to_tcp = 0;
        ote_l2r_accepted(r);
    } else if (kind == OTE_RELAY_ACCEPTED) {
        r->head = r->tail = r->to_port = r->to_tcp = 0;
        r->opened = FALSE;
        r->tries = 0;
        // A retry still pending belongs to the previous client and would open a second port for
        // this one.
        btu_stop_timer(&r->retry);
        ote_relay_open_port(r);
    } else if (kind == OTE_RELAY_DATA) {
        // The message must fit as a whole: with 1048000 bytes waiting, 1024 more would make
        // 1049024, over the 1048576 of the ring, and are dropped with a log line.
        if (r->head - r->tail + m->len <= OTE_RELAY_RING) {
            for (UINT16 i = 0; i < m->len; i++)
                r->ring[(r->head + i) % OTE_RELAY_RING] = ((UINT8*)(m + 1))[i];
            r->head += m->len;
        } else {
            TLOG("vmkd-test: obx relay overflow");
        }
        if (r->psm)
            ote_l2r_pump(r);
        else
            ote_relay_pump(r);
    } else if (kind == OTE_RELAY_EOF) {
        TLOG("vmkd-test: obx relay tcp closed");
        // Releases the reader, which waits for this before it closes the socket. No data message
        // of this client can follow, as the end is posted last.
        r->fd = -1;
        btu_stop_timer(&r->retry);
        /* a relay server's peer that went stops its listening too; its place is freed
         * once the port closed */
        if (r->port && r->port == r->srv_port) r->srv_port = 0;
        // The port's close comes back through ote_relay_mgmt_cb(), which clears r->port and, for a
        // relay server, frees the slot.
        if (r->port) RFCOMM_RemoveConnection(r->port);
        // pending_cid and not lcid, so a channel still being configured is taken down as well.
        if (r->pending_cid) AMP_DisconnectReq(r->pending_cid);
    }
    GKI_freebuf(m);
}

// Starts a relay that listens on TCP; the port or channel to the peer is opened only when a client
// connects. scn selects RFCOMM, and a nonzero psm selects L2CAP. Returns 0, or 1 after giving the
// slot back.
static int ote_relay_start(const BD_ADDR peer, UINT8 scn, UINT16 psm, UINT16 tcp_port) {
    tOTE_RELAY* r = ote_relay_new();
    if (r == NULL) return 1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        r->used = FALSE;
        return 1;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(tcp_port);
    // Bound to the loopback address, so only clients on this device can connect.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* port 0 takes a free one, so relays of tests run side by side never meet */
    socklen_t alen = sizeof(a);
    if (bind(s, (struct sockaddr*)&a, sizeof(a)) != 0 || listen(s, 1) != 0 ||
        getsockname(s, (struct sockaddr*)&a, &alen) != 0) {
        close(s);
        r->used = FALSE;
        return 1;
    }
    // Read back from the socket because the caller may have passed 0; the log line below is how a
    // test learns the number.
    tcp_port = ntohs(a.sin_port);
    memcpy(r->peer, peer, BD_ADDR_LEN);
    r->scn = scn;
    r->psm = psm;
    // All fields are set before the thread starts, as it calls accept() on srv right away.
    r->srv = s;
    // Also before the thread, so that its first message already has a handler.
    btu_register_event_range(OTE_RELAY_EVT, ote_relay_evt);
    pthread_t th;
    if (pthread_create(&th, NULL, ote_relay_reader, r) != 0) {
        close(s);
        r->srv = -1;
        r->used = FALSE;
        return 1;
    }
    pthread_detach(th);
    TLOG("vmkd-test: obx relay listening tcp %d", tcp_port);
    return 0;
}

/* ---- the relay the other way: an RFCOMM server channel whose peer is joined to a loopback
 * TCP server (a test's OBEX peer); the socket is opened when the channel opens, so nothing
 * the peer sends first is lost ---- */

typedef struct {
    tOTE_RELAY* r;
    // A copy of its own, because the relay's fd is set only after the thread has started and goes
    // to -1 at the end, while the thread still has to close the socket.
    int fd;
} tOTE_SRV_READER;

static void* ote_relay_srv_reader(void* arg) {
    // Takes the values over and frees the block; after a successful pthread_create() the creator
    // must not touch it.
    tOTE_SRV_READER rd = *(tOTE_SRV_READER*)arg;
    free(arg);
    UINT8 buf[1024];
    ssize_t n;
    while ((n = recv(rd.fd, buf, sizeof(buf), 0)) > 0) ote_relay_post(rd.r, OTE_RELAY_DATA, buf, (UINT16)n);
    // Unlike ote_relay_reader() this thread serves one connection and ends; the next connection
    // gets a new one.
    ote_relay_post(rd.r, OTE_RELAY_EOF, NULL, 0);
    for (int i = 0; i < 10000 && rd.r->fd >= 0; i++) usleep(1000);
    close(rd.fd);
    return NULL;
}

// Joins the TCP side at the moment a peer opens the channel. Everything else, such as a close or
// an open report while a socket exists, is left to ote_relay_mgmt_cb().
static void ote_relay_srv_mgmt_cb(UINT32 code, UINT16 h) {
    tOTE_RELAY* r = ote_relay_by_port(h);
    if (r == NULL || code != PORT_SUCCESS || r->fd >= 0) {
        ote_relay_mgmt_cb(code, h);
        return;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(r->tcp_dest);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pthread_t th;
    tOTE_SRV_READER* rd = (tOTE_SRV_READER*)malloc(sizeof(*rd));
    if (rd) *rd = {r, s};
    // Tested in this order, so the thread is started last, when nothing else can fail.
    if (s < 0 || rd == NULL || connect(s, (struct sockaddr*)&a, sizeof(a)) != 0 ||
        pthread_create(&th, NULL, ote_relay_srv_reader, rd) != 0) {
        TLOG("vmkd-test: obx relay server could not reach tcp %d", r->tcp_dest);
        // The thread does not exist on this path, so the block is still ours; free() accepts NULL.
        free(rd);
        if (s >= 0) close(s);
        // Closing the port tells the peer that nobody is behind the channel.
        RFCOMM_RemoveConnection(h);
        return;
    }
    pthread_detach(th);
    r->fd = s;
    // From now on ote_relay_port_cb() accepts the port's events.
    r->port = h;
    r->opened = TRUE;
    r->head = r->tail = r->to_port = r->to_tcp = 0;
    TLOG("vmkd-test: obx relay server open h %d tcp %d", h, r->tcp_dest);
    // Fetches what the peer sent before r->port was set, whose events were skipped.
    ote_relay_drain(r);
}

// Opens a listening RFCOMM channel. It sets srv_port only; port stays 0 until a peer is connected.
// Returns the RFCOMM result, or 1 if no slot is free.
static int ote_relay_srv_start(UINT8 scn, UINT16 tcp_port) {
    for (tOTE_RELAY& o : ote_relays)
        if (o.used && o.srv_port && o.scn == scn) {
            // The channel is already served, so just the destination changes. It counts from the
            // next connection on, since the socket is opened when the peer comes.
            o.tcp_dest = tcp_port;
            TLOG("vmkd-test: obx relay server scn %d port %d rc 0", scn, o.srv_port);
            return 0;
        }
    tOTE_RELAY* r = ote_relay_new();
    if (r == NULL) return 1;
    r->tcp_dest = tcp_port;
    r->scn = scn;
    BD_ADDR any = {0, 0, 0, 0, 0, 0};
    ote_allow(scn, "vmkd-test obex relay server");
    btu_register_event_range(OTE_RELAY_EVT, ote_relay_evt);
    UINT16 h = 0;
    int rc = RFCOMM_CreateConnection(OBX_UUID_PROTOCOL, scn, TRUE, 0, any, &h, ote_relay_srv_mgmt_cb);
    if (rc == PORT_SUCCESS) {
        r->srv_port = h;
        PORT_SetEventMask(h, PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
        PORT_SetEventCallback(h, ote_relay_port_cb);
    } else {
        // Nothing was opened, so the slot can be used again at once.
        r->used = FALSE;
    }
    TLOG("vmkd-test: obx relay server scn %d port %d rc %d", scn, h, rc);
    return rc;
}

/* One "obx-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_obx(const char* cmd, const char* const* arg) {
    // arg ends in NULL, so each command tests its required arguments from left to right before it
    // looks further. One that is missing makes the command fall through to the -1 at the end.
    // Options start behind the required arguments.
    if (!strcmp(cmd, "obx-server") && arg[0]) {
        const char* root = ote_opt(arg + 1, "root");
        const char* target = ote_opt(arg + 1, "target");
        const char* auth = ote_opt(arg + 1, "auth");
        const char* srm = ote_opt(arg + 1, "srm");
        const char* mtu = ote_opt(arg + 1, "mtu");
        const char* sdp = ote_opt(arg + 1, "sdp");
        const char* psm = ote_opt(arg + 1, "psm");
        const char* nonce = ote_opt(arg + 1, "nonce");
        // Checked before anything is overwritten, so a running server keeps its root and password.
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
            // Here a target of length 0 is passed, which is not the same as leaving the option
            // out, where p_target stays NULL.
            sp.p_target = &ote_srv.target;
        }
        sp.p_cback = ote_srv_cback;
        sp.mtu = mtu ? (UINT16)atoi(mtu) : 32767;
        sp.scn = (UINT8)atoi(arg[0]);
        sp.max_sessions = 2;
        sp.srm = (srm && atoi(srm)) ? OBX_SRM_ENABLE : 0;
        // The option's presence decides, so "auth=" with no value also turns authentication on,
        // with an empty password.
        sp.authenticate = auth != NULL;
        // Base 0 accepts both 4097 and 0x1001.
        sp.psm = psm ? (UINT16)strtoul(psm, NULL, 0) : 0;
        sp.nonce = nonce ? (UINT32)strtoul(nonce, NULL, 0) : 0;
        // The records must exist before the server listens. scn 0 stands for a server on a PSM
        // alone.
        if (sp.scn) ote_allow(sp.scn);
        ote_allow_psm(sp.psm);
        int rc = OBX_StartServer(&sp, &ote_srv.h);
        if (rc == OBX_SUCCESS && sdp) {
            /* the file-transfer service record, as a file transfer server publishes it */
            UINT16 ftp = 0x1106;
            UINT32 rec = 0;
            // Published only for a server that runs. A failure here is logged and does not change
            // the command's result.
            int st = GOEP_Register(sdp, &rec, sp.scn, 1, &ftp, 0x1106, 0x0102);
            TLOG("vmkd-test: obx record 0x%08x status %s", (unsigned)rec, GOEP_ErrorName((tGOEP_ERRORS)st));
        }
        TLOG("vmkd-test: obx server h 0x%x scn %d psm 0x%x rc %d", ote_srv.h, sp.scn, sp.psm, rc);
        return rc;
    }
    if (!strcmp(cmd, "obx-stop")) {
        int rc = OBX_StopServer(ote_srv.h);
        // Cleared whatever the result, so that obx-server can be used again.
        ote_srv.h = 0;
        return rc;
    }
    BD_ADDR a;
    if (!strcmp(cmd, "obx-connect") && ote_bda(arg[0], a) && arg[1]) {
        const char* target = ote_opt(arg + 2, "target");
        const char* srm = ote_opt(arg + 2, "srm");
        const char* mtu = ote_opt(arg + 2, "mtu");
        const char* auth = ote_opt(arg + 2, "auth");
        const char* psm_opt = ote_opt(arg + 2, "psm");
        const char* nonce = ote_opt(arg + 2, "nonce");
        UINT8 scn = (UINT8)atoi(arg[1]);
        UINT16 psm = psm_opt ? (UINT16)strtoul(psm_opt, NULL, 0) : 0;
        snprintf(ote_cl.password, sizeof(ote_cl.password), "%s", auth ? auth : "");
        if (scn) ote_allow(scn);
        ote_allow_psm(psm);
        tOBX_HANDLE h = 0;
        // psm goes in by pointer and may come back changed, which is why it is allowed a second
        // time below.
        int rc = OBX_AllocSession(NULL, scn, psm ? &psm : NULL, ote_cl_cback, &h);
        if (rc != OBX_SUCCESS) return rc;
        ote_allow_psm(psm); /* the PSM the AMP manager gave the client */
        BT_HDR* p = OBX_HdrInit(h, OBX_CMD_POOL_SIZE);
        // Without a buffer, or with any other target, the Connect goes out without a Target
        // header.
        if (p && target && !strcmp(target, "ftp")) OBX_AddTargetHdr(p, ote_ftp, 16);
        rc = OBX_CreateSession(a, mtu ? (UINT16)atoi(mtu) : 32767, srm && atoi(srm),
                               nonce ? (UINT32)strtoul(nonce, NULL, 0) : 0, h, p);
        // Stored only on success; after a failure the commands still use the earlier session.
        if (rc == OBX_SUCCESS) ote_cl.h = h;
        TLOG("vmkd-test: obx client h 0x%x psm 0x%x rc %d", h, psm, rc);
        return rc;
    }
    if (!strcmp(cmd, "obx-put") && arg[0] && arg[1]) {
        if (ote_cl.tx == NULL) ote_cl.tx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ote_cl.tx, EVP_sha256(), NULL);
        ote_cl.to_send = (UINT32)strtoul(arg[1], NULL, 0);
        ote_cl.seed = arg[2] ? (UINT32)strtoul(arg[2], NULL, 0) : 0;
        ote_cl.sent = 0;
        // Sends the first packet only; the callback does the rest. The 0 returned therefore means
        // started, and the outcome is in the log.
        ote_put_next(ote_cl.h, arg[0]);
        return 0;
    }
    if (!strcmp(cmd, "obx-get") && arg[0]) {
        if (ote_cl.rx == NULL) ote_cl.rx = EVP_MD_CTX_new();
        // Restarts the digest, so that an earlier Get does not show up in this one's result.
        EVP_DigestInit_ex(ote_cl.rx, EVP_sha256(), NULL);
        ote_cl.got = 0;
        BT_HDR* p = OBX_HdrInit(ote_cl.h, OBX_CMD_POOL_SIZE);
        if (p) OBX_AddUtf8NameHdr(p, arg[0]);
        // The whole request fits in one packet, hence the final flag; the body arrives in the
        // callback.
        return OBX_GetReq(ote_cl.h, TRUE, p);
    }
    if (!strcmp(cmd, "obx-setpath")) {
        BT_HDR* p = OBX_HdrInit(ote_cl.h, OBX_CMD_POOL_SIZE);
        // Bit 1 asks the server not to create the folder, bit 0 to go up one level: ".." gives 3
        // and no name, while a plain name gives 2. Without an argument an empty name is sent,
        // which in OBEX means the root folder.
        UINT8 flags = 2;
        if (arg[0] && !strcmp(arg[0], "..")) {
            flags = 3;
        } else if (p) {
            OBX_AddUtf8NameHdr(p, arg[0] ? arg[0] : "");
        }
        return OBX_SetPathReq(ote_cl.h, flags, p);
    }
    if (!strcmp(cmd, "obx-relay") && ote_bda(arg[0], a) && arg[1] && arg[2])
        return ote_relay_start(a, (UINT8)atoi(arg[1]), 0, (UINT16)atoi(arg[2]));
    if (!strcmp(cmd, "obx-relay-srv") && arg[0] && arg[1])
        return ote_relay_srv_start((UINT8)atoi(arg[0]), (UINT16)atoi(arg[1]));
    if (!strcmp(cmd, "obx-relay-l2c") && ote_bda(arg[0], a) && arg[1] && arg[2]) {
        UINT16 psm = (UINT16)strtoul(arg[1], NULL, 0);
        // A PSM of 0 is refused, because ote_relay_evt() would take such a relay for an RFCOMM
        // one.
        return psm ? ote_relay_start(a, 0, psm, (UINT16)atoi(arg[2])) : 1;
    }
    if (!strcmp(cmd, "obx-trace") && arg[0]) return OBX_SetTraceLevel((UINT8)atoi(arg[0]));
    if (!strcmp(cmd, "obx-abort")) return OBX_AbortReq(ote_cl.h, NULL);
    if (!strcmp(cmd, "obx-disconnect")) return OBX_DisconnectReq(ote_cl.h, NULL);
    /* the reliable session: suspend [timeout], close, resume ADDR SCN [psm=] [ssn=] [offset=] */
    if (!strcmp(cmd, "obx-suspend"))
        return OBX_SessionReq(ote_cl.h, 2, arg[0] ? (UINT32)strtoul(arg[0], NULL, 0) : 0);
    if (!strcmp(cmd, "obx-session-close")) return OBX_SessionReq(ote_cl.h, 1, 0);
    if (!strcmp(cmd, "obx-resume") && ote_bda(arg[0], a) && arg[1]) {
        const char* psm_opt = ote_opt(arg + 2, "psm");
        const char* ssn = ote_opt(arg + 2, "ssn");
        const char* offset = ote_opt(arg + 2, "offset");
        UINT8 scn = (UINT8)atoi(arg[1]);
        UINT16 psm = psm_opt ? (UINT16)strtoul(psm_opt, NULL, 0) : 0;
        if (scn) ote_allow(scn);
        ote_allow_psm(psm);
        // Starts from the old handle, which OBX_AllocSession() gets to see and may replace.
        tOBX_HANDLE h = ote_cl.h;
        // The saved session info in place of the NULL used by obx-connect is what makes this a
        // resume.
        int rc = OBX_AllocSession(ote_cl.sess_info, scn, psm ? &psm : NULL, ote_cl_cback, &h);
        if (rc == OBX_SUCCESS) {
            ote_allow_psm(psm);
            // Sequence number and offset can be given by hand; otherwise the last number reported
            // to the client and offset 0 are used.
            rc = OBX_ResumeSession(a, ssn ? (UINT8)atoi(ssn) : ote_cl.ssn,
                                   offset ? (UINT32)strtoul(offset, NULL, 0) : 0, h);
            if (rc == OBX_SUCCESS) ote_cl.h = h;
        }
        TLOG("vmkd-test: obx resume h 0x%x rc %d", h, rc);
        return rc;
    }
    // Neither a known command nor one with its required arguments.
    return -1;
}
