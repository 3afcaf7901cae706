// The partition table and the four per-type update procedures with their recovery marks.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ua.h"
#include "ua_io.h"

PartitionRecord partition_table[UA_PARTITION_COUNT] = {
    {"Ua", 0, "/", "/data/fota/backup.ua", "/data/fota/delta.ua", "/data/fota/fota_ua", 0xBACEA000,
     0xDEADA000, 0, 1},
    {"Sbl", 0, "/dev/block/qfl2", "/dev/block/qfl3", "/data/fota/delta.sbl", "/data/fota/fota_sbl",
     0xBACEB001, 0xDEADB001, 0, 3},
    {"Kernel", 0, "/dev/block/qfl7", "/dev/block/qfl8", "/data/fota/delta.kernel", "/data/fota/fota_kernel",
     0xBACEE002, 0xDEADE002, 0, 2},
    {"Modem", 0, "/dev/block/qfl5", "/data/fota/backup.modem", "/data/fota/delta.modem",
     "/data/fota/fota_modem", 0xBACEF003, 0xDEADF003, 0, 0},
    {"Platform", 0, "/", "/data/fota/backup.platform", "/data/fota/delta.platform",
     "/data/fota/fota_platform", 0xFFFFFFFF, 0xDEADF004, 0, 1},
    {"Kzc", 0, "/", "/data/fota/backup.kzc", "/data/fota/delta.kzc", "/data/fota/fota_kzc", 0xFFFFFFFF,
     0xDEADF005, 0, 1},
};

static void unlink_path(const char* path) {
    char p[4096];
    ua_unlink(ua_path(path, p, sizeof p));
}

void InitPartitionContext(PartitionContext* ctx, int index, int mode) {
    PartitionRecord* r = &partition_table[index];
    if (r->update_type != 1) r->size = qfldevice_get_size(r->device);
    ctx->record = r;
    ctx->op_mode = (uint32_t)mode;
    ctx->progress = gui_progress;
    ctx->ram_image = nullptr;
    ctx->read_block = nullptr;
    ctx->write_block = nullptr;
    if (r->update_type == 0 || r->update_type == 2) {
        ctx->read_block = nand_read_block;
        ctx->write_block = nand_write_block;
    } else if (r->update_type == 3) {
        ctx->read_block = ram_read_block;
        ctx->write_block = ram_write_block;
    }
    if (mode == 1 || mode == 2) ctx->write_block = noop_write_block;
}

// Common start of the raw procedures: 0 to go on, 1 on failure, 2 when there is no delta.
static int raw_start(PartitionContext* ctx, const char* proc, bool say_on_stdout) {
    PartitionRecord* r = ctx->record;
    if (!r->present) {
        ua_log("<2>UA/All(%s)  %s Delta does NOT exist! Skip.\n", proc, r->name);
        if (say_on_stdout)
            printf("[FOTA] [%s] Delta does NOT exist! Skip. [function: %s()]\n", r->name, proc);
        return 2;
    }
    if (CheckPathExistence(r->work_path) == 1) unlink_path(r->work_path);
    return create_empty_file(r->work_path) == 0 ? 0 : 1;
}

// Sets the mark; a mark that cannot be written fails the partition before flash changes.
static int set_mark(uint32_t value) {
    return mark_common_recovery(value);
}

// Update pass of a raw partition with a backup: restore it first when an earlier update of
// it was interrupted, else take a fresh backup; then mark it as being updated. Any failure
// leaves the partition as it was and fails the partition.
static int protect_partition(PartitionRecord* r, int (*restore)(const char*, const char*),
                             int (*backup)(const char*, const char*), const char* proc) {
    int b;
    if (read_common_recovery_mark() == r->update_mark) {
        b = restore(r->backup, r->device);
    } else {
        b = set_mark(r->backup_mark);
        if (b == 0) b = backup(r->device, r->backup);
    }
    if (b == 0) b = set_mark(UA_MARK_CLEAR);
    if (b == 0) b = set_mark(r->update_mark);
    if (b != 0)
        ua_log("<2>UA/ERROR(%s)  %s backup or restore failed, partition left as it was\n", proc, r->name);
    return b;
}

// A verify pass that finds the partition is not the delta's source may find it is already
// its target: the power failed after the update but before the delta was removed. The
// partition is then done; running the update again could only fail.
static int verify_or_done(PartitionContext* ctx, int result) {
    if (ctx->op_mode != 1 || (uint32_t)result != 0x8000013Eu) return result;
    ctx->op_mode = 6;
    int target = (int)QW_ImageUpdateMain(ctx);
    ctx->op_mode = 1;
    if (target != 0) return result;
    PartitionRecord* r = ctx->record;
    ua_log("<2>UA/All(%s)  %s is already updated, delta removed\n", "verify_or_done", r->name);
    unlink_path(r->delta);
    if (r->update_type == 0) unlink_path(r->backup);
    r->present = 0;
    --gv_update_remain;
    return 0;
}

// The engine's run for a partition. In the verify pass, a delta whose source checks out is
// also run dry: the engine reproduces the target without writing and compares it with the
// delta's signatures, so that a delta that cannot give its target is refused while the
// partition is still untouched.
static int run_engine(PartitionContext* ctx) {
    int result = verify_or_done(ctx, (int)QW_ImageUpdateMain(ctx));
    if (result != 0 || ctx->op_mode != 1 || !ctx->record->present) return result;
    ctx->op_mode = 2;
    result = (int)QW_ImageUpdateMain(ctx);
    ctx->op_mode = 1;
    if (result != 0)
        ua_log("<2>UA/ERROR(%s)  %s delta does not give its target (0x%x), refused\n", "run_engine",
               ctx->record->name, (unsigned)result);
    return result;
}

// Bookkeeping after a partition's pass: its work file goes, and the delta once applied.
static void finish_partition(PartitionRecord* r, int mode) {
    unlink_path(r->work_path);
    if (mode == 0) {
        unlink_path(r->delta);
        --gv_update_remain;
    } else {
        --gv_verify_remain;
    }
}

// The two raw procedures with a backup differ in where the backup lives and in what they
// clean up: the modem's backup file goes after success, the kernel's backup partition stays;
// the kernel's work file also goes after a failed verify.
struct RawProcedure {
    const char* name;
    bool say_on_stdout;
    int (*restore)(const char*, const char*);
    int (*backup)(const char*, const char*);
    bool remove_backup;
    bool clean_after_failed_verify;
};

static int update_raw_with_backup(int index, int mode, const RawProcedure& p) {
    PartitionContext ctx;
    InitPartitionContext(&ctx, index, mode);
    PartitionRecord* r = ctx.record;
    int s = raw_start(&ctx, p.name, p.say_on_stdout);
    if (s == 2) return 0;
    if (s != 0) return 1;
    if (mode == 0) {
        int b = protect_partition(r, p.restore, p.backup, p.name);
        if (b != 0) return b;
    }
    int result = run_engine(&ctx);
    if (mode == 0) {
        if (result != 0) {
            set_mark(UA_MARK_FAILED);
            return result;
        }
        set_mark(UA_MARK_CLEAR);
    } else if (result != 0 && !p.clean_after_failed_verify) {
        return result;
    }
    if (p.remove_backup) unlink_path(r->backup);
    finish_partition(r, mode);
    return result;
}

int UpdateRawPartition(int index, int mode) {
    static const RawProcedure kModem = {"UpdateRawPartition", false, restore_file,
                                        backup_block_file,    true,  false};
    return update_raw_with_backup(index, mode, kModem);
}

int UpdateBackupRawPartition(int index, int mode) {
    static const RawProcedure kKernel = {
        "UpdateBackupRawPartition", true, restore_devqfl, backup_devqfl, false, true};
    return update_raw_with_backup(index, mode, kKernel);
}

int UpdateDualRawPartition(int index, int mode) {
    PartitionContext ctx;
    InitPartitionContext(&ctx, index, mode);
    PartitionRecord* r = ctx.record;
    int s = raw_start(&ctx, "UpdateDualRawPartition", false);
    if (s == 2) return 0;
    if (s != 0) return 1;
    DualCopyRecord dual = {0x494E464F, 0x48, nullptr, nullptr};
    if (find_valid_partition(&dual, r->device, r->backup) == 1) {
        ua_log("<2>UA/ERROR(%s)  can't find vaild %s partitions \n", "UpdateDualRawPartition", r->name);
        return 1;
    }
    uint8_t* image = r->size ? (uint8_t*)calloc(1, r->size) : nullptr;
    if (image == nullptr) {
        ua_log("<2>UA/ERROR(%s)  SBL RAM partition alloc fail\n", "UpdateDualRawPartition");
        return 1;
    }
    ctx.ram_image = image;
    if (load_partition(dual.valid, image) != 0) {
        free(image);
        return (int)UA_ERR_IO;
    }
    int result = run_engine(&ctx);
    if (result != 0) {
        ua_log("<2>UA/ERROR(%s)  QW_ImageUpdateMain Fail ret=(0x%d)", "UpdateDualRawPartition", result);
        free(image);
        return result;
    }
    if (mode == 0) {
        int st = store_dualsbl_partition(&dual, image);
        if (st != 0) {
            free(image);
            return st;
        }
    }
    finish_partition(r, mode);
    free(image);
    return 0;
}

int UpdateFSPartition(int index, int mode) {
    PartitionContext ctx;
    InitPartitionContext(&ctx, index, mode);
    PartitionRecord* r = ctx.record;
    if (!r->present) {
        ua_log("<2>UA/All(%s)  %s delta does NOT exist! Skip.\n", "UpdateFSPartition", r->name);
        return 0;
    }
    if (mode == 0) {
        int m = set_mark(r->update_mark);
        if (m != 0) return m;
    }
    int result = (int)QW_FSUpdateMain(&ctx);
    if (mode != 0) {
        // A tree that is no longer the source may be the target already: the power failed
        // after the update but before the delta was removed. It is done, as a raw one is.
        if ((uint32_t)result == 0x8000013Eu) {
            ctx.op_mode = 6;
            if (QW_FSUpdateMain(&ctx) == 0) {
                ua_log("<2>UA/All(%s)  %s is already updated, delta removed\n", "UpdateFSPartition", r->name);
                unlink_path(r->delta);
                r->present = 0;
                --gv_update_remain;
                result = 0;
            }
            ctx.op_mode = (uint32_t)mode;
        }
        if (result == 0) --gv_verify_remain;
        return result;
    }
    if (result != 0) {
        set_mark(UA_MARK_FAILED);
        return result;
    }
    set_mark(UA_MARK_CLEAR);
    unlink_path(r->delta);
    --gv_update_remain;
    return 0;
}
