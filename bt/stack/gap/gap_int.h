/* GAP's one control block: the two device-service blocks, the name search, the result
 * cursor and the eight connection blocks. */
#ifndef GAP_INT_H
#define GAP_INT_H

#include "amp_api.h"
#include "bt_trace.h"
#include "gap_api.h"
#include "gki.h"

#define GAP_CCB_STATE_IDLE 0
#define GAP_CCB_STATE_LISTENING 1
#define GAP_CCB_STATE_CONN_SETUP 2
#define GAP_CCB_STATE_CFG_SETUP 3
#define GAP_CCB_STATE_CONNECTED 5

#define GAP_CCB_FLAGS_IS_ORIG 0x01
#define GAP_CCB_FLAGS_HIS_CFG_DONE 0x02
#define GAP_CCB_FLAGS_MY_CFG_DONE 0x04
#define GAP_CCB_FLAGS_SEC_DONE 0x08
#define GAP_CCB_FLAGS_CONN_DONE 0x0E

/* sending limit of a block before configuration: the default MTU */
#define GAP_DEFAULT_REM_MTU 1691
/* what the enhanced-retransmission framing takes of a transmit buffer */
#define GAP_ERTM_OVERHEAD 23
/* the AMP manager's default switching criteria for GAP channels */
#define GAP_AMP_CRITERIA 0x80000005u
/* the service UUID the AMP manager looks criteria up by */
#define GAP_AMP_UUID 0x0002

typedef struct {
    UINT8 con_state;
    UINT8 con_flags;
    UINT8 service_id;
    UINT16 gap_handle;
    UINT16 connection_id;
    UINT8 rem_addr_specified;
    BD_ADDR rem_dev_address;
    UINT16 psm;
    UINT16 rem_mtu_size;
    UINT8 is_congested;
    BUFFER_Q tx_queue;
    BUFFER_Q rx_queue;
    UINT32 rx_queue_size;
    tGAP_CONN_CBACK* p_callback;
    l2c_cfg_info cfg;
    l2c_ertm_info ertm_info;
} tGAP_CCB;

typedef struct {
    tGAP_CALLBACK* gap_cback;
    tGAP_CALLBACK* gap_inq_rslt_cback;
    UINT16 event;
    UINT8 index;
    UINT8 in_use;
} tGAP_INFO;

typedef struct {
    tGAP_CALLBACK* p_cback;
    tBTM_INQ_INFO* p_cur_inq;
    tGAP_FINDADDR_RESULTS results;
    UINT8 active;
} tGAP_FINDADDR_CB;

#define GAP_MAX_BLOCKS 2

typedef struct {
    tGAP_INFO blk[GAP_MAX_BLOCKS];
    tBTM_CMPL_CB* btm_cback[GAP_MAX_BLOCKS];
    UINT8 trace_level;
    tGAP_FINDADDR_CB findaddr_cb;
    tBTM_INQ_INFO* cur_inqptr;
    tAMP_CLIENT_CBACKS reg_info;
    tGAP_CCB conn_pool[GAP_MAX_CONNECTIONS];
} tGAP_CB;

extern tGAP_CB gap_cb;

void gap_conn_init(void);
/* test builds: the test entry's GAP bridge */
void gap_test_entry_init(void);

#define GAP_TRACE(sev, min_level, ...)                                                                     \
    do {                                                                                                   \
        if (gap_cb.trace_level >= (min_level)) LogMsg(LOGMSG_WORD(LOGMSG_LAYER_GAP, 0, sev), __VA_ARGS__); \
    } while (0)
#define GAP_TRACE_ERROR(...) GAP_TRACE(LOGMSG_SEV_ERROR, 1, __VA_ARGS__)
#define GAP_TRACE_WARNING(...) GAP_TRACE(LOGMSG_SEV_WARNING, 2, __VA_ARGS__)
#define GAP_TRACE_EVENT(...) GAP_TRACE(LOGMSG_SEV_EVENT, 4, __VA_ARGS__)

#endif
