/*
 * The A2DP call-outs: the SBC source end point we offer, the choice of a peer sink end
 * point and of its SBC configuration, the check of a configuration the peer sets, and
 * the hand-over of open, start, stop, close and media packets to the streaming code.
 *
 * Stack task only. The peer table remembers, per peer, which of its SBC sinks accepted
 * our preference.
 */
#include "bta_av_co.h"
#include "bta_av_co_int.h"

#include <string.h>

#include "a2d_api.h"
#include "avdt_api.h"
#include "bt_trace.h"
#include "bta_av_sbc.h"
#include "btui_av.h"

// The answer of bta_av_co_audio_getconfig as long as the selection has not ended, even for an SBC
// sink that was accepted but is not the last one to look at.
#define BTA_AV_CO_NOT_THIS_SEP A2D_FAIL
#define BTA_AV_CO_ERR_PROTECT 0xE0

// Each of the first five fields names a single value, so this is one fixed format rather than a
// range; only the bitpool leaves room, from 2 to 53.
const tA2D_SBC_PARAMS bta_av_co_sbc_cap = {A2D_SBC_IE_SAMP_FREQ_44,
                                           A2D_SBC_IE_CH_MD_JOINT,
                                           A2D_SBC_IE_BLOCKS_16,
                                           A2D_SBC_IE_SUBBAND_8,
                                           A2D_SBC_IE_ALLOC_MD_L,
                                           53,
                                           2};
static tA2D_SBC_PARAMS bta_av_co_sbc_pref = bta_av_co_sbc_cap;

static const UINT8 default_bta_av_co_peer_m12_info[AVDT_CODEC_SIZE] = {0x06, 0x00, 0x01, 0x34, 0x02,
                                                                       0x88, 0x00, 0x00, 0x00, 0x00};

// One entry per peer. good counts the sinks that accepted our preference and also marks the entry
// as taken: at 0, discovery may give it to another peer.
tBTA_AV_CO_SNK bta_av_co_snk[BTA_AV_CO_NUM_SNK];
UINT8 bta_av_co_snk_idx;
// Nonzero once the peer has set a configuration: bta_av_co_audio_setconfig puts it to 1, getconfig
// and open count it up, close clears it. While it is nonzero, discovery results do not choose a
// new peer entry.
UINT8 bta_av_co_inc;
// Tested only against zero: nonzero means that an SBC end point has been examined since the last
// completed selection.
UINT8 bta_av_co_sep_info_idx_temp;
tBTUI_AV_CB btui_av_cb;
TIMER_LIST_ENT tle_av_open_on_rc;
BT_HDR* btui_av_pending_evt;

// The entries are positional, so their order must follow the members of tBTA_AV_CO_FUNCS.
const tBTA_AV_CO_FUNCS bta_av_a2d_cos = {bta_av_co_audio_init,          bta_av_co_audio_disc_res,
                                         bta_av_co_audio_getconfig,     bta_av_co_audio_setconfig,
                                         bta_av_co_audio_open,          bta_av_co_audio_close,
                                         bta_av_co_audio_start,         bta_av_co_audio_stop,
                                         bta_av_co_audio_src_data_path, bta_av_co_audio_delay};

static const char* codec_name(UINT8 codec_type) {
    switch (codec_type) {
        case BTA_AV_CODEC_SBC:
            return "SBC";
        case BTA_AV_CODEC_M12:
            return "MPEG-1,2";
        case BTA_AV_CODEC_M24:
            return "MPEG-2,4";
        case BTA_AV_CODEC_ATRAC:
            return "ATRAC Family";
        default:
            return "Unknown Codec Type";
    }
}

static const char* media_name(UINT8 media_byte) {
    switch (media_byte >> 4) {
        case 0:
            return "Audio SEP";
        case 1:
            return "Video SEP";
        case 2:
            return "Multimedia SEP";
        default:
            return "Unknown Media Type";
    }
}

static void trace_info(const UINT8* p) {
    APPL_TRACE_DEBUG("  %02x:%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

// Describes the end point with the given index. Only index 0 exists; any other returns FALSE, with
// the protection count and first protection byte already cleared. On success p_codec_info receives
// our SBC capabilities and the peer table is emptied.
BOOLEAN bta_av_co_audio_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect,
                             UINT8* p_protect_info, UINT8 index) {
    APPL_TRACE_DEBUG("bta_av_co_audio_init: %d", index);
    *p_num_protect = 0;
    p_protect_info[0] = 0;
    if (index != 0) return FALSE;

    bta_av_co_sbc_pref.ch_mode = A2D_SBC_IE_CH_MD_JOINT;
    // Clearing good is enough to free an entry: the next discovery that takes it rewrites its
    // address and counters.
    for (int i = 0; i < BTA_AV_CO_NUM_SNK; i++) bta_av_co_snk[i].good = 0;
    *p_codec_type = BTA_AV_CODEC_SBC;
    tA2D_SBC_PARAMS cap = bta_av_co_sbc_cap;
    tA2D_STATUS status = A2D_BldSbcInfo(A2D_MEDIA_TYPE_AUDIO, &cap, p_codec_info);
    if (status != A2D_SUCCESS) {
        APPL_TRACE_ERROR("bta_av_co_audio_init ERROR -> A2D_BldSbcInfo failed %d", status);
        return FALSE;
    }
    // Copies AVDT_CODEC_SIZE bytes, so the caller's buffer must be that large. getconfig later
    // replaces this starting value with the configuration worked out for the peer.
    memcpy(btui_av_cb.saved_sbc_cfg, p_codec_info, AVDT_CODEC_SIZE);
    APPL_TRACE_DEBUG("  bta_av_co_audio_init Codec Info: %0x:%0x:%0x:%0x:%0x:%0x", p_codec_info[1],
                     p_codec_info[2], p_codec_info[3], p_codec_info[4], p_codec_info[5], p_codec_info[6]);
    btui_codec_init();
    return TRUE;
}

void bta_av_co_audio_disc_res(tBTA_AV_HNDL, UINT8 num_seps, UINT8 num_snk, BD_ADDR addr) {
    APPL_TRACE_DEBUG("bta_av_co_audio_disc_res [num_seps=%d, num_snk=%d]", num_seps, num_snk);
    // The peer has already configured us, and setconfig has chosen the entry. Only its count of
    // accepted sinks is reset; the address and the index stay as they are.
    if (bta_av_co_inc) {
        bta_av_co_snk[bta_av_co_snk_idx].good = 0;
        APPL_TRACE_DEBUG("bta_av_co_audio_disc_res in :%d good: %d", bta_av_co_snk_idx,
                         bta_av_co_snk[bta_av_co_snk_idx].good);
        return;
    }
    for (UINT8 i = 0; i < BTA_AV_CO_NUM_SNK; i++) {
        tBTA_AV_CO_SNK* p = &bta_av_co_snk[i];
        // Skips entries held by other peers. The first entry that is free or already has this
        // address is taken; if there is none, the table and the current index stay unchanged.
        if (p->good != 0 && memcmp(p->addr, addr, BD_ADDR_LEN) != 0) continue;
        bta_av_co_snk_idx = i;
        APPL_TRACE_DEBUG("bta_av_co_audio_disc_res out :%d good: %d", i, p->good);
        p->num_seps = num_seps;
        p->num_snk = num_snk;
        memcpy(p->addr, addr, BD_ADDR_LEN);
        p->good = 0;
        p->count = 0;
        p->saved_count = 0;
        return;
    }
}

// Called for one peer end point at a time, on the entry that discovery made current. A result of 0
// means the choice is made: p_codec_info then holds the configuration to use and p_sep_info_idx
// the chosen end point.
UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL, tBTA_AV_CODEC codec_type, UINT8* p_codec_info,
                                UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                                UINT8* p_protect_info) {
    tBTA_AV_CO_SNK* p_snk = &bta_av_co_snk[bta_av_co_snk_idx];
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig : %s", media_name(p_codec_info[1]));
    APPL_TRACE_DEBUG("bta_av_co_audio_getconfig : codec_type [%d]%s", codec_type, codec_name(codec_type));
    trace_info(p_codec_info);
    APPL_TRACE_DEBUG("num_protect=%d %02x:%02x:%02x", *p_num_protect, p_protect_info[0], p_protect_info[1],
                     p_protect_info[2]);
    *p_num_protect = 0;

    /* A peer record holds two end points: a further one is examined in a scratch entry. */
    tBTA_AV_CO_SEP scratch;
    // sep_idx of this entry is read below even when the end point is refused, so the scratch entry
    // must start out defined.
    memset(&scratch, 0, sizeof(scratch));
    const UINT8 count_at_start = p_snk->count;
    tBTA_AV_CO_SEP* p_sep = count_at_start < BTA_AV_CO_SEPS_PER_PEER ? &p_snk->sep[count_at_start] : &scratch;
    // The peer's own bytes are kept before the SBC case passes p_codec_info on as a writable
    // buffer. bta_av_co_get_sep_info_idx later reads the codec type from this copy.
    memcpy(p_sep->codec_info, p_codec_info, AVDT_CODEC_SIZE);

    BOOLEAN accepted = FALSE;
    switch (codec_type) {
        case BTA_AV_CODEC_SBC: {
            UINT8 status = bta_av_sbc_cfg_for_cap(p_codec_info, (tA2D_SBC_PARAMS*)&bta_av_co_sbc_cap,
                                                  &bta_av_co_sbc_pref);
            p_snk->saved_count = p_snk->count;
            bta_av_co_sep_info_idx_temp = (UINT8)(p_sep->sep_idx + 1);
            if (btui_av_cb.codec_mode == 0) btui_av_cb.sel_sep_idx = *p_sep_info_idx;
            // Index and configuration are overwritten by each SBC end point examined, so the
            // selection below uses those of the latest one. The copy comes after
            // bta_av_sbc_cfg_for_cap and so holds what that call left in the buffer.
            memcpy(btui_av_cb.saved_sbc_cfg, p_codec_info, AVDT_CODEC_SIZE);
            APPL_TRACE_DEBUG("bta_av_co_audio_getconfig  ***HLONG0: %d %d=%d=%d=%d", status, p_codec_info[3],
                             p_codec_info[4], p_codec_info[5], p_codec_info[6]);
            if (status == A2D_SUCCESS) {
                accepted = TRUE;
                APPL_TRACE_DEBUG("bta_av_co_audio_getconfig [%d] codec_type: %d sep_info_idx: %d",
                                 p_snk->count, codec_type, *p_sep_info_idx);
                // Both counters stop at the size of the sep array, so they can bound the loops
                // over it. good survives a later setconfig, while count is restarted there.
                if (p_snk->good < BTA_AV_CO_SEPS_PER_PEER) p_snk->good++;
                if (p_snk->count < BTA_AV_CO_SEPS_PER_PEER) p_snk->count++;
                p_sep->sep_idx = *p_sep_info_idx;
                p_sep->seid = seid;
                // Cuts the list short so that the first accepted sink ends the selection. With
                // num_seps 4 and index 1, 1 < 3 holds and num_seps becomes 2; the test below then
                // finds 1 + 1 == 2. At index 3 nothing is cut, and 3 + 1 == 4 holds already.
                if (p_snk->num_seps > 0 && *p_sep_info_idx < p_snk->num_seps - 1)
                    p_snk->num_seps = (UINT8)(*p_sep_info_idx + 1);
            }
            break;
        }
        case BTA_AV_CODEC_M12:
        case BTA_AV_CODEC_M24:
            APPL_TRACE_DEBUG("bta_av_co_audio_getconfig  unsuported codec_type %d", codec_type);
            break;
        case BTA_AV_CODEC_ATRAC:
            APPL_TRACE_DEBUG("bta_aa_co_getconfig unsuported codec_type %d", codec_type);
            break;
        default:
            break;
    }

    /* The selection ends only on a sink that accepted our preference in this call: an
     * end point that refused it is never configured with its own capabilities. */
    UINT8 result = BTA_AV_CO_NOT_THIS_SEP;
    if (accepted && bta_av_co_sep_info_idx_temp != 0 && p_sep->sep_idx + 1 == p_snk->num_seps) {
        *p_sep_info_idx = btui_av_cb.sel_sep_idx;
        // Cleared so that another selection needs a newly examined SBC end point.
        bta_av_co_sep_info_idx_temp = 0;
        APPL_TRACE_DEBUG("bta_av_co_audio_getconfig : Setting codec_type as %s",
                         btui_av_cb.codec_mode == 0 ? "SBC" : "MPEG-1,2");
        // codec_mode decides what is handed out: 0 gives the SBC configuration just worked out, 1
        // the fixed MPEG-1,2 bytes. Both go to cur_codec_info and to the caller, so the two agree.
        // Another mode returns an error, with p_sep_info_idx already replaced.
        if (btui_av_cb.codec_mode == 0) {
            btui_av_cb.codec_kind = 1;
            memcpy(btui_av_cb.cur_codec_info, btui_av_cb.saved_sbc_cfg, AVDT_CODEC_SIZE);
            memcpy(p_codec_info, btui_av_cb.saved_sbc_cfg, AVDT_CODEC_SIZE);
            result = 0;
        } else if (btui_av_cb.codec_mode == 1) {
            btui_av_cb.codec_kind = 3;
            memcpy(btui_av_cb.cur_codec_info, default_bta_av_co_peer_m12_info, AVDT_CODEC_SIZE);
            memcpy(p_codec_info, default_bta_av_co_peer_m12_info, AVDT_CODEC_SIZE);
            result = 0;
        } else {
            APPL_TRACE_DEBUG("bta_av_co_audio_getconfig : Unsupported codec_type!!!");
            result = A2D_WRONG_CODEC;
        }
    }
    if (bta_av_co_inc) bta_av_co_inc++;
    return result;
}

// Checks a configuration chosen by the peer. The verdict does not come back as a return value but
// through bta_av_ci_setconfig at the end, together with the peer's other usable end points.
void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, tBTA_AV_CODEC codec_type, UINT8* p_codec_info, UINT8 seid,
                               BD_ADDR addr, UINT8 num_protect, UINT8*) {
    APPL_TRACE_DEBUG("bta_av_co_audio_setconfig: %s", media_name(p_codec_info[1]));
    APPL_TRACE_DEBUG("  bta_av_co_audio_setconfig Codec Type : [%d]%s", codec_type, codec_name(codec_type));
    trace_info(p_codec_info);

    UINT8 status = 0;
    UINT8 category = 0;
    // The checks run from coarse to fine: codec type, then content protection, which is refused
    // whenever the peer asks for it, then the SBC parameters. category names the part at fault for
    // the last two; for a wrong codec type it stays 0.
    if (codec_type != BTA_AV_CODEC_SBC) {
        status = A2D_FAIL;
    } else if (num_protect != 0) {
        status = BTA_AV_CO_ERR_PROTECT;
        category = AVDT_CAT_PROTECT;
    } else {
        status = bta_av_sbc_cfg_in_cap(p_codec_info, (tA2D_SBC_PARAMS*)&bta_av_co_sbc_cap);
        if (status != 0) category = AVDT_CAT_CODEC;
    }
    memcpy(btui_av_cb.cur_codec_info, p_codec_info, AVDT_CODEC_SIZE);
    bta_av_co_inc = 1;
    btui_av_cb.codec_idx = 0;
    btui_av_cb.ci_hndl = hndl;

    UINT8 seids[BTA_AV_CO_SEPS_PER_PEER];
    UINT8 num = 0;
    for (UINT8 i = 0; i < BTA_AV_CO_NUM_SNK; i++) {
        tBTA_AV_CO_SNK* p = &bta_av_co_snk[i];
        // good is not looked at here, only the address, so an entry must lose its address when its
        // peer closes. With no match, num stays 0 and the current index is unchanged.
        if (memcmp(p->addr, addr, BD_ADDR_LEN) != 0) continue;
        bta_av_co_snk_idx = i;
        APPL_TRACE_DEBUG("bta_av_co_audio_setconfig idx: %d", i);
        // The next getconfig for this peer fills the record from sep[0] again.
        p->count = 0;
        for (UINT8 j = 0; j < p->good && j < BTA_AV_CO_SEPS_PER_PEER; j++) {
            // The end point being configured is left out of the list. With accepted seids 1 and 3
            // and a request for 1, the list is {3} and num is 1. The loop bound keeps num within
            // the array.
            if (p->sep[j].seid == seid) continue;
            seids[num] = p->sep[j].seid;
            APPL_TRACE_DEBUG("bta_av_co_audio_setconfig seid[%d]: %d", num, seids[num]);
            num++;
        }
        break;
    }
    bta_av_ci_setconfig(btui_av_cb.ci_hndl, status, category, num, seids, TRUE);
}

void bta_av_co_audio_open(tBTA_AV_HNDL, tBTA_AV_CODEC codec_type, UINT8* p_codec_info, UINT16 mtu) {
    APPL_TRACE_DEBUG("bta_av_co_audio_open mtu:%d", mtu);
    APPL_TRACE_DEBUG("bta_av_co_audio_open codec_type: [%d]%s", codec_type, codec_name(codec_type));
    trace_info(p_codec_info);
    memcpy(btui_av_cb.cur_codec_info, p_codec_info, AVDT_CODEC_SIZE);
    if (bta_av_co_inc) bta_av_co_inc++;
    // A new stream counts from 0, so its first packet carries timestamp 0.
    btui_av_cb.media_timestamp = 0;
    if (codec_type == BTA_AV_CODEC_SBC) btui_av_sbc_codec_init(p_codec_info, mtu);
}

void bta_av_co_audio_close(tBTA_AV_HNDL, tBTA_AV_CODEC codec_type, UINT16) {
    APPL_TRACE_DEBUG("bta_av_co_audio_close: codec_type [%d]%s. bta_av_co_snk_idx: %d", codec_type,
                     codec_name(codec_type), bta_av_co_snk_idx);
    bta_av_co_inc = 0;
    btui_codec_close();
    bta_av_co_snk[bta_av_co_snk_idx].good = 0;
    // setconfig matches on the address alone, so overwriting it with 0xFF keeps a closed peer from
    // being found again. good = 0 above frees the entry for discovery.
    memset(bta_av_co_snk[bta_av_co_snk_idx].addr, 0xFF, BD_ADDR_LEN);
}

void bta_av_co_audio_start(tBTA_AV_HNDL, tBTA_AV_CODEC codec_type) {
    APPL_TRACE_DEBUG("bta_av_co_audio_start: codec_type [%d]%s", codec_type, codec_name(codec_type));
    if (codec_type == BTA_AV_CODEC_SBC) btui_codec_start();
}

void bta_av_co_audio_stop(tBTA_AV_HNDL, tBTA_AV_CODEC codec_type) {
    APPL_TRACE_DEBUG("bta_av_co_audio_stop : codec_type [%d]%s", codec_type, codec_name(codec_type));
    // Unlike start, this is done for any codec type.
    btui_codec_stop();
}

// Hands over the next media packet, or NULL when the codec is not handled or no packet is ready;
// the length and timestamp are then left unset. No reference to a returned buffer is kept here.
void* bta_av_co_audio_src_data_path(tBTA_AV_CODEC codec_type, UINT32* p_len, UINT32* p_timestamp) {
    if (codec_type != BTA_AV_CODEC_SBC && codec_type != BTA_AV_CODEC_M12) {
        APPL_TRACE_DEBUG("btui_codec_readbuf: Unknown codec type");
        return NULL;
    }
    BT_HDR* p_buf = btui_codec_readbuf(codec_type);
    if (p_buf == NULL) return NULL;
    // layer_specific goes in as the count for the media header. The length is read only
    // afterwards, so it includes whatever building the header changes.
    bta_av_sbc_bld_hdr(p_buf, p_buf->layer_specific);
    *p_len = p_buf->len;
    *p_timestamp = btui_av_cb.media_timestamp;
    // The packet gets the time before this step, and its event field says how far to advance: with
    // 640 in each, successive packets carry 0, 640 and 1280.
    btui_av_cb.media_timestamp += p_buf->event;
    return p_buf;
}

void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
    if (appl_trace_level > 0) APPL_TRACE_ERROR("bta_av_co_audio_delay handle: x%x, delay:0x%x", hndl, delay);
}

void bta_av_co_audio_drop(tBTA_AV_HNDL hndl) {
    APPL_TRACE_DEBUG("bta_av_co_audio_drop dropped: x%x", hndl);
}

// Byte 2 of the stored codec information is the codec type. The first accepted sink of that type
// is returned; 0 is also the answer when none matches.
UINT8 bta_av_co_get_sep_info_idx(tBTA_AV_CODEC codec_type) {
    tBTA_AV_CO_SNK* p = &bta_av_co_snk[bta_av_co_snk_idx];
    for (UINT8 i = 0; i < p->good && i < BTA_AV_CO_SEPS_PER_PEER; i++) {
        if (p->sep[i].codec_info[2] == codec_type) return p->sep[i].sep_idx;
    }
    return 0;
}

void bta_av_audio_codec_callback(int event) {
    // Event 1 alone is passed on, as notice that audio data is ready to be fetched; other events
    // are ignored.
    if (event == 1) bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
}
