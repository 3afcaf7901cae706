/*
 * tollway_ua: the update agent.
 *
 * Ground rules
 * - One thread, no locks. The delta engine runs synchronously inside the partition
 *   procedures and calls back into the call-outs below on the same thread.
 * - Every device path goes through the platform root (platform_path); the flash
 *   partitions are reached only through the qfl layer (ua_qfl.cc).
 * - Agent functions return 0 for success; engine and call-out results are 32-bit codes
 *   0x8000xxxx (engine and I/O) and 0x8001xxxx (package).
 * - Log lines go to the kernel-log channel through ua_log ("<2>UA/...").
 */
#ifndef FOTA_AGENT_UA_H
#define FOTA_AGENT_UA_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* ---- process-wide state ---------------------------------------------------------------------- */

extern int ua_log_fd;
extern uint32_t ua_log_mask;
extern int32_t gv_delta_count;
extern int32_t gv_verify_remain;
extern int32_t gv_update_remain;
extern int32_t gv_percent;
extern int32_t gv_show_progress;

#define UA_MASK_BLOCK 0x4
#define UA_MASK_BACKUP 0x8
#define UA_MASK_DETAIL 0x10
#define UA_MASK_FRAME 0x40
#define UA_MASK_FSYNC 0x100

/* Formats into 512 bytes and writes to the kernel-log channel when it is open. */
void ua_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* The rooted form of a device path in a static-free buffer of the caller. */
const char* ua_path(const char* device_path, char* out, size_t outlen);

/* ---- main and sequencing ---------------------------------------------------------------------- */

#define UA_BOOT_MODE_FILE "/mnt/.wvs/fota_reboot"
#define UA_AGENT_PATH "/system/bin/tollway_ua"
#define UA_AGENT_NEW_PATH "/system/bin/tollway_ua_new"
#define UA_RECOVERY_CMD_SRC "/data/fota/command"
#define UA_RECOVERY_DIR "/cache/recovery"
#define UA_RECOVERY_CMD "/cache/recovery/command"

int ua_main(int argc, char** argv);
void log_init(void);
int make_block_device_nodes(void);
int read_boot_mode(void);
int write_boot_mode(int kind);
void reboot_device(void);
int CheckPathExistence(const char* path);
int create_empty_file(const char* path);
int CopyFile(const char* src, const char* dst);
void InitDelta(void);
int SelfUpdate(void);
int RunUpdate(void);
int StartUpdate(int first, int mode);
int UpdatePartition(int index, int mode);
/* Hands a pending recovery command over and restarts into recovery: UA_HANDED_OVER, after
 * which the run ends without touching the status record or the boot-mode word; 0 when there
 * is none. RunUpdate passes UA_HANDED_OVER on. */
#define UA_HANDED_OVER 2
int post_update(void);

/* ---- status record ---------------------------------------------------------------------------- */

#define UA_STATUS_FILE "/data/fota/fota.status"
#define UA_STATUS_WORDS 10
/* Word 2, otherwise unused, is 1 from the start of the update pass until the run has set
 * the boot-mode word back to normal, so that a result lost to a power cut after the last
 * partition is still known at the next start. */
#define UA_STATUS_PASS_WORD 2
#define UA_STATUS_PASS_RUNNING 1

extern int32_t fota_status[UA_STATUS_WORDS];

void init_fota_status(void);
int GetFotaStatus(void);
int SetFotaStatus(void);
/* 1 once a write of the status record failed in this run: the agent then ends with a
 * nonzero exit code. */
extern int gv_status_lost;
void SetUpdateResult(int code);
int MapErrCode(uint32_t result);

/* ---- partition table -------------------------------------------------------------------------- */

typedef struct {
    const char* name;
    uint32_t size;
    const char* device;
    const char* backup;
    const char* delta;
    const char* work_path;
    uint32_t backup_mark;
    uint32_t update_mark;
    uint32_t present;
    uint32_t update_type;
} PartitionRecord;

#define UA_PARTITION_COUNT 6
extern PartitionRecord partition_table[UA_PARTITION_COUNT];

struct PartitionContext;
typedef uint32_t (*ua_read_block_t)(struct PartitionContext*, uint8_t* dst, uint32_t addr, uint32_t len);
typedef uint32_t (*ua_write_block_t)(struct PartitionContext*, uint32_t addr, const uint8_t* src);
typedef uint32_t (*ua_progress_t)(struct PartitionContext*, uint32_t percent);

typedef struct PartitionContext {
    uint32_t op_mode;
    PartitionRecord* record;
    uint8_t* ram_image;
    ua_read_block_t read_block;
    ua_write_block_t write_block;
    ua_progress_t progress;
} PartitionContext;

#define UA_MARK_FAILED 0xDEADFA11u
#define UA_MARK_CLEAR 0xFFFFFFFFu
#define UA_MARK_RESET_FLAG 0xBABABABAu

void InitPartitionContext(PartitionContext* ctx, int index, int mode);
int UpdateRawPartition(int index, int mode);
int UpdateFSPartition(int index, int mode);
int UpdateBackupRawPartition(int index, int mode);
int UpdateDualRawPartition(int index, int mode);

/* ---- flash block devices ---------------------------------------------------------------------- */

#define UA_BLOCK_SIZE 0x40000u
#define UA_PAGE_MAX 4096u

/* A flash page that could not be read or written, or a backup that could not be taken:
 * the operation failed and the update stops (result 409). */
#define UA_ERR_IO 0x80000000u

int qfldevice_open(const char* path);
int qfldevice_info(int fd, uint32_t info[5]);
void qfldevice_close(int fd);
uint32_t qfldevice_get_size(const char* path);
uint32_t qfl_read(const char* path, uint8_t* dst, uint32_t offset, uint32_t length);
uint32_t qfl_write(const char* path, const uint8_t* src, uint32_t offset, uint32_t length);
uint32_t nand_read_block(PartitionContext* ctx, uint8_t* dst, uint32_t addr, uint32_t len);
uint32_t nand_write_block(PartitionContext* ctx, uint32_t addr, const uint8_t* src);
uint32_t ram_read_block(PartitionContext* ctx, uint8_t* dst, uint32_t addr, uint32_t len);
uint32_t ram_write_block(PartitionContext* ctx, uint32_t addr, const uint8_t* src);
uint32_t noop_write_block(PartitionContext* ctx, uint32_t addr, const uint8_t* src);
void print_hex_rows(const uint8_t* bytes, uint32_t length);

/* ---- backups and recovery marks --------------------------------------------------------------- */

#define UA_MARK_DEVICE "/dev/block/qfl8"

typedef struct {
    uint32_t signature;
    uint32_t sig_area_len;
    const char* valid;
    const char* update;
} DualCopyRecord;

uint32_t read_common_recovery_mark(void);
int mark_common_recovery(uint32_t value);
int backup_block_file(const char* device, const char* file);
int restore_file(const char* file, const char* device);
int backup_devqfl(const char* src, const char* backup);
int restore_devqfl(const char* backup, const char* device);
int check_dualpartition_validation(const char* device, const uint8_t* sig, int len);
int find_valid_partition(DualCopyRecord* rec, const char* first, const char* second);
int load_partition(const char* device, uint8_t* image);
int store_dualsbl_partition(DualCopyRecord* rec, uint8_t* image);

/* ---- engine call-outs and entry wrappers ------------------------------------------------------- */

#define UA_WORK_RAM_SIZE 0x2000000u
#define UA_PATH_CHARS 256

void convert_char_to_unicode(const char* text, uint16_t* dst);
void convert_unicode_to_char(const uint16_t* text, char* dst);
uint32_t QW_ImageUpdateMain(PartitionContext* ctx);
uint32_t QW_FSUpdateMain(PartitionContext* ctx);
struct PartitionData;
uint32_t QW_UpdateImage(PartitionContext* ctx, struct PartitionData* pd);
uint32_t QW_UpdateFS(PartitionContext* ctx, struct PartitionData* pd);

/* ---- progress screen -------------------------------------------------------------------------- */

#define UA_LOGO_PATH "/sbin/fota_logo.png"

void InitScreen(int mode);
uint32_t gui_progress(PartitionContext* ctx, uint32_t percent);
int text_width(const char* s);
/* Test access to the screen: the mapped frame and its geometry (null before InitScreen). */
uint8_t* ua_screen_frame(uint32_t* xres, uint32_t* yres, uint32_t* bpp);

#endif
