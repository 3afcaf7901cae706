// Flash block-device access: device geometry, byte ranges on top of page requests, and
// the image block operations the engine uses through the partition context.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ua.h"
#include "ua_dev.h"

namespace {

struct QflPage {
    uint32_t page;
    uint8_t data[UA_PAGE_MAX];
};

uint32_t g_read_info[5];
uint32_t g_write_info[5];
QflPage g_read_page;
QflPage g_write_page;
uint8_t g_info2[584];

// A device that cannot be opened, queried or unlocked, or a transfer the partition cannot
// hold, fails the transfer: the caller records the failure, the agent never stops half way.
uint32_t refuse(const char* what, int fd) {
    perror(what);
    fflush(stdout);
    if (fd >= 0) ua_dev_close(fd);
    return UA_ERR_IO;
}

uint32_t too_big(void) {
    fprintf(stderr, "Image size is bigger than partition!\n");
    fflush(stdout);
    return UA_ERR_IO;
}

// The driver's geometry must be one the page record can carry.
bool geometry_ok(const uint32_t info[5]) {
    return info[2] != 0 && info[2] <= UA_PAGE_MAX && info[0] >= info[2];
}

uint64_t pages_in(const uint32_t info[5]) {
    return (uint64_t)info[1] * (info[0] / info[2]);
}

// Reads count pages into dst; a page the driver cannot read fails the whole read.
uint32_t read_pages(int fd, const uint32_t info[5], uint8_t* dst, uint32_t first, uint32_t count) {
    if ((uint64_t)first + count > pages_in(info)) return too_big();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        g_read_page.page = first + i;
        memset(g_read_page.data, 0xFF, info[2]);
        if (ua_dev_ioctl(fd, QFL_READ_PAGE, &g_read_page) < 0) {
            perror("reading NAND page");
            result = UA_ERR_IO;
        }
        memcpy(dst, g_read_page.data, info[2]);
        dst += info[2];
    }
    return result;
}

}  // namespace

int qfldevice_open(const char* path) {
    int fd = ua_dev_open(path, O_RDWR | O_SYNC, 0644);
    if (fd < 0) perror("open device file");
    return fd;
}

int qfldevice_info(int fd, uint32_t info[5]) {
    if (ua_dev_ioctl(fd, QFL_GET_DEV_INFO, info) < 0) {
        perror("QFL_GET_DEV_INFO");
        return -1;
    }
    printf("page_msize: %d, phy_unit_size: %d\n", (int)info[2], (int)info[0]);
    ua_dev_ioctl(fd, QFL_GET_DEV_INFO2, g_info2);
    return 0;
}

void qfldevice_close(int fd) {
    ua_dev_close(fd);
}

uint32_t qfldevice_get_size(const char* path) {
    int fd = qfldevice_open(path);
    if (fd < 0) {
        fprintf(stderr, "%s: qfldevice_open failed!\n", "qfldevice_get_size");
        return 0;
    }
    uint32_t info[5];
    if (qfldevice_info(fd, info) != 0) {
        fprintf(stderr, "%s: qfldevice_info failed!\n", "qfldevice_get_size");
        qfldevice_close(fd);
        return 0;
    }
    qfldevice_close(fd);
    return info[0] * info[1];
}

uint32_t qfl_read(const char* path, uint8_t* dst, uint32_t offset, uint32_t length) {
    int fd = ua_dev_open(path, O_RDWR | O_SYNC, 0644);
    if (fd < 0) return refuse("open device file", fd);
    if (ua_dev_ioctl(fd, QFL_GET_DEV_INFO, g_read_info) < 0) return refuse("QFL_GET_DEV_INFO", fd);
    ua_dev_ioctl(fd, QFL_GET_DEV_INFO2, g_info2);
    if (!geometry_ok(g_read_info)) {
        fprintf(stderr, "QFL_GET_DEV_INFO: unusable page size %u\n", g_read_info[2]);
        ua_dev_close(fd);
        return UA_ERR_IO;
    }
    const uint32_t ps = g_read_info[2];
    uint64_t end = (uint64_t)offset + length;
    if ((end + ps - 1) / ps > pages_in(g_read_info)) {
        ua_dev_close(fd);
        return too_big();
    }
    uint8_t* buf = (uint8_t*)calloc(1, ps);
    if (buf == nullptr) {
        ua_dev_close(fd);
        return UA_ERR_IO;
    }
    uint32_t first = offset / ps, first_off = offset % ps;
    uint32_t last = (uint32_t)(end / ps), last_off = (uint32_t)(end % ps);
    uint32_t r = 0;
    if (first == last) {
        r |= read_pages(fd, g_read_info, buf, first, 1);
        memcpy(dst, buf + first_off, last_off - first_off);
    } else {
        if (first_off != 0) {
            r |= read_pages(fd, g_read_info, buf, first, 1);
            memcpy(dst, buf + first_off, ps - first_off);
            dst += ps - first_off;
            ++first;
        }
        if (first < last) {
            r |= read_pages(fd, g_read_info, dst, first, last - first);
            dst += (size_t)(last - first) * ps;
        }
        if (last_off != 0) {
            r |= read_pages(fd, g_read_info, buf, last, 1);
            memcpy(dst, buf, last_off);
        }
    }
    free(buf);
    ua_dev_close(fd);
    return r ? UA_ERR_IO : 0;
}

uint32_t qfl_write(const char* path, const uint8_t* src, uint32_t offset, uint32_t length) {
    int fd = ua_dev_open(path, O_RDWR, 0644);
    if (fd < 0) return refuse("open device file", fd);
    if (ua_dev_ioctl(fd, QFL_GET_DEV_INFO, g_write_info) < 0) return refuse("QFL_GET_DEV_INFO", fd);
    if (!geometry_ok(g_write_info)) {
        fprintf(stderr, "QFL_GET_DEV_INFO: unusable page size %u\n", g_write_info[2]);
        ua_dev_close(fd);
        return UA_ERR_IO;
    }
    const uint32_t ps = g_write_info[2];
    uint32_t first = offset / ps;
    uint32_t count = (uint32_t)(((uint64_t)length + ps - 1) / ps);
    // Checked before the device is unlocked: nothing of a transfer that cannot fit is written.
    if ((uint64_t)first + count > pages_in(g_write_info)) {
        ua_dev_close(fd);
        return too_big();
    }
    if (ua_dev_ioctl(fd, QFL_UNLOCK_ALL, nullptr) < 0) return refuse("QFL_UNLOCK_ALL", fd);
    uint32_t r = 0;
    for (uint32_t i = 0; i < count; ++i) {
        g_write_page.page = first + i;
        memset(g_write_page.data, 0xFF, ps);
        uint32_t n = length - i * ps < ps ? length - i * ps : ps;
        memcpy(g_write_page.data, src, n);
        src += n;
        if (ua_dev_ioctl(fd, QFL_WRITE_PAGE, &g_write_page) < 0) {
            // A page that did not reach flash must not be reported as written.
            perror("writing NAND page");
            r = UA_ERR_IO;
            break;
        }
    }
    ua_dev_close(fd);
    return r;
}

uint32_t nand_write_block(PartitionContext* ctx, uint32_t addr, const uint8_t* src) {
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  +\n", "nand_write_block");
    if (ua_log_mask & UA_MASK_BLOCK)
        ua_log("<2>UA/Level(%s)  %s (%lx %x)\n", "nand_write_block", ctx->record->device, (unsigned long)addr,
               (unsigned)(uintptr_t)src);
    uint32_t r = qfl_write(ctx->record->device, src, addr, UA_BLOCK_SIZE);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  -\n", "nand_write_block");
    return r;
}

uint32_t nand_read_block(PartitionContext* ctx, uint8_t* dst, uint32_t addr, uint32_t len) {
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  +\n", "nand_read_block");
    if (ua_log_mask & UA_MASK_BLOCK)
        ua_log("<2>UA/Level(%s)  %s (%lx %lx)\n", "nand_read_block", ctx->record->device, (unsigned long)addr,
               (unsigned long)len);
    uint32_t r = qfl_read(ctx->record->device, dst, addr, len);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  -\n", "nand_read_block");
    return r;
}

// The RAM image is exactly the partition's size; blocks outside it are refused.
uint32_t ram_write_block(PartitionContext* ctx, uint32_t addr, const uint8_t* src) {
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  +\n", "ram_write_block");
    if ((uint64_t)addr + UA_BLOCK_SIZE > ctx->record->size) return UA_ERR_IO;
    memcpy(ctx->ram_image + addr, src, UA_BLOCK_SIZE);
    if (ua_log_mask & UA_MASK_DETAIL)
        ua_log("<2>UA/Level(%s)  memcpy(0x%x, 0x%x, 0x%x)\n", "ram_write_block", addr, 0u, UA_BLOCK_SIZE);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  -\n", "ram_write_block");
    return 0;
}

uint32_t ram_read_block(PartitionContext* ctx, uint8_t* dst, uint32_t addr, uint32_t len) {
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  +\n", "ram_read_block");
    if ((uint64_t)addr + len > ctx->record->size) return UA_ERR_IO;
    memcpy(dst, ctx->ram_image + addr, len);
    if (ua_log_mask & UA_MASK_DETAIL)
        ua_log("<2>UA/Level(%s)  memcpy(0x%x, 0x%x, 0x%x)\n", "ram_read_block", 0u, addr, len);
    if (ua_log_mask & UA_MASK_FRAME) ua_log("<2>UA/Level(%s)  -\n", "ram_read_block");
    return 0;
}

// Verify passes never write; should the engine try, it learns that nothing was written.
uint32_t noop_write_block(PartitionContext*, uint32_t, const uint8_t*) {
    return UA_ERR_IO;
}

void print_hex_rows(const uint8_t* bytes, uint32_t length) {
    for (uint32_t row = 0; row < length; row += 16) {
        printf("%07x:", (unsigned)(uintptr_t)(bytes + row) & 0xFFFFFFF);
        for (uint32_t i = 0; i < 16; i += 2) {
            if (row + i < length)
                printf(" %02x", bytes[row + i]);
            else
                printf("   ");
            if (row + i + 1 < length)
                printf("%02x", bytes[row + i + 1]);
            else
                printf("  ");
        }
        printf("\t");
        for (uint32_t i = 0; i < 16; ++i) {
            if (row + i < length) {
                uint8_t c = bytes[row + i];
                putchar(c >= 0x20 && c <= 0x7E ? c : '.');
            } else {
                putchar(' ');
            }
        }
        printf("\n");
    }
}
