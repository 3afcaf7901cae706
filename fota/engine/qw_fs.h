/*
 * File-system update: the records of a file-system delta (decoded metadata) and the checks
 * that keep every name and link inside the tree it is joined to.
 */
#ifndef FOTA_ENGINE_QW_FS_H
#define FOTA_ENGINE_QW_FS_H

#include <stdint.h>

#include "qw_internal.h"

#define QW_FS_HEADER_SIZE 56u
#define QW_FS_DONE 0x3FFFFFFFu
#define QW_FS_KEEP_NAME 0x80000000u
#define QW_FS_OPTIONAL 0x40000000u
#define QW_FS_SIZE(w) ((w)&0x3FFFFFFFu)

enum { FS_M = 0, FS_P, FS_N, FS_D, FS_F, FS_C, FS_U, FS_L, FS_COUNTS };

/* Records live in the engine pool, which aligns to 4 bytes (the target is 32-bit). */
#pragma pack(push, 4)
/* A patched (first P) or moved file. Strings point into the metadata's string area. */
typedef struct FsFile {
    uint32_t srcCrc, dstCrc;
    int32_t diff;
    uint32_t sizeFlags;
    uint32_t deltaLen;
    const uint8_t* attr;
    const uint8_t* targetName;
    const uint8_t* sourceName;
} FsFile;

/* A new file (first N), created folder (next C) or created link (last L). */
typedef struct FsItem {
    uint32_t crc;
    uint32_t sizeFlags;
    uint32_t streamLen;
    const uint8_t* attr;
    const uint8_t* name;
    const uint8_t* reference;
} FsItem;

typedef struct FsRecords {
    uint32_t n[FS_COUNTS];
    FsFile* files; /* P + M */
    FsItem* items; /* N + C + L */
    const uint8_t* meta;
    uint32_t* names; /* offsets in meta: U links to remove, D files to delete, F folders to delete */
} FsRecords;
#pragma pack(pop)

/* Counts from header bytes 40-55 (M, P, N, D, F, C, U, L). */
void fs_counts(const uint8_t* header, uint32_t n[FS_COUNTS]);
/* Fills the records from the decoded metadata (len bytes, its string area first) and the
 * signatures; refuses with QW_ERR_DELTA_CORRUPT a table, string or attribute block outside
 * the metadata, and any name or link reference that could leave the tree. Arrays come from
 * the pool. */
uint32_t fs_parse(const uint8_t* meta, uint32_t len, uint32_t strSize, const uint32_t* sigs, FsRecords* out);
/* 1 when a relative name stays inside the tree it is joined to. */
int fs_name_safe(const uint8_t* str, const uint8_t* end);
/* 1 when a link named name with this reference points inside the tree. */
int fs_link_safe(const uint8_t* name, const uint8_t* reference, const uint8_t* end);

#endif
