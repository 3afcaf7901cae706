/* MPEG-2,4 AAC codec information element. */
#include "a2d_int.h"

// Packs AAC parameters into a nine-byte codec information element and unpacks them again. Both
// directions share one layout: frequency bits keep their element positions in a 16-bit field whose
// low nibble is clear, and the bit rate is a 23-bit number sent high byte first. The builder
// accepts several bits per field, while the parser insists on single choices unless for_caps is
// set.
tA2D_STATUS A2D_BldM24Info(UINT8 media_type, tA2D_M24_PARAMS* p_ie, UINT8* p_result) {
    if (p_ie == NULL || p_result == NULL || (p_ie->obj_type & ~A2D_M24_IE_OBJ_MSK) ||
        (p_ie->samp_freq & ~A2D_M24_IE_SAMP_FREQ_MSK) || (p_ie->chnl & ~A2D_M24_IE_CHNL_MSK) ||
        p_ie->bitrate > A2D_M24_IE_BITRATE_MSK)
        return A2D_INVALID_PARAMS;

    p_result[0] = A2D_M24_INFO_LEN - 1;
    p_result[1] = media_type;
    p_result[2] = A2D_MEDIA_CT_M24;
    p_result[3] = p_ie->obj_type;
    p_result[4] = (UINT8)(p_ie->samp_freq >> 8);
    p_result[5] = (UINT8)((p_ie->samp_freq & 0xF0) | p_ie->chnl);
    p_result[6] = (UINT8)((p_ie->vbr ? A2D_M24_IE_VBR_MSK : 0) | ((p_ie->bitrate >> 16) & 0x7F));
    p_result[7] = (UINT8)(p_ie->bitrate >> 8);
    p_result[8] = (UINT8)p_ie->bitrate;
    return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsM24Info(tA2D_M24_PARAMS* p_ie, UINT8* p_info, BOOLEAN for_caps) {
    if (p_ie == NULL || p_info == NULL) return A2D_INVALID_PARAMS;
    if (p_info[0] != A2D_M24_INFO_LEN - 1 || p_info[2] != A2D_MEDIA_CT_M24) return A2D_WRONG_CODEC;

    // Kept whole, reserved low bits included, so the builder can refuse an object type that parsed
    // successfully.
    p_ie->obj_type = p_info[3];
    p_ie->samp_freq = (UINT16)((p_info[4] << 8) | (p_info[5] & 0xF0));
    p_ie->chnl = p_info[5] & A2D_M24_IE_CHNL_MSK;
    p_ie->vbr = (p_info[6] & A2D_M24_IE_VBR_MSK) ? TRUE : FALSE;
    // Bytes 01 F4 00 give 0x01F400, that is 128000; the top bit of the first byte is left out.
    p_ie->bitrate = ((UINT32)(p_info[6] & 0x7F) << 16) | ((UINT32)p_info[7] << 8) | p_info[8];
    if (for_caps) return A2D_SUCCESS;

    if (p_ie->bitrate == 0) return A2D_BAD_BIT_RATE;
    if (A2D_BitsSet(p_ie->chnl) != A2D_SET_ONE_BIT) return A2D_BAD_CHANNEL;
    /* twelve frequency bits across two bytes */
    const UINT8 hi = (UINT8)(p_ie->samp_freq >> 8), lo = (UINT8)(p_ie->samp_freq & 0xF0);
    const UINT8 bits_hi = A2D_BitsSet(hi), bits_lo = A2D_BitsSet(lo);
    // Exactly one half may hold the single bit: 0x0110 has one in each half and is refused, as is
    // an empty set.
    if (!((bits_hi == A2D_SET_ONE_BIT && bits_lo == A2D_SET_ZERO_BIT) ||
          (bits_hi == A2D_SET_ZERO_BIT && bits_lo == A2D_SET_ONE_BIT)))
        return A2D_BAD_SAMP_FREQ;
    if (A2D_BitsSet(p_ie->obj_type) != A2D_SET_ONE_BIT) return A2D_BAD_OBJ_TYPE;
    return A2D_SUCCESS;
}
