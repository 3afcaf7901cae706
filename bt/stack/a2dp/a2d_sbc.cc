/* SBC codec information element and the SBC media payload header. */
#include "a2d_int.h"

// Converts SBC parameters to and from the seven-byte codec information element, and packs and
// unpacks the one-byte header that precedes SBC media payloads. Selection fields are bit sets kept
// at their element positions, so they are masked and ORed without shifting. The builder checks
// ranges but not single choices; the parser adds those for a configuration. No state is kept
// between calls.
tA2D_STATUS A2D_BldSbcInfo(UINT8 media_type, tA2D_SBC_PARAMS* p_ie, UINT8* p_result) {
    // Equal bit-pool limits are accepted, but a maximum below the minimum is not.
    // bta_av_sbc_cfg_for_cap relies on that refusal when its combined range turns out empty.
    if (p_ie == NULL || p_result == NULL || (p_ie->samp_freq & ~A2D_SBC_IE_SAMP_FREQ_MSK) ||
        (p_ie->ch_mode & ~A2D_SBC_IE_CH_MD_MSK) || (p_ie->block_len & ~A2D_SBC_IE_BLOCKS_MSK) ||
        (p_ie->num_subbands & ~A2D_SBC_IE_SUBBAND_MSK) || (p_ie->alloc_mthd & ~A2D_SBC_IE_ALLOC_MD_MSK) ||
        p_ie->max_bitpool < p_ie->min_bitpool || p_ie->max_bitpool < A2D_SBC_IE_MIN_BITPOOL ||
        p_ie->max_bitpool > A2D_SBC_IE_MAX_BITPOOL || p_ie->min_bitpool < A2D_SBC_IE_MIN_BITPOOL ||
        p_ie->min_bitpool > A2D_SBC_IE_MAX_BITPOOL)
        return A2D_INVALID_PARAMS;

    p_result[0] = A2D_SBC_INFO_LEN - 1;
    p_result[1] = media_type;
    p_result[2] = A2D_MEDIA_CT_SBC;
    p_result[3] = (UINT8)(p_ie->samp_freq | p_ie->ch_mode);
    p_result[4] = (UINT8)(p_ie->block_len | p_ie->num_subbands | p_ie->alloc_mthd);
    p_result[5] = p_ie->min_bitpool;
    p_result[6] = p_ie->max_bitpool;
    return A2D_SUCCESS;
}

// No buffer length is passed, so p_info must hold a full element. The media type in byte 1 is
// neither checked nor handed back; a caller that rebuilds the element supplies it itself.
tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_PARAMS* p_ie, UINT8* p_info, BOOLEAN for_caps) {
    if (p_ie == NULL || p_info == NULL) return A2D_INVALID_PARAMS;
    if (p_info[0] != A2D_SBC_INFO_LEN - 1 || p_info[2] != A2D_MEDIA_CT_SBC) return A2D_WRONG_CODEC;

    p_ie->samp_freq = p_info[3] & A2D_SBC_IE_SAMP_FREQ_MSK;
    p_ie->ch_mode = p_info[3] & A2D_SBC_IE_CH_MD_MSK;
    p_ie->block_len = p_info[4] & A2D_SBC_IE_BLOCKS_MSK;
    p_ie->num_subbands = p_info[4] & A2D_SBC_IE_SUBBAND_MSK;
    p_ie->alloc_mthd = p_info[4] & A2D_SBC_IE_ALLOC_MD_MSK;
    p_ie->min_bitpool = p_info[5];
    p_ie->max_bitpool = p_info[6];

    // The bit-pool result is held back instead of returned, so in a configuration a bad selection
    // field is reported ahead of it. The maximum is judged first: with both limits in range,
    // minimum 40 and maximum 30 gives A2D_BAD_MAX_BITPOOL.
    tA2D_STATUS status = A2D_SUCCESS;
    if (p_ie->max_bitpool < A2D_SBC_IE_MIN_BITPOOL || p_ie->max_bitpool > A2D_SBC_IE_MAX_BITPOOL ||
        p_ie->max_bitpool < p_ie->min_bitpool)
        status = A2D_BAD_MAX_BITPOOL;
    else if (p_ie->min_bitpool < A2D_SBC_IE_MIN_BITPOOL || p_ie->min_bitpool > A2D_SBC_IE_MAX_BITPOOL)
        status = A2D_BAD_MIN_BITPOOL;
    // Capabilities skip the single-choice checks but can still fail on their bit-pool range.
    if (for_caps) return status;

    /* A configuration picks exactly one value of each field. */
    if (A2D_BitsSet(p_ie->alloc_mthd) != A2D_SET_ONE_BIT) return A2D_BAD_ALLOC_MTHD;
    if (A2D_BitsSet(p_ie->num_subbands) != A2D_SET_ONE_BIT) return A2D_BAD_SUBBANDS;
    if (A2D_BitsSet(p_ie->block_len) != A2D_SET_ONE_BIT) return A2D_BAD_BLOCK_LEN;
    if (A2D_BitsSet(p_ie->ch_mode) != A2D_SET_ONE_BIT) return A2D_BAD_CH_MODE;
    if (A2D_BitsSet(p_ie->samp_freq) != A2D_SET_ONE_BIT) return A2D_BAD_SAMP_FREQ;
    return status;
}

/* Media payload header: fragmented(7) start(6) last(5) reserved(4) frames(3-0). */
void A2D_BldSbcMplHdr(UINT8* p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num) {
    // Only the low four bits of num are sent, so a count of 18 would go out as 2; callers must
    // stay within 15.
    if (p_dst == NULL) return;
    *p_dst = (UINT8)((frag ? A2D_SBC_HDR_F_MSK : 0) | (start ? A2D_SBC_HDR_S_MSK : 0) |
                     (last ? A2D_SBC_HDR_L_MSK : 0) | (num & A2D_SBC_HDR_NUM_MSK));
}

// Splits the header into flags and count, dropping the reserved bit: 0xB5 gives fragmented, not
// start, last and 5 frames, which builds back to 0xA5. If any pointer is null, no output is
// written.
void A2D_ParsSbcMplHdr(UINT8* p_src, BOOLEAN* p_frag, BOOLEAN* p_start, BOOLEAN* p_last, UINT8* p_num) {
    if (p_src == NULL || p_frag == NULL || p_start == NULL || p_last == NULL || p_num == NULL) return;
    *p_frag = (*p_src & A2D_SBC_HDR_F_MSK) ? TRUE : FALSE;
    *p_start = (*p_src & A2D_SBC_HDR_S_MSK) ? TRUE : FALSE;
    *p_last = (*p_src & A2D_SBC_HDR_L_MSK) ? TRUE : FALSE;
    *p_num = (UINT8)(*p_src & A2D_SBC_HDR_NUM_MSK);
}
