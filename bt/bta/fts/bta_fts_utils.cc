/* File transfer server helpers: paths, the folder listing, file GET and the clean-ups. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co_root.h"
#include "bta_fs_path.h"
#include "bta_fts_int.h"
#include "gki.h"

// Builds the paths, folder listings and file GET replies of the file transfer server. A listing
// runs in rounds: bta_fts_getdirlist prepares a packet and has an entry read,
// bta_fts_add_list_entry appends the answer and asks for the next, and bta_fts_end_of_list sends
// the packet once it is full or the folder is done. Between packets the control block keeps
// p_path, p_dirent and list_pending, while p_start and offset belong to one packet. The clean-up
// functions free this state and set obx_oper back to FTS_OP_NONE, which makes the next request
// count as a first one.
#define FTS_LIST_LINE_SIZE 1712
#define FTS_LIST_CLOSE "</folder-listing>"
// Counts the tag without its terminator, 2 + 14 + 1 = 17. It must change together with the string,
// because list_append copies this many bytes and bta_fts_getdirlist reserves this much room.
#define FTS_LIST_CLOSE_LEN 17
static const char fts_list_prefix[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<folder-listing "
    "version=\"1.0\">\n";
static const char fts_parent_line[] = " <parent-folder/>\n";

BOOLEAN bta_fts_join(const char* p_folder, const char* p_name, char* out) {
    size_t fl = strlen(p_folder), nl = strlen(p_name);
    // The 2 stands for the slash and the terminator, so the joined string occupies at most
    // BTA_FTS_MAX_PATH bytes. A folder of 200 bytes leaves BTA_FTS_MAX_PATH - 202 for the name.
    if (fl + nl + 2 > BTA_FTS_MAX_PATH) return FALSE;
    // memmove allows out to be p_folder itself, for appending in place. p_name must not overlap
    // out.
    memmove(out, p_folder, fl);
    out[fl] = '/';
    memcpy(out + fl + 1, p_name, nl + 1);
    return TRUE;
}

// Accepts only paths strictly below the root, judged on the text alone; the root itself gives
// FALSE. With root /sd, /sd/a passes, while /sdx/a fails because the byte after the prefix is not
// a slash.
BOOLEAN bta_fts_path_in_root(const char* p_root, const char* p_path) {
    size_t rl = strlen(p_root);
    // The prefix comparison has to come before p_path[rl] is read: once it matches, the path has
    // at least rl bytes and the index reaches its terminator at the furthest.
    if (strlen(p_path) > BTA_FTS_MAX_PATH || strncmp(p_path, p_root, rl) != 0 || p_path[rl] != '/')
        return FALSE;
    const char* p = p_path + rl + 1;
    if (*p == '\0') return FALSE;
    while (*p) {
        const char* e = strchr(p, '/');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        char comp[BTA_FTS_MAX_NAME + 1];
        // An empty component is a doubled slash. The upper limit must be checked before the copy,
        // since comp holds one component and its terminator.
        if (n == 0 || n > BTA_FTS_MAX_NAME) return FALSE;
        memcpy(comp, p, n);
        comp[n] = '\0';
        if (!bta_fs_name_ok(comp)) return FALSE;
        p += n;
        if (*p == '/') {
            p++;
            // Without this a trailing slash would end the loop normally and the path would be
            // accepted.
            if (*p == '\0') return FALSE;
        }
    }
    return TRUE;
}

/* writes name with the five XML specials escaped; the length, or 0 when it does not fit */
static size_t xml_escape(const char* name, char* out, size_t cap) {
    size_t n = 0;
    for (const char* p = name; *p; p++) {
        const char* rep = NULL;
        switch (*p) {
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            case '"':
                rep = "&quot;";
                break;
            case '\'':
                rep = "&#039;";
                break;
            default:
                break;
        }
        size_t l = rep ? strlen(rep) : 1;
        // The extra 1 keeps space for the terminator: a lone & needs 5 + 1 = 6 bytes. On a 0
        // return the output may be partly written and unterminated, so callers must not use it.
        if (n + l + 1 > cap) return 0;
        if (rep)
            memcpy(out + n, rep, l);
        else
            out[n] = *p;
        n += l;
    }
    out[n] = '\0';
    return n;
}

// Formats one entry and returns its length without the terminator. A result of 0 means there is
// nothing to list: no name, a dot entry, or a line that does not fit.
UINT16 bta_fts_list_line(const tBTA_FS_DIRENTRY* p_entry, char* out, UINT16 out_len) {
    if (p_entry == NULL || p_entry->p_name == NULL) return 0;
    const char* name = p_entry->p_name;
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    // The longest escapes, for the two quote characters, take six bytes each, which sets the worst
    // case per name byte.
    char esc[BTA_FTS_MAX_NAME * 6 + 1];
    if (xml_escape(name, esc, sizeof esc) == 0) return 0;
    int n;
    if (p_entry->mode & BTA_FS_A_DIR) {
        n = snprintf(out, out_len, " <folder name=\"%s\"/>\n", esc);
    } else {
        // The R is fixed in the format, so a read-only file shows R and any other file RWD.
        const char* perm = (p_entry->mode & BTA_FS_A_RDONLY) ? "" : "WD";
        if (p_entry->crtime[0])
            n = snprintf(out, out_len, " <file name=\"%s\" size=\"%lu\" user-perm=\"R%s\" created=\"%s\"/>\n",
                         esc, (unsigned long)p_entry->filesize, perm, p_entry->crtime);
        else
            n = snprintf(out, out_len, " <file name=\"%s\" size=\"%lu\" user-perm=\"R%s\"/>\n", esc,
                         (unsigned long)p_entry->filesize, perm);
    }
    // snprintf returns the length it wanted to write, so a value of out_len or more means the line
    // was cut. Such a line is dropped rather than sent as broken XML.
    return (n > 0 && n < out_len) ? (UINT16)n : 0;
}

// Does no bounds check. Callers compare with the free room first or rely on the space
// bta_fts_getdirlist has reserved.
static void list_append(tBTA_FTS_CB* p_cb, const char* text, UINT16 len) {
    memcpy(p_cb->p_start + p_cb->offset, text, len);
    p_cb->offset = (UINT16)(p_cb->offset + len);
}

// FALSE continues after the entry already held in p_dirent. While cout_active is set, a further
// GET leaves bta_fts_getdirlist early instead of asking twice.
static void ask_next_entry(tBTA_FTS_CB* p_cb) {
    p_cb->cout_active = TRUE;
    bta_fs_co_getdirentry(p_cb->p_path, FALSE, p_cb->p_dirent, BTA_FTS_CI_DIRENTRY_EVT, p_cb->app_id);
}

// Returns BTA_FTS_LIST_PENDING when another entry has been asked for. Any other code ends this
// packet, and the caller must pass it to bta_fts_end_of_list.
UINT8 bta_fts_add_list_entry(void) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    if (p_cb->p_pkt == NULL || p_cb->p_dirent == NULL) return OBX_RSP_INTERNAL_SERVER_ERROR;
    char* line = (char*)GKI_getbuf(FTS_LIST_LINE_SIZE);
    if (line == NULL) return OBX_RSP_INTERNAL_SERVER_ERROR;
    UINT16 n = bta_fts_list_line(p_cb->p_dirent, line, FTS_LIST_LINE_SIZE);
    APPL_TRACE_DEBUG("bta_fts_add_list_entry: attr:0x%02x, name:%s", p_cb->p_dirent->mode,
                     p_cb->p_dirent->p_name ? p_cb->p_dirent->p_name : "");
    UINT8 rsp = BTA_FTS_LIST_PENDING;
    p_cb->list_pending = FALSE;
    // bytes_left stays the capacity of the whole packet, so the free room is bytes_left - offset.
    // With 1000 and 960, a line of 40 bytes is appended and one of 41 waits for the next packet.
    if (n == 0) {
        ask_next_entry(p_cb); /* "." and ".." are not listed */
    } else if (n <= p_cb->bytes_left - p_cb->offset) {
        list_append(p_cb, line, n);
        ask_next_entry(p_cb);
    } else if (p_cb->offset == 0) {
        /* the line does not fit even into an empty packet: it is left out rather than
         * sending empty packets for ever */
        APPL_TRACE_WARNING("FTS: listing entry too long for the peer's packets, skipped");
        ask_next_entry(p_cb);
    } else {
        // The entry stays in p_dirent. Asking for another one now would overwrite it, and it would
        // be missing from the listing.
        p_cb->list_pending = TRUE;
        rsp = OBX_RSP_CONTINUE;
    }
    GKI_freebuf(line);
    return rsp;
}

// Serves both the first GET of a listing and its continuations, told apart by obx_oper. p_name
// counts only on the first; later packets go on with the stored p_path.
void bta_fts_getdirlist(const char* p_name) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    BOOLEAN first = p_cb->obx_oper == FTS_OP_NONE;
    if (first) {
        p_cb->p_path = (char*)GKI_getbuf(BTA_FTS_MAX_PATH + 1);
        if (p_cb->p_path == NULL) {
            bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
            return;
        }
        if (p_name && p_name[0]) {
            if (!bta_fts_join(p_cb->p_workdir, p_name, p_cb->p_path)) {
                bta_fts_end_of_list(OBX_RSP_BAD_REQUEST);
                return;
            }
            UINT8 is_dir = 0;
            // An existing path that is not a folder is answered as not found too.
            if (bta_fs_co_access(p_cb->p_path, 0, &is_dir, p_cb->app_id) != BTA_FS_CO_OK || !is_dir) {
                bta_fts_end_of_list(OBX_RSP_NOT_FOUND);
                return;
            }
        } else {
            strcpy(p_cb->p_path, p_cb->p_workdir);
        }
    }
    // Decides whether the listing offers a parent folder; at the served root it does not.
    p_cb->is_root = strcmp(p_cb->p_path, p_cb->p_rootpath) == 0;
    utl_freebuf((void**)&p_cb->p_pkt);
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, 0xC000);
    if (p_cb->p_dirent == NULL) {
        p_cb->p_dirent = (tBTA_FS_DIRENTRY*)GKI_getbuf(sizeof(tBTA_FS_DIRENTRY) + BTA_FTS_MAX_NAME + 1);
        if (p_cb->p_dirent) {
            memset(p_cb->p_dirent, 0, sizeof(tBTA_FS_DIRENTRY) + BTA_FTS_MAX_NAME + 1);
            // The name is stored directly behind the structure in the same buffer, so one free
            // releases both.
            p_cb->p_dirent->p_name = (char*)(p_cb->p_dirent + 1);
        }
    }
    UINT16 room = 0;
    p_cb->p_start = p_cb->p_pkt ? OBX_AddBodyStart(p_cb->p_pkt, &room) : NULL;
    // After this check the prefix, the parent line and the closing tag are known to fit, so
    // appending them needs no further test. Both sizeof values include a terminator that is not
    // sent.
    if (p_cb->p_pkt == NULL || p_cb->p_dirent == NULL || p_cb->p_start == NULL ||
        room < sizeof fts_list_prefix + sizeof fts_parent_line + FTS_LIST_CLOSE_LEN) {
        bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    /* the closing tag always fits */
    p_cb->bytes_left = (UINT16)(room - FTS_LIST_CLOSE_LEN);
    p_cb->offset = 0;
    if (first) {
        p_cb->obx_oper = FTS_OP_LISTING;
        p_cb->file_length = 0xFFFFFFFF;
        APPL_TRACE_EVENT("FTS List Directory: Name [%s]", p_cb->p_path);
        list_append(p_cb, fts_list_prefix, (UINT16)(sizeof fts_list_prefix - 1));
        if (!p_cb->is_root) list_append(p_cb, fts_parent_line, (UINT16)(sizeof fts_parent_line - 1));
        // TRUE starts reading at the first entry of the folder.
        bta_fs_co_getdirentry(p_cb->p_path, TRUE, p_cb->p_dirent, BTA_FTS_CI_DIRENTRY_EVT, p_cb->app_id);
        p_cb->cout_active = TRUE;
        /* the application's answer arrives as the directory-entry answer */
        bta_fts_req_app_access(BTA_FT_OPER_GET_LIST, p_cb);
        return;
    }
    if (p_cb->cout_active) return; /* the next entry is still being read */
    if (!p_cb->list_pending) {
        ask_next_entry(p_cb);
        return;
    }
    // offset is 0 here, so the kept entry is either appended or skipped as too long, and the next
    // one is requested. Only a failed allocation returns a code to end on.
    UINT8 rsp = bta_fts_add_list_entry(); /* the entry kept from the last packet */
    if (rsp != BTA_FTS_LIST_PENDING) bta_fts_end_of_list(rsp);
}

// BTA OK adds the closing tag, sends the final body and drops the listing. CONTINUE sends the
// packet but keeps the listing state for the next GET. Any other code discards both and sends the
// bare code.
void bta_fts_end_of_list(UINT8 rsp_code) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    BT_HDR* p_pkt = p_cb->p_pkt;
    if (rsp_code == OBX_RSP_OK && p_pkt) {
        list_append(p_cb, FTS_LIST_CLOSE, FTS_LIST_CLOSE_LEN);
        OBX_AddBodyEnd(p_pkt, p_cb->p_start, p_cb->offset, TRUE);
        // The packet is given up here because the next bta_fts_getdirlist frees whatever p_pkt
        // still holds.
        p_cb->p_pkt = NULL;
        bta_fts_clean_list(p_cb);
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
        return;
    }
    if (rsp_code == OBX_RSP_CONTINUE && p_pkt) {
        OBX_AddBodyEnd(p_pkt, p_cb->p_start, p_cb->offset, FALSE);
        p_cb->p_pkt = NULL;
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
        return;
    }
    utl_freebuf((void**)&p_cb->p_pkt);
    bta_fts_clean_list(p_cb);
    // OK gets this far only when there is no packet to carry the listing, so the peer is told of
    // an error instead.
    OBX_GetRsp(p_cb->obx_handle, rsp_code == OBX_RSP_OK ? OBX_RSP_INTERNAL_SERVER_ERROR : rsp_code, NULL);
}

// Runs for each GET of a file. The first one stores the path and asks the application; once the
// file is open, each further call reads the next piece into a new packet.
void bta_fts_proc_get_file(const char* p_name) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    utl_freebuf((void**)&p_cb->p_pkt);
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, 0xC000);
    if (p_cb->p_pkt == NULL) {
        bta_fts_clean_getput(p_cb, TRUE);
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    if (p_cb->fd >= 0) {
        UINT16 room = 0;
        p_cb->p_start = OBX_AddBodyStart(p_cb->p_pkt, &room);
        p_cb->bytes_left = room;
        p_cb->cout_active = TRUE;
        // The data is read straight into the packet body, so p_pkt has to stay in place until the
        // read is answered.
        bta_fs_co_read(p_cb->fd, p_cb->p_start, room, BTA_FTS_CI_READ_EVT, 0, p_cb->app_id);
        return;
    }
    if (p_cb->obx_oper == FTS_OP_GET_FILE) return; /* waiting for the access answer or the open */
    p_cb->p_path = (char*)GKI_getbuf(BTA_FTS_MAX_PATH + 1);
    // A file GET needs a name, unlike a listing, where an empty one means the current folder.
    // obx_oper is not set yet, so no completion event is due and freeing the buffers is enough.
    if (p_name == NULL || p_name[0] == '\0' || p_cb->p_path == NULL ||
        !bta_fts_join(p_cb->p_workdir, p_name, p_cb->p_path)) {
        utl_freebuf((void**)&p_cb->p_pkt);
        utl_freebuf((void**)&p_cb->p_path);
        utl_freebuf((void**)&p_cb->p_name);
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    APPL_TRACE_EVENT("FTS GET FILE: Name [%s]", p_cb->p_path);
    p_cb->obx_oper = FTS_OP_GET_FILE;
    p_cb->file_length = 0xFFFFFFFF;
    bta_fts_req_app_access(BTA_FT_OPER_GET, p_cb);
}

void bta_fts_clean_getput(tBTA_FTS_CB* p_cb, BOOLEAN is_aborted) {
    utl_freebuf((void**)&p_cb->p_pkt);
    // A resumed operation is cleaned up like the plain operation it continues.
    UINT8 oper = p_cb->obx_oper & (UINT8)~FTS_OP_RESUME;
    if (p_cb->fd >= 0) {
        // An aborted PUT is abandoned, but one being suspended is closed normally like a finished
        // file.
        if (oper == FTS_OP_PUT_FILE && is_aborted && !p_cb->suspending) {
            APPL_TRACE_WARNING("FTS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                               p_cb->p_path ? p_cb->p_path : "", 1);
            bta_fs_co_abandon(p_cb->fd, p_cb->app_id);
        } else {
            bta_fs_co_close(p_cb->fd, p_cb->app_id);
        }
        p_cb->fd = -1;
    }
    if ((oper == FTS_OP_PUT_FILE || oper == FTS_OP_GET_FILE) && p_cb->p_cback) {
        tBTA_FTS ev;
        // The event borrows p_path, so the callback must run before the path is freed below and
        // cannot keep the pointer.
        ev.obj.p_name = p_cb->p_path ? p_cb->p_path : "";
        ev.obj.status = is_aborted ? 1 : 0;
        p_cb->p_cback(oper == FTS_OP_PUT_FILE ? BTA_FTS_PUT_CMPL_EVT : BTA_FTS_GET_CMPL_EVT, &ev);
    }
    p_cb->suspending = FALSE;
    utl_freebuf((void**)&p_cb->p_name);
    utl_freebuf((void**)&p_cb->p_path);
    p_cb->file_length = 0xFFFFFFFF;
    p_cb->acc_active = 0;
    // A listing keeps its obx_oper here; bta_fts_clean_list is what ends it.
    if (oper == FTS_OP_PUT_FILE || oper == FTS_OP_GET_FILE) p_cb->obx_oper = FTS_OP_NONE;
    p_cb->bytes_left = 0;
    OBX_ChangeCriteria(p_cb->obx_handle, 0x80000005);
}

void bta_fts_clean_list(tBTA_FTS_CB* p_cb) {
    if ((p_cb->obx_oper & (UINT8)~FTS_OP_RESUME) == FTS_OP_LISTING) p_cb->obx_oper = FTS_OP_NONE;
    p_cb->list_pending = FALSE;
    utl_freebuf((void**)&p_cb->p_name);
    // The release call is given the entry, so it must come before the entry is freed.
    if (p_cb->p_dirent) bta_fs_co_dir_release(p_cb->p_dirent);
    utl_freebuf((void**)&p_cb->p_dirent);
    utl_freebuf((void**)&p_cb->p_path);
}
