/* The imaging headers of an OBEX packet: Img-Handle, Img-Description and the imaging
 * application parameters. */
#include <string.h>

#include "bip_int.h"
#include "obx_api.h"

#define BIP_HI_IMG_HANDLE 0x30
#define BIP_HI_IMG_DESCR 0x71
#define BIP_HI_APP_PARAMS 0x4C

BOOLEAN bip_add_handle_hdr(BT_HDR* p_pkt, const char* p_handle) {
    UINT16 w[BIP_HANDLE_LEN + 1];
    UINT16 n = 0;
    if (p_handle) {
        /* a handle is exactly seven digits: nothing else goes on the air */
        if (!bip_handle_valid(p_handle)) return FALSE;
        for (; n < BIP_HANDLE_LEN; n++) w[n] = (UINT8)p_handle[n];
    }
    w[n++] = 0;
    return OBX_AddUnicodeHdr(p_pkt, BIP_HI_IMG_HANDLE, w, n);
}

BOOLEAN bip_read_handle_hdr(BT_HDR* p_pkt, char p_handle[BIP_HANDLE_LEN + 1]) {
    memset(p_handle, 0, BIP_HANDLE_LEN + 1);
    UINT16 w[BIP_HANDLE_LEN + 2];
    UINT16 n = BIP_HANDLE_LEN + 2;
    if (!OBX_ReadUnicodeHdr(p_pkt, BIP_HI_IMG_HANDLE, w, &n)) return FALSE;
    /* seven digits and the terminator (which a peer may leave out); anything longer or
     * other than digits is not a handle */
    if (n > 0 && w[n - 1] == 0) n--;
    if (n != BIP_HANDLE_LEN) {
        if (n) BIP_TRACE_WARNING("bip: Img-Handle of %d characters refused", n);
        return FALSE;
    }
    char h[BIP_HANDLE_LEN + 1];
    for (UINT16 i = 0; i < n; i++) h[i] = (char)(w[i] < 0x80 ? w[i] : '?');
    h[BIP_HANDLE_LEN] = 0;
    if (!bip_handle_valid(h)) {
        BIP_TRACE_WARNING("bip: Img-Handle is not seven digits");
        return FALSE;
    }
    memcpy(p_handle, h, sizeof h);
    return TRUE;
}

BOOLEAN bip_add_desc_hdr(BT_HDR* p_pkt, const UINT8* p_xml, UINT16 len) {
    return OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, p_xml, len);
}

BOOLEAN bip_read_desc_hdr(BT_HDR* p_pkt, UINT8** pp_xml, UINT16* p_len) {
    return OBX_ReadByteStrHdr(p_pkt, BIP_HI_IMG_DESCR, pp_xml, p_len, 0);
}

UINT8 bip_read_aparams(BT_HDR* p_pkt, const UINT8* p_tags, UINT8 num, const UINT8** p_vals) {
    UINT8* p = NULL;
    UINT16 len = 0;
    for (UINT8 i = 0; i < num; i++) p_vals[i] = NULL;
    if (!OBX_ReadByteStrHdr(p_pkt, BIP_HI_APP_PARAMS, &p, &len, 0)) return 0;
    return bip_walk_aparams(p, len, p_tags, num, p_vals);
}
