// The status record that the device-management client reads, and the mapping of
// engine and package results to firmware-update result codes.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "ua.h"
#include "ua_io.h"

int32_t fota_status[UA_STATUS_WORDS];

void init_fota_status(void) {
    fota_status[0] = 0;
    for (int i = 1; i < UA_STATUS_WORDS; ++i) fota_status[i] = -1;
}

// The record is ten little-endian words on disk, whatever the host's byte order.
static void status_to_bytes(uint8_t out[40]) {
    for (int i = 0; i < UA_STATUS_WORDS; ++i) {
        uint32_t v = (uint32_t)fota_status[i];
        out[i * 4] = (uint8_t)v;
        out[i * 4 + 1] = (uint8_t)(v >> 8);
        out[i * 4 + 2] = (uint8_t)(v >> 16);
        out[i * 4 + 3] = (uint8_t)(v >> 24);
    }
}

static void status_from_bytes(const uint8_t* in, size_t n) {
    uint8_t all[40];
    status_to_bytes(all);
    memcpy(all, in, n);
    for (int i = 0; i < UA_STATUS_WORDS; ++i)
        fota_status[i] = (int32_t)((uint32_t)all[i * 4] | (uint32_t)all[i * 4 + 1] << 8 |
                                   (uint32_t)all[i * 4 + 2] << 16 | (uint32_t)all[i * 4 + 3] << 24);
}

// Writes the in-memory record at the descriptor's position, syncs and closes it: 0 or 3.
static int write_record(int fd, const char* fn) {
    uint8_t b[40];
    status_to_bytes(b);
    ssize_t w = ua_write(fd, b, sizeof b);
    if (w != (ssize_t)sizeof b) {
        ua_close(fd);
        ua_log("<2>UA/ERROR(%s)   write failed with return value: %d\n", fn, (int)w);
        return 3;
    }
    int r = fsync(fd);
    if (r != 0) {
        ua_close(fd);
        ua_log("<2>UA/ERROR(%s)   fsync failed with return value: %d\n", fn, r);
        return 3;
    }
    if (ua_log_mask & UA_MASK_FSYNC) ua_log("<2>UA/Level(%s)   fsync after write: %d\n", fn, r);
    ua_close(fd);
    return 0;
}

int GetFotaStatus(void) {
    char p[4096];
    ua_path(UA_STATUS_FILE, p, sizeof p);
    int fd = ua_open(p, O_RDONLY);
    if (fd < 0) {
        ua_log("<2>UA/ERROR(%s)  flag file not exist, open with create\n", "GetFotaStatus");
        fd = ua_open(p, O_CREAT | O_RDWR, 0644);
        if (fd < 0) {
            ua_log("<2>UA/ERROR(%s)  create fail\n", "GetFotaStatus");
            return 3;
        }
        return write_record(fd, "GetFotaStatus");
    }
    ua_log("<2>UA/ERROR(%s)  Open %s\n", "GetFotaStatus", UA_STATUS_FILE);
    off_t o = lseek(fd, 0, SEEK_SET);
    if (o < 0) {
        ua_close(fd);
        ua_log("<2>UA/ERROR(%s)   lseek failed with return value: %d\n", "GetFotaStatus", (int)o);
        return 3;
    }
    uint8_t b[40];
    ssize_t n = read(fd, b, sizeof b);
    if (n < 0) {
        ua_close(fd);
        ua_log("<2>UA/ERROR(%s)   read failed with return value: %d\n", "GetFotaStatus", (int)n);
        return 3;
    }
    status_from_bytes(b, (size_t)n);
    ua_close(fd);
    return 0;
}

int gv_status_lost = 0;

static int store_status(void) {
    char p[4096];
    ua_path(UA_STATUS_FILE, p, sizeof p);
    int fd = ua_open(p, O_CREAT | O_RDWR, 0644);
    if (fd < 0) {
        ua_log("<2>UA/ERROR(%s)  Failed to open %s: %s\n", "SetFotaStatus", UA_STATUS_FILE, strerror(errno));
        return 3;
    }
    ua_log("<2>UA/All(%s)  Open %s\n", "SetFotaStatus", UA_STATUS_FILE);
    off_t o = lseek(fd, 0, SEEK_SET);
    if (o < 0) {
        ua_close(fd);
        ua_log("<2>UA/ERROR(%s)   lseek failed with return value: %d\n", "SetFotaStatus", (int)o);
        return 3;
    }
    return write_record(fd, "SetFotaStatus");
}

// A record that could not be stored is never lost silently: the run remembers it and the
// agent's exit code tells.
int SetFotaStatus(void) {
    int r = store_status();
    if (r != 0) gv_status_lost = 1;
    return r;
}

// The outcome is stored as its four ASCII bytes in file order.
static int32_t outcome_word(const char* text) {
    return (int32_t)((uint32_t)(uint8_t)text[0] | (uint32_t)(uint8_t)text[1] << 8 |
                     (uint32_t)(uint8_t)text[2] << 16 | (uint32_t)(uint8_t)text[3] << 24);
}

void SetUpdateResult(int code) {
    if (code == 0) {
        ua_log("<2>UA/All(%s)  \nsuccess!\n", "SetUpdateResult");
        fota_status[0] = outcome_word("DONE");
    } else {
        ua_log("<2>UA/All(%s)  \nfail!\n", "SetUpdateResult");
        fota_status[0] = outcome_word("FAIL");
    }
    fota_status[1] = code;
    if (SetFotaStatus() != 0)
        ua_log("<2>UA/ERROR(%s)  result %d could not be stored in %s\n", "SetUpdateResult", code,
               UA_STATUS_FILE);
}

int MapErrCode(uint32_t result) {
    ua_log("<2>UA/All(%s)  \n ErrorCode = 0x%x \n", "MapErrCode", result);
    if (result >= 0x8000001Eu && result <= 0x80000024u) return 502;
    if (result == 0x8001001Au || result == 0x80010025u || result == 0x80010026u) return 404;
    // A delta whose result is not its own target failed validation; one whose sizes the
    // partition cannot hold is not acceptable for this phone.
    if (result == 0x80000144u) return 404;
    if (result == 0x80010027u || result == 0x8001002Au || result == 0x80000145u) return 405;
    return 409;
}
