// Engine entry and update sequencing: package or plain delta, chain validation, partition
// matching, the multi-partition scout with its marker file, dispatch to the image and
// file-system updates, progress and the RAM self-test.
#include "qw_internal.h"

TqsG tqsG;

namespace {

// The part of the work RAM not yet reserved by the sequencing (matched partition indices,
// joined paths); the updates get what is left.
struct RamWindow {
    uint8_t* cur;
    uint32_t left;
};

struct Run {
    DeviceDatum* dd;
    RamWindow ram;
    qw_wchar marker[256];
    bool haveMarker;
    uint32_t mapCount;  // partitions of the chain's partition map
    uint32_t* matched;  // device index per map partition (at the start of RAM)
};
Run run;

const char kMarkerName[] = "/update_started";

uint32_t callout(uint32_t r) {
    if (r) tqsG.lastError = r;
    return r;
}

void* ram_take(uint32_t bytes) {
    uint32_t need = (bytes + 3) & ~3u;
    if (bytes > 0xFFFFFFF0u || need > run.ram.left) {
        tqsG.lastError = QW_ERR_NO_MEMORY;
        QW_TRACE("Tollway: Not enough memory\n");
        return nullptr;
    }
    void* p = run.ram.cur;
    run.ram.cur += need;
    run.ram.left -= need;
    return p;
}

uint32_t read_prefix(uint32_t offset, DeltaPrefix* p) {
    uint8_t b[QW_PREFIX_SIZE];
    uint32_t r = callout(QW_GetDelta(tqsG.userCtx, b, offset, QW_PREFIX_SIZE));
    if (r == 0) parse_prefix(b, p);
    return r;
}

// Offset of the chain element after p at off; false when it would leave 32-bit offsets.
bool next_in_chain(uint32_t off, const DeltaPrefix& p, uint32_t* next) {
    uint64_t n = (uint64_t)off + p.deltaSize;
    if (!(p.flags2 & (QW_F2_FS | QW_F2_FS_CHAIN_END))) n = (n + 3) & ~3ull;
    if (n > 0xFFFFFFFFull) return false;
    *next = (uint32_t)n;
    return true;
}

uint32_t validate_delta_chain(void) {
    uint32_t saved = tqsG.deltaOffset;
    void* ctx = tqsG.userCtx;
    uint32_t r = 0;
    for (;;) {
        DeltaPrefix p;
        if ((r = read_prefix(tqsG.deltaOffset, &p))) break;
        if (p.deltaSize == 0) {
            QW_TRACE("Tollway: Delta size is 0\n");
            r = qw_fail(QW_ERR_DELTA_CORRUPT);
            break;
        }
        install_delta_reader();
        mal_create(run.ram.cur, run.ram.left < 0x10004u ? run.ram.left : 0x10004u);
        r = check_delta_header(&p, p.deltaSize);
        mal_free_all();
        if (r) break;
        if (!(p.flags2 & QW_F2_CHAIN) || (p.flags2 & QW_F2_FS_CHAIN_END)) break;
        if (!next_in_chain(tqsG.deltaOffset, p, &tqsG.deltaOffset)) {
            r = qw_fail(QW_ERR_DELTA_CORRUPT);
            break;
        }
    }
    tqsG.deltaOffset = saved;
    tqsG.userCtx = ctx;
    return r;
}

// Exact name match; a device name is never read past its terminator.
bool same_name(const qw_wchar* dev, const uint8_t* name, uint32_t units) {
    if (!dev) return false;
    for (uint32_t i = 0; i < units; ++i) {
        if (dev[i] == 0 || dev[i] != (qw_wchar)get_u16_le(name + 2 * i)) return false;
    }
    return dev[units] == 0;
}

uint32_t match_partitions(void) {
    uint32_t off = tqsG.deltaOffset, r;
    DeltaPrefix p;
    for (;;) {
        if ((r = read_prefix(off, &p))) return r;
        if (p.deltaSize == 0) {
            QW_TRACE("Tollway: one of the delta size is 0\n");
            return qw_fail(QW_ERR_DELTA_CORRUPT);
        }
        if (p.flags2 & QW_F2_FS_CHAIN_END) break;
        // A chain that ends without its map element has no partition map.
        if (!(p.flags2 & QW_F2_CHAIN) || !next_in_chain(off, p, &off)) return qw_fail(QW_ERR_DELTA_CORRUPT);
    }
    uint64_t map = (uint64_t)off + QW_PREFIX_SIZE;
    uint8_t nb[4];
    if (map + 4 > 0xFFFFFFFFull) return qw_fail(QW_ERR_DELTA_CORRUPT);
    if ((r = callout(QW_GetDelta(tqsG.userCtx, nb, (uint32_t)map, 4)))) return r;
    uint32_t n = get_u32_le(nb);
    if (n > 0x3FFFFFFFu) return qw_fail(QW_ERR_DELTA_CORRUPT);
    uint32_t* matched = (uint32_t*)ram_take(4 * n);
    if (!matched) return QW_ERR_NO_MEMORY;
    // Lengths and names are scratch after the kept index list.
    RamWindow keep = run.ram;
    uint8_t* lens = (uint8_t*)ram_take(4 * n);
    if (!lens) return QW_ERR_NO_MEMORY;
    if (n && (r = callout(QW_GetDelta(tqsG.userCtx, lens, (uint32_t)map + 4, 4 * n)))) return r;
    uint64_t pos = map + 4 + 4ull * n;
    uint8_t* name = run.ram.cur;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t units = get_u32_le(lens + 4 * k);
        if ((uint64_t)units * 2 > run.ram.left) return qw_fail(QW_ERR_NO_MEMORY);
        if (pos + 2ull * units > 0xFFFFFFFFull) return qw_fail(QW_ERR_DELTA_CORRUPT);
        if (units && (r = callout(QW_GetDelta(tqsG.userCtx, name, (uint32_t)pos, 2 * units)))) return r;
        pos += 2ull * units;
        char text[256];
        uint32_t t = 0;
        for (; t < units && t < 255; ++t) {
            char c = (char)name[2 * t];
            text[t] = c == '\\' ? '/' : c;
        }
        text[t] = 0;
        QW_TRACE("Tollway: Partition name %s ", text);
        uint32_t j = 0;
        for (; j < run.dd->numPartitions; ++j)
            if (same_name(run.dd->pFirstPartitionData[j].partition_name, name, units)) break;
        if (j == run.dd->numPartitions) {
            QW_TRACE("doesn't match the device data\n");
            return qw_fail(QW_ERR_PARTITION_MISMATCH);
        }
        QW_TRACE("matches the device data\n");
        matched[k] = j;
    }
    run.ram = keep;
    run.matched = matched;
    run.mapCount = n;
    return 0;
}

const qw_wchar* join_paths(const qw_wchar* a, const qw_wchar* b) {
    if (!a) return b;
    if (!b) return a;
    uint32_t la = wstr_len(a), lb = wstr_len(b);
    qw_wchar* out = (qw_wchar*)ram_take((la + lb + 2) * 2);
    if (!out) return nullptr;
    wstr_cpy(out, a);
    if (b[0] != '/') {
        out[la] = '/';
        out[la + 1] = 0;
    }
    wstr_cat(out, b);
    return out;
}

const PartitionData* image_partition(void) {
    DeviceDatum* dd = run.dd;
    for (uint32_t i = 0; i < dd->numPartitions; ++i)
        if ((dd->pFirstPartitionData[i].partition_type & 0xFF) == 0) return &dd->pFirstPartitionData[i];
    return &dd->pFirstPartitionData[dd->numPartitions - 1];
}

uint32_t dispatch_delta(uint32_t op) {
    DeviceDatum* dd = run.dd;
    RamWindow saved = run.ram;
    DeltaPrefix p;
    uint32_t r = read_prefix(tqsG.deltaOffset, &p);
    if (r) return r;
    tqsG.prog.deltaCount = run.matched ? run.mapCount : 0;
    tqsG.prog.deltasDone = 0;
    if (dd->numPartitions == 0 || !dd->pFirstPartitionData) return qw_fail(QW_ERR_NULL_ARGUMENT);
    if (!(p.flags2 & (QW_F2_FS | QW_F2_FS_CHAIN_END))) {
        ++tqsG.prog.deltaCount;
        const PartitionData* pd = image_partition();
        uint32_t resume[3] = {0, 0, 0};
        r = update_image(tqsG.userCtx, pd->startAddress, pd->size, run.ram.cur, run.ram.left, nullptr, 0,
                         dd->backupBuffers, dd->numBackupBuffers, op, resume);
        if (r) goto out;
        uint32_t next;
        if (!next_in_chain(tqsG.deltaOffset, p, &next)) {
            r = qw_fail(QW_ERR_DELTA_CORRUPT);
            goto out;
        }
        tqsG.deltaOffset = next;
        ++tqsG.prog.deltasDone;
    } else if ((p.flags2 & QW_F2_FS) && !(p.flags2 & QW_F2_CHAIN)) {
        const PartitionData* pd = &dd->pFirstPartitionData[0];
        if (!pd->mountPoint && !pd->sourcePath) {
            r = qw_fail(QW_ERR_NULL_ARGUMENT);
            goto out;
        }
        const qw_wchar* src = join_paths(pd->mountPoint, pd->sourcePath);
        const qw_wchar* dst = join_paths(pd->mountPoint, pd->targetPath);
        if ((pd->mountPoint && pd->sourcePath && !src) || (pd->mountPoint && pd->targetPath && !dst)) {
            r = QW_ERR_NO_MEMORY;
            goto out;
        }
        r = fs_update(tqsG.userCtx, src, dst, dd->tempPath, pd->partition_name, run.ram.cur, run.ram.left,
                      op);
    }
    if (!(p.flags2 & QW_F2_CHAIN)) goto out;
    {
        static const qw_wchar kEmpty[1] = {0};
        const qw_wchar* temp = dd->tempPath ? dd->tempPath : kEmpty;
        uint32_t tl = wstr_len(temp);
        qw_wchar* letter = (qw_wchar*)ram_take((tl + 3) * 2);
        if (!letter) {
            r = QW_ERR_NO_MEMORY;
            goto out;
        }
        RamWindow perDelta = run.ram;
        for (uint32_t k = 0; k < run.mapCount && run.matched; ++k) {
            run.ram = perDelta;
            uint32_t at = tqsG.deltaOffset;
            wstr_cpy(letter, temp);
            letter[tl] = '/';
            letter[tl + 1] = (qw_wchar)('a' + k);
            letter[tl + 2] = 0;
            const PartitionData* pd = &dd->pFirstPartitionData[run.matched[k]];
            if (!pd->mountPoint && !pd->sourcePath) {
                r = qw_fail(QW_ERR_NULL_ARGUMENT);
                break;
            }
            const qw_wchar* src = join_paths(pd->mountPoint, pd->sourcePath);
            const qw_wchar* dst = dd->targetInPlace ? join_paths(pd->mountPoint, pd->targetPath) : letter;
            if (!src || (dd->targetInPlace && pd->targetPath && !dst)) {
                r = QW_ERR_NO_MEMORY;
                break;
            }
            DeltaPrefix fp;
            if ((r = read_prefix(at, &fp))) break;
            if (fp.deltaSize == 0) {
                r = qw_fail(QW_ERR_DELTA_CORRUPT);
                break;
            }
            r = fs_update(tqsG.userCtx, src, dst, letter, pd->partition_name, run.ram.cur, run.ram.left, op);
            if (r) break;
            if ((uint64_t)at + fp.deltaSize > 0xFFFFFFFFull) {
                r = qw_fail(QW_ERR_DELTA_CORRUPT);
                break;
            }
            tqsG.deltaOffset = at + fp.deltaSize;
            ++tqsG.prog.deltasDone;
        }
    }
out:
    run.ram = saved;
    return r;
}

uint32_t write_update_marker(void) {
    if (!run.haveMarker) return 0;
    DeltaPrefix p;
    uint32_t r = read_prefix(tqsG.deltaOffset, &p), h = 0;
    if (r) return r;
    uint8_t sig[4];
    put_u32_le(sig, p.deltaSig);
    if ((r = callout(QW_OpenFile(tqsG.userCtx, run.marker, 1, &h)))) return r;
    r = callout(QW_WriteFile(tqsG.userCtx, h, 0, sig, 4));
    uint32_t c = callout(QW_CloseFile(tqsG.userCtx, h));
    return r ? r : c;
}

// True when the marker holds this delta's signature: an earlier run had begun writing.
bool check_update_marker(void) {
    if (!run.haveMarker) return false;
    uint32_t h = 0;
    if (QW_OpenFile(tqsG.userCtx, run.marker, 0, &h) != 0) return false;
    DeltaPrefix p;
    if (read_prefix(tqsG.deltaOffset, &p) != 0) {
        (void)QW_CloseFile(tqsG.userCtx, h);
        return true;
    }
    uint8_t sig[4];
    bool same = QW_ReadFile(tqsG.userCtx, h, 0, sig, 4) == 0 && get_u32_le(sig) == p.deltaSig;
    if (QW_CloseFile(tqsG.userCtx, h) != 0) return true;
    return same;
}

uint32_t delete_update_marker(void) {
    if (!run.haveMarker) return 0;
    return callout(QW_DeleteFile(tqsG.userCtx, run.marker));
}

uint32_t scout_delta(uint32_t* outcome) {
    uint32_t saved = tqsG.deltaOffset, r = 0;
    *outcome = 3;
    if (check_update_marker()) {
        *outcome = 2;
    } else {
        r = dispatch_delta(QW_OP_VERIFY_SOURCE);
        if (r == 0) {
            *outcome = 0;
        } else if (r == QW_ERR_NOT_SOURCE) {
            QW_TRACE("Tollway: Error in verify source\n");
            tqsG.deltaOffset = saved;
            tqsG.lastError = 0;
            r = dispatch_delta(QW_OP_VERIFY_TARGET);
            if (r == 0) {
                QW_TRACE("Tollway: input is already target\n");
                *outcome = 1;
            } else if (r == QW_ERR_NOT_TARGET) {
                QW_TRACE("Tollway: input is neither source nor target\n");
            }
        }
    }
    if (*outcome == 3 && run.dd->tempPath) {
        const qw_wchar* temp = run.dd->tempPath;
        uint32_t tl = wstr_len(temp);
        qw_wchar* folder = (qw_wchar*)ram_take((tl + 3) * 2);
        if (folder) {
            for (uint32_t k = 0; k < run.mapCount; ++k) {
                wstr_cpy(folder, temp);
                folder[tl] = '/';
                folder[tl + 1] = (qw_wchar)('a' + k);
                folder[tl + 2] = 0;
                (void)QW_DeleteFolder(tqsG.userCtx, folder);
            }
            run.ram.cur = (uint8_t*)folder;
            run.ram.left += ((tl + 3) * 2 + 3) & ~3u;
        }
    }
    tqsG.deltaOffset = saved;
    return r;
}

uint8_t internal_op(uint32_t op_mode) {
    if (op_mode == QW_OP_VERIFY_SOURCE || op_mode == QW_OP_VERIFY_TARGET) return QW_OP_VERIFY;
    return (uint8_t)op_mode;
}

uint32_t update_delta(void) {
    DeviceDatum* dd = run.dd;
    RamWindow saved = run.ram;
    run.haveMarker = false;
    run.matched = nullptr;
    run.mapCount = 0;
    if (dd->tempPath) {
        uint32_t tl = wstr_len(dd->tempPath);
        // The marker path has a fixed 256-unit buffer; a longer folder cannot hold it.
        if (tl + sizeof kMarkerName > 256) {
            QW_TRACE("Tollway: temporary path too long for the update marker\n");
            return qw_fail(QW_ERR_NULL_ARGUMENT);
        }
        wstr_cpy(run.marker, dd->tempPath);
        str_to_wstr(run.marker + tl, kMarkerName);
        run.haveMarker = true;
    }
    mem_set(&tqsG.prog, 0, sizeof tqsG.prog);
    tqsG.op = internal_op(dd->op_mode);
    uint32_t r = validate_delta_chain();
    DeltaPrefix p;
    if (!r) r = read_prefix(tqsG.deltaOffset, &p);
    if (!r && (p.flags2 & QW_F2_CHAIN)) r = match_partitions();
    if (r) goto out;
    if (dd->numPartitions == 1 || dd->op_mode != QW_OP_UPDATE) {
        tqsG.prog.scoutInRun = 0;
        bool marked = dd->numPartitions > 1 && dd->op_mode == QW_OP_UPDATE_NO_SCOUT;
        if (marked && (r = write_update_marker())) goto out;
        r = dispatch_delta(dd->op_mode);
        if (marked && r == 0) r = delete_update_marker();
    } else {
        uint32_t at = tqsG.deltaOffset, outcome;
        tqsG.prog.scoutInRun = 1;
        r = scout_delta(&outcome);
        switch (outcome) {
            case 0:
                tqsG.deltaOffset = at;
                if ((r = write_update_marker())) break;
                if ((r = dispatch_delta(QW_OP_UPDATE_NO_SCOUT))) break;
                r = delete_update_marker();
                break;
            case 2:
                tqsG.deltaOffset = at;
                if ((r = dispatch_delta(QW_OP_UPDATE))) break;
                r = delete_update_marker();
                break;
            case 1:
                r = 0;
                break;
            default:
                QW_TRACE("Tollway: Unknown error in scout...\n");
                break;
        }
    }
    if (r == 0 && tqsG.prog.lastReported != 100) {
        (void)QW_Progress(tqsG.userCtx, 100);
        tqsG.prog.lastReported = 100;
    }
out:
    run.ram = saved;
    return r;
}

}  // namespace

uint32_t qw_watchdog(void) {
    if (!(tqsG.flags2 & QW_F2_WATCHDOG1)) return 0;
    uint32_t r = engine_watchdog_callout();
    if (r) tqsG.lastError = r;
    return r;
}

uint32_t QW_jNX_Update(DeviceDatum* dd) {
    if (!dd) return QW_ERR_NULL_ARGUMENT;
    void* keptRam = dd->ram;
    uint32_t keptSize = dd->ramSize;
    engine_state_clear();
    mem_set(&run, 0, sizeof run);
    tqsG.userCtx = dd->userCtx;
    tqsG.deltaOffset = 0;
    run.dd = dd;
    run.ram.cur = (uint8_t*)dd->ram;
    run.ram.left = dd->ram ? dd->ramSize : 0;
    if (run.ram.cur) mem_clear(run.ram.cur, run.ram.left);
    // States kept by an earlier call were in that RAM: they are gone.
    forget_section_contexts();

    int pkg = 0;
    uint32_t r = dp_is_package(&pkg);
    if (r == 0 && !pkg) {
        r = update_delta();
    } else if (r == 0) {
        DpIterator it;
        mal_create(run.ram.cur, run.ram.left);
        r = dp_verify();
        if (!r) r = dp_open(&it, dd->componentIds, dd->numComponentIds, dd->componentMask);
        if (!r) r = dp_first_component(&it, &tqsG.deltaOffset);
        for (uint32_t count = 0; r == 0 && it.current < it.numDeltas; ++count) {
            if (dd->componentIndex == 0xFFFFFFFFu || dd->componentIndex == count) {
                // An error tolerated by the previous component must not fail this one's checks.
                tqsG.lastError = 0;
                if ((r = update_delta())) break;
                mal_create(run.ram.cur, run.ram.left);
            }
            r = dp_next_component(&it, &tqsG.deltaOffset);
        }
    }
    dd->ram = keptRam;
    dd->ramSize = keptSize;
    tqsG.lastError = r;
    return r;
}

uint32_t engine_version_text(char* buf) {
    const char* v = QW_ENGINE_VERSION_TEXT;
    uint32_t i = 0;
    do buf[i] = v[i];
    while (v[i++]);
    return 0;
}

uint32_t engine_protocol_version(void) {
    return QW_PROTOCOL_VERSION;
}
uint32_t engine_scout_version(void) {
    return QW_PROTOCOL_VERSION;
}

void engine_state_clear(void) {
    mem_set(&tqsG, 0, sizeof tqsG);
}

void engine_state_clear_for_image(void) {
    uint32_t keptFlags = tqsG.flags & 0x07FFFF00u, keptOffset = tqsG.deltaOffset;
    Progress keptProgress = tqsG.prog;
    engine_state_clear();
    tqsG.flags = keptFlags;
    tqsG.deltaOffset = keptOffset;
    tqsG.prog = keptProgress;
}

void progress_clear_counts(Progress* pr) {
    pr->verifyTotal = 0;
    pr->verifyDone = 0;
    pr->sourceBytes = 0;
    pr->targetBytes = 0;
    pr->finishedTarget = 0;
    pr->sectionSteps = 0;
}

uint32_t engine_init(void) {
    tqsG.lastError = 0;
    tqsG.sectorVerifyCount = 0;
    tqsG.op = QW_OP_APPLY_SAVED;
    tqsG.numSections = 1;
    progress_clear_counts(&tqsG.prog);
    bool writer = tqsG.writeTarget || (tqsG.altWriter[0] && tqsG.altWriter[1] && tqsG.altWriter[2]);
    if (writer && tqsG.readSource) {
        QW_TRACE_IF(QW_F_TRACE_PHASES, "Tollway: Init start version [%d] OK\n", QW_PROTOCOL_VERSION);
        return 0;
    }
    if (!tqsG.readSource)
        QW_TRACE("Tollway: no read func or image pointer [0x%08x]\n", QW_ERR_NULL_CALLOUT);
    else
        QW_TRACE("Tollway: got NULL function pointer [0x%08x]\n", QW_ERR_NULL_CALLOUT);
    return qw_fail(QW_ERR_NULL_CALLOUT);
}

uint32_t report_progress(void) {
    Progress* pr = &tqsG.prog;
    uint32_t per = (pr->targetBytes + 99) / 100;
    if (per == 0) per = 1;
    uint32_t u = pr->finishedTarget / per;
    if (tqsG.et && tqsG.numOrdered)
        u += (uint32_t)(((uint64_t)(pr->sectionSteps * 50u) / tqsG.numOrdered *
                         (pr->currentSectionTarget / per)) /
                        100);
    if (pr->verifyDone > pr->verifyTotal) pr->verifyDone = pr->verifyTotal;
    uint32_t s = 0;
    if (tqsG.op != QW_OP_UPDATE_NO_SCOUT && pr->verifyTotal)
        s = (uint32_t)((uint64_t)pr->verifyDone * 100 / pr->verifyTotal);
    uint32_t share = 100 / (pr->deltaCount ? pr->deltaCount : 1), offset = 0, pct;
    if (tqsG.op == QW_OP_VERIFY || tqsG.op == QW_OP_VERIFY_SOURCE) {
        pct = s;
        if (pr->scoutInRun) share /= 5;
    } else if (tqsG.op == QW_OP_UPDATE_NO_SCOUT || tqsG.op == QW_OP_APPLY_SAVED) {
        pct = u;
        if (pr->scoutInRun) {
            share = share * 4 / 5;
            offset = 20;
        }
    } else {
        pct = s / 5 + 4 * u / 5;
    }
    uint32_t p = share * pct / 100 + offset + share * pr->deltasDone;
    if (p <= pr->lastReported) return 0;
    pr->lastReported = p;
    uint32_t v = p > 100 ? 100 : p;
    if (tqsG.progress) return tqsG.progress(v);
    (void)QW_Progress(tqsG.userCtx, v);
    return 0;
}

uint32_t check_memory(void) {
    MalState m = mal_state();
    QW_TRACE("Tollway: %s", "Beginning of check_memory\n");
    typedef uint32_t __attribute__((may_alias)) word;
    volatile word* first = (volatile word*)m.curr_start;
    volatile word* end = (volatile word*)m.curr_finish;
    if (first >= end) return qw_fail(QW_ERR_RAM_CORRUPT);
    for (volatile word* w = first; w < end; ++w) {
        if ((tqsG.flags2 & QW_F2_WATCHDOG1) && ((uintptr_t)w & 0x1FFFF) == 0) {
            uint32_t r = engine_watchdog_callout();
            if (r) return qw_fail(r);
        }
        uint32_t v = w == first ? 4321u : 1234u;
        *w = v;
        if (*w != v) {
            QW_TRACE("Tollway: RAM is corrupt (cant write to it) mem_addr 0x%08x mem 0x%08x\n",
                     (uint32_t)(uintptr_t)w, (uint32_t)*w);
            return qw_fail(QW_ERR_RAM_CORRUPT);
        }
    }
    if (*first == 1234u) {
        QW_TRACE("Tollway: RAM seems to be cyclic start_mem_addr 0x%08x \n", (uint32_t)(uintptr_t)first);
        return qw_fail(QW_ERR_RAM_CORRUPT);
    }
    if (*first != 4321u) {
        QW_TRACE("Tollway: RAM seems to be totaly corrupted start_mem_addr 0x%08x \n",
                 (uint32_t)(uintptr_t)first);
        return qw_fail(QW_ERR_RAM_CORRUPT);
    }
    QW_TRACE("Tollway: %s", "End of check_memory with succsess\n");
    return 0;
}
