/*
 * In-place image planning: reads a section's control streams (stream 2 held whole, stream 3
 * read in order) into the plan: write order, buffer runs, sector signatures, the move table
 * with its chunks, and the per-sector records the apply engine resumes from. All tables come
 * from the engine pool. Counts and positions read from the streams are checked against the
 * tables they fill; a delta that does not fit them is refused as corrupt.
 */
#ifndef FOTA_ENGINE_QW_PLAN_H
#define FOTA_ENGINE_QW_PLAN_H

#include <stdint.h>

#include "qw_stream.h"

#pragma pack(push, 4)
struct PlanMove {
    uint32_t src, dst, len;
};
struct PlanChunk {
    uint32_t srcStart, firstMove, count;
};
struct BufferRun {
    uint16_t first; /* first rank of the run */
    uint16_t held;
    uint16_t step;
    uint16_t pad;
    uint32_t bytes;
};
struct SectorItem {
    uint32_t w[16];
};

struct UpdatePlan {
    uint32_t numTargetSectors, numSourceSectors, numOrdered, numChunks;
    uint32_t sourceTotal, targetTotal, maxSectorPlus4;
    uint32_t curSector, orderIndex;
    int32_t pieceBytes;
    uint32_t pieceSkip, pieceMoves, end_sect, start_sect, srcStart, srcEnd, srcRank;
    uint32_t pieceStartMove, pieceStartSkip; /* where the piece that plan_next_piece gave begins */
    DeltaStream* control;
    ByteBuffer* lists;
    uint32_t listWords[3];
    PlanMove* moves;
    uint32_t numMoves, maxMoves;
    PlanMove* curMove;
    PlanChunk* chunks;
    uint32_t numChunks2, maxChunks;
    PlanChunk* cachedChunk;
    PlanMove* cachedMove;
    /* section tables */
    SectorItem* sectorItems;
    uint16_t* sectorOrder;
    uint16_t* sectorRank;     /* index -1 is valid */
    uint32_t* bufferRunFirst; /* per buffer, the index of its first run record */
    uint32_t* bufferRunCount; /* per buffer, its number of records */
    BufferRun* runRecords;
    uint32_t numRunRecords, maxRunRecords;
    uint32_t* newSectorSigs;
    uint32_t* oldSectorSigs;
    uint32_t literalTotal, addTotal;
    /* compressed sections: where each source sector's part of the source view begins, S + 1
     * words ending with the view's length (null for plain sections) */
    const uint32_t* sourceBounds;
};
#pragma pack(pop)

/* Builds the plan of the current section from its streams 2 and 3 (full = 0: order, buffer
 * runs and signatures only). 0 or the engine's error, also in lastError. */
uint32_t plan_build(UpdatePlan* et, DeltaStream* lists, DeltaStream* control, uint32_t totalBuffers,
                    int full);
void plan_select_sector(UpdatePlan* et, uint32_t orderPos);
int plan_next_piece(UpdatePlan* et);
void plan_locate_source(UpdatePlan* et, uint32_t position);
int32_t plan_source_to_target(UpdatePlan* et, uint32_t position);
int32_t plan_target_to_source(UpdatePlan* et, uint32_t position);

#endif
