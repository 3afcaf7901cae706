// Saved section states. In one-pass mode every section of an image delta is applied in the
// scout phase and its engine state kept, one slot per section; operation 100 later walks the
// kept states to finish what needs a second step. The slots live in the allocator's second
// region (the pool when there is none) and stay valid only for the run that kept them.
#include "qw_compress.h"

namespace {

TqsG* slots;                  // numSlots saved states
uint32_t numSlots;            // 0: nothing kept
CompressedMap* savedTargets;  // numSlots target maps
CompressedMap* savedSources;  // numSlots source maps
CompressedMap** sourcePtrs;   // per section, the source map that holds it now
CompressedMap liveTarget, liveSource;

// The live target map leads to the live source map and to the live engine record.
void wire_live_maps() {
    liveTarget.other = &liveSource;
    liveTarget.engine = &tqsG;
    tqsG.targetMap = &liveTarget;
    tqsG.self = &tqsG;
}

int32_t by_image_start(const void* a, const void* b) {
    return (int32_t)(((const TqsG*)a)->imageStart - ((const TqsG*)b)->imageStart);
}

}  // namespace

uint32_t hook_one_pass_start(void*) {
    return 0;
}
uint32_t hook_apply_saved_start(void*) {
    return 0;
}
uint32_t hook_section_before(void*, uint32_t) {
    return 0;
}
uint32_t hook_section_after(void*, uint32_t) {
    return 0;
}

// The pool hands out 4-byte aligned memory; the saved records hold pointers, so on a 64-bit
// host they are placed on the pointer alignment.
static void* region_allocate_aligned(uint32_t size) {
    const uintptr_t a = alignof(TqsG) > alignof(CompressedMap) ? alignof(TqsG) : alignof(CompressedMap);
    if (size > 0xFFFFFFFFu - (uint32_t)a) return nullptr;
    uintptr_t p = (uintptr_t)region_allocate(size + (uint32_t)(a > 4 ? a - 4 : 0));
    return p ? (void*)((p + a - 1) & ~(a - 1)) : nullptr;
}

uint32_t alloc_section_contexts(uint32_t n) {
    forget_section_contexts();
    const uint32_t each = (uint32_t)(sizeof(TqsG) + 2 * sizeof(CompressedMap) + sizeof(CompressedMap*));
    if (n == 0 || n > 0xFFFFFFF0u / each) return qw_fail(QW_ERR_NO_MEMORY);
    TqsG* s = (TqsG*)region_allocate_aligned(n * (uint32_t)sizeof(TqsG));
    CompressedMap* t =
        s ? (CompressedMap*)region_allocate_aligned(n * (uint32_t)sizeof(CompressedMap)) : nullptr;
    CompressedMap* src =
        t ? (CompressedMap*)region_allocate_aligned(n * (uint32_t)sizeof(CompressedMap)) : nullptr;
    CompressedMap** ptrs =
        src ? (CompressedMap**)region_allocate_aligned(n * (uint32_t)sizeof(CompressedMap*)) : nullptr;
    if (!ptrs) return qw_fail(QW_ERR_NO_MEMORY);
    mem_set(s, 0, n * (uint32_t)sizeof(TqsG));
    mem_set(t, 0, n * (uint32_t)sizeof(CompressedMap));
    mem_set(src, 0, n * (uint32_t)sizeof(CompressedMap));
    for (uint32_t i = 0; i < n; ++i) ptrs[i] = &src[i];
    slots = s;
    savedTargets = t;
    savedSources = src;
    sourcePtrs = ptrs;
    numSlots = n;
    wire_live_maps();
    return 0;
}

void forget_section_contexts(void) {
    slots = nullptr;
    savedTargets = savedSources = nullptr;
    sourcePtrs = nullptr;
    numSlots = 0;
    mem_set(&liveTarget, 0, sizeof liveTarget);
    mem_set(&liveSource, 0, sizeof liveSource);
    liveSource.isSource = 1;
}

CompressedMap* live_target_map(void) {
    return &liveTarget;
}
CompressedMap* live_source_map(void) {
    return &liveSource;
}
CompressedMap* saved_target_map(uint32_t i) {
    return i < numSlots ? &savedTargets[i] : nullptr;
}
CompressedMap* saved_source_map(uint32_t i) {
    return i < numSlots ? &savedSources[i] : nullptr;
}
CompressedMap* section_source_map(uint32_t i) {
    return i < numSlots ? sourcePtrs[i] : nullptr;
}

uint32_t section_context_count(void) {
    return numSlots;
}

const TqsG* section_context(uint32_t slot) {
    return slot < numSlots ? &slots[slot] : nullptr;
}

uint32_t save_section(uint32_t i) {
    if (i >= numSlots) return qw_fail(QW_ERR_INVALID_OP);
    mem_move(&slots[i], &tqsG, sizeof(TqsG));
    CompressedMap* t = &savedTargets[i];
    CompressedMap* s = &savedSources[i];
    mem_move(t, &liveTarget, sizeof *t);
    mem_move(s, &liveSource, sizeof *s);
    t->other = s;
    s->other = t;
    t->engine = s->engine = &slots[i];
    sourcePtrs[i] = s;
    return 0;
}

// With a single section the live state is that section's: nothing to load. The progress
// block is the run's, not the section's, so that progress never goes back.
uint32_t load_section(uint32_t slot) {
    if (numSlots < 2) return 0;
    if (slot >= numSlots) return qw_fail(QW_ERR_INVALID_OP);
    Progress keep = tqsG.prog;
    mem_move(&tqsG, &slots[slot], sizeof(TqsG));
    tqsG.prog = keep;
    mem_move(&liveTarget, &savedTargets[slot], sizeof liveTarget);
    mem_move(&liveSource, &savedSources[slot], sizeof liveSource);
    wire_live_maps();
    sourcePtrs[slot] = &liveSource;
    return 0;
}

uint32_t store_section_resume(void) {
    if (tqsG.curSection >= numSlots) return qw_fail(QW_ERR_INVALID_OP);
    slots[tqsG.curSection].resumePoint = tqsG.resumePoint;
    return 0;
}

int32_t find_section_slot(uint32_t section) {
    if (!slots) return 0;
    for (uint32_t i = 0; i < numSlots; ++i)
        if (slots[i].curSection == section) return (int32_t)i;
    return -1;
}

void sort_sections(void) {
    if (numSlots >= 2) quicksort(slots, numSlots, sizeof(TqsG), by_image_start);
}

uint32_t apply_kept_sections(void* userCtx) {
    tqsG.lastError = 0;
    if (!slots) {
        // Nothing was kept by a one-pass run: there is no state to apply.
        QW_TRACE("Tollway: no saved section states to apply\n");
        return qw_fail(QW_ERR_INVALID_OP);
    }
    for (uint32_t i = 0; i < numSlots; ++i) {
        int32_t s = find_section_slot(i);
        if (s < 0) {
            QW_TRACE("Tollway: no saved state for delta section %d\n", i);
            return qw_fail(QW_ERR_INVALID_OP);
        }
        uint32_t r = load_section((uint32_t)s);
        if (r) return r;
        tqsG.lastError = 0;
        if ((r = hook_section_before(userCtx, i)) || (r = hook_section_after(userCtx, i))) return qw_fail(r);
        tqsG.curSection = (uint16_t)i;
        tqsG.userCtx = userCtx;
        if (tqsG.compressType != 0) {
            // The one-pass run wrote every compressed section as it kept it, so the loop has
            // nothing left to write: the codecs of the type come back without a map (no fix-up
            // table or parameter words, which only a block compressed again would take, each
            // from the target map's list by its block's index) and the section is done.
            if ((r = select_compression(tqsG.compressType, nullptr))) return r;
            tqsG.resumePoint = 0x7FFFFFFFu;
            if ((r = store_section_resume())) return r;
        }
    }
    return tqsG.lastError;
}

uint32_t section_extents(SectionExtent* list, uint32_t capacity) {
    if (capacity < numSlots || tqsG.sectorSz == 0) return qw_fail(QW_ERR_INVALID_OP);
    uint64_t prevEnd = 0;
    for (uint32_t i = 0; i < numSlots; ++i) {
        uint64_t start = slots[i].imageStart;
        if (i > 0 && prevEnd > start) start = prevEnd;
        uint64_t len = ((uint64_t)slots[i].newLen + tqsG.sectorSz - 1) / tqsG.sectorSz * tqsG.sectorSz;
        uint64_t end = start + len;
        // An extent past the 32-bit address space cannot be in flash.
        if (end > 0xFFFFFFFFull) return qw_fail(QW_ERR_INVALID_OP);
        list[i].start = (uint32_t)start;
        list[i].end = (uint32_t)end;
        list[i].size = (uint32_t)(end - start);
        prevEnd = end;
    }
    return 0;
}
