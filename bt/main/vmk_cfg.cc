/* Properties, the BD address rule, the status properties and the boot configuration. */
#include "vmk_cfg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bt_trace.h"
#include "disp_if.h"
#include "gki.h"
#include "platform/platform.h"
#include "scru.h"

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, VMK_CFG_TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, VMK_CFG_TAG, __VA_ARGS__)
#define LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, VMK_CFG_TAG, __VA_ARGS__)
#define LOGW(...) __android_log_print(ANDROID_LOG_WARN, VMK_CFG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, VMK_CFG_TAG, __VA_ARGS__)

const char* const property_names[PROP_MAX_KEY + 1] = {
    "service.qntr.bt.mac",           "persist.service.qntr.bt.mac",     "service.qntr.bt.patchfile",
    "service.qntr.bt.bt_wake_polar", "service.qntr.bt.host_wake_polar", "service.qntr.bt.3way_support",
    "service.qntr.bt.pcm_clk",       "service.qntr.bt.pcm_ms_role",     "service.qntr.bt.contacts_db",
    "service.qntr.bt.hwtun_port",    "service.qntr.bt.use_amp",
};

static const char* const property_defaults[PROP_MAX_KEY + 1] = {
    NULL, NULL, NULL, NULL, NULL, "true", NULL, NULL, NULL, "10000", "true",
};

#define PROP_VMKD "service.qntr.bt.vmkd"
#define PROP_VMKD_PID "service.qntr.bt.vmkd_pid"
#define PROP_ACTIVATION "service.qntr.bt.activation"
#define PROP_SOFT_ONOFF "service.qntr.bt.soft_onoff"
#define PROP_AVRCP_PASS_THRU "service.qntr.bt.avrcp_pass_thru"
#define PROP_CALL_ACTIVE "service.qntr.bt.call_active"
#define PROP_BTPORT_REDIR "service.qntr.bt.btport_redir_on"
#define PROP_INQ_FILTER_BDA "service.qntr.bt.INQ_FILTER_BDA"

void vmk_cfg_init_appl_cfg(void) {
    memset(&zqe_appl_cfg, 0, sizeof zqe_appl_cfg);
    zqe_appl_cfg.baudrate = 921600;
    zqe_appl_cfg.uart_clock = 24000000;
    zqe_appl_cfg.three_way_support = 1;
    zqe_appl_cfg.voice_settings = 0x0060;
    zqe_appl_cfg.pcm_cfg[2] = 3;
    zqe_appl_cfg.pcm_cfg[3] = 3;
    snprintf(zqe_appl_cfg.contacts_db, sizeof zqe_appl_cfg.contacts_db, "%s",
             "/data/data/com.android.providers.contacts/databases/contacts2.db");
    zqe_appl_cfg.modules_to_enable_1 = 0x158611F2;
    zqe_appl_cfg.modules_to_enable_2 = 0x40;
    zqe_appl_cfg.afh_first = 255;
    zqe_appl_cfg.afh_last = 255;
    zqe_appl_cfg.soft_onoff = -1;
}

/* The record starts with its initial values even before main resets it. */
__attribute__((constructor)) static void vmk_cfg_static_init(void) {
    vmk_cfg_init_appl_cfg();
}

/* ---- property readers ------------------------------------------------------------------------- */

static BOOLEAN vmk_cfg_name_ok(const char* name) {
    size_t len = strlen(name);
    if (len >= PROPERTY_KEY_MAX) {
        LOGE("property [%s] name is too long (%d), must be < %d", name, (int)len, PROPERTY_KEY_MAX);
        return FALSE;
    }
    return TRUE;
}

int get_property_by_name(const char* name, char* value, const char* default_value) {
    value[0] = '\0';
    if (!vmk_cfg_name_ok(name)) return 0;
    int n = property_get(name, value, default_value);
    if (n <= 0) {
        LOGE("WARNING : [%s] property_get failed (%d)", name, n);
        return 0;
    }
    return n;
}

int get_property_by_key(int index, char* value, const char* default_value) {
    if (index < 0 || index > PROP_MAX_KEY) {
        LOGE("invalid property key");
        value[0] = '\0';
        return 0;
    }
    return get_property_by_name(property_names[index], value, default_value);
}

int vmk_cfg_get_property(const char* name, char* value, const char* default_value) {
    value[0] = '\0';
    if (!vmk_cfg_name_ok(name)) return 0;
    property_get(name, value, default_value);
    return 1;
}

/* ---- status properties ---------------------------------------------------------------------------- */

int vmk_cfg_get_vmkd_status(void) {
    char v[PROPERTY_VALUE_MAX];
    property_get(PROP_VMKD, v, "0");
    return strcmp(v, "1") == 0 ? 1 : 0;
}

int vmk_cfg_set_vmkd_status(int on) {
    const char* v = on ? "1" : "0";
    int r = property_set(PROP_VMKD, v);
    LOGV("%s: %s=%s, ret=%d\n", "vmk_cfg_set_vmkd_status", PROP_VMKD, v, r);
    return r;
}

int vmk_cfg_get_vmkd_pid(void) {
    char v[PROPERTY_VALUE_MAX];
    property_get(PROP_VMKD_PID, v, "0");
    char* end = NULL;
    long pid = strtol(v, &end, 10);
    if (end == v || *end != '\0' || pid <= 0 || pid > 0x7FFFFFFF) return 0;
    return (int)pid;
}

int vmk_cfg_set_vmkd_pid(int pid) {
    char v[16];
    snprintf(v, sizeof v, "%d", pid);
    LOGD("vmkd_cfg_vmkd_pid : %s = %s\n", PROP_VMKD_PID, v);
    int r = property_set(PROP_VMKD_PID, v);
    if (r == 0)
        LOGV("vmk_cfg_set_vmkd_pid success : %s = %s, ret = %d\n", PROP_VMKD_PID, v, r);
    else
        LOGE("vmk_cfg_set_vmkd_pid failed : %s = %s, ret = %d\n", PROP_VMKD_PID, v, r);
    return r;
}

/* ---- the BD address rule --------------------------------------------------------------------------- */

static BD_ADDR vmk_cfg_generated_bda;
static UINT8 vmk_cfg_bda_pending;

void vmk_cfg_get_bdaddr(UINT8* bd_addr) {
    static const UINT8 reserved[BD_ADDR_LEN] = VMK_CFG_RESERVED_BDADDR;
    char v[PROPERTY_VALUE_MAX];
    BD_ADDR a;
    if (get_property_by_key(PROP_BDADDR, v, NULL) > 0) {
        LOGI("%s: BDA=%s", __func__, v);
        if (strlen(v) >= 12) {
            scru_ascii_2_bdaddr(v, a);
            if (memcmp(a, reserved, BD_ADDR_LEN) != 0) {
                memcpy(bd_addr, a, BD_ADDR_LEN);
                return;
            }
        }
    }
    if (get_property_by_key(PROP_BDADDR_PERSIST, v, NULL) > 0 && strlen(v) >= 12) {
        LOGI("%s: auto BDA=%s", __func__, v);
        scru_ascii_2_bdaddr(v, bd_addr);
        return;
    }
    srand48((long)time(NULL));
    a[0] = 0x43;
    a[1] = 0x25;
    for (int i = 2; i < BD_ADDR_LEN; i++) a[i] = (UINT8)((lrand48() >> 8) & 0xFF);
    char text[13];
    scru_bdaddr_2_ascii(a, text);
    LOGI("%s: No preset BDA. Generating BDA: %s for prop %s", __func__, text,
         property_names[PROP_BDADDR_PERSIST]);
    /* kept only once the controller has taken it (vmk_cfg_bdaddr_accepted): a stored
     * address the controller never had would be reported as ours on every later start */
    memcpy(vmk_cfg_generated_bda, a, BD_ADDR_LEN);
    vmk_cfg_bda_pending = 1;
    memcpy(bd_addr, a, BD_ADDR_LEN);
}

void vmk_cfg_bdaddr_accepted(const UINT8* bd_addr) {
    if (!vmk_cfg_bda_pending || memcmp(bd_addr, vmk_cfg_generated_bda, BD_ADDR_LEN) != 0) return;
    char text[13];
    scru_bdaddr_2_ascii(vmk_cfg_generated_bda, text);
    int r = property_set(property_names[PROP_BDADDR_PERSIST], text);
    LOGI("%s: controller took BDA %s, stored in prop %s, ret=%d", __func__, text,
         property_names[PROP_BDADDR_PERSIST], r);
    if (r == 0) vmk_cfg_bda_pending = 0;
}

static UINT8 vmk_cfg_hex_byte(const char* v) {
    UINT8 b = 0;
    scru_ascii_2_uint(v, 1, &b);
    return b;
}

void vmk_cfg_getproperties(void) {
    char v[PROPERTY_VALUE_MAX];
    vmk_cfg_get_bdaddr(zqe_appl_cfg.local_bdaddr);

    if (get_property_by_key(PROP_PATCHFILE, v, NULL) > 0) {
        LOGI("%s: %s=%s", "vmk_cfg_get_patchfile", property_names[PROP_PATCHFILE], v);
        /* firmware goes into the controller: a property may only name a file of the patch
         * directory, never one elsewhere */
        if (strncmp(v, "/system/bin/", 12) == 0 && strstr(v, "/..") == NULL && strchr(v + 12, '/') == NULL)
            snprintf(zqe_appl_cfg.patch_file, sizeof zqe_appl_cfg.patch_file, "%s", v);
        else
            LOGW("%s: %s ignored: not a file of /system/bin/", "vmk_cfg_get_patchfile", v);
    }

    get_property_by_key(PROP_3WAY_SUPPORT, v, property_defaults[PROP_3WAY_SUPPORT]);
    zqe_appl_cfg.three_way_support = strcmp(v, "false") == 0 ? 0 : 1;
    LOGI("%s: %s=%s", "vmk_cfg_get_3way_support", property_names[PROP_3WAY_SUPPORT], v);

    zqe_appl_cfg.bt_wake_polarity =
        get_property_by_key(PROP_BT_WAKE_POLAR, v, NULL) > 0 ? vmk_cfg_hex_byte(v) : 0;
    LOGI("%s: %s=%d", "vmk_cfg_get_wake_polarity", property_names[PROP_BT_WAKE_POLAR],
         zqe_appl_cfg.bt_wake_polarity);
    zqe_appl_cfg.host_wake_polarity =
        get_property_by_key(PROP_HOST_WAKE_POLAR, v, NULL) > 0 ? vmk_cfg_hex_byte(v) : 0;
    LOGI("%s: %s=%d", "vmk_cfg_get_wake_polarity", property_names[PROP_HOST_WAKE_POLAR],
         zqe_appl_cfg.host_wake_polarity);

    zqe_appl_cfg.sco_pcm_params[1] = get_property_by_key(PROP_PCM_CLK, v, NULL) > 0 ? vmk_cfg_hex_byte(v) : 0;
    LOGI("%s: %s=%s", "vmk_cfg_get_pcm_params", property_names[PROP_PCM_CLK], v);
    UINT8 role = get_property_by_key(PROP_PCM_MS_ROLE, v, NULL) > 0 ? vmk_cfg_hex_byte(v) : 0;
    zqe_appl_cfg.sco_pcm_params[3] = role;
    zqe_appl_cfg.sco_pcm_params[4] = role;
    LOGI("%s: %s=%s", "vmk_cfg_get_pcm_params", property_names[PROP_PCM_MS_ROLE], v);

    if (get_property_by_key(PROP_CONTACTS_DB, v, NULL) > 0)
        snprintf(zqe_appl_cfg.contacts_db, sizeof zqe_appl_cfg.contacts_db, "%s", v);
    LOGI("%s: %s=%s", "vmk_cfg_get_contacts_db", property_names[PROP_CONTACTS_DB], zqe_appl_cfg.contacts_db);
}

/* ---- simple readers ----------------------------------------------------------------------------------- */

static int vmk_cfg_prop_is(const char* name, const char* want) {
    char v[PROPERTY_VALUE_MAX];
    property_get(name, v, NULL);
    return strcmp(v, want) == 0 ? 1 : 0;
}

int vmk_cfg_get_android_bt_status(void) {
    return vmk_cfg_prop_is(PROP_ACTIVATION, "1");
}

int vmk_cfg_is_soft_onoff_enabled(void) {
    if (zqe_appl_cfg.soft_onoff == -1) {
        char v[PROPERTY_VALUE_MAX];
        property_get(PROP_SOFT_ONOFF, v, "0");
        int n = 0;
        sscanf(v, "%d", &n);
        zqe_appl_cfg.soft_onoff = (INT8)n;
        LOGI("vmk_cfg_get_soft_onoff_enabled : %s = %s\n", PROP_SOFT_ONOFF, v);
    } else {
        LOGI("vmk_cfg_get_soft_onoff_enabled() : cached value: = %d\n", zqe_appl_cfg.soft_onoff);
    }
    return zqe_appl_cfg.soft_onoff;
}

int vmk_cfg_get_hwtun_port(void) {
    char v[PROPERTY_VALUE_MAX];
    get_property_by_key(PROP_HWTUN_PORT, v, property_defaults[PROP_HWTUN_PORT]);
    return atoi(v);
}

int vmk_cfg_get_amp_usage(void) {
    char v[PROPERTY_VALUE_MAX];
    get_property_by_key(PROP_USE_AMP, v, property_defaults[PROP_USE_AMP]);
    return strcmp(v, "false") == 0 ? 0 : 1;
}

int vmk_cfg_get_avrcp_pass_thru_status(void) {
    char v[PROPERTY_VALUE_MAX];
    property_get(PROP_AVRCP_PASS_THRU, v, "1");
    return strcmp(v, "1") == 0 ? 1 : 0;
}

int vmk_cfg_get_call_active_status(void) {
    return vmk_cfg_prop_is(PROP_CALL_ACTIVE, "1");
}

int vmk_cfg_get_btport_redirection_enable(void) {
    return vmk_cfg_prop_is(PROP_BTPORT_REDIR, "1");
}

int vmk_cfg_getBDAFilterCond(UINT8* bd_addr) {
    char v[PROPERTY_VALUE_MAX];
    LOGI("+vmk_cfg_getBDAFilterCond getting property %s", PROP_INQ_FILTER_BDA);
    property_get(PROP_INQ_FILTER_BDA, v, "");
    unsigned f[6];
    int n = sscanf(v, "%2x:%2x:%2x:%2x:%2x:%2x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    for (int i = 0; i < n && i < 6; i++) bd_addr[i] = (UINT8)f[i];
    int ret = n == 6 ? 1 : 0;
    LOGI("-vmk_cfg_getBDAFilterCond bdaddr=%s, nRet=%d", v, ret);
    return ret;
}

/* ---- boot configuration ---------------------------------------------------------------------------- */

const tVMK_CFG_OPTION conf_table[] = {
    {"bt.btsnoop", vmk_cfg_btsnoop},
    {"bt.afh_first", vmk_cfg_afh_first},
    {"bt.afh_last", vmk_cfg_afh_last},
    {"bt.trace", vmk_cfg_set_trace_conf},
    {NULL, NULL},
};

const UINT8 prop_ignore_at_boot[] = {4, 0};

static int vmk_cfg_find_option(const tVMK_CFG_OPTION* table, const char* name) {
    for (int i = 0; table[i].name != NULL; i++)
        if (strcmp(table[i].name, name) == 0) return i + 1;
    return 0;
}

/* Opens the boot file only when it is a regular file: a FIFO or a device at its path would
 * hang the start or feed it without end. */
static FILE* vmk_cfg_open_regular(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LOGW("vmk_cfg_read_conf(): %s is not a regular file, not read", path);
        close(fd);
        return NULL;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (f == NULL) close(fd);
    return f;
}

/* Reads one line whole: at most size - 2 characters and its line end. Returns its length,
 * -1 at the end of the file, or -2 for a longer line, which is passed over to its end so
 * that no tail of it is taken for a line of its own. */
static int vmk_cfg_read_line(FILE* f, char* line, int size) {
    int n = 0, c = EOF;
    BOOLEAN too_long = FALSE;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            line[n++] = '\n';
            break;
        }
        if (n < size - 2)
            line[n++] = (char)c;
        else
            too_long = TRUE;
    }
    line[n] = '\0';
    if (c == EOF && n == 0 && !too_long) return -1;
    return too_long ? -2 : n;
}

int vmk_cfg_read_conf(const char* file, tVMK_CFG_ENTRY* p_entries, int max_entries) {
    char path[512];
    if (platform_path(file, path, sizeof path) == NULL) return -1;
    FILE* f = vmk_cfg_open_regular(path);
    if (f == NULL) return -1;
    int count = 0, len;
    char line[VMK_CFG_LINE_MAX + 2];
    while (count < max_entries && (len = vmk_cfg_read_line(f, line, sizeof line)) != -1) {
        if (line[0] == '#') continue;
        if (len == -2) {
            LOGW("vmk_cfg_read_conf(): line longer than %d characters ignored: >%.32s...<", VMK_CFG_LINE_MAX,
                 line);
            continue;
        }
        char* save = NULL;
        char* name = strtok_r(line, " =\r\n\t", &save);
        if (name == NULL) {
            LOGW("vmk_cfg_read_conf(): NO assignement in this line: >%s<", line);
            continue;
        }
        char* value = strtok_r(NULL, "=\r\n\t", &save);
        if (value == NULL) {
            LOGW("vmk_cfg_read_conf(): no value found for name: >%s<", name);
            continue;
        }
        int idx = vmk_cfg_find_option(conf_table, name);
        if (idx == 0) continue;
        p_entries[count].opt_idx = (UINT32)idx;
        snprintf(p_entries[count].value, sizeof p_entries[count].value, "%s", value);
        count++;
    }
    fclose(f);
    p_entries[count].opt_idx = 0;
    p_entries[count].value[0] = '\0';
    return count;
}

static BOOLEAN vmk_cfg_ignored(const UINT8* p_ignore, UINT32 idx) {
    for (; p_ignore != NULL && *p_ignore != 0; p_ignore++)
        if (*p_ignore == idx) return TRUE;
    return FALSE;
}

static int vmk_cfg_table_size(const tVMK_CFG_OPTION* t) {
    int n = 0;
    while (t[n].name != NULL) n++;
    return n;
}

static int vmk_cfg_apply(const tVMK_CFG_OPTION* table, const tVMK_CFG_ENTRY* e) {
    int n = vmk_cfg_table_size(table);
    if (e->opt_idx < 1 || (int)e->opt_idx > n) return -1;
    const tVMK_CFG_OPTION* o = &table[e->opt_idx - 1];
    int r = o->handler((int)e->opt_idx, o->name, e->value);
    if (r < 0) {
        LOGW("vmk_cfg_set_conf() setting FAILED for option idx: %d, param:>%s<", (int)e->opt_idx, e->value);
        return -1;
    }
    return 1;
}

int vmk_cfg_set_conf(const tVMK_CFG_OPTION* p_table, const tVMK_CFG_ENTRY* p_entries, const UINT8* p_ignore) {
    int result = 0;
    if (p_table == NULL || p_entries == NULL) return -1;
    for (const tVMK_CFG_ENTRY* e = p_entries; e->opt_idx != 0; e++) {
        if (vmk_cfg_ignored(p_ignore, e->opt_idx)) continue;
        result += vmk_cfg_apply(p_table, e);
    }
    return result;
}

int vmk_cfg_set_by_idx_conf(const tVMK_CFG_OPTION* p_table, const tVMK_CFG_ENTRY* p_entries, UINT32 opt_idx) {
    LOGI("vmk_cfg_set_by_idx_conf(): first option idx: %u, prop_index: %u",
         p_entries ? (unsigned)p_entries[0].opt_idx : 0u, (unsigned)opt_idx);
    if (p_table == NULL || p_entries == NULL || opt_idx == 0) return -1;
    int result = 0;
    for (const tVMK_CFG_ENTRY* e = p_entries; e->opt_idx != 0; e++)
        if (e->opt_idx == opt_idx) result += vmk_cfg_apply(p_table, e);
    return result;
}

int vmk_cfg_set_boot_conf(tZQE_APPL_CFG* p_cfg, int free_params) {
    if (p_cfg->p_conf_params == NULL) {
        p_cfg->p_conf_params = (tVMK_CFG_ENTRY*)GKI_os_malloc(VMK_CFG_ENTRY_BLOCK_SIZE);
        if (p_cfg->p_conf_params == NULL) {
            LOGW("vmk_cfg_set_boot_conf(): GKI_os_malloc() failed");
            return -1;
        }
    }
    int ret = vmk_cfg_read_conf(VMK_CFG_BOOT_FILE, p_cfg->p_conf_params, VMK_CFG_MAX_BOOT_ENTRIES);
    if (ret == -1)
        ret = vmk_cfg_read_conf(VMK_CFG_BOOT_FILE_ALT, p_cfg->p_conf_params, VMK_CFG_MAX_BOOT_ENTRIES);
    LOGV("vmk_cfg_set_boot_conf(): read_conf ret: %d, free_params: %d", ret, free_params);
    if (ret > 0) {
        ret = vmk_cfg_set_conf(conf_table, p_cfg->p_conf_params, prop_ignore_at_boot);
        if (free_params == 0) return ret;
    }
    GKI_os_free(p_cfg->p_conf_params);
    p_cfg->p_conf_params = NULL;
    return ret;
}

/* ---- handlers ------------------------------------------------------------------------------------------ */

int vmk_cfg_btsnoop(int opt_idx, const char* name, const char* value) {
    LOGI("vmk_cfg_btsnoop(idx: %d, prop_name: %s, param: >%s<", opt_idx, name, value);
    if (strcmp(value, "enable") == 0) return DispBtSnoopOpen() == 1 ? 1 : -1;
    if (strcmp(value, "disable") == 0) return DispBtSnoopClose() == 1 ? 1 : -1;
    return -1;
}

static int vmk_cfg_afh(const char* fn, int opt_idx, const char* name, const char* value, UINT8* out) {
    LOGI("%s(idx:%d, name:>%s<, value:>%s< )", fn, opt_idx, name, value);
    /* a value that is no number is refused, never read as channel 0 */
    char* end = NULL;
    errno = 0;
    long lv = strtol(value, &end, 10);
    while (end != NULL && *end == ' ') end++;
    if (end == value || end == NULL || *end != '\0') {
        LOGW("%s(): value >%s< is not a decimal number", fn, value);
        return -1;
    }
    int v = lv > 0x7FFFFFFFL ? 0x7FFFFFFF : lv < -0x7FFFFFFFL ? -0x7FFFFFFF : (int)lv;
    if (v == 255 || (v >= 0 && v <= 78)) {
        *out = (UINT8)v;
        return 1;
    }
    LOGW("%s(): unsupported value %d", fn, v);
    return -1;
}

int vmk_cfg_afh_first(int opt_idx, const char* name, const char* value) {
    return vmk_cfg_afh("vmk_cfg_ahf_first", opt_idx, name, value, &zqe_appl_cfg.afh_first);
}

int vmk_cfg_afh_last(int opt_idx, const char* name, const char* value) {
    return vmk_cfg_afh("vmk_cfg_ahf_last", opt_idx, name, value, &zqe_appl_cfg.afh_last);
}
