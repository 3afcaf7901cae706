/*
 * vmkd's process life: start-up order, command line, privileges, the signal thread and
 * the orderly stop; and the platform I/O start that start-up calls.
 */
#ifndef ZQE_MAIN_H
#define ZQE_MAIN_H

#include <signal.h>

#include "bt_types.h"
#include "hcisu.h"

/* application task events */
#define ZQE_APPL_STARTUP_EVT 0x0100
#define ZQE_APPL_SHUTDOWN_EVT 0x0200
#define ZQE_APPL_BT_ENABLED_EVT 0x1000

#define VMKD_LOG_TAG "VMK-SERVER"
#define USERIAL_DEV_MAX 256
#define VMKD_BLUETOOTH_UID 1002

extern char userial_dev[USERIAL_DEV_MAX + 1];
extern const char* bthwtun_addr;
extern int bthwtun_port;
extern volatile UINT8 bVmkdTerminateInProgress;

typedef struct {
    sigset_t signals;
    UINT8 amp_started;
} tZQE_APPL_CB;
extern tZQE_APPL_CB zqe_appl_cb;

/* The stack's start-up (zqe_stack.cc), which BootEntry hands to BTU: btu_init_core (BTM,
 * L2CAP, AMP, SDP), ZQE_InitStack (RFCOMM and the layers above), the application layer. */
void btu_init_core(void);
void ZQE_InitStack(void);
void zqe_stack_startup(void);

/* option indices of vmkd_cmdline_option_tbl */
#define ZQE_OPT_HP 0
#define ZQE_OPT_HB 1
#define ZQE_OPT_HCLK 2
#define ZQE_OPT_PF 3
#define ZQE_OPT_PA 4
#define ZQE_OPT_SNK 5
#define ZQE_OPT_HWTUN 6
#define ZQE_OPT_HWTPORT 7
#define ZQE_OPT_LPM 8
#define ZQE_OPT_NICE 9
#define ZQE_OPT_NONE 10

UINT32 zqe_main_get_cmdline_option(const char* arg);
/* Reads the command line into the configuration. 0 when good; otherwise -1 with the
 * argument to name and its index. *p_nice gets the nice increment (100 when none). */
int zqe_main_parse_cmdline(int argc, char** argv, int* p_nice, const char** p_bad_arg, int* p_bad_idx);
int zqe_main_nice_increment(int requested);

int vmkd_main(int argc, char** argv);
void set_aid_and_cap(void);
void BootEntry(void);
void ZQE_InitHW(void);
void ZQE_LoadStack(void* p_mem);
void ZQE_UnloadStack(void);
void zqe_create_signal_handler(void);
void zqe_main_soft_onoff_handler(int sig);
void zqe_appl_soft_shutdown_startup(void);
void zqe_main_terminate_handler(int sig);
void vmk_shutdown(void);
BOOLEAN zqe_main_auth_write_exception(const UINT8* bd_addr);
BOOLEAN zqe_main_slave_exception(const UINT8* bd_addr);
/* the bring-up after a reset, and the controller back from power-on (zqe_bringup.cc) */
void zqe_main_post_reset_init(void);
/* The controller behind a link that came back starts from power-on: its next reset
 * needs the whole bring-up chain. */
void zqe_main_controller_replaced(void);
/* the GPS tunnel (uipc.cc) */
typedef void(tUIPC_RCV_CBACK)(BT_HDR* p_msg);
BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback);
BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen);
/* the test mode's answer to an FM command (vmk_testmode.cc) */
int VMK_TstFmCmdRsp(int fm_handle, UINT32 value);

/* a one-shot wake-up */
typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signalled;
} tZQE_SEMAPHORE;
void zqe_create_semaphore(tZQE_SEMAPHORE* p);
void zqe_signal_semaphore(tZQE_SEMAPHORE* p);
int zqe_wait_semaphore(tZQE_SEMAPHORE* p, UINT32 timeout_ms);
void zqe_destroy_semaphore(tZQE_SEMAPHORE* p);

/* tasks of the core */
void ZQE_appl_task(UINT32 param);

/* platform I/O */
void UPIO_Init(void* p_cfg);
void UTIMER_Init(void* p_cfg);
void USERIAL_Init(void* p_cfg);
void UIPC_Init(void* p_data);
void UIPC_Close(UINT8 ch_id);

#endif
