// Image driver: validates an image delta against the device (buffers, block size,
// alignment, versions, signature) before its sections are applied in place.
#include "qw_internal.h"

namespace {
uint32_t progress_image(uint32_t percent) {
    if (!(tqsG.flags & QW_F_NO_PROGRESS)) (void)QW_Progress(tqsG.userCtx, percent);
    uint32_t r = engine_watchdog_callout();
    tqsG.lastError = r;
    return r;
}

uint32_t read_source(uint32_t address, void* buf, uint32_t size) {
    if (size == 0) return 0;
    return QW_ReadImage(tqsG.userCtx, buf, address, size);
}

uint32_t read_source2(uint32_t address, void* buf, uint32_t size) {
    if (size == 0) return 0;
    return QW_ReadSourceImage(tqsG.userCtx, buf, address, size);
}

uint32_t write_target_placeholder(uint32_t, const uint8_t*) { return qw_fail(QW_ERR_INVALID_OP); }

uint32_t check_backup_alignment(const uint32_t* addrs, uint32_t count, uint32_t blockSize) {
    for (uint32_t i = 0; i < count; ++i) {
        if (blockSize == 0 || addrs[i] % blockSize) {
            QW_TRACE("Tollway: backup sector %d at address 0x%08x is not block size aligned", i, addrs[i]);
            return qw_fail(QW_ERR_BACKUP_ALIGN);
        }
    }
    return 0;
}
}  // namespace

uint32_t update_image(void* userCtx, uint32_t startAddress, uint32_t partitionSize, void* ram, uint32_t ramSize,
                      void* internalRam, uint32_t internalRamSize, const uint32_t* backupBuffers,
                      uint32_t numBackupBuffers, uint32_t op, uint32_t* resume) {
    (void)partitionSize;
    (void)resume;
    if (op == QW_OP_APPLY_SAVED) {
        QW_TRACE("Tollway: Invalid operation number %d\n", op);
        return qw_fail(QW_ERR_INVALID_OP);
    }
    uint32_t runOp = (op == QW_OP_VERIFY_TARGET || op == QW_OP_VERIFY_SOURCE) ? QW_OP_VERIFY : op;

    // The state is cleared per image; what the sequencing owns survives.
    uint32_t keptFlags = tqsG.flags & 0x07FFFF00u, keptOffset = tqsG.deltaOffset;
    Progress keptProgress = tqsG.prog;
    mem_set(&tqsG, 0, sizeof tqsG);
    tqsG.flags = keptFlags;
    tqsG.deltaOffset = keptOffset;
    tqsG.prog = keptProgress;
    tqsG.curSection = 0;
    tqsG.userCtx = userCtx;
    tqsG.op = (uint8_t)runOp;
    mal_create(ram, ramSize);
    region_create(internalRam, internalRamSize);
    install_delta_reader();

    uint8_t* raw = (uint8_t*)mal_allocate(QW_IMAGE_HEADER_SIZE);
    if (!raw) return QW_ERR_NO_MEMORY;
    uint32_t r = delta_read(raw, 0, QW_IMAGE_HEADER_SIZE), length = 0;
    if (r) return r;
    ImageHeader* h = parse_image_header(raw, &length);
    if (!h) return tqsG.lastError;
    if (tqsG.lastError) return tqsG.lastError;
    if (h->w[IH_FLAGS2] & QW_F2_STREAMED) {
        QW_TRACE("Tollway: streamed image deltas are not supported by this build\n");
        return qw_fail(QW_ERR_INVALID_OP);
    }
    if (h->w[IH_NEW_SIZE] == 0) return tqsG.lastError;

    if (tqsG.flags2 & QW_F2_WATCHDOG1) QW_TRACE("WatchDog option 1 is set\n");
    if (tqsG.flags2 & QW_F2_WATCHDOG2) QW_TRACE("WatchDog option 2 is set\n");
    if (tqsG.flags2 & QW_F2_WATCHDOG3) QW_TRACE("WatchDog option 3 is set\n");

    tqsG.sectorSz = h->w[IH_SECTOR_SIZE];
    tqsG.sectorSz2 = h->w[IH_WORD15];
    if (numBackupBuffers < h->w[IH_NUM_BUFFERS]) {
        QW_TRACE("Tollway: number of buffer not match, delta created with = %d, given = %d\n", h->w[IH_NUM_BUFFERS],
                 numBackupBuffers);
        return qw_fail(QW_ERR_TOO_FEW_BUFFERS);
    }
    tqsG.readSource = read_source;
    tqsG.readSource2 = read_source2;
    tqsG.progress = progress_image;
    tqsG.writeTarget = write_target_placeholder;
    if ((r = engine_init())) return r;
    if (runOp > QW_OP_ONE_PASS) {
        QW_TRACE("Tollway: Invalid operation number %d\n", op);
        return qw_fail(QW_ERR_INVALID_OP);
    }
    tqsG.op = (uint8_t)runOp;
    install_delta_reader();
    DeltaPrefix p;
    parse_prefix(raw, &p);
    if ((r = check_delta_header(&p, 0x7FFFFFFFu))) return r;
    tqsG.littleEndian = (tqsG.flags & QW_F_LITTLE_ENDIAN) ? 1 : 0;

    uint32_t blockSize = QW_GetBlockSize();
    if ((r = check_backup_alignment(backupBuffers, backupBuffers ? numBackupBuffers : 0, blockSize))) return r;
    parse_size_record(raw);
    uint32_t blocks = blockSize ? tqsG.sectorSz / blockSize : 0;
    if (blockSize == 0 || blocks == 0 || blocks * blockSize != tqsG.sectorSz) {
        QW_TRACE("Tollway: Error in sector size match. delta created with sector size 0x%08x, given 0x%08x as the number of blocks and QW_GetBlockSize returned 0x%08x\n",
                 tqsG.sectorSz, blocks, blockSize);
        return qw_fail(QW_ERR_SECTOR_SIZE);
    }
    if (startAddress % blockSize) {
        QW_TRACE("Tollway: rom_start_address is NOT sector aligned\n");
        return qw_fail(QW_ERR_START_ALIGN);
    }
    if (runOp == QW_OP_REVERSE) {
        QW_TRACE("Tollway: Can not do reverse update as KVD does not support it.\n");
        return qw_fail(QW_ERR_REVERSE);
    }
    // Applying sections in place comes with the in-place update.
    QW_TRACE("Tollway: in-place image sections are not supported by this build\n");
    return qw_fail(QW_ERR_INVALID_OP);
}
