/*
 * The UART driver: a byte pipe to the controller over the serial device named by
 * userial_dev, or over the TCP hardware tunnel when that name is "hwtun". A reader thread
 * queues received bytes in pool-3 buffers and wakes the HCI task; reads and writes are
 * made by the HCI task only.
 */
#ifndef USERIAL_H
#define USERIAL_H

#include "bt_types.h"
#include "gki.h"

#define USERIAL_PORT_1 0
#define USERIAL_MAX_PORTS 3

/* speed indexes */
#define USERIAL_BAUD_300 0
#define USERIAL_BAUD_600 1
#define USERIAL_BAUD_1200 2
#define USERIAL_BAUD_2400 3
#define USERIAL_BAUD_9600 4
#define USERIAL_BAUD_19200 5
#define USERIAL_BAUD_57600 6
#define USERIAL_BAUD_115200 7
#define USERIAL_BAUD_230400 8
#define USERIAL_BAUD_460800 9
#define USERIAL_BAUD_921600 10
#define USERIAL_BAUD_1M 11
#define USERIAL_BAUD_1_5M 12
#define USERIAL_BAUD_2M 13
#define USERIAL_BAUD_3M 14
#define USERIAL_BAUD_4M 15

/* format bits */
#define USERIAL_DATABITS_8 0x0008
#define USERIAL_PARITY_NONE 0x0200
#define USERIAL_STOPBITS_1 0x0001
#define USERIAL_STOPBITS_2 0x0004

/* ioctl operations */
#define USERIAL_OP_BAUD_WR 6
#define USERIAL_OP_SCO_UP 20
#define USERIAL_OP_SCO_DOWN 21
#define USERIAL_OP_ASSERT_BT_WAKE 22
#define USERIAL_OP_DEASSERT_BT_WAKE 23
#define USERIAL_OP_GET_BT_WAKE_STATE 24

typedef struct {
    UINT16 fmt;
    UINT8 baud;
    UINT8 fc;
    UINT8 buf;
} tUSERIAL_OPEN_CFG;

typedef void(tUSERIAL_CBACK)(UINT8 port, UINT8 evt);
#define USERIAL_RX_READY_EVT 0
/* from USERIAL_CheckLink, in the HCI task: the controller link went away / is back */
#define USERIAL_LINK_DOWN_EVT 1
#define USERIAL_LINK_UP_EVT 2

void USERIAL_Init(void* p_cfg);
void USERIAL_Open(UINT8 port, const tUSERIAL_OPEN_CFG* p_cfg, tUSERIAL_CBACK* p_cback);
UINT16 USERIAL_Read(UINT8 port, UINT8* p_data, UINT16 len);
UINT16 USERIAL_Write(UINT8 port, const UINT8* p_data, UINT16 len);
void USERIAL_Close(UINT8 port);
/* Called by the HCI task on every receive event and wake-up: closes a link found lost and
 * reopens it with a doubling back-off (the callback hears USERIAL_LINK_DOWN_EVT and
 * USERIAL_LINK_UP_EVT). Returns 0 while the link is up, else the milliseconds until the
 * next attempt. */
UINT32 USERIAL_CheckLink(UINT8 port);
BOOLEAN USERIAL_LinkUp(UINT8 port);
void USERIAL_Ioctl(UINT8 port, UINT8 op, void* p_data);
UINT32 USERIAL_GetLineSpeed(UINT8 baud);
UINT16 USERIAL_ReadBuf(UINT8 port, BT_HDR** p_buf);
BOOLEAN USERIAL_WriteBuf(UINT8 port, BT_HDR* p_buf);
BOOLEAN USERIAL_Feature(UINT32 feature);
void userial_close_port(void);

void UTIMER_Init(void* p_cfg);
void UTIMER_Start(UINT8 id, void* p_cfg, void* p_cback);
void UTIMER_Stop(UINT8 id);
void UTIMER_Read(UINT8 id, UINT32* p_count);
BOOLEAN UTIMER_Feature(UINT32 feature);

/* the TCP hardware tunnel */
int bthw_client_open(const char* host, int port, UINT32 baud);
/* One attempt, bounded in time: the descriptor, or -1. verbose: print the bench lines. */
int bthw_client_try_open(const char* host, int port, UINT32 baud, BOOLEAN verbose);
int wsock_connect(const char* host, int port);
int wsock_listen(int port);

/* test hooks */
void userial_inject_for_test(const UINT8* p, UINT16 len);
void userial_set_fd_for_test(int fd);
void userial_drop_input_for_test(void);
void hcisu_h4_reset_for_test(UINT8 rcv_task);
UINT32 hcisu_h4_receive_bytes(void);

#endif
