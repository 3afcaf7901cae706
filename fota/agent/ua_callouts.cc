// The agent's side of the engine boundary: the two entry wrappers that build the
// partition data and the device-data record, and the call-outs for the delta, the image,
// backup blocks, progress and traces.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qw_engine.h"
#include "ua.h"
#include "ua_io.h"

static const uint32_t kBackupBlockOffsets[4] = {0x0, 0x40000, 0x80000, 0xC0000};

void convert_char_to_unicode(const char* text, uint16_t* dst) {
    size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i < UA_PATH_CHARS - 1; ++i) dst[i] = (uint8_t)text[i];
    dst[i] = 0;
}

void convert_unicode_to_char(const uint16_t* text, char* dst) {
    size_t i = 0;
    for (; text != nullptr && text[i] != 0 && i < UA_PATH_CHARS - 1; ++i) {
        char c = (char)(text[i] & 0xFF);
        dst[i] = c == '\\' ? '/' : c;
    }
    dst[i] = '\0';
    ua_log("<2>UA/ERROR(%s)  %s : %s\n", "convert_unicode_to_char", "convert_unicode_to_char", dst);
}

static PartitionContext* pctx(void* ctx) {
    return static_cast<PartitionContext*>(ctx);
}

uint32_t QW_ImageUpdateMain(PartitionContext* ctx) {
    printf("PT_FOTA = %d\n", 0);
    static uint16_t name[UA_PATH_CHARS], root[UA_PATH_CHARS];
    convert_char_to_unicode(ctx->record->name, name);
    ua_log("<2>UA/(%s)  uPartitionName[%s]\n", "QW_ImageUpdateMain", ctx->record->name);
    convert_char_to_unicode("/", root);
    PartitionData pd;
    memset(&pd, 0, sizeof pd);
    pd.partition_name = name;
    pd.partition_name2 = name;
    pd.block_size = QW_GetBlockSize();
    pd.block_size2 = 0x1000;
    pd.startAddress = 0;
    pd.size = ctx->record->size;
    pd.mountPoint = root;
    pd.partition_type = 0;
    pd.file_system_type = 0;
    pd.word15 = 4;
    pd.word16 = 2;
    pd.updated = -1;
    uint32_t r = QW_UpdateImage(ctx, &pd);
    ua_log("<2>UA/(%s)  pCustomerPartData.updated = %d, rest = %d\n", "QW_ImageUpdateMain", pd.updated, -1);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  -- ret=%d\n", "QW_ImageUpdateMain", (int)r);
    return r;
}

// The caller's scratch words the record points at; they live for the engine call.
struct DatumScratch {
    uint32_t words[4] = {0, 0, 0, 0};
    uint32_t* words_addr = words;
    uint32_t len = 4;
    uint32_t component = 0;
};

// Fills the words the two kinds of update share.
static void fill_datum(DeviceDatum* dd, PartitionContext* ctx, PartitionData* pd, void* ram, uint16_t* delta,
                       DatumScratch* scr) {
    memset(dd, 0, sizeof *dd);
    dd->op_mode = ctx->op_mode;
    dd->ram = ram;
    dd->ram_size = UA_WORK_RAM_SIZE;
    dd->partition_count = 1;
    dd->pFirstPartitionData = pd;
    dd->scratch = &scr->words_addr;
    dd->scratchLen = &scr->len;
    dd->componentIds = &scr->component;
    dd->numComponentIds = 1;
    dd->componentMask = 0xFFFFFFFF;
    dd->targetInPlace = 1;
    dd->word18 = 0;
    dd->componentIndex = 0xFFFFFFFF;
    dd->delta_name = delta;
    dd->context = ctx;
}

uint32_t QW_UpdateImage(PartitionContext* ctx, PartitionData* pd) {
    void* ram = calloc(1, UA_WORK_RAM_SIZE);
    if (ram == nullptr) {
        ua_log("<2>UA/ERROR(%s)  cannot allocate the engine's work memory\n", "QW_UpdateImage");
        return 0x8000001E;
    }
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  ++\n", "QW_UpdateImage");
    static uint16_t delta[UA_PATH_CHARS];
    convert_char_to_unicode(ctx->record->delta, delta);
    if (ua_log_mask & UA_MASK_DETAIL)
        ua_log("<2>UA/Level(%s)  Delta file name-%s\n", "QW_UpdateImage", ctx->record->delta);
    DatumScratch scratch;
    DeviceDatum dd;
    fill_datum(&dd, ctx, pd, ram, delta, &scratch);
    dd.fs_update = 0;
    dd.backup_block_count = 4;
    dd.backup_block_offsets = kBackupBlockOffsets;
    dd.work_folder = nullptr;
    printf("pDeviceDatum.pFirstPartitionData->partition_name: %s\n", ctx->record->name);
    printf("pDeviceDatum.pFirstPartitionData->partition_type: %d\n", (int)pd->partition_type);
    printf("pDeviceDatum.pFirstPartitionData->file_system_type: %d\n", (int)pd->file_system_type);
    ua_log("<2>UA/(%s)  op_mode = %d \n", "QW_UpdateImage", (int)dd.op_mode);
    uint32_t r = QW_jNX_Update(&dd);
    free(ram);
    ua_log("<2>UA/(%s)  return value from QW_jNX_Update: 0x%x\n", "QW_UpdateImage", r);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  -- ret=%d\n", "QW_UpdateImage", (int)r);
    return r;
}

uint32_t QW_FSUpdateMain(PartitionContext* ctx) {
    static uint16_t name[UA_PATH_CHARS], mount[UA_PATH_CHARS];
    convert_char_to_unicode(ctx->record->name, name);
    convert_char_to_unicode(ctx->record->device, mount);
    ua_log("<2>UA/(%s)  Partition name(%s), mount point(%s)\n", "QW_FSUpdateMain", ctx->record->name,
           ctx->record->device);
    PartitionData pd;
    memset(&pd, 0, sizeof pd);
    pd.partition_name = name;
    pd.partition_name2 = name;
    pd.block_size = QW_GetBlockSize();
    pd.block_size2 = QW_GetBlockSize();
    pd.size = 0x80000000;
    pd.mountPoint = mount;
    pd.partition_type = 1;
    pd.file_system_type = 8;
    pd.word15 = 2;
    pd.word16 = 2;
    pd.updated = -1;
    uint32_t r = QW_UpdateFS(ctx, &pd);
    ua_log("<2>UA/ERROR(%s)  pCustomerPartData.updated = %ld, rest = %ld\n", "QW_FSUpdateMain",
           (long)pd.updated, -1L);
    return r;
}

uint32_t QW_UpdateFS(PartitionContext* ctx, PartitionData* pd) {
    void* ram = calloc(1, UA_WORK_RAM_SIZE);
    if (ram == nullptr) {
        ua_log("<2>UA/ERROR(%s)  cannot allocate the engine's work memory\n", "QW_UpdateFS");
        return 0x8000001E;
    }
    static uint16_t work[UA_PATH_CHARS], delta[UA_PATH_CHARS];
    bool has_work = ctx->record->work_path != nullptr;
    if (has_work) convert_char_to_unicode(ctx->record->work_path, work);
    convert_char_to_unicode(ctx->record->delta, delta);
    DatumScratch scratch;
    DeviceDatum dd;
    fill_datum(&dd, ctx, pd, ram, delta, &scratch);
    dd.fs_update = 1;
    dd.backup_block_count = 0;
    dd.backup_block_offsets = nullptr;
    dd.work_folder = has_work ? work : nullptr;
    ua_log("<2>UA/ERROR(%s)  pDeviceDatum.pFirstPartitionData->partition_name: %s\n", "QW_UpdateFS",
           ctx->record->name);
    ua_log("<2>UA/ERROR(%s)  pDeviceDatum.pFirstPartitionData->partition_type: %d\n", "QW_UpdateFS",
           (int)pd->partition_type);
    ua_log("<2>UA/ERROR(%s)  pDeviceDatum.pFirstPartitionData->file_system_type: %d\n", "QW_UpdateFS",
           (int)pd->file_system_type);
    ua_log("<2>UA/ERROR(%s)  op_mode = %d \n", "QW_UpdateFS", (int)dd.op_mode);
    uint32_t r = QW_jNX_Update(&dd);
    free(ram);
    ua_log("<2>UA/ERROR(%s)  return value from QW_jNX_Update: 0x%x\n", "QW_UpdateFS", r);
    if (has_work) {
        char flags[512], p[4096];
        snprintf(flags, sizeof flags, "%s/flagsFile", ctx->record->work_path);
        int u = ua_unlink(ua_path(flags, p, sizeof p));
        ua_log("<2>UA/ERROR(%s)  return value from unlink(%s): 0x%x\n", "QW_UpdateFS", flags, (unsigned)u);
    }
    return r;
}

extern "C" uint32_t QW_GetDelta(void* ctx, void* buf, uint32_t offset, uint32_t size) {
    printf("%s: offset 0x%lx(%ld), size 0x%lx(%ld)\n", "QW_GetDelta", (unsigned long)offset, (long)offset,
           (unsigned long)size, (long)size);
    char p[4096];
    // Opened without blocking and refused unless it is a regular file: a FIFO or a device
    // in the delta's place must not hold the agent.
    int fd = open(ua_path(pctx(ctx)->record->delta, p, sizeof p), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ua_log("<2>UA/ERROR(%s)  %s is not a regular file, refused\n", "QW_GetDelta",
               pctx(ctx)->record->delta);
        close(fd);
        return 0x800000CD;
    }
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        printf("%s: open file %s failed.\n", "QW_GetDelta", pctx(ctx)->record->delta);
        return 0x800000CD;
    }
    if (fseek(f, (long)offset, SEEK_SET) != 0) {
        fclose(f);
        return 0x80000023;
    }
    uint32_t r = 0;
    if (fread(buf, 1, size, f) != size) {
        printf("%s: error in read size\n", "QW_GetDelta");
        r = 0x80000023;
    }
    fclose(f);
    return r;
}

extern "C" uint32_t QW_Progress(void* ctx, uint32_t percent) {
    printf("%s: (%lu %%)\n", "QW_Progress", (unsigned long)percent);
    return pctx(ctx)->progress ? pctx(ctx)->progress(pctx(ctx), percent) : 0;
}

extern "C" uint32_t QW_GetBlockSize(void) {
    printf("%s: returning 0x%x (%d)\n", "QW_GetBlockSize", UA_BLOCK_SIZE, (int)UA_BLOCK_SIZE);
    return UA_BLOCK_SIZE;
}

extern "C" uint32_t QW_ReadImage(void* ctx, void* buf, uint32_t address, uint32_t size) {
    if (pctx(ctx)->read_block == nullptr) return UA_ERR_IO;
    return pctx(ctx)->read_block(pctx(ctx), static_cast<uint8_t*>(buf), address, size);
}

extern "C" uint32_t QW_ReadSourceImage(void* ctx, void* buf, uint32_t address, uint32_t size) {
    return QW_ReadImage(ctx, buf, address, size);
}

extern "C" uint32_t QW_WriteImage(void* ctx, uint32_t address, const void* buf) {
    if (pctx(ctx)->write_block == nullptr) return UA_ERR_IO;
    return pctx(ctx)->write_block(pctx(ctx), address, static_cast<const uint8_t*>(buf));
}

// Backup blocks are the engine's only way back after a power loss: a block that did not
// reach the work file completely is a failure, never a success.
extern "C" uint32_t QW_WriteBackupBlock(void* ctx, uint32_t offset, const void* buf) {
    if (ua_log_mask & UA_MASK_BACKUP)
        ua_log("<2>UA/Level(%s)  offset 0x%lx(%ld), size 0x%lx(%ld)\n", "QW_WriteBackupBlock",
               (unsigned long)offset, (long)offset, (unsigned long)UA_BLOCK_SIZE, (long)UA_BLOCK_SIZE);
    char p[4096];
    int fd = ua_open(ua_path(pctx(ctx)->record->work_path, p, sizeof p), O_WRONLY);
    if (fd < 0) return 0x80000000;
    uint32_t r = 0;
    if (ua_pwrite(fd, buf, UA_BLOCK_SIZE, offset) != (ssize_t)UA_BLOCK_SIZE) {
        ua_log("<2>UA/ERROR(%s)  error in write size\n", "QW_WriteBackupBlock");
        r = 0x80000000;
    }
    if (fsync(fd) != 0) r = 0x80000000;
    ua_close(fd);
    return r;
}

extern "C" uint32_t QW_ReadBackupBlock(void* ctx, void* buf, uint32_t offset, uint32_t size) {
    if (ua_log_mask & UA_MASK_BACKUP)
        ua_log("<2>UA/Level(%s)  offset 0x%lx(%ld), size 0x%lx(%ld)\n", "QW_ReadBackupBlock",
               (unsigned long)offset, (long)offset, (unsigned long)size, (long)size);
    char p[4096];
    FILE* f = fopen(ua_path(pctx(ctx)->record->work_path, p, sizeof p), "r");
    if (f == nullptr) {
        ua_log("<2>UA/ERROR(%s)  open file %s failed.\n", "QW_ReadBackupBlock", pctx(ctx)->record->work_path);
        return 0x80000000;
    }
    ua_log("<2>UA/All(%s)  open %s file success\n", "QW_ReadBackupBlock", pctx(ctx)->record->work_path);
    size_t got = 0;
    if (fseek(f, (long)offset, SEEK_SET) == 0) got = fread(buf, 1, size, f);
    if (got != size) {
        // Past the end of the work file there is no backup yet (a fresh work file is
        // empty); those bytes read as zero rather than as whatever the buffer held.
        ua_log("<2>UA/ERROR(%s)  error in read size\n", "QW_ReadBackupBlock");
        memset(static_cast<uint8_t*>(buf) + got, 0, size - got);
    }
    fclose(f);
    return 0;
}

extern "C" uint32_t engine_watchdog_callout(void) {
    return 0;
}

extern "C" uint32_t QW_Trace(void* ctx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    return 0;
}

// The format arrives widened to UTF-16; it is narrowed back before printing so that the
// line reads as text (string arguments are printed as given).
extern "C" uint32_t QW_TraceUnicode(void* ctx, const qw_wchar* fmt, ...) {
    char narrow[UA_PATH_CHARS * 2];
    size_t i = 0;
    for (; fmt != nullptr && fmt[i] != 0 && i < sizeof narrow - 1; ++i) narrow[i] = (char)(fmt[i] & 0xFF);
    narrow[i] = '\0';
    // Only the text is printed: the arguments' types in a widened format are the
    // engine's, and printing them through a narrowed format could misread them.
    printf("%s", narrow);
    return 0;
}

extern "C" uint32_t QW_MapComponentOffset(void* ctx, uint32_t offset, uint32_t* out) {
    *out = offset;
    return 0;
}
