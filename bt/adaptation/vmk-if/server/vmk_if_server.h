/*
 * Framework socket server: the daemon side of the local-socket protocol that the Android
 * Bluetooth framework speaks.
 *
 * Ground rules
 * - One server thread accepts control connections, runs the registration handshake and
 *   reads control frames and data-channel bytes; it calls the modules' handlers. Handlers
 *   must not block it for long.
 * - Modules call the API from their own threads; every change of what the thread watches
 *   is followed by a wake-up byte.
 * - Control frames: {id u16, len u16 = 2 + payload, sub u16} then the payload, little-endian,
 *   at most 4112 bytes after the header. Data channels carry raw bytes.
 * - Only local peers running as root, as the system or Bluetooth users, or as the daemon's
 *   own user may connect; a connection may unregister only its own subsystem.
 * - The thread never waits on one client: frames are put together per connection as bytes
 *   arrive; a connection that does not register in time is closed, and a frame that does
 *   not complete in time is dropped.
 * - Results are small integers: 0 success, 1 failure (6: the server runs already).
 */
#ifndef VMK_IF_SERVER_H
#define VMK_IF_SERVER_H

#include "bt_types.h"

/* Subsystems. */
enum {
    SUB_NONE = 0,
    SUB_CTRL,
    SUB_DTUN,
    SUB_AG,
    SUB_AV,
    SUB_FM,
    SUB_FMTX,
    SUB_SCO,
    SUB_PR,
    SUB_PBS,
    SUB_FTPS,
    SUB_DUN,
    SUB_HH,
    SUB_SPP,
    SUB_TEST,
    SUB_SAPS,
    SUB_BTS,
    SUB_HCIUTILS,
    SUB_MSE,
    SUB_DM,
    SUB_AVRC,
    SUB_TAPPET,
    SUB_DBG,
    SUB_MAX
};
#define VMKIF_SUB_LAST 22

/* Message ids of the server itself (the profiles' ids are theirs). */
#define VMKIF_REGISTER_SUBSYS_REQ 0x1001
#define VMKIF_REGISTER_SUBSYS_RSP 0x1002
#define VMKIF_UNREGISTER_SUBSYS_REQ 0x1003
#define VMKIF_UNREGISTER_SUBSYS_RSP 0x1004
#define VMKIF_CONNECT_REQ 0x1005
#define VMKIF_CONNECT_RSP 0x1006
#define VMKIF_CONNECT_IND 0x1007
#define VMKIF_DISCONNECT_REQ 0x1008
#define VMKIF_DISCONNECT_RSP 0x1009
#define VMKIF_DISCONNECT_IND 0x100A
#define VMKIF_DATA_CHAN_IND 0x100E
#define VMKIF_DATA_CH_DISC_IND 0x100F
#define VMKIF_SUBSYSTEM_ATTACHED 0x1010
#define VMKIF_SUBSYSTEM_DETACHED 0x1011
#define VMKIF_DISC_RX_BUF_PENDING 0x1013
#define VMKIF_DTUN_METHOD_CALL 0x1102
#define VMKIF_DTUN_SIGNAL_EVT 0x1103

/* Registration and unregistration results. */
#define VMKIF_REG_SUCCESS 0
#define VMKIF_UNREG_NOT_REGISTERED 4
#define VMKIF_REG_NOT_REGISTERED 7
#define VMKIF_REG_INVALID_SUBSYS 8
#define VMKIF_REG_BUSY 9
#define VMKIF_REG_PROTOCOL_ERROR 10

#define VMKIF_CTRL_PORT 9000
#define VMKIF_MAX_PAYLOAD 4112 /* bytes after the 4-byte header, sub field included */
#define VMKIF_MC_CLIENTS 10
#define VMKIF_NO_PORT 65278
#define VMKIF_BTS_DYN_BASE 9049
#define VMKIF_BTS_DYN_PORTS 64

/* Local events given to a subsystem's control handler. */
typedef struct {
    UINT16 sub_port;
    INT32 fd;
} tVMKIF_DATA_CHAN_IND;
typedef struct {
    INT32 fd;
    UINT8* buf;
    INT32 size;
} tVMKIF_RX_BUF_PENDING;

typedef void (*tVMKIF_DATA_CBACK)(int fd, UINT8* p, int count);
typedef void (*tVMKIF_CTRL_CBACK)(int handle, UINT16 msg_id, UINT8* p);

/* ---- lifecycle ----------------------------------------------------------------------------- */
int VMK_IF_ServerInit(void);
int VMK_IF_ServerShutdown(void);

/* ---- subsystems ---------------------------------------------------------------------------- */
int VMK_IF_RegisterSubSystem(int* handle, UINT8 sub, tVMKIF_DATA_CBACK data_cb, tVMKIF_CTRL_CBACK ctrl_cb);
int VMK_IF_RegisterSubSystemMultiClnt(UINT8 sub, tVMKIF_DATA_CBACK data_cb, tVMKIF_CTRL_CBACK ctrl_cb);
int VMK_IF_UnregisterSubSystem(UINT8 sub);

/* ---- control messages ---------------------------------------------------------------------- */
int VMK_IF_CtrlSend(int handle, UINT8 sub, UINT16 id, const UINT8* payload, UINT16 len);
int VMK_IF_SendMsgNoParams(int handle, UINT8 sub, UINT16 id);
int VMKIF_AG_ConnectReq(int handle, const BD_ADDR bd, UINT16 value);
int VMKIF_AG_ConnectRsp(int handle, UINT16 a, UINT16 b);
int VMKIF_AG_ConnectInd(int handle, const BD_ADDR bd, UINT16 value);
int VMKIF_AG_DisconnectRsp(int handle, UINT16 value);
int VMKIF_AG_DisconnectInd(int handle, UINT16 value);
int VMKIF_SCO_ConnectRsp(int handle, UINT16 a, UINT16 b);
int VMKIF_ConnectRsp(int handle, UINT8 sub, UINT16 a, UINT16 b);

/* ---- data channels ------------------------------------------------------------------------- */
int VMK_IF_SetupListener(int handle, UINT8 sub, UINT16 sub_port);
int VMK_IF_WaitForDataChan(int* fd, int handle, UINT8 sub, UINT16 sub_port);
int VMK_IF_ConnectDatapath(int handle, int* fd, UINT8 sub, UINT16 sub_port);
int VMK_IF_AttachExtFd(int handle, int fd, UINT8 sub, UINT16 sub_port);
int VMK_IF_CancelListener(int handle, UINT8 sub, UINT16 sub_port);
int VMK_IF_DisconnectDatapath(int fd);
int VMK_IF_SetupRxFlow(int fd, BOOLEAN on);
int VMK_IF_SetupRxBuf(int fd, UINT8* buf, int size);
UINT8* VMK_IF_GetRxBuf(int fd);
int VMK_IF_SendData(int fd, const UINT8* p, int count);
int wrp_alloc_dynamicport(UINT8 sub, int owner);
int wrp_free_dynamicport(UINT8 sub, int port);
int wrp_getport(UINT8 sub, int sub_port);

/* ---- names for logs ------------------------------------------------------------------------ */
const char* dump_msg_id(UINT16 id);
const char* dump_subsys(UINT8 sub);

/* ---- frame assembler (the server's, exposed for its tests) -------------------------------- */
/* Control frames are put together from whatever bytes arrive, so that no client can make
 * the server wait for the rest of its frame. */
typedef struct {
    UINT16 have;      /* bytes held of the current frame, header included */
    UINT16 drop;      /* bytes beyond the frame limit (or of an abandoned frame) still to skip */
    UINT16 declared;  /* len as the client wrote it */
    BOOLEAN complete; /* buf holds a frame; the next feed starts a new one */
    UINT8 buf[4 + VMKIF_MAX_PAYLOAD];
} tVMKIF_RX;

void vmkif_rx_reset(tVMKIF_RX* rx);
/* Takes up to n bytes; returns how many it used. Sets *ready when buf holds a whole frame
 * (its len cut to the limit, the cut logged); the caller handles it before feeding more. */
int vmkif_rx_feed(tVMKIF_RX* rx, const UINT8* p, int n, BOOLEAN* ready);
/* Gives up the frame being put together. TRUE when its length is known, so its remaining
 * bytes are skipped as they come and the stream stays in step; FALSE when the header is
 * not complete and the stream cannot be followed any more. */
BOOLEAN vmkif_rx_abandon(tVMKIF_RX* rx);
/* True while a frame is partly held (what the frame time limit applies to). */
BOOLEAN vmkif_rx_in_frame(const tVMKIF_RX* rx);

/* Time a new control connection has to register, and a started frame to complete
 * (milliseconds of the platform clock). */
#define VMKIF_REG_TIME_MS 3000
#define VMKIF_FRAME_TIME_MS 5000
/* Repeated refusals are logged once, then as a count per interval. */
#define VMKIF_REFUSAL_LOG_MS 5000
/* Control connections held at once, registered or still registering. */
#define VMKIF_MAX_CONN 128

#endif
