/* The object push tunnel methods of the vCard bridge: create a vCard file from a contact or a
 * fixed-dialling entry (36), store a received vCard file, one card or several, as contacts
 * (37). They run on the framework socket server's thread, one at a time. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "bt_trace.h"
#include "btapp_ops.h"
#include "btapp_vcard.h"
#include "platform/platform.h"

#define DTUN_SIG_OP_CREATE_VCARD 76
#define DTUN_SIG_OP_STORE_VCARD 78
#define BTAPP_OP_SOURCE_LEN 50
#define BTAPP_OP_STORE_SIG_LEN 547
#define BTAPP_OP_STORE_MAX (1024 * 1024) /* a received file of cards read at most */

static void op_store_signal(const tBTAPP_VCARD_RESULT* r, const char* path) {
    UINT8 m[BTAPP_OP_STORE_SIG_LEN];
    memset(m, 0, sizeof m);
    UINT16 result = r ? r->result : 0;
    m[0] = (UINT8)result;
    m[1] = (UINT8)(result >> 8);
    memcpy(m + 2, path, strnlen(path, 512));
    if (r) {
        memcpy(m + 515, r->name, strnlen(r->name, 29));
        m[545] = (UINT8)r->new_id;
        m[546] = (UINT8)(r->new_id >> 8);
    }
    btapp_op_signal(DTUN_SIG_OP_STORE_VCARD, m, sizeof m);
}

void btapp_op_create_vcard(UINT8* msg) {
    UINT16 len = btapp_op_len(msg);
    char source[BTAPP_OP_SOURCE_LEN + 1] = "", path[BTAPP_OP_PATH_LEN] = "";
    if (len >= BTAPP_OP_SOURCE_LEN) btapp_op_text(msg + 4, BTAPP_OP_SOURCE_LEN, source, sizeof source);
    if (len > BTAPP_OP_SOURCE_LEN)
        btapp_op_text(msg + 4 + BTAPP_OP_SOURCE_LEN, (UINT16)(len - BTAPP_OP_SOURCE_LEN), path, sizeof path);
    APPL_TRACE_EVENT("%s(%s, %s)", "btapp_op_create_vcard", source, path);
    char real[1024];
    UINT8 result = 0;
    if (source[0] && path[0] && platform_path(path, real, sizeof real) != NULL)
        result = (UINT8)btapp_vcard_build_vcard(source, real);
    UINT8 m[1 + BTAPP_OP_PATH_LEN];
    memset(m, 0, sizeof m);
    m[0] = result;
    memcpy(m + 1, path, strnlen(path, 512));
    btapp_op_signal(DTUN_SIG_OP_CREATE_VCARD, m, sizeof m);
}

static BOOLEAN write_all(const char* p_file, const char* p, size_t n) {
    int fd = open(p_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return FALSE;
    BOOLEAN ok = write(fd, p, n) == (ssize_t)n;
    close(fd);
    return ok;
}

void btapp_op_store_vcard(UINT8* msg) {
    UINT16 len = btapp_op_len(msg);
    char path[BTAPP_OP_PATH_LEN] = "";
    UINT8 mode = 0;
    if (len > 0) btapp_op_text(msg + 4, len < BTAPP_OP_PATH_LEN ? len : BTAPP_OP_PATH_LEN, path, sizeof path);
    if (len >= BTAPP_OP_PATH_LEN + 2)
        mode = (UINT8)(msg[4 + BTAPP_OP_PATH_LEN] | (msg[5 + BTAPP_OP_PATH_LEN] << 8));
    APPL_TRACE_EVENT("%s(%s, %d)", "btapp_op_store_vcard", path, mode);
    char real[1024];
    if (path[0] == '\0' || platform_path(path, real, sizeof real) == NULL) {
        APPL_TRACE_ERROR("Error opening %s", path);
        return;
    }
    int fd = open(real, O_RDONLY);
    if (fd < 0) {
        APPL_TRACE_ERROR("Error opening %s", path);
        return;
    }
    std::vector<char> text;
    char buf[128];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < BTAPP_OP_STORE_MAX)
        text.insert(text.end(), buf, buf + n);
    close(fd);
    /* the lines that begin a card */
    std::vector<size_t> begins, ends;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = pos;
        while (e < text.size() && text[e] != '\n') e++;
        size_t l = e - pos;
        if (l >= 12 && memcmp(&text[pos], "BEGIN:VCARD\r", 12) == 0) begins.push_back(pos);
        if (l >= 10 && memcmp(&text[pos], "END:VCARD\r", 10) == 0)
            ends.push_back(e + 1 < text.size() ? e + 1 : text.size());
        pos = e + 1;
    }
    if (begins.empty()) {
        APPL_TRACE_WARNING("No vCard(s) found in %s", path);
        op_store_signal(NULL, path);
        return;
    }
    if (begins.size() == 1) {
        op_store_signal(btapp_vcard_store_vcard(real, mode), path);
        return;
    }
    APPL_TRACE_EVENT("Splitting %d vCards found in %s", (int)begins.size(), path);
    /* piece names: the path without its extension, "-n", the extension */
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(path, '.');
    if (dot == NULL || (slash && dot < slash)) dot = path + strlen(path);
    int done = 0;
    for (size_t i = 0; i < begins.size(); i++) {
        char piece[BTAPP_OP_PATH_LEN + 16], piece_real[1024];
        snprintf(piece, sizeof piece, "%.*s-%d%s", (int)(dot - path), path, (int)i + 1, dot);
        size_t start = begins[i], stop = text.size();
        BOOLEAN complete = FALSE;
        for (size_t e : ends)
            if (e > start && (i + 1 >= begins.size() || e <= begins[i + 1])) {
                stop = e;
                complete = TRUE;
                break;
            }
        if (platform_path(piece, piece_real, sizeof piece_real) == NULL ||
            !write_all(piece_real, &text[start], stop - start)) {
            APPL_TRACE_ERROR("Error opening %s", piece);
            continue;
        }
        if (!complete) {
            unlink(piece_real); /* the last card never ended */
            continue;
        }
        op_store_signal(btapp_vcard_store_vcard(piece_real, mode), piece);
        done++;
    }
    APPL_TRACE_EVENT("Processed %d vCards found in %s", done, path);
}
