/* The controller-specific bring-up after each reset: UART speed up, the chip's name, the
 * patch chosen by that name and downloaded, the speed again after the patch has started,
 * the BD address, then back to the device manager. Every step runs in the stack task,
 * continued from a completion. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btapp_modules.h"
#include "btm_int.h"
#include "btu.h"
#include "hcidefs.h"
#include "hcisu.h"
#include "platform/platform.h"
#include "scru.h"
#include "userial.h"
#include "vmk_cfg.h"
#include "zqe_main.h"
#include "zqe_patchram.h"

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, VMKD_LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, VMKD_LOG_TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, VMKD_LOG_TAG, __VA_ARGS__)

#define PATCH_DIR "/system/bin/"
#define PATCH_SUFFIX ".hcd"
#define PATCH_DEFAULT "/system/bin/patchfile.hcd"
#define PRM_APP_ID 20

static const UINT32 baud_to_userial_idx_tbl[16] = {300,     600,     1200,    2400,   9600,   19200,
                                                   57600,   115200,  230400,  460800, 921600, 1000000,
                                                   1500000, 2000000, 3000000, 4000000};

static void zqe_main_baud_reconfig_cback_1(UINT8 result);
static void zqe_main_baud_reconfig_cback_2(UINT8 result);
static void zqe_main_rln_cplt(void* p_name);
static void zqe_main_patchram_cback(UINT8 status);

/* The transport calls its completion in the HCI task: hop back into the stack task. */
typedef struct {
    BT_HDR hdr;
    tHCISU_CBACK* p_cont;
    UINT8 result;
} tZQE_CONT_MSG;
#define ZQE_CONT_EVT 0x7E00

static void zqe_cont_route(BT_HDR* p) {
    tZQE_CONT_MSG* m = (tZQE_CONT_MSG*)p;
    m->p_cont(m->result);
    GKI_freebuf(p);
}

static tHCISU_CBACK* zqe_pending_cont;
static void zqe_cont_hop(UINT8 result) {
    tZQE_CONT_MSG* m = (tZQE_CONT_MSG*)GKI_getbuf(sizeof(tZQE_CONT_MSG));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = ZQE_CONT_EVT;
    m->p_cont = zqe_pending_cont;
    m->result = result;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
}

static void zqe_main_reconfigure_baud(tHCISU_CBACK* p_cont) {
    UINT32 rate = zqe_appl_cfg.baudrate;
    if (rate == 0) {
        p_cont(0);
        return;
    }
    int idx = -1;
    for (int i = 0; i < 16; i++)
        if (baud_to_userial_idx_tbl[i] == rate) idx = i;
    if (idx < 0) {
        APPL_TRACE_ERROR("Unsupported baud rate: %i", (int)rate);
        zqe_appl_cfg.baudrate = 0;
        p_cont(0);
        return;
    }
    UINT32 clock = zqe_appl_cfg.uart_clock;
    APPL_TRACE_DEBUG("Reconfiguring HCI transport: baud=%i, clock_rate=%i", (int)rate, (int)clock);
    if (rate > 3000000) {
        clock = 48000000;
        APPL_TRACE_DEBUG("Reconfiguring HCI transport New Changes : baud=%i, clock_rate=%i", (int)rate,
                         (int)clock);
        APPL_TRACE_DEBUG(
            "Change UART controller's clock source to 48MHz for supporting baud-rate over 3Mbps ");
        UINT8 one = 1;
        BTM_VendorSpecificCommand(HCI_VSC_UART_CLOCK, 1, &one, NULL);
    }
    UINT8 cfg[14];
    memset(cfg, 0, sizeof cfg);
    cfg[0] = (UINT8)idx;
    memcpy(cfg + 4, &clock, 4);
    btu_register_event_range(ZQE_CONT_EVT, zqe_cont_route);
    zqe_pending_cont = p_cont;
    zqe_hcisu_reconfig(HCISU_RECFG_BAUD, cfg, zqe_cont_hop);
}

static UINT8 zqe_main_ctrl_replaced;

void zqe_main_controller_replaced(void) {
    zqe_main_ctrl_replaced = 1;
}

void zqe_main_post_reset_init(void) {
    /* a reset during operation skips the chain, unless the controller came back from
     * power-on behind a reopened link: then it needs its speed, patch and address again */
    if (zqe_appl_enable_state() != 0 && !zqe_main_ctrl_replaced) {
        BTM_ContinueReset();
        return;
    }
    zqe_main_ctrl_replaced = 0;
    zqe_main_reconfigure_baud(zqe_main_baud_reconfig_cback_1);
}

static void zqe_main_baud_reconfig_cback_1(UINT8 result) {
    BTM_ReadLocalDeviceNameFromController(zqe_main_rln_cplt);
}

BOOLEAN zqe_main_fexists(const char* path) {
    char p[512];
    if (platform_path(path, p, sizeof p) == NULL) return FALSE;
    int fd = open(p, O_RDONLY);
    if (fd < 0) return FALSE;
    close(fd);
    return TRUE;
}

BOOLEAN zqe_main_findpatch(const char* chip) {
    char dir[512];
    DIR* d = platform_path(PATCH_DIR, dir, sizeof dir) ? opendir(dir) : NULL;
    if (d == NULL) {
        LOGE("Could not open %s", PATCH_DIR);
        return FALSE;
    }
    BOOLEAN found = FALSE;
    size_t cl = strlen(chip);
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        size_t n = strlen(e->d_name);
        if (n < 4 || strncmp(e->d_name, chip, cl) != 0 || strcmp(e->d_name + n - 4, PATCH_SUFFIX) != 0)
            continue;
        LOGI("Found patchfile: %s/%s", PATCH_DIR, e->d_name);
        if (n > 112) {
            LOGE("Invalid patchfile name (too long). Using default patchfile...");
        } else {
            snprintf(zqe_appl_cfg.patch_file, sizeof zqe_appl_cfg.patch_file, "%s%.112s", PATCH_DIR,
                     e->d_name);
            found = TRUE;
        }
        break;
    }
    closedir(d);
    return found;
}

static void zqe_main_rln_cplt(void* p) {
    const char* name = (const char*)p;
    if (zqe_appl_cfg.patch_file[0] != '\0') {
        LOGI("%s: patchfile over-ride %s", "zqe_main_rln_cplt", zqe_appl_cfg.patch_file);
    } else if (name == NULL || name[0] == '\0') {
        LOGE("Unable to determine chip id.  Using default patchfile...");
        snprintf(zqe_appl_cfg.patch_file, sizeof zqe_appl_cfg.patch_file, "%s", PATCH_DEFAULT);
    } else if (!zqe_main_findpatch(name)) {
        LOGI("%s: Could not open %s%s*.hcd. Using default patchfile...", "zqe_main_rln_cplt", PATCH_DIR,
             name);
        snprintf(zqe_appl_cfg.patch_file, sizeof zqe_appl_cfg.patch_file, "%s", PATCH_DEFAULT);
    }
    if (zqe_main_fexists(zqe_appl_cfg.patch_file)) {
        LOGI("%s: Downloading patchfile %s", "zqe_main_rln_cplt", zqe_appl_cfg.patch_file);
        if (BTA_PatchRam(zqe_main_patchram_cback, zqe_appl_cfg.patch_file, PRM_APP_ID,
                         zqe_appl_cfg.patch_ram_addr))
            return;
    }
    LOGI("%s: Unable to open patchfile. Skipping patchfile download.", "zqe_main_rln_cplt");
    APPL_TRACE_EVENT("%s: status=%i", "zqe_main_patchram_cback", 1);
    zqe_main_baud_reconfig_cback_2(0);
}

static void zqe_main_patchram_cback(UINT8 status) {
    APPL_TRACE_EVENT("%s: status=%i", "zqe_main_patchram_cback", status);
    if (status != 0) {
        zqe_main_baud_reconfig_cback_2(0);
        return;
    }
    if (zqe_appl_cfg.baudrate != 0) {
        /* the patched firmware starts at the controller's default speed */
        UINT8 idx = USERIAL_BAUD_115200;
        USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &idx);
    }
    zqe_main_reconfigure_baud(zqe_main_baud_reconfig_cback_2);
}

static void zqe_main_write_bda_cback(tBTM_VSC_CMPL* p) {
    UINT8 status = p != NULL && p->param_len >= 1 ? p->p_param_buf[0] : 0xFF;
    if (status == 0) {
        vmk_cfg_bdaddr_accepted(zqe_appl_cfg.local_bdaddr);
    } else {
        /* the device manager reads back the address the controller kept and uses that */
        LOGE("%s: controller refused bd addr (opcode 0x%04x status 0x%02x): keeping its own address",
             "zqe_main_write_bda_cback", HCI_VSC_WRITE_BD_ADDR, status);
    }
    BTM_ContinueReset();
}

static void zqe_main_baud_reconfig_cback_2(UINT8 result) {
    static const UINT8 zero[BD_ADDR_LEN] = {0};
    const UINT8* a = zqe_appl_cfg.local_bdaddr;
    if (memcmp(a, zero, BD_ADDR_LEN) == 0) {
        BTM_ContinueReset();
        return;
    }
    LOGI("Setting local bd addr to %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    UINT8 flipped[BD_ADDR_LEN];
    scru_flip_bda(flipped, a);
    if (BTM_VendorSpecificCommand(HCI_VSC_WRITE_BD_ADDR, BD_ADDR_LEN, flipped, zqe_main_write_bda_cback) ==
        BTM_NO_RESOURCES)
        BTM_ContinueReset();
}

void zqe_main_reset_cmpt_notify(int status) {
    static int reset_count;
    reset_count++;
    if (reset_count == 1 && status == 0) {
        if (vmk_cfg_is_soft_onoff_enabled() == 1)
            LOGD(
                "zqe_main_reset_cmpt_notify: soft_onoff_enabled. Automatically shall enter low power "
                "mode.\n");
        else
            GKI_send_event(APPL_TASK, 0x0100);
        tZQE_RESET_NOTIFY_CBACK cb = zqe_appl_cfg.p_reset_notify;
        zqe_appl_cfg.p_reset_notify = NULL;
        if (cb) cb(0);
        return;
    }
    LOGE("%s: ############################################", "zqe_main_reset_cmpt_notify");
    LOGE("%s: status = %d, reset_count = %d\n", "zqe_main_reset_cmpt_notify", status, reset_count);
    LOGE("%s: ############################################", "zqe_main_reset_cmpt_notify");
}
