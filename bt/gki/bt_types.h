/*
 * Basic types shared by every layer of vmkd, and the message header that begins every
 * message buffer and HCI packet.
 */
#ifndef BT_TYPES_H
#define BT_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef uint8_t BOOLEAN;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define BD_ADDR_LEN 6
typedef UINT8 BD_ADDR[BD_ADDR_LEN];
typedef UINT8* BD_ADDR_PTR;
#define DEV_CLASS_LEN 3
typedef UINT8 DEV_CLASS[DEV_CLASS_LEN];

/* A service UUID of 2, 4 or 16 bytes; a 128-bit one most significant byte first. */
#define LEN_UUID_16 2
#define LEN_UUID_32 4
#define LEN_UUID_128 16
typedef struct {
    UINT16 len;
    union {
        UINT16 uuid16;
        UINT32 uuid32;
        UINT8 uuid128[LEN_UUID_128];
    } uu;
} tBT_UUID;

/* Every message buffer starts with this header; the payload is len bytes at offset
 * bytes into the data area that follows it. */
typedef struct {
    UINT16 event;
    UINT16 len;
    UINT16 offset;
    UINT16 layer_specific;
} BT_HDR;

#define BT_HDR_SIZE (sizeof(BT_HDR))
#define BT_HDR_DATA(p) ((UINT8*)((BT_HDR*)(p) + 1))

/* Little-endian stream helpers: every packet is read and written byte by byte. */
#define UINT8_TO_STREAM(p, u8) \
    do {                       \
        *(p)++ = (UINT8)(u8);  \
    } while (0)
#define UINT16_TO_STREAM(p, u16)      \
    do {                              \
        *(p)++ = (UINT8)(u16);        \
        *(p)++ = (UINT8)((u16) >> 8); \
    } while (0)
#define UINT24_TO_STREAM(p, u24)       \
    do {                               \
        *(p)++ = (UINT8)(u24);         \
        *(p)++ = (UINT8)((u24) >> 8);  \
        *(p)++ = (UINT8)((u24) >> 16); \
    } while (0)
#define UINT32_TO_STREAM(p, u32)       \
    do {                               \
        *(p)++ = (UINT8)(u32);         \
        *(p)++ = (UINT8)((u32) >> 8);  \
        *(p)++ = (UINT8)((u32) >> 16); \
        *(p)++ = (UINT8)((u32) >> 24); \
    } while (0)
#define STREAM_TO_UINT8(u8, p) \
    do {                       \
        (u8) = (UINT8)(*(p));  \
        (p) += 1;              \
    } while (0)
#define STREAM_TO_UINT16(u16, p)                                  \
    do {                                                          \
        (u16) = (UINT16)((UINT16)(p)[0] | ((UINT16)(p)[1] << 8)); \
        (p) += 2;                                                 \
    } while (0)
#define STREAM_TO_UINT32(u32, p)                                                                          \
    do {                                                                                                  \
        (u32) = (UINT32)(p)[0] | ((UINT32)(p)[1] << 8) | ((UINT32)(p)[2] << 16) | ((UINT32)(p)[3] << 24); \
        (p) += 4;                                                                                         \
    } while (0)
/* Addresses go on HCI least significant byte first; we hold them most significant first. */
#define BDADDR_TO_STREAM(p, a)                                                                  \
    do {                                                                                        \
        for (int ijk = 0; ijk < BD_ADDR_LEN; ijk++) *(p)++ = (UINT8)(a)[BD_ADDR_LEN - 1 - ijk]; \
    } while (0)
#define STREAM_TO_BDADDR(a, p)                                                           \
    do {                                                                                 \
        for (int ijk = 0; ijk < BD_ADDR_LEN; ijk++) (a)[BD_ADDR_LEN - 1 - ijk] = *(p)++; \
    } while (0)
#define ARRAY_TO_STREAM(p, a, len)                                           \
    do {                                                                     \
        for (int ijk = 0; ijk < (int)(len); ijk++) *(p)++ = (UINT8)(a)[ijk]; \
    } while (0)
#define STREAM_TO_ARRAY(a, p, len)                                    \
    do {                                                              \
        for (int ijk = 0; ijk < (int)(len); ijk++) (a)[ijk] = *(p)++; \
    } while (0)

/* A definition that a subsystem not yet in the build stands in for; that subsystem's own
 * definition replaces it at link time. */
#define VMK_WEAK __attribute__((weak))

#endif
