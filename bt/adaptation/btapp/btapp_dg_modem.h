/*
 * The dial-up port's modem emulator: it answers the peer's AT dial commands until a data
 * link starts (a dial, a direct-cable client, or the peer's PPP link negotiation), so that
 * the PPP daemon is started only then. Pure: its answers and the DCD line go through the
 * caller's hooks.
 */
#ifndef BTAPP_DG_MODEM_H
#define BTAPP_DG_MODEM_H

#include "bt_types.h"

typedef struct {
    /* an answer toward the peer of the port */
    void (*answer)(int port, const UINT8* p_data, UINT16 len);
    /* raise DCD toward the peer of the port */
    void (*set_dcd)(int port);
    /* 1 while a voice call is active */
    int (*call_active)(void);
} tBTAPP_DG_MODEM_IO;

#define BTAPP_PPP_FLAG 0x7E
#define BTAPP_PPP_ESC 0x7D
#define BTAPP_PPP_LCP 0xC021

/* One piece of the peer's data on a port in modem emulation. 1 when the data link is up. */
int fake_modem(int port, const UINT8* p_data, int len, const tBTAPP_DG_MODEM_IO* p_io);

#endif
