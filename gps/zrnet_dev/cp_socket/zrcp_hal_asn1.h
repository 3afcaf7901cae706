// The radio interface layer's control-plane socket, as the HAL's control-plane glue uses it:
// a Unix-domain SEQPACKET socket on which zrgps listens for the radio daemon.
//
// Ground rules
// - Main thread only; the descriptors are served by the HAL event loop.
// - One client at a time: a second one is accepted and closed at once.
// - Every message is one record, little-endian: u32 type, u32 value, u32 length, then length
//   payload bytes (at most 1024). Types: 1 payload for the GPS or from it (value: protocol
//   0 RRLP, 1 RRC), 2 UE state (value: protocol; payload: u32 state), 3 reset assistance
//   data (value: protocol; no payload). A record whose length does not match the message,
//   or of an unknown type, is logged and dropped.
// - The bytes handed to the receive callback stay valid until the socket is read again.
#pragma once

#include "zrgps_hal.h"

struct QntrCpCallbacks {
    int (*setUeState)(void* handle, u32 protocol, u32 state);
    int (*resetAssistanceData)(void* handle, u32 protocol);
    int (*receiveData)(void* handle, u32 protocol, const u8* bytes, u32 length);
};

// 0 sent, -2 the record cannot be built, -7 no client or the write failed.
typedef int (*QntrCpSendFn)(u32 protocol, const u8* bytes, u32 length, void* context);

enum {
    QNTR_CP_DATA = 1,
    QNTR_CP_UE_STATE = 2,
    QNTR_CP_RESET_ASST = 3,
    QNTR_CP_HEADER = 12,
    QNTR_CP_PAYLOAD_MAX = 1024,
};

void* QntrCpHalAsn1_init(const QntrCpCallbacks* callbacks, QntrCpSendFn* send, GpsHal* log, const char* path);
void QntrCpHalAsn1_close(void* handle);
int QntrCpHalAsn1_sendToRil(u32 protocol, const u8* bytes, u32 length, void* context);
