// Whole-partition backups, the two alternating boot-loader copies and the common
// recovery mark that tells the next start where an interrupted update stood.
//
// A backup that cannot be taken completely is reported to the caller, which then leaves
// the partition untouched: an in-place update without a usable backup could not be
// resumed after a power loss.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ua.h"
#include "ua_io.h"

namespace {

uint32_t get_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

bool accepted_mark(uint32_t v) {
    static const uint32_t kMarks[] = {0xBACEA000, 0xBACEB001, 0xBACEE002, 0xBACEF003, 0xDEADA000,
                                      0xDEADB001, 0xDEADE002, 0xDEADF003, 0xDEADF004, 0xDEADF005,
                                      0xDEADFA11, 0xFFFFFFFF, 0xBABABABA};
    for (uint32_t m : kMarks)
        if (m == v) return true;
    return false;
}

struct Buffer {
    uint8_t* p = (uint8_t*)calloc(1, UA_BLOCK_SIZE);
    ~Buffer() { free(p); }
};

}  // namespace

uint32_t read_common_recovery_mark(void) {
    uint32_t size = qfldevice_get_size(UA_MARK_DEVICE);
    printf("dev: %s partition size: 0x%x\n", UA_MARK_DEVICE, size);
    if (size < 4096) return UA_MARK_CLEAR;
    uint8_t area[4096];
    if (qfl_read(UA_MARK_DEVICE, area, size - 4096, 4096) != 0) return UA_MARK_CLEAR;
    print_hex_rows(area, 64);
    uint32_t v = get_le32(area);
    printf("signature: 0x%x\n", v);
    return v;
}

int mark_common_recovery(uint32_t value) {
    uint32_t size = qfldevice_get_size(UA_MARK_DEVICE);
    if (!accepted_mark(value)) {
        printf("%s, invalide magic key(%x)!!\n", "mark_common_recovery", value);
        return 0;
    }
    printf("common mark dev : %s partition size: 0x%x\n", UA_MARK_DEVICE, size);
    if (size < UA_BLOCK_SIZE) return (int)UA_ERR_IO;
    Buffer b;
    if (b.p == nullptr) return (int)UA_ERR_IO;
    if (qfl_read(UA_MARK_DEVICE, b.p, size - UA_BLOCK_SIZE, UA_BLOCK_SIZE) != 0) return (int)UA_ERR_IO;
    uint8_t* area = b.p + (UA_BLOCK_SIZE - 4096);
    printf("0x%x\n", get_le32(area));
    if (value == UA_MARK_RESET_FLAG) {
        put_le32(area + 4, 0xFFFFFFFF);
    } else {
        put_le32(area, value);
        if (value == 0xDEADE002) put_le32(area + 4, 1);
    }
    return qfl_write(UA_MARK_DEVICE, b.p, size - UA_BLOCK_SIZE, UA_BLOCK_SIZE) == 0 ? 0 : (int)UA_ERR_IO;
}

int backup_block_file(const char* device, const char* file) {
    uint32_t size = qfldevice_get_size(device);
    char p[4096];
    int fd = ua_open(ua_path(file, p, sizeof p), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ua_log("<2>UA/(%s)  src: %s partition size: 0x%x\n", "backup_block_file", device, size);
    ua_log("<2>UA/(%s)  dst: %s\n", "backup_block_file", file);
    Buffer b;
    if (b.p == nullptr || size < 4096 || qfl_read(device, b.p, size - 4096, 4096) != 0) {
        if (fd >= 0) ua_close(fd);
        return (int)UA_ERR_IO;
    }
    print_hex_rows(b.p, 64);
    uint32_t sig = get_le32(b.p);
    ua_log("<2>UA/(%s)  signature: 0x%x\n", "backup_block_file", sig);
    if (sig == 0xDEADBEEF) {
        fprintf(stderr, "*WARN* %s partition is already marked as invalid!\n", device);
        if (fd >= 0) ua_close(fd);
        return 0;
    }
    if (fd < 0) {
        printf("file open failed\n");
        return (int)UA_ERR_IO;
    }
    ua_log("<2>UA/(%s)  part_size: 0x%x\n", "backup_block_file", size);
    int result = 0;
    for (uint32_t off = 0; off < size && result == 0; off += UA_BLOCK_SIZE) {
        uint32_t n = size - off < UA_BLOCK_SIZE ? size - off : UA_BLOCK_SIZE;
        if (qfl_read(device, b.p, off, n) != 0) {
            result = (int)UA_ERR_IO;
            break;
        }
        if (ua_write(fd, b.p, n) != (ssize_t)n) {
            fprintf(stderr, "failed to write to %s (%s)\n", file, strerror(errno));
            result = (int)UA_ERR_IO;
        }
    }
    if (result == 0 && fsync(fd) != 0) result = (int)UA_ERR_IO;
    if (result == 0) ua_log("<2>UA/(%s)  done\n", "backup_block_file");
    ua_close(fd);
    return result;
}

int restore_file(const char* file, const char* device) {
    uint32_t size = qfldevice_get_size(device);
    char p[4096];
    int fd = ua_open(ua_path(file, p, sizeof p), O_RDONLY);
    ua_log("<2>UA/(%s)  src: %s\n", "restore_file", file);
    ua_log("<2>UA/(%s)  dst: %s partition size: 0x%x\n", "restore_file", device, size);
    if (fd < 0) {
        printf("file open failed\n");
        return (int)UA_ERR_IO;
    }
    ua_log("<2>UA/(%s)  part_size: 0x%x\n", "restore_file", size);
    Buffer b;
    int result = b.p ? 0 : (int)UA_ERR_IO;
    for (uint32_t off = 0; off < size && result == 0; off += UA_BLOCK_SIZE) {
        memset(b.p, 0, UA_BLOCK_SIZE);
        uint32_t want = size - off < UA_BLOCK_SIZE ? size - off : UA_BLOCK_SIZE;
        ssize_t got = 0;
        while ((uint32_t)got < want) {
            ssize_t n = read(fd, b.p + got, want - (uint32_t)got);
            if (n < 0) {
                fprintf(stderr, "failed to read from %s (%s)\n", file, strerror(errno));
                result = (int)UA_ERR_IO;
                break;
            }
            if (n == 0) break;
            got += n;
        }
        if (result != 0) break;
        if (got == 0) {
            ua_log("<2>UA/(%s)  read finished\n", "restore_file");
            break;
        }
        ua_log("<2>UA/(%s)  read %d bytes\n", "restore_file", (int)got);
        if (qfl_write(device, b.p, off, want) != 0) result = (int)UA_ERR_IO;
    }
    ua_close(fd);
    return result;
}

static int copy_partition(const char* from, const char* to, uint32_t size, const char* fn,
                          bool trace_stdout) {
    Buffer b;
    if (b.p == nullptr) return (int)UA_ERR_IO;
    for (uint32_t off = 0; off < size; off += UA_BLOCK_SIZE) {
        uint32_t n = size - off < UA_BLOCK_SIZE ? size - off : UA_BLOCK_SIZE;
        memset(b.p, 0xFF, UA_BLOCK_SIZE);
        if (qfl_read(from, b.p, off, n) != 0) return (int)UA_ERR_IO;
        if (qfl_write(to, b.p, off, n) != 0) return (int)UA_ERR_IO;
        if (trace_stdout) printf("[FOTA] backup 128KB at 0x%x [function: %s()]\n", off, fn);
        ua_log("<2>UA/(%s)  backup 128KB at 0x%x\n", fn, off);
    }
    return 0;
}

int backup_devqfl(const char* src, const char* backup) {
    uint32_t ssize = qfldevice_get_size(src), bsize = qfldevice_get_size(backup);
    printf("[FOTA] src: %s partition size: 0x%x [function: %s()]\n", src, ssize, "backup_devqfl");
    printf("[FOTA] dst: %s partition size: 0x%x [function: %s()]\n", backup, bsize, "backup_devqfl");
    ua_log("<2>UA/(%s)  src: %s partition size: 0x%x\n", "backup_devqfl", src, ssize);
    ua_log("<2>UA/(%s)  dst: %s partition size: 0x%x\n", "backup_devqfl", backup, bsize);
    // The backup must hold the whole partition and keep its last block for the mark.
    if (ssize == 0 || (uint64_t)ssize + UA_BLOCK_SIZE > bsize) {
        ua_log("<2>UA/ERROR(%s)  backup partition too small\n", "backup_devqfl");
        return (int)UA_ERR_IO;
    }
    return copy_partition(src, backup, ssize, "backup_devqfl", true);
}

int restore_devqfl(const char* backup, const char* device) {
    uint32_t bsize = qfldevice_get_size(backup), dsize = qfldevice_get_size(device);
    ua_log("<2>UA/(%s)  src: %s partition size: 0x%x\n", "restore_devqfl", backup, bsize);
    ua_log("<2>UA/(%s)  dst: %s partition size: 0x%x\n", "restore_devqfl", device, dsize);
    uint8_t area[4096];
    if (bsize >= 4096 && qfl_read(backup, area, bsize - 4096, 4096) == 0) {
        print_hex_rows(area, 64);
        ua_log("<2>UA/(%s)  signature: 0x%x\n", "restore_devqfl", get_le32(area));
    }
    if (dsize == 0 || dsize > bsize) return (int)UA_ERR_IO;
    return copy_partition(backup, device, dsize, "restore_devqfl", false);
}

int check_dualpartition_validation(const char* device, const uint8_t* sig, int len) {
    uint32_t size = qfldevice_get_size(device);
    ua_log("<2>UA/(%s)  dev: %s partition size: 0x%x\n", "check_dualpartition_validation", device, size);
    uint8_t area[4096];
    if (size < 4096 || qfl_read(device, area, size - 4096, 4096) != 0) return 0;
    print_hex_rows(area, 64);
    if (memcmp(area, sig, (size_t)len) != 0) {
        ua_log("<2>UA/ERROR(%s)  Signature is not validate (%x)\n", "check_dualpartition_validation",
               get_le32(area));
        return 0;
    }
    ua_log("<2>UA/(%s)  signature: 0x%x\n", "check_dualpartition_validation", get_le32(area));
    return 1;
}

int find_valid_partition(DualCopyRecord* rec, const char* first, const char* second) {
    uint32_t s1 = qfldevice_get_size(first), s2 = qfldevice_get_size(second);
    if (s1 != s2) {
        ua_log("<2>UA/(%s)  SBL, SBL2 partition are diffierent size, check your qfl device node name\n",
               "find_valid_partition");
        return 1;
    }
    uint8_t sig[4];
    put_le32(sig, rec->signature);
    int v1 = check_dualpartition_validation(first, sig, 4);
    int v2 = check_dualpartition_validation(second, sig, 4);
    if (v2 == 1 && v1 == 0) {
        rec->valid = second;
        rec->update = first;
    } else {
        rec->valid = first;
        rec->update = second;
    }
    ua_log("<2>UA/(%s)  Valid Partition-%s, Update Partition-%s\n", "find_valid_partition", rec->valid,
           rec->update);
    return 0;
}

int load_partition(const char* device, uint8_t* image) {
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  ++\n", "load_partition");
    uint32_t size = qfldevice_get_size(device);
    int r = qfl_read(device, image, 0, size) == 0 ? 0 : (int)UA_ERR_IO;
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  --\n", "load_partition");
    return r;
}

int store_dualsbl_partition(DualCopyRecord* rec, uint8_t* image) {
    uint32_t size = qfldevice_get_size(rec->update);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  ++\n", "store_dualsbl_partition");
    if (size < UA_BLOCK_SIZE) return (int)UA_ERR_IO;
    Buffer b;
    if (b.p == nullptr) return (int)UA_ERR_IO;
    if (qfl_read(rec->valid, b.p, size - UA_BLOCK_SIZE, UA_BLOCK_SIZE) != 0) return (int)UA_ERR_IO;
    uint8_t* sig_area = b.p + (UA_BLOCK_SIZE - 4096);
    ua_log("<2>UA/(%s)  0x%x\n", "store_dualsbl_partition", get_le32(sig_area));
    memcpy(image + size - 4096, sig_area, 4);
    memset(sig_area, 0xFF, rec->sig_area_len);
    // The new copy is written whole before the old one loses its signature, so one signed
    // copy is on flash at every moment.
    if (qfl_write(rec->update, image, 0, size) != 0) return (int)UA_ERR_IO;
    if (qfl_write(rec->valid, b.p, size - UA_BLOCK_SIZE, UA_BLOCK_SIZE) != 0) return (int)UA_ERR_IO;
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  --\n", "store_dualsbl_partition");
    return 0;
}
