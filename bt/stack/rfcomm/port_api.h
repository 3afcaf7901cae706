/*
 * RFCOMM ports: virtual serial ports over RFCOMM for the profiles.
 *
 * Ground rules
 * - Every call runs in the stack task ("BTU") and never blocks. Results are small codes
 *   (PORT_SUCCESS ...); what happens later on the air reaches the port's management
 *   callback (a reason code) and event callback (PORT_EV_* bits), in the stack task.
 * - Memory: a buffer given to PORT_Write belongs to RFCOMM from then on (sent, queued or
 *   freed); a buffer returned by PORT_Read belongs to the caller.
 * - The transmit and receive queues and their byte counts change only inside the OS
 *   layer's interrupts-off section.
 */
#ifndef PORT_API_H
#define PORT_API_H

#include "bt_types.h"

/* port_state */
typedef struct {
    UINT8 baud_rate;
    UINT8 byte_size;
    UINT8 stop_bits;
    UINT8 parity;
    UINT8 parity_type;
    UINT8 fc_type;
    UINT8 rx_char1; /* the event character */
    UINT8 xon_char;
    UINT8 xoff_char;
} tPORT_STATE;

#define PORT_BAUD_RATE_9600 0x03
#define PORT_8_BITS 0x03
#define PORT_ONESTOPBIT 0x00
#define PORT_PARITY_NO 0x00
#define PORT_ODD_PARITY 0x00
#define PORT_FC_OFF 0x00
#define PORT_FC_XONXOFF_ON_INPUT 0x01
#define PORT_FC_XONXOFF_ON_OUTPUT 0x02
#define PORT_FC_CTS_ON_INPUT 0x04
#define PORT_FC_CTS_ON_OUTPUT 0x08
#define PORT_FC_DSR_ON_INPUT 0x10
#define PORT_FC_DSR_ON_OUTPUT 0x20
#define PORT_XON_DC1 0x11
#define PORT_XOFF_DC3 0x13

/* modem signals */
#define PORT_DTRDSR_ON 0x01
#define PORT_CTSRTS_ON 0x02
#define PORT_RING_ON 0x04
#define PORT_DCD_ON 0x08
#define PORT_OBEX_DEFAULT_SIGNAL_STATE (PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON)
#define PORT_SPP_DEFAULT_SIGNAL_STATE (PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON)
#define PORT_DUN_DEFAULT_SIGNAL_STATE (PORT_DTRDSR_ON | PORT_CTSRTS_ON)

/* PORT_Control signals */
#define PORT_SET_DTRDSR 0x01
#define PORT_CLR_DTRDSR 0x02
#define PORT_SET_CTSRTS 0x03
#define PORT_CLR_CTSRTS 0x04
#define PORT_SET_RI 0x05
#define PORT_CLR_RI 0x06
#define PORT_SET_DCD 0x07
#define PORT_CLR_DCD 0x08
#define PORT_BREAK 0x09

/* port_result */
#define PORT_SUCCESS 0
#define PORT_UNKNOWN_ERROR 1
#define PORT_ALREADY_OPENED 2
#define PORT_CMD_PENDING 3
#define PORT_NO_MEM 5
#define PORT_NO_RESOURCES 6
#define PORT_BAD_HANDLE 9
#define PORT_NOT_OPENED 10
#define PORT_LINE_ERR 11
#define PORT_PAR_NEG_FAILED 13
#define PORT_NOT_CONNECTED 19
#define PORT_TX_FULL 20
#define PORT_INVALID_SCN 25
/* management reasons */
#define PORT_START_FAILED 12
#define PORT_PORT_NEG_FAILED 14
#define PORT_SEC_FAILED 15
#define PORT_PEER_CONNECTION_FAILED 16
#define PORT_PEER_TIMEOUT 18
#define PORT_CLOSED 19

/* port_events */
#define PORT_EV_RXCHAR 0x00000001
#define PORT_EV_RXFLAG 0x00000002
#define PORT_EV_TXEMPTY 0x00000004
#define PORT_EV_CTS 0x00000008
#define PORT_EV_DSR 0x00000010
#define PORT_EV_RLSD 0x00000020
#define PORT_EV_BREAK 0x00000040
#define PORT_EV_ERR 0x00000080
#define PORT_EV_RING 0x00000100
#define PORT_EV_CONNECTED 0x00000200
#define PORT_EV_CTSS 0x00000400
#define PORT_EV_DSRS 0x00000800
#define PORT_EV_RLSDS 0x00001000
#define PORT_EV_OVERRUN 0x00002000
#define PORT_EV_TXCHAR 0x00004000
#define PORT_EV_CONNECT_ERR 0x00008000
#define PORT_EV_FC 0x00010000
#define PORT_EV_FCS 0x00020000

/* line status */
#define PORT_ERR_BREAK 0x01
#define PORT_ERR_OVERRUN 0x02
#define PORT_ERR_FRAME 0x04
#define PORT_ERR_RXOVER 0x08
#define PORT_ERR_TXFULL 0x10 /* also: the connection is lost */

/* PORT_Purge flags */
#define PORT_PURGE_TXCLEAR 0x01
#define PORT_PURGE_RXCLEAR 0x02

/* PORT_GetQueueStatus flags */
#define PORT_FLAG_CTS_HOLD 0x01
#define PORT_FLAG_DSR_HOLD 0x02
#define PORT_FLAG_RLSD_HOLD 0x04

#define RFCOMM_PSM 0x0003
#define RFCOMM_MAX_SCN 30
#define MAX_RFC_PORTS 30

typedef struct {
    UINT8 flags;
    UINT16 in_queue_size;
    UINT16 out_queue_size;
    UINT16 mtu_size;
} tPORT_STATUS;

typedef void(tPORT_CALLBACK)(UINT32 code, UINT16 port_handle);
typedef int(tPORT_DATA_CALLBACK)(UINT16 port_handle, void* p_data, UINT16 len);

/* Every call that takes a handle answers PORT_BAD_HANDLE for 0 or a handle above
 * MAX_RFC_PORTS, and PORT_NOT_OPENED for a port not in use or closed, and then changes
 * nothing. */

/* Opens a port on server channel scn (1 to RFCOMM_MAX_SCN, else PORT_INVALID_SCN): a server
 * port waits for the peer; a client port starts the multiplexer and the DLC to bd_addr now.
 * mtu 0 or above the largest takes the largest. *p_handle (when given) is the new handle, 0
 * on failure. PORT_ALREADY_OPENED when a client port to that channel and peer exists,
 * PORT_NO_RESOURCES when no port is free or the connection cannot start. p_mgmt_cb hears
 * PORT_SUCCESS once the DLC is open, and once when the port goes down, why (PORT_CLOSED,
 * PORT_START_FAILED, PORT_PEER_CONNECTION_FAILED, PORT_PEER_TIMEOUT, ...). */
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb);
/* Closes the port: its event callback hears PORT_EV_CONNECT_ERR (if in its mask), the DLC is
 * released and the management callback hears PORT_CLOSED. PORT_SUCCESS also for a port
 * already closed. */
int RFCOMM_RemoveConnection(UINT16 handle);
/* As RFCOMM_RemoveConnection for a server port, which is then not kept for the next peer;
 * the management callback is dropped first and hears nothing. */
int RFCOMM_RemoveServer(UINT16 handle);

/* The callback for the port's events (only those in its mask, PORT_SetEventMask). */
int PORT_SetEventCallback(UINT16 port_handle, tPORT_CALLBACK* p_port_cb);
/* The callback that takes received data instead of the port's receive queue. */
int PORT_SetDataCallback(UINT16 port_handle, tPORT_DATA_CALLBACK* p_cb);
/* The events (PORT_EV_*) the event callback hears. */
int PORT_SetEventMask(UINT16 port_handle, UINT32 mask);
/* The peer's address and the L2CAP channel of an open port; PORT_LINE_ERR while the DLC is
 * not open. */
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid);
/* The port's settings; a changed baud rate is negotiated with the peer. PORT_LINE_ERR, and
 * nothing set, while a line error is pending. */
int PORT_SetState(UINT16 handle, tPORT_STATE* p_settings);
/* The bytes waiting in the receive queue. */
int PORT_GetRxQueueCnt(UINT16 handle, UINT16* p_rx_queue_count);
/* The port's settings; PORT_LINE_ERR while a line error is pending. */
int PORT_GetState(UINT16 handle, tPORT_STATE* p_settings);
/* Sets or clears one local modem signal (PORT_SET_* / PORT_CLR_*) or sends a break; the
 * peer is told when a signal changed. PORT_UNKNOWN_ERROR for another value. */
int PORT_Control(UINT16 handle, UINT8 signal);
/* Stops (FALSE) or lets (TRUE) the peer send; on letting, data already queued is announced
 * with PORT_EV_RXCHAR. PORT_NOT_OPENED without a multiplexer. */
int PORT_FlowControl(UINT16 handle, BOOLEAN enable);
/* The peer's modem signals (PORT_*_ON). */
int PORT_GetModemStatus(UINT16 handle, UINT8* p_signal);
/* Returns the line errors (PORT_ERR_*) and clears them, except a lost connection; the
 * queue status as PORT_GetQueueStatus gives it. */
int PORT_ClearError(UINT16 handle, UINT16* p_errors, tPORT_STATUS* p_status);
/* Sends the line errors to the peer. PORT_NOT_OPENED without a multiplexer. */
int PORT_SendError(UINT16 handle, UINT8 errors);
/* The hold flags from the peer's signals, the queue sizes and the peer's MTU. */
int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS* p_status);
/* Empties the receive queue (the peer gets the credits back) and/or the send queue (the
 * event callback hears PORT_EV_TXEMPTY). */
int PORT_Purge(UINT16 handle, UINT8 purge_flags);
/* The next received buffer, or *pp_buf NULL when none; the caller frees it. PORT_LINE_ERR
 * while a line error is pending. */
int PORT_Read(UINT16 handle, BT_HDR** pp_buf);
/* Copies up to max_len received bytes into p_data; *p_len is the count (0 when none). */
int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len);
/* Hands p_buf (always taken: sent, queued or freed) to the peer. An error of the handle or a
 * pending line error is answered, the buffer freed. Otherwise PORT_SUCCESS, also when the
 * buffer was dropped because a server port has no peer yet or the send queue is full (the
 * latter tells PORT_EV_ERR). */
int PORT_Write(UINT16 handle, BT_HDR* p_buf);
/* Copies up to max_len bytes toward the peer, in pieces of at most the peer's MTU, while the
 * send queue stays below its high mark; *p_len is what was taken. PORT_UNKNOWN_ERROR for
 * max_len 0 or before the peer's MTU is known. */
int PORT_WriteData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len);
/* Sends an RFCOMM test command with len bytes (at most the port's MTU, else
 * PORT_UNKNOWN_ERROR). PORT_NOT_OPENED without a multiplexer, PORT_NO_MEM without a
 * buffer. */
int PORT_Test(UINT16 handle, UINT8* p_data, UINT16 len);
/* Sets RFCOMM's trace level unless new_level is the query value; returns the level. */
UINT8 PORT_SetTraceLevel(UINT8 new_level);

/* Clears RFCOMM's control block (every port closed, no timer left) and registers
 * RFCOMM_PSM through the AMP manager (AMP_Register) with L2CAP. */
void RFCOMM_Init(void);

#endif
