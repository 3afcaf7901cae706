/* The protocol layers' trace gates, the trace mode they read, and the decoders the daemon
 * core hands in behind them. */
#include "bt_trace.h"
#include "disp_gates.h"

UINT8 zqe_target_mode = 1;
UINT32 zqe_proto_trace_mask = 0xFFFFFFFD;

static const tDISP_DECODERS* disp_decoders;

void DispSetDecoders(const tDISP_DECODERS* p_decoders) {
    disp_decoders = p_decoders;
}

UINT8 ZQE_SetProtocolTrace(UINT8 level) {
    if (level == BT_TRACE_LEVEL_QUERY) return level;
    if (level == 0) {
        zqe_target_mode = 1;
    } else if (level <= 2) {
        zqe_target_mode = ZQE_TRACE_MODE_ON;
        zqe_proto_trace_mask = 0x00000003;
    } else {
        zqe_target_mode = ZQE_TRACE_MODE_ON;
        zqe_proto_trace_mask = 0xFFFFFFFD;
    }
    return level;
}

BOOLEAN DispProtoOn(UINT32 bit) {
    return zqe_target_mode == ZQE_TRACE_MODE_ON && (zqe_proto_trace_mask & bit) != 0;
}

/* an open gate with nothing behind it is a fault of the start-up: traced whatever the
 * trace levels */
static void disp_unregistered(const char* name) {
    LogMsg(0x00070000, "DISP: no decoder registered for %s", name);
}

#define DISP_DECODER_DEF(name, params, args)                        \
    static void dec_##name params {                                 \
        if (disp_decoders != NULL && disp_decoders->name != NULL) { \
            disp_decoders->name args;                               \
            return;                                                 \
        }                                                           \
        disp_unregistered(#name);                                   \
    }
DISP_DECODERS(DISP_DECODER_DEF)

void DispL2CCmd(BT_HDR* p, BOOLEAN r) {
    if (DispProtoOn(ZQE_PROTO_L2CAP)) dec_RPC_DispL2CCmd(p, r);
}
void DispRFCOMMFrame(BT_HDR* p, BOOLEAN r) {
    if (DispProtoOn(ZQE_PROTO_RFCOMM)) dec_RPC_DispRFCOMMFrame(p, r);
}
void DispSdp(BT_HDR* p, BOOLEAN r, BOOLEAN t) {
    if (DispProtoOn(ZQE_PROTO_SDP)) dec_RPC_DispSdp(p, r, t);
}
void DispTcsMsg(BT_HDR* p, BOOLEAN r) {
    if (DispProtoOn(ZQE_PROTO_TCS)) dec_RPC_DispTcsMsg(p, r);
}
void DispObxMsg(BT_HDR* p, BOOLEAN r) {
    if (DispProtoOn(ZQE_PROTO_OBEX)) dec_RPC_DispObxMsg(p, r);
}
void DispAMPFrame(BT_HDR* p, BOOLEAN r, const UINT8* t) {
    if (DispProtoOn(ZQE_PROTO_AMP)) dec_RPC_DispAMPFrame(p, r, t);
}
void DispBnep(BT_HDR* p, BOOLEAN r) {
    if (DispProtoOn(ZQE_PROTO_BNEP)) dec_RPC_DispBnep(p, r);
}
void DispAvct(BT_HDR* p, BOOLEAN r) {
    if (DispProtoOn(ZQE_PROTO_AV)) dec_RPC_DispAvct(p, r);
}
void DispAvdtMsg(BT_HDR* p, BOOLEAN r) {
    if (p->len <= 100 && DispProtoOn(ZQE_PROTO_AV)) dec_RPC_DispAvdtMsg(p, r);
}
void DispHidFrame(BT_HDR* p, BOOLEAN r, UINT8 t) {
    if (zqe_target_mode == ZQE_TRACE_MODE_ON) dec_RPC_DispHidFrame(p, r, t);
}
/* the full attribute list prints whatever the trace mode */
void DispSdpFullList(UINT8* p, UINT16 l, UINT32 t) {
    dec_RPC_DispSdpFullList(p, l, t);
}
