/* Power and wake lines through the kernel's rfkill nodes (under the platform root). */
#include "upio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "platform/platform.h"
#include "userial.h"

#define BT_WAKE_NODE "/sys/class/rfkill/rfkill1/state"

static int rfkill_id = -1;
static char rfkill_state_path[64];
static int lpm_through_rfkill;
static int emul_power = -1;

static int is_emulator(void) {
    char v[PROPERTY_VALUE_MAX];
    property_get("ro.kernel.qemu", v, "0");
    return strcmp(v, "1") == 0;
}

static int init_rfkill(void) {
    for (int i = 0;; i++) {
        char dev[64], path[512], buf[16];
        snprintf(dev, sizeof dev, "/sys/class/rfkill/rfkill%d/type", i);
        if (platform_path(dev, path, sizeof path) == NULL) return -1;
        int fd = open(path, O_RDONLY);
        if (fd < 0) {
            APPL_TRACE_DEBUG("UPIO init_rfkill : open(%s) failed: %s (%d)\n", dev, strerror(errno), errno);
            return -1;
        }
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n >= 9 && memcmp(buf, "bluetooth", 9) == 0) {
            rfkill_id = i;
            snprintf(rfkill_state_path, sizeof rfkill_state_path, "/sys/class/rfkill/rfkill%d/state", i);
            return 0;
        }
    }
}

static int write_node(const char* dev, char c, const char* what) {
    char path[512];
    if (platform_path(dev, path, sizeof path) == NULL) return -1;
    int fd = open(path, O_WRONLY);
    if (fd < 0) {
        APPL_TRACE_DEBUG("UPIO - %s : open(%s) for write failed: %s (%d)", what, dev, strerror(errno), errno);
        return -1;
    }
    int rc = 0;
    if (write(fd, &c, 1) != 1) {
        APPL_TRACE_DEBUG("UPIO - %s : write(%s) failed: %s (%d)", what, dev, strerror(errno), errno);
        rc = -1;
    }
    close(fd);
    return rc;
}

static int set_bluetooth_power(int on) {
    if (is_emulator()) {
        if (emul_power == on) return -1;
        emul_power = on;
        APPL_TRACE_DEBUG("UPIO: set_bluetooth_power [emul] %d\n", on);
        return 0;
    }
    char v[PROPERTY_VALUE_MAX];
    property_get("ro.rfkilldisabled", v, "0");
    APPL_TRACE_DEBUG("UPIO: is_rfkill_disabled ? [%s]\n", v);
    if (strcmp(v, "1") == 0) return 0;
    if (rfkill_id == -1 && init_rfkill() != 0) return -1;
    return write_node(rfkill_state_path, on ? '1' : '0', "set_bluetooth_power");
}

static int set_bt_wake_state(int wake) {
    APPL_TRACE_DEBUG("UPIO - set_bt_wake_state on [%d] , rfkill state = [%c]\n", wake, wake ? '1' : '0');
    if (!lpm_through_rfkill) {
        USERIAL_Ioctl(0, wake ? USERIAL_OP_ASSERT_BT_WAKE : USERIAL_OP_DEASSERT_BT_WAKE, NULL);
        return 0;
    }
    return write_node(BT_WAKE_NODE, wake ? '1' : '0', "set_bt_wake_state");
}

void UPIO_Init(void* p_cfg) {
    UPIO_Set(UPIO_GENERAL, UPIO_BT_POWER, UPIO_ON);
    char path[512];
    int fd = -1;
    if (platform_path(BT_WAKE_NODE, path, sizeof path) != NULL) fd = open(path, O_RDONLY);
    lpm_through_rfkill = fd >= 0;
    if (fd >= 0) close(fd);
    __android_log_print(ANDROID_LOG_INFO, NULL, "#### : lpm_through_rfkill = %d", lpm_through_rfkill);
}

void UPIO_Set(UINT8 type, UINT8 pio, UINT8 state) {
    APPL_TRACE_DEBUG("UPIO_Set: type: [%d] , pio: [%d], state [%d] \n", type, pio, state);
    if (type != UPIO_GENERAL) return;
    if (pio == UPIO_BT_POWER) {
        APPL_TRACE_DEBUG("UPIO_Set: HCILP_BT_POWER_GPIO set to state [%d]\n", state);
        int rc = set_bluetooth_power(state != 0);
        APPL_TRACE_DEBUG("UPIO_Set: Set BT Power to state [%d] , rc = [%d] \n", state, rc);
    } else if (pio == UPIO_BT_WAKE) {
        APPL_TRACE_DEBUG("UPIO_Set: HCILP_BT_WAKE_GPIO set to state [%d]\n", state);
        int rc = set_bt_wake_state(state == 0 ? 1 : 0);
        APPL_TRACE_DEBUG("UPIO_Set: Set HCILP_BT_WAKE_GPIO state [%d] , rfkill state = [%d], rc = [%d] \n",
                         state, state == 0 ? 1 : 0, rc);
    } else if (pio == UPIO_HOST_WAKE) {
        APPL_TRACE_DEBUG("UPIO_Set: HCILP_HOST_WAKE_GPIO \n");
    }
}

UINT8 UPIO_Read(UINT8 type, UINT8 pio) {
    if (type != UPIO_GENERAL) return 0;
    if (pio == UPIO_HOST_WAKE) {
        APPL_TRACE_DEBUG("UPIO_Read: HCILP_HOST_WAKE_GPIO \n");
        return 0;
    }
    char path[512], c = 0;
    const char* dev = pio == UPIO_BT_POWER ? rfkill_state_path : BT_WAKE_NODE;
    APPL_TRACE_DEBUG(pio == UPIO_BT_POWER ? "UPIO_Read: HCILP_BT_POWER_GPIO \n"
                                          : "UPIO_Read: HCILP_BT_WAKE_GPIO \n");
    if (pio == UPIO_BT_POWER && is_emulator()) return emul_power == 1;
    if (dev[0] && platform_path(dev, path, sizeof path) != NULL) {
        int fd = open(path, O_RDONLY);
        if (fd >= 0) {
            (void)!read(fd, &c, 1);
            close(fd);
        }
    }
    return pio == UPIO_BT_POWER ? (c == '1') : (c == '1' ? 0 : 1);
}

void UPIO_Config(UINT8 type, UINT8 pio) {
    if (pio == UPIO_BT_POWER) APPL_TRACE_DEBUG("UPIO_Config: HCILP_BT_POWER_GPIO \n");
    if (pio == UPIO_BT_WAKE) APPL_TRACE_DEBUG("UPIO_Config: HCILP_BT_WAKE_GPIO \n");
    if (pio == UPIO_HOST_WAKE) APPL_TRACE_DEBUG("UPIO_Config: HCILP_HOST_WAKE_GPIO \n");
}
