/* Test builds only: the test entry's imaging commands. The four roles run with file
 * call-outs on a folder under a given root (a name counts only by its base name, so a
 * peer's "../x" stays in the folder) that answer at once through the GOEP call-ins, or hold
 * one read answer back until asked; the servers answer their requests from that folder.
 * Lines are "vmkd-test: bip ..."; all of it runs in the stack task. */
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bip_int.h"
#include "goep_api.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)
// A PutImage that arrives with all 64 slots taken is refused with OBX_RSP_FORBIDDEN, and
// DeleteImage is what frees a slot.
#define BTE_MAX_IMAGES 64

// One block of state shared by the file call-outs, the servers' answers and the commands. It
// starts zeroed, and while root is empty bte_path refuses every name, so a start command has to
// give root= before a file can be opened.
static struct {
    char root[256];
    /* the images the responder holds: a handle for each stored file */
    struct {
        // Seven digits and the terminator. An empty string marks the slot as free: the listing,
        // bte_find and the search for a slot in PutImage all test handle[0].
        char handle[8];
        char name[64];
    } img[BTE_MAX_IMAGES];
    // Incremented before use, so the first image gets "0000001". It does not go back on a delete
    // or a restart of the responder, so a freed handle is not given out again.
    UINT32 next_handle;
    UINT16 list_len; /* entries the listing answers, 0: the stored images */
    UINT8 status_code;
    /* one read answer held back */
    BOOLEAN hold;
    // hold arms the call-out for the next read; held says that an answer is waiting in the fields
    // below. They are separate because a new hold can be armed while an earlier answer still
    // waits.
    BOOLEAN held;
    INT32 held_fd;
    UINT16 held_status, held_n, held_evt;
    // The stored event carries no operation, so the put request leaves it here for bte_put_stored.
    // put_idx belongs to it and has a meaning only when put_op is BIP_OP_PUT_IMAGE.
    UINT8 put_op;
    int put_idx;
    int fail_writes; /* the next writes that fail, as a full disk would */
    UINT8 last_thm[8];
} bte = {};

static const char* bte_role_name(UINT8 h) {
    switch (h) {
        case BIP_INITIATOR_HANDLE:
            return "initiator";
        case BIP_SEC_SERVER_HANDLE:
            return "secondary-server";
        case BIP_SEC_CLIENT_HANDLE:
            return "secondary-client";
    }
    return "responder";
}

/* the path a name stands for: its base name in the folder; FALSE for a name that is none */
static BOOLEAN bte_path(const char* name, char* path, size_t n) {
    // Both separators are cut, the backslash only in what is left after the last slash:
    // "a/b\c.jpg" gives "c.jpg". Nothing before the base name reaches the path, which keeps each
    // file directly under root.
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    const char* back = strrchr(base, '\\');
    if (back) base = back + 1;
    // A name such as "dir/" has an empty base and is refused here, as are the two directory names,
    // which would stand for root itself or its parent.
    if (!*base || !strcmp(base, ".") || !strcmp(base, "..") || !bte.root[0]) return FALSE;
    // snprintf returns the length the whole path needs, so a result of n or more means it was cut.
    // That gives FALSE, as a shortened path could name a different file.
    return snprintf(path, n, "%s/%s", bte.root, base) < (int)n;
}

// Hashes the file in blocks of up to 4096 bytes, so its size does not matter for memory. out and
// *p_size are written only when the file could be opened; on FALSE the caller must not use them.
static BOOLEAN bte_sha(const char* path, char out[65], long* p_size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return FALSE;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), NULL);
    unsigned char buf[4096];
    size_t r;
    long total = 0;
    while ((r = fread(buf, 1, sizeof buf, f)) > 0) {
        EVP_DigestUpdate(md, buf, r);
        total += (long)r;
    }
    fclose(f);
    unsigned char d[32];
    unsigned int dn = 0;
    EVP_DigestFinal_ex(md, d, &dn);
    EVP_MD_CTX_free(md);
    // Each call writes two digits and a terminator that the next call overwrites. The last one, at
    // i = 31, writes to out[62] and puts the terminator in out[64], hence the 65 bytes.
    for (unsigned i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    *p_size = total;
    return TRUE;
}

// Lets a test compare content from the log alone: size and hash on success, "missing" when the
// name is refused or the file cannot be opened. The path is tried first, as bte_sha needs it
// filled.
static void bte_log_file(const char* what, const char* name) {
    char path[540], sha[65];
    long size = 0;
    if (bte_path(name, path, sizeof path) && bte_sha(path, sha, &size))
        TLOG("vmkd-test: bip %s %s bytes %ld sha256 %s", what, name, size, sha);
    else
        TLOG("vmkd-test: bip %s %s missing", what, name);
}

/* ---- the file call-outs ---- */

static void bte_open(const char* p_name, UINT16 flags, UINT32, UINT16 evt, UINT8) {
    char path[540];
    int fd = -1;
    // Any flags value other than BIP_OPEN_READ opens for writing and creates the file. Old content
    // is dropped only with the 0x1000 bit; without it, the bytes past what is newly written stay.
    int how = flags == BIP_OPEN_READ ? O_RDONLY : O_WRONLY | O_CREAT | (flags & 0x1000 ? O_TRUNC : 0);
    // A refused name leaves fd at -1 and so takes the same way out as a failed open: the core
    // still gets its answer, with status 1.
    if (bte_path(p_name, path, sizeof path)) fd = open(path, how | O_CLOEXEC, 0600);
    struct stat st;
    // 0xFFFFFFFF stands for an unknown size, both when the open failed and when only fstat did.
    UINT32 size = fd >= 0 && fstat(fd, &st) == 0 ? (UINT32)st.st_size : 0xFFFFFFFFu;
    TLOG("vmkd-test: bip open %s flags 0x%x fd %d", p_name, flags, fd);
    GOEP_OpenRsp(fd, fd >= 0 ? 0 : 1, size, evt);
}

static void bte_close(INT32 fd, UINT8) {
    if (fd >= 0) close(fd);
}

// Reads at once into the caller's buffer and then reports status and count through GOEP_ReadRsp,
// or puts just that report aside when a hold is armed.
static void bte_read(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    ssize_t r = fd >= 0 ? read(fd, p, n) : -1;
    // A read shorter than asked counts as the end of the file. With n = 1000, a file of 2500 bytes
    // gives OK, OK and then EOF with 500; one of 2000 bytes gives OK, OK and then EOF with 0.
    UINT16 status = r < 0 ? 1 : (r < n ? BIP_FS_EOF : BIP_FS_OK);
    UINT16 got = r < 0 ? 0 : (UINT16)r;
    // The data is already in p at this point, so only the answer is delayed and the buffer need
    // not be remembered. The hold is used up by this one read; later reads answer normally unless
    // it is armed again.
    if (bte.hold) {
        /* kept until "bip-release": an answer the core is waiting for */
        bte.hold = FALSE;
        bte.held = TRUE;
        bte.held_fd = fd;
        bte.held_status = status;
        bte.held_n = got;
        bte.held_evt = evt;
        TLOG("vmkd-test: bip read held");
        return;
    }
    GOEP_ReadRsp(fd, status, got, evt);
}

// A write counts as good only when all n bytes went out; a partial write is reported as status 1,
// the same as an error.
static void bte_write(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    ssize_t w = -1;
    // A write made to fail does not touch the file: w stays -1, so the answer below carries status
    // 1 and the file keeps its length.
    if (bte.fail_writes > 0)
        bte.fail_writes--;
    else if (fd >= 0)
        w = write(fd, p, n);
    GOEP_WriteRsp(fd, w == (ssize_t)n ? 0 : 1, evt);
}

// Origin 0 is from the start of the file, any other value is relative to the current position.
// Unlike open, read and write, a seek sends no answer back.
static void bte_seek(INT32 fd, INT32 offset, UINT8 origin, UINT8) {
    if (fd >= 0) lseek(fd, offset, origin == 0 ? SEEK_SET : SEEK_CUR);
}

/* ---- the servers' answers ---- */

static int bte_find(const char* handle) {
    // Testing for a used slot first keeps an empty handle from matching a free one.
    for (int i = 0; i < BTE_MAX_IMAGES; i++)
        if (bte.img[i].handle[0] && !strcmp(bte.img[i].handle, handle)) return i;
    return -1;
}

// Answers the requests numbered 8 to 17. The response call sits among the arguments of the TLOG
// line in each case, so taking out or compiling out a log line would also take out the answer. It
// also means the response has run before its line is logged. A number without a case gets no
// answer.
static void bte_answer_get(UINT8 role, UINT8 evt, void* data) {
    switch (evt) {
        case 8: { /* GetCapabilities */
            // Static because c carries only a pointer to the formats; it stays valid after this
            // function returns. The memset clears what the last request left.
            static tBIP_IMAGE_DESC fmts[2];
            memset(fmts, 0, sizeof fmts);
            snprintf(fmts[0].encoding, sizeof fmts[0].encoding, "JPEG");
            fmts[0].pixel = {160, 120, 640, 480};
            fmts[0].size = 500000;
            snprintf(fmts[1].encoding, sizeof fmts[1].encoding, "PNG");
            fmts[1].pixel = {80, 60, 0, 0};
            tBIP_CAPABILITIES c;
            memset(&c, 0, sizeof c);
            c.elems = BIP_CAPS_PREFERRED | BIP_CAPS_FILTER;
            c.preferred = fmts[0];
            c.num_img_fmt = 2;
            c.p_img_fmt = fmts;
            c.filter = BIP_FSUP_CREATED | BIP_FSUP_ENCODING;
            TLOG("vmkd-test: bip %s rsp caps %d", bte_role_name(role),
                 BIP_GetResponse(role, BIP_OP_GET_CAPS, &c));
            break;
        }
        case 9: { /* GetImagesList */
            tBIP_LIST_REQ_REC* r = (tBIP_LIST_REQ_REC*)data;
            // Static for the same reason as the formats, so entries keep old values between
            // requests. Both ways of filling it below therefore reset the fields they do not set.
            static tBIP_LIST_ENTRY e[BIP_MAX_ENTRIES];
            UINT16 n = 0;
            // A made-up listing for tests of length: list=3 answers handles 1000000 to 1000002. No
            // image slots are created for these entries, so asking for one by handle is a separate
            // matter from seeing it listed.
            if (bte.list_len) {
                for (; n < bte.list_len && n < BIP_MAX_ENTRIES; n++) {
                    snprintf(e[n].handle, sizeof e[n].handle, "%07u", 1000000u + n);
                    snprintf(e[n].created, sizeof e[n].created, "20261228T%06uZ", 100000u + n);
                    e[n].modified[0] = 0;
                }
            } else {
                // Entries come in slot order, which is not always handle order: after the image in
                // the first slot is deleted, the next one put takes that slot and is listed first
                // under a higher handle.
                for (int i = 0; i < BTE_MAX_IMAGES; i++)
                    if (bte.img[i].handle[0]) {
                        memset(&e[n], 0, sizeof e[n]);
                        memcpy(e[n].handle, bte.img[i].handle, 8);
                        snprintf(e[n].created, sizeof e[n].created, "20261228T120000Z");
                        n++;
                    }
            }
            // A count of 0 in the request leaves the list uncut. The offset and the latest flag
            // are only logged; the answer starts at the first entry whatever they say.
            if (r && r->nb_handles && n > r->nb_handles) n = r->nb_handles;
            tBIP_LIST_RSP l;
            memset(&l, 0, sizeof l);
            l.nb_handles = n;
            if (r) l.filter = r->filter;
            l.p_entries = e;
            TLOG("vmkd-test: bip %s list req nb %d offset %d latest %d rsp %d", bte_role_name(role),
                 r ? r->nb_handles : -1, r ? r->start_offset : -1, r ? r->latest : -1,
                 BIP_GetResponse(role, BIP_OP_GET_LIST, &l));
            break;
        }
        case 10: { /* GetImageProperties */
            tBIP_HANDLE_REC* h = (tBIP_HANDLE_REC*)data;
            tBIP_PROPS_RSP r;
            memset(&r, 0, sizeof r);
            // A request without a record and an unknown handle both end as -1 and are answered
            // NOT_FOUND, with the properties left zeroed.
            int i = h ? bte_find(h->handle) : -1;
            r.rsp_code = i >= 0 ? OBX_RSP_OK : OBX_RSP_NOT_FOUND;
            if (i >= 0) {
                memcpy(r.props.handle, h->handle, 8);
                snprintf(r.props.friendly_name, sizeof r.props.friendly_name, "%.20s", bte.img[i].name);
                snprintf(r.props.native.encoding, sizeof r.props.native.encoding, "JPEG");
                r.props.native.pixel = {640, 480, 0, 0};
            }
            TLOG("vmkd-test: bip %s props %s rsp %d", bte_role_name(role), h ? h->handle : "",
                 BIP_GetResponse(role, BIP_OP_GET_PROPS, &r));
            break;
        }
        case 11:   /* GetImage */
        case 12: { /* GetLinkedThumbnail */
            // The two requests share their answer but not their record type, so the event decides
            // which cast is valid.
            const char* handle =
                evt == 11 ? ((tBIP_IMAGE_REQ_REC*)data)->handle : ((tBIP_HANDLE_REC*)data)->handle;
            tBIP_FILE_RSP f;
            memset(&f, 0, sizeof f);
            int i = bte_find(handle);
            f.rsp_code = i >= 0 ? OBX_RSP_OK : OBX_RSP_NOT_FOUND;
            // The thumbnail's name is built from the handle in the same form that
            // PutLinkedThumbnail stores it under, for example "thm_0000001.jpg"; the two formats
            // must stay equal. Only the image slot is checked here, not whether the file exists.
            if (i >= 0) {
                if (evt == 11)
                    snprintf(f.file, sizeof f.file, "%s", bte.img[i].name);
                else
                    snprintf(f.file, sizeof f.file, "thm_%s.jpg", handle);
            }
            TLOG("vmkd-test: bip %s image %s file %s rsp %d", bte_role_name(role), handle, f.file,
                 BIP_GetResponse(role, evt == 11 ? BIP_OP_GET_IMAGE : BIP_OP_GET_THM, &f));
            break;
        }
        case 14: { /* GetPartialImage */
            tBIP_PARTIAL_REQ_REC* r = (tBIP_PARTIAL_REQ_REC*)data;
            tBIP_FILE_RSP f;
            memset(&f, 0, sizeof f);
            f.rsp_code = OBX_RSP_OK;
            // The peer's name is passed on as it came; bte_path reduces it to its base name when
            // the file is opened. The answer is OK at this stage even for a file that is not
            // there.
            snprintf(f.file, sizeof f.file, "%s", r ? r->name : "");
            TLOG("vmkd-test: bip %s partial %s length %u offset %u rsp %d", bte_role_name(role), f.file,
                 r ? (unsigned)r->length : 0, r ? (unsigned)r->offset : 0,
                 BIP_GetResponse(role, BIP_OP_GET_PARTIAL, &f));
            break;
        }
        case 15: { /* DeleteImage */
            tBIP_HANDLE_REC* h = (tBIP_HANDLE_REC*)data;
            int i = h ? bte_find(h->handle) : -1;
            UINT8 code = OBX_RSP_NOT_FOUND;
            // The file is removed before the slot is cleared, because the clearing wipes the name
            // needed for the path. Zeroing the slot also frees it. The result of unlink does not
            // change the answer, and a linked thumbnail's file is left in the folder.
            if (i >= 0) {
                char path[540];
                if (bte_path(bte.img[i].name, path, sizeof path)) unlink(path);
                memset(&bte.img[i], 0, sizeof bte.img[i]);
                code = OBX_RSP_OK;
            }
            // A delete is answered as a put operation, although its number puts it in the range
            // that bte_server sends to this function.
            TLOG("vmkd-test: bip %s delete %s code 0x%x rsp %d", bte_role_name(role), h ? h->handle : "",
                 code, BIP_PutResponse(role, BIP_OP_DELETE, &code));
            break;
        }
        case 17: { /* GetStatus */
            UINT8 code = bte.status_code;
            TLOG("vmkd-test: bip %s status state %d rsp %d", bte_role_name(role), bip_cb.sec_conn_state,
                 BIP_GetResponse(role, BIP_OP_GET_STATUS, &code));
            break;
        }
    }
}

// Puts with a body are answered in two steps: first the name to store the body under, with
// BIP_OP_STORE_NAME, and later the operation itself from bte_put_stored. put_op links the two
// steps and has to be set before the name is given. RemoteDisplay has no body here and is answered
// at once.
static void bte_answer_put(UINT8 role, UINT8 evt, void* data) {
    switch (evt) {
        case 18: { /* PutImage: kept under the base name of its Name */
            tBIP_PUT_IMAGE_REC* r = (tBIP_PUT_IMAGE_REC*)data;
            bte.put_op = BIP_OP_PUT_IMAGE;
            int i = 0;
            while (i < BTE_MAX_IMAGES && bte.img[i].handle[0]) i++;
            char path[540];
            // Only the slash is cut here, so a backslash stays in the name that is kept. That does
            // no harm to later look-ups, as bte_path cuts it each time the name becomes a path.
            const char* base = r ? strrchr(r->name, '/') : NULL;
            base = base ? base + 1 : (r ? r->name : "");
            TLOG("vmkd-test: bip %s put image name %s encoding %s size %u", bte_role_name(role),
                 r ? r->name : "", r ? r->desc.encoding : "", r ? (unsigned)r->desc.size : 0);
            // bte_path serves purely as a check here; the path it builds is not used. i equals
            // BTE_MAX_IMAGES when no slot was free.
            if (i < BTE_MAX_IMAGES && r && bte_path(r->name, path, sizeof path)) {
                bte.put_idx = i;
                snprintf(bte.img[i].name, sizeof bte.img[i].name, "%s", base);
                // Writing the handle takes the slot, before the body has arrived, so the image is
                // visible to the listing and to bte_find from here on.
                snprintf(bte.img[i].handle, sizeof bte.img[i].handle, "%07u", (unsigned)++bte.next_handle);
                BIP_PutResponse(role, BIP_OP_STORE_NAME, bte.img[i].name);
            } else {
                UINT8 code = OBX_RSP_FORBIDDEN;
                // A refusal answers the operation directly, with an empty handle, instead of
                // giving a name.
                tBIP_HANDLE_RSP h = {{0}, code};
                BIP_PutResponse(role, BIP_OP_PUT_IMAGE, &h);
            }
            break;
        }
        case 19: { /* PutLinkedThumbnail */
            tBIP_HANDLE_REC* h = (tBIP_HANDLE_REC*)data;
            bte.put_op = BIP_OP_PUT_THM;
            memcpy(bte.last_thm, h ? h->handle : "", 8);
            char name[32];
            snprintf(name, sizeof name, "thm_%.7s.jpg", h ? h->handle : "");
            TLOG("vmkd-test: bip %s put thm %s", bte_role_name(role), h ? h->handle : "");
            BIP_PutResponse(role, BIP_OP_STORE_NAME, name);
            break;
        }
        case 21: { /* RemoteDisplay */
            tBIP_DISPLAY_REC* r = (tBIP_DISPLAY_REC*)data;
            tBIP_HANDLE_RSP h;
            memset(&h, 0, sizeof h);
            if (r) memcpy(h.handle, r->handle, 8);
            h.rsp_code = OBX_RSP_OK;
            TLOG("vmkd-test: bip %s display %s command %d rsp %d", bte_role_name(role), r ? r->handle : "",
                 r ? r->command : 0, BIP_PutResponse(role, BIP_OP_REMOTE_DISPLAY, &h));
            break;
        }
        case 22: { /* StartPrint: the print-control object kept */
            tBIP_SERVICE_ID_REC* s = (tBIP_SERVICE_ID_REC*)data;
            bte.put_op = BIP_OP_START_PRINT;
            char hex[33] = {0};
            for (int i = 0; s && i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", s->service_id[i]);
            TLOG("vmkd-test: bip %s start print sid %s", bte_role_name(role), hex);
            // A fixed name, so one print order replaces the one before. bte_put_stored logs the
            // same literal, and the two have to change together.
            BIP_PutResponse(role, BIP_OP_STORE_NAME, "print.dpof");
            break;
        }
    }
}

/* a put's body is stored: the operation's own answer */
static void bte_put_stored(UINT8 role) {
    // Only an image put answers with a handle, the one set aside when its request came. The other
    // operations answer with a bare response code.
    if (bte.put_op == BIP_OP_PUT_IMAGE) {
        int i = bte.put_idx;
        bte_log_file("stored", bte.img[i].name);
        tBIP_HANDLE_RSP h;
        memset(&h, 0, sizeof h);
        memcpy(h.handle, bte.img[i].handle, 8);
        h.rsp_code = OBX_RSP_OK;
        BIP_PutResponse(role, BIP_OP_PUT_IMAGE, &h);
    } else {
        UINT8 code = OBX_RSP_OK;
        if (bte.put_op == BIP_OP_START_PRINT) bte_log_file("stored", "print.dpof");
        BIP_PutResponse(role, bte.put_op, &code);
    }
}

// Common to the two server roles. State events are logged and return from inside the switch;
// whatever leaves the switch is taken as a peer's request and goes to one of the two answer
// functions by its number.
static void bte_server(UINT8 role, UINT8 evt, void* data, UINT8 status) {
    switch (evt) {
        case BIP_START_EVT:
            TLOG("vmkd-test: bip %s started status %d handle %d", bte_role_name(role), status,
                 data ? *(UINT8*)data : -1);
            return;
        case BIP_CONNECT_EVT:
            TLOG("vmkd-test: bip %s connected service %d", bte_role_name(role), BIP_CheckService(role));
            return;
        case BIP_ERROR_EVT:
            TLOG("vmkd-test: bip %s error %s", bte_role_name(role), data ? (const char*)data : "");
            return;
        case BIP_CLOSE_EVT:
            TLOG("vmkd-test: bip %s closed", bte_role_name(role));
            return;
        case BIP_ABORT_EVT:
            TLOG("vmkd-test: bip %s aborted %s", bte_role_name(role), data ? (const char*)data : "-");
            return;
        case BIP_GET_CMPL_SR:
            TLOG("vmkd-test: bip %s get done", bte_role_name(role));
            return;
        case BIP_PUT_STORED_EVT:
            /* the secondary server's GetPartialImage request has the same number */
            if (data) break;
            TLOG("vmkd-test: bip %s put stored", bte_role_name(role));
            bte_put_stored(role);
            return;
    }
    TLOG("vmkd-test: bip %s request %d", bte_role_name(role), evt);
    if (evt >= 8 && evt <= 17)
        bte_answer_get(role, evt, data);
    else
        bte_answer_put(role, evt, data);
}

/* ---- the clients' reports ---- */

static char bte_local[4][BIP_FILE_LEN]; /* the local file of a client's get, by role index */

// Common to the two client roles; it only logs and never calls back into the core. The result
// numbers are not those of the servers' requests: 11 is the image list here but GetImage in
// bte_answer_get.
static void bte_client(UINT8 role, UINT8 evt, void* data, UINT8 status) {
    const char* rn = bte_role_name(role);
    switch (evt) {
        case BIP_START_EVT:
            TLOG("vmkd-test: bip %s started status %d", rn, status);
            return;
        case BIP_CONNECT_EVT:
            TLOG("vmkd-test: bip %s connected status %d", rn, status);
            return;
        case BIP_ERROR_EVT:
            TLOG("vmkd-test: bip %s error %s status %d", rn, data ? (const char*)data : "", status);
            return;
        case BIP_CLOSE_EVT:
            TLOG("vmkd-test: bip %s closed", rn);
            return;
        case BIP_TIMEOUT_EVT:
            TLOG("vmkd-test: bip %s timeout", rn);
            return;
        case BIP_SDP_EVT:
            // What data points to depends on the status: a text, or nothing, on failure, and the
            // result record on success.
            if (status) {
                TLOG("vmkd-test: bip %s sdp failed %s", rn, data ? (const char*)data : "");
            } else {
                tBIP_SDP_RESULT* r = (tBIP_SDP_RESULT*)data;
                const UINT8* c = r->capacity;
                TLOG(
                    "vmkd-test: bip %s sdp uuid 0x%x scn %d fns 0x%x caps 0x%x features 0x%x version 0x%x "
                    "capacity %02x%02x%02x%02x%02x%02x%02x%02x",
                    rn, r->uuid, r->scn, (unsigned)r->functions, r->capabilities, r->features, r->version,
                    c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
            }
            return;
        case BIP_CL_ABORT_EVT:
            TLOG("vmkd-test: bip %s abort done status %d file %s", rn, status,
                 data ? (const char*)data : "-");
            return;
        case BIP_PUT_CMPL_EVT: {
            tBIP_PUT_RESULT* r = (tBIP_PUT_RESULT*)data;
            TLOG("vmkd-test: bip %s put done status %d rsp 0x%x handle %s", rn, status, r ? r->rsp_code : 0,
                 r && r->p_handle ? r->p_handle : "-");
            return;
        }
        case BIP_GET_CMPL_EVT:
            TLOG("vmkd-test: bip %s get done", rn);
            // Only a get that named a local file has something to hash. Clearing the name
            // afterwards keeps a later completion from reporting the same file again.
            if (bte_local[bip_ind_of(role)][0]) bte_log_file("got", bte_local[bip_ind_of(role)]);
            bte_local[bip_ind_of(role)][0] = 0;
            return;
        case 10: {
            tBIP_CAPABILITIES* c = (tBIP_CAPABILITIES*)data;
            TLOG("vmkd-test: bip %s caps status %d elems 0x%x formats %d first %s preferred %s filter 0x%x",
                 rn, status, c ? c->elems : 0, c ? c->num_img_fmt : 0,
                 c && c->num_img_fmt ? c->p_img_fmt[0].encoding : "-", c ? c->preferred.encoding : "-",
                 c ? c->filter : 0);
            return;
        }
        case 11: {
            tBIP_LIST_RESULT* l = (tBIP_LIST_RESULT*)data;
            TLOG("vmkd-test: bip %s list status %d nb %d entries %d first %s last %s", rn, status,
                 l ? l->nb_handles : 0, l ? l->num_entries : 0,
                 l && l->num_entries ? l->p_entries[0].handle : "-",
                 l && l->num_entries ? l->p_entries[l->num_entries - 1].handle : "-");
            return;
        }
        case 12: {
            tBIP_PROPERTIES* p = (tBIP_PROPERTIES*)data;
            TLOG("vmkd-test: bip %s props status %d handle %s name %s encoding %s", rn, status,
                 p ? p->handle : "", p ? p->friendly_name : "", p ? p->native.encoding : "");
            return;
        }
        case 13:
            TLOG("vmkd-test: bip %s image status %d length %u", rn, status,
                 data ? (unsigned)*(UINT32*)data : 0);
            return;
        case 16:
            // Only the secondary client logs this event; for the initiator it returns without a
            // line.
            if (role == BIP_SEC_CLIENT_HANDLE) {
                tBIP_PARTIAL_RESULT* r = (tBIP_PARTIAL_RESULT*)data;
                TLOG("vmkd-test: bip %s partial status %d length %u total %u end %u", rn, status,
                     r ? (unsigned)r->length : 0, r ? (unsigned)r->total : 0, r ? r->end_flag : 0);
            }
            return;
        case 17:
            TLOG("vmkd-test: bip %s status status %d code 0x%x", rn, status, data ? *(UINT8*)data : 0);
            return;
    }
    TLOG("vmkd-test: bip %s event %d status %d", rn, evt, status);
}

// The core's callback has no argument for the role, so each of the four roles registers its own
// small function that adds it.
static void bte_cb_init(UINT8 e, void* d, UINT8 s) {
    bte_client(BIP_INITIATOR_HANDLE, e, d, s);
}
static void bte_cb_sec_cl(UINT8 e, void* d, UINT8 s) {
    bte_client(BIP_SEC_CLIENT_HANDLE, e, d, s);
}
static void bte_cb_sec_srv(UINT8 e, void* d, UINT8 s) {
    bte_server(BIP_SEC_SERVER_HANDLE, e, d, s);
}
static void bte_cb_resp(UINT8 e, void* d, UINT8 s) {
    bte_server(BIP_RESPONDER_HANDLE, e, d, s);
}

/* ---- commands ---- */

static const char* bte_opt(const char* const* arg, const char* key) {
    // The key must be followed directly by '=', so "scn" finds "scn=6" but not "scn2=6". The first
    // match wins, and the result points into the argument itself. The list must end with NULL.
    size_t n = strlen(key);
    for (int i = 0; arg[i]; i++)
        if (!strncmp(arg[i], key, n) && arg[i][n] == '=') return arg[i] + n + 1;
    return NULL;
}

// Base 0 accepts decimal, 0x for hex and a leading 0 for octal, so scn=010 means 8. The default
// applies only when the key is absent; a value that is no number gives 0.
static UINT32 bte_num(const char* const* arg, const char* key, UINT32 dflt) {
    const char* v = bte_opt(arg, key);
    return v ? (UINT32)strtoul(v, NULL, 0) : dflt;
}

// Takes exactly 2 * n characters: "0aff" with n = 2 gives 0x0a, 0xff. On a bad digit the bytes
// before it have already been written, so out is valid only on TRUE.
static BOOLEAN bte_hex(const char* s, UINT8* out, size_t n) {
    if (s == NULL || strlen(s) != 2 * n) return FALSE;
    for (size_t i = 0; i < n; i++) {
        char b[3] = {s[2 * i], s[2 * i + 1], 0};
        char* end;
        out[i] = (UINT8)strtoul(b, &end, 16);
        if (*end) return FALSE;
    }
    return TRUE;
}

// Both server commands call this before their start call, with the same scn that the server is
// then started on.
static void bte_allow(UINT8 scn) {
    GOEP_SetSecurityLevel(TRUE, "vmkd-test bip", 46, 0, scn);
    GOEP_SetSecurityLevel(FALSE, "vmkd-test bip", 46, 0, scn);
}

// Without root= the folder of an earlier command stays. There is one folder for all roles, so a
// new root also moves the images that the servers look up.
static void bte_fs(const char* const* arg) {
    const char* root = bte_opt(arg, "root");
    if (root) snprintf(bte.root, sizeof bte.root, "%s", root);
    BIP_SetFsCbacks(bte_open, bte_close, bte_read, bte_write, bte_seek);
}

// Builds the request for one get and returns the core's result, or 1 when the word is unknown or
// arguments are missing. The arguments are tested from left to right because the list ends at the
// first NULL and nothing after it may be read.
static int bte_get(UINT8 role, const char* const* arg) {
    const char* what = arg[0];
    if (what == NULL) return 1;
    UINT8 ind = bip_ind_of(role);
    if (!strcmp(what, "caps")) return BIP_GetRequest(role, BIP_OP_GET_CAPS, NULL);
    if (!strcmp(what, "status")) return BIP_GetRequest(role, BIP_OP_GET_STATUS, NULL);
    if (!strcmp(what, "list")) {
        tBIP_GET_LIST_REQ r;
        memset(&r, 0, sizeof r);
        r.nb_handles = (UINT16)(arg[1] ? atoi(arg[1]) : 0);
        r.start_offset = (UINT16)(arg[1] && arg[2] ? atoi(arg[2]) : 0);
        return BIP_GetRequest(role, BIP_OP_GET_LIST, &r);
    }
    if (!strcmp(what, "props") && arg[1]) {
        tBIP_HANDLE_REC h;
        snprintf(h.handle, sizeof h.handle, "%.7s", arg[1]);
        return BIP_GetRequest(role, BIP_OP_GET_PROPS, &h);
    }
    if (!strcmp(what, "image") && arg[1] && arg[2]) {
        tBIP_GET_IMAGE_REQ r;
        memset(&r, 0, sizeof r);
        snprintf(r.handle, sizeof r.handle, "%.7s", arg[1]);
        snprintf(r.file, sizeof r.file, "%s", arg[2]);
        // Remembered before the request is made, so that the name is in place whenever the
        // completion comes.
        snprintf(bte_local[ind], sizeof bte_local[ind], "%s", arg[2]);
        tBIP_IMAGE_DESC d;
        memset(&d, 0, sizeof d);
        snprintf(d.encoding, sizeof d.encoding, "JPEG");
        d.pixel = {640, 480, 0, 0};
        // By default a fixed JPEG description of 640 by 480 is asked for; the word "native" leaves
        // p_desc NULL. d is local, but it outlives the BIP_GetRequest call that is given the
        // pointer.
        if (!arg[3] || strcmp(arg[3], "native")) r.p_desc = &d;
        return BIP_GetRequest(role, BIP_OP_GET_IMAGE, &r);
    }
    if (!strcmp(what, "partial") && arg[1] && arg[2] && arg[3] && arg[4]) {
        tBIP_GET_PARTIAL_REQ r;
        memset(&r, 0, sizeof r);
        snprintf(r.name, sizeof r.name, "%s", arg[1]);
        r.length = (UINT32)strtoul(arg[2], NULL, 0);
        r.offset = (UINT32)strtoul(arg[3], NULL, 0);
        snprintf(r.file, sizeof r.file, "%s", arg[4]);
        snprintf(bte_local[ind], sizeof bte_local[ind], "%s", arg[4]);
        return BIP_GetRequest(role, BIP_OP_GET_PARTIAL, &r);
    }
    return 1;
}

// The counterpart of bte_get for puts, with the same results. For image, the first argument is the
// name the peer is told and the second the local file, so a test can send a name that differs from
// the file's.
static int bte_put(UINT8 role, const char* const* arg) {
    const char* what = arg[0];
    if (what == NULL) return 1;
    if (!strcmp(what, "image") && arg[1] && arg[2]) {
        tBIP_PUT_IMAGE_REQ r;
        memset(&r, 0, sizeof r);
        snprintf(r.desc.encoding, sizeof r.desc.encoding, "JPEG");
        r.desc.pixel = {640, 480, 0, 0};
        char path[540];
        struct stat st;
        // The size comes from the local file. If that cannot be found the size stays 0 and the
        // request is still made, which leaves the failure to the opening of the file.
        if (bte_path(arg[2], path, sizeof path) && stat(path, &st) == 0) r.desc.size = (UINT32)st.st_size;
        snprintf(r.name, sizeof r.name, "%s", arg[1]);
        snprintf(r.file, sizeof r.file, "%s", arg[2]);
        return BIP_PutRequest(role, BIP_OP_PUT_IMAGE, &r);
    }
    if (!strcmp(what, "thm") && arg[1] && arg[2]) {
        tBIP_PUT_THM_REQ r;
        memset(&r, 0, sizeof r);
        snprintf(r.handle, sizeof r.handle, "%.7s", arg[1]);
        snprintf(r.file, sizeof r.file, "%s", arg[2]);
        return BIP_PutRequest(role, BIP_OP_PUT_THM, &r);
    }
    if (!strcmp(what, "delete") && arg[1]) {
        tBIP_HANDLE_REC h;
        snprintf(h.handle, sizeof h.handle, "%.7s", arg[1]);
        return BIP_PutRequest(role, BIP_OP_DELETE, &h);
    }
    if (!strcmp(what, "display") && arg[1] && arg[2]) {
        // The request holds only a pointer to the handle, so the text is static and stays valid
        // after the return, until the next display command.
        static char handle[8];
        snprintf(handle, sizeof handle, "%.7s", arg[1]);
        tBIP_DISPLAY_REQ r = {handle, (UINT8)atoi(arg[2])};
        return BIP_PutRequest(role, BIP_OP_REMOTE_DISPLAY, &r);
    }
    if (!strcmp(what, "print") && arg[1] && arg[2]) {
        tBIP_START_PRINT_REQ r;
        memset(&r, 0, sizeof r);
        if (!bte_hex(arg[1], r.service_id, 16)) return 1;
        snprintf(r.file, sizeof r.file, "%s", arg[2]);
        return BIP_PutRequest(role, BIP_OP_START_PRINT, &r);
    }
    return 1;
}

// All six fields are needed, in hex and in the order typed, with the first going to a[0]. a is
// left alone unless they were all read.
static BOOLEAN bte_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (!s || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

/* One "bip-..." command; the result as for the other commands, -1 when not understood. */
int btm_test_entry_bip(const char* cmd, const char* const* arg) {
    if (!strcmp(cmd, "bip-responder")) {
        bte_fs(arg);
        tBIP_RESPONDER_START s;
        memset(&s, 0, sizeof s);
        s.p_cback = bte_cb_resp;
        s.cod = {0x04, 0x06, 0}; /* imaging, camera */
        s.cod_cmd = 0x01;
        s.functions = bte_num(arg, "functions", 0x1EB);
        s.scn = (UINT8)bte_num(arg, "scn", 6);
        s.capabilities = (UINT8)bte_num(arg, "caps", 0x01);
        s.features = (UINT16)bte_num(arg, "features", 0x0011);
        UINT32 cap = bte_num(arg, "capacity", 0x01000000);
        // The capacity is eight bytes with the highest first. The option fills the lower four and
        // the memset left the others 0: the default 0x01000000 gives 00 00 00 00 01 00 00 00.
        for (int i = 0; i < 4; i++) s.capacity[4 + i] = (UINT8)(cap >> (24 - 8 * i));
        snprintf(s.name, sizeof s.name, "%s", bte_opt(arg, "name") ? bte_opt(arg, "name") : "Imaging");
        // Leaving out list= or status= sets them back to 0 on each start, while the stored images
        // and the handle counter stay. The secondary server's answers use the same two values.
        bte.list_len = (UINT16)bte_num(arg, "list", 0);
        bte.status_code = (UINT8)bte_num(arg, "status", 0);
        bte_allow(s.scn);
        return BIP_StartResponder(&s);
    }
    if (!strcmp(cmd, "bip-secondary")) {
        bte_fs(arg);
        tBIP_SECONDARY_START s;
        memset(&s, 0, sizeof s);
        s.functions = bte_num(arg, "functions", 0x1000);
        s.scn = (UINT8)bte_num(arg, "scn", 7);
        // The service ID has no default: without 32 hex digits the command ends with 1 and nothing
        // is started, though a root given with it has already taken effect.
        if (!bte_hex(bte_opt(arg, "sid"), s.service_id, 16)) return 1;
        snprintf(s.name, sizeof s.name, "Referenced objects");
        s.p_cback = bte_cb_sec_srv;
        s.service = (UINT8)bte_num(arg, "service", BIP_SVC_REF_OBJ);
        bte_allow(s.scn);
        return BIP_StartRefService(&s);
    }
    BD_ADDR a;
    // A missing or malformed address fails this test, so the command runs on through the others
    // and ends as -1, not 1. The options start after the address, hence arg + 1.
    if (!strcmp(cmd, "bip-initiator") && bte_bda(arg[0], a)) {
        bte_fs(arg + 1);
        tBIP_INITIATOR_START s;
        memset(&s, 0, sizeof s);
        s.service = (UINT8)bte_num(arg + 1, "service", BIP_SVC_PUSH);
        s.p_cback = bte_cb_init;
        memcpy(s.bd_addr, a, BD_ADDR_LEN);
        s.scn = (UINT8)bte_num(arg + 1, "scn", 0);
        return BIP_StartInitiator(&s);
    }
    // Does not set the file call-outs or the folder; those of an earlier command stay in use.
    if (!strcmp(cmd, "bip-conref")) {
        tBIP_SECONDARY_CLIENT_START s;
        memset(&s, 0, sizeof s);
        s.p_cback = bte_cb_sec_cl;
        s.service = (UINT8)bte_num(arg, "service", BIP_SVC_REF_OBJ);
        if (!bte_hex(bte_opt(arg, "sid"), s.service_id, 16)) return 1;
        return BIP_ConRefService(&s);
    }
    if (!strcmp(cmd, "bip-get")) return bte_get(BIP_INITIATOR_HANDLE, arg);
    if (!strcmp(cmd, "bip-put")) return bte_put(BIP_INITIATOR_HANDLE, arg);
    if (!strcmp(cmd, "bip-sget")) return bte_get(BIP_SEC_CLIENT_HANDLE, arg);
    if (!strcmp(cmd, "bip-abort")) return BIP_AbortRequest(BIP_INITIATOR_HANDLE);
    // An unknown role gives 1, while a missing one does not enter this block and ends as -1.
    if (!strcmp(cmd, "bip-stop") && arg[0]) {
        if (!strcmp(arg[0], "initiator")) return BIP_StopInitiator();
        if (!strcmp(arg[0], "responder")) return BIP_StopResponder();
        if (!strcmp(arg[0], "secondary-server")) return BIP_StopRefService();
        if (!strcmp(arg[0], "secondary-client")) return BIP_DisconRefService();
        return 1;
    }
    if (!strcmp(cmd, "bip-close")) return BIP_Close(BIP_RESPONDER_HANDLE);
    // Arms the hold for the next read only; "bip-release" gives 1 until such a read has come.
    if (!strcmp(cmd, "bip-hold")) {
        bte.hold = TRUE;
        return 0;
    }
    if (!strcmp(cmd, "bip-release")) {
        if (!bte.held) return 1;
        // Cleared before the answer goes out: if the call-in leads straight to another read and a
        // hold is armed again, that read sets held anew, and clearing it afterwards would lose its
        // answer.
        bte.held = FALSE;
        GOEP_ReadRsp(bte.held_fd, bte.held_status, bte.held_n, bte.held_evt);
        return 0;
    }
    if (!strcmp(cmd, "bip-fail-writes") && arg[0]) {
        // Replaces what is left of an earlier count; 0 lets writes through again.
        bte.fail_writes = atoi(arg[0]);
        return 0;
    }
    if (!strcmp(cmd, "bip-trace") && arg[0]) return BIP_SetTraceLevel((UINT8)atoi(arg[0]));
    return -1;
}
