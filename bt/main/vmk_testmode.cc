/* Test mode over the framework subsystem SUB_TEST: test mode on and off, Device Under
 * Test, the controller's TX, RX and carrier tests, a few stack commands, the capture and
 * trace levels. Requests come from the socket server thread as mail 0x800 to the
 * application task, where all state changes run; controller callbacks come from the
 * stack task as mail 0x801. */
#include <string.h>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btapp_modules.h"
#include "btm_api.h"
#include "disp_if.h"
#include "gki.h"
#include "hcisu.h"
#include "platform/platform.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"
#include "zqe_main.h"

#define TST_SET_TESTMODE 0x1163
#define TST_GET_TST_STATE 0x1164
#define TST_TX_RX_TEST 0x1165
#define TST_SEND_TST_CMD 0x1166
#define TST_SET_TESTMODE_RSP 0x11E8
#define TST_GET_TST_STATE_RSP 0x11E9
#define TST_TX_RX_TEST_RSP 0x11EA
#define TST_SEND_TST_CMD_RSP 0x11EB
#define TST_MAX_CMD_DATA 1138

#define LOG(...) APPL_TRACE_API(__VA_ARGS__)

enum { ST_OFF = 0, ST_IDLE = 1, ST_DUT = 2, ST_CARRIER = 3, ST_TX = 4, ST_RX = 5 };
static const UINT8 vmk_state_to_mode_map[6] = {0x00, 0x01, 0x11, 0x21, 0x31, 0x41};
static const UINT8 vmk_mode_to_state_map[6] = {0, 1, 2, 3, 4, 5};

typedef void(tTST_CBACK)(UINT8 a, UINT8 b);

static struct {
    int handle;
    UINT8 state;
    tTST_CBACK* p_pending;
    UINT8 appl_disabled;
} vmk_test_mode_cb = {-1, 0, NULL, 0};

UINT8 vmk_isCmdFromTst;

static void tst_send(UINT16 id, const UINT8* p, UINT16 len) {
    if (VMK_IF_CtrlSend(vmk_test_mode_cb.handle, SUB_TEST, id, p, len) != 0)
        LOG("VMK_HandleApiCommands(): VMK_IF_CtrlSend() failed");
}

static void put32(UINT8* p, UINT32 v) {
    for (int i = 0; i < 4; i++) p[i] = (UINT8)(v >> (8 * i));
}

static void tst_answer_u32(UINT16 id, UINT32 v) {
    UINT8 b[4];
    put32(b, v);
    tst_send(id, b, 4);
}

static void tst_answer_txrx(UINT32 mode, UINT32 status) {
    UINT8 b[8];
    put32(b, mode);
    put32(b + 4, status);
    tst_send(TST_TX_RX_TEST_RSP, b, 8);
}

/* ---- the socket server thread ---- */

static void vmk_post(UINT16 id, const UINT8* data, UINT16 len) {
    BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
    if (m == NULL) {
        LOG("vmk_testmode_rx_ctrl(id: x%x): OUT OF GKI BUFFERS", id);
        return;
    }
    m->event = 0x800;
    m->layer_specific = id;
    m->offset = 0;
    m->len = len;
    memcpy(m + 1, data, len);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

static void vmk_testmode_rx_ctrl(int handle, UINT16 id, UINT8* p) {
    switch (id) {
        case TST_SET_TESTMODE:
        case TST_GET_TST_STATE:
            vmk_post(id, p, 4);
            break;
        case TST_TX_RX_TEST: {
            UINT8 d[24];
            memcpy(d, p, 5);                                  /* mode code, carrier flag */
            for (int i = 0; i < 6; i++) d[5 + i] = p[10 - i]; /* the address, byte-reversed */
            memcpy(d + 11, p + 11, 12);                       /* the rest as sent */
            d[23] = 0;
            vmk_post(id, d, 24);
            break;
        }
        case TST_SEND_TST_CMD: {
            UINT32 cmd = (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
            UINT16 n = (UINT16)(p[4] | (p[5] << 8));
            LOG("VMK_SendVmkdCmd(id: x%x, return_chn: x%x, cmd: x%x", id, handle, cmd);
            if (n > TST_MAX_CMD_DATA) n = TST_MAX_CMD_DATA;
            UINT8 d[14 + TST_MAX_CMD_DATA];
            memset(d, 0, 14);
            memcpy(d, p, 4);
            d[4] = (UINT8)n;
            d[5] = (UINT8)(n >> 8);
            memcpy(d + 14, p + 6, n);
            vmk_post(id, d, (UINT16)(14 + n));
            break;
        }
        default:
            LOG("vmk_testmode_rx_ctrl(handle: %d, UNKNOWN: id: x%x)", handle, id);
            break;
    }
}

int VMK_TestmodeInit(int param) {
    if (vmk_test_mode_cb.handle >= 0) return 0;
    vmk_test_mode_cb.state = 0;
    vmk_test_mode_cb.appl_disabled = 0;
    vmk_test_mode_cb.p_pending = NULL;
    int r = VMK_IF_ServerInit();
    LOG("%s IFS init result = %d", "VMK_TestmodeInit", r);
    int h = -1;
    r = VMK_IF_RegisterSubSystem(&h, SUB_TEST, NULL, vmk_testmode_rx_ctrl);
    LOG("VMK_IF_RegisterSubSystem result = %d tst_handle = %d", r, h);
    if (r == 0 || r == 6) {
        vmk_test_mode_cb.handle = h;
        return 0;
    }
    return -1;
}

UINT8 VMK_GetTestmodeState(void) {
    return vmk_test_mode_cb.state;
}

/* ---- the application task ---- */

static void appl_masks(UINT32* m) {
    m[0] = zqe_appl_cfg.modules_to_enable_1 | 0x80000000u;
    m[1] = zqe_appl_cfg.modules_to_enable_2 | 0x00000001u;
}

static void vmk_disable_appl(void) {
    if (vmk_test_mode_cb.appl_disabled) return;
    btapp_HCILP_Enable(0, NULL);
    UINT32 m[2];
    appl_masks(m);
    BTAPP_disable_bta(m);
    vmk_test_mode_cb.appl_disabled = 1;
}

static void vmk_enable_appl(void) {
    if (!vmk_test_mode_cb.appl_disabled) return;
    if (zqe_appl_cfg.lpm == 1) btapp_HCILP_Enable(1, NULL);
    UINT32 m[2];
    appl_masks(m);
    vmk_test_mode_cb.appl_disabled = 0; /* before the walk, which inits test mode again */
    BTAPP_enable_bta(m);
}

static void zqe_dev_notify_cback(UINT8 status) {
    BT_HDR* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 1);
    if (m == NULL) {
        LOG("zqe_dev_notify_cback: out of GKI buffers");
        return;
    }
    m->event = 0x801;
    m->layer_specific = 1;
    m->offset = 0;
    m->len = 1;
    *(UINT8*)(m + 1) = status;
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

static void zqe_vs_rx_test_cback(UINT8 len, UINT8* p) {
    if (len < 1 || p[0] != 7) return;
    BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 12 + len));
    if (m == NULL) {
        LOG("zqe_vs_rx_test_cback(): out of GKI buffers");
        return;
    }
    m->event = 0x801;
    m->layer_specific = 2;
    m->offset = 0;
    m->len = (UINT16)(4 + len);
    UINT8* d = (UINT8*)(m + 1);
    d[0] = 0xFF;
    d[1] = 0x00;
    d[2] = len;
    d[3] = 0;
    memcpy(d + 4, p, len);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

static void zqe_vs_tst_cmd_cback(tBTM_VSC_CMPL* r) {
    BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 12 + r->param_len));
    if (m == NULL) {
        LOG("zqe_vs_tst_cmd_cback(): out of GKI buffers");
        return;
    }
    m->event = 0x801;
    m->layer_specific = 0;
    m->offset = 0;
    m->len = (UINT16)(4 + r->param_len);
    UINT8* d = (UINT8*)(m + 1);
    d[0] = (UINT8)r->opcode;
    d[1] = (UINT8)(r->opcode >> 8);
    d[2] = (UINT8)r->param_len;
    d[3] = (UINT8)(r->param_len >> 8);
    memcpy(d + 4, r->p_param_buf, r->param_len);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

/* The stack command waiting for the controller's answer (one at a time). */
static UINT32 vmk_tst_pending_cmd;
/* The DUT request is answered once the controller has answered Enable DUT. */
static UINT8 vmk_tst_dut_pending;

/* Stack task: the controller's status for a stack command (3) or for Enable DUT (4) goes
 * to the application task, which answers the client with it. */
static void zqe_tst_status_post(UINT16 ls, UINT8 status) {
    BT_HDR* m = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 1);
    if (m == NULL) {
        LOG("zqe_tst_status_post(): out of GKI buffers");
        return;
    }
    m->event = 0x801;
    m->layer_specific = ls;
    m->offset = 0;
    m->len = 1;
    *(UINT8*)(m + 1) = status;
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, m);
}

static void zqe_tst_dut_cback(void* p_status) {
    zqe_tst_status_post(4, *(const UINT8*)p_status);
}

static void zqe_tst_afh_cback(void* p_status) {
    zqe_tst_status_post(3, *(const UINT8*)p_status);
}

void ZQE_ResetAfterPOR(int no_evt) {
    LOG("ZQE_ResetAfterPOR( no_evt: %d )", no_evt);
    if (!no_evt) BTM_RegisterForDeviceStatusNotif(zqe_dev_notify_cback);
    BTM_DeviceReset(NULL);
}

static UINT8 VMK_SetTestmodeState(UINT8 w, tTST_CBACK* c) {
    UINT8 s = vmk_test_mode_cb.state, r;
    LOG("VMK_SetTestmodeState( mode_state: %d) in test_mode_st: %d", w, s);
    if (w == ST_IDLE) {
        LOG("VMK_SetTestmodeState() vmkd testmode idle state");
        if (s == ST_OFF) {
            vmk_test_mode_cb.state = ST_IDLE;
            r = 0;
        } else if (s == ST_IDLE) {
            r = 3;
        } else {
            if (s == ST_RX) BTM_RegisterForVSEvents(zqe_vs_rx_test_cback, FALSE);
            vmk_test_mode_cb.p_pending = c;
            ZQE_ResetAfterPOR(0);
            r = 1;
        }
    } else if (w == ST_DUT) {
        LOG("VMK_SetTestmodeState(): vmkd dut mode");
        LOG("vmk_enable_dut(vmk_test_st: x%x )", s);
        vmk_disable_appl();
        if (s == ST_IDLE) {
            vmk_test_mode_cb.state = ST_DUT;
            r = 0;
            UINT8 br = BTM_EnableTestModeCb(zqe_tst_dut_cback);
            vmk_tst_dut_pending = br == BTM_CMD_STARTED;
            if (br != BTM_CMD_STARTED && br != BTM_SUCCESS) {
                LOG("vmk_enable_dut(): Failed to enable DUT!!!");
                vmk_test_mode_cb.state = ST_IDLE;
                vmk_enable_appl();
                r = 5;
            }
        } else if (s == ST_DUT) {
            r = 0;
        } else {
            LOG("vmk_enable_dut(exit current testmode state: x%x )", s);
            vmk_enable_appl();
            r = 5;
        }
    } else if (w >= ST_CARRIER && w <= ST_RX) {
        LOG("VMK_SetTestmodeState( RX_TX:mode_state: %d) in test_mode_st: %d", w, s);
        vmk_disable_appl();
        if (s == ST_IDLE) {
            vmk_test_mode_cb.state = w;
            r = 0;
        } else {
            r = s == w ? 3 : 4;
        }
    } else {
        LOG("VMK_SetTestmodeState(mode_state: %d): unhandled testmode!", w);
        r = 5;
    }
    LOG(" new state: %d, result: %d", vmk_test_mode_cb.state, r);
    return r;
}

static void zqe_testmode_cback(UINT8 a, UINT8 b) {
    if (a != 1) {
        LOG("zqe_testmode_cback(test_st: %d, status: %d) NOT HANDLED", a, b);
        return;
    }
    btapp_dm_testmode_cb = 0;
    vmk_test_mode_cb.state = ST_OFF;
    vmk_enable_appl();
}

static UINT8 VMK_EnableDisableTestMode(UINT32 m) {
    LOG("VMK_EnableDisableTestMode( mode_st: x%x requested): current vmk_test_st: x%x", m,
        vmk_test_mode_cb.state);
    if (m == 1) {
        UINT8 r = VMK_SetTestmodeState(ST_IDLE, NULL);
        if (r != 0 && r != 3) LOG("VMK_EnableDisableTestMode(): failed to reset to testmode idle state");
        return r;
    }
    if (vmk_test_mode_cb.state <= ST_IDLE) {
        vmk_enable_appl();
        vmk_test_mode_cb.state = ST_OFF;
        btapp_dm_testmode_cb = 0;
        return 0;
    }
    UINT8 r = VMK_SetTestmodeState(ST_IDLE, zqe_testmode_cback);
    if (r > 1) LOG("VMK_EnableDisableTestMode(): failed to reset to testmode global testmode");
    return r;
}

static void vmk_tst_set_testmode(UINT32 word) {
    if (word == 0xFFFFFFFFu) {
        tst_answer_u32(TST_GET_TST_STATE_RSP, btapp_dm_testmode_cb ? 1 : 0);
    } else if (word == 0 || word == 1) {
        UINT8 r = VMK_EnableDisableTestMode(word);
        if ((r == 0 || r == 3) && word == 1) {
            btapp_dm_testmode_cb = 1;
            tst_answer_u32(TST_SET_TESTMODE_RSP, 1);
        } else if (r != 1) {
            btapp_dm_testmode_cb = 0;
            tst_answer_u32(TST_SET_TESTMODE_RSP, 0);
        }
    } else if (word == 0x11) {
        if (!btapp_dm_testmode_cb) {
            tst_answer_u32(TST_SET_TESTMODE_RSP, 0);
            return;
        }
        UINT8 r = VMK_SetTestmodeState(ST_DUT, NULL);
        if (r == 0 && vmk_tst_dut_pending) return; /* answered with the controller's verdict */
        if (r == 0)
            tst_answer_u32(TST_SET_TESTMODE_RSP, 0x11);
        else if (r != 1)
            tst_answer_u32(TST_SET_TESTMODE_RSP, vmk_state_to_mode_map[vmk_test_mode_cb.state]);
    } else if ((word & 0xFFFF0000u) == 0xFFFF0000u) {
        tBTTRC_LEVEL pair[2] = {{(UINT8)(word >> 8), (UINT8)word}, {0, 0}};
        if (appl_trace_level)
            LogMsg(0x502, "SET_TRACE_LEVEL layer_id: x%02x, x%02x", pair[0].layer_id, pair[0].level);
        BTA_SysSetTraceLevel(pair);
        tst_answer_u32(TST_SET_TESTMODE_RSP, 0xFFFF0000u | ((UINT32)pair[0].layer_id << 8) | pair[0].level);
    } else {
        LOG("VMK_TstHandleTestModeEvent( mode: x%x ) not supported", word);
    }
}

static UINT8 tst_send_vsc(UINT16 op, const UINT8* p, UINT8 n) {
    UINT8 r = BTM_VendorSpecificCommand(op, n, p, zqe_vs_tst_cmd_cback);
    return r == BTM_CMD_STARTED ? 1 : (r == BTM_SUCCESS ? 0 : 5);
}

/* d: the request as the application task holds it (address already reversed back to the
 * order the client sent it in by the second reversal below) */
static UINT8 ZQE_TxTest(const UINT8* d) {
    UINT8 p[16];
    UINT8 n = 0;
    for (int i = 0; i < 6; i++) p[n++] = d[10 - i];
    p[n++] = d[15];
    if (d[15] == 1) p[n++] = d[13];
    p[n++] = d[16];
    p[n++] = d[17];
    p[n++] = d[20];
    p[n++] = d[21];
    p[n++] = d[22];
    p[n++] = d[18];
    if (d[18] > 7) p[n++] = d[19];
    return tst_send_vsc(0xFC51, p, n);
}

static UINT8 ZQE_RxTest(const UINT8* d) {
    UINT8 p[14];
    UINT8 n = 0;
    for (int i = 0; i < 6; i++) p[n++] = d[10 - i];
    p[n++] = d[11];
    p[n++] = d[12];
    p[n++] = d[13];
    p[n++] = d[16];
    p[n++] = d[17];
    p[n++] = d[20];
    p[n++] = d[21];
    p[n++] = d[22];
    return tst_send_vsc(0xFC52, p, n);
}

static UINT8 ZQE_SetTxCarrierFrequency(const UINT8* d) {
    UINT8 p[6];
    UINT8 n = 0;
    if (d[4] != 0) {
        p[n++] = d[4];
        p[n++] = 2;
    } else {
        p[n++] = 0;
        p[n++] = d[13];
        p[n++] = d[14];
        if (d[14] != 0) p[n++] = d[16];
        p[n++] = d[18];
        if (d[18] > 7) p[n++] = d[19];
    }
    return tst_send_vsc(0xFC14, p, n);
}

static void vmk_tst_tx_rx_test(const UINT8* d) {
    UINT32 mode = (UINT32)d[0] | ((UINT32)d[1] << 8) | ((UINT32)d[2] << 16) | ((UINT32)d[3] << 24);
    if (!btapp_dm_testmode_cb) {
        tst_answer_txrx(mode, 0xFFFFFFFFu);
        return;
    }
    UINT32 idx = mode / 16 + 1;
    if (idx >= 6) {
        tst_answer_txrx(mode, 0xFFFFFFFFu);
        return;
    }
    UINT8 want = vmk_mode_to_state_map[idx];
    LOG("vmk_tst_tx_rx_test( ):: current_tst_mode_st: %d, test_mode: x%x, res_st: x%x",
        vmk_test_mode_cb.state, mode, want);
    vmk_disable_appl();
    VMK_SetTestmodeState(ST_IDLE, NULL);
    UINT8 r = VMK_SetTestmodeState(want, NULL);
    if (r == 1 || r == 4 || r == 5) {
        LOG("vmk_tst_tx_rx_test(): failed to set idle state new state: %d, testmode_res: %d",
            vmk_test_mode_cb.state, r);
        if (r == 5) tst_answer_txrx(mode, 0xFFFFFFFFu);
        return;
    }
    UINT8 cr;
    switch (vmk_test_mode_cb.state) {
        case ST_TX:
            cr = ZQE_TxTest(d);
            break;
        case ST_RX:
            cr = ZQE_RxTest(d);
            break;
        case ST_CARRIER:
            cr = ZQE_SetTxCarrierFrequency(d);
            break;
        default:
            LOG("vmk_tst_tx_rx_test() unknown tst_state: x%x", vmk_test_mode_cb.state);
            cr = 5;
            break;
    }
    LOG("vmk_tst_tx_rx_test(): NEW: testmode_res: %d, testmode: x%x, tst_state: x%x", cr, mode,
        vmk_test_mode_cb.state);
    if (cr == 0) tst_answer_txrx(mode, 0);
    if (cr == 5) tst_answer_txrx(mode, 0xFFFFFFFFu);
}

static void vmk_tst_send_cmd_rsp(UINT32 cmd, UINT8 res) {
    UINT8 out[7];
    LOG("VMK_HandleApiCommands(): send cmd rsp for cmd: x%x to entity x%x", cmd & 0xFFFF, (cmd >> 16) & 0xFF);
    put32(out, cmd);
    out[4] = 1;
    out[5] = 0;
    out[6] = res;
    tst_send(TST_SEND_TST_CMD_RSP, out, 7);
}

#define VMK_STACK_CMD_PENDING 2

/* 0 done, 1 failed, VMK_STACK_CMD_PENDING: answered when the controller has answered */
static UINT8 VMK_StackHciCmd(UINT16 cmd, const UINT8* d, UINT16 n) {
    LOG("VMK_StackHciCmd( cmd: x%x, len: %d)", cmd, n);
    if (cmd == 0x0C3F && n >= 2) {
        /* success is the controller's to give: its status is the answer */
        UINT8 r = BTM_SetAfhChannelsCb(d[0], d[1], zqe_tst_afh_cback);
        if (r == BTM_CMD_STARTED) return VMK_STACK_CMD_PENDING;
        if (r == BTM_SUCCESS) return 0;
        LOG("VMK_StackHciCmd(): SetAfhChannels failed (Range: 0-78, 255)");
        return 1;
    }
    if (cmd == 0x1804 && n >= 1) {
        if (d[0] == 4 || d[0] == 5) return 0; /* the security mode belongs to the security manager */
        LOG("VMK_StackHciCmd(): WriteSSPDebug failed (values: 4: off, 5: on)");
        return 1;
    }
    LOG("VMK_StackHciCmd( cmd: x%x) not handled", cmd);
    return 1;
}

static BOOLEAN VMK_SnoopCmd(UINT8 c) {
    if (c == 'R') return DispBtSnoopClose() == 1;
    if (c == 'S') return DispBtSnoopIsOpen() == 1;
    if (c == 'Q') return DispBtSnoopOpen() == 1;
    LOG("VMK_SnoopCmd: Invalid event");
    return FALSE;
}

static void VMK_HandleApiCommands(const UINT8* d, UINT16 len) {
    UINT32 cmd = (UINT32)d[0] | ((UINT32)d[1] << 8) | ((UINT32)d[2] << 16) | ((UINT32)d[3] << 24);
    UINT16 n = (UINT16)(d[4] | (d[5] << 8));
    const UINT8* data = d + 14;
    LOG("VMK_HandleApiCommands( cmd: x%x, len: %d )", cmd, n);
    UINT8 out[8];
    switch (cmd >> 24) {
        case 0x01: {
            UINT8 res = VMK_StackHciCmd((UINT16)cmd, data, n);
            if (res == VMK_STACK_CMD_PENDING)
                vmk_tst_pending_cmd = cmd;
            else
                vmk_tst_send_cmd_rsp(cmd, res);
            break;
        }
        case 0x03: {
            LOG("VMK_HandleApiCommands:    VMK_SNOOP_CMD");
            UINT8 c = n > 0 ? data[0] : 0;
            BOOLEAN ok = VMK_SnoopCmd(c);
            put32(out, 0x03000000u);
            out[4] = 2;
            out[5] = 0;
            out[6] = c;
            out[7] = ok ? 0 : 1;
            tst_send(TST_SEND_TST_CMD_RSP, out, 8);
            break;
        }
        case 0x04:
            LOG("VMK_HandleApiCommands:    VMK_NFL_CMD");
            vmk_isCmdFromTst = 1;
            BTA_FmEstNoiseFloor(n > 0 ? data[0] : 0);
            break;
        default:
            LOG("VMK_HandleApiCommands( cmd: x%x ): unknown channel: x%x", cmd, cmd >> 24);
            break;
    }
}

UINT8 VMK_TstHandleTestModeEvent(BT_HDR* p) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    switch (p->layer_specific) {
        case TST_SET_TESTMODE:
        case TST_GET_TST_STATE:
            vmk_tst_set_testmode((UINT32)d[0] | ((UINT32)d[1] << 8) | ((UINT32)d[2] << 16) |
                                 ((UINT32)d[3] << 24));
            break;
        case TST_TX_RX_TEST:
            vmk_tst_tx_rx_test(d);
            break;
        case TST_SEND_TST_CMD:
            VMK_HandleApiCommands(d, p->len);
            break;
        default:
            LOG("VMK_TstHandleTestModeEvent(layer: x%x NOT HANDLED)", p->layer_specific);
            break;
    }
    return 1;
}

static const char* const btm_device_status_str[3] = {"BTM_DEV_STATUS_UP", "BTM_DEV_STATUS_DOWN",
                                                     "BTM_DEV_STATUS_CMD_TOUT"};

UINT8 ZQE_TstHandleHciCbackEvent(BT_HDR* p) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    LOG("ZQE_TstHandleHciCbackEvent(event: x%x, layer_specific: x%x)", p->event, p->layer_specific);
    if (p->layer_specific == 0) {
        UINT16 op = (UINT16)(d[0] | (d[1] << 8));
        UINT16 plen = (UINT16)(d[2] | (d[3] << 8));
        LOG("ZQE_TstHandleHciCbackEvent(hdr.len: %d, op_code: x%x, param_len: %d, param_buf[0]: x%x)", p->len,
            op, plen, plen ? d[4] : 0);
        UINT32 mode;
        if (op == 0xFC51) {
            mode = 0x31;
        } else if (op == 0xFC52) {
            mode = 0x41;
            BTM_RegisterForVSEvents(zqe_vs_rx_test_cback, TRUE);
        } else if (op == 0xFC14) {
            mode = 0x21;
        } else {
            LOG("ZQE_TstHandleHciCbackEvent( discarding UNKNOWN opcode: x%x", op);
            return 1;
        }
        tst_answer_txrx(mode, plen ? d[4] : 0xFF);
    } else if (p->layer_specific == 1) {
        UINT8 st = d[0];
        LOG("BTM Device Status: %s", st < 3 ? btm_device_status_str[st] : "?");
        if (st == 0) {
            BTM_RegisterForDeviceStatusNotif(NULL);
            vmk_test_mode_cb.state = ST_IDLE;
        }
        if (vmk_test_mode_cb.p_pending) {
            tTST_CBACK* cb = vmk_test_mode_cb.p_pending;
            vmk_test_mode_cb.p_pending = NULL;
            cb(1, 0);
        }
    } else if (p->layer_specific == 4 && p->len >= 1) {
        /* the controller's answer to Enable DUT: refused, the daemon goes back to idle */
        vmk_tst_dut_pending = 0;
        if (d[0] != 0 && vmk_test_mode_cb.state == ST_DUT) {
            LOG("vmk_enable_dut(): Failed to enable DUT!!! status: x%x", d[0]);
            vmk_test_mode_cb.state = ST_IDLE;
            vmk_enable_appl();
        }
        tst_answer_u32(TST_SET_TESTMODE_RSP,
                       d[0] == 0 ? 0x11 : vmk_state_to_mode_map[vmk_test_mode_cb.state]);
    } else if (p->layer_specific == 3 && p->len >= 1) {
        /* the controller's answer to a stack command: 0, or its refusing status */
        vmk_tst_send_cmd_rsp(vmk_tst_pending_cmd, d[0]);
    } else if (p->layer_specific == 2) {
        UINT16 len = (UINT16)(d[2] | (d[3] << 8));
        if (len > 1145) len = 1145;
        LOG("VMK_SendApiRawHCIEvent( event: x%x, len: %d, p[0]: x%x )", 0xFF, len, len ? d[4] : 0);
        UINT8 out[4 + 2 + 1 + 1145];
        out[0] = 0xFF;
        out[1] = 0xFF;
        out[2] = 0x01;
        out[3] = 0x02;
        out[4] = (UINT8)(len + 1);
        out[5] = (UINT8)((len + 1) >> 8);
        out[6] = 0xFF;
        memcpy(out + 7, d + 4, len);
        if (VMK_IF_CtrlSend(vmk_test_mode_cb.handle, SUB_TEST, TST_SEND_TST_CMD_RSP, out,
                            (UINT16)(7 + len)) != 0)
            LOG("ZQE_TstHandleHciCbackEvent()::VMK_SendApiRawHCIEvent() FAILED");
    } else {
        LOG("ZQE_TstHandleHciCbackEvent( discarding UNKNOWN layer_specific: x%x", p->layer_specific);
    }
    return 1;
}

int VMK_TstFmCmdRsp(int fm_handle, UINT32 value) {
    LOG("VMK_TEST: VMK_TstFmRsp [vmk_isCmdFromTst = %d]", vmk_isCmdFromTst);
    int r = 0;
    if (vmk_isCmdFromTst) {
        UINT8 out[8];
        put32(out, 0x04000000u);
        out[4] = 1;
        out[5] = 0;
        out[6] = (UINT8)value;
        if (VMK_IF_CtrlSend(vmk_test_mode_cb.handle, SUB_TEST, TST_SEND_TST_CMD_RSP, out, 7) != 0) {
            LOG("VMK_TstFmRsp(): VMK_IF_CtrlSend(VMKIF_TST_SEND_TST_CMD_RSP) failed");
            r = 5;
        }
    } else {
        UINT8 out[4];
        put32(out, value);
        if (VMK_IF_CtrlSend(fm_handle, SUB_FM, 0x1118, out, 4) != 0) {
            LOG("VMK_TstFmRsp(): VMK_IF_CtrlSend(VMKIF_FM_ESTIMATE_NFL) failed");
            r = 5;
        }
    }
    vmk_isCmdFromTst = 0;
    return r;
}
