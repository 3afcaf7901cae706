/* The HID host call-outs over the kernel HID bridge. */
#include "bta_hh_co.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "platform/devices.h"
#include "platform/platform.h"

#define BTHID_SET_DSCP 1

static struct {
    pthread_mutex_t mu;
    tBTAPP_HH_DEV dev[BTAPP_HH_MAX_DEV];
    UINT32 connected_dev_num;
} hh_co = {PTHREAD_MUTEX_INITIALIZER, {}, 0};

/* the entry of a core handle; the lock is held */
static tBTAPP_HH_DEV* find(UINT8 dev_handle) {
    for (int i = 0; i < BTAPP_HH_MAX_DEV; i++)
        if (hh_co.dev[i].in_use && hh_co.dev[i].dev_handle == dev_handle) return &hh_co.dev[i];
    return NULL;
}

void bta_hh_co_reset(void) {
    pthread_mutex_lock(&hh_co.mu);
    for (int i = 0; i < BTAPP_HH_MAX_DEV; i++) {
        if (hh_co.dev[i].in_use && hh_co.dev[i].fd >= 0) platform_dev_close(hh_co.dev[i].fd);
        memset(&hh_co.dev[i], 0, sizeof(hh_co.dev[i]));
        hh_co.dev[i].fd = -1;
    }
    hh_co.connected_dev_num = 0;
    pthread_mutex_unlock(&hh_co.mu);
}

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id) {
    printf("BTA-CO_HH: %s: dev_handle = %d, subclass = 0x%02X, attr_mask = 0x%04X, app_id=%d\n", __func__,
           dev_handle, sub_class, attr_mask, app_id);
    pthread_mutex_lock(&hh_co.mu);
    tBTAPP_HH_DEV* d = NULL;
    for (int i = 0; i < BTAPP_HH_MAX_DEV && !d; i++)
        if (!hh_co.dev[i].in_use) d = &hh_co.dev[i];
    if (d == NULL) {
        pthread_mutex_unlock(&hh_co.mu);
        fprintf(stderr, "BTA-CO_HH: %s: Oops, too many HID devices are connected\n", __func__);
        return;
    }
    memset(d, 0, sizeof(*d));
    d->in_use = TRUE;
    d->dev_handle = dev_handle;
    d->sub_class = sub_class;
    d->app_id = app_id;
    d->attr_mask = attr_mask;
    hh_co.connected_dev_num++;
    char path[256];
    d->fd = platform_dev_open(platform_path("/dev/bthid", path, sizeof path), O_RDWR | O_CLOEXEC, 0);
    int fd = d->fd;
    pthread_mutex_unlock(&hh_co.mu);
    printf("BTA-CO_HH: %s: bthid fd = %d\n", __func__, fd);
}

void bta_hh_co_data(UINT8 dev_handle, UINT8* p_rpt, UINT16 len, UINT8, UINT8, UINT8, UINT8) {
    pthread_mutex_lock(&hh_co.mu);
    tBTAPP_HH_DEV* d = find(dev_handle);
    if (d == NULL) {
        pthread_mutex_unlock(&hh_co.mu);
        fprintf(stderr, "BTA-CO_HH: %s: Oops, unknown HID device handle %d\n", __func__, dev_handle);
        return;
    }
    int fd = d->fd;
    if (fd < 0) {
        pthread_mutex_unlock(&hh_co.mu);
        fprintf(stderr, "BTA-CO_HH: %s: Oops, fd = %d, len = %d\n", __func__, fd, len);
        return;
    }
    if (platform_dev_write(fd, p_rpt, len) != (ssize_t)len)
        fprintf(stderr, "BTA-CO_HH: %s: Oops, fd = %d, len = %d\n", __func__, fd, len);
    pthread_mutex_unlock(&hh_co.mu);
}

void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id) {
    printf("BTA-CO_HH: %s: dev_handle = %d, app_id = %d\n", __func__, dev_handle, app_id);
    pthread_mutex_lock(&hh_co.mu);
    tBTAPP_HH_DEV* d = find(dev_handle);
    if (d != NULL) {
        printf("BTA-CO_HH: %s: bthid fd = %d\n", __func__, d->fd);
        if (d->fd >= 0) platform_dev_close(d->fd);
        d->fd = -1;
        d->in_use = FALSE;
        if (hh_co.connected_dev_num) hh_co.connected_dev_num--;
    }
    pthread_mutex_unlock(&hh_co.mu);
}

void bta_hh_co_send_dscp(UINT8 dev_handle, UINT16 len, const UINT8* p_dscp) {
    if (len > BTA_HH_CO_DSCP_MAX) {
        fprintf(stderr, "BTA-CO_HH: %s: Oops, HID report descriptor is too large. len = %d\n", __func__, len);
        return;
    }
    pthread_mutex_lock(&hh_co.mu);
    tBTAPP_HH_DEV* d = find(dev_handle);
    int fd = d ? d->fd : -1;
    if (fd < 0) {
        pthread_mutex_unlock(&hh_co.mu);
        fprintf(stderr, "BTA-CO_HH: %s: Oops, fd = %d, len = %d\n", __func__, fd, len);
        return;
    }
    printf("BTA-CO_HH: %s: fd = %d, len = %d\n", __func__, fd, len);
    struct platform_dev_bthid_dscp rec;
    memset(&rec, 0, sizeof rec);
    rec.len = len;
    if (len) memcpy(rec.data, p_dscp, len);
    int result = platform_dev_ioctl(fd, BTHID_SET_DSCP, &rec);
    printf("BTA-CO_HH: %s: fd = %d, len = %d, result = %d\n", __func__, fd, len, result);
    if (result != 0) {
        fprintf(stderr, "BTA-CO_HH: %s: Oops, failed to send DSCP, result = %d\n", __func__, result);
        platform_dev_close(fd);
        d->fd = -1;
    }
    pthread_mutex_unlock(&hh_co.mu);
}

BOOLEAN bta_hh_co_find_dev(UINT8 dev_handle, tBTAPP_HH_DEV* p_out) {
    pthread_mutex_lock(&hh_co.mu);
    tBTAPP_HH_DEV* d = find(dev_handle);
    if (d) *p_out = *d;
    pthread_mutex_unlock(&hh_co.mu);
    return d != NULL;
}

UINT32 bta_hh_co_connected_num(void) {
    pthread_mutex_lock(&hh_co.mu);
    UINT32 n = hh_co.connected_dev_num;
    pthread_mutex_unlock(&hh_co.mu);
    return n;
}

void bta_hh_co_set_addr(UINT8 dev_handle, const BD_ADDR addr) {
    pthread_mutex_lock(&hh_co.mu);
    tBTAPP_HH_DEV* d = find(dev_handle);
    if (d) memcpy(d->addr, addr, BD_ADDR_LEN);
    pthread_mutex_unlock(&hh_co.mu);
}

BOOLEAN bta_hh_co_find_bda(const BD_ADDR addr, tBTAPP_HH_DEV* p_out) {
    static const BD_ADDR zero = {0};
    if (memcmp(addr, zero, BD_ADDR_LEN) == 0) return FALSE;
    BOOLEAN found = FALSE;
    pthread_mutex_lock(&hh_co.mu);
    for (int i = 0; i < BTAPP_HH_MAX_DEV && !found; i++) {
        if (hh_co.dev[i].in_use && memcmp(hh_co.dev[i].addr, addr, BD_ADDR_LEN) == 0) {
            *p_out = hh_co.dev[i];
            found = TRUE;
        }
    }
    pthread_mutex_unlock(&hh_co.mu);
    return found;
}
