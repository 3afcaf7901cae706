/* Small string, class-of-device and address helpers of the application layer. */
#include <string.h>

#include "bta_sys.h"
#include "btm_api.h"

// Converts between decimal text and numbers, checks dial strings, edits the device class held by
// BTM, and handles six-byte addresses. The string helpers scan to the terminating nul and keep
// nothing between calls. The device class edit reads the current three bytes, changes the fields
// the command selects and writes all three back. bdsetany and bdcmpany share one convention: six
// 0xFF bytes mean any address.
INT16 utl_str2int(const char* p_s) {
    INT32 val = 0;
    while (*p_s == ' ') p_s++;
    if (*p_s < '0' || *p_s > '9') return -1;
    for (; *p_s != '\0'; p_s++) {
        if (*p_s < '0' || *p_s > '9') return -1;
        val = val * 10 + (*p_s - '0');
        // Testing after every digit keeps val at 327679 or less, so long input cannot overflow
        // INT32; "32768" gives -1.
        if (val > 32767) return -1;
    }
    return (INT16)val;
}

/* p_s is upper case; p_t may be in either case. */
int utl_strucmp(const char* p_s, const char* p_t) {
    for (; *p_s != '\0'; p_s++, p_t++) {
        if (*p_t == '\0') return 1;
        char c = *p_t;
        if (c >= 'a' && c <= 'z') c = (char)(c - ('a' - 'A'));
        if (*p_s != c) return -1;
    }
    // Only p_s has to be used up, so this is a prefix match: "AT" against "at+x" gives 0.
    return 0;
}

UINT8 utl_itoa(UINT16 i, char* p_s) {
    char* p = p_s;
    BOOLEAN fill = FALSE;
    for (UINT16 j = 10000; j > 0; j /= 10) {
        UINT16 k = i / j;
        i %= j;
        // Leading zeros are dropped but inner ones kept: 305 gives "305". The j == 1 test makes 0
        // come out as "0". The largest value needs six bytes with the nul.
        if (k > 0 || fill || j == 1) {
            *p++ = (char)('0' + k);
            fill = TRUE;
        }
    }
    *p = '\0';
    return (UINT8)(p - p_s);
}

BOOLEAN utl_isintstr(const char* p_s) {
    for (; *p_s != '\0'; p_s++)
        if ((*p_s < '0' || *p_s > '9') && *p_s != ';') return FALSE;
    // An empty string also passes.
    return TRUE;
}

BOOLEAN utl_isdialstr(const char* p_s) {
    for (; *p_s != '\0'; p_s++) {
        char c = *p_s;
        if (!((c >= '0' && c <= '9') || c == '*' || c == '+' || c == '#' || c == ';' ||
              (c >= 'A' && c <= 'C')))
            return FALSE;
    }
    return TRUE;
}

BOOLEAN utl_set_device_class(tBTA_UTL_COD* p_cod, UINT8 cmd) {
    const UINT8* dev = BTM_ReadDeviceClass();
    // The middle byte is shared: its top three bits belong to service, its low five to major.
    UINT16 service = (UINT16)(((dev[0] << 8) | dev[1]) & 0xFFE0);
    UINT8 major = (UINT8)(dev[1] & 0x1F);
    UINT8 minor = (UINT8)(dev[2] & 0xFC);
    switch (cmd) {
        case BTA_UTL_SET_COD_MAJOR_MINOR:
            minor = p_cod->minor & 0xFC;
            major = p_cod->major & 0x1F;
            break;
        case BTA_UTL_SET_COD_SERVICE_CLASS:
            p_cod->service &= 0xFFE0;
            service |= p_cod->service;
            break;
        case BTA_UTL_CLR_COD_SERVICE_CLASS:
            p_cod->service &= 0xFFE0;
            service &= (UINT16)~p_cod->service;
            break;
        case BTA_UTL_SET_COD_ALL:
            minor = p_cod->minor & 0xFC;
            major = p_cod->major & 0x1F;
            p_cod->service &= 0xFFE0;
            service |= p_cod->service;
            break;
        case BTA_UTL_INIT_COD:
            minor = p_cod->minor & 0xFC;
            major = p_cod->major & 0x1F;
            // Replaces the service bits, where BTA_UTL_SET_COD_ALL adds to those already set.
            service = p_cod->service & 0xFFE0;
            break;
        default:
            return FALSE;
    }
    UINT8 dev_class[DEV_CLASS_LEN] = {(UINT8)(service >> 8), (UINT8)((service & 0xE0) | major), minor};
    return BTM_SetDeviceClass(dev_class) == BTM_SUCCESS;
}

void utl_freebuf(void** p) {
    if (*p != NULL) GKI_freebuf(*p);
    *p = NULL;
}

const BD_ADDR bd_addr_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void bdcpy(BD_ADDR a, const BD_ADDR b) {
    memcpy(a, b, BD_ADDR_LEN);
}

int bdcmp(const BD_ADDR a, const BD_ADDR b) {
    // Reports equality only; the result gives no ordering.
    return memcmp(a, b, BD_ADDR_LEN) == 0 ? 0 : -1;
}

int bdcmpany(const BD_ADDR a) {
    return bdcmp(a, bd_addr_any);
}

void bdsetany(BD_ADDR a) {
    memset(a, 0xFF, BD_ADDR_LEN);
}
