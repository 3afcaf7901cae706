/*
 * Delta-update engine of tollway_ua: public interface.
 *
 * Ground rules
 * - One entry, QW_jNX_Update, called once per partition update on the agent's thread; it runs
 *   to completion and is not re-entrant.
 * - The engine owns no heap, no files and no devices. All its memory comes from the work RAM
 *   of the DeviceDatum (cleared at entry, handed back untouched in ram/ramSize); the delta,
 *   the image, backup blocks, files, progress and traces are reached only through the agent's
 *   call-outs declared below, which the agent defines. Every call-out gets the agent context
 *   (DeviceDatum.userCtx) first.
 * - Results are 0 or a 32-bit code: 0x8000xxxx engine and I/O errors, 0x8001xxxx
 *   deployment-package errors, 0xFFFFFFFF a decompressed length mismatch. A nonzero call-out
 *   result is returned unchanged. The last result is also kept in the engine's last-error word.
 * - Paths and names that cross the boundary are UTF-16 (16-bit units, 0-terminated).
 */
#ifndef FOTA_ENGINE_QW_ENGINE_H
#define FOTA_ENGINE_QW_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t qw_wchar;

/* ---- records the agent hands in ------------------------------------------------------------- */

/* One partition (17 words). The engine reads partition_name, startAddress, mountPoint,
 * sourcePath, targetPath and the low byte of partition_type. */
typedef struct PartitionData {
    const qw_wchar* partition_name;  /* 1: matched against a package's partition names */
    const qw_wchar* partition_name2; /* 2: the same name; not read */
    uint32_t block_size;             /* 3 */
    uint32_t block_size2;            /* 4 */
    uint32_t startAddress;           /* 5: flash address where the image starts */
    uint32_t size;                   /* 6 */
    uint32_t word7;                  /* 7 */
    const qw_wchar* mountPoint;      /* 8: folder the file-system paths are joined to */
    const qw_wchar* sourcePath;      /* 9: or null */
    const qw_wchar* targetPath;      /* 10: or null */
    uint32_t word11, word12;         /* 11, 12 */
    uint32_t partition_type;         /* 13: low byte 0 = image partition */
    uint32_t file_system_type;       /* 14 */
    uint32_t word15, word16;         /* 15, 16 */
    int32_t updated;                 /* 17: agent's own bookkeeping */
} PartitionData;

/* One update (21 words). Both the engine's and the agent's field names are accepted. */
typedef struct DeviceDatum {
    uint32_t op_mode; /* 1 */
    union {
        uint32_t kind;
        uint32_t fs_update;
    };         /* 2: not read */
    void* ram; /* 3 */
    union {
        uint32_t ramSize;
        uint32_t ram_size;
    }; /* 4 */
    union {
        uint32_t numBackupBuffers;
        uint32_t backup_block_count;
    }; /* 5 */
    union {
        const uint32_t* backupBuffers;
        const uint32_t* backup_block_offsets;
    }; /* 6 */
    union {
        uint32_t numPartitions;
        uint32_t partition_count;
    };                                            /* 7 */
    PartitionData* pFirstPartitionData;           /* 8 */
    uint32_t internalRamAddress, internalRamSize; /* 9, 10: not read */
    union {
        const qw_wchar* tempPath;
        const qw_wchar* work_folder;
    };                            /* 11 */
    void* scratch;                /* 12: not read */
    void* scratchLen;             /* 13: not read */
    const uint32_t* componentIds; /* 14 */
    uint32_t numComponentIds;     /* 15 */
    uint32_t componentMask;       /* 16 */
    uint32_t targetInPlace;       /* 17 */
    uint32_t word18;              /* 18: not read */
    uint32_t componentIndex;      /* 19: 0xFFFFFFFF = all */
    union {
        const qw_wchar* deltaName;
        const qw_wchar* delta_name;
    }; /* 20: not read */
    union {
        void* userCtx;
        void* context;
    }; /* 21 */
} DeviceDatum;

/* Operation codes (op_mode). */
enum {
    QW_OP_UPDATE = 0,
    QW_OP_VERIFY = 1,
    QW_OP_DRY_RUN = 2,
    QW_OP_UPDATE_NO_SCOUT = 3,
    QW_OP_REVERSE = 4,
    QW_OP_ONE_PASS = 5,
    QW_OP_VERIFY_TARGET = 6,
    QW_OP_APPLY_SAVED = 100,
    QW_OP_VERIFY_SOURCE = 101,
};

/* ---- entry and queries ----------------------------------------------------------------------- */

/* Applies (or verifies) the delta file read through QW_GetDelta. 0 or a result code. */
uint32_t QW_jNX_Update(DeviceDatum* pDeviceDatum);
/* Copies "7,0,15,51" with its terminator into buf (at least 10 bytes). Returns 0. */
uint32_t engine_version_text(char* buf);
/* Update-installer protocol version and scout version: both 70150. */
uint32_t engine_protocol_version(void);
uint32_t engine_scout_version(void);
/* RAM self-test over the free part of the engine pool (offered to the host). */
uint32_t check_memory(void);

#define QW_ENGINE_VERSION_TEXT "7,0,15,51"
#define QW_PROTOCOL_VERSION 70150u

/* ---- result codes ---------------------------------------------------------------------------- */

#define QW_ERR_NULL_ARGUMENT 0x80000002u /* partition without mount point and source */
#define QW_ERR_LZMA_HEADER 0x8000000Du
#define QW_ERR_POST_WRITE 0x8000000Eu
#define QW_ERR_NO_MEMORY 0x8000001Eu /* pool exhausted */
#define QW_ERR_RAM_CORRUPT 0x8000001Fu
#define QW_ERR_NO_DELTA_READER 0x80000023u
#define QW_ERR_NULL_CALLOUT 0x8000002Bu
#define QW_ERR_BACKUP_ALIGN 0x8000002Cu
#define QW_ERR_START_ALIGN 0x8000002Du
#define QW_ERR_INVALID_OP 0x8000012Du
#define QW_ERR_UNSUPPORTED_COMPRESSION 0x8000012Eu
#define QW_ERR_TOO_FEW_BUFFERS 0x80000130u
#define QW_ERR_SECTOR_SIZE 0x80000131u
#define QW_ERR_REVERSE 0x80000132u
#define QW_ERR_IFS_COMPRESSED 0x80000133u
#define QW_ERR_DELTA_TOO_BIG 0x80000138u
#define QW_ERR_FRAGMENTS 0x8000013Au
#define QW_ERR_TOO_MANY_BUFFERS 0x8000013Bu
#define QW_ERR_DELTA_CORRUPT 0x8000013Cu
#define QW_ERR_NOT_SOURCE 0x8000013Eu
#define QW_ERR_NOT_TARGET 0x8000013Fu
#define QW_ERR_NO_QWLT 0x80000140u
#define QW_ERR_VERSION 0x80000141u
#define QW_ERR_SCOUT_VERSION 0x80000142u
#define QW_ERR_PARTITION_MISMATCH 0x80000143u
#define QW_ERR_TARGET_MISMATCH 0x80000144u /* image written or reproduced is not the delta's target */
#define QW_ERR_IMPOSSIBLE_SIZE 0x80000145u /* size or offset the partition cannot hold */
#define QW_ERR_DP_BUFFER_SMALL 0x80010012u
#define QW_ERR_DP_DATA_POSITION 0x80010013u
#define QW_ERR_DP_COMPONENT_RANGE 0x80010014u
#define QW_ERR_DP_HEADER 0x80010025u
#define QW_ERR_DP_SIGNATURE 0x80010026u
#define QW_ERR_DP_VERSION 0x8001002Au
#define QW_ERR_DP_NO_NTH_COMPONENT 0x8001006Cu
#define QW_ERR_DP_NO_COMPONENT 0x80010098u
#define QW_ERR_LENGTH_MISMATCH 0xFFFFFFFFu

/* ---- call-outs the agent defines -------------------------------------------------------------- */

/* Reads size bytes of the delta file at offset. 0, 0x800000CD (no file), 0x80000023 (short). */
uint32_t QW_GetDelta(void* ctx, void* buf, uint32_t offset, uint32_t size);
/* Maps a package component offset; the agent stores it unchanged. */
uint32_t QW_MapComponentOffset(void* ctx, uint32_t offset, uint32_t* out);
/* Progress of this partition, 0-100; the result is not used. */
uint32_t QW_Progress(void* ctx, uint32_t percent);
/* Watchdog kick inside long loops; a nonzero result stops the step. */
uint32_t engine_watchdog_callout(void);
/* Engine trace lines; results are not used. */
uint32_t QW_Trace(void* ctx, const char* fmt, ...);
uint32_t QW_TraceUnicode(void* ctx, const qw_wchar* fmt, ...);

/* Flash and backup blocks. */
uint32_t QW_GetBlockSize(void);
uint32_t QW_ReadImage(void* ctx, void* buf, uint32_t address, uint32_t size);
uint32_t QW_ReadSourceImage(void* ctx, void* buf, uint32_t address, uint32_t size);
uint32_t QW_WriteImage(void* ctx, uint32_t address, const void* buf);      /* one block */
uint32_t QW_WriteBackupBlock(void* ctx, uint32_t offset, const void* buf); /* one block */
uint32_t QW_ReadBackupBlock(void* ctx, void* buf, uint32_t offset, uint32_t size);

/* Files (modes of QW_OpenFile: 0 read, 1 write creating, 2 read-write creating). */
uint32_t QW_OpenFile(void* ctx, const qw_wchar* path, uint32_t mode, uint32_t* handle);
uint32_t QW_CloseFile(void* ctx, uint32_t handle);
uint32_t QW_ReadFile(void* ctx, uint32_t handle, uint32_t position, void* buf, uint32_t size);
uint32_t QW_WriteFile(void* ctx, uint32_t handle, uint32_t position, const void* buf, uint32_t size);
uint32_t QW_SyncFile(void* ctx, uint32_t handle);
uint32_t QW_GetFileSize(void* ctx, uint32_t handle); /* the size, or 0x800000D2 */
uint32_t QW_ResizeFile(void* ctx, uint32_t handle, uint32_t size);
uint32_t QW_DeleteFile(void* ctx, const qw_wchar* path);
uint32_t QW_MoveFile(void* ctx, const qw_wchar* from, const qw_wchar* to);
uint32_t QW_CopyFile(void* ctx, const qw_wchar* from, const qw_wchar* to);
uint32_t QW_Unlink(void* ctx, const qw_wchar* path);
uint32_t QW_Link(void* ctx, const qw_wchar* link, const qw_wchar* reference);
uint32_t QW_VerifyLinkReference(void* ctx, const qw_wchar* link, const qw_wchar* reference);
uint32_t QW_CreateFolder(void* ctx, const qw_wchar* path);
uint32_t QW_DeleteFolder(void* ctx, const qw_wchar* path);
uint32_t QW_SetFileAttributes(void* ctx, const qw_wchar* path, uint32_t length, const uint8_t* attributes);
uint32_t QW_GetAvailableFreeSpace(void* ctx, const qw_wchar* partition_name, uint32_t* bytes);

#ifdef __cplusplus
}
#endif

#endif
