/* vmkd from main to exit: privileges, single instance, options, start order, signals,
 * orderly stop. */
#include "zqe_main.h"

#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btapp_core_if.h"
#include "btapp_dm.h"
#include "btapp_modules.h"
#include "btm_api.h"
#include "btm_core_if.h"
#include "btu.h"
#include "btu_transport.h"
#include "disp_gates.h"
#include "disp_if.h"
#include "gki.h"
#include "platform/platform.h"
#include "scru.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, VMKD_LOG_TAG, __VA_ARGS__)
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, VMKD_LOG_TAG, __VA_ARGS__)
#define LOGW(...) __android_log_print(ANDROID_LOG_WARN, VMKD_LOG_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, VMKD_LOG_TAG, __VA_ARGS__)

#define ZQE_VERSION "ZQE 4.1.0"
#define VMKD_VERSION "1.3.0"
/* Command-line errors leave with this code, after the status properties are cleared. */
#define VMKD_EXIT_USAGE 2

char userial_dev[USERIAL_DEV_MAX + 1] = "/dev/ttyHS0";
/* the address under which the Android emulator reaches its host machine */
const char* bthwtun_addr = "10.0.2.2";
int bthwtun_port = 10000;
volatile UINT8 bVmkdTerminateInProgress;
tZQE_APPL_CB zqe_appl_cb;

typedef struct {
    const char* name;
    UINT32 idx;
} tZQE_CMDLINE_OPT;

static const tZQE_CMDLINE_OPT vmkd_cmdline_option_tbl[10] = {
    {"pf", ZQE_OPT_PF},     {"pa", ZQE_OPT_PA},     {"hp", ZQE_OPT_HP},       {"hb", ZQE_OPT_HB},
    {"hclk", ZQE_OPT_HCLK}, {"snk", ZQE_OPT_SNK},   {"hwtun", ZQE_OPT_HWTUN}, {"hwtport", ZQE_OPT_HWTPORT},
    {"lpm", ZQE_OPT_LPM},   {"nice", ZQE_OPT_NICE},
};

/* SIGINT and SIGHUP stop the daemon in order just as SIGTERM does. */
static const int signal_handle_list[] = {SIGUSR2, SIGTERM, SIGINT, SIGHUP, 0};

/* Set when every task has been created: a stop that comes earlier waits for it, so that it
 * never races the start order. */
static volatile UINT8 zqe_main_boot_done;

static BOOLEAN zqe_main_is_stop_signal(int sig) {
    return sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
}

static const UINT8 zqe_main_auth_write_exception_tbl[1][3] = {{0x00, 0x0E, 0x9F}};
static const UINT8 zqe_main_slave_exception_tbl[5][3] = {
    {0x00, 0x02, 0xC7}, {0x00, 0x1C, 0xA4}, {0x00, 0x18, 0x13}, {0x00, 0x1D, 0x82}, {0x00, 0x0E, 0x9F},
};

BOOLEAN zqe_main_auth_write_exception(const UINT8* bd_addr) {
    return memcmp(bd_addr, zqe_main_auth_write_exception_tbl[0], 3) == 0;
}

BOOLEAN zqe_main_slave_exception(const UINT8* bd_addr) {
    for (int i = 0; i < 5; i++)
        if (memcmp(bd_addr, zqe_main_slave_exception_tbl[i], 3) == 0) return TRUE;
    return FALSE;
}

UINT32 zqe_main_get_cmdline_option(const char* arg) {
    if (arg == NULL || arg[0] == '\0') return ZQE_OPT_NONE;
    for (int i = 0; i < 10; i++)
        if (strcmp(arg + 1, vmkd_cmdline_option_tbl[i].name) == 0) return vmkd_cmdline_option_tbl[i].idx;
    return ZQE_OPT_NONE;
}

int zqe_main_nice_increment(int requested) {
    return (requested < -19 || requested > 19) ? -5 : requested;
}

int zqe_main_parse_cmdline(int argc, char** argv, int* p_nice, const char** p_bad_arg, int* p_bad_idx) {
    int err = 0, last = 0, i = 1;
    *p_nice = 100;
    while (i < argc) {
        const char* a = argv[i];
        if (a[0] != '-') {
            if (strcmp(a, "onrestart") != 0) {
                err = 1;
                if (last == 0) last = i;
            }
            break;
        }
        last = i;
        UINT32 idx = zqe_main_get_cmdline_option(a);
        if (idx == ZQE_OPT_PA || idx == ZQE_OPT_NONE) {
            err = 1;
            i++;
            continue;
        }
        if (i + 1 >= argc) {
            err = 1;
            break;
        }
        const char* v = argv[i + 1];
        switch (idx) {
            case ZQE_OPT_HP:
                snprintf(userial_dev, sizeof userial_dev, "%s", v);
                break;
            case ZQE_OPT_HB:
                zqe_appl_cfg.baudrate = (UINT32)atoi(v);
                APPL_TRACE_DEBUG("Baud reconfig specified: %i", (int)zqe_appl_cfg.baudrate);
                break;
            case ZQE_OPT_HCLK:
                zqe_appl_cfg.uart_clock = (UINT32)atoi(v);
                APPL_TRACE_DEBUG("Clock rate specified: %i", (int)zqe_appl_cfg.uart_clock);
                break;
            case ZQE_OPT_PF:
                snprintf(zqe_appl_cfg.patch_file, sizeof zqe_appl_cfg.patch_file, "%s", v);
                APPL_TRACE_DEBUG("Patchram file specified: %s", zqe_appl_cfg.patch_file);
                break;
            case ZQE_OPT_SNK: {
                /* a short text reads as zeros rather than past its end */
                char text[13] = "000000000000";
                memcpy(text, v, strnlen(v, 12));
                scru_ascii_2_bdaddr(text, zqe_appl_cfg.sink_bdaddr);
                const UINT8* b = zqe_appl_cfg.sink_bdaddr;
                APPL_TRACE_DEBUG("Remote SNK bd addr is : %02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2],
                                 b[3], b[4], b[5]);
                break;
            }
            case ZQE_OPT_HWTUN:
                snprintf(userial_dev, sizeof userial_dev, "%s", "hwtun");
                bthwtun_addr = v;
                break;
            case ZQE_OPT_HWTPORT:
                bthwtun_port = atoi(v);
                printf("bthwtun_port : %d\n", bthwtun_port);
                break;
            case ZQE_OPT_LPM:
                zqe_appl_cfg.lpm = (UINT8)atoi(v);
                break;
            case ZQE_OPT_NICE:
                *p_nice = atoi(v);
                APPL_TRACE_DEBUG("nice increment specified: %i", *p_nice);
                break;
            default:
                break;
        }
        i += 2;
    }
    if (err) {
        *p_bad_arg = argv[last];
        *p_bad_idx = last;
        return -1;
    }
    return 0;
}

static void vmkd_set_nice_prio(int requested) {
    int inc = zqe_main_nice_increment(requested);
    errno = 0;
    int cur = getpriority(PRIO_PROCESS, 0);
    LOGD("vmkd_set_nice_prio(): PRIO_PROCESS: %d, nice increment:%d", cur, inc);
    if (setpriority(PRIO_PROCESS, 0, cur + inc) != 0)
        LOGW("vmkd_set_nice_prio(): setpriority(PRIO_PROCESS: to %d) FAILED with errno: %d", cur + inc,
             errno);
}

void set_aid_and_cap(void) {
    char path[512];
    /* the real change of user happens only as root under the default root; under a test
     * root nothing outside it is touched */
    BOOLEAN real = geteuid() == 0 && platform_root()[0] == '\0';
    if (platform_path("/dev/bthid", path, sizeof path) != NULL) {
        if (chown(path, VMKD_BLUETOOTH_UID, VMKD_BLUETOOTH_UID) == 0) chmod(path, 0660);
    }
    gid_t db_gid = 0;
    struct stat st;
    if (platform_path(zqe_appl_cfg.contacts_db, path, sizeof path) != NULL && stat(path, &st) == 0)
        db_gid = st.st_gid;
    LOGD("in set_aid_and_cap() pid:%d", (int)getpid());
    const gid_t groups[8] = {3002, 3003, 3001, 1000, 9998, 1015, 3005, db_gid};
    platform_drop_privileges(VMKD_BLUETOOTH_UID, VMKD_BLUETOOTH_UID, groups, 8, 1);
    if (real) {
        struct __user_cap_header_struct hdr;
        struct __user_cap_data_struct data;
        hdr.version = _LINUX_CAPABILITY_VERSION_1;
        hdr.pid = 0;
        data.effective = data.permitted = data.inheritable = 0x00823440;
        syscall(SYS_capset, &hdr, &data);
    }
}

void ZQE_LoadStack(void* p_mem) {}

void ZQE_UnloadStack(void) {}

void ZQE_InitHW(void) {
    UPIO_Init(NULL);
    GKI_delay(200);
    UTIMER_Init(NULL);
    USERIAL_Init(NULL);
    UIPC_Init(NULL);
}

static void* signal_handler_thread(void* arg) {
    sigset_t* set = (sigset_t*)arg;
    LOGD("signal_handler_thread( sigset x%lx )", ((unsigned long*)set)[0]);
    int sig = 0;
    for (;;) {
        if (sigwait(set, &sig) != 0) {
            APPL_TRACE_ERROR("bad result from sigwait");
            continue;
        }
        APPL_TRACE_DEBUG("signal_handler_thread(): rcvd_sig: %d", sig);
        if (sig == SIGUSR2) {
            zqe_main_soft_onoff_handler(sig);
        } else if (zqe_main_is_stop_signal(sig)) {
            zqe_main_terminate_handler(sig);
            break;
        } else {
            APPL_TRACE_WARNING("signal_handler_thread(): unhandled signal: %d", sig);
        }
    }
    APPL_TRACE_WARNING("signal_handler_thread(): EXITING due to signal: %d", sig);
    return NULL;
}

void zqe_create_signal_handler(void) {
    sigemptyset(&zqe_appl_cb.signals);
    for (const int* s = signal_handle_list; *s != 0; s++) {
        APPL_TRACE_DEBUG("zqe_create_signal_handler() added signal: %d to signal set", *s);
        sigaddset(&zqe_appl_cb.signals, *s);
    }
    LOGI("zqe_create_signal_handler() sigset: x%lx", ((unsigned long*)&zqe_appl_cb.signals)[0]);
    int r = pthread_sigmask(SIG_BLOCK, &zqe_appl_cb.signals, NULL);
    if (r != 0) {
        APPL_TRACE_ERROR("zqe_create_signal_handler()::pthread_sigmask() failed with error status: %d", r);
        return;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    r = pthread_create(&th, &attr, signal_handler_thread, &zqe_appl_cb.signals);
    pthread_attr_destroy(&attr);
    if (r == 0) {
        int policy;
        struct sched_param p;
        r = pthread_getschedparam(th, &policy, &p);
        if (r == 0) {
            p.sched_priority = 19;
            pthread_setschedparam(th, SCHED_RR, &p);
        }
    }
    if (r != 0) APPL_TRACE_WARNING("pthread_create/get_schedparam failed for terminate_thread: ret=%d", r);
}

static void zqe_wait_bta_disabled(int seconds) {
    for (int i = 0; i < seconds && !bBtaDisabled; i++) GKI_delay(1000);
}

void zqe_appl_soft_shutdown_startup(void) {
    LOGE("vmk_cfg_get_android_bt_status:%d", vmk_cfg_get_android_bt_status());
    GKI_delay(5);
    LOGE("vmk_cfg_get_android_bt_status:%d", vmk_cfg_get_android_bt_status());
    GKI_delay(5);
    if (vmk_cfg_get_android_bt_status()) {
        LOGD("zqe_main_soft_onoff_handler:Sending the bt_enable signal...\n");
        GKI_send_event(APPL_TASK, ZQE_APPL_STARTUP_EVT);
        return;
    }
    LOGD("zqe_main_soft_onoff_handler:Sending the bt_disable signal...\n");
    APPL_TRACE_EVENT("zqe_appl_shutdown(disable_lpm: %d)", 0);
    int links = BTM_GetNumAclLinks();
    GKI_send_event(APPL_TASK, ZQE_APPL_SHUTDOWN_EVT);
    if (!bBtaDisabled && links > 0) zqe_wait_bta_disabled(links);
    LOGD("zqe_main_soft_onoff_handler:BTA Disabled now");
    LOGD("Automatically shall enter low power mode");
}

void zqe_main_soft_onoff_handler(int sig) {
    APPL_TRACE_EVENT("zqe_bta_mod_onoff_handler( sig: %d )", sig);
    if (vmk_cfg_is_soft_onoff_enabled() == 0)
        GKI_send_event(APPL_TASK, ZQE_APPL_BT_ENABLED_EVT);
    else
        zqe_appl_soft_shutdown_startup();
}

void vmk_shutdown(void) {
    GKI_shutdown();
    bVmkdTerminateInProgress = 0;
    bBtaDisabled = 0;
    vmk_cfg_set_vmkd_pid(0);
    vmk_cfg_set_vmkd_status(0);
    property_set("service.qntr.bt.srv_active", "0");
    LOGI("### shutdown done ###\n");
    exit(0);
}

void zqe_main_terminate_handler(int sig) {
    APPL_TRACE_EVENT("## Got signal %d ##\n", sig);
    if (bVmkdTerminateInProgress) return;
    bVmkdTerminateInProgress = 1;
    if (!zqe_main_is_stop_signal(sig)) return;
    /* a stop right after start waits (a bounded while) until the tasks it stops exist */
    for (int i = 0; i < 500 && !zqe_main_boot_done; i++) GKI_delay(10);
    APPL_TRACE_EVENT("zqe_appl_shutdown(disable_lpm: %d)", 1);
    int links = BTM_GetNumAclLinks();
    zqe_hcisu_lp_disable(NULL);
    GKI_send_event(APPL_TASK, ZQE_APPL_SHUTDOWN_EVT);
    if (!bBtaDisabled) zqe_wait_bta_disabled(links + 1);
    UIPC_Close(0);
    VMK_IF_ServerShutdown();
    if (zqe_appl_cb.amp_started) {
        HCISU_AmpShutdown(0);
        zqe_appl_cb.amp_started = 0;
    }
    vmk_shutdown();
}

void BootEntry(void) {
    GKI_init();
    ZQE_InitHW();
    ZQE_LoadStack(NULL);
    ZQE_Init();
    BTU_SetStartup(zqe_stack_startup);
    BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
    static const tBTM_CORE_HANDLERS core_handlers = {BTM_CORE_HANDLERS(BTM_CORE_ENTRY)};
    BTM_SetCoreHandlers(&core_handlers);
    static const tDISP_DECODERS decoders = {DISP_DECODERS(DISP_DECODER_ENTRY)};
    DispSetDecoders(&decoders);
    static const tBTAPP_CORE_HANDLERS appl_handlers = {BTAPP_CORE_HANDLERS(BTAPP_CORE_ENTRY)};
    BTAPP_SetCoreHandlers(&appl_handlers);
    zqe_create_signal_handler();
    GKI_create_task(ZQE_appl_task, APPL_TASK, "APPL", NULL, 0);
    GKI_create_task(btu_task, BTU_TASK, "BTU", NULL, 0);
    zqe_hcisu_select_h4();
    GKI_create_task(zqe_hcisu_task, HCI_TASK, "HCI", NULL, 0);
    GKI_create_task(sbc_encode_task, SBC_TASK, "SBC", NULL, 0);
    GKI_create_task(av_src_read_task, AVR_TASK, "AVR", NULL, 0);
    GKI_create_task(pbs_sql_task, PBS_TASK, "PBS", NULL, 0);
    zqe_main_boot_done = 1;
    GKI_run(NULL);
}

/* Blocks every signal the signal thread takes, in this thread and so in every thread created
 * later: one that comes before the signal thread waits is kept pending, never taken by its
 * default action (which would leave the status set). */
static void zqe_main_block_signals(void) {
    sigset_t set;
    sigemptyset(&set);
    for (const int* s = signal_handle_list; *s != 0; s++) sigaddset(&set, *s);
    pthread_sigmask(SIG_BLOCK, &set, NULL);
}

/* The state letter and command name of a process from its /proc stat line, which reads
 * "pid (comm) S ..."; FALSE when there is no such process. */
static BOOLEAN zqe_main_proc_stat(const char* path, char* comm, size_t comm_size, char* state) {
    FILE* f = fopen(path, "r");
    if (f == NULL) return FALSE;
    char line[512];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    char* open = strchr(line, '(');
    char* close = strrchr(line, ')');
    if (open == NULL || close == NULL || close < open || close[1] != ' ' || close[2] == '\0') return FALSE;
    size_t len = (size_t)(close - open - 1);
    if (len >= comm_size) len = comm_size - 1;
    memcpy(comm, open + 1, len);
    comm[len] = '\0';
    *state = close[2];
    return TRUE;
}

/* True when pid is a running process of this program (not a zombie, not a reused pid of
 * another program, not ourselves). */
static BOOLEAN zqe_main_vmkd_alive(int pid) {
    if (pid <= 0 || pid == (int)getpid()) return FALSE;
    char path[64], comm[64], own[64], state = 0, own_state = 0;
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    if (!zqe_main_proc_stat(path, comm, sizeof comm, &state)) return FALSE;
    if (state == 'Z' || state == 'X' || state == 'x') return FALSE;
    if (!zqe_main_proc_stat("/proc/self/stat", own, sizeof own, &own_state)) return TRUE;
    return strcmp(comm, own) == 0;
}

int vmkd_main(int argc, char** argv) {
    zqe_main_block_signals();
    char err[256];
    /* our diagnostic lines on standard output must not wait in a buffer for exit */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "vmkd: %s\n", err);
        return 1;
    }
    LOGD("%s:pid:%d, main(): calling set_aid_and_cap", argv[0], (int)getpid());
    set_aid_and_cap();

    if (vmk_cfg_get_vmkd_status()) {
        /* a daemon killed without its orderly stop leaves the status set: only a live one
         * keeps this one out */
        int old_pid = vmk_cfg_get_vmkd_pid();
        if (zqe_main_vmkd_alive(old_pid)) {
            LOGE("VMKD active already, exit\n");
            fprintf(stderr, "##### ERROR : %s:  %s :: VMKD active already, exit \n #####\n", "main", "main");
            exit(1);
        }
        LOGW("VMKD status set, but pid %d is no running vmkd: taking over\n", old_pid);
        fprintf(stderr,
                "##### WARNING : %s:  %s :: VMKD status left by pid %d, which is not running: taking over \n "
                "#####\n",
                "main", "main", old_pid);
    }
    LOGE("VMKD starting...\n");
    fprintf(stderr, "##### ERROR : %s:  %s :: VMKD starting \n #####\n", "main", "main");
    vmk_cfg_set_vmkd_status(1);
    vmk_cfg_set_vmkd_pid((int)getpid());
    LOGI("ZQE version %s", ZQE_VERSION);
    LOGI("vmkd version %s starting...", VMKD_VERSION);
    LOGI("Build time: %s %s", __DATE__, __TIME__);

    int nice_inc = 100;
    const char* bad = NULL;
    int bad_idx = 0;
    if (zqe_main_parse_cmdline(argc, argv, &nice_inc, &bad, &bad_idx) != 0) {
        char msg[64];
        snprintf(msg, sizeof msg, "vmkd: error parsing command line option %s %d\n", bad, bad_idx);
        if (appl_trace_level != 0) LogMsg(0x500, "%s", msg);
        fputs(msg, stdout);
        fflush(stdout);
        vmk_cfg_set_vmkd_pid(0);
        /* we set the status a moment ago; left at "1" it would refuse every later start */
        vmk_cfg_set_vmkd_status(0);
        APPL_TRACE_DEBUG("vmkd terminating.");
        return VMKD_EXIT_USAGE;
    }
    vmk_cfg_getproperties();
    vmkd_set_nice_prio(nice_inc);
    vmk_cfg_set_boot_conf(&zqe_appl_cfg, 0);
    BootEntry();
    return 0;
}

/* ---- one-shot wake-up ------------------------------------------------------------------------ */

void zqe_create_semaphore(tZQE_SEMAPHORE* p) {
    pthread_mutex_init(&p->mutex, NULL);
    platform_cond_init(&p->cond);
    p->signalled = 0;
}

void zqe_signal_semaphore(tZQE_SEMAPHORE* p) {
    pthread_mutex_lock(&p->mutex);
    p->signalled = 1;
    pthread_cond_signal(&p->cond);
    pthread_mutex_unlock(&p->mutex);
}

int zqe_wait_semaphore(tZQE_SEMAPHORE* p, UINT32 timeout_ms) {
    int r = 0;
    pthread_mutex_lock(&p->mutex);
    while (!p->signalled && r == 0) {
        if (timeout_ms == 0)
            pthread_cond_wait(&p->cond, &p->mutex);
        else
            r = platform_cond_timedwait_ms(&p->cond, &p->mutex, timeout_ms);
    }
    int got = p->signalled;
    p->signalled = 0;
    pthread_mutex_unlock(&p->mutex);
    return got ? 0 : -1;
}

void zqe_destroy_semaphore(tZQE_SEMAPHORE* p) {
    pthread_mutex_destroy(&p->mutex);
    pthread_cond_destroy(&p->cond);
}
