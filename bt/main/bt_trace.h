/*
 * Tracing: every layer writes through LogMsg behind its own trace level; the protocol
 * decoders write through ScrLog.
 *
 * A call site logs a message of severity s only when its layer's level is above s, and
 * tests that before formatting anything. LogMsg and ScrLog may be called from any thread;
 * each call formats into storage of its own.
 */
#ifndef BT_TRACE_H
#define BT_TRACE_H

#include "bt_types.h"

typedef UINT32 tLOGMSG_TYPE;

#define LOGMSG_SEV_ERROR 0
#define LOGMSG_SEV_WARNING 1
#define LOGMSG_SEV_API 2
#define LOGMSG_SEV_EVENT 3
#define LOGMSG_SEV_DEBUG 4

#define LOGMSG_ORG_STACK 0x0000
#define LOGMSG_ORG_APPL 0x0500

#define LOGMSG_LAYER_NONE 0
#define LOGMSG_LAYER_HCI 7
#define LOGMSG_LAYER_L2CAP 8
#define LOGMSG_LAYER_RFCOMM 9
#define LOGMSG_LAYER_SDP 10
#define LOGMSG_LAYER_OBEX 12
#define LOGMSG_LAYER_BTM 13
#define LOGMSG_LAYER_GAP 14
#define LOGMSG_LAYER_DUN 15
#define LOGMSG_LAYER_XML 16
#define LOGMSG_LAYER_BPP 21
#define LOGMSG_LAYER_GKI 26
#define LOGMSG_LAYER_BNEP 27
#define LOGMSG_LAYER_PAN 28
#define LOGMSG_LAYER_HID 30
#define LOGMSG_LAYER_BIP 31
#define LOGMSG_LAYER_AVDT 32
#define LOGMSG_LAYER_A2D 33
#define LOGMSG_LAYER_SAP 34
#define LOGMSG_LAYER_AMP 35

#define LOGMSG_WORD(layer, org, sev) ((tLOGMSG_TYPE)(((UINT32)(layer) << 16) | (UINT32)(org) | (UINT32)(sev)))

/* Levels: 0 silent .. 5 everything; 255 asks a setter to report only. */
#define BT_TRACE_LEVEL_NONE 0
#define BT_TRACE_LEVEL_ERROR 1
#define BT_TRACE_LEVEL_WARNING 2
#define BT_TRACE_LEVEL_API 3
#define BT_TRACE_LEVEL_EVENT 4
#define BT_TRACE_LEVEL_DEBUG 5
#define BT_TRACE_LEVEL_QUERY 255

/* Level of the application layer and adaptation; starts at 2. */
extern UINT8 appl_trace_level;

void LogMsg(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...) __attribute__((format(printf, 2, 3)));
void LogMsg_0(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void LogMsg_1(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void LogMsg_2(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void LogMsg_3(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void LogMsg_4(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void LogMsg_5(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void LogMsg_6(tLOGMSG_TYPE trace_set_mask, const char* fmt_str, ...);
void ScrLog(UINT32 trace_set_mask, const char* fmt_str, ...) __attribute__((format(printf, 2, 3)));

/* The adaptation's guarded traces: word 0x500 + severity when appl_trace_level > severity. */
#define APPL_TRACE_ERROR(...)                                 \
    do {                                                      \
        if (appl_trace_level > 0) LogMsg(0x500, __VA_ARGS__); \
    } while (0)
#define APPL_TRACE_WARNING(...)                               \
    do {                                                      \
        if (appl_trace_level > 1) LogMsg(0x501, __VA_ARGS__); \
    } while (0)
#define APPL_TRACE_API(...)                                   \
    do {                                                      \
        if (appl_trace_level > 2) LogMsg(0x502, __VA_ARGS__); \
    } while (0)
#define APPL_TRACE_EVENT(...)                                 \
    do {                                                      \
        if (appl_trace_level > 3) LogMsg(0x503, __VA_ARGS__); \
    } while (0)
#define APPL_TRACE_DEBUG(...)                                 \
    do {                                                      \
        if (appl_trace_level > 4) LogMsg(0x504, __VA_ARGS__); \
    } while (0)

#endif
