/* The framework socket's SUB_DM subsystem: raw controller memory access through a vendor
 * command, and the core's security mode (socket server thread). */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "btapp_dm_co.h"
#include "btm_api.h"
#include "btm_int.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

#define VMKIF_DM_CMD 0x11A6
#define VMKIF_DM_EVT 0x121C
#define BTAPP_DM_CMD_PEEK_POKE 0x003F
#define BTAPP_DM_SUB_PEEK_POKE 10
#define BTAPP_DM_CMD_SEC_MODE 0x1000
#define HCI_CMD_PEEK_MEM 0xFC0A
#define BTAPP_DM_VSC_MAX 255

static int btapp_dm_cmd_handle = -1;

static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 get32(const UINT8* p) {
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

/* the controller's answer goes back to the framework as it came (status first) */
static void super_peek_poke_cback(tBTM_VSC_CMPL* p) {
    UINT16 n = p->param_len;
    UINT32 data = 0;
    for (int i = 1; i < n && i <= 4; i++) data |= (UINT32)p->p_param_buf[i] << (8 * (i - 1));
    printf("%s: opcode = 0x%04x, len = %d, status = %d, data = 0x%x\n", "super_peek_poke_cback", p->opcode, n,
           n ? p->p_param_buf[0] : -1, data);
    UINT8 evt[4 + 2 + 2 + 2 + BTAPP_DM_VSC_MAX];
    if (n > BTAPP_DM_VSC_MAX) n = BTAPP_DM_VSC_MAX;
    UINT32 total = (UINT32)n + 6;
    for (int i = 0; i < 4; i++) evt[i] = (UINT8)(total >> (8 * i));
    evt[4] = (UINT8)BTAPP_DM_CMD_PEEK_POKE;
    evt[5] = (UINT8)(BTAPP_DM_CMD_PEEK_POKE >> 8);
    evt[6] = BTAPP_DM_SUB_PEEK_POKE;
    evt[7] = 0;
    evt[8] = (UINT8)n;
    evt[9] = (UINT8)(n >> 8);
    if (n) memcpy(evt + 10, p->p_param_buf, n);
    VMK_IF_CtrlSend(btapp_dm_cmd_handle, SUB_DM, VMKIF_DM_EVT, evt, (UINT16)(10 + n));
}

static void btapp_dm_peek_poke(const UINT8* p, UINT32 total, UINT32 have) {
    /* access type u8, address u32, then the data: total counts cmd and sub_cmd too */
    if (total < 9 || total > have || total - 4 > BTAPP_DM_VSC_MAX) {
        fprintf(stderr, "##### ERROR : %s:  peek/poke of %u bytes refused #####\n", "btapp_dm_on_rx_ctrl",
                (unsigned)total);
        return;
    }
    const UINT8* q = p + 4; /* after cmd and sub_cmd */
    printf("%s: acc_type = %d, addr = 0x%x, len = %d\n", "btapp_dm_on_rx_ctrl", q[0], get32(q + 1),
           (int)(total - 9));
    UINT8 r = BTM_VendorSpecificCommand(HCI_CMD_PEEK_MEM, (UINT8)(total - 4), q, super_peek_poke_cback);
    if (r > BTM_CMD_STARTED)
        fprintf(stderr, "##### ERROR : %s:  BTM_VendorSpecificCommand[HCI_CMD_PEEK_MEM]-> error %d #####\n",
                "btapp_dm_on_rx_ctrl", r);
}

void btapp_dm_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    (void)handle;
    if (msg_id == VMKIF_SUBSYSTEM_DETACHED) return;
    if (msg_id != VMKIF_DM_CMD) {
        printf("%s: Oops, unknown id %d\n", "btapp_dm_on_rx_ctrl", msg_id);
        return;
    }
    /* the frame's len (sub included) sits 4 bytes before the payload */
    UINT16 frame_len = get16(p - 4);
    UINT32 have = frame_len >= 2 ? (UINT32)frame_len - 2 : 0;
    if (have < 8) {
        fprintf(stderr, "##### ERROR : %s:  command of %u bytes refused #####\n", "btapp_dm_on_rx_ctrl",
                (unsigned)have);
        return;
    }
    UINT32 total = get32(p) & 0xFF;
    UINT16 cmd = get16(p + 4), sub_cmd = get16(p + 6);
    printf("%s: len = %d, cmd = 0x%04x, sub_cmd = 0x%04x\n", "btapp_dm_on_rx_ctrl", (int)total, cmd, sub_cmd);
    switch (cmd) {
        case BTAPP_DM_CMD_PEEK_POKE:
            if (sub_cmd != BTAPP_DM_SUB_PEEK_POKE) {
                printf("%s: Oops, unknown sub_cmd 0x%x\n", "btapp_dm_on_rx_ctrl", sub_cmd);
                return;
            }
            btapp_dm_peek_poke(p + 4, total, have - 4);
            break;
        case BTAPP_DM_CMD_SEC_MODE: {
            UINT8 mode = (UINT8)(sub_cmd & 0xFF);
            if (mode >= 6) mode = 0;
            printf("%s: sec_mode = %d\n", "btapp_dm_on_rx_ctrl", mode);
            BTM_SetSecurityMode(mode);
            break;
        }
        default:
            printf("%s: Oops, unknown cmd 0x%x\n", "btapp_dm_on_rx_ctrl", cmd);
            break;
    }
}

void btapp_dm_cmd_init(void) {
    int r = VMK_IF_RegisterSubSystem(&btapp_dm_cmd_handle, SUB_DM, NULL, btapp_dm_on_rx_ctrl);
    printf("%s: result = %d, vmk_if_handle = %d\n", "btapp_dm_cmd_init", r, btapp_dm_cmd_handle);
}
