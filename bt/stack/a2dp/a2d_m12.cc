/* MPEG-1,2 Audio codec information element. */
#include "a2d_int.h"

/* Exactly one bit of the 15-bit bit-rate index set? */
static BOOLEAN a2d_one_bit16(UINT16 v) {
    // Subtracting one flips the lowest set bit and those below it, so the AND is zero for a single
    // bit; 0x0030 & 0x002F leaves 0x0020 and fails. Zero needs its own test because it would pass
    // the AND.
    return v != 0 && (v & (v - 1)) == 0;
}

tA2D_STATUS A2D_BldM12Info(UINT8 media_type, tA2D_M12_PARAMS* p_ie, UINT8* p_result) {
    // All checks come before the first write, so a refused call leaves p_result untouched. Several
    // bits per field are accepted, so capabilities can be built as well as a configuration.
    if (p_ie == NULL || p_result == NULL || (p_ie->layer & ~A2D_M12_IE_LAYER_MSK) ||
        (p_ie->ch_mode & ~A2D_M12_IE_CH_MD_MSK) || p_ie->samp_freq >= 64 || (p_ie->bitrate & 0x8000))
        return A2D_INVALID_PARAMS;

    p_result[0] = A2D_M12_INFO_LEN - 1;
    p_result[1] = media_type;
    p_result[2] = A2D_MEDIA_CT_M12;
    p_result[3] = (UINT8)(p_ie->layer | (p_ie->crc ? A2D_M12_IE_CRC_MSK : 0) | p_ie->ch_mode);
    p_result[4] = (UINT8)((p_ie->mpf ? A2D_M12_IE_MPF_MSK : 0) | p_ie->samp_freq);
    // The index set goes out high byte first: 0x0120 puts 0x01 here and 0x20 in the next byte.
    p_result[5] = (UINT8)((p_ie->vbr ? A2D_M12_IE_VBR_MSK : 0) | ((p_ie->bitrate >> 8) & 0x7F));
    p_result[6] = (UINT8)(p_ie->bitrate & 0xFF);
    return A2D_SUCCESS;
}

tA2D_STATUS A2D_ParsM12Info(tA2D_M12_PARAMS* p_ie, UINT8* p_info, BOOLEAN for_caps) {
    if (p_ie == NULL || p_info == NULL) return A2D_INVALID_PARAMS;
    if (p_info[0] != A2D_M12_INFO_LEN - 1 || p_info[2] != A2D_MEDIA_CT_M12) return A2D_WRONG_CODEC;

    p_ie->layer = p_info[3] & A2D_M12_IE_LAYER_MSK;
    p_ie->crc = (p_info[3] & A2D_M12_IE_CRC_MSK) ? TRUE : FALSE;
    p_ie->ch_mode = p_info[3] & A2D_M12_IE_CH_MD_MSK;
    p_ie->mpf = (p_info[4] & A2D_M12_IE_MPF_MSK) ? TRUE : FALSE;
    p_ie->samp_freq = p_info[4] & A2D_M12_IE_SAMP_FREQ_MSK;
    p_ie->vbr = (p_info[5] & A2D_M12_IE_VBR_MSK) ? TRUE : FALSE;
    p_ie->bitrate = (UINT16)(((p_info[5] & 0x7F) << 8) | p_info[6]);
    // Capabilities may offer several values per field, so the single-choice checks apply to
    // configurations only. p_ie is already filled when one of them fails.
    if (for_caps) return A2D_SUCCESS;

    if (!a2d_one_bit16(p_ie->bitrate)) return A2D_BAD_BIT_RATE;
    if (A2D_BitsSet(p_ie->samp_freq) != A2D_SET_ONE_BIT) return A2D_BAD_SAMP_FREQ;
    if (A2D_BitsSet(p_ie->ch_mode) != A2D_SET_ONE_BIT) return A2D_BAD_CH_MODE;
    if (A2D_BitsSet(p_ie->layer) != A2D_SET_ONE_BIT) return A2D_BAD_LAYER;
    return A2D_SUCCESS;
}
