// File-system update: renames, copies, creations, deletions, folders, links and attributes
// of a mounted tree through the agent's file call-outs, restartable through the journal.
// Every name and link of the delta is checked before the tree is touched.
#include "qw_fs.h"

#include "qw_compress.h"
#include "qw_stream.h"

namespace {

const uint32_t kPath = 256;  // code units of a path buffer

struct Fs {
    const qw_wchar* src;
    const qw_wchar* dst;
    const qw_wchar* temp;
    const qw_wchar* partition;
    qw_wchar S[kPath], T[kPath], R[kPath], J[kPath];
    uint32_t hSrc, hDst, hRes, hBak;
    uint32_t resPos;
    bool outOfPlace, journal;
    uint32_t freeSpace;  // bytes free on the partition, for the choice of in-place rebuilds
    uint32_t fileLen;    // a file rebuilt in place: its current length
    uint8_t* buf;        // 64 KiB work buffer
};
Fs g;
const uint32_t kBuf = 0x10000;
const uint32_t kClosed = 0xFFFFFFFFu;

/* ---- strings of the metadata ---- */

// Length in bytes of the string at p (0 when it does not fit before end).
uint32_t str_bytes(const uint8_t* p, const uint8_t* end) {
    if (p >= end) return 0;
    if (*p) {
        for (const uint8_t* q = p; q < end; ++q)
            if (!*q) return (uint32_t)(q - p + 1);
        return 0;
    }
    if (end - p < 2) return 0;
    uint32_t n = 2u + 2u * p[1];
    return n <= (uint32_t)(end - p) ? n : 0;
}
uint32_t str_units(const uint8_t* p) {
    return *p ? str_len((const char*)p) : p[1];
}
qw_wchar str_unit(const uint8_t* p, uint32_t i) {
    return *p ? (qw_wchar)p[i] : (qw_wchar)(p[2 + 2 * i] | (p[3 + 2 * i] << 8));
}
bool is_sep(qw_wchar c) {
    return c == '/' || c == '\\';
}

// Walks the components of a string: depth change of each one; false when one climbs above
// the start or the string holds a zero unit inside.
bool walk(const uint8_t* p, int32_t* depth) {
    uint32_t n = str_units(p);
    uint32_t i = 0;
    while (i < n) {
        uint32_t j = i;
        while (j < n && !is_sep(str_unit(p, j))) {
            if (!str_unit(p, j)) return false;
            ++j;
        }
        uint32_t len = j - i;
        if (len == 2 && str_unit(p, i) == '.' && str_unit(p, i + 1) == '.') {
            if (--*depth < 0) return false;
        } else if (len && !(len == 1 && str_unit(p, i) == '.')) {
            ++*depth;
        }
        i = j + 1;
    }
    return true;
}

bool name_safe(const uint8_t* p) {
    uint32_t n = str_units(p);
    if (n == 0 || is_sep(str_unit(p, 0)) || (n >= 2 && str_unit(p, 1) == ':')) return false;
    // No ".." at all: a name is a plain path below the root.
    uint32_t i = 0;
    while (i < n) {
        uint32_t j = i;
        while (j < n && !is_sep(str_unit(p, j))) ++j;
        if (j - i == 2 && str_unit(p, i) == '.' && str_unit(p, i + 1) == '.') return false;
        i = j + 1;
    }
    int32_t depth = 0;
    return walk(p, &depth) && depth > 0;
}

// Joins root, "/" and the string into out; false when it does not fit.
bool join(qw_wchar* out, const qw_wchar* root, const uint8_t* name, const char* suffix = nullptr) {
    uint32_t lr = root ? wstr_len(root) : 0, ln = str_units(name), ls = suffix ? str_len(suffix) : 0;
    if (lr + 1 + ln + ls + 1 > kPath) return false;
    uint32_t k = 0;
    for (uint32_t i = 0; i < lr; ++i) out[k++] = root[i];
    if (lr && !is_sep(root[lr - 1])) out[k++] = '/';
    for (uint32_t i = 0; i < ln; ++i) out[k++] = str_unit(name, i);
    for (uint32_t i = 0; i < ls; ++i) out[k++] = (qw_wchar)suffix[i];
    out[k] = 0;
    return true;
}
uint32_t join_or_fail(qw_wchar* out, const qw_wchar* root, const uint8_t* name,
                      const char* suffix = nullptr) {
    return join(out, root, name, suffix) ? 0 : qw_fail(QW_ERR_DELTA_CORRUPT);
}

/* ---- call-out wrappers ---- */

char g_name[256];
const char* ascii(const qw_wchar* p) {
    return wide_to_ascii_path(g_name, p, 255);
}

uint32_t keep(uint32_t r) {
    if (r) tqsG.lastError = r;
    return r;
}
uint32_t fs_open(const qw_wchar* path, uint32_t mode, uint32_t* h) {
    uint32_t r = QW_OpenFile(tqsG.userCtx, path, mode, h);
    if (r) *h = kClosed;
    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: QW_OpenFile path %s, wFlag 0x%08x, handle 0x%08x\n", "", mode, *h);
    return r;
}
uint32_t fs_close(uint32_t* h) {
    if (*h == kClosed) return 0;
    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: QW_CloseFile handle 0x%x\n", *h);
    uint32_t r = QW_CloseFile(tqsG.userCtx, *h);
    *h = kClosed;
    return r;
}
bool exists(const qw_wchar* path) {
    uint32_t h;
    if (fs_open(path, 0, &h)) return false;
    fs_close(&h);
    return true;
}
// Yes when the file has this size and CRC; a close error is returned in r.
bool matches(const qw_wchar* path, uint32_t size, uint32_t crc, uint32_t* r) {
    *r = 0;
    uint32_t h;
    if (fs_open(path, 0, &h)) return false;
    bool yes = QW_GetFileSize(tqsG.userCtx, h) == size;
    uint32_t c = 0;
    for (uint32_t at = 0; yes && at < size;) {
        uint32_t n = size - at < kBuf ? size - at : kBuf;
        if (QW_ReadFile(tqsG.userCtx, h, at, g.buf, n)) {
            yes = false;
            break;
        }
        c = crc32_update(g.buf, n, c);
        at += n;
    }
    *r = fs_close(&h);
    return yes && c == crc;
}
// Creates every folder named by a prefix of the path that ends at a separator.
uint32_t make_folders(const qw_wchar* path) {
    qw_wchar tmp[kPath];
    uint32_t n = wstr_len(path), start = 0;
    for (uint32_t i = 0; i < n; ++i) {
        tmp[i] = path[i];
        if (is_sep(path[i])) {
            if (i - start > 1) {
                tmp[i] = 0;
                uint32_t r = QW_CreateFolder(tqsG.userCtx, tmp);
                (void)r;  // folders that exist already answer with an error
                tmp[i] = path[i];
            }
            start = i;
        }
    }
    return 0;
}
uint32_t list_for_deletion(const qw_wchar* path) {
    uint32_t n = wstr_len(path);
    static const qw_wchar nl[1] = {'\n'};
    uint32_t r = QW_WriteFile(tqsG.userCtx, g.hRes, g.resPos, path, 2 * n);
    if (!r) r = QW_WriteFile(tqsG.userCtx, g.hRes, g.resPos + 2 * n, nl, 2);
    g.resPos += 2 * n + 2;
    return keep(r);
}
uint32_t attributes(const qw_wchar* path, const uint8_t* attr) {
    if (!attr) return 0;
    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: QW_SetFileAttributes %s size 0x%x\n", "", attr[0]);
    return keep(QW_SetFileAttributes(tqsG.userCtx, path, attr[0], attr + 1));
}

/* ---- slots of the apply engine while a file is rebuilt ---- */

uint32_t g_srcLen;
uint32_t fs_read_source(uint32_t address, void* buf, uint32_t size) {
    uint8_t* out = (uint8_t*)buf;
    // Past the old file's end reads as erased flash would.
    uint32_t have = address < g_srcLen ? (g_srcLen - address < size ? g_srcLen - address : size) : 0;
    if (have) {
        QW_TRACE_IF(QW_F_TRACE_SOURCE,
                    "Tollway: QW_ReadFile handle 0x%x, pos 0x%x, pbBuffer 0x%x, dwSize 0x%x\n", g.hSrc,
                    address, 0u, have);
        uint32_t r = QW_ReadFile(tqsG.userCtx, g.hSrc, address, out, have);
        if (r) return keep(r);
    }
    mem_set(out + have, 0xFF, size - have);
    return 0;
}
uint32_t fs_write_target(uint32_t position, const uint8_t* sector) {
    if (position >= tqsG.newLen) return 0;
    uint32_t n = tqsG.newLen - position < tqsG.sectorSz ? tqsG.newLen - position : tqsG.sectorSz;
    QW_TRACE_IF(QW_F_TRACE_TARGET,
                "Tollway: QW_WriteFile handle 0x%x, pos 0x%x, pbBuffer 0x%x, dwSize 0x%x\n", g.hDst, position,
                0u, n);
    return keep(QW_WriteFile(tqsG.userCtx, g.hDst, position, sector, n));
}

/* A file rebuilt in place: one file is source and target, and its backup buffers live in the
 * ".QW~#" file; every write is synced so that a run after a cut finds what it wrote. Bytes past
 * a file's end read as erased flash would. */
uint32_t read_padded(uint32_t h, uint32_t length, uint32_t position, void* buf, uint32_t size) {
    uint8_t* out = (uint8_t*)buf;
    uint32_t have = position < length ? (length - position < size ? length - position : size) : 0;
    if (have) {
        uint32_t r = QW_ReadFile(tqsG.userCtx, h, position, out, have);
        if (r) return keep(r);
    }
    mem_set(out + have, 0xFF, size - have);
    return 0;
}
uint32_t inplace_read(uint32_t address, void* buf, uint32_t size) {
    QW_TRACE_IF(QW_F_TRACE_SOURCE, "Tollway: QW_ReadFile handle 0x%x, pos 0x%x, pbBuffer 0x%x, dwSize 0x%x\n",
                g.hSrc, address, 0u, size);
    return read_padded(g.hSrc, g.fileLen, address, buf, size);
}
uint32_t inplace_write(uint32_t position, const uint8_t* sector) {
    if (position >= tqsG.newLen) return 0;
    uint32_t n = tqsG.newLen - position < tqsG.sectorSz ? tqsG.newLen - position : tqsG.sectorSz;
    QW_TRACE_IF(QW_F_TRACE_TARGET,
                "Tollway: QW_WriteFile (sync) handle 0x%x, pos 0x%x, pbBuffer 0x%x, dwSize 0x%x\n", g.hDst,
                position, 0u, n);
    uint32_t r = QW_WriteFile(tqsG.userCtx, g.hDst, position, sector, n);
    if (!r) r = QW_SyncFile(tqsG.userCtx, g.hDst);
    if (r) return keep(r);
    if (position + n > g.fileLen) g.fileLen = position + n;
    return 0;
}
uint32_t inplace_write_backup(uint32_t buffer, uint8_t* data, uint32_t length) {
    uint64_t at = (uint64_t)buffer * tqsG.sectorSz;
    if (at > 0xFFFFFFFFull - length) return qw_fail(QW_ERR_DELTA_CORRUPT);
    QW_TRACE_IF(QW_F_TRACE_BACKUP_WR,
                "Tollway: QW_WriteBackupBlock (sync) handle 0x%x, pos 0x%x, pbBuffer 0x%x, dwSize 0x%x\n",
                g.hBak, (uint32_t)at, 0u, length);
    uint32_t r = QW_WriteFile(tqsG.userCtx, g.hBak, (uint32_t)at, data, length);
    if (!r) r = QW_SyncFile(tqsG.userCtx, g.hBak);
    return r ? keep(r) : 0;
}
uint32_t inplace_read_backup(uint32_t buffer, uint32_t offset, void* buf, uint32_t size) {
    uint64_t at = (uint64_t)buffer * tqsG.sectorSz + offset;
    if (at > 0xFFFFFFFFull - size) return qw_fail(QW_ERR_DELTA_CORRUPT);
    QW_TRACE_IF(QW_F_TRACE_BACKUP_RD,
                "Tollway: QW_ReadBackupBlock handle 0x%x, position 0x%x, pbBuffer 0x%x, dwSize 0x%x\n",
                g.hBak, (uint32_t)at, 0u, size);
    int32_t len = (int32_t)QW_GetFileSize(tqsG.userCtx, g.hBak);
    return read_padded(g.hBak, len < 0 ? 0 : (uint32_t)len, (uint32_t)at, buf, size);
}

uint32_t read_delta_u32s(uint32_t offset, uint32_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count;) {
        uint32_t n = count - i < kBuf / 4 ? count - i : kBuf / 4;
        uint32_t r = delta_read(g.buf, offset + 4 * i, 4 * n);
        if (r) return r;
        for (uint32_t k = 0; k < n; ++k) out[i + k] = get_u32_le(g.buf + 4 * k);
        i += n;
    }
    return 0;
}

}  // namespace

void fs_counts(const uint8_t* h, uint32_t n[FS_COUNTS]) {
    for (uint32_t i = 0; i < FS_COUNTS; ++i) n[i] = (uint32_t)get_u16_le(h + 40 + 2 * i);
}

int fs_name_safe(const uint8_t* p, const uint8_t* end) {
    return str_bytes(p, end) && name_safe(p);
}

int fs_link_safe(const uint8_t* name, const uint8_t* ref, const uint8_t* end) {
    if (!fs_name_safe(name, end) || !str_bytes(ref, end)) return 0;
    // The reference is kept as given, absolute or climbing (the phone resolves it under its
    // own root): nothing the update changes is reached through a link.
    uint32_t n = str_units(ref);
    if (n == 0) return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!str_unit(ref, i)) return 0;
    return 1;
}

uint32_t fs_parse(const uint8_t* meta, uint32_t len, uint32_t strSize, const uint32_t* sigs, FsRecords* out) {
    const uint32_t* n = out->n;
    uint32_t P = n[FS_P], M = n[FS_M], N = n[FS_N], C = n[FS_C], L = n[FS_L], U = n[FS_U], D = n[FS_D],
             F = n[FS_F];
    uint64_t words = 4ull * P + 2ull * M + 3ull * N + C + L;
    if (strSize > len || (uint64_t)len - strSize < 4 * words) return qw_fail(QW_ERR_DELTA_CORRUPT);
    out->files = (FsFile*)mal_allocate((P + M) * (uint32_t)sizeof(FsFile));
    out->items = (FsItem*)mal_allocate((N + C + L) * (uint32_t)sizeof(FsItem));
    out->names = (uint32_t*)mal_allocate((U + D + F) * 4u);
    out->meta = meta;
    if (!out->files || !out->items || !out->names) return tqsG.lastError;
    const uint8_t* t = meta + strSize;
    uint32_t at = 0;
    auto word = [&]() {
        uint32_t v = get_u32_le(t + 4 * at);
        ++at;
        return v;
    };
    for (uint32_t i = 0; i < P; ++i) out->files[i].sizeFlags = word();
    for (uint32_t i = 0; i < M; ++i) out->files[P + i].sizeFlags = word();
    for (uint32_t i = 0; i < N; ++i) out->items[i].sizeFlags = word();
    for (uint32_t i = 0; i < P; ++i) {
        // Signed 30-bit difference.
        uint32_t v = word() & 0x3FFFFFFFu;
        out->files[i].diff = (int32_t)(v << 2) >> 2;
    }
    for (uint32_t i = 0; i < M; ++i) out->files[P + i].diff = 0;
    const uint8_t* end = meta + len;
    auto attr = [&](uint32_t off, const uint8_t** dst) -> bool {
        *dst = nullptr;
        if (!off) return true;
        if (off >= len || (uint32_t)meta[off] >= len - off) return false;
        *dst = meta + off;
        return true;
    };
    const uint8_t* got;
    for (uint32_t i = 0; i < P + M; ++i) {
        if (!attr(word(), &got)) return qw_fail(QW_ERR_DELTA_CORRUPT);
        out->files[i].attr = got;
    }
    for (uint32_t i = 0; i < N + C + L; ++i) {
        if (!attr(word(), &got)) return qw_fail(QW_ERR_DELTA_CORRUPT);
        out->items[i].attr = got;
    }
    for (uint32_t i = 0; i < P; ++i) out->files[i].deltaLen = word();
    for (uint32_t i = 0; i < M; ++i) out->files[P + i].deltaLen = 0;
    for (uint32_t i = 0; i < N; ++i) out->items[i].streamLen = word();
    for (uint32_t i = N; i < N + C + L; ++i) out->items[i].streamLen = 0, out->items[i].sizeFlags = 0;

    // Signatures: per patched file source and target, per moved file one, per new file one.
    for (uint32_t i = 0; i < P; ++i)
        out->files[i].srcCrc = sigs[2 * i], out->files[i].dstCrc = sigs[2 * i + 1];
    for (uint32_t i = 0; i < M; ++i) out->files[P + i].srcCrc = out->files[P + i].dstCrc = sigs[2 * P + i];
    for (uint32_t i = 0; i < N; ++i) out->items[i].crc = sigs[2 * P + M + i];
    for (uint32_t i = N; i < N + C + L; ++i) out->items[i].crc = 0;

    const uint8_t* s = meta;
    const uint8_t* send = meta + strSize;
    auto take = [&](const uint8_t** dst) -> bool {
        uint32_t b = str_bytes(s, send);
        if (!b) return false;
        *dst = s;
        s += b;
        return true;
    };
    for (uint32_t i = 0; i < P + M; ++i) {
        FsFile& f = out->files[i];
        const uint8_t *tn, *sn;
        if (!take(&tn) || !name_safe(tn)) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (f.sizeFlags & QW_FS_KEEP_NAME)
            sn = tn;
        else if (!take(&sn) || !name_safe(sn))
            return qw_fail(QW_ERR_DELTA_CORRUPT);
        f.targetName = tn;
        f.sourceName = sn;
    }
    for (uint32_t i = 0; i < N + C + L; ++i) {
        FsItem& it = out->items[i];
        const uint8_t *nm, *ref = nullptr;
        if (!take(&nm) || !name_safe(nm)) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (i >= N + C && (!take(&ref) || !fs_link_safe(nm, ref, send))) return qw_fail(QW_ERR_DELTA_CORRUPT);
        it.name = nm;
        it.reference = ref;
    }
    for (uint32_t i = 0; i < U + D + F; ++i) {
        const uint8_t* nm;
        if (!take(&nm) || !name_safe(nm)) return qw_fail(QW_ERR_DELTA_CORRUPT);
        out->names[i] = (uint32_t)(nm - meta);
    }
    (void)end;
    return 0;
}

namespace {

/* ---- paths judged before the first change ---- */

// The next component of a name from unit *i on (empty and "." ones skipped): its start and
// length; false at the end.
bool next_comp(const uint8_t* p, uint32_t n, uint32_t* i, uint32_t* start, uint32_t* len) {
    while (*i < n) {
        uint32_t j = *i;
        while (j < n && !is_sep(str_unit(p, j))) ++j;
        uint32_t s = *i, l = j - *i;
        *i = j + 1;
        if (l && !(l == 1 && str_unit(p, s) == '.')) {
            *start = s;
            *len = l;
            return true;
        }
    }
    return false;
}

// Components in a name (as next_comp counts them).
uint32_t comp_count(const uint8_t* p) {
    uint32_t n = str_units(p), i = 0, s, l, c = 0;
    while (next_comp(p, n, &i, &s, &l)) ++c;
    return c;
}

// 1 when the first k components of a equal all of b's.
bool same_prefix(const uint8_t* a, uint32_t k, const uint8_t* b) {
    if (comp_count(b) != k) return false;
    uint32_t na = str_units(a), nb = str_units(b), ia = 0, ib = 0, sa, la, sb, lb;
    for (uint32_t c = 0; c < k; ++c) {
        if (!next_comp(a, na, &ia, &sa, &la) || !next_comp(b, nb, &ib, &sb, &lb) || la != lb) return false;
        for (uint32_t u = 0; u < la; ++u)
            if (str_unit(a, sa + u) != str_unit(b, sb + u)) return false;
    }
    return true;
}

// Joins the first k components of a name to a root.
bool join_prefix(qw_wchar* out, const qw_wchar* root, const uint8_t* name, uint32_t k) {
    uint32_t lr = root ? wstr_len(root) : 0, n = str_units(name), i = 0, s, l, at = 0;
    if (lr + 1 > kPath) return false;
    for (uint32_t c = 0; c < lr; ++c) out[at++] = root[c];
    for (uint32_t c = 0; c < k && next_comp(name, n, &i, &s, &l); ++c) {
        if (at + 1 + l + 1 > kPath) return false;
        if (at && !is_sep(out[at - 1])) out[at++] = '/';
        for (uint32_t u = 0; u < l; ++u) out[at++] = str_unit(name, s + u);
    }
    out[at] = 0;
    return true;
}

// A path the update will touch: no folder on its way is a link, neither one the delta
// creates nor one the tree holds (the agent answers 0x8000013C for a path through a link);
// with whole, the entry itself may not be a link either (a file read or a folder made
// there). Folders removed by the update before anything is made stop the look at the tree:
// what lies below them is made new.
uint32_t judge_path(const FsRecords& rec, const qw_wchar* root, const uint8_t* name, bool whole) {
    const uint32_t* n = rec.n;
    uint32_t N = n[FS_N], C = n[FS_C], L = n[FS_L], U = n[FS_U], D = n[FS_D];
    uint32_t depth = comp_count(name);
    bool tree = true;
    if (!join_prefix(g.T, root, name, depth)) return qw_fail(QW_ERR_DELTA_CORRUPT);
    for (uint32_t k = 1; k < depth; ++k) {
        for (uint32_t l = N + C; l < N + C + L; ++l)
            if (same_prefix(name, k, rec.items[l].name)) {
                QW_TRACE("Tollway: path %s passes through a link of the delta\n", ascii(g.T));
                return qw_fail(QW_ERR_DELTA_CORRUPT);
            }
        for (uint32_t u = 0; tree && u < U + D; ++u)
            if (same_prefix(name, k, rec.meta + rec.names[u])) tree = false;
    }
    if (!tree) return 0;
    // An entry removed first is not looked at itself.
    for (uint32_t u = 0; whole && u < U + D; ++u)
        if (same_prefix(name, depth, rec.meta + rec.names[u])) whole = false;
    if (!whole && depth <= 1) return 0;  // the root itself is the agent's
    if (!join_prefix(g.T, root, name, whole ? depth : depth - 1)) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint32_t h;
    uint32_t r = fs_open(g.T, 0, &h);
    if (r == QW_ERR_DELTA_CORRUPT) {
        QW_TRACE("Tollway: path %s passes through a link\n", ascii(g.T));
        return qw_fail(QW_ERR_DELTA_CORRUPT);
    }
    if (!r) fs_close(&h);
    return 0;
}

// Every path of the delta, judged before the tree is touched.
uint32_t judge_paths(const FsRecords& rec) {
    const uint32_t* n = rec.n;
    uint32_t P = n[FS_P], M = n[FS_M], N = n[FS_N], C = n[FS_C], L = n[FS_L], U = n[FS_U], D = n[FS_D],
             F = n[FS_F];
    uint32_t r;
    for (uint32_t k = 0; k < P + M; ++k) {
        const FsFile& f = rec.files[k];
        if ((r = judge_path(rec, g.src, f.sourceName, true)) ||
            (r = judge_path(rec, g.dst, f.targetName, false)))
            return r;
    }
    for (uint32_t k = 0; k < N + C + L; ++k)
        if ((r = judge_path(rec, g.dst, rec.items[k].name, k >= N && k < N + C))) return r;
    for (uint32_t k = 0; k < U + D + F; ++k)
        if ((r = judge_path(rec, g.src, rec.meta + rec.names[k], false))) return r;
    return 0;
}

uint32_t write_journal(const uint16_t* files, uint32_t a, const uint16_t* news, uint32_t b, uint32_t sig) {
    uint32_t h;
    uint32_t r = fs_open(g.J, 1, &h);
    if (r) return keep(r);
    uint8_t head[12];
    put_u32_le(head, sig);
    put_u32_le(head + 4, a);
    put_u32_le(head + 8, b);
    r = QW_WriteFile(tqsG.userCtx, h, 0, head, 12);
    for (uint32_t i = 0; !r && i < a; ++i) {
        uint8_t v[2];
        put_u16_le(v, files[i]);
        r = QW_WriteFile(tqsG.userCtx, h, 12 + 2 * i, v, 2);
    }
    for (uint32_t i = 0; !r && i < b; ++i) {
        uint8_t v[2];
        put_u16_le(v, news[i]);
        r = QW_WriteFile(tqsG.userCtx, h, 12 + 2 * a + 2 * i, v, 2);
    }
    if (!r) r = QW_SyncFile(tqsG.userCtx, h);
    uint32_t c = fs_close(&h);
    return keep(r ? r : c);
}

// Reads the journal: true when it belongs to this delta; marks what it lists done.
bool read_journal(FsRecords& rec, uint32_t sig) {
    uint32_t h;
    if (fs_open(g.J, 0, &h)) return false;
    uint8_t head[12];
    bool ok = QW_ReadFile(tqsG.userCtx, h, 0, head, 12) == 0 && get_u32_le(head) == sig;
    if (ok) {
        uint32_t a = get_u32_le(head + 4), b = get_u32_le(head + 8);
        uint32_t files = rec.n[FS_P] + rec.n[FS_M], news = rec.n[FS_N];
        for (uint32_t i = 0; i < a + b && i < 0x20000; ++i) {
            uint8_t v[2];
            if (QW_ReadFile(tqsG.userCtx, h, 12 + 2 * i, v, 2)) break;
            uint32_t k = (uint32_t)get_u16_le(v);
            // Indices this delta does not have are ignored.
            if (i < a && k < files)
                rec.files[k].sizeFlags = QW_FS_DONE;
            else if (i >= a && k < news)
                rec.items[k].sizeFlags = QW_FS_DONE;
        }
    }
    fs_close(&h);
    return ok;
}

uint32_t write_new_file(const FsItem& it, uint32_t offset, uint32_t limit) {
    uint32_t size = QW_FS_SIZE(it.sizeFlags);
    if (it.streamLen > limit) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint32_t r;
    if (g.outOfPlace) make_folders(g.T);
    void* mark = mal_allocate(0);
    void* endMark = mal_allocate_from_end(0);
    DeltaStream s;
    stream_init(&s, 0, 1, offset, it.streamLen);
    uint32_t opened = it.streamLen ? stream_open(&s) : 1;
    if (opened > 1) return opened;
    if (opened == 0 && s.length != size) return qw_fail(QW_ERR_LENGTH_MISMATCH);
    if (opened == 1 && size) return qw_fail(QW_ERR_LENGTH_MISMATCH);
    if ((r = fs_open(g.T, 1, &g.hDst))) return keep(r);
    uint32_t crc = 0;
    for (uint32_t at = 0; at < size;) {
        uint32_t n = size - at < 8192 ? size - at : 8192;
        if ((r = read_bytes(&s, g.buf, n))) return r;
        if ((r = QW_WriteFile(tqsG.userCtx, g.hDst, at, g.buf, n))) return keep(r);
        crc = crc32_update(g.buf, n, crc);
        at += n;
        tqsG.prog.finishedTarget += n;
        report_progress();
    }
    if ((r = QW_ResizeFile(tqsG.userCtx, g.hDst, size))) return keep(r);
    if ((r = fs_close(&g.hDst))) return keep(r);
    mal_set_free_start(mark);
    mal_set_free_finish(endMark);
    // A file that does not come out as the delta says is not the target.
    if (crc != it.crc) {
        QW_TRACE("Tollway: Error in verify target, in file %s\n", ascii(g.T));
        return qw_fail(QW_ERR_NOT_TARGET);
    }
    return attributes(g.T, it.attr);
}

// Rebuilds one patched file in place: its backup buffers go to the ".QW~#" file under the
// source root, and the apply engine finds from the file and that backup where to go on.
uint32_t patch_in_place(const FsFile& f, uint32_t offset, uint32_t chunk, const uint8_t* head) {
    uint32_t r;
    uint32_t newLen = QW_FS_SIZE(f.sizeFlags), oldLen = newLen - (uint32_t)f.diff;
    qw_wchar bak[kPath];
    if ((r = join_or_fail(bak, g.src, f.targetName, ".QW~#"))) return r;
    QW_TRACE_IF(QW_F_TRACE_FS, "Tollway: patching %s in place through its backup file\n", ascii(g.T));
    if ((r = fs_open(bak, 2, &g.hBak))) return keep(r);
    if (wstr_cmp(g.S, g.T) != 0 && exists(g.S) && (r = keep(QW_MoveFile(tqsG.userCtx, g.S, g.T)))) return r;
    if ((r = fs_open(g.T, 2, &g.hSrc))) return keep(r);
    g.hDst = g.hSrc;
    int32_t len = (int32_t)QW_GetFileSize(tqsG.userCtx, g.hSrc);
    if (len < 0) return keep((uint32_t)len);
    g.fileLen = (uint32_t)len;

    void* mark = mal_allocate(0);
    void* endMark = mal_allocate_from_end(0);
    static const IgnoreRange kNoRanges[1] = {{0x7FFFFFFFu, 0x7FFFFFFFu, 0}};
    tqsG.oldSig = f.srcCrc;
    tqsG.newSig = f.dstCrc;
    tqsG.oldLen = oldLen;
    tqsG.newLen = newLen;
    tqsG.numBuffers = tqsG.totalBuffers = head[0] & 0x0F;
    tqsG.numInternalBuffers = 0;
    tqsG.compressType = (uint8_t)(head[0] >> 4);
    tqsG.numSections = 1;
    tqsG.curSection = 0;
    tqsG.sectorSz = chunk;
    tqsG.imageStart = 0;
    tqsG.flags |= QW_F_VERIFY_SAME;
    tqsG.ignoreRanges = (IgnoreRange*)kNoRanges;
    tqsG.numIgnoreRanges = 0;
    tqsG.resumePoint = 0;
    tqsG.readSource = inplace_read;
    tqsG.readSource2 = nullptr;
    tqsG.writeTarget = inplace_write;
    tqsG.writeBackup = inplace_write_backup;
    tqsG.readBackup = inplace_read_backup;
    tqsG.sectionOffset = offset + 26;
    r = apply_section(2, head + 1, 25);
    tqsG.writeBackup = nullptr;
    tqsG.readBackup = nullptr;
    if (r) return r;
    mal_set_free_start(mark);
    mal_set_free_finish(endMark);
    if (newLen < g.fileLen && (r = keep(QW_ResizeFile(tqsG.userCtx, g.hSrc, newLen)))) return r;
    g.hDst = kClosed;
    uint32_t c1 = fs_close(&g.hSrc), c2 = fs_close(&g.hBak);
    if (c1 || c2) return keep(c1 ? c1 : c2);
    uint32_t cr;
    if (!matches(g.T, newLen, f.dstCrc, &cr)) {
        QW_TRACE("Tollway: Error in verify target, in file %s\n", ascii(g.T));
        return qw_fail(cr ? cr : QW_ERR_NOT_TARGET);
    }
    if ((r = keep(QW_DeleteFile(tqsG.userCtx, bak)))) return r;
    if ((r = attributes(g.T, f.attr))) return r;
    tqsG.prog.finishedTarget += newLen;
    return 0;
}

// Rebuilds one patched file beside its old copy: in place with an unchanged name the old file
// is first renamed with ".QW~$" (a run after a cut finds it and starts the file again).
uint32_t patch_file(const FsFile& f, uint32_t offset, uint32_t chunk) {
    uint32_t r;
    uint8_t head[26];
    if (f.deltaLen < 26) return qw_fail(QW_ERR_DELTA_CORRUPT);
    if ((r = delta_read(head, offset, 26))) return r;
    uint32_t newLen = QW_FS_SIZE(f.sizeFlags), oldLen = newLen - (uint32_t)f.diff;
    qw_wchar* source = g.S;
    if ((r = join_or_fail(g.T, g.dst, f.targetName))) return r;
    if ((r = join_or_fail(g.S, g.src, f.sourceName))) return r;
    bool sameName = wstr_cmp(g.S, g.T) == 0;
    if (!g.outOfPlace) {
        // Through a backup file when a run before a cut began so, or when a copy beside the
        // old file would not fit; never when an old copy ".QW~$" is already there.
        qw_wchar mark[kPath];
        if ((r = join_or_fail(mark, g.dst, f.targetName, ".QW~$"))) return r;
        bool keptOld = exists(mark);
        if ((r = join_or_fail(mark, g.src, f.targetName, ".QW~#"))) return r;
        if (!keptOld && (exists(mark) || g.freeSpace <= newLen))
            return patch_in_place(f, offset, chunk, head);
    }
    if (!g.outOfPlace && sameName) {
        if ((r = join_or_fail(g.S, g.dst, f.targetName, ".QW~$"))) return r;
        if (!exists(g.S)) {
            if ((r = keep(QW_MoveFile(tqsG.userCtx, g.T, g.S)))) return r;
        }
    } else if (g.outOfPlace) {
        make_folders(g.T);
    }
    if ((r = fs_open(source, 0, &g.hSrc))) return keep(r);
    g_srcLen = QW_GetFileSize(tqsG.userCtx, g.hSrc);
    if (g_srcLen != oldLen) {
        fs_close(&g.hSrc);
        return qw_fail(QW_ERR_NOT_SOURCE);
    }
    if ((r = fs_open(g.T, 1, &g.hDst))) return keep(r);

    void* mark = mal_allocate(0);
    void* endMark = mal_allocate_from_end(0);
    static const IgnoreRange kNoRanges[1] = {{0x7FFFFFFFu, 0x7FFFFFFFu, 0}};
    tqsG.oldSig = f.srcCrc;
    tqsG.newSig = f.dstCrc;
    tqsG.oldLen = oldLen;
    tqsG.newLen = newLen;
    tqsG.numBuffers = tqsG.totalBuffers = head[0] & 0x0F;
    tqsG.numInternalBuffers = 0;
    tqsG.compressType = (uint8_t)(head[0] >> 4);
    tqsG.numSections = 1;
    tqsG.curSection = 0;
    tqsG.sectorSz = chunk;
    tqsG.imageStart = 0;
    tqsG.flags |= QW_F_VERIFY_SAME;
    tqsG.ignoreRanges = (IgnoreRange*)kNoRanges;
    tqsG.numIgnoreRanges = 0;
    tqsG.resumePoint = 0;
    tqsG.readSource = fs_read_source;
    tqsG.readSource2 = nullptr;
    tqsG.writeTarget = fs_write_target;
    tqsG.sectionOffset = offset + 26;
    // What the plan leaves as it is keeps the old bytes at the same place.
    uint32_t same = oldLen < newLen ? oldLen : newLen;
    for (uint32_t at = 0; at < same;) {
        uint32_t n = same - at < kBuf ? same - at : kBuf;
        if ((r = QW_ReadFile(tqsG.userCtx, g.hSrc, at, g.buf, n))) return keep(r);
        if ((r = QW_WriteFile(tqsG.userCtx, g.hDst, at, g.buf, n))) return keep(r);
        at += n;
    }
    if ((r = apply_section(1, head + 1, 25))) return r;
    mal_set_free_start(mark);
    mal_set_free_finish(endMark);
    if ((r = QW_ResizeFile(tqsG.userCtx, g.hDst, newLen))) return keep(r);
    uint32_t c1 = fs_close(&g.hSrc), c2 = fs_close(&g.hDst);
    if (c1 || c2) return keep(c1 ? c1 : c2);
    // The target as a whole must be what the delta says before its old copy goes.
    uint32_t cr;
    if (!matches(g.T, newLen, f.dstCrc, &cr)) {
        QW_TRACE("Tollway: Error in verify target, in file %s\n", ascii(g.T));
        return qw_fail(cr ? cr : QW_ERR_NOT_TARGET);
    }
    if (g.outOfPlace) {
        if ((r = list_for_deletion(g.S))) return r;
    } else if ((r = keep(QW_DeleteFile(tqsG.userCtx, g.S)))) {
        return r;
    }
    if ((r = attributes(g.T, f.attr))) return r;
    tqsG.prog.finishedTarget += newLen;
    return 0;
}

// A file that an interrupted update already made (its target name holds its target size and
// CRC), or is rebuilding (a temporary name of its rebuild is left and the journal proves the
// update began).
uint32_t resumable(const FsFile& f, bool* yes) {
    uint32_t r, cr;
    *yes = false;
    if ((r = join_or_fail(g.T, g.dst, f.targetName))) return r;
    *yes = matches(g.T, QW_FS_SIZE(f.sizeFlags), f.dstCrc, &cr);
    if (cr) return keep(cr);
    if (*yes || !g.journal) return 0;
    static const char* const kSuffixes[2] = {".QW~$", ".QW~#"};
    for (const char* suffix : kSuffixes) {
        if ((r = join_or_fail(g.T, g.dst, f.targetName, suffix))) return r;
        if (exists(g.T)) *yes = true;
    }
    return 0;
}

// What the scan of the tree found: the indices noted for the journal, where the scan stopped
// and whether it passed the first file.
struct FsScan {
    uint16_t* noteFiles;
    uint16_t* noteNews;
    uint32_t na, nb;
    uint32_t stop;
    bool complete;
};

// The patched and moved files (only the patched ones after a journal), last to first, against
// their source: stops at the first that holds neither its source nor a state to resume from.
uint32_t scan_sources(FsRecords& rec, bool verify, FsScan* s) {
    uint32_t r;
    uint32_t scan = g.journal ? rec.n[FS_P] : rec.n[FS_P] + rec.n[FS_M];
    for (uint32_t k = scan; k-- > 0;) {
        s->stop = k;
        FsFile& f = rec.files[k];
        if (f.sizeFlags == QW_FS_DONE) continue;
        if ((r = join_or_fail(g.S, g.src, f.sourceName))) return r;
        uint32_t size = QW_FS_SIZE(f.sizeFlags) - (uint32_t)f.diff, cr;
        bool ok = matches(g.S, size, f.srcCrc, &cr);
        if (cr) return keep(cr);
        ++tqsG.prog.verifyDone;
        report_progress();
        if (!ok) {
            if ((f.sizeFlags & QW_FS_OPTIONAL) && !g.journal) {
                s->noteFiles[s->na++] = (uint16_t)k;
                f.sizeFlags = QW_FS_DONE;
                continue;
            }
            // An update under way (the journal proves it began; the agent's mark may read
            // clear after a torn write) has files already at their target and one in the
            // middle of its rebuild: the update goes on from them, so the verify pass
            // fails only on a file that is neither.
            if (verify && g.journal) {
                bool res = false;
                if ((r = resumable(f, &res))) return r;
                if (res) continue;
            }
            s->complete = false;
            break;
        }
    }
    return 0;
}

// New files that may already exist and do: noted for the journal, not written again.
uint32_t note_present_news(FsRecords& rec, FsScan* s) {
    uint32_t r;
    for (uint32_t k = 0; k < rec.n[FS_N]; ++k) {
        FsItem& it = rec.items[k];
        if (!(it.sizeFlags & QW_FS_OPTIONAL)) continue;
        if ((r = join_or_fail(g.T, g.dst, it.name))) return r;
        if (exists(g.T)) {
            s->noteNews[s->nb++] = (uint16_t)k;
            it.sizeFlags = QW_FS_DONE;
        }
    }
    return 0;
}

// The tree may hold the target already: 0 when every file holds its target, else the error.
uint32_t check_target(FsRecords& rec, uint32_t op) {
    uint32_t r;
    for (uint32_t k = 0; k < rec.n[FS_P] + rec.n[FS_M]; ++k) {
        FsFile& f = rec.files[k];
        if (f.sizeFlags == QW_FS_DONE) continue;
        if ((r = join_or_fail(g.T, g.dst, f.targetName))) return r;
        uint32_t cr;
        if (!matches(g.T, QW_FS_SIZE(f.sizeFlags), f.dstCrc, &cr) && !(f.sizeFlags & QW_FS_OPTIONAL)) {
            QW_TRACE("Tollway: Error in scout, in file %s\n", ascii(g.T));
            return qw_fail(QW_ERR_NOT_TARGET);
        }
    }
    for (uint32_t k = 0; k < rec.n[FS_N]; ++k) {
        FsItem& it = rec.items[k];
        if (it.sizeFlags == QW_FS_DONE) continue;
        if ((r = join_or_fail(g.T, g.dst, it.name))) return r;
        uint32_t cr;
        if (!matches(g.T, QW_FS_SIZE(it.sizeFlags), it.crc, &cr)) {
            if (op == QW_OP_VERIFY_TARGET)
                QW_TRACE("Tollway: Error in verify target, in file %s\n", ascii(g.T));
            else
                QW_TRACE("Tollway: Error in scout, in file %s\n", ascii(g.T));
            return qw_fail(QW_ERR_NOT_TARGET);
        }
    }
    return 0;
}

// Where to start: reads (or makes) the journal and scans the tree. *ended says the update ends
// here with the result returned (a verify, a dry run, a tree that holds the target).
uint32_t where_to_start(FsRecords& rec, uint32_t op, uint32_t sig, FsScan* s, bool* ended) {
    uint32_t P = rec.n[FS_P], M = rec.n[FS_M], N = rec.n[FS_N];
    bool verify = op == QW_OP_VERIFY || op == QW_OP_VERIFY_SOURCE;
    uint32_t r = 0;
    *ended = false;
    s->noteFiles = (uint16_t*)mal_allocate(2 * (P + M) + 2);
    s->noteNews = (uint16_t*)mal_allocate(2 * N + 2);
    if (!s->noteFiles || !s->noteNews) return tqsG.lastError;
    s->na = s->nb = 0;
    s->stop = 0;
    s->complete = true;

    if (op == QW_OP_UPDATE_NO_SCOUT) {
        if (!exists(g.J) && (r = write_journal(s->noteFiles, 0, s->noteNews, 0, sig))) return r;
        g.journal = read_journal(rec, sig);
        return 0;
    }
    tqsG.prog.verifyTotal = P + M;
    g.journal = read_journal(rec, sig);
    if ((r = scan_sources(rec, verify, s))) return r;
    if (!g.journal && (r = note_present_news(rec, s))) return r;
    if (!verify && (op == QW_OP_VERIFY_TARGET || (!g.journal && !s->complete))) {
        *ended = true;
        return check_target(rec, op);
    }
    if (op == QW_OP_DRY_RUN) {
        *ended = true;
        return 0;
    }
    if (!g.journal && op != QW_OP_VERIFY && (r = write_journal(s->noteFiles, s->na, s->noteNews, s->nb, sig)))
        return r;
    if (verify) {
        *ended = true;
        if (!s->complete) {
            char name[256];
            QW_TRACE("Tollway: Error in verify source of partition %s\n",
                     wide_to_ascii_path(name, g.partition ? g.partition : (const qw_wchar*)u"", 255));
            return qw_fail(QW_ERR_NOT_SOURCE);
        }
    }
    return 0;
}

// The first file to patch: where the scan stopped, or the one after it when that one was
// finished (neither temporary name is left).
uint32_t first_to_patch(FsRecords& rec, const FsScan& s, uint32_t* first) {
    uint32_t r;
    *first = 0;
    if (g.journal && !s.complete && s.stop < rec.n[FS_P]) {
        *first = s.stop;
        FsFile& f = rec.files[s.stop];
        if ((r = join_or_fail(g.T, g.dst, f.targetName, ".QW~$"))) return r;
        bool keptOld = exists(g.T);
        if ((r = join_or_fail(g.T, g.dst, f.targetName, ".QW~#"))) return r;
        if (!g.outOfPlace && !keptOld && !exists(g.T)) {
            if ((r = join_or_fail(g.T, g.dst, f.targetName))) return r;
            uint32_t cr;
            // Finished only when it holds its target; else it is made again from its source.
            if (matches(g.T, QW_FS_SIZE(f.sizeFlags), f.dstCrc, &cr)) ++*first;
        }
    }
    for (uint32_t k = 0; k < *first; ++k) tqsG.prog.finishedTarget += QW_FS_SIZE(rec.files[k].sizeFlags);
    return 0;
}

// Every file delta lies inside the delta and, compressed, is of a type a codec exists for,
// before the tree is changed.
uint32_t check_file_deltas(const FsRecords& rec, uint32_t filesOffset) {
    uint8_t head[8];
    uint32_t r;
    if ((r = delta_read(head, 0, 8))) return r;
    uint32_t deltaEnd = get_u32_le(head + 4), at = filesOffset;
    for (uint32_t k = 0; k < rec.n[FS_P]; ++k) {
        uint32_t len = rec.files[k].deltaLen;
        if (at > deltaEnd || len > deltaEnd - at || len < 26) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if ((r = delta_read(head, at, 1))) return r;
        uint8_t type = (uint8_t)(head[0] >> 4);
        if (type && select_compression(type, nullptr)) return tqsG.lastError;
        at += len;
    }
    return 0;
}

// Out of place, the sources to remove go to a results file for the agent.
uint32_t open_results() {
    static const uint8_t kRes[] = "toll_way_update_result_files_to_delete.txt";
    uint32_t r;
    if ((r = join_or_fail(g.R, g.dst, kRes))) return r;
    make_folders(g.R);
    if ((r = fs_open(g.R, 1, &g.hRes))) return keep(r);
    g.resPos = 0;
    return 0;
}

// The string area's closing lists: U links to remove, D files, F folders to delete.
const uint8_t* removal_name(const FsRecords& rec, uint32_t i) {
    return rec.meta + rec.names[i];
}

uint32_t remove_links(const FsRecords& rec) {
    uint32_t r;
    for (uint32_t k = 0; k < rec.n[FS_U]; ++k) {
        if ((r = join_or_fail(g.S, g.src, removal_name(rec, k)))) return r;
        if (g.outOfPlace) {
            if ((r = list_for_deletion(g.S))) return r;
        } else {
            // A link that is not there (removed by a run before a cut) needs no removing.
            QW_Unlink(tqsG.userCtx, g.S);
        }
    }
    return 0;
}

uint32_t delete_files(const FsRecords& rec) {
    uint32_t r, at = rec.n[FS_U];
    for (uint32_t k = 0; k < rec.n[FS_D]; ++k) {
        if ((r = join_or_fail(g.S, g.src, removal_name(rec, at + k)))) return r;
        if (g.outOfPlace) {
            if ((r = list_for_deletion(g.S))) return r;
        } else if (exists(g.S) && (r = keep(QW_DeleteFile(tqsG.userCtx, g.S)))) {
            return r;
        }
    }
    return 0;
}

uint32_t create_folders(const FsRecords& rec) {
    uint32_t r, N = rec.n[FS_N];
    for (uint32_t k = N; k < N + rec.n[FS_C]; ++k) {
        if ((r = join_or_fail(g.T, g.dst, rec.items[k].name))) return r;
        if (g.outOfPlace) make_folders(g.T);
        QW_CreateFolder(tqsG.userCtx, g.T);  // an existing folder is not an error here
        if ((r = attributes(g.T, rec.items[k].attr))) return r;
    }
    return 0;
}

uint32_t move_files(const FsRecords& rec) {
    uint32_t r, P = rec.n[FS_P];
    for (uint32_t k = P; k < P + rec.n[FS_M]; ++k) {
        const FsFile& f = rec.files[k];
        if (f.sizeFlags == QW_FS_DONE) continue;
        if ((r = join_or_fail(g.S, g.src, f.sourceName)) || (r = join_or_fail(g.T, g.dst, f.targetName)))
            return r;
        if (g.outOfPlace) {
            make_folders(g.T);
            if ((r = keep(QW_CopyFile(tqsG.userCtx, g.S, g.T)))) return r;
            if ((r = list_for_deletion(g.S))) return r;
        } else if (wstr_cmp(g.S, g.T) != 0) {
            // A move that an earlier run made already is not made again.
            if (!(g.journal && exists(g.T) && !exists(g.S)) &&
                (r = keep(QW_MoveFile(tqsG.userCtx, g.S, g.T))))
                return r;
        }
        if ((r = attributes(g.T, f.attr))) return r;
        tqsG.prog.finishedTarget += QW_FS_SIZE(f.sizeFlags);
    }
    return 0;
}

// The patched files from the first one; *offset ends past the last file delta.
uint32_t patch_files(const FsRecords& rec, uint32_t first, uint32_t chunk, uint32_t* offset) {
    uint32_t r, P = rec.n[FS_P];
    for (uint32_t k = 0; k < first; ++k) *offset += rec.files[k].deltaLen;
    if (g.journal && first && first <= P) {
        const FsFile& f = rec.files[first - 1];
        if (f.sizeFlags != QW_FS_DONE) {
            if ((r = join_or_fail(g.T, g.dst, f.targetName))) return r;
            if (exists(g.T) && (r = attributes(g.T, f.attr))) return r;
        }
    }
    for (uint32_t k = first; k < P; ++k) {
        const FsFile& f = rec.files[k];
        if (f.sizeFlags != QW_FS_DONE && (r = patch_file(f, *offset, chunk))) return r;
        *offset += f.deltaLen;
    }
    return 0;
}

uint32_t delete_folders(const FsRecords& rec) {
    uint32_t r, at = rec.n[FS_U] + rec.n[FS_D];
    for (uint32_t k = 0; k < rec.n[FS_F]; ++k) {
        if ((r = join_or_fail(g.S, g.src, removal_name(rec, at + k)))) return r;
        if (g.outOfPlace) {
            if ((r = list_for_deletion(g.S))) return r;
        } else if ((r = QW_DeleteFolder(tqsG.userCtx, g.S)) && !g.journal) {
            return keep(r);  // as with links: it may be gone since an earlier run
        }
    }
    return 0;
}

uint32_t create_links(const FsRecords& rec) {
    uint32_t r, at = rec.n[FS_N] + rec.n[FS_C];
    for (uint32_t k = at; k < at + rec.n[FS_L]; ++k) {
        const FsItem& it = rec.items[k];
        if ((r = join_or_fail(g.T, g.dst, it.name))) return r;
        if (g.outOfPlace) make_folders(g.T);
        qw_wchar ref[kPath];
        if ((r = join_or_fail(ref, nullptr, it.reference))) return r;
        QW_Unlink(tqsG.userCtx, g.T);  // a link an earlier run made
        if ((r = keep(QW_Link(tqsG.userCtx, g.T, ref)))) return r;
        if ((r = attributes(g.T, it.attr))) return r;
    }
    return 0;
}

// The new files from their streams at offset; every stream is stepped over, written or not.
uint32_t write_new_files(const FsRecords& rec, uint32_t offset) {
    uint32_t r, deltaEnd;
    {
        uint8_t head[8];
        if ((r = delta_read(head, 0, 8))) return r;
        deltaEnd = get_u32_le(head + 4);
    }
    for (uint32_t k = 0; k < rec.n[FS_N]; ++k) {
        const FsItem& it = rec.items[k];
        if (offset > deltaEnd || it.streamLen > deltaEnd - offset) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (it.sizeFlags != QW_FS_DONE) {
            if ((r = join_or_fail(g.T, g.dst, it.name))) return r;
            if ((r = write_new_file(it, offset, deltaEnd - offset))) return r;
        }
        offset += it.streamLen;
    }
    return 0;
}

uint32_t run(FsRecords& rec, uint32_t op, uint32_t sig, uint32_t filesOffset, uint32_t chunk) {
    static const uint8_t kJournal[] = "backup";
    uint32_t r;
    if ((r = join_or_fail(g.J, g.temp, kJournal))) return r;
    FsScan scan{};
    bool ended;
    if ((r = where_to_start(rec, op, sig, &scan, &ended)) || ended) return r;
    uint32_t first;
    if ((r = first_to_patch(rec, scan, &first))) return r;
    if ((r = check_file_deltas(rec, filesOffset))) return r;

    // The update proper, in its order.
    if (g.outOfPlace && (r = open_results())) return r;
    if ((r = remove_links(rec)) || (r = delete_files(rec))) return r;
    g.freeSpace = 0;
    if ((r = keep(QW_GetAvailableFreeSpace(tqsG.userCtx, g.partition, &g.freeSpace)))) return r;
    if ((r = create_folders(rec)) || (r = move_files(rec))) return r;
    uint32_t offset = filesOffset;
    if ((r = patch_files(rec, first, chunk, &offset)) || (r = delete_folders(rec))) return r;
    if (g.outOfPlace && (r = fs_close(&g.hRes))) return keep(r);
    if ((r = create_links(rec))) return r;
    return write_new_files(rec, offset);
}

}  // namespace

uint32_t fs_update(void* userCtx, const qw_wchar* sourcePath, const qw_wchar* targetPath,
                   const qw_wchar* tempPath, const qw_wchar* partitionName, void* ram, uint32_t ramSize,
                   uint32_t op) {
    tqsG.userCtx = userCtx;
    tqsG.op =
        (uint8_t)((op == QW_OP_VERIFY_SOURCE || op == QW_OP_VERIFY_TARGET) ? (uint32_t)QW_OP_VERIFY : op);
    mal_create(ram, ramSize);
    install_delta_reader();
    uint8_t raw[QW_FS_HEADER_SIZE];
    uint32_t r = delta_read(raw, 0, QW_PREFIX_SIZE);
    if (r) return r;
    DeltaPrefix p;
    parse_prefix(raw, &p);
    // File-system deltas take both flag words whole.
    tqsG.flags = p.flags | QW_F_VERIFY_SAME;
    tqsG.flags2 = p.flags2;
    if ((r = check_delta_header(&p, 0x7FFFFFFFu))) return r;
    tqsG.op = (uint8_t)op;
    if (p.deltaSize < QW_FS_HEADER_SIZE) return qw_fail(QW_ERR_DELTA_CORRUPT);
    if ((r = delta_read(raw, 0, QW_FS_HEADER_SIZE))) return r;

    mem_set(&g, 0, sizeof g);
    g.hSrc = g.hDst = g.hRes = g.hBak = kClosed;
    g.src = sourcePath;
    g.dst = targetPath;
    g.temp = tempPath;
    g.partition = partitionName;
    g.outOfPlace =
        (sourcePath && targetPath) ? wstr_cmp(sourcePath, targetPath) != 0 : sourcePath != targetPath;
    bool removeTemp = !(g.outOfPlace && tempPath && targetPath && wstr_is_prefix(tempPath, targetPath)) &&
                      op != QW_OP_VERIFY && op != QW_OP_DRY_RUN;
    g.buf = (uint8_t*)mal_allocate(kBuf);
    if (!g.buf) return tqsG.lastError;

    FsRecords rec;
    mem_set(&rec, 0, sizeof rec);
    fs_counts(raw, rec.n);
    uint32_t strSize = get_u32_le(raw + 32), metaLen = get_u32_le(raw + 36);
    uint32_t P = rec.n[FS_P], M = rec.n[FS_M], N = rec.n[FS_N];
    uint32_t numSigs = 2 * P + M + N;
    uint64_t metaAt = QW_FS_HEADER_SIZE + 4ull * numSigs;
    if (metaAt + metaLen > p.deltaSize) return qw_fail(QW_ERR_DELTA_CORRUPT);
    if (P && get_u32_le(raw + 28) == 0) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint32_t* sigs = (uint32_t*)mal_allocate(4 * numSigs + 4);
    if (!sigs) return tqsG.lastError;
    if ((r = read_delta_u32s(QW_FS_HEADER_SIZE, sigs, numSigs))) return r;
    QW_TRACE_IF(QW_F_TRACE_FS,
                "Tollway: Delta parameters: delta sig 0x%08x, delta size 0x%08x, sector 0x%08x\n", p.deltaSig,
                p.deltaSize, get_u32_le(raw + 28));

    // The metadata, decoded whole.
    DeltaStream ms;
    stream_init(&ms, 0, 15, (uint32_t)metaAt, metaLen);
    if ((r = stream_open(&ms)) > 1) return r;
    if (r == 1) return qw_fail(QW_ERR_LENGTH_MISMATCH);
    uint8_t* meta = (uint8_t*)mal_allocate_from_end(ms.length ? ms.length : 1);
    if (!meta) return tqsG.lastError;
    if ((r = read_bytes(&ms, meta, ms.length))) return r;
    if ((r = fs_parse(meta, ms.length, strSize, sigs, &rec))) return r;
    if ((r = judge_paths(rec))) return r;
    for (uint32_t k = 0; k < P + M; ++k) tqsG.prog.targetBytes += QW_FS_SIZE(rec.files[k].sizeFlags);
    for (uint32_t k = 0; k < N; ++k) tqsG.prog.targetBytes += QW_FS_SIZE(rec.items[k].sizeFlags);

    if (op != QW_OP_DRY_RUN && tempPath) QW_CreateFolder(userCtx, tempPath);  // may exist already
    r = run(rec, op, p.deltaSig, (uint32_t)(metaAt + metaLen), get_u32_le(raw + 28));
    uint32_t end = 0;
    if (!r && op != QW_OP_VERIFY_SOURCE && op != QW_OP_DRY_RUN && op != QW_OP_VERIFY && g.J[0]) {
        uint32_t d = QW_DeleteFile(userCtx, g.J);
        if (d && exists(g.J)) end = d;
        if (!end && removeTemp && tempPath) QW_DeleteFolder(userCtx, tempPath);
    }
    if (g.hDst == g.hSrc) g.hDst = kClosed;  // one file, in place
    uint32_t c1 = fs_close(&g.hSrc), c2 = fs_close(&g.hDst), c3 = fs_close(&g.hRes), c4 = fs_close(&g.hBak);
    if (!c3) c3 = c4;
    if (!r) r = end ? end : (c1 ? c1 : (c2 ? c2 : c3));
    if (r) tqsG.lastError = r;
    return r;
}
