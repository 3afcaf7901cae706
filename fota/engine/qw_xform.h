/*
 * Code-aware transforms: while moved bytes are copied, the branches, PC-relative loads,
 * pointers and self-relative offsets that leave their move are found, their address mapped
 * from source to target and re-encoded, candidate by candidate as the delta's selector says.
 * The address-range tables and the selector come from stream 1, the mapping from streams 4
 * and 5 (qw_addrmap). Everything lives in the engine pool.
 */
#ifndef FOTA_ENGINE_QW_XFORM_H
#define FOTA_ENGINE_QW_XFORM_H

#include <stdint.h>

struct XContext;
struct DeltaStream;
struct UpdatePlan;

/* Reads a section's mapping and region data: from stream 1 (at its start, before the add
 * bytes) the address-range lists and the region table, the mapping from streams 4 and 5.
 * *out is null when the section has no code regions (nothing to transform). 0 or the
 * engine's error. */
uint32_t xform_load(DeltaStream* stream1, DeltaStream* streams, const UpdatePlan* et, XContext** out);
/* Before target positions [start, ...) of sector s are made in buf (buf[0] = start): the
 * sector's selector checkpoint and literal-pool window. */
void prepare_range(XContext* x, uint32_t sector, uint8_t* buf, uint32_t start);
/* The direction of the following runs: forward (source to target) or backward (a written
 * target turned back into the moved source data). */
void init_apply_context(XContext* x, bool backward);
/* The move the next transforms run over (copy false: a gap between moves, or a run of the
 * move that is not a copy). */
void start_move(XContext* x, bool copy, uint32_t moveTarget, uint32_t moveLength, int32_t disp);
/* Runs the transforms over [start, end) of the buffer: a copy run of the move {target
 * position, length, displacement}, or (copy false) a gap between moves (displacement 0) or a
 * run of the move that is not a copy. 0 or lastError. */
uint32_t dispatch_transforms(XContext* x, uint32_t start, uint32_t end, bool copy, uint32_t moveTarget,
                             uint32_t moveLength, int32_t disp);

#endif
